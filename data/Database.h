#pragma once

// A thin layer over two stores with one set of operations: the SQLite C API (built as SQLCipher, so
// the data file is encrypted) and, for several desks on one contest, a PostgreSQL server (libpq).
// Statements are written once, in SQLite's dialect; the server connection translates them.
// Every call reports failure with the engine's own error text; callers decide what to show.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct pg_conn;
struct pg_result;

namespace chouhao {

// A column value as the program handles it: text, or SQL NULL (std::nullopt).
using Value = std::optional<QString>;

// How long a statement waits for another process's lock before it fails with "database is locked".
inline constexpr int kBusyTimeoutMs = 5000;

class Database
{
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens an existing data file with the given key. The schema is read at once, so a wrong key,
    // a damaged file or a file that is no database fails here and not at the first statement.
    // Every file is read and written in SQLCipher's version-3 format, whatever the library's own
    // default, so a file made here opens with SQLCipher 3 and 4 builds alike.
    [[nodiscard]] bool open(const QString& path, const QByteArray& key);
    // Creates a new, empty encrypted file; refuses to touch an existing one.
    [[nodiscard]] bool create(const QString& path, const QByteArray& key);
    // Connects to a PostgreSQL server. `password`, when not empty, is sent if the server asks for
    // one; otherwise libpq looks in PostgreSQL's password file. Neither appears in any error text.
    [[nodiscard]] bool connect(const QString& connectionString, const QByteArray& password);
    // Lets the connection go; statements still alive keep it until they are gone.
    void close();
    bool isOpen() const { return m_db != nullptr || m_pg != nullptr; }
    bool isServer() const { return m_pg != nullptr; }

    // The engine's text for the last failure of this object (open, exec, tableNames, rekey).
    QString lastError() const { return m_lastError; }

    // Runs statements without parameters and without rows (BEGIN, CREATE INDEX …).
    [[nodiscard]] bool exec(const QString& sql);
    // Names of the tables and views, system tables excluded.
    [[nodiscard]] std::optional<QStringList> tableNames();
    // Re-encrypts the whole file with a new key, in the same format.
    [[nodiscard]] bool rekey(const QByteArray& newKey);
    // Whether the connection is inside a transaction.
    bool inTransaction() const;
    // Inside a transaction: holds `group` against other desks until the transaction ends. The data
    // file needs nothing more, since a write transaction already holds the whole file.
    [[nodiscard]] bool lockGroup(const QString& group);

    sqlite3* handle() const { return m_db.get(); }
    pg_conn* serverHandle() const { return m_pg.get(); }
    // Whether the server connection broke (the network dropped, the server ended it); the next
    // statement outside a transaction connects again.
    bool connectionLost() const;

private:
    friend class Statement;
    bool openWith(const QString& path, const QByteArray& key, int flags);
    // Records the engine's current error text of this connection.
    void takeEngineError();

    // Shared with the statements prepared on it, so that none can outlive the connection.
    std::shared_ptr<sqlite3> m_db;
    std::shared_ptr<pg_conn> m_pg;
    QString m_lastError;
};

// One prepared statement, stepped forward only. For large results (export) and repeated
// statements (import) where a client-side copy would cost too much. It holds its connection: a
// statement that outlives the Database object it was prepared on still works on that connection.
class Statement
{
public:
    enum class Step { Row, Done, Error };

    Statement() = default;
    // Check isValid() (or errorText()) before use.
    Statement(Database& db, const QString& sql) { (void)prepare(db, sql); }
    [[nodiscard]] bool prepare(Database& db, const QString& sql);
    bool isValid() const { return m_stmt != nullptr || !m_serverSql.isEmpty(); }

    // Parameters are numbered from 0 here; the engine copies each value.
    [[nodiscard]] bool bindText(int index, const QString& text);
    [[nodiscard]] bool bindUtf8(int index, const char* data, int size);
    [[nodiscard]] bool bindNull(int index);

    [[nodiscard]] Step step();
    // Steps a statement that returns no rows to its end; false on failure.
    [[nodiscard]] bool run();
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    // The column's text as UTF-8 bytes owned by the engine, valid until the next step.
    const char* utf8(int column, int* size) const;
    Value value(int column) const;
    qint64 int64(int column) const;

    // Rows changed by the last statement that changed rows.
    int rowsChanged() const;

    QString errorText() const { return m_error; }
    sqlite3_stmt* handle() const { return m_stmt.get(); }

private:
    struct Finalizer
    {
        void operator()(sqlite3_stmt* stmt) const;
    };
    struct ResultFree
    {
        void operator()(pg_result* result) const;
    };
    bool fail();
    bool serverBind(int index, std::optional<QByteArray> value);
    bool serverDescribe() const;
    Step serverStep();

    // Declared before the statement, so the statement is finalized before the connection goes.
    std::shared_ptr<sqlite3> m_db;
    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
    std::shared_ptr<pg_conn> m_pg;
    mutable QString m_error;

    // The server runs the statement at the first step and keeps the whole result.
    QByteArray m_serverSql;
    std::vector<std::optional<QByteArray>> m_params;
    mutable std::unique_ptr<pg_result, ResultFree> m_result;
    int m_row = -1;
    bool m_executed = false;
};

// A query with a client-side result, as the windows use it: the whole result is read when the
// statement runs, so the row count is exact and rows can be walked and revisited.
// Signals tell a grid model when the result is about to change and when it has changed.
class Query : public QObject
{
    Q_OBJECT
public:
    explicit Query(QObject* parent = nullptr);

    // Drops the result (harmless on a closed query).
    void close();
    // Runs a statement that returns rows; each parameter is bound as text, in order.
    [[nodiscard]] bool open(Database& db, const QString& sql, const QStringList& params = {});
    // Runs a statement that changes rows; rowsChanged() tells how many.
    [[nodiscard]] bool exec(Database& db, const QString& sql, const QStringList& params = {});

    QString errorText() const { return m_error; }
    bool isOpen() const { return m_open; }
    bool isEmpty() const { return m_rows.empty(); }
    int recordCount() const { return int(m_rows.size()); }
    int rowsChanged() const { return m_rowsChanged; }

    int fieldCount() const { return int(m_fields.size()); }
    QString fieldName(int column) const { return m_fields.at(column); }
    QStringList fieldNames() const { return m_fields; }
    // Position of a column by name, without regard to letter case; -1 when there is none.
    int fieldIndex(const QString& name) const;

    Value value(int row, int column) const { return m_rows.at(row).at(column); }
    // A row's value by column name; throws when there is no such row or column.
    Value value(int row, const QString& name) const;
    // A row's value as text, where a null raises the conversion error the windows show.
    QString text(int row, const QString& name) const;
    // The first column of the first row as an integer (count queries).
    qint64 intValue() const;

signals:
    void aboutToChange();
    void changed();

private:
    void clear();

    std::vector<std::vector<Value>> m_rows;
    QStringList m_fields;
    QString m_error;
    int m_rowsChanged = 0;
    bool m_open = false;
};

// Sets the connection's page cache to `kib` KiB while it lives. The engine's small default suits
// lookups and single passes (a large cache costs a fresh page of memory for every page read); a bulk
// load that builds indexes wants a large one.
class PageCache
{
public:
    PageCache(Database& db, int kib);
    ~PageCache();
    PageCache(const PageCache&) = delete;
    PageCache& operator=(const PageCache&) = delete;

private:
    Database& m_db;
    std::optional<qint64> m_old;
};

// Begins a transaction when made and rolls it back when left without commit().
class Transaction
{
public:
    // Snapshot: reads only, every statement seeing the store as it stood at the first one, whatever
    // other connections commit meanwhile.
    enum class Kind { Deferred, Immediate, Snapshot };
    explicit Transaction(Database& db, Kind kind = Kind::Immediate);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool isActive() const { return m_active; }
    QString errorText() const { return m_error; }
    [[nodiscard]] bool commit();
    void rollback();

private:
    Database& m_db;
    QString m_error;
    bool m_active = false;
};

} // namespace chouhao
