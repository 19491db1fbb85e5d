#include "ContestantImport.h"

#include "AdminTexts.h"
#include "CsvReader.h"
#include "RecordSource.h"

#include "BulkInsert.h"
#include "Database.h"
#include "Record.h"
#include "Statements.h"

#include <QStringList>

#include <future>
#include <optional>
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
    // size is bounded below that choice's limit (a worksheet) is counted only for the progress, and
    // so is any source on a server, which builds an index of any size in bounded memory.
    qint64 total = any && !header ? 1 : 0;
    const bool bounded = db.isServer() || (source.maxRecords() > 0 && source.maxRecords() <= kRebuildRows);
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
    if (overwrite && (db.isServer() || total <= kRebuildRows)) {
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
    // A server empties the table at once (inside the transaction, as a delete would) and leaves no
    // dead rows behind for every later scan to step over.
    if (overwrite && !db.exec(db.isServer() ? QStringLiteral("truncate `user`") : sql::deleteAll))
        return failed(Outcome::UpdateFailed, db.lastError());

    // Whether every column of a server's table stores text as sent (asked before the rows go in).
    bool storedAsSent = false;
    if (overwrite && db.isServer()) {
        Query q;
        if (!q.open(db,
                    QStringLiteral("select count(*) from information_schema.columns where table_schema = "
                                   "current_schema() and table_name = 'user' and data_type <> 'text'")))
            return failed(Outcome::UpdateFailed, q.errorText());
        storedAsSent = q.intValue() == 0;
    }

    // 4. The rows, through the store's fastest way in (a prepared insert, or COPY on a server).
    BulkInsert insert(db, QStringLiteral("`user`"), quotedColumnList(columns), int(n));
    if (!insert.isValid())
        return failed(Outcome::UpdateFailed, insert.errorText());

    // On a server, an overwrite's fingerprint is taken from the rows as they are sent and sorted on
    // this side while the server builds its indexes, instead of reading the whole list back
    // afterwards. The list is then exactly those rows, as long as every column stores text as sent
    // (a number column would store "007" as 7).
    std::optional<record::FingerprintBuilder> print;
    std::vector<size_t> printed;
    std::vector<std::optional<std::string_view>> printValues;
    if (storedAsSent) {
        QStringList names;
        for (size_t c = 0; c < n; ++c)
            if (record::isFingerprinted(columns[qsizetype(c)])) {
                printed.push_back(c);
                names << columns[qsizetype(c)];
            }
        print.emplace(names);
        printValues.resize(printed.size());
    }

    // Whether a row brings an order other than "0" (each such order is recorded as taken over).
    qsizetype orderColumn = -1;
    for (qsizetype c = 0; c < columns.size() && orderColumn < 0; ++c)
        if (columns.at(c).compare(QLatin1String("sunxu"), Qt::CaseInsensitive) == 0)
            orderColumn = c;
    bool withOrders = orderColumn < 0;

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
        withOrders = withOrders || pieces[size_t(orderColumn)] != "0";
        if (print) {
            for (size_t i = 0; i < printed.size(); ++i)
                printValues[i] = pieces[printed[i]];
            if (!print->add(printValues, &error))
                return failed(Outcome::UpdateFailed, error);
        }
        ++done;
    }
    if (!insert.finish())
        return failed(Outcome::UpdateFailed, insert.errorText());

    if (progress.finishing)
        progress.finishing();
    QString printError;
    std::future<std::optional<QString>> sortedPrint; // joined before any return below
    if (print)
        sortedPrint = std::async(std::launch::async, [&] { return print->finish(&printError); });
    // A server sorts for an index in its maintenance memory: more of it, fewer passes over its disk.
    if (!indexes.empty() && db.isServer() && !db.exec(QStringLiteral("set local maintenance_work_mem = '256MB'")))
        return failed(Outcome::UpdateFailed, db.lastError());
    for (const Index& index : indexes)
        if (!db.exec(index.sql))
            return failed(Outcome::UpdateFailed, db.lastError());
    std::optional<QString> known;
    if (print) {
        known = sortedPrint.get();
        if (!known)
            return failed(Outcome::UpdateFailed, printError);
    }
    const std::optional<QString> fingerprint
        = record::recordImport(tx, overwrite, done, *rowidBefore, &error, known, withOrders);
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
