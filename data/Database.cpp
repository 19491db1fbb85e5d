#include "Database.h"

#include "Error.h"
#include "Platform.h"
#include "ServerBackend.h"
#include "ServerSql.h"

#include <QFile>
#include <QFileInfo>

#include <sqlcipher/sqlite3.h>

namespace chouhao {

namespace {

QString engineText(sqlite3* db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("内存不足");
}

// The close waits until the last statement on the connection is finalized.
void closeConnection(sqlite3* db)
{
    sqlite3_close_v2(db);
}

} // namespace

Database::Database() = default;

Database::~Database()
{
    close();
}

void Database::close()
{
    m_db.reset();
    m_pg.reset();
}

void Database::takeEngineError()
{
    m_lastError = engineText(m_db.get());
}

bool Database::openWith(const QString& path, const QByteArray& key, int flags)
{
    close();
    if (key.isEmpty()) {
        // Without a key the engine would read or write the file unencrypted.
        m_lastError = QStringLiteral("数据库密码设置为空");
        return false;
    }
    sqlite3* db = nullptr;
    const QByteArray file = path.toUtf8();
    int rc = sqlite3_open_v2(file.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        m_lastError = db ? engineText(db) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return false;
    }
    sqlite3_extended_result_codes(db, 0);
    rc = sqlite3_key(db, key.constData(), int(key.size()));
    // Pin the file format before the first page is read or written: SQLCipher 4 reads and writes
    // its own format unless told otherwise, and SQLCipher 3 knows no other (it ignores the pragma).
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "PRAGMA cipher_compatibility = 3", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        // The key is checked only when a page is read: read the schema now.
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        m_lastError = engineText(db);
        sqlite3_close_v2(db);
        return false;
    }
    m_db.reset(db, closeConnection);
    return true;
}

bool Database::open(const QString& path, const QByteArray& key)
{
    if (!QFileInfo(path).isFile()) {
        m_lastError = QStringLiteral("无法打开数据文件：%1").arg(path);
        return false;
    }
    return openWith(path, key, SQLITE_OPEN_READWRITE);
}

bool Database::create(const QString& path, const QByteArray& key)
{
    if (QFileInfo::exists(path)) {
        m_lastError = QStringLiteral("文件已存在：%1").arg(path);
        return false;
    }
    // The engine would make the file with the default mode; made here first, it is its owner's only.
    if (!platform::createOwnerOnlyFile(path, &m_lastError))
        return false;
    if (openWith(path, key, SQLITE_OPEN_READWRITE))
        return true;
    QFile::remove(path);
    return false;
}

bool Database::exec(const QString& sql)
{
    if (m_pg) {
        if (!server::inTransaction(m_pg.get()))
            server::ensureConnection(m_pg.get());
        return server::run(m_pg.get(), sql, &m_lastError);
    }
    if (!m_db) {
        m_lastError = QStringLiteral("数据库未打开");
        return false;
    }
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db.get(), sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        m_lastError = message ? QString::fromUtf8(message) : engineText(m_db.get());
        sqlite3_free(message);
        return false;
    }
    return true;
}

std::optional<QStringList> Database::tableNames()
{
    Statement st;
    const QString sql = m_pg ? QStringLiteral("SELECT table_name FROM information_schema.tables "
                                              "WHERE table_schema = current_schema() ORDER BY table_name")
                             : QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table', 'view') "
                                              "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
    if (!isOpen() || !st.prepare(*this, sql)) {
        m_lastError = isOpen() ? st.errorText() : QStringLiteral("数据库未打开");
        return std::nullopt;
    }
    QStringList names;
    Statement::Step step;
    while ((step = st.step()) == Statement::Step::Row)
        names << st.value(0).value_or(QString());
    if (step == Statement::Step::Error) {
        m_lastError = st.errorText();
        return std::nullopt;
    }
    return names;
}

bool Database::rekey(const QByteArray& newKey)
{
    if (m_pg) {
        m_lastError = QStringLiteral("服务器上的数据库没有自己的密钥：密码由服务器保管");
        return false;
    }
    if (!m_db) {
        m_lastError = QStringLiteral("数据库未打开");
        return false;
    }
    if (newKey.isEmpty()) {
        // An empty key would turn the file into a plain, unencrypted one.
        m_lastError = QStringLiteral("新的数据库密码不能为空");
        return false;
    }
    // The new key is used with the settings the connection was opened with, the pinned format among them.
    if (sqlite3_rekey(m_db.get(), newKey.constData(), int(newKey.size())) != SQLITE_OK) {
        takeEngineError();
        return false;
    }
    return true;
}

bool Database::inTransaction() const
{
    if (m_pg)
        return server::inTransaction(m_pg.get());
    return m_db && !sqlite3_get_autocommit(m_db.get());
}

bool Database::lockGroup(const QString& group)
{
    if (!m_pg)
        return true;
    // One lock space for this program's groups; a hash shared by two groups only makes them wait
    // for each other.
    Statement st(*this, QStringLiteral("select pg_advisory_xact_lock(1751672424, hashtext(?))"));
    if (!st.bindText(0, group) || !st.run()) {
        m_lastError = st.errorText();
        return false;
    }
    return true;
}

// --- Statement ---------------------------------------------------------------------------------

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const
{
    sqlite3_finalize(stmt);
}

bool Statement::prepare(Database& db, const QString& sql)
{
    m_stmt.reset();
    m_db = db.m_db;
    m_error.clear();
    m_pg = db.m_pg;
    m_serverSql.clear();
    m_params.clear();
    m_result.reset();
    m_executed = false;
    m_row = -1;
    if (m_pg) {
        m_serverSql = server::translate(sql).toUtf8();
        return true;
    }
    if (!m_db) {
        m_error = QStringLiteral("数据库未打开");
        return false;
    }
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db.get(), text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail();
    }
    m_stmt.reset(stmt);
    return true;
}

bool Statement::fail()
{
    m_error = m_pg ? server::errorText(m_pg.get()) : m_db ? engineText(m_db.get()) : QStringLiteral("语句未准备好");
    return false;
}

bool Statement::bindText(int index, const QString& text)
{
    if (!m_serverSql.isEmpty())
        return serverBind(index, text.toUtf8());
    const QByteArray utf8 = text.toUtf8();
    return bindUtf8(index, utf8.constData(), int(utf8.size()));
}

bool Statement::bindUtf8(int index, const char* data, int size)
{
    // An empty text is still a text, never a null.
    if (!m_serverSql.isEmpty())
        return serverBind(index, data ? QByteArray(data, size) : QByteArray(""));
    if (sqlite3_bind_text(m_stmt.get(), index + 1, data ? data : "", size, SQLITE_TRANSIENT) != SQLITE_OK)
        return fail();
    return true;
}

bool Statement::bindNull(int index)
{
    if (!m_serverSql.isEmpty())
        return serverBind(index, std::nullopt);
    if (sqlite3_bind_null(m_stmt.get(), index + 1) != SQLITE_OK)
        return fail();
    return true;
}

Statement::Step Statement::step()
{
    if (!m_serverSql.isEmpty())
        return serverStep();
    if (!m_stmt) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("语句未准备好");
        return Step::Error;
    }
    switch (sqlite3_step(m_stmt.get())) {
        case SQLITE_ROW:
            return Step::Row;
        case SQLITE_DONE:
            return Step::Done;
        default:
            fail();
            sqlite3_reset(m_stmt.get());
            return Step::Error;
    }
}

bool Statement::run()
{
    Step s;
    while ((s = step()) == Step::Row) { }
    return s == Step::Done;
}

void Statement::reset()
{
    if (!m_serverSql.isEmpty()) {
        m_params.clear();
        m_result.reset();
        m_executed = false;
        m_row = -1;
        return;
    }
    sqlite3_reset(m_stmt.get());
    sqlite3_clear_bindings(m_stmt.get());
}

int Statement::columnCount() const
{
    if (!m_serverSql.isEmpty())
        return serverDescribe() ? server::columnCount(m_result.get()) : 0;
    return sqlite3_column_count(m_stmt.get());
}

QString Statement::columnName(int column) const
{
    if (!m_serverSql.isEmpty())
        return serverDescribe() ? server::columnName(m_result.get(), column) : QString();
    return QString::fromUtf8(sqlite3_column_name(m_stmt.get(), column));
}

bool Statement::isNull(int column) const
{
    if (!m_serverSql.isEmpty())
        return server::isNull(m_result.get(), m_row, column);
    return sqlite3_column_type(m_stmt.get(), column) == SQLITE_NULL;
}

const char* Statement::utf8(int column, int* size) const
{
    if (!m_serverSql.isEmpty())
        return server::value(m_result.get(), m_row, column, size);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt.get(), column));
    *size = sqlite3_column_bytes(m_stmt.get(), column);
    return text ? text : "";
}

Value Statement::value(int column) const
{
    if (isNull(column))
        return std::nullopt;
    int size = 0;
    const char* text = utf8(column, &size);
    return QString::fromUtf8(text, size);
}

qint64 Statement::int64(int column) const
{
    if (!m_serverSql.isEmpty()) {
        int size = 0;
        return QByteArray(utf8(column, &size)).toLongLong();
    }
    return sqlite3_column_int64(m_stmt.get(), column);
}

int Statement::rowsChanged() const
{
    if (!m_serverSql.isEmpty())
        return server::rowsChanged(m_result.get());
    return m_db ? sqlite3_changes(m_db.get()) : 0;
}

// --- Query -------------------------------------------------------------------------------------

Query::Query(QObject* parent)
    : QObject(parent)
{
}

void Query::clear()
{
    m_rows.clear();
    m_fields.clear();
    m_rowsChanged = 0;
    m_open = false;
}

void Query::close()
{
    if (!m_open && m_rows.empty() && m_fields.isEmpty())
        return;
    emit aboutToChange();
    clear();
    emit changed();
}

namespace {

bool bindAll(Statement& st, const QStringList& params)
{
    for (int i = 0; i < params.size(); ++i)
        if (!st.bindText(i, params.at(i)))
            return false;
    return true;
}

} // namespace

bool Query::open(Database& db, const QString& sql, const QStringList& params)
{
    emit aboutToChange();
    clear();
    m_error.clear();
    Statement st;
    bool ok = st.prepare(db, sql) && bindAll(st, params);
    if (ok) {
        // Names after the first step: a server sends them with the result.
        Statement::Step step = st.step();
        const int columns = step == Statement::Step::Error ? 0 : st.columnCount();
        for (int c = 0; c < columns; ++c)
            m_fields << st.columnName(c);
        for (; step == Statement::Step::Row; step = st.step()) {
            std::vector<Value> row;
            row.reserve(columns);
            for (int c = 0; c < columns; ++c)
                row.push_back(st.value(c));
            m_rows.push_back(std::move(row));
        }
        ok = step == Statement::Step::Done;
    }
    if (ok) {
        m_open = true;
    } else {
        m_error = st.errorText();
        clear();
    }
    emit changed();
    return ok;
}

bool Query::exec(Database& db, const QString& sql, const QStringList& params)
{
    close();
    m_error.clear();
    Statement st;
    if (!st.prepare(db, sql) || !bindAll(st, params) || !st.run()) {
        m_error = st.errorText();
        return false;
    }
    m_rowsChanged = st.rowsChanged();
    return true;
}

int Query::fieldIndex(const QString& name) const
{
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

Value Query::value(int row, const QString& name) const
{
    if (row < 0 || row >= recordCount())
        throw Error(QStringLiteral("没有当前记录"));
    const int column = fieldIndex(name);
    if (column < 0)
        throw Error(QStringLiteral("找不到字段“%1”").arg(name));
    return m_rows.at(row).at(column);
}

QString Query::text(int row, const QString& name) const
{
    const Value v = value(row, name);
    if (!v)
        throw Error(QStringLiteral("无法把空值（Null）转换为文本"));
    return *v;
}

qint64 Query::intValue() const
{
    if (m_rows.empty() || m_fields.isEmpty())
        throw Error(QStringLiteral("没有当前记录"));
    const Value& v = m_rows.front().front();
    return v ? v->toLongLong() : 0;
}

// --- PageCache ---------------------------------------------------------------------------------

PageCache::PageCache(Database& db, int kib)
    : m_db(db)
{
    // The server keeps its own cache.
    if (db.isServer())
        return;
    Statement st;
    if (st.prepare(db, QStringLiteral("PRAGMA cache_size")) && st.step() == Statement::Step::Row) {
        m_old = st.int64(0);
        // Only speed depends on it: a refusal leaves the engine's own size.
        (void)m_db.exec(QStringLiteral("PRAGMA cache_size = -%1").arg(kib));
    }
}

PageCache::~PageCache()
{
    if (m_old)
        (void)m_db.exec(QStringLiteral("PRAGMA cache_size = %1").arg(*m_old));
}

// --- Transaction -------------------------------------------------------------------------------

Transaction::Transaction(Database& db, Kind kind)
    : m_db(db)
{
    // On a server each desk's writes wait for row and group locks, not for the whole store.
    // The data file's reads hold their snapshot from the first read to the end of the transaction.
    m_active = m_db.exec(kind == Kind::Immediate && !db.isServer() ? QStringLiteral("BEGIN IMMEDIATE")
                             : kind == Kind::Snapshot && db.isServer()
                             ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")
                             : QStringLiteral("BEGIN"));
    if (!m_active)
        m_error = m_db.lastError();
}

Transaction::~Transaction()
{
    rollback();
}

bool Transaction::commit()
{
    if (!m_active)
        return false;
    if (!m_db.exec(QStringLiteral("COMMIT"))) {
        m_error = m_db.lastError();
        rollback();
        return false;
    }
    m_active = false;
    return true;
}

void Transaction::rollback()
{
    // Should the rollback itself fail, the engine rolls back when the connection closes; nothing
    // half-done is ever committed.
    if (m_active && m_db.inTransaction())
        (void)m_db.exec(QStringLiteral("ROLLBACK"));
    m_active = false;
}

} // namespace chouhao
