#pragma once

// The check of the record against itself, its mark and the contestant list (`chouhao-db verify`, the
// record window, a restore).

#include "Database.h"

#include <QString>

namespace chouhao::record {

struct Verdict
{
    bool ok = false;
    qint64 records = 0;
    QString head;
    QString fingerprint; // the list's, when the record holds one (and so it was checked)
    qint64 fairRecords = 0; // records of commitments and of seeds revealed: draws to replay
    QString problem; // the first record or row that disagrees, in words
};

// Recomputes the chain, holds it against the file's mark (the number of records and the head written
// with every change: a file that held records keeps holding at least as many) and checks the table
// against it: every row's order and drawn flag are what the record last says of its contestant and
// group (a draw, a void, or the pair it came with), no order stands twice in a group (read as numbers,
// as the draw reads them), and the list's fingerprint is the one last recorded. Only reads.
Verdict verify(Database& db);

} // namespace chouhao::record
