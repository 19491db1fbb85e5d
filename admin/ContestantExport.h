#pragma once

// The export of table `user` to a comma-separated GBK file, without any window.

#include "Database.h"

#include <QString>

#include <functional>
#include <optional>

namespace chouhao::admin {

// The number of rows of table `user`, or the engine's failure.
Result<qint64> countContestants(Database& db);

struct ExportResult
{
    enum class Outcome {
        Done,
        QueryFailed, // the table could not be read
        OpenFailed, // the file could not be created; nothing was written
        // The export stopped part way: a write failed, a value cannot stand in the file, or the table
        // could not be read to its end (error says why); an existing file keeps its old contents
        Stopped
    };
    Outcome outcome = Outcome::Done;
    QString error;
    qint64 rows = 0;
};

// The whole list as an export reads it: one read-only snapshot (the rows and, when `counted`, their
// number from one moment, whatever other desks do meanwhile) and the rows' statement, ready to step.
struct ListRead
{
    ListRead(Database& db, bool counted);

    std::optional<Transaction> snapshot;
    Statement rows;
    qint64 total = 0;
    std::optional<ExportResult> failure; // set when the list could not be read
};

// The result of an export to a file the program must not write (see AppPaths::outputRefusal).
std::optional<ExportResult> outputRefused(const QString& fileName);
// The result of an export that stopped part way, saying why.
ExportResult exportStopped(const QString& error);

// Writes the header line and every row of table `user` to fileName, CR LF after each line, in one
// read transaction. With a progress callback the rows are counted first, in the same transaction. The file is replaced
// atomically: when a write fails the export has Stopped and an existing file keeps its old contents.
ExportResult exportContestants(Database& db, const QString& fileName,
                               const std::function<void(qint64 current, qint64 total)>& progress = {});

} // namespace chouhao::admin
