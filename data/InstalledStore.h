#pragma once

#include <QString>

namespace chouhao {

class Database;
class Settings;

// Opens the store the settings name: the PostgreSQL server of [database] server, or else the
// encrypted data.mdb beside the program. On failure *error (when given) says why: the settings'
// problem (no key) or the engine's reason.
[[nodiscard]] bool openInstalledStore(Database& db, const Settings& settings, QString* error = nullptr);

// What the store is called in messages: the data file's path, or the server's database (a
// connection string may hold a password, so it is never shown).
QString storeName(const Settings& settings);

} // namespace chouhao
