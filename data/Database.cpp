#include "Database.h"

#include "Error.h"
#include "FileConnection.h"
#include "Schema.h"
#include "ServerConnection.h"
#include "StoreLog.h"

namespace chouhao {

namespace {

const QString kNotOpen = QStringLiteral("数据库未打开");

// For the diagnostic log.
const char* faultName(Fault kind)
{
    switch (kind) {
        case Fault::Engine:
            return "engine";
        case Fault::NotOpen:
            return "not open";
        case Fault::Busy:
            return "busy";
        case Fault::Lost:
            return "lost";
        case Fault::Refused:
            return "refused";
        case Fault::Format:
            return "format";
    }
    return "?";
}

} // namespace

Database::Database() = default;

Database::~Database()
{
    close();
}

void Database::close()
{
    m_conn.reset();
}

bool Database::attach(Result<std::shared_ptr<Connection>> conn, bool forCreate)
{
    if (!conn) {
        m_lastError = conn.errorText();
        m_fault = conn.failure().kind;
        qCInfo(lcStore) << "store not opened:" << faultName(m_fault) << m_lastError;
        return false;
    }
    m_conn = std::move(*conn);
    if (forCreate) {
        qCInfo(lcStore) << "store opened to be made:" << (filePath().isEmpty() ? QStringLiteral("server") : filePath());
        return true;
    }
    if (const Result<void> migrated = migrateStore(*this); !migrated) {
        m_lastError = migrated.errorText();
        m_fault = migrated.failure().kind;
        qCInfo(lcStore) << "store refused at open:" << faultName(m_fault) << m_lastError;
        m_conn.reset();
        return false;
    }
    qCInfo(lcStore) << "store opened:" << (filePath().isEmpty() ? QStringLiteral("server") : filePath());
    return true;
}

bool Database::open(const QString& path, const QByteArray& key)
{
    close();
    return attach(openDataFile(path, key, false), false);
}

bool Database::create(const QString& path, const QByteArray& key)
{
    close();
    return attach(openDataFile(path, key, true), true);
}

bool Database::connect(const QString& connectionString, const QByteArray& password, const QString& schema,
                       bool forCreate)
{
    close();
    return attach(connectServer(connectionString, password, schema), forCreate);
}

Failure storeFailure(const Database& db, QString text)
{
    return fail(db.connectionLost() ? Fault::Lost : Fault::Engine, std::move(text));
}

bool Database::exec(const QString& sql)
{
    if (!m_conn) {
        m_lastError = kNotOpen;
        return false;
    }
    return m_conn->exec(sql, &m_lastError);
}

std::optional<QStringList> Database::tableNames()
{
    if (!m_conn) {
        m_lastError = kNotOpen;
        return std::nullopt;
    }
    return m_conn->tableNames(&m_lastError);
}

std::optional<QStringList> Database::listColumns()
{
    if (!m_conn) {
        m_lastError = kNotOpen;
        return std::nullopt;
    }
    return m_conn->listColumns(&m_lastError);
}

bool Database::rekey(const QByteArray& newKey)
{
    if (!m_conn) {
        m_lastError = kNotOpen;
        return false;
    }
    return m_conn->rekey(newKey, &m_lastError);
}

bool Database::inTransaction() const
{
    return m_conn && m_conn->inTransaction();
}

bool Database::lockGroup(const QString& group)
{
    return m_conn && m_conn->lockGroup(group, &m_lastError);
}

bool Database::lockRecord()
{
    return m_conn && m_conn->lockRecord(&m_lastError);
}

bool Database::schemaChanged()
{
    return m_conn && m_conn->schemaChanged(&m_lastError);
}

bool Database::connectionLost() const
{
    return m_conn && m_conn->connectionLost();
}

// --- Statement ---------------------------------------------------------------------------------

bool Statement::prepare(Database& db, const QString& sql)
{
    m_cursor.reset();
    m_error.clear();
    if (!db.connection()) {
        m_error = kNotOpen;
        return false;
    }
    m_cursor = db.connection()->prepare(sql, &m_error);
    return m_cursor != nullptr;
}

bool Statement::bindText(int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return bindUtf8(index, utf8.constData(), int(utf8.size()));
}

bool Statement::bindUtf8(int index, const char* data, int size)
{
    // An empty text is still a text, never a null.
    return m_cursor && m_cursor->bind(index, data ? data : "", data ? size : 0);
}

bool Statement::bindNull(int index)
{
    return m_cursor && m_cursor->bind(index, nullptr, 0);
}

Statement::Step Statement::step()
{
    if (!m_cursor) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("语句未准备好");
        return Step::Error;
    }
    return m_cursor->step();
}

bool Statement::run()
{
    Step s;
    while ((s = step()) == Step::Row) { }
    return s == Step::Done;
}

void Statement::reset()
{
    if (m_cursor)
        m_cursor->reset();
}

int Statement::columnCount() const
{
    return m_cursor ? m_cursor->columnCount() : 0;
}

QString Statement::columnName(int column) const
{
    return m_cursor ? m_cursor->columnName(column) : QString();
}

bool Statement::isNull(int column) const
{
    return !m_cursor || m_cursor->isNull(column);
}

const char* Statement::utf8(int column, int* size) const
{
    if (!m_cursor) {
        *size = 0;
        return "";
    }
    return m_cursor->utf8(column, size);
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
    return m_cursor ? m_cursor->int64(column) : 0;
}

int Statement::rowsChanged() const
{
    return m_cursor ? m_cursor->rowsChanged() : 0;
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
    if (db.connection())
        m_old = db.connection()->setPageCache(-qint64(kib));
}

PageCache::~PageCache()
{
    if (m_old && m_db.connection())
        (void)m_db.connection()->setPageCache(*m_old);
}

// --- Transaction -------------------------------------------------------------------------------

Transaction::Transaction(Database& db, Kind kind)
    : m_db(db)
{
    m_active = db.connection() && m_db.exec(db.connection()->beginText(kind));
    if (!m_active)
        m_error = m_db.isOpen() ? m_db.lastError() : kNotOpen;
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
