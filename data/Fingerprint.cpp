#include "Fingerprint.h"

#include "RecordChain.h"
#include "RecordDetail.h"
#include "SortedRows.h"

#include <QCryptographicHash>

#include <charconv>
#include <string_view>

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
void appendCanonical(std::string& line, std::string_view form)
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

struct FingerprintBuilder::Private
{
    explicit Private(qint64 memoryBytes)
        : sorted(memoryBytes > 0 ? memoryBytes : kFingerprintMemory)
    {
    }
    QByteArray header;
    SortedRows sorted;
    std::string form; // of the row being added, kept for its capacity
};

FingerprintBuilder::FingerprintBuilder(const QStringList& columns, qint64 memoryBytes)
    : d(std::make_unique<Private>(memoryBytes))
{
    for (const QString& name : columns)
        encode(d->header, text(name));
    d->header += '\n';
}

FingerprintBuilder::~FingerprintBuilder() = default;

bool FingerprintBuilder::add(const std::vector<std::optional<std::string_view>>& values, QString* error)
{
    std::string& form = d->form;
    form.clear();
    for (const std::optional<std::string_view>& v : values)
        appendSortForm(form, v ? v->data() : nullptr, v ? int(v->size()) : 0, !v);
    if (d->sorted.add(form))
        return true;
    *error = d->sorted.error();
    return false;
}

std::optional<QString> FingerprintBuilder::finish(QString* error)
{
    QCryptographicHash sha(QCryptographicHash::Sha256);
    sha.addData(d->header);
    // Lines are hashed a block at a time.
    std::string lines;
    constexpr size_t kBlock = size_t(1) << 16;
    lines.reserve(kBlock + 4096);
    const bool done = d->sorted.finish([&](std::string_view form) {
        appendCanonical(lines, form);
        if (lines.size() >= kBlock) {
            sha.addData(QByteArrayView(lines.data(), qsizetype(lines.size())));
            lines.clear();
        }
    });
    sha.addData(QByteArrayView(lines.data(), qsizetype(lines.size())));
    if (!done) {
        *error = d->sorted.error();
        return std::nullopt;
    }
    return QString::fromLatin1(sha.result().toHex());
}

bool isFingerprinted(const QString& column)
{
    return column.compare(QLatin1String("sunxu"), Qt::CaseInsensitive) != 0
        && column.compare(QLatin1String("biaoshi"), Qt::CaseInsensitive) != 0;
}

std::optional<QStringList> fingerprintColumns(Database& db, QString* error)
{
    const std::optional<QStringList> all = db.listColumns();
    if (!all) {
        *error = db.lastError();
        return std::nullopt;
    }
    QStringList columns;
    for (const QString& c : *all)
        if (isFingerprinted(c))
            columns << c;
    return columns;
}

std::optional<QString> listFingerprint(Database& db, QString* error, qint64 memoryBytes)
{
    const std::optional<QStringList> printed = fingerprintColumns(db, error);
    if (!printed)
        return std::nullopt;
    const QStringList& columns = *printed;
    QStringList casts;
    FingerprintBuilder builder(columns, memoryBytes);
    if (columns.isEmpty())
        return builder.finish(error);
    for (QString name : columns)
        casts << QStringLiteral("CAST(\"%1\" AS TEXT)").arg(name.replace(QLatin1Char('"'), QLatin1String("\"\"")));

    // The rows in stored order, sorted here by bytes within a bounded amount of memory: the data
    // file's engine sorts in memory only (its temporary files would not be encrypted), and a server
    // would sort by its locale.
    Statement st(db, QStringLiteral("SELECT %1 FROM %2").arg(casts.join(QStringLiteral(", ")), db.sql().userTable));
    if (!st.isValid()) {
        *error = st.errorText();
        return std::nullopt;
    }
    const int n = int(columns.size());
    std::vector<std::optional<std::string_view>> values(static_cast<size_t>(n));
    Statement::Step step;
    while ((step = st.step()) == Statement::Step::Row) {
        for (int c = 0; c < n; ++c) {
            int size = 0;
            const bool null = st.isNull(c);
            const char* data = null ? nullptr : st.utf8(c, &size);
            values[size_t(c)]
                = null ? std::nullopt : std::optional<std::string_view>(std::string_view(data, size_t(size)));
        }
        if (!builder.add(values, error))
            return std::nullopt;
    }
    if (step != Statement::Step::Done) {
        *error = st.errorText();
        return std::nullopt;
    }
    return builder.finish(error);
}

std::optional<QString> lastFingerprint(Database& db, QString* error)
{
    Statement st(db, db.sql().lastFingerprint);
    if (!st.isValid()) {
        *error = st.errorText();
        return std::nullopt;
    }
    switch (st.step()) {
        case Statement::Step::Row:
            return st.value(0).value_or(QString());
        case Statement::Step::Done:
            return QString();
        case Statement::Step::Error:
            break;
    }
    *error = st.errorText();
    return std::nullopt;
}

} // namespace chouhao::record
