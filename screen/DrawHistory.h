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

// The orders a group holds, newest first, one per contestant, as the record tells them: a voided
// draw is gone, a contestant drawn again counts at the new draw. A file without a record gives
// none. The engine's failure when the record cannot be read.
Result<std::vector<Drawn>> drawnNewestFirst(Database& db, const QString& group);

} // namespace chouhao::screen
