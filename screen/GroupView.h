#pragma once

#include "Database.h"

#include <QString>

#include <optional>
#include <vector>

namespace chouhao::screen {

struct NamedOrder
{
    QString uid;
    QString name;
    QString order;
};

// What the big screen shows of one group: its size, the numbers still free and the orders drawn so
// far with the contestants' names, newest first (as the record tells them; a file without a record
// gives them by order).
struct GroupView
{
    int size = 0;
    std::vector<int> free;
    std::vector<NamedOrder> drawn;
};

// The engine's failure when the group cannot be read.
Result<GroupView> groupView(Database& db, const QString& group);

} // namespace chouhao::screen
