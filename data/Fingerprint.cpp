#include "Fingerprint.h"

#include "BatchQueue.h"
#include "LargeAllocator.h"
#include "RecordChain.h"
#include "RecordDetail.h"
#include "Sha256.h"
#include "SortedRows.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>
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
// The most bytes a value's sort form takes:
size_t sortFormRoom(const std::optional<std::string_view>& value)
{
    return value ? 2 * value->size() + 3 : 1;
}

// Writes a value's sort form at `out`, which has sortFormRoom(value) bytes; returns where it ends.
char* writeSortForm(char* out, const std::optional<std::string_view>& value)
{
    if (!value) {
        *out++ = '\x01';
        return out;
    }
    *out++ = '\x02';
    std::string_view rest = *value;
    for (size_t nul; (nul = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(nul + 1)) {
        std::memcpy(out, rest.data(), nul + 1);
        out += nul + 1;
        *out++ = '\xFF';
    }
    if (!rest.empty()) {
        std::memcpy(out, rest.data(), rest.size());
        out += rest.size();
    }
    *out++ = '\0';
    *out++ = '\0';
    return out;
}

// The most bytes a row's canonical line takes: a value's length takes at most ten digits and a colon
// where its sort form spends three bytes on its tag and end, and at most a third of the form's bytes
// begin a value; then the line feed (and room for a last value cut short).
size_t canonicalRoom(std::string_view form)
{
    return form.size() + 8 * (form.size() / 3) + 12;
}

// Writes the canonical line of a row from its sort form at `out`, which has canonicalRoom(form)
// bytes; returns where it ends. Written into room taken beforehand: appending each length and value to
// a string took three times the instructions (measured with callgrind on 1,000,000 rows).
char* writeCanonical(char* out, std::string_view form)
{
    const char* at = form.data();
    const char* const end = at + form.size();
    while (at < end) {
        if (*at++ == '\x01') {
            *out++ = '-';
            continue;
        }
        // The value ends at the first 0x00 not followed by 0xFF; an escaped 0x00 stands for itself.
        const char* const value = at;
        const char* stop = at;
        size_t escaped = 0;
        for (;;) {
            stop = static_cast<const char*>(std::memchr(stop, '\0', size_t(end - stop)));
            if (!stop) {
                stop = end;
                break;
            }
            if (end - stop < 2 || stop[1] != '\xFF')
                break;
            ++escaped;
            stop += 2; // past the escaped 0x00 and its 0xFF
        }
        const size_t size = size_t(stop - value) - escaped;
        out = std::to_chars(out, out + 10, size).ptr;
        *out++ = ':';
        if (escaped == 0) {
            std::memcpy(out, value, size);
            out += size;
        } else {
            for (const char* b = value; b < stop; ++b) {
                *out++ = *b;
                if (*b == '\0')
                    ++b; // the 0xFF after an escaped 0x00
            }
        }
        at = end - stop > 2 ? stop + 2 : end;
    }
    *out++ = '\n';
    return out;
}

// Canonical lines one after the other, in room that is taken ahead and not filled first: first in
// room lent (see lend()), then in room of their own.
class Lines
{
public:
    explicit Lines(size_t room = 0) { m_expected = room; }
    ~Lines()
    {
        if (m_owned)
            LargeAllocator<char>().deallocate(m_owned, m_ownedRoom);
    }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;

    // Lines go first into `room`, which stays valid while they are kept; only before the first line.
    void lend(std::span<char> room)
    {
        if (m_lent.empty() && !m_owned)
            m_lent = room;
    }
    void append(std::string_view form)
    {
        const size_t most = canonicalRoom(form);
        if (!m_owned && m_lent.size() - m_lentSize >= most) {
            m_lentSize = size_t(writeCanonical(m_lent.data() + m_lentSize, form) - m_lent.data());
            return;
        }
        if (!m_owned || m_ownedRoom - m_ownedSize < most)
            grow(most);
        m_ownedSize = size_t(writeCanonical(m_owned + m_ownedSize, form) - m_owned);
    }
    // The lines: those in the room lent, then the rest.
    std::string_view lent() const { return { m_lent.data(), m_lentSize }; }
    std::string_view owned() const { return { m_owned, m_ownedSize }; }
    size_t size() const { return m_lentSize + m_ownedSize; }
    void clear() { m_lentSize = m_ownedSize = 0; }

private:
    void grow(size_t most)
    {
        const size_t expected = m_expected > size() ? m_expected - size() : 0;
        const size_t room = std::max({ m_ownedRoom * 2, m_ownedSize + most, expected });
        char* const bytes = LargeAllocator<char>().allocate(room);
        if (m_owned) {
            std::memcpy(bytes, m_owned, m_ownedSize);
            LargeAllocator<char>().deallocate(m_owned, m_ownedRoom);
        }
        m_owned = bytes;
        m_ownedRoom = room;
    }

    std::span<char> m_lent;
    size_t m_lentSize = 0;
    char* m_owned = nullptr;
    size_t m_ownedSize = 0;
    size_t m_ownedRoom = 0;
    size_t m_expected = 0; // bytes of lines expected in all, for the first room of their own
};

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
    // Written into room taken at once rather than appended value by value, which took a tenth of the
    // reading thread's instructions in a check.
    std::string& batch = d->batch;
    const size_t start = batch.size();
    size_t most = sizeof(quint32);
    for (const std::optional<std::string_view>& v : values)
        most += sortFormRoom(v);
    batch.resize(start + most);
    char* const form = batch.data() + start + sizeof(quint32);
    char* end = form;
    for (const std::optional<std::string_view>& v : values)
        end = writeSortForm(end, v);
    const auto size = quint32(end - form);
    std::memcpy(batch.data() + start, &size, sizeof size);
    batch.resize(start + sizeof(quint32) + size);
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
    constexpr size_t kBlock = size_t(1) << 16;
    Lines lines(kBlock + 4096);
    // A row's line is about as long as its sort form: somewhat more than half of them, written first
    // into the room the sort is done with, then into room of their own taken at once rather than
    // growing (each growth a fresh mapping, copied into).
    Lines rest(d->sorted.heldBytes() / 2 + d->sorted.heldBytes() / 8);
    const Result<void> done = d->sorted.finish(
        [&](std::string_view form) {
            lines.append(form);
            if (lines.size() >= kBlock) {
                sha.add(lines.owned());
                lines.clear();
            }
        },
        [&](std::string_view form) {
            rest.lend(d->sorted.spareRoom());
            rest.append(form);
        });
    sha.add(lines.owned());
    sha.add(rest.lent());
    sha.add(rest.owned());
    d->sorted.releaseRoom(); // the builder may be kept a while: the sort's room is let go now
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
