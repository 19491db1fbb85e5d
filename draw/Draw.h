#pragma once

// The order draw without any window: reading stored orders, collecting the free numbers of a group,
// the fair pick and the draw itself as one write transaction.

#include "Database.h"
#include "FreeNumbers.h"
#include "OrderNumber.h"
#include "RecordChain.h"

#include <QRandomGenerator>
#include <QString>

#include <functional>
#include <optional>
#include <random>
#include <vector>

namespace chouhao::draw {

// A stored order read as a number, as every part of the program reads it.
using chouhao::orderNumber;

using chouhao::freeNumbers;
using chouhao::GroupState;
// Read inside the caller's transaction.
Result<GroupState> readGroup(Database& db, const QString& group);

// One number of `free`, every one equally likely. `free` must not be empty.
template <typename Engine> int pickFrom(const std::vector<int>& free, Engine& engine)
{
    std::uniform_int_distribution<std::size_t> index(0, free.size() - 1);
    return free[index(engine)];
}

// The pick the program uses: the operating system's random source.
int pickUniform(const std::vector<int>& free);

using Picker = std::function<int(const std::vector<int>& free)>;

struct DrawResult
{
    enum class Status {
        Drawn, // the pick is stored, with its record
        AlreadyDrawn, // nothing was stored: a row of the contestant in the group holds an order
        NotInGroup, // nothing was stored: the group has no contestant of that number (error says so)
        ReadFailed, // nothing was stored: the group could not be read
        StoreFailed, // nothing was stored: the write, its record or the commit failed
        Refused, // nothing was stored: the contestant's own digits cannot be taken (error says why)
        NumberlessOrder // nothing was stored: an order the group holds is no number (error names it)
    };
    Status status = Status::ReadFailed;
    int pick = 0;
    int groupSize = 0;
    int freeCount = 0;
    QString error; // the engine's text when a statement failed
    // AlreadyDrawn: the contestant's row as read under the write lock.
    QString username;
    QString sunxu;
};

// Draws an order for the rows of `uid` in `group` and stores it with its record: the contestant's
// rows, group size, taken orders, the store and the record run in one immediate transaction, so no
// other writer can draw for the same contestant or take the same number in between. A contestant
// with a row whose order is not exactly "0" is refused (AlreadyDrawn) and nothing is stored.
// `collecting` runs once the group has been read, before the taken orders are compared.
// `how` is recorded: at the desk or on the contestant's behalf.
// While a commitment is open (Commitment.h) the pick is fair::fairPick over the seed, the record's head
// before this draw, the contestant, the group and `input` (the contestant's own digits, empty when none
// were given), `picker` is not asked, and the record holds `input`; otherwise the pick is the
// system generator's (or `picker`'s).
// An `input` that fair::validInput refuses, or an `input` given while no commitment is open, is
// Refused; a taken order that is no number throws Error. Nothing is stored then.
DrawResult drawOrder(Database& db, const QString& uid, const QString& group,
                     const std::function<void()>& collecting = {}, const Picker& picker = {},
                     const QString& how = record::how::desk, const QString& input = {});

struct RemainingResult
{
    bool ok = false;
    bool noGroup = false; // nothing was drawn: the group has no contestant (error says so)
    bool numberless = false; // nothing was drawn: an order the group holds is no number (error names it)
    QString error;
    std::vector<std::pair<QString, int>> drawn; // uid and order, in the order drawn
};

// The contestants of `group` whose rows are all undrawn, each with order "0", by numeric id.
Result<QStringList> undrawnContestants(Database& db, const QString& group);

// Draws for every undrawn contestant of `group` on their behalf, one after another in one
// transaction: each pick is uniform over the numbers still free, as single draws would be, and
// each is recorded as drawn on behalf. All or nothing. While a commitment is open each pick is
// fair::fairPick with an empty input over the head the previous draw left.
RemainingResult drawRemaining(Database& db, const QString& group, const Picker& picker = {});

struct VoidResult
{
    enum class Status {
        Voided, // the rows are back to "0"/"0" and the record keeps the reason
        NotDrawn, // nothing changed: no row of the contestant in the group holds an order
        NotInGroup, // nothing changed: the group has no contestant of that number (error says so)
        BadReason, // nothing changed: the reason is not one line of text (error says so)
        NotBackedUp, // nothing changed: the copy of the data file could not be made (error says why)
        Failed // nothing changed: a statement failed (error)
    };
    Status status = Status::Failed;
    QString order; // the voided order
    QString backup; // the copy of the data file made right before the void; empty on a server
    QString error;
};

// What a caller says when the group has no contestant `uid`, or no contestant at all.
QString notInGroupText(const QString& uid, const QString& group);
QString noGroupText(const QString& group);

// Why `reason` cannot stand as a void's reason, or an empty text when it can: a reason is one line
// of text, so that every event of the record reads as one line.
QString reasonRefusal(const QString& reason);

// Voids the draw of `uid` in `group`: its rows go back to order "0" and flag "0", the number
// returns to the pool, and the record keeps the order and the reason. One transaction. Once every
// check has passed, right before the first write, the data file is backed up; when no copy can be
// made nothing changes.
VoidResult voidOrder(Database& db, const QString& uid, const QString& group, const QString& reason);

} // namespace chouhao::draw
