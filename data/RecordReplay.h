#pragma once

// The replay of the draws made under commitments, as a part of the record's one walk (RecordCheck.h):
// the walk hands it every record whose hash it has checked, and it recomputes each draw made between a
// commit and the reveal that closes it from the revealed seed. The reveals are read before the walk
// (a small index holds them), so that each draw is recomputed as it is met: memory grows with the
// groups, not with the draws waiting for their seed. What each contestant holds is kept by the walk; the
// taken numbers of each group are kept here in a Fenwick tree, so the k-th free number of a group of
// thousands costs a few steps, not a list of its free numbers per draw.

#include "Database.h"
#include "FairPick.h"
#include "KeyTable.h"
#include "RecordChain.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace chouhao::record::detail {

// A commit or reveal record as read before the walk.
struct FairRecord
{
    qint64 seq = 0;
    std::string kind;
    std::optional<std::string> commitment, seed;
};

Result<std::vector<FairRecord>> readFairRecords(Database& db);

// 64 lowercase hex digits, as commitments and seeds are written.
bool isLowerHex64(std::string_view s);

// The taken numbers of one group (orders read as numbers, as the draw reads them), each counted by
// how many contestants hold it, and the contestants holding an order that is no number.
class GroupNumbers
{
public:
    void add(qint64 number, int delta);
    // How many distinct numbers of 1 … n are taken.
    qint64 takenUpTo(qint64 n);
    // The k-th free number of 1 … n (k from 1; k must not exceed the free numbers there).
    qint64 kthFree(qint64 k, qint64 n);

    int numberless = 0;
    std::string numberlessText; // one of them, for the message

private:
    void reach(qint64 n);

    qint64 m_cap = 0; // a power of two, or 0
    std::vector<int> m_count; // by number, 1 … m_cap
    std::vector<int> m_tree; // Fenwick tree of "taken" over 1 … m_cap
    std::unordered_map<qint64, int> m_above; // numbers above m_cap
};

class CommittedDraws
{
public:
    explicit CommittedDraws(std::vector<FairRecord> ahead);
    ~CommittedDraws();

    // A list as found or imported over the old one: every group starts afresh.
    void clear();
    // A contestant of `group` held `before` and holds `after` now (orders as stored; nullopt: null).
    void hold(std::string_view group, const std::optional<std::string_view>& before,
              const std::optional<std::string_view>& after);

    // Each in the chain's order, once the record's hash was checked; the problem that ends the check,
    // or empty. draw() comes before the draw's hold(); `own` is what the contestant held before it.
    QString commit(const EntryBytes& e);
    QString reveal(const EntryBytes& e);
    QString draw(const EntryBytes& e, const std::optional<std::string_view>& own);
    // After the last record.
    QString finish();

    qint64 replayed() const { return m_replayed; }
    qint64 pending() const { return m_pending; }
    qint64 commitments() const { return m_commitments; }
    // The commitment the record leaves open, if any.
    const std::optional<std::string>& open() const { return m_open; }

private:
    GroupNumbers& numbers(std::string_view group);
    QString aheadProblem(const EntryBytes& e);

    std::vector<FairRecord> m_ahead;
    size_t m_next = 0; // the next of m_ahead the walk meets
    KeyTable<quint32> m_groupIndex;
    std::vector<GroupNumbers> m_groups;
    std::optional<std::string> m_open; // the open commitment
    qint64 m_openSeq = 0;
    std::unique_ptr<fair::PickHmac> m_pick; // keyed with the seed its reveal will show, when sound
    qint64 m_revealSeq = 0; // that reveal's place
    QString m_problem; // a draw that disagrees with that seed, said once the reveal is checked
    qint64 m_replayed = 0, m_pending = 0, m_commitments = 0;
};

} // namespace chouhao::record::detail
