#pragma once

#include <QString>

namespace chouhao::server {

// A statement written in SQLite's dialect, as PostgreSQL takes it: back-quoted names in double
// quotes, each ? as $1, $2 … (outside quoted text), and the few statements that need it rewritten
// whole (SQLite's rowid and its number reading of text have no direct counterpart).
QString translate(const QString& sqliteText);

// The schema of a new server database, in SQLite's dialect as every statement: the tables and indexes of a data file,
// and the number reading that orders `id` and `sunxu` as the data file's CAST does.
QStringList createStatements();

} // namespace chouhao::server
