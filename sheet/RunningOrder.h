#pragma once

// What a running-order sheet lists, read from the contest file: the groups, and each group's
// contestants sorted by their drawn order with the undrawn ones last.

#include "Database.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace chouhao::sheet {

struct Entry
{
    QString order; // the stored order as text; empty when undrawn
    QString uid;
    QString name;
    bool drawn = false;
};

struct GroupList
{
    QString group;
    std::vector<Entry> entries;
};

// The groups in the order their first contestant appears in the list, or the engine's failure.
Result<QStringList> groupNames(Database& db);

// One group's contestants: drawn ones by order taken as a number, then the undrawn ones (order
// "0") by their running number. An unknown group gives an empty list.
Result<GroupList> groupList(Database& db, const QString& group);

// Every group, or the one named; the engine's failure on a failed statement.
Result<std::vector<GroupList>> runningOrders(Database& db, const std::optional<QString>& group);

} // namespace chouhao::sheet
