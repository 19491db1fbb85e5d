#pragma once

// The store: the encrypted data file (SQLCipher through the SQLite C API) or, for several desks on
// one contest, a PostgreSQL server (libpq). Each engine is a Connection of its own with the
// statements of its own dialect (sql()); Database, Statement, Query and Transaction work the same
// on either. A store is brought to the program's schema version when it is opened.
// Every call hands back a Result: the value, or the failure's kind with the engine's own text;
// callers decide what to show.

#include "Connection.h"
#include "Result.h"
#include "Statements.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace chouhao {

// A column value as the program handles it: text, or SQL NULL (std::nullopt).
using Value = std::optional<QString>;

// One connection to a store. It may pass from one thread to another, but is never used by two at once:
// a data file's engine is opened without a lock of its own.
class Database
{
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens an existing data file with the given key and brings it to the program's schema version.
    // Every file is read and written in SQLCipher's version-3 format, so a file made here opens with
    // SQLCipher 3 and 4 builds alike.
    [[nodiscard]] Result<void> open(const QString& path, const QByteArray& key);
    // Creates a new, empty encrypted file (no tables yet); refuses to touch an existing one.
    [[nodiscard]] Result<void> create(const QString& path, const QByteArray& key);
    // Connects to a PostgreSQL server (see connectServer) and brings the contest's tables to the
    // program's schema version. A schema without them is refused unless `forCreate`: only making a
    // new store makes tables.
    [[nodiscard]] Result<void> connect(const QString& connectionString, const QByteArray& password,
                                       const QString& schema = QString(), bool forCreate = false);
    // A second connection to `store`'s data file that only reads (see Connection::openReader).
    [[nodiscard]] Result<void> openReaderOf(const Database& store);
    // Lets the connection go; statements still alive keep it until they are gone.
    void close();
    bool isOpen() const { return m_conn != nullptr; }

    // The statements of the open store's dialect.
    const SqlText& sql() const { return m_conn ? m_conn->sql() : fileSql(); }
    // A column of the list read as text, in the open store's dialect.
    QString columnAsText(const QString& column) const;

    // Runs statements without parameters and without rows (BEGIN, CREATE INDEX …).
    [[nodiscard]] Result<void> exec(const QString& sql);
    // Names of the program's tables.
    [[nodiscard]] Result<QStringList> tableNames();
    // The list's columns, in the table's order.
    [[nodiscard]] Result<QStringList> listColumns();
    // Re-encrypts the whole data file with a new key, in the same format.
    [[nodiscard]] Result<void> rekey(const QByteArray& newKey);
    // Whether the connection is inside a transaction.
    bool inTransaction() const;
    // Inside a transaction: holds `group` against other desks until the transaction ends.
    [[nodiscard]] Result<void> lockGroup(const QString& group);
    // Inside a transaction: holds the record's head against every other appender until it ends.
    [[nodiscard]] Result<void> lockRecord();
    // After tables were made: statements that name the list's columns are written anew.
    [[nodiscard]] Result<void> schemaChanged();

    // The data file's path, empty for a server.
    QString filePath() const { return m_conn ? m_conn->filePath() : QString(); }
    // The data file's engine handle (online backups); null for a server.
    sqlite3* handle() const { return m_conn ? m_conn->fileHandle() : nullptr; }
    Connection* connection() const { return m_conn.get(); }
    // Whether the server connection broke (the network dropped, the server ended it); the next
    // statement outside a transaction connects again.
    bool connectionLost() const;

private:
    Result<void> attach(Result<std::shared_ptr<Connection>> conn, bool forCreate);

    // Shared with the statements prepared on it, so that none can outlive the connection.
    std::shared_ptr<Connection> m_conn;
};

// A failure of a step on `db` with the engine's text: Lost when the server connection broke.
Failure storeFailure(const Database& db, QString text);

// One prepared statement, stepped forward only. For large results (export) and repeated
// statements (import) where a client-side copy would cost too much. It holds its connection: a
// statement that outlives the Database object it was prepared on still works on that connection.
class Statement
{
public:
    using Step = StepResult;

    Statement() = default;
    // Check isValid() (or errorText()) before use.
    Statement(Database& db, const QString& sql) { (void)prepare(db, sql); }
    [[nodiscard]] Result<void> prepare(Database& db, const QString& sql);
    bool isValid() const { return m_cursor != nullptr; }

    // Parameters are numbered from 0 here; the engine copies each value.
    [[nodiscard]] Result<void> bindText(int index, const QString& text);
    [[nodiscard]] Result<void> bindUtf8(int index, const char* data, int size);
    [[nodiscard]] Result<void> bindNull(int index);

    // A failed step leaves its text in errorText().
    [[nodiscard]] Step step();
    // Steps a statement that returns no rows to its end.
    [[nodiscard]] Result<void> run();
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    // The column's text as UTF-8 bytes owned by the engine, valid until the next step.
    const char* utf8(int column, int* size) const;
    // The column's bytes as utf8() gives them, or nothing for a null.
    std::optional<std::string_view> bytes(int column) const;
    Value value(int column) const;
    qint64 int64(int column) const;

    // Rows changed by the statement.
    int rowsChanged() const;

    QString errorText() const { return m_cursor && m_error.isEmpty() ? m_cursor->errorText() : m_error; }
    // The last failure with its kind: Lost when the server connection broke.
    Failure failure() const;

private:
    std::unique_ptr<Cursor> m_cursor;
    // The connection the cursor holds, for the kind of a failure.
    Connection* m_conn = nullptr;
    QString m_error;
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
    [[nodiscard]] Result<void> open(Database& db, const QString& sql, const QStringList& params = {});
    // Runs a statement that changes rows; rowsChanged() tells how many.
    [[nodiscard]] Result<void> exec(Database& db, const QString& sql, const QStringList& params = {});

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
    using Kind = TxKind;
    explicit Transaction(Database& db, Kind kind = Kind::Immediate);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool isActive() const { return m_active; }
    // Why the transaction did not begin, or why the commit failed.
    QString errorText() const { return m_failure.text; }
    const Failure& failure() const { return m_failure; }
    [[nodiscard]] Result<void> commit();
    void rollback();

private:
    Database& m_db;
    Failure m_failure;
    bool m_active = false;
};

} // namespace chouhao
