#pragma once

#include "Result.h"

#include <QString>

namespace chouhao {

class Database;
class Settings;

// Opens the store the settings name: the PostgreSQL server of [database] server, or else the
// encrypted data.mdb beside the program. A failure says why: the settings' problem (no key, Refused)
// or the engine's reason with the kind of the open's failure.
// `forCreate`: a server schema without the contest's tables is connected to, for them to be made.
[[nodiscard]] Result<void> openInstalledStore(Database& db, const Settings& settings, bool forCreate = false);

// What the store is called in messages: the data file's path, or the server's database (a
// connection string may hold a password, so it is never shown).
QString storeName(const Settings& settings);

} // namespace chouhao
