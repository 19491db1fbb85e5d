#pragma once

#include <QString>

namespace chouhao {

class Database;
class Settings;

// Opens the store the settings name: the PostgreSQL server of [database] server, or else the
// encrypted data.mdb beside the program. On failure db.lastError() holds the engine's reason.
bool openInstalledStore(Database& db, const Settings& settings);

// What the store is called in messages: the data file's path, or "the server" (a connection string
// may hold a password, so it is never shown).
QString storeName(const Settings& settings);

} // namespace chouhao
