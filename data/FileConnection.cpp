// The data file: SQLCipher through the SQLite C API.

#include "FileConnection.h"

#include "Platform.h"
#include "ReadAheadFile.h"
#include "Statements.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlcipher/sqlite3.h>

namespace chouhao {

namespace {

QString engineText(sqlite3* db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : outOfMemoryText();
}

// The engine's last failure: Busy when another process held its lock longer than the wait.
Failure engineFailure(sqlite3* db, QString text)
{
    const int code = db ? sqlite3_errcode(db) : SQLITE_NOMEM;
    return fail(code == SQLITE_BUSY || code == SQLITE_LOCKED ? Fault::Busy : Fault::Engine, std::move(text));
}

Failure engineFailure(sqlite3* db)
{
    return engineFailure(db, engineText(db));
}

class FileCursor final : public Cursor
{
public:
    FileCursor(std::shared_ptr<Connection> owner, sqlite3* db, sqlite3_stmt* stmt)
        : m_owner(std::move(owner))
        , m_db(db)
        , m_stmt(stmt)
    {
    }
    ~FileCursor() override { sqlite3_finalize(m_stmt); }
    FileCursor(const FileCursor&) = delete;
    FileCursor& operator=(const FileCursor&) = delete;

    Result<void> bind(int index, const char* utf8, int size) override
    {
        const int rc = utf8 ? sqlite3_bind_text(m_stmt, index + 1, utf8, size, SQLITE_TRANSIENT)
                            : sqlite3_bind_null(m_stmt, index + 1);
        if (rc == SQLITE_OK)
            return {};
        fail();
        return engineFailure(m_db, m_error);
    }
    StepResult step() override
    {
        switch (sqlite3_step(m_stmt)) {
            case SQLITE_ROW:
                return StepResult::Row;
            case SQLITE_DONE:
                return StepResult::Done;
            default:
                fail();
                sqlite3_reset(m_stmt);
                return StepResult::Error;
        }
    }
    void reset() override
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    int columnCount() const override { return sqlite3_column_count(m_stmt); }
    QString columnName(int column) const override { return QString::fromUtf8(sqlite3_column_name(m_stmt, column)); }
    const char* utf8(int column, int* size) const override
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        *size = sqlite3_column_bytes(m_stmt, column);
        return text ? text : "";
    }
    std::optional<std::string_view> bytes(int column) const override
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        if (!text)
            return sqlite3_column_type(m_stmt, column) == SQLITE_NULL ? std::nullopt
                                                                      : std::optional(std::string_view());
        return std::string_view(text, size_t(sqlite3_column_bytes(m_stmt, column)));
    }
    qint64 int64(int column) const override { return sqlite3_column_int64(m_stmt, column); }
    int rowsChanged() const override { return sqlite3_changes(m_db); }
    QString errorText() const override { return m_error; }

private:
    void fail() { m_error = engineText(m_db); }

    // Declared first, so the statement is finalized before the connection can go.
    std::shared_ptr<Connection> m_owner;
    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
    QString m_error;
};

class FileBulkSink final : public BulkSink
{
public:
    explicit FileBulkSink(std::unique_ptr<Cursor> insert)
        : m_insert(std::move(insert))
    {
    }
    Result<void> add(const std::vector<std::string_view>& values) override
    {
        Result<void> done;
        for (size_t i = 0; done && i < values.size(); ++i)
            done = m_insert->bind(int(i), values[i].data() ? values[i].data() : "", int(values[i].size()));
        if (done && m_insert->step() != StepResult::Done)
            done = fail(Fault::Engine, m_insert->errorText());
        m_insert->reset();
        return done;
    }
    Result<void> finish() override { return {}; }

private:
    std::unique_ptr<Cursor> m_insert;
};

class FileConnection final : public Connection
{
public:
    FileConnection(sqlite3* db, QString path, QByteArray key, QByteArray engineKey)
        : m_db(db)
        , m_path(std::move(path))
        , m_key(std::move(key))
        , m_engineKey(std::move(engineKey))
    {
    }
    // The close waits until the last statement on the connection is finalized.
    ~FileConnection() override { sqlite3_close_v2(m_db); }
    FileConnection(const FileConnection&) = delete;
    FileConnection& operator=(const FileConnection&) = delete;

    const SqlText& sql() const override { return fileSql(); }
    // The engine hands every value out as text with the bytes a cast would make; a name in backquotes
    // is never taken for a text.
    QString columnAsText(const QString& column) const override
    {
        return QLatin1Char('`') + QString(column).replace(QLatin1Char('`'), QLatin1String("``")) + QLatin1Char('`');
    }

    Result<std::unique_ptr<Cursor>> prepare(const QString& sql) override
    {
        const QByteArray text = sql.toUtf8();
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return engineFailure(m_db);
        }
        return std::unique_ptr<Cursor>(std::make_unique<FileCursor>(shared_from_this(), m_db, stmt));
    }

    Result<void> exec(const QString& sql) override
    {
        char* message = nullptr;
        const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            Failure f = engineFailure(m_db, message ? QString::fromUtf8(message) : engineText(m_db));
            sqlite3_free(message);
            return f;
        }
        return {};
    }

    // A writer takes the file's write lock at once; reads hold their snapshot from the first read
    // to the end of the transaction.
    QString beginText(TxKind kind) const override
    {
        return kind == TxKind::Immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN");
    }
    bool inTransaction() const override { return !sqlite3_get_autocommit(m_db); }
    // A write transaction already holds the whole file.
    Result<void> lockGroup(const QString&) override { return {}; }
    Result<void> lockRecord() override { return {}; }

    Result<QStringList> tableNames() override
    {
        return strings(QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table', 'view') "
                                      "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"),
                       0);
    }
    Result<QStringList> listColumns() override { return strings(QStringLiteral("PRAGMA table_info('user')"), 1); }

    Result<std::unique_ptr<BulkSink>> bulkInsert(const QString& table, const QStringList& columns) override
    {
        QStringList names, marks;
        for (const QString& c : columns) {
            names << quoteName(c);
            marks << QStringLiteral("?");
        }
        auto insert = prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                  .arg(table, names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
        if (!insert)
            return insert.failure();
        return std::unique_ptr<BulkSink>(std::make_unique<FileBulkSink>(std::move(*insert)));
    }
    Result<void> emptyList() override { return exec(QStringLiteral("DELETE FROM `user`")); }
    Result<void> prepareIndexBuild() override { return {}; }
    // The engine sorts for an index in memory: about 60 MB at this size. A larger load keeps its
    // indexes, so memory stays bounded.
    bool rebuildsIndexes(qint64 rows) const override { return rows <= 2000000; }
    Result<bool> storesTextAsSent() override
    {
        const Result<QStringList> types = strings(QStringLiteral("PRAGMA table_info('user')"), 2);
        if (!types)
            return types.failure();
        return std::all_of(types->begin(), types->end(),
                           [](const QString& t) { return t.compare(QLatin1String("TEXT"), Qt::CaseInsensitive) == 0; });
    }

    std::optional<qint64> setPageCache(std::optional<qint64> kib) override
    {
        const Result<QStringList> old = strings(QStringLiteral("PRAGMA cache_size"), 0);
        // Only speed depends on it: a refusal leaves the engine's own size.
        if (kib)
            (void)exec(QStringLiteral("PRAGMA cache_size = %1").arg(*kib));
        if (!old || old->isEmpty())
            return std::nullopt;
        return old->constFirst().toLongLong();
    }

    Result<void> rekey(const QByteArray& newKey) override
    {
        if (newKey.isEmpty()) {
            // An empty key would turn the file into a plain, unencrypted one.
            return fail(Fault::Refused, QStringLiteral("新的数据库密码不能为空"));
        }
        // The new key is used with the settings the file was opened with, the pinned format among them.
        if (sqlite3_rekey(m_db, newKey.constData(), int(newKey.size())) != SQLITE_OK)
            return engineFailure(m_db);
        m_key = newKey;
        m_engineKey.clear(); // derived from the old password
        return {};
    }
    bool connectionLost() const override { return false; }
    QString filePath() const override { return m_path; }
    sqlite3* fileHandle() const override { return m_db; }
    QByteArray fileKey() const override { return m_key; }
    Result<std::shared_ptr<Connection>> openReader() const override;

    Result<int> schemaVersion() override
    {
        const Result<QStringList> v = strings(QStringLiteral("PRAGMA user_version"), 0);
        if (!v)
            return v.failure();
        return v->isEmpty() ? 0 : v->constFirst().toInt();
    }
    Result<void> setSchemaVersion(int version) override
    {
        return exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
    }
    Result<bool> hasListTable() override
    {
        const Result<QStringList> names = tableNames();
        if (!names)
            return names.failure();
        return names->contains(QStringLiteral("user"), Qt::CaseInsensitive);
    }

private:
    Result<QStringList> strings(const QString& sql, int column)
    {
        auto prepared = prepare(sql);
        if (!prepared)
            return prepared.failure();
        Cursor& st = **prepared;
        QStringList out;
        StepResult r;
        while ((r = st.step()) == StepResult::Row) {
            int size = 0;
            const char* text = st.utf8(column, &size);
            out << QString::fromUtf8(text, size);
        }
        if (r == StepResult::Error)
            return engineFailure(m_db, st.errorText());
        return out;
    }

    sqlite3* m_db;
    QString m_path;
    QByteArray m_key;
    QByteArray m_engineKey; // the key derived from m_key for this file, or empty (see derivedKey())
};

// The engine counts every allocation it makes, for statistics nothing here reads, under a lock of its
// own; the engine built without its pool for small allocations makes very many, and that lock took a
// seventh of an import's loading. Told before the first connection starts the engine (afterwards the
// engine refuses, and only speed differs).
void leaveOutMemoryStatistics()
{
    static const bool told = [] {
        (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)told;
}

// The key the engine derives from `password` for the data file at `path`, as "x'" and 64 hex digits
// and "'", which the engine takes as it is: the format's derivation (PBKDF2-HMAC-SHA1, 64,000 rounds,
// the salt in the file's first 16 bytes). Empty where the file holds no salt yet. Derived here once
// when the file is opened, so that a second connection to it (a check's reading beside) skips the
// derivation, a tenth of that connection's work in a long check.
QByteArray derivedKey(const QString& path, const QByteArray& password)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray salt = file.read(16);
    if (salt.size() != 16 || salt.startsWith("SQLite format 3"))
        return {};
    std::array<unsigned char, 32> key {};
    if (PKCS5_PBKDF2_HMAC_SHA1(password.constData(), int(password.size()),
                               reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), 64000,
                               int(key.size()), key.data())
        != 1)
        return {};
    QByteArray spec = "x'" + QByteArray(reinterpret_cast<const char*>(key.data()), qsizetype(key.size())).toHex() + "'";
    OPENSSL_cleanse(key.data(), key.size());
    return spec;
}

// Opens the file with `key` (the password), or with `engineKey` where one is given: derivedKey() of
// the password, for the same file.
Result<std::shared_ptr<Connection>> openWith(const QString& path, const QByteArray& key, int flags,
                                             int busyMs = kBusyTimeoutMs, const QByteArray& engineKey = {},
                                             const char* fileLayer = nullptr)
{
    if (key.isEmpty()) {
        // Without a key the engine would read or write the file unencrypted.
        return fail(Fault::Refused, QStringLiteral("数据库密码设置为空"));
    }
    leaveOutMemoryStatistics();
    sqlite3* db = nullptr;
    const QByteArray file = path.toUtf8();
    // A connection is used by one thread at a time (the import's worker takes the shared one while
    // the window only paints from rows it holds; a check's second connection is its thread's own),
    // so the engine's lock around every call is left out: it took a sixth of a long read's time.
    int rc = sqlite3_open_v2(file.constData(), &db, flags | SQLITE_OPEN_NOMUTEX, fileLayer);
    if (rc != SQLITE_OK) {
        Failure f { Fault::Engine, db ? engineText(db) : QString::fromUtf8(sqlite3_errstr(rc)) };
        sqlite3_close_v2(db);
        return f;
    }
    sqlite3_extended_result_codes(db, 0);
    const QByteArray& keyed = engineKey.isEmpty() ? key : engineKey;
    rc = sqlite3_key(db, keyed.constData(), int(keyed.size()));
    // Pin the file format before the first page is read or written: SQLCipher 4 reads and writes
    // its own format unless told otherwise, and SQLCipher 3 knows no other (it ignores the pragma).
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "PRAGMA cipher_compatibility = 3", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, busyMs);
        // The key is checked only when a page is read: read the schema now.
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        // A wrong key, a damaged file or no database at all: the engine cannot read the format.
        Failure f { rc == SQLITE_BUSY ? Fault::Busy : Fault::Format, engineText(db) };
        sqlite3_close_v2(db);
        return f;
    }
    return std::shared_ptr<Connection>(std::make_shared<FileConnection>(db, path, key, engineKey));
}

Result<std::shared_ptr<Connection>> FileConnection::openReader() const
{
    // A writer waiting for this connection's read lock to go blocks new readers: the second
    // connection gives up at once rather than wait for a lock that is not let go meanwhile. It reads
    // whole tables: the file is read ahead (see ReadAheadFile.h).
    Result<std::shared_ptr<Connection>> reader
        = openWith(m_path, m_key, SQLITE_OPEN_READONLY, 0, m_engineKey, readAheadFileLayer());
    if (!reader)
        return reader;
    auto& file = static_cast<FileConnection&>(**reader);
    const Result<QStringList> mode = file.strings(QStringLiteral("PRAGMA journal_mode"), 0);
    if (!mode)
        return mode.failure();
    if (mode->isEmpty() || mode->constFirst().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
        return fail(Fault::Refused, QStringLiteral("预写日志模式的数据文件不能另开只读连接"));
    return reader;
}

} // namespace

Result<std::shared_ptr<Connection>> openDataFile(const QString& path, const QByteArray& key, bool create)
{
    if (!create) {
        if (!QFileInfo(path).isFile())
            return fail(Fault::NotOpen, QStringLiteral("无法打开数据文件：%1").arg(path));
        return openWith(path, key, SQLITE_OPEN_READWRITE, kBusyTimeoutMs, derivedKey(path, key));
    }
    if (QFileInfo::exists(path))
        return fail(Fault::Refused, QStringLiteral("文件已存在：%1").arg(path));
    // The engine would make the file with the default mode; made here first, it is its owner's only.
    if (const Result<void> made = platform::createOwnerOnlyFile(path); !made)
        return made.failure();
    auto conn = openWith(path, key, SQLITE_OPEN_READWRITE);
    if (!conn)
        QFile::remove(path);
    return conn;
}

} // namespace chouhao
