// The PostgreSQL side of Database and Statement (libpq). Statements are translated from SQLite's
// dialect; each runs whole at its first step and keeps its result, so several can be open at once.

#include "Database.h"
#include "ServerBackend.h"
#include "ServerSql.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <vector>

namespace chouhao {

namespace {

// libpq ends its messages with a newline, hence the trim. A null message becomes an empty text.
QString trimmedText(const char* message)
{
    return QString::fromUtf8(message ? message : "").trimmed();
}

} // namespace

// The two lists run in parallel and end with a null pair. They hold bare pointers, so `info` and
// `password` must stay alive until the connect call returns.
bool Database::connect(const QString& connectionString, const QByteArray& password)
{
    close();
    const QByteArray info = connectionString.toUtf8();
    // Defaults first: the connection string may override them. A network that drops while a
    // desk waits for an answer is noticed within seconds, not after the system's hours.
    std::vector<const char*> keys { "connect_timeout",  "keepalives_idle",  "keepalives_interval",
                                    "keepalives_count", "tcp_user_timeout", "dbname" };
    // Probes start after 5 idle seconds and repeat every 2; three without an answer end the
    // connection, after about 5 + 3 × 2 = 11 seconds. Data sent but not acknowledged is given up
    // after 15000 ms.
    std::vector<const char*> values { "10", "5", "2", "3", "15000", info.constData() };
    // Added after dbname because libpq lets the last value of a repeated keyword win: a password
    // given here overrides one in the connection string, and so does the encoding below.
    if (!password.isEmpty()) {
        keys.push_back("password");
        values.push_back(password.constData());
    }
    keys.push_back("client_encoding");
    values.push_back("UTF8");
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // The final 1 makes libpq expand dbname as a whole connection string.
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!conn) {
        m_lastError = QStringLiteral("内存不足");
        return false;
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        // A failed connect still returns an object, which holds the message; it must be read
        // before PQfinish frees it.
        m_lastError = trimmedText(PQerrorMessage(conn));
        PQfinish(conn);
        return false;
    }
    // Notices (an index that exists already …) are no concern of the operator's.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    m_pg.reset(conn, PQfinish);
    return true;
}

bool Database::connectionLost() const
{
    // PQstatus gives the last known state without asking the network, so a drop shows only after a
    // call has run into it.
    return m_pg && PQstatus(m_pg.get()) != CONNECTION_OK;
}

namespace server {

QString errorText(pg_conn* conn)
{
    return trimmedText(PQerrorMessage(conn));
}

// PQreset reconnects with the same parameters and blocks meanwhile. Statement's callers ask
// inTransaction() first and skip this inside a transaction.
bool ensureConnection(pg_conn* conn)
{
    if (PQstatus(conn) == CONNECTION_OK)
        return true;
    // A transaction that was under way is gone with the connection; the server rolled it back.
    PQreset(conn);
    if (PQstatus(conn) == CONNECTION_OK) {
        PQsetNoticeProcessor(
            conn, [](void*, const char*) {}, nullptr);
        return true;
    }
    return false;
}

// Runs a statement without parameters; the result's error or the connection's when it fails.
bool run(pg_conn* conn, const QString& sqliteText, QString* error)
{
    const QByteArray text = translate(sqliteText).toUtf8();
    PGresult* r = PQexec(conn, text.constData());
    // Works on a null result too, which libpq reports as a fatal error.
    const ExecStatusType status = PQresultStatus(r);
    const bool ok = r && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
    if (!ok) {
        *error = r ? trimmedText(PQresultErrorMessage(r)) : QString();
        if (error->isEmpty())
            *error = trimmedText(PQerrorMessage(conn));
    }
    PQclear(r);
    return ok;
}

bool inTransaction(pg_conn* conn)
{
    const PGTransactionStatusType s = PQtransactionStatus(conn);
    // A failed transaction still counts, since it stays open until it is rolled back. The unknown
    // state of a broken connection does not.
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
}

bool putCopyData(pg_conn* conn, const QByteArray& data, QString* error)
{
    if (PQputCopyData(conn, data.constData(), int(data.size())) != 1) {
        *error = trimmedText(PQerrorMessage(conn));
        return false;
    }
    return true;
}

// Ends a COPY begun with beginCopy(). A non-null `failure` makes the server abandon the rows, so
// the answer is then false even if the exchange itself went well.
bool endCopy(pg_conn* conn, const char* failure, QString* error)
{
    bool ok = PQputCopyEnd(conn, failure) == 1;
    if (!ok)
        *error = trimmedText(PQerrorMessage(conn));
    // Results must be read until null before the connection takes another command. Only the first
    // error is kept.
    while (PGresult* r = PQgetResult(conn)) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK) {
            if (ok)
                *error = trimmedText(PQresultErrorMessage(r));
            ok = false;
        }
        PQclear(r);
    }
    return ok && !failure;
}

bool beginCopy(pg_conn* conn, const QString& sqliteText, QString* error)
{
    const QByteArray text = translate(sqliteText).toUtf8();
    PGresult* r = PQexec(conn, text.constData());
    // From here the connection accepts only COPY data until endCopy() is called.
    const bool ok = PQresultStatus(r) == PGRES_COPY_IN;
    if (!ok)
        *error = r ? trimmedText(PQresultErrorMessage(r)) : trimmedText(PQerrorMessage(conn));
    PQclear(r);
    return ok;
}

} // namespace server

// --- Statement on the server -------------------------------------------------------------------

void Statement::ResultFree::operator()(pg_result* result) const
{
    PQclear(result);
}

bool Statement::serverBind(int index, std::optional<QByteArray> value)
{
    if (index < 0) {
        m_error = QStringLiteral("参数序号超出范围");
        return false;
    }
    // Binding index 2 first grows the list to three; 0 and 1 stay empty and are sent as NULL
    // unless bound later.
    if (size_t(index) >= m_params.size())
        m_params.resize(size_t(index) + 1);
    m_params[size_t(index)] = std::move(value);
    return true;
}

// Learns the columns without running the statement, by preparing it unnamed and describing it. The
// description sits in m_result while m_executed stays false, so serverStep() still runs the
// statement and replaces it.
bool Statement::serverDescribe() const
{
    if (m_result)
        return true;
    pg_conn* conn = m_pg.get();
    if (!server::inTransaction(conn))
        server::ensureConnection(conn);
    PGresult* prepared = PQprepare(conn, "", m_serverSql.constData(), 0, nullptr);
    const bool ok = PQresultStatus(prepared) == PGRES_COMMAND_OK;
    m_error = ok   ? QString()
        : prepared ? trimmedText(PQresultErrorMessage(prepared))
                   : trimmedText(PQerrorMessage(conn));
    PQclear(prepared);
    if (!ok)
        return false;
    m_result.reset(PQdescribePrepared(conn, ""));
    if (PQresultStatus(m_result.get()) == PGRES_COMMAND_OK)
        return true;
    m_error = trimmedText(PQerrorMessage(conn));
    m_result.reset();
    return false;
}

Statement::Step Statement::serverStep()
{
    if (!m_executed) {
        pg_conn* conn = m_pg.get();
        if (!server::inTransaction(conn))
            server::ensureConnection(conn);
        std::vector<const char*> values;
        values.reserve(m_params.size());
        for (const auto& p : m_params)
            values.push_back(p ? p->constData() : nullptr);
        // Values travel as text, so no lengths are given and each must end in a zero byte, as
        // QByteArray ensures. A null pointer means SQL NULL; the last 0 asks for text results.
        m_result.reset(PQexecParams(conn, m_serverSql.constData(), int(values.size()), nullptr, values.data(), nullptr,
                                    nullptr, 0));
        const ExecStatusType status = PQresultStatus(m_result.get());
        if (!m_result || (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)) {
            m_error = m_result ? trimmedText(PQresultErrorMessage(m_result.get())) : QString();
            if (m_error.isEmpty())
                m_error = trimmedText(PQerrorMessage(conn));
            m_result.reset();
            return Step::Error;
        }
        m_executed = true;
        m_row = -1;
    }
    if (m_row + 1 < PQntuples(m_result.get())) {
        ++m_row;
        return Step::Row;
    }
    // With two rows m_row goes -1, 0, 1 and then 2 with Done; further calls stay at 2.
    m_row = PQntuples(m_result.get());
    return Step::Done;
}

namespace server {

int columnCount(pg_result* r)
{
    return PQnfields(r);
}

QString columnName(pg_result* r, int column)
{
    return QString::fromUtf8(PQfname(r, column));
}

bool isNull(pg_result* r, int row, int column)
{
    return PQgetisnull(r, row, column) != 0;
}

const char* value(pg_result* r, int row, int column, int* size)
{
    *size = PQgetlength(r, row, column);
    // The bytes belong to the result and go with it. A null gives an empty string here, so
    // isNull() has to be asked to tell them apart.
    return PQgetvalue(r, row, column);
}

int rowsChanged(pg_result* r)
{
    // PQcmdTuples gives digits, or an empty string for commands without a count, which atoi turns
    // into 0.
    return r ? std::atoi(PQcmdTuples(r)) : 0;
}

} // namespace server

} // namespace chouhao
