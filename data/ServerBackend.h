#pragma once

// Inside the data layer only: the libpq calls Database, Statement and BulkInsert make on a server.

#include <QByteArray>
#include <QString>

struct pg_conn;
struct pg_result;

namespace chouhao::server {

// Runs a statement without parameters (translated); *error gets the server's text on failure.
bool run(pg_conn* conn, const QString& sqliteText, QString* error);
bool inTransaction(pg_conn* conn);
// The connection's text for its last failure, without the trailing line break.
QString errorText(pg_conn* conn);
// After a dropped connection, tries once to connect again (outside a transaction only).
bool ensureConnection(pg_conn* conn);

int columnCount(pg_result* r);
QString columnName(pg_result* r, int column);
bool isNull(pg_result* r, int row, int column);
const char* value(pg_result* r, int row, int column, int* size);
int rowsChanged(pg_result* r);

// COPY … FROM STDIN: begin, send data, end (with `failure` set, the copy is abandoned).
bool beginCopy(pg_conn* conn, const QString& sqliteText, QString* error);
bool putCopyData(pg_conn* conn, const QByteArray& data, QString* error);
bool endCopy(pg_conn* conn, const char* failure, QString* error);

} // namespace chouhao::server
