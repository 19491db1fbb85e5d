#include "Fingerprint.h"

#include "BatchQueue.h"
#include "LargeAllocator.h"
#include "RecordChain.h"
#include "RecordDetail.h"
#include "Sha256.h"
#include "SortedRows.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace chouhao::record {

using namespace detail;

namespace {

// Rows of the list held in memory at once while the fingerprint sorts them; more go to encrypted runs.
constexpr qint64 kFingerprintMemory = 64LL << 20;

// A row's sort form: each column as 0x01 for a null, or 0x02, its bytes (0x00 as 0x00 0xFF) and 0x00 0x00.
// Comparing sort forms as bytes compares the rows column by column, values as bytes, a null first.
void appendSortForm(std::string& out, const char* data, int size, bool null)
{
    if (null) {
        out += '\x01';
        return;
    }
    out += '\x02';
    std::string_view rest(data, size_t(size));
    for (size_t nul; (nul = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(nul + 1)) {
        out.append(rest.data(), nul + 1);
        out += '\xFF';
    }
    out.append(rest);
    out.append(2, '\0');
}

// The canonical line of a row from its sort form.
template <class Bytes> void appendCanonical(Bytes& line, std::string_view form)
{
    char digits[24];
    for (size_t i = 0; i < form.size();) {
        if (form[i++] == '\x01') {
            line += '-';
            continue;
        }
        // The value ends at the first 0x00 not followed by 0xFF; an escaped 0x00 stands for itself.
        size_t end = i;
        bool escaped = false;
        for (;;) {
            end = form.find('\0', end);
            if (end == std::string_view::npos || end + 1 >= form.size() || form[end + 1] != '\xFF')
                break;
            escaped = true;
            end += 2; // past the escaped 0x00 and its 0xFF
        }
        if (end == std::string_view::npos)
            end = form.size();
        std::string_view value = form.substr(i, end - i);
        std::string unescaped;
        if (escaped) {
            for (size_t k = 0; k < value.size(); ++k) {
                unescaped += value[k];
                if (value[k] == '\0')
                    ++k; // the 0xFF after an escaped 0x00
            }
            value = unescaped;
        }
        char* const digitsEnd = std::to_chars(digits, digits + sizeof digits, value.size()).ptr;
        *digitsEnd = ':';
        line.append(digits, size_t(digitsEnd - digits) + 1);
        line.append(value);
        i = end + 2;
    }
    line += '\n';
}

} // namespace

// Rows are handed to the sorter in batches of about this many bytes, about kQueued batches ahead.
constexpr size_t kBatch = size_t(256) << 10;
constexpr size_t kQueued = 4;

// Holding a million rows touches tens of megabytes of fresh memory row by row, which costs as much as
// reading them: held beside, the rows are put into batches here and held by a thread of their own.
struct FingerprintBuilder::Private
{
    Private(qint64 memoryBytes, Holding holding)
        : sorted(memoryBytes > 0 ? memoryBytes : kFingerprintMemory)
        , beside(holding == Holding::Beside)
    {
    }
    ~Private() { stop(); }

    // Each row of a batch: its length (4 bytes, native order), then its sort form.
    Result<void> addBatch(const std::string& rows)
    {
        for (size_t at = 0; at < rows.size();) {
            quint32 size = 0;
            std::memcpy(&size, rows.data() + at, sizeof size);
            at += sizeof size;
            if (Result<void> added = sorted.add(std::string_view(rows.data() + at, size)); !added)
                return added;
            at += size;
        }
        return {};
    }

    // On the holding thread: holds each batch handed over; at the first that cannot be held, keeps
    // its failure and stops the queue, so that the next hand() says so.
    void work()
    {
        std::string rows;
        while (queue.take(rows)) {
            if (Result<void> added = addBatch(rows); !added) {
                failure = added.failure();
                queue.stop();
                return;
            }
        }
    }

    // Hands `batch` on; fails once a batch could not be held.
    Result<void> hand()
    {
        if (beside && !threaded && !worker.joinable()) {
            sorted.reserve();
            try {
                worker = std::thread([this] { work(); });
                threaded = true;
            } catch (const std::system_error&) {
                // no thread to be had: the rows are held here
            }
        }
        if (!threaded) {
            Result<void> added = addBatch(batch);
            batch.clear();
            return added;
        }
        const size_t bytes = batch.size();
        if (!queue.hand(std::move(batch), bytes))
            return *failure; // set before the holding thread stopped the queue
        batch = queue.spare([] { return std::string(); });
        return {};
    }

    // After the last batch: waits until every batch is held. Fails when one could not be.
    Result<void> stop()
    {
        if (worker.joinable()) {
            queue.close();
            worker.join();
        }
        return failure ? Result<void>(*failure) : Result<void>();
    }

    QByteArray header;
    SortedRows sorted;
    std::string batch; // being filled
    BatchQueue<std::string> queue { kQueued * kBatch, kQueued };
    std::optional<Failure> failure; // of the first batch that could not be held
    bool beside = false; // held on a thread of their own, when one can be had
    bool threaded = false;
    std::thread worker;
};

FingerprintBuilder::FingerprintBuilder(const QStringList& columns, qint64 memoryBytes, Holding holding)
    : d(std::make_unique<Private>(memoryBytes, holding))
{
    for (const QString& name : columns)
        encode(d->header, text(name));
    d->header += '\n';
}

FingerprintBuilder::~FingerprintBuilder() = default;

Result<void> FingerprintBuilder::add(std::span<const std::optional<std::string_view>> values)
{
    std::string& batch = d->batch;
    const size_t start = batch.size();
    batch.append(sizeof(quint32), '\0');
    for (const std::optional<std::string_view>& v : values)
        appendSortForm(batch, v ? v->data() : nullptr, v ? int(v->size()) : 0, !v);
    const auto size = quint32(batch.size() - start - sizeof(quint32));
    std::memcpy(batch.data() + start, &size, sizeof size);
    if (batch.size() < kBatch)
        return {};
    return d->hand();
}

Result<QString> FingerprintBuilder::finish()
{
    if (!d->batch.empty()) {
        if (Result<void> handed = d->hand(); !handed)
            return handed.failure();
    }
    if (Result<void> stopped = d->stop(); !stopped)
        return stopped.failure();
    Sha256 sha;
    sha.add(d->header);
    // Lines are hashed a block at a time. Where the sorted rows come in two parts at once, the second
    // part's lines are written meanwhile on the other thread and hashed after the first's.
    std::string lines;
    LargeString rest;
    // A row's line is about as long as its sort form: room for somewhat more than half of them,
    // rather than growing (each growth a fresh mapping, copied into).
    rest.reserve(d->sorted.heldBytes() / 2 + d->sorted.heldBytes() / 8);
    constexpr size_t kBlock = size_t(1) << 16;
    lines.reserve(kBlock + 4096);
    const Result<void> done = d->sorted.finish(
        [&](std::string_view form) {
            appendCanonical(lines, form);
            if (lines.size() >= kBlock) {
                sha.add(lines);
                lines.clear();
            }
        },
        [&](std::string_view form) { appendCanonical(rest, form); });
    sha.add(lines);
    sha.add(std::string_view(rest));
    if (!done)
        return done.failure();
    return sha.hexText();
}

bool isFingerprinted(const QString& column)
{
    return column.compare(QLatin1String("sunxu"), Qt::CaseInsensitive) != 0
        && column.compare(QLatin1String("biaoshi"), Qt::CaseInsensitive) != 0;
}

Result<QStringList> fingerprintColumns(Database& db)
{
    const Result<QStringList> all = db.listColumns();
    if (!all)
        return all.failure();
    QStringList columns;
    for (const QString& c : *all)
        if (isFingerprinted(c))
            columns << c;
    return columns;
}

Result<QString> listFingerprint(Database& db, qint64 memoryBytes, FingerprintBuilder::Holding holding)
{
    const Result<QStringList> printed = fingerprintColumns(db);
    if (!printed)
        return printed.failure();
    const QStringList& columns = *printed;
    QStringList casts;
    FingerprintBuilder builder(columns, memoryBytes, holding);
    if (columns.isEmpty())
        return builder.finish();
    for (const QString& name : columns)
        casts << db.columnAsText(name);

    // The rows in stored order, sorted here by bytes within a bounded amount of memory: the data
    // file's engine sorts in memory only (its temporary files would not be encrypted), and a server
    // would sort by its locale.
    Statement st(db, QStringLiteral("SELECT %1 FROM %2").arg(casts.join(QStringLiteral(", ")), db.sql().userTable));
    if (!st.isValid())
        return st.failure();
    const int n = int(columns.size());
    std::vector<std::optional<std::string_view>> values(static_cast<size_t>(n));
    Statement::Step step;
    while ((step = st.step()) == Statement::Step::Row) {
        for (int c = 0; c < n; ++c)
            values[size_t(c)] = st.bytes(c);
        if (Result<void> added = builder.add(values); !added)
            return added.failure();
    }
    if (step != Statement::Step::Done)
        return st.failure();
    return builder.finish();
}

Result<QString> lastFingerprint(Database& db)
{
    Statement st(db, db.sql().lastFingerprint);
    if (!st.isValid())
        return st.failure();
    switch (st.step()) {
        case Statement::Step::Row:
            return st.value(0).value_or(QString());
        case Statement::Step::Done:
            return QString();
        case Statement::Step::Error:
            break;
    }
    return st.failure();
}

} // namespace chouhao::record
