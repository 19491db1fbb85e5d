#pragma once

#include "Connection.h"
#include "Result.h"

namespace chouhao {

// Connects to a PostgreSQL server. `password`, when not empty, is sent if the server asks for one;
// otherwise libpq looks in PostgreSQL's password file. A connection string that holds a password
// itself is refused without being shown. `schema` names the schema of the contest's tables; empty:
// the one the connection string's search_path option names, else `public`.
Result<std::shared_ptr<Connection>> connectServer(const QString& connectionString, const QByteArray& password,
                                                  const QString& schema);

} // namespace chouhao
