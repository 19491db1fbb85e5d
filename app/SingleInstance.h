#pragma once

#include <QString>

namespace chouhao {

// Claims the right to run for this user under `title`, for the rest of the process. False when
// another copy holds it already; this copy must then end at once. Never finds the caller itself.
bool claimSingleInstance(const QString& title);

} // namespace chouhao
