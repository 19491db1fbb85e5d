#pragma once

// The order draw without any window: reading stored orders, collecting the free numbers of a group,
// the fair pick and the draw itself as one write transaction.

#include "Database.h"

#include <QRandomGenerator>
#include <QString>

#include <functional>
#include <optional>
#include <random>
#include <vector>

namespace chouhao::draw {

// A stored order read as a number: blanks around it, leading zeros, a sign and a fraction are
// allowed ("05", " 5 ", "+5", "5.0" all read 5). A null reads as nothing and blocks no number.
// A text that is no number (the empty text included) throws Error.
std::optional<double> orderNumber(const Value& stored);

// The numbers 1 … groupSize that no taken order equals, ascending. Linear in the group size and
// the number of taken orders, whatever their count.
std::vector<int> freeNumbers(int groupSize, const std::vector<Value>& takenOrders);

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
        Drawn, // the pick is stored
        ReadFailed, // nothing was stored: the group could not be read
        StoreFailed // nothing was stored: the write or its commit failed
    };
    Status status = Status::ReadFailed;
    int pick = 0;
    int groupSize = 0;
    int freeCount = 0;
    QString error; // the engine's text when a statement failed
};

// Draws an order for the rows of `uid` in `group` and stores it: group size, taken orders and the
// store run in one immediate transaction, so no other writer can take the same number in between.
// `collecting` runs once the group has been read, before the taken orders are compared.
// A taken order that is no number throws Error; the transaction is then rolled back.
DrawResult drawOrder(Database& db, const QString& uid, const QString& group,
                     const std::function<void()>& collecting = {}, const Picker& picker = {});

} // namespace chouhao::draw
