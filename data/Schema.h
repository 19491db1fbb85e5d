#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>

namespace chouhao {

class Database;

// The schema version this program writes. A store holds its version (the data file's user_version,
// the server's chouhao_meta table); an older one is brought up to this one when it is opened, step by
// step, and a newer one is refused.
//   1: the record, its mark, and the record's `biaoshi` column
//   2: the server's order of storing (an identity column) and its number reading
//   3: the seeds of commitments (table `fair_seed`) and the record's `input`, `commitment` and `seed`
//   4: an index of the record's commit and reveal records
inline constexpr int kSchemaVersion = 4;

// Makes the data file of a new installation: tables `user` and `password`, the indexes on `uid`
// and `group`, the record and its mark, and row 1 of `password` holding the initial operator
// password (hashed). Refuses to overwrite an existing file. On failure nothing is left behind and
// the failure says why.
Result<void> createDataFile(const QString& path, const QByteArray& key, const QString& initialPassword);

// The same tables, indexes and row 1 of `password` in a schema without them on a server, in one
// transaction. Refuses a schema that already has any of them.
Result<void> createServerTables(Database& db, const QString& initialPassword);

// Brings an open store to kSchemaVersion (see Database::open and connect). Refuses a store of a newer
// version, and a server schema without the contest's tables (both Format).
Result<void> migrateStore(Database& db);

} // namespace chouhao
