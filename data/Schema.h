#pragma once

#include <QByteArray>
#include <QString>

namespace chouhao {

// Makes the data file of a new installation: tables `user` and `password`, the indexes on `uid`
// and `group`, and row 1 of `password` holding the initial operator password (hashed).
// Refuses to overwrite an existing file. On failure nothing is left behind and *error says why.
bool createDataFile(const QString& path, const QByteArray& key, const QString& initialPassword, QString* error);

class Database;

// The same tables, indexes and row 1 of `password` in an empty database on a server, in one
// transaction. Refuses a database that already has either table.
bool createServerTables(Database& db, const QString& initialPassword, QString* error);

} // namespace chouhao
