#pragma once

// The check of the record against itself, its mark and the contestant list (`chouhao-db verify`, the
// record window, a restore).

#include "Database.h"

#include <QString>

#include <functional>

namespace chouhao::record {

struct Verdict
{
    bool ok = false;
    qint64 records = 0;
    QString head;
    QString fingerprint; // the list's, when the record holds one (and so it was checked)
    qint64 commitments = 0; // `commit` records
    qint64 replayed = 0; // draws under a revealed commitment, each recomputed and found as stored
    qint64 pending = 0; // draws under the commitment still open: 待公开, not checked yet
    QString problem; // the first record or row that disagrees, in words
};

// The line `chouhao-db verify` and the record window give of the replay when the record holds a
// commitment.
QString replayLine(const Verdict& v);

// The one whole check: whatever publishes a head or vouches for a file (verify, the record window, the
// running-order sheet, a restore) runs this and nothing less.
// Recomputes the chain (each record's columns held to its kind), replays every draw made under a
// revealed commitment from its seed as the walk meets it, holds the chain against the file's mark (the number of
// records and the head written with every change: a file that held records keeps holding at least as many) and checks
// the table against it: every row's order and drawn flag are what the record last says of its contestant and group (a
// draw, a void, or the pair it came with), no order stands twice in a group (read as numbers, as the draw reads them),
// and the list's fingerprint is the one last recorded; the kept seed agrees with the commitment the record leaves open.
// Every read in one snapshot. Only reads. `reached`, when given, is called at "marked": the snapshot taken (its first
// read done), nothing of the record or the list read yet; where a test holds the check while another writer works.
Verdict verify(Database& db, const std::function<void(const char* point)>& reached = {});

} // namespace chouhao::record
