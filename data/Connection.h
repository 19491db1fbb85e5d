#pragma once

// Inside the data layer: what each engine provides. The data file (SQLCipher through the SQLite C
// API) and the server (PostgreSQL through libpq) each implement it once, with the statements of
// their own dialect (SqlText); Database, Statement and Transaction hold one and carry no engine's
// state of their own.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "Result.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct sqlite3;

namespace chouhao {

struct SqlText;

// How long a statement waits for another process's lock before it fails with "database is locked".
inline constexpr int kBusyTimeoutMs = 5000;

// The texts and the quoting both engines use.
inline QString notOpenText()
{
    return QStringLiteral("数据库未打开");
}
inline QString outOfMemoryText()
{
    return QStringLiteral("内存不足");
}
// A name in double quotes, a double quote inside it doubled: both engines read names so.
inline QString quoteName(QString name)
{
    return QLatin1Char('"') + name.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

enum class TxKind {
    Deferred, // reads and writes; the engine takes locks as statements need them
    Immediate, // a writer: no other writer runs until it ends
    Snapshot, // reads only, every statement seeing the store as it stood at the first one
};

enum class StepResult { Row, Done, Error };

// One statement, prepared on its connection and stepped forward only. Parameters are numbered
// from 0; a null pointer binds SQL NULL. A failed step leaves its text in errorText().
class Cursor
{
public:
    virtual ~Cursor() = default;
    virtual Result<void> bind(int index, const char* utf8, int size) = 0;
    virtual StepResult step() = 0;
    // Back to the start with no parameters bound, ready to run again.
    virtual void reset() = 0;
    virtual int columnCount() const = 0;
    virtual QString columnName(int column) const = 0;
    // The column's text as UTF-8 bytes owned by the engine, valid until the next step.
    virtual const char* utf8(int column, int* size) const = 0;
    // The same bytes, or nothing for a null, in one call for rows read by the hundred thousand.
    virtual std::optional<std::string_view> bytes(int column) const = 0;
    virtual qint64 int64(int column) const = 0;
    virtual int rowsChanged() const = 0;
    virtual QString errorText() const = 0;
};

// Many rows into one table inside the caller's transaction, as fast as the engine takes them.
class BulkSink
{
public:
    virtual ~BulkSink() = default;
    virtual Result<void> add(const std::vector<std::string_view>& values) = 0;
    // Sends what is left; the engine's own failure of the load shows here.
    virtual Result<void> finish() = 0;
};

class Connection : public std::enable_shared_from_this<Connection>
{
public:
    virtual ~Connection() = default;

    // The statements of this engine's dialect.
    virtual const SqlText& sql() const = 0;
    // A column of the list read as text, as the fingerprint reads it: a name that is no column is an
    // error, never a text.
    virtual QString columnAsText(const QString& column) const = 0;
    // Failures are Lost when the server connection broke, Busy when another holder kept a lock
    // longer than the wait, Engine otherwise.
    virtual Result<std::unique_ptr<Cursor>> prepare(const QString& sql) = 0;
    // A statement without parameters and without rows.
    virtual Result<void> exec(const QString& sql) = 0;
    virtual QString beginText(TxKind kind) const = 0;
    virtual bool inTransaction() const = 0;
    // Inside a transaction: holds `group` against other desks until the transaction ends.
    virtual Result<void> lockGroup(const QString& group) = 0;
    // Inside a transaction: holds the record's head against every other appender until it ends.
    virtual Result<void> lockRecord() = 0;
    // Tables of the program's schema (the data file's, or the server's named schema).
    virtual Result<QStringList> tableNames() = 0;
    // The list's columns as the program sees them, in the table's order (the server's own
    // insertion-order column is not one of them).
    virtual Result<QStringList> listColumns() = 0;
    virtual Result<std::unique_ptr<BulkSink>> bulkInsert(const QString& table, const QStringList& columns) = 0;
    // Empties the list inside the caller's transaction.
    virtual Result<void> emptyList() = 0;
    // Whether a load of `rows` into an empty list drops the indexes and builds them again after.
    virtual bool rebuildsIndexes(qint64 rows) const = 0;
    // Whether every column of the list stores a text exactly as sent (a number column would not).
    virtual Result<bool> storesTextAsSent() = 0;
    // Before indexes are built again after a large load.
    virtual Result<void> prepareIndexBuild() = 0;
    // The engine keeps its own page cache for bulk work; a size (KiB) suits large loads.
    virtual std::optional<qint64> setPageCache(std::optional<qint64> kib) = 0;
    virtual Result<void> rekey(const QByteArray& newKey) = 0;
    virtual bool connectionLost() const = 0;
    // After tables were made or changed: statements that name the list's columns are written anew.
    virtual Result<void> schemaChanged() { return {}; }
    // The data file's path; empty for a server (backups of a server are the server's own).
    virtual QString filePath() const = 0;
    virtual sqlite3* fileHandle() const { return nullptr; }
    // The key the data file was opened with, for a copy of it encrypted alike (a backup); empty for a
    // server.
    virtual QByteArray fileKey() const { return {}; }
    // A second connection to the same data file that only reads and never waits for a lock, for work
    // beside this one inside this one's read transaction: while this connection holds its read lock
    // nothing can be written, so the second sees the same moment. Refused for a server, and for a
    // file in write-ahead mode, where a writer could commit in between.
    virtual Result<std::shared_ptr<Connection>> openReader() const
    {
        return fail(Fault::Refused, QStringLiteral("这个数据库不能另开只读连接"));
    }
    // The schema version the store holds; 0 for a store made before versions were kept.
    virtual Result<int> schemaVersion() = 0;
    virtual Result<void> setSchemaVersion(int version) = 0;
    // A server keeps its schema's tables to itself until `create`: a store without the list's
    // table is no contest store yet.
    virtual Result<bool> hasListTable() = 0;
};

} // namespace chouhao
