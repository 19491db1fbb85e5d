#pragma once

#include <QString>

namespace chouhao {

class Database;
class Settings;

// Opens the store the settings name: the PostgreSQL server of [database] server, or else the
// encrypted data.mdb beside the program. On failure *error (when given) says why: the settings'
// problem (no key) or the engine's reason.
// `forCreate`: a server schema without the contest's tables is connected to, for them to be made.
[[nodiscard]] bool openInstalledStore(Database& db, const Settings& settings, QString* error = nullptr,
                                      bool forCreate = false);

// What the store is called in messages: the data file's path, or the server's database (a
// connection string may hold a password, so it is never shown).
QString storeName(const Settings& settings);

} // namespace chouhao
