#pragma once

// The import of table `user`, without any window: the window, chouhao-db and the benchmark run it.
// An import has two steps. planImport() reads the whole source once and checks it, changing nothing:
// what it finds (rows per group, rows that bring orders) is shown before anything changes, and a
// list that breaks a rule is refused there. importRows() with the plan then loads the same source.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <string_view>
#include <vector>

namespace chouhao {
class Database;
}

namespace chouhao::admin {

class RecordSource;

struct ImportResult
{
    enum class Outcome {
        Done,
        QueryFailed, // the column list could not be read
        ColumnMismatch, // no header, and the first line has more or fewer pieces than the table has columns
        UpdateFailed, // the delete, an insert or the commit failed, or a line could not be read; nothing was changed
        Refused, // the list breaks a rule (header, text, orders); nothing was changed
        NotBackedUp, // overwrite mode: the copy of the data file could not be made; nothing was changed
        // The source could not be read through (a damaged file, a failing device), or the check could
        // not sort the list (a full disk); error says why; nothing was changed
        ReadFailed
    };
    Outcome outcome = Outcome::Done;
    // The engine's text, or what is wrong with the list; for ColumnMismatch the table's columns by
    // their Chinese titles.
    QString error;
    qint64 line = 0; // the source line at fault, counted from 1; 0 for none in particular
    qint64 rows = 0; // rows inserted
    QString fingerprint; // the list's fingerprint after the import
    // Overwrite mode: the copy of the data file made right before the old rows went (empty on a server).
    QString backup;
    // Refused because a fair-draw commitment is open (outcome Refused): `error` is the whole message,
    // shown as it stands, for it is not the list that is wrong.
    bool commitmentOpen = false;
};

struct ImportProgress
{
    // While the source is read through to check it, in bytes (total 0: the source cannot tell).
    std::function<void(qint64 done, qint64 total)> reading;
    std::function<void()> deleting; // overwrite mode, before the old rows go
    std::function<void(qint64 current, qint64 total)> row; // before each row, current counted from 1
    std::function<void()> finishing; // after the rows: the indexes are built again and all is committed
};

// The rows a list brings to one group.
struct GroupCount
{
    QString group;
    qint64 rows = 0;
    qint64 withOrders = 0; // rows that bring an order other than "0"
};

// What an import will do, found by reading the whole source once.
struct ImportPlan
{
    // Done when the source may be loaded; otherwise why not (nothing has changed).
    ImportResult check;
    bool overwrite = true;
    bool header = false; // the first record names the columns
    QString sheet; // the worksheet read, for a workbook
    QStringList columns; // the table's columns the rows fill, in the insert's order
    QStringList generated; // the Chinese titles of columns the list lacks (numbered, or "0")
    std::vector<int> from; // for each of `columns`: the piece it comes from, or a generated value
    qint64 firstId = 1; // the first number of a generated `id`
    qint64 rows = 0;
    qint64 withOrders = 0;
    std::vector<GroupCount> groups; // by name, at most kPlanGroups of them
    qint64 groupCount = 0; // all groups of the list
    qint64 storedDrawn = 0; // overwrite: contestants holding an order now, whose orders would go
    QByteArray digest; // of the rows as read: the load reads the same rows or nothing
    qint64 records = 0; // records when the list was checked: a change meanwhile refuses the load
    // The first row bringing an order or a drawn flag other than "0" (0: none): refused by the load
    // should a commitment have been opened since the check.
    qint64 firstDrawnLine = 0;
    QString firstDrawnOrder, firstDrawnFlag;

    bool ok() const { return check.outcome == ImportResult::Outcome::Done; }
};

inline constexpr int kPlanGroups = 200;

// The names a header may give each column of table `user`: the table's own names (in any letter
// case), the draw grid's titles and the usual synonyms. First of each list: the Chinese title.
struct ColumnNames
{
    const char* column;
    std::vector<const char*> names;
};
const std::vector<ColumnNames>& columnNames();
// The Chinese title of a column of `user` (the column's own name for any other).
QString columnTitle(const QString& column);

// Reads and checks the whole source: the header and the columns, every value's text, the orders (a
// number or "0", none twice in a group, one per contestant; an append against the rows already
// stored too). Changes nothing. A source that cannot be read gives ReadFailed. While a fair-draw
// commitment is open (draw/Commitment.h) the list may not redo the draws made under it: an overwrite
// is refused before the source is read, and an append may bring only undrawn contestants (order and
// flag "0"), the first row with either refused by its line.
ImportPlan planImport(Database& db, RecordSource& source, bool overwrite, const ImportProgress& progress = {});

// Loads the planned source into table `user`: after deleting all rows (overwrite) or added to them.
// All or nothing: one transaction holds the delete and every insert. A first record that names the
// columns is a header and is not inserted; blank records after the first are skipped. The source
// must give the rows it gave the plan, and the table must not have changed since; otherwise nothing
// changes. A commitment opened since the check refuses the load as the check would have (read again
// inside the load's transaction, with the record held), and nothing changes. A source that cannot be
// read gives ReadFailed, and nothing changes.
ImportResult importRows(Database& db, RecordSource& source, const ImportPlan& plan,
                        const ImportProgress& progress = {});
// Both steps at once, for callers that ask nothing in between.
ImportResult importRows(Database& db, RecordSource& source, bool overwrite, const ImportProgress& progress = {});
// The same for the lines of comma-separated text (UTF-8) held in memory.
ImportResult importRows(Database& db, std::string_view text, bool overwrite, const ImportProgress& progress = {});

// The column names of table `user`, in the table's order, backquoted and joined by commas.
QString quotedColumnList(const QStringList& columns);

} // namespace chouhao::admin
