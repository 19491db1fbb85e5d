#include "ContestantExport.h"

#include "AdminTexts.h"
#include "CommaText.h"
#include "TextCodec.h"

#include "AppPaths.h"
#include "Database.h"
#include "Statements.h"

#include <QSaveFile>

#include <string_view>
#include <vector>

namespace chouhao::admin {

namespace {

// Lines are gathered in UTF-8 and turned into GBK a block at a time.
constexpr qsizetype kBlock = 1 << 20;

class GbkFile
{
public:
    explicit GbkFile(const QString& fileName)
        : m_file(fileName)
    {
        m_utf8.reserve(size_t(kBlock) + 4096);
    }
    // Unbuffered, so that a short write (a full disk) shows in write()'s count: a buffered device
    // drops it silently on flush.
    bool open() { return m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    QString errorString() const { return m_file.errorString(); }
    std::string& buffer() { return m_utf8; }

    Result<void> flushIfFull()
    {
        if (qsizetype(m_utf8.size()) >= kBlock)
            return flush();
        return {};
    }
    Result<void> flush()
    {
        m_gbk.resize(0); // keeps its capacity for the next block
        m_writer.append(m_utf8, m_gbk);
        m_utf8.clear();
        if (m_file.write(m_gbk) != m_gbk.size())
            return writeFailure();
        return {};
    }
    Result<void> commit()
    {
        if (Result<void> flushed = flush(); !flushed)
            return flushed;
        if (!m_file.commit())
            return writeFailure();
        return {};
    }

private:
    Failure writeFailure() const
    {
        return fail(Fault::Engine, QStringLiteral("无法写入文件“%1”。%2").arg(m_file.fileName(), m_file.errorString()));
    }

    QSaveFile m_file;
    GbkWriter m_writer;
    std::string m_utf8;
    QByteArray m_gbk;
};

ExportResult queryFailed(const QString& error)
{
    ExportResult r;
    r.outcome = ExportResult::Outcome::QueryFailed;
    r.error = error;
    return r;
}

} // namespace

ExportResult exportStopped(const QString& error)
{
    ExportResult r;
    r.outcome = ExportResult::Outcome::Stopped;
    r.error = error;
    return r;
}

Result<qint64> countContestants(Database& db)
{
    Statement st;
    if (!st.prepare(db, db.sql().exportCount) || st.step() != Statement::Step::Row)
        return storeFailure(db, st.errorText());
    return st.int64(0);
}

ListRead::ListRead(Database& db, bool counted)
{
    // The count and the rows come from one snapshot, so the progress total is exact. Counting reads
    // the whole table once more, so it is done only when someone shows the progress.
    snapshot.emplace(db, Transaction::Kind::Snapshot);
    if (!snapshot->isActive()) {
        failure = queryFailed(snapshot->errorText());
        return;
    }
    if (counted) {
        const Result<qint64> n = countContestants(db);
        if (!n) {
            failure = queryFailed(n.errorText());
            return;
        }
        total = *n;
    }
    if (!rows.prepare(db, db.sql().exportAll))
        failure = queryFailed(rows.errorText());
}

std::optional<ExportResult> outputRefused(const QString& fileName)
{
    const QString refused = AppPaths::outputRefusal(fileName);
    if (refused.isEmpty())
        return std::nullopt;
    ExportResult r;
    r.outcome = ExportResult::Outcome::OpenFailed;
    r.error = refused;
    return r;
}

ExportResult exportContestants(Database& db, const QString& fileName,
                               const std::function<void(qint64 current, qint64 total)>& progress)
{
    ListRead read(db, bool(progress));
    if (read.failure)
        return *read.failure;
    Statement& st = read.rows;
    const qint64 total = read.total;
    GbkFile file(fileName);
    if (!file.open()) {
        ExportResult r;
        r.outcome = ExportResult::Outcome::OpenFailed;
        r.error = file.errorString();
        return r;
    }

    const int columns = st.columnCount();
    std::vector<QByteArray> names;
    names.reserve(static_cast<size_t>(columns));
    std::vector<std::string_view> items(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c)
        names.push_back(st.columnName(c).toUtf8());
    for (int c = 0; c < columns; ++c)
        items[size_t(c)] = { names[size_t(c)].constData(), size_t(names[size_t(c)].size()) };
    appendCommaText(file.buffer(), items);
    file.buffer().append("\r\n", 2);

    qint64 row = 0;
    Statement::Step step;
    while ((step = st.step()) == Statement::Step::Row) {
        ++row;
        if (progress)
            progress(row, total);
        for (int c = 0; c < columns; ++c) {
            int size = 0;
            const char* value = st.utf8(c, &size); // a null gives an empty item
            // A file edited by another program can hold bytes that are no text: they would turn
            // into plausible GBK (a NUL, stray digits), so the export stops instead.
            if (!QByteArrayView(value, size).isValidUtf8())
                return exportStopped(text::notText(row, QString::fromUtf8(names[size_t(c)])));
            items[size_t(c)] = { value, size_t(size) };
        }
        appendCommaText(file.buffer(), items);
        file.buffer().append("\r\n", 2);
        if (const Result<void> flushed = file.flushIfFull(); !flushed)
            return exportStopped(flushed.errorText());
    }
    if (step == Statement::Step::Error)
        return exportStopped(st.errorText());
    // The read ends before the file takes its place: a failure here leaves the old file as it was.
    if (!read.snapshot->commit())
        return exportStopped(read.snapshot->errorText());
    if (const Result<void> written = file.commit(); !written)
        return exportStopped(written.errorText());
    ExportResult r;
    r.rows = row;
    return r;
}

} // namespace chouhao::admin
