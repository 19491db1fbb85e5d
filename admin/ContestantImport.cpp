#include "ContestantImport.h"

#include "AdminTexts.h"
#include "CsvReader.h"
#include "RecordSource.h"

#include "BulkInsert.h"
#include "Database.h"
#include "Record.h"
#include "Statements.h"

#include <QStringList>

#include <utility>
#include <vector>

namespace chouhao::admin {

namespace {

using Outcome = ImportResult::Outcome;

// Up to this many rows the indexes are dropped for the load and built again by one sort each, which
// the engine does in memory: about 60 MB at this size.
constexpr qint64 kRebuildRows = 2000000;

ImportResult failed(Outcome outcome, const QString& error, qint64 line = 0)
{
    ImportResult r;
    r.outcome = outcome;
    r.error = error;
    r.line = line;
    return r;
}

bool isHeader(const std::vector<std::string_view>& pieces, const QStringList& columns)
{
    if (int(pieces.size()) != columns.size())
        return false;
    for (int i = 0; i < columns.size(); ++i) {
        const QString piece = QString::fromUtf8(pieces[size_t(i)].data(), qsizetype(pieces[size_t(i)].size()));
        if (piece.compare(columns.at(i), Qt::CaseInsensitive) != 0)
            return false;
    }
    return true;
}

struct Index
{
    QString name;
    QString sql;
};

} // namespace

QString quotedColumnList(const QStringList& columns)
{
    QStringList quoted;
    for (QString c : columns)
        quoted << QLatin1Char('`') + c.replace(QLatin1Char('`'), QLatin1String("``")) + QLatin1Char('`');
    return quoted.join(QLatin1Char(','));
}

ImportResult importRows(Database& db, std::string_view text, bool overwrite, const ImportProgress& progress)
{
    CsvRecords source(text);
    return importRows(db, source, overwrite, progress);
}

namespace {

ImportResult importRecords(Database& db, RecordSource& source, bool overwrite, const ImportProgress& progress)
{
    // 1. The table's columns, as the database gives them.
    QStringList columns;
    {
        Statement st;
        if (!st.prepare(db, sql::columnList))
            return failed(Outcome::QueryFailed, st.errorText());
        for (int c = 0; c < st.columnCount(); ++c)
            columns << st.columnName(c);
        // A server checks the statement only when asked for its columns.
        if (columns.isEmpty())
            return failed(Outcome::QueryFailed, st.errorText());
    }
    const size_t n = size_t(columns.size());

    // 2. Column check on the first line; a source without any line counts as one empty line.
    source.rewind();
    const bool any = source.next();
    const size_t firstPieces = any ? source.pieces().size() : 1;
    if (firstPieces != n)
        return failed(Outcome::ColumnMismatch, QString());
    const bool header = any && isHeader(source.pieces(), columns);

    // The total, for the progress texts and for choosing whether the indexes are dropped for the load:
    // every line that will be inserted. Counting reads the whole source once more; a source whose
    // size is bounded below that choice's limit (a worksheet) is counted only for the progress.
    qint64 total = any && !header ? 1 : 0;
    const bool bounded = source.maxRecords() > 0 && source.maxRecords() <= kRebuildRows;
    if (progress.row || progress.reading || !bounded)
        while (source.next()) {
            if (!source.blank())
                ++total;
            if (progress.reading)
                progress.reading(source.position(), source.size());
        }

    // Building the indexes sorts through the page cache: give it room while the rows go in.
    const PageCache cache(db, 65536);
    record::RecordTransaction tx(db);
    if (!tx.isActive())
        return failed(Outcome::UpdateFailed, tx.errorText());
    QString error;
    const std::optional<qint64> rowidBefore = record::lastUserRowid(db, &error);
    if (!rowidBefore)
        return failed(Outcome::UpdateFailed, error);

    // 3. Overwrite mode: the old rows go, and so do the indexes, to be built again in one sort each
    // after loading instead of growing with every insert. The engine sorts in memory (temporary
    // files would not be encrypted), so a very large load keeps its indexes and memory stays bounded.
    std::vector<Index> indexes;
    if (overwrite) {
        if (progress.deleting)
            progress.deleting();
    }
    if (overwrite && total <= kRebuildRows) {
        Query q;
        if (!q.open(db, sql::userIndexes))
            return failed(Outcome::UpdateFailed, q.errorText());
        for (int r = 0; r < q.recordCount(); ++r)
            indexes.push_back({ q.value(r, 0).value_or(QString()), q.value(r, 1).value_or(QString()) });
        for (const Index& index : indexes) {
            QString name = index.name;
            if (!db.exec(QStringLiteral("DROP INDEX `%1`").arg(name.replace(QLatin1Char('`'), QLatin1String("``")))))
                return failed(Outcome::UpdateFailed, db.lastError());
        }
    }
    if (overwrite && !db.exec(sql::deleteAll))
        return failed(Outcome::UpdateFailed, db.lastError());

    // 4. The rows, through the store's fastest way in (a prepared insert, or COPY on a server).
    BulkInsert insert(db, QStringLiteral("`user`"), quotedColumnList(columns), int(n));
    if (!insert.isValid())
        return failed(Outcome::UpdateFailed, insert.errorText());

    source.rewind();
    qint64 done = 0;
    for (bool firstLine = true; source.next(); firstLine = false) {
        if (firstLine ? header : source.blank())
            continue;
        if (progress.row)
            progress.row(done + 1, total);
        const auto& pieces = source.pieces();
        if (pieces.size() != n)
            return failed(Outcome::UpdateFailed, text::pieceCount(qint64(pieces.size()), qint64(n)), source.line());
        if (!insert.add(pieces))
            return failed(Outcome::UpdateFailed, insert.errorText(), source.line());
        ++done;
    }
    if (!insert.finish())
        return failed(Outcome::UpdateFailed, insert.errorText());

    if (progress.finishing)
        progress.finishing();
    for (const Index& index : indexes)
        if (!db.exec(index.sql))
            return failed(Outcome::UpdateFailed, db.lastError());
    const std::optional<QString> fingerprint = record::recordImport(tx, overwrite, done, *rowidBefore, &error);
    if (!fingerprint)
        return failed(Outcome::UpdateFailed, error);
    if (!tx.commit())
        return failed(Outcome::UpdateFailed, tx.errorText());
    ImportResult r;
    r.rows = done;
    r.fingerprint = *fingerprint;
    return r;
}

} // namespace

ImportResult importRows(Database& db, RecordSource& source, bool overwrite, const ImportProgress& progress)
{
    try {
        return importRecords(db, source, overwrite, progress);
    } catch (const RecordError& e) {
        // Thrown before the delete, or inside the transaction, which has been rolled back.
        return failed(Outcome::UpdateFailed, e.text(), e.line());
    }
}

} // namespace chouhao::admin
