#pragma once

// The replay of the draws made under commitments: what `chouhao-db verify` adds to the record's check,
// and what tools/replay.py does from the record's CSV form without this program.

#include "RecordChain.h"

#include <QString>

#include <vector>

namespace chouhao::fair {

struct ReplayVerdict
{
    bool ok = false;
    qint64 replayed = 0; // draws under a revealed commitment, each recomputed and found as stored
    qint64 pending = 0; // draws under the commitment still open: 待公开, not checked yet
    qint64 commitments = 0; // `commit` records
    QString problem; // the first record that disagrees, in words
};

// Walks the record oldest first, keeping what it says each contestant of each group holds (as the
// record's check does) and so the free numbers of every draw. For each reveal: SHA-256 of the seed must
// be the commitment it closes (and the one its `commit` record made), and every draw between the two
// must hold the order fairPick gives over the seed, the draw's previous hash, uid, group and input
// and the free numbers then; their number must be the one the draw recorded. Draws outside a
// commitment are not replayed. The chain itself is the record's check's (RecordCheck.h).
ReplayVerdict replay(const std::vector<record::Entry>& entries);

// The line `chouhao-db verify` prints before its "ok" line when the record holds a commitment.
QString replayLine(const ReplayVerdict& v);

} // namespace chouhao::fair
