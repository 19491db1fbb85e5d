/*
 * Carries calls on a store to the Connection behind it and hands back Results. Opening, creating
 * and connecting drop the old connection first and pass the new one to attach(), which brings the
 * schema up to date unless the store is still to be made. Statement steps one cursor forward;
 * Query runs a Statement to its end and keeps the rows as text. Transaction and PageCache change
 * the connection's state when made and undo that when destroyed, so the Database they refer to
 * must outlive them.
 */
#include "Database.h"

#include "Error.h"
#include "FileConnection.h"
#include "Schema.h"
#include "ServerConnection.h"
#include "StoreLog.h"

namespace chouhao {

namespace {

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

// Takes over a connection that was just opened. With `forCreate` the migration is skipped, because
// the tables are still to be made; otherwise a failed migration lets the connection go again, so
// isOpen() is false after a refusal.
Result<void> Database::attach(Result<std::shared_ptr<Connection>> conn, bool forCreate)
{
    if (!conn) {
        qCInfo(lcStore) << "store not opened:" << faultName(conn.failure().kind) << conn.errorText();
        return conn.failure();
    }
    // Must be set before migrateStore(), which reaches the store through this same object.
    m_conn = std::move(*conn);
    if (forCreate) {
        qCInfo(lcStore) << "store opened to be made:" << (filePath().isEmpty() ? QStringLiteral("server") : filePath());
        return {};
    }
    if (Result<void> migrated = migrateStore(*this); !migrated) {
        qCInfo(lcStore) << "store refused at open:" << faultName(migrated.failure().kind) << migrated.errorText();
        m_conn.reset();
        return migrated;
    }
    qCInfo(lcStore) << "store opened:" << (filePath().isEmpty() ? QStringLiteral("server") : filePath());
    return {};
}

Result<void> Database::open(const QString& path, const QByteArray& key)
{
    close();
    return attach(openDataFile(path, key, false), false);
}

// Goes round attach(), since a connection that only reads could not migrate anything. The close
// comes first, so passing this object as its own `store` ends in NotOpen.
Result<void> Database::openReaderOf(const Database& store)
{
    close();
    if (!store.m_conn)
        return fail(Fault::NotOpen, notOpenText());
    Result<std::shared_ptr<Connection>> reader = store.m_conn->openReader();
    if (!reader)
        return reader.failure();
    m_conn = std::move(*reader);
    return {};
}

Result<void> Database::create(const QString& path, const QByteArray& key)
{
    close();
    return attach(openDataFile(path, key, true), true);
}

Result<void> Database::connect(const QString& connectionString, const QByteArray& password, const QString& schema,
                               bool forCreate)
{
    close();
    return attach(connectServer(connectionString, password, schema), forCreate);
}

// Call it right after the failed step: the kind comes from the connection's state at this moment,
// not from the text.
Failure storeFailure(const Database& db, QString text)
{
    return fail(db.connectionLost() ? Fault::Lost : Fault::Engine, std::move(text));
}

QString Database::columnAsText(const QString& column) const
{
    return m_conn ? m_conn->columnAsText(column) : quoteName(column);
}

Result<void> Database::exec(const QString& sql)
{
    if (!m_conn)
        return fail(Fault::NotOpen, notOpenText());
    return m_conn->exec(sql);
}

Result<QStringList> Database::tableNames()
{
    if (!m_conn)
        return fail(Fault::NotOpen, notOpenText());
    return m_conn->tableNames();
}

Result<QStringList> Database::listColumns()
{
    if (!m_conn)
        return fail(Fault::NotOpen, notOpenText());
    return m_conn->listColumns();
}

Result<void> Database::rekey(const QByteArray& newKey)
{
    if (!m_conn)
        return fail(Fault::NotOpen, notOpenText());
    return m_conn->rekey(newKey);
}

bool Database::inTransaction() const
{
    return m_conn && m_conn->inTransaction();
}

Result<void> Database::lockGroup(const QString& group)
{
    if (!m_conn)
        return fail(Fault::NotOpen, notOpenText());
    return m_conn->lockGroup(group);
}

Result<void> Database::lockRecord()
{
    if (!m_conn)
        return fail(Fault::NotOpen, notOpenText());
    return m_conn->lockRecord();
}

Result<void> Database::schemaChanged()
{
    if (!m_conn)
        return fail(Fault::NotOpen, notOpenText());
    return m_conn->schemaChanged();
}

bool Database::connectionLost() const
{
    return m_conn && m_conn->connectionLost();
}

// --- Statement ---------------------------------------------------------------------------------

Result<void> Statement::prepare(Database& db, const QString& sql)
{
    // The old cursor goes first, so a failed prepare leaves the statement invalid instead of ready
    // to run the previous SQL.
    m_cursor.reset();
    m_conn = nullptr;
    m_error.clear();
    if (!db.connection()) {
        m_error = notOpenText();
        return fail(Fault::NotOpen, m_error);
    }
    Result<std::unique_ptr<Cursor>> cursor = db.connection()->prepare(sql);
    if (!cursor) {
        m_error = cursor.errorText();
        return cursor.failure();
    }
    m_cursor = std::move(*cursor);
    m_conn = db.connection();
    return {};
}

// Without a cursor the cause survives only in m_error, so the not-open text itself is compared to
// recover the kind, and other texts count as Engine. With a cursor, m_conn is set too, and the
// cursor keeps that connection alive.
Failure Statement::failure() const
{
    if (!m_cursor)
        return fail(m_error == notOpenText() ? Fault::NotOpen : Fault::Engine, errorText());
    return fail(m_conn->connectionLost() ? Fault::Lost : Fault::Engine, errorText());
}

Result<void> Statement::bindText(int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return bindUtf8(index, utf8.constData(), int(utf8.size()));
}

Result<void> Statement::bindUtf8(int index, const char* data, int size)
{
    if (!m_cursor)
        return failure();
    // An empty text is still a text, never a null.
    return m_cursor->bind(index, data ? data : "", data ? size : 0);
}

// A null pointer is how the cursor is told of SQL NULL, which is why bindUtf8() swaps a null
// pointer for an empty string.
Result<void> Statement::bindNull(int index)
{
    if (!m_cursor)
        return failure();
    return m_cursor->bind(index, nullptr, 0);
}

Statement::Step Statement::step()
{
    if (!m_cursor) {
        // The text of a failed prepare is kept, as it names the real cause; the general one is for
        // a statement that was never prepared.
        if (m_error.isEmpty())
            m_error = QStringLiteral("语句未准备好");
        return Step::Error;
    }
    return m_cursor->step();
}

Result<void> Statement::run()
{
    Step s;
    // Rows are stepped over and dropped, so the statement reaches its end even if it returns some.
    while ((s = step()) == Step::Row) { }
    if (s == Step::Done)
        return {};
    return failure();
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

const char* Statement::utf8(int column, int* size) const
{
    if (!m_cursor) {
        *size = 0;
        return "";
    }
    return m_cursor->utf8(column, size);
}

std::optional<std::string_view> Statement::bytes(int column) const
{
    return m_cursor ? m_cursor->bytes(column) : std::nullopt;
}

// Copies the bytes, because the engine's own are gone at the next step. A null stays std::nullopt,
// distinct from an empty text.
Value Statement::value(int column) const
{
    const std::optional<std::string_view> text = bytes(column);
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(text->data(), qsizetype(text->size()));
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
    // With nothing to drop no signal goes out, so closing twice does not make a listening model
    // rebuild itself.
    if (!m_open && m_rows.empty() && m_fields.isEmpty())
        return;
    emit aboutToChange();
    clear();
    emit changed();
}

namespace {

Result<void> bindAll(Statement& st, const QStringList& params)
{
    for (int i = 0; i < params.size(); ++i)
        if (Result<void> bound = st.bindText(i, params.at(i)); !bound)
            return bound;
    return {};
}

} // namespace

Result<void> Query::open(Database& db, const QString& sql, const QStringList& params)
{
    // Sent before the old rows are freed; changed() follows on success and on failure alike, so a
    // model sees the two as a pair.
    emit aboutToChange();
    clear();
    m_error.clear();
    Statement st;
    bool ok = st.prepare(db, sql) && bindAll(st, params);
    if (ok) {
        // Names after the first step: a server sends them with the result.
        Statement::Step step = st.step();
        // Columns are also read when the first step is already Done, so an empty result still has
        // its field names.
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
        // The loop ends on Done or on Error. An error after, say, 100 rows discards them all
        // below: a partial result is never shown as open.
        ok = step == Statement::Step::Done;
    }
    Result<void> done;
    if (ok) {
        m_open = true;
    } else {
        done = st.failure();
        m_error = done.errorText();
        clear();
    }
    emit changed();
    return done;
}

Result<void> Query::exec(Database& db, const QString& sql, const QStringList& params)
{
    close();
    m_error.clear();
    Statement st;
    // Stops at the first of the three that fails; `st` still holds that failure when it is read
    // next.
    if (!st.prepare(db, sql) || !bindAll(st, params) || !st.run()) {
        const Failure f = st.failure();
        m_error = f.text;
        return f;
    }
    m_rowsChanged = st.rowsChanged();
    return {};
}

// The first match wins: with the columns "ID" and "id", asking for "Id" gives 0.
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
    // A null reads as 0, and so does text that is not a whole number; "42" gives 42. Having no row
    // at all throws instead.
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
    // Restores only when an earlier size was obtained and the store is still open.
    if (m_old && m_db.connection())
        (void)m_db.connection()->setPageCache(*m_old);
}

// --- Transaction -------------------------------------------------------------------------------

Transaction::Transaction(Database& db, Kind kind)
    : m_db(db)
{
    if (!db.connection()) {
        m_failure = fail(Fault::NotOpen, notOpenText());
        return;
    }
    // The text depends on the engine and the kind, so it comes from the connection. If it fails
    // the object stays inactive, and callers must check isActive() before writing.
    Result<void> begun = m_db.exec(db.connection()->beginText(kind));
    m_active = begun.ok();
    if (!m_active)
        m_failure = storeFailure(m_db, begun.errorText());
}

Transaction::~Transaction()
{
    // Does nothing after a successful commit(), which has cleared m_active.
    rollback();
}

Result<void> Transaction::commit()
{
    // A transaction that never began reports here why it did not.
    if (!m_active)
        return m_failure;
    if (Result<void> committed = m_db.exec(QStringLiteral("COMMIT")); !committed) {
        m_failure = committed.failure();
        // SQLite can leave the transaction open when COMMIT fails, for instance when busy, so it
        // is ended here. The failure is stored first because the rollback runs a statement of its
        // own.
        rollback();
        return committed;
    }
    m_active = false;
    return {};
}

// Can be called repeatedly. The engine is asked as well as m_active, since SQLite ends a
// transaction by itself on some errors and a ROLLBACK after that would fail.
void Transaction::rollback()
{
    // Should the rollback itself fail, the engine rolls back when the connection closes; nothing
    // half-done is ever committed.
    if (m_active && m_db.inTransaction())
        (void)m_db.exec(QStringLiteral("ROLLBACK"));
    m_active = false;
}

} // namespace chouhao
