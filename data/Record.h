#pragma once

// The record: one row per change of the contest, written in the same transaction as the change, each
// row chained to the one before by SHA-256. The hash of the last row (the head) stands for the whole
// history; the list's fingerprint stands for the contestant list. Both are what an organiser publishes.
//
// Canonical forms (so anyone can recompute them from an export or the table):
// - A record's hash is SHA-256 over the previous record's hash (64 lowercase hex digits; 64 zeros for
//   the first record) followed by each column from `seq` to `replaced`, in order, each written as
//   "-" for a null or as its UTF-8 byte length in decimal, ":" and the UTF-8 bytes; then, only when the
//   record holds one (an `order` record), its `biaoshi` written the same way. Records made before
//   `biaoshi` was recorded hash as they always did.
// - The list's fingerprint is SHA-256 over the table's column names other than `sunxu` and `biaoshi`,
//   then every row's values of those columns; every item written as above and each row (the names
//   first) ended by a line feed; the rows sorted column by column, values compared as UTF-8 bytes, a
//   null first. Drawing and voiding leave it alone; any other change of the list changes it.

#include "Database.h"

#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace chouhao::record {

// Event kinds, as stored in column `event`.
namespace kind {
inline const QString found = QStringLiteral("found"); // first record of a file made before the record
inline const QString imported = QStringLiteral("import"); // list imported
inline const QString order = QStringLiteral("order"); // an order that came with the list, taken over
inline const QString drawn = QStringLiteral("draw"); // order drawn
inline const QString voided = QStringLiteral("void"); // draw voided
inline const QString password = QStringLiteral("password"); // operator password changed
inline const QString restored = QStringLiteral("restore"); // data file restored from a backup
} // namespace kind

// How an order came to be, column `how`.
namespace how {
inline const QString desk = QStringLiteral("desk"); // drawn at the desk, the contestant present
inline const QString behalf = QStringLiteral("behalf"); // drawn on the contestant's behalf
inline const QString import = QStringLiteral("import"); // came with an imported list
inline const QString found = QStringLiteral("found"); // stood in a file made before the record
} // namespace how

// The event's columns, in the order of the hash. Flag (`biaoshi`) is the drawn flag an `order`
// record's rows came with; it is hashed only when set.
enum Field { Uid, Group, Order, Size, Free, How, Reason, Mode, Rows, Fingerprint, File, Replaced, Flag, FieldCount };
const char* fieldName(Field f);

struct Event
{
    QString kind;
    std::array<Value, FieldCount> fields;

    Event& set(Field f, const QString& value)
    {
        fields[f] = value;
        return *this;
    }
    Value get(Field f) const { return fields[f]; }

    static Event draw(const QString& uid, const QString& group, int order, int size, int free, const QString& how);
    static Event voidDraw(const QString& uid, const QString& group, const QString& order, const QString& reason);
    static Event passwordChanged();
    static Event restore(const QString& file, const QString& replacedHead, const QString& fingerprint);
};

struct Entry
{
    qint64 seq = 0;
    QString time; // UTC, ISO 8601 with milliseconds
    Event event;
    QString prev;
    QString hash;
};

inline const QString kZeroHash = QString(64, QLatin1Char('0'));

// SHA-256 over prev and the canonical encoding of the entry's columns, as lowercase hex.
QString entryHash(const Entry& e);

// Whether the data file holds the record table.
std::optional<bool> hasTable(Database& db, QString* error);

// Makes the record table when the file has none yet (a file made before the record), with a first
// record fingerprinting the list as found. Safe to call on every open; a read-only file is left alone.
// A file whose mark says it held records refuses: its history is never begun afresh.
bool ensure(Database& db, QString* error);

// Whether `text` is one line: no line break nor any other control character.
bool isOneLine(const QString& text);
// `text` on one line: each control character and the backslash written as an escape (\n, \r, \t,
// \\, else \u and four hex digits), so that nothing read back from the record can begin a line of
// its own and the escapes can be undone.
QString oneLine(const QString& text);

// A write transaction whose changes are recorded. It begins at once (immediate, so no other writer
// runs in between) and, when the file has no record yet, first records the list as found, before
// the caller changes anything. Rolled back unless committed.
class RecordTransaction
{
public:
    explicit RecordTransaction(Database& db);
    ~RecordTransaction();
    RecordTransaction(const RecordTransaction&) = delete;
    RecordTransaction& operator=(const RecordTransaction&) = delete;

    bool isActive() const { return m_tx.isActive() && m_ready; }
    QString errorText() const { return m_error.isEmpty() ? m_tx.errorText() : m_error; }
    Database& db() { return m_db; }

    // Appends one record after the head; false with errorText() when the insert fails.
    bool append(const Event& event);
    bool commit();
    void rollback() { m_tx.rollback(); }

private:
    bool prepareInsert(bool withFlag);
    bool writeMark();

    Database& m_db;
    Transaction m_tx;
    QString m_error;
    QString m_head; // of the last record appended, read at the first append
    qint64 m_seq = 0;
    bool m_headKnown = false;
    bool m_appended = false;
    bool m_markTable = false; // whether the file holds the mark, read at the first append
    Statement m_insert; // kept for a run of appends (an import's taken-over orders)
    bool m_insertWithFlag = false;
    bool m_flagColumn = false; // the record table has column `biaoshi` (looked at for the first flag)
    bool m_ready = false;
};

// The hash of the last record, or 64 zeros for an empty record; nullopt when it cannot be read.
std::optional<QString> head(Database& db, QString* error);
// The number of records.
std::optional<qint64> count(Database& db, QString* error);
// The fingerprint of a list given row by row, in any order: each row's values of the fingerprinted
// columns (the table's columns other than `sunxu` and `biaoshi`, in the table's order). Rows are sorted
// within about `memoryBytes` of memory (0: the default), the rest in encrypted temporary runs.
class FingerprintBuilder
{
public:
    explicit FingerprintBuilder(const QStringList& columns, qint64 memoryBytes = 0);
    ~FingerprintBuilder();
    FingerprintBuilder(const FingerprintBuilder&) = delete;
    FingerprintBuilder& operator=(const FingerprintBuilder&) = delete;

    // A null value is std::nullopt. False when a run could not be written (*error says why).
    [[nodiscard]] bool add(const std::vector<std::optional<std::string_view>>& values, QString* error);
    // Call once, after the last row.
    std::optional<QString> finish(QString* error);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
// Which of the table's columns the fingerprint covers: all but `sunxu` and `biaoshi`.
bool isFingerprinted(const QString& column);

// The fingerprint of the list as it stands.
// The rows (of either store) are sorted here within about `memoryBytes` of memory (0: the default), the rest in
// encrypted temporary runs; the result is the same whatever the amount.
std::optional<QString> listFingerprint(Database& db, QString* error, qint64 memoryBytes = 0);
// The fingerprint in the last record that holds one (import, found, restore); empty when none.
std::optional<QString> lastFingerprint(Database& db, QString* error);
// Every record, oldest first.
std::optional<std::vector<Entry>> entries(Database& db, QString* error);

// Records an import inside its transaction: the mode, the rows loaded, the list's fingerprint after the
// import, and one `order` record per contestant and group whose rows came with an order already
// (rows with a rowid above `rowidBefore`). Returns the fingerprint, or nullopt with *error.
// `fingerprint`, when given, is the list's fingerprint as the import computed it from what it stored;
// `withOrders` false says that no row it stored came with an order, so none is looked for.
std::optional<QString> recordImport(RecordTransaction& tx, bool overwrite, qint64 rows, qint64 rowidBefore,
                                    QString* error, const std::optional<QString>& fingerprint = std::nullopt,
                                    bool withOrders = true);
// The highest rowid of `user` (0 for an empty table), read before an import.
std::optional<qint64> lastUserRowid(Database& db, QString* error);

struct Verdict
{
    bool ok = false;
    qint64 records = 0;
    QString head;
    QString fingerprint; // the list's, when the record holds one (and so it was checked)
    QString problem; // the first record or row that disagrees, in words
};

// Recomputes the chain, holds it against the file's mark (the number of records and the head written
// with every change: a file that held records keeps holding at least as many) and checks the table
// against it: every row's order and drawn flag are what the record last says of its contestant and
// group (a draw, a void, or the pair it came with), no order stands twice in a group (read as numbers,
// as the draw reads them), and the list's fingerprint is the one last recorded. Only reads.
Verdict verify(Database& db);

} // namespace chouhao::record
