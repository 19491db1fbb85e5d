// The server: PostgreSQL through libpq. Results arrive row by row (libpq's single-row mode), so no
// statement holds more than one row in the desk's memory; should a second statement start while a
// first one's rows are still arriving, the rest of the first is read into memory first.

#include "ServerConnection.h"

#include "Statements.h"
#include "StoreLog.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <deque>

Q_LOGGING_CATEGORY(lcStore, "chouhao.store", QtWarningMsg)

namespace chouhao {

namespace {

QString trimmedText(const char* message)
{
    return QString::fromUtf8(message ? message : "").trimmed();
}

struct ResultFree
{
    void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultFree>;

// The failure of a result, or of the connection when the result says nothing.
QString resultError(PGconn* conn, const PGresult* r)
{
    QString text = r ? trimmedText(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)) : QString();
    if (!text.isEmpty()) {
        const QString detail = trimmedText(PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL));
        if (!detail.isEmpty())
            text += QStringLiteral("（") + detail + QStringLiteral("）");
        return text;
    }
    text = r ? trimmedText(PQresultErrorMessage(r)) : QString();
    return text.isEmpty() ? trimmedText(PQerrorMessage(conn)) : text;
}

// A failure on the connection: Lost when the connection broke, Engine otherwise.
Failure serverFailure(PGconn* conn, QString text)
{
    return fail(PQstatus(conn) != CONNECTION_OK ? Fault::Lost : Fault::Engine, std::move(text));
}

void noticeToLog(void*, const PGresult* r)
{
    qCDebug(lcStore) << "server notice:" << trimmedText(PQresultErrorMessage(r));
}

class ServerConnection;

class ServerCursor final : public Cursor
{
public:
    ServerCursor(std::shared_ptr<ServerConnection> owner, QByteArray sql);
    ~ServerCursor() override;
    ServerCursor(const ServerCursor&) = delete;
    ServerCursor& operator=(const ServerCursor&) = delete;

    Result<void> bind(int index, const char* utf8, int size) override
    {
        if (index < 0) {
            m_error = QStringLiteral("参数序号超出范围");
            return fail(Fault::Engine, m_error);
        }
        if (size_t(index) >= m_params.size())
            m_params.resize(size_t(index) + 1);
        m_params[size_t(index)] = utf8 ? std::optional<QByteArray>(QByteArray(utf8, size)) : std::nullopt;
        return {};
    }
    StepResult step() override;
    void reset() override;
    int columnCount() const override { return describe() ? PQnfields(m_row.get()) : 0; }
    QString columnName(int column) const override
    {
        return describe() ? QString::fromUtf8(PQfname(m_row.get(), column)) : QString();
    }
    const char* utf8(int column, int* size) const override
    {
        if (!m_row || PQntuples(m_row.get()) == 0) {
            *size = 0;
            return "";
        }
        *size = PQgetlength(m_row.get(), 0, column);
        return PQgetvalue(m_row.get(), 0, column);
    }
    std::optional<std::string_view> bytes(int column) const override
    {
        if (!m_row || PQntuples(m_row.get()) == 0 || PQgetisnull(m_row.get(), 0, column))
            return std::nullopt;
        return std::string_view(PQgetvalue(m_row.get(), 0, column), size_t(PQgetlength(m_row.get(), 0, column)));
    }
    qint64 int64(int column) const override
    {
        int size = 0;
        const char* text = utf8(column, &size);
        return QByteArray(text, size).toLongLong();
    }
    int rowsChanged() const override { return m_changed; }
    QString errorText() const override { return m_error; }

    // Another statement is about to run on the connection: the rows still to come are read now.
    void holdRest();

private:
    enum class State { Fresh, Streaming, Held, Finished, Failed };
    // The rest of the results after the end or a failure, so the connection is free again.
    void drainConnection();
    bool describe() const;

    std::shared_ptr<ServerConnection> m_owner;
    QByteArray m_sql;
    std::vector<std::optional<QByteArray>> m_params;
    State m_state = State::Fresh;
    // The current row (one row of a single-row result), or at the end the empty result that still
    // names the columns.
    mutable ResultPtr m_row;
    std::deque<ResultPtr> m_held;
    int m_changed = 0;
    mutable QString m_error;
};

class ServerBulkSink final : public BulkSink
{
public:
    explicit ServerBulkSink(std::shared_ptr<ServerConnection> owner);
    ~ServerBulkSink() override;
    ServerBulkSink(const ServerBulkSink&) = delete;
    ServerBulkSink& operator=(const ServerBulkSink&) = delete;

    Result<void> add(const std::vector<std::string_view>& values) override;
    Result<void> finish() override;

private:
    Result<void> failed() const;
    bool flush();
    bool end(const char* failure);

    std::shared_ptr<ServerConnection> m_owner;
    QByteArray m_buffer;
    QString m_error;
    bool m_copying = true;
};

// COPY's text format: a backslash, tab, line feed or carriage return inside a value is escaped.
void appendCopyValue(QByteArray& out, std::string_view value)
{
    size_t from = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char* escaped = nullptr;
        switch (value[i]) {
            case '\\':
                escaped = "\\\\";
                break;
            case '\t':
                escaped = "\\t";
                break;
            case '\n':
                escaped = "\\n";
                break;
            case '\r':
                escaped = "\\r";
                break;
            default:
                continue;
        }
        out.append(value.data() + from, qsizetype(i - from));
        out += escaped;
        from = i + 1;
    }
    out.append(value.data() + from, qsizetype(value.size() - from));
}

// Data is sent to the server in pieces of about this many bytes.
constexpr qsizetype kCopyChunk = 1 << 20;

class ServerConnection final : public Connection
{
public:
    ServerConnection(PGconn* conn, const QString& schema)
        : m_conn(conn)
        , m_plainSchema(schema)
        , m_schema(quoteName(schema))
    {
        m_sql = serverSql(m_schema, QString());
    }
    ~ServerConnection() override { PQfinish(m_conn); }
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    PGconn* conn() const { return m_conn; }
    std::shared_ptr<ServerConnection> self() { return std::static_pointer_cast<ServerConnection>(shared_from_this()); }

    // Before a statement: the rows another statement is still reading arrive first, and outside a
    // transaction a dropped connection is tried once again (a transaction under way is gone with it:
    // the server rolled it back).
    void settle(ServerCursor* next)
    {
        if (m_streaming && m_streaming != next)
            m_streaming->holdRest();
        if (PQstatus(m_conn) != CONNECTION_OK && !inTransaction()) {
            qCInfo(lcStore) << "connection lost; connecting again";
            PQreset(m_conn);
            if (PQstatus(m_conn) == CONNECTION_OK)
                PQsetNoticeReceiver(m_conn, noticeToLog, nullptr);
        }
    }
    void setStreaming(ServerCursor* c) { m_streaming = c; }
    void streamEnded(ServerCursor* c)
    {
        if (m_streaming == c)
            m_streaming = nullptr;
    }

    // The list's columns, read again after the schema changed (a new store's tables were made).
    Result<void> schemaChanged() override
    {
        const Result<QStringList> columns = listColumns();
        if (!columns)
            return columns.failure();
        QStringList quoted;
        for (const QString& c : *columns)
            quoted << quoteName(c);
        m_sql = serverSql(m_schema, quoted.join(QStringLiteral(", ")));
        return {};
    }

    const SqlText& sql() const override { return m_sql; }
    QString columnAsText(const QString& column) const override
    {
        return QStringLiteral("CAST(%1 AS text)").arg(quoteName(column));
    }

    // The statement is sent with its parameters at the first step; its failures show there.
    Result<std::unique_ptr<Cursor>> prepare(const QString& sql) override
    {
        return std::unique_ptr<Cursor>(std::make_unique<ServerCursor>(self(), sql.toUtf8()));
    }

    Result<void> exec(const QString& sql) override
    {
        settle(nullptr);
        ResultPtr r(PQexec(m_conn, sql.toUtf8().constData()));
        const ExecStatusType status = PQresultStatus(r.get());
        if (r && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK))
            return {};
        return serverFailure(m_conn, resultError(m_conn, r.get()));
    }

    // Each desk's writes wait for row and group locks, not for the whole store.
    QString beginText(TxKind kind) const override
    {
        return kind == TxKind::Snapshot ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")
                                        : QStringLiteral("BEGIN");
    }
    bool inTransaction() const override
    {
        const PGTransactionStatusType s = PQtransactionStatus(m_conn);
        return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
    }

    // One lock space for this program's groups; a hash shared by two groups only makes them wait
    // for each other.
    Result<void> lockGroup(const QString& group) override
    {
        return run(QStringLiteral("SELECT pg_advisory_xact_lock(1751672424, hashtext($1))"), { group });
    }
    Result<void> lockRecord() override
    {
        return run(QStringLiteral("SELECT pg_advisory_xact_lock(1751672425, 0)"), {});
    }

    Result<QStringList> tableNames() override
    {
        return strings(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = $1 "
                                      "ORDER BY table_name"),
                       { plainSchema() });
    }
    Result<QStringList> listColumns() override
    {
        return strings(QStringLiteral("SELECT column_name FROM information_schema.columns WHERE table_schema = $1 "
                                      "AND table_name = 'user' AND column_name <> 'chouhao_row' "
                                      "ORDER BY ordinal_position"),
                       { plainSchema() });
    }

    Result<std::unique_ptr<BulkSink>> bulkInsert(const QString& table, const QStringList& columns) override
    {
        QStringList names;
        for (const QString& c : columns)
            names << quoteName(c);
        settle(nullptr);
        const QByteArray text = QStringLiteral("COPY %1 (%2) FROM STDIN").arg(table, names.join(u',')).toUtf8();
        ResultPtr r(PQexec(m_conn, text.constData()));
        if (PQresultStatus(r.get()) != PGRES_COPY_IN)
            return serverFailure(m_conn, resultError(m_conn, r.get()));
        return std::unique_ptr<BulkSink>(std::make_unique<ServerBulkSink>(self()));
    }
    Result<void> emptyList() override
    {
        // At once, inside the transaction as a delete would be, and with no dead rows left behind
        // for every later scan to step over.
        return exec(QStringLiteral("TRUNCATE %1").arg(m_sql.userTable));
    }
    // An index is sorted in the server's maintenance memory: more of it, fewer passes over its disk.
    Result<void> prepareIndexBuild() override
    {
        return exec(QStringLiteral("SET LOCAL maintenance_work_mem = '256MB'"));
    }
    bool rebuildsIndexes(qint64) const override { return true; }
    Result<bool> storesTextAsSent() override
    {
        const Result<QStringList> others = strings(
            QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE table_schema = $1 AND table_name = "
                           "'user' AND column_name <> 'chouhao_row' AND data_type <> 'text'"),
            { plainSchema() });
        if (!others)
            return others.failure();
        return !others->isEmpty() && others->constFirst() == QLatin1String("0");
    }
    // The server keeps its own cache.
    std::optional<qint64> setPageCache(std::optional<qint64>) override { return std::nullopt; }
    Result<void> rekey(const QByteArray&) override
    {
        return fail(Fault::Refused, QStringLiteral("服务器上的数据库没有自己的密钥：密码由服务器保管"));
    }
    bool connectionLost() const override { return PQstatus(m_conn) != CONNECTION_OK; }
    QString filePath() const override { return QString(); }

    Result<int> schemaVersion() override
    {
        const Result<bool> has = exists(QStringLiteral("chouhao_meta"));
        if (!has)
            return has.failure();
        if (!*has)
            return 0;
        const Result<QStringList> v = strings(QStringLiteral("SELECT version FROM %1.chouhao_meta").arg(m_schema), {});
        if (!v)
            return v.failure();
        return v->isEmpty() ? 0 : v->constFirst().toInt();
    }
    Result<void> setSchemaVersion(int version) override
    {
        const Result<bool> has = exists(QStringLiteral("chouhao_meta"));
        if (!has)
            return has.failure();
        if (!*has) {
            if (auto made
                = exec(QStringLiteral("CREATE TABLE %1.chouhao_meta (version integer NOT NULL)").arg(m_schema));
                !made)
                return made;
        }
        if (auto emptied = exec(QStringLiteral("DELETE FROM %1.chouhao_meta").arg(m_schema)); !emptied)
            return emptied;
        return exec(QStringLiteral("INSERT INTO %1.chouhao_meta (version) VALUES (%2)").arg(m_schema).arg(version));
    }
    Result<bool> hasListTable() override { return exists(QStringLiteral("user")); }

    // The schema's name as the catalogs hold it.
    const QString& plainSchema() const { return m_plainSchema; }

private:
    Result<bool> exists(const QString& table)
    {
        const Result<QStringList> v
            = strings(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = $1 AND tablename = $2"),
                      { plainSchema(), table });
        if (!v)
            return v.failure();
        return !v->isEmpty() && v->constFirst() != QLatin1String("0");
    }
    Result<void> run(const QString& sql, const QStringList& params)
    {
        const Result<QStringList> rows = strings(sql, params);
        if (!rows)
            return rows.failure();
        return {};
    }
    Result<QStringList> strings(const QString& sql, const QStringList& params)
    {
        ServerCursor st(self(), sql.toUtf8());
        for (int i = 0; i < params.size(); ++i) {
            const QByteArray v = params.at(i).toUtf8();
            (void)st.bind(i, v.constData(), int(v.size()));
        }
        QStringList out;
        StepResult r;
        while ((r = st.step()) == StepResult::Row) {
            int size = 0;
            const char* text = st.utf8(0, &size);
            out << QString::fromUtf8(text, size);
        }
        if (r == StepResult::Error)
            return serverFailure(m_conn, st.errorText());
        return out;
    }

    PGconn* m_conn;
    QString m_plainSchema;
    QString m_schema; // quoted
    SqlText m_sql;
    ServerCursor* m_streaming = nullptr;
};

// --- ServerCursor ------------------------------------------------------------------------------

ServerCursor::ServerCursor(std::shared_ptr<ServerConnection> owner, QByteArray sql)
    : m_owner(std::move(owner))
    , m_sql(std::move(sql))
{
}

ServerCursor::~ServerCursor()
{
    if (m_state == State::Streaming)
        drainConnection();
}

void ServerCursor::drainConnection()
{
    while (PGresult* r = PQgetResult(m_owner->conn()))
        PQclear(r);
    m_owner->streamEnded(this);
}

void ServerCursor::holdRest()
{
    if (m_state != State::Streaming)
        return;
    PGconn* conn = m_owner->conn();
    for (;;) {
        ResultPtr r(PQgetResult(conn));
        if (!r)
            break;
        m_held.push_back(std::move(r));
    }
    m_owner->streamEnded(this);
    m_state = State::Held;
}

StepResult ServerCursor::step()
{
    PGconn* conn = m_owner->conn();
    if (m_state == State::Fresh) {
        m_owner->settle(this);
        std::vector<const char*> values;
        values.reserve(m_params.size());
        for (const auto& p : m_params)
            values.push_back(p ? p->constData() : nullptr);
        m_row.reset();
        m_changed = 0;
        if (!PQsendQueryParams(conn, m_sql.constData(), int(values.size()), nullptr, values.data(), nullptr, nullptr,
                               0)) {
            m_error = trimmedText(PQerrorMessage(conn));
            m_state = State::Failed;
            return StepResult::Error;
        }
        PQsetSingleRowMode(conn);
        m_state = State::Streaming;
        m_owner->setStreaming(this);
    }
    if (m_state == State::Finished)
        return StepResult::Done;
    if (m_state == State::Failed)
        return StepResult::Error;

    ResultPtr r;
    if (m_state == State::Held) {
        if (!m_held.empty()) {
            r = std::move(m_held.front());
            m_held.pop_front();
        }
    } else {
        r.reset(PQgetResult(conn));
    }
    switch (PQresultStatus(r.get())) {
        case PGRES_SINGLE_TUPLE:
            m_row = std::move(r);
            return StepResult::Row;
        case PGRES_TUPLES_OK:
        case PGRES_COMMAND_OK:
            m_changed = std::atoi(PQcmdTuples(r.get()));
            m_row = std::move(r);
            if (m_state == State::Streaming)
                drainConnection();
            m_held.clear();
            m_state = State::Finished;
            return StepResult::Done;
        default:
            m_error = resultError(conn, r.get());
            m_row.reset();
            if (m_state == State::Streaming)
                drainConnection();
            m_held.clear();
            m_state = State::Failed;
            return StepResult::Error;
    }
}

void ServerCursor::reset()
{
    if (m_state == State::Streaming)
        drainConnection();
    m_params.clear();
    m_held.clear();
    m_row.reset();
    m_state = State::Fresh;
}

// Column names before the first step: the statement is described without being run.
bool ServerCursor::describe() const
{
    if (m_row)
        return true;
    if (m_state != State::Fresh)
        return false;
    PGconn* conn = m_owner->conn();
    m_owner->settle(nullptr);
    ResultPtr prepared(PQprepare(conn, "", m_sql.constData(), 0, nullptr));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
        m_error = resultError(conn, prepared.get());
        return false;
    }
    m_row.reset(PQdescribePrepared(conn, ""));
    if (PQresultStatus(m_row.get()) == PGRES_COMMAND_OK)
        return true;
    m_error = resultError(conn, m_row.get());
    m_row.reset();
    return false;
}

// --- ServerBulkSink ----------------------------------------------------------------------------

ServerBulkSink::ServerBulkSink(std::shared_ptr<ServerConnection> owner)
    : m_owner(std::move(owner))
{
    m_buffer.reserve(kCopyChunk + 4096);
}

ServerBulkSink::~ServerBulkSink()
{
    // A copy left unfinished is abandoned, so the connection can roll back.
    if (m_copying)
        (void)end("import stopped");
}

Result<void> ServerBulkSink::failed() const
{
    return serverFailure(m_owner->conn(), m_error);
}

Result<void> ServerBulkSink::add(const std::vector<std::string_view>& values)
{
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            m_buffer += '\t';
        appendCopyValue(m_buffer, values[i]);
    }
    m_buffer += '\n';
    if (m_buffer.size() < kCopyChunk || flush())
        return {};
    return failed();
}

bool ServerBulkSink::flush()
{
    if (m_buffer.isEmpty())
        return true;
    const bool ok = PQputCopyData(m_owner->conn(), m_buffer.constData(), int(m_buffer.size())) == 1;
    if (!ok)
        m_error = trimmedText(PQerrorMessage(m_owner->conn()));
    m_buffer.clear();
    return ok;
}

bool ServerBulkSink::end(const char* failure)
{
    PGconn* conn = m_owner->conn();
    m_copying = false;
    bool ok = PQputCopyEnd(conn, failure) == 1;
    if (!ok && !failure)
        m_error = trimmedText(PQerrorMessage(conn));
    while (PGresult* r = PQgetResult(conn)) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK) {
            if (ok && !failure) {
                // COPY counts the lines it was sent; the list's own line is the caller's to name.
                m_error = trimmedText(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY));
                if (m_error.isEmpty())
                    m_error = trimmedText(PQresultErrorMessage(r));
            }
            ok = false;
        }
        PQclear(r);
    }
    return ok && !failure;
}

Result<void> ServerBulkSink::finish()
{
    if (!m_copying)
        return failed();
    const bool sent = flush();
    const QString sendError = m_error;
    const bool ended = end(sent ? nullptr : "import stopped");
    if (!sent)
        m_error = sendError;
    if (sent && ended)
        return {};
    return failed();
}

// The schema a connection string names through its search_path option, if it names one.
QString schemaFromOptions(const QString& options)
{
    static const QLatin1String key("search_path=");
    const qsizetype at = options.indexOf(key);
    if (at < 0)
        return QString();
    QString value = options.mid(at + key.size()).section(QLatin1Char(' '), 0, 0).section(QLatin1Char(','), 0, 0);
    value = value.trimmed();
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        value = value.mid(1, value.size() - 2);
    return value;
}

} // namespace

Result<std::shared_ptr<Connection>> connectServer(const QString& connectionString, const QByteArray& password,
                                                  const QString& schema)
{
    const QByteArray info = connectionString.toUtf8();
    // Read by libpq's own parser first: a password written into the connection string would be
    // kept in the settings in the clear and repeated in libpq's messages.
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(info.constData(), &parseError);
    if (!options) {
        PQfreemem(parseError);
        // libpq's text would repeat part of the string, which may hold a secret.
        return fail(Fault::Refused, QStringLiteral("服务器的连接串写法不对，请检查设置文件 [database] server="));
    }
    bool hasPassword = false;
    QString optionText;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (qstrcmp(o->keyword, "password") == 0 && o->val && *o->val)
            hasPassword = true;
        if (qstrcmp(o->keyword, "options") == 0 && o->val)
            optionText = QString::fromUtf8(o->val);
    }
    PQconninfoFree(options);
    if (hasPassword)
        return fail(
            Fault::Refused,
            QStringLiteral(
                "服务器的连接串里不能写密码：请把它从 [database] server= 中删去，写在 [database] password= 里"));
    QString schemaName = schema.trimmed();
    if (schemaName.isEmpty())
        schemaName = schemaFromOptions(optionText);
    if (schemaName.isEmpty())
        schemaName = QStringLiteral("public");

    // Defaults first: the connection string may override them. A network that drops while a
    // desk waits for an answer is noticed within seconds, not after the system's hours.
    std::vector<const char*> keys { "connect_timeout",  "keepalives_idle",  "keepalives_interval",
                                    "keepalives_count", "tcp_user_timeout", "dbname" };
    std::vector<const char*> values { "10", "5", "2", "3", "15000", info.constData() };
    if (!password.isEmpty()) {
        keys.push_back("password");
        values.push_back(password.constData());
    }
    keys.push_back("client_encoding");
    values.push_back("UTF8");
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!conn)
        return fail(Fault::Engine, outOfMemoryText());
    if (PQstatus(conn) != CONNECTION_OK) {
        Failure f { Fault::Lost, trimmedText(PQerrorMessage(conn)) };
        PQfinish(conn);
        return f;
    }
    PQsetNoticeReceiver(conn, noticeToLog, nullptr);
    qCDebug(lcStore) << "connected to the server; schema" << schemaName;
    return std::shared_ptr<Connection>(std::make_shared<ServerConnection>(conn, schemaName));
}

} // namespace chouhao
