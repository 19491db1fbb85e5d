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

// The groups in the order their first contestant appears in the list. On failure *error holds
// the engine's text.
std::optional<QStringList> groupNames(Database& db, QString* error);

// One group's contestants: drawn ones by order taken as a number, then the undrawn ones (order
// "0") by their running number. An unknown group gives an empty list.
std::optional<GroupList> groupList(Database& db, const QString& group, QString* error);

// Every group, or the one named; nullopt with *error on a failed statement.
std::optional<std::vector<GroupList>> runningOrders(Database& db, const std::optional<QString>& group, QString* error);

} // namespace chouhao::sheet
