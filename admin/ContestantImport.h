#pragma once

// The import of table `user`, without any window: the window, chouhao-db and the benchmark run it.

#include <QString>

#include <functional>
#include <string_view>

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
        ColumnMismatch, // the first line has more or fewer pieces than the table has columns
        UpdateFailed // the delete, an insert or the commit failed; nothing was changed
    };
    Outcome outcome = Outcome::Done;
    QString error; // the engine's text
    qint64 line = 0; // the source line whose insert failed, counted from 1; 0 for none
    qint64 rows = 0; // rows inserted
    QString fingerprint; // the list's fingerprint after the import
};

struct ImportProgress
{
    // While the source is read through to count its records, in bytes (total 0: the source cannot tell).
    std::function<void(qint64 done, qint64 total)> reading;
    std::function<void()> deleting; // overwrite mode, before the old rows go
    std::function<void(qint64 current, qint64 total)> row; // before each row, current counted from 1
    std::function<void()> finishing; // after the rows: the indexes are built again and all is committed
};

// Loads the records of a source into table `user`: after deleting all rows (overwrite) or added to
// them. All or nothing: one transaction holds the delete and every insert. A first record that names
// the table's columns is a header and is not inserted; blank records after the first are skipped.
// A source that cannot be read throws chouhao::Error, and nothing changes. A fault of one record
// (RecordError) fails the import naming its line.
ImportResult importRows(Database& db, RecordSource& source, bool overwrite, const ImportProgress& progress = {});
// The same for the lines of comma-separated text (UTF-8) held in memory.
ImportResult importRows(Database& db, std::string_view text, bool overwrite, const ImportProgress& progress = {});

// The column names of table `user`, in the table's order, backquoted and joined by commas.
QString quotedColumnList(const QStringList& columns);

} // namespace chouhao::admin
