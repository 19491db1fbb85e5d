#pragma once

#include <QByteArray>
#include <QString>

namespace chouhao {

// Makes the data file of a new installation: tables `user` and `password`, the indexes on `uid`
// and `group`, and row 1 of `password` holding the initial operator password (hashed).
// Refuses to overwrite an existing file. On failure nothing is left behind and *error says why.
bool createDataFile(const QString& path, const QByteArray& key, const QString& initialPassword, QString* error);

} // namespace chouhao
