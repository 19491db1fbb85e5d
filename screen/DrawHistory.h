#pragma once

#include "Database.h"

#include <QString>

#include <optional>
#include <vector>

namespace chouhao::screen {

struct Drawn
{
    QString uid;
    QString order;
};

// The orders a group holds, newest first, one per contestant. nullopt with *error when the
// statement fails.
std::optional<std::vector<Drawn>> drawnNewestFirst(Database& db, const QString& group, QString* error);

} // namespace chouhao::screen
