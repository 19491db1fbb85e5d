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
    bool open(const QString& path, const QByteArray& key);
    // Creates a new, empty encrypted file; refuses to touch an existing one.
    bool create(const QString& path, const QByteArray& key);
    // Connects to a PostgreSQL server. `password`, when not empty, is sent if the server asks for
    // one; otherwise libpq looks in PostgreSQL's password file. Neither appears in any error text.
    bool connect(const QString& connectionString, const QByteArray& password);
    void close();
    bool isOpen() const { return m_db != nullptr || m_pg != nullptr; }
    bool isServer() const { return m_pg != nullptr; }

    // The engine's text for the last failure of this object (open, exec, tableNames, rekey).
    QString lastError() const { return m_lastError; }

    // Runs statements without parameters and without rows (BEGIN, CREATE INDEX …).
    bool exec(const QString& sql);
    // Names of the tables and views, system tables excluded.
    std::optional<QStringList> tableNames();
    // Re-encrypts the whole file with a new key.
    bool rekey(const QByteArray& newKey);
    // Whether the connection is inside a transaction.
    bool inTransaction() const;
    // Inside a transaction: holds `group` against other desks until the transaction ends. The data
    // file needs nothing more, since a write transaction already holds the whole file.
    bool lockGroup(const QString& group);

    sqlite3* handle() const { return m_db; }
    pg_conn* serverHandle() const { return m_pg; }
    // The server's text for its last failure, without the trailing line break.
    QString serverError() const;
    // After a dropped connection, tries once to connect again (outside a transaction only).
    bool ensureServerConnection();

private:
    bool openWith(const QString& path, const QByteArray& key, int flags);
    // Records the engine's current error text of this connection.
    void takeEngineError();

    sqlite3* m_db = nullptr;
    pg_conn* m_pg = nullptr;
    QString m_lastError;
};

// One prepared statement, stepped forward only. For large results (export) and repeated
// statements (import) where a client-side copy would cost too much.
class Statement
{
public:
    enum class Step { Row, Done, Error };

    Statement() = default;
    Statement(Database& db, const QString& sql) { prepare(db, sql); }
    bool prepare(Database& db, const QString& sql);
    bool isValid() const { return m_stmt != nullptr || !m_serverSql.isEmpty(); }

    // Parameters are numbered from 0 here. The text must stay alive until the next step().
    bool bindText(int index, const QString& text);
    bool bindUtf8(int index, const char* data, int size); // copied by the engine
    bool bindNull(int index);

    Step step();
    // Steps a statement that returns no rows to its end; false on failure.
    bool run();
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

    Database* m_db = nullptr;
    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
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
    bool open(Database& db, const QString& sql, const QStringList& params = {});
    // Runs a statement that changes rows; rowsChanged() tells how many.
    bool exec(Database& db, const QString& sql, const QStringList& params = {});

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

    // Walking the rows, as a data set cursor does.
    void first() { m_current = 0; }
    void next()
    {
        if (m_current < recordCount())
            ++m_current;
    }
    bool eof() const { return m_current >= recordCount(); }
    int currentRow() const { return m_current; }
    void setCurrentRow(int row) { m_current = row; }

    Value value(int row, int column) const { return m_rows.at(row).at(column); }
    // The current row's value; throws when there is no current row or no such column.
    Value value(int column) const;
    Value value(const QString& name) const;
    // The current row's value as text, where a null raises the conversion error the windows show.
    QString text(const QString& name) const;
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
    int m_current = 0;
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
    enum class Kind { Deferred, Immediate };
    explicit Transaction(Database& db, Kind kind = Kind::Immediate);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool isActive() const { return m_active; }
    QString errorText() const { return m_error; }
    bool commit();
    void rollback();

private:
    Database& m_db;
    QString m_error;
    bool m_active = false;
};

} // namespace chouhao
