#pragma once

// The record: one row per change of the contest, written in the same transaction as the change, each
// row chained to the one before by SHA-256. The hash of the last row (the head) stands for the whole
// history; the list's fingerprint (Fingerprint.h) stands for the contestant list. Both are what an
// organiser publishes. With every change the number of records and the head are also written to the
// mark, so that a record dropped or cut short is found (RecordCheck.h).
//
// Canonical form (so anyone can recompute it from an export or the table): a record's hash is SHA-256
// over the previous record's hash (64 lowercase hex digits; 64 zeros for the first record) followed by
// each column from `seq` to `replaced`, in order, each written as "-" for a null or as its UTF-8 byte
// length in decimal, ":" and the UTF-8 bytes; then, each only when the record holds it, its `biaoshi`
// (an `order` record), `input` (a draw under a commitment), `commitment` (a `commit` or `reveal`
// record) and `seed` (a `reveal` record), in that order, written the same way. Records made before
// any of these columns was recorded hash as they always did.

#include "Database.h"
#include "Sha256.h"

#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <string>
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
inline const QString committed = QStringLiteral("commit"); // SHA-256 of a new seed, before the draws it decides
inline const QString revealed = QStringLiteral("reveal"); // the seed of the open commitment, which it closes
} // namespace kind

// How an order came to be, column `how`.
namespace how {
inline const QString desk = QStringLiteral("desk"); // drawn at the desk, the contestant present
inline const QString behalf = QStringLiteral("behalf"); // drawn on the contestant's behalf
inline const QString import = QStringLiteral("import"); // came with an imported list
inline const QString found = QStringLiteral("found"); // stood in a file made before the record
} // namespace how

// The event's columns, in the order of the hash. Flag (`biaoshi`) is the drawn flag an `order`
// record's rows came with; Input is the contestant's own digits of a draw made under a commitment
// (empty when none were given); Commitment is SHA-256 of the seed, as 64 lowercase hex digits; Seed is
// the revealed seed, as 64 lowercase hex digits. From Flag on, a column is hashed only when set.
enum Field {
    Uid,
    Group,
    Order,
    Size,
    Free,
    How,
    Reason,
    Mode,
    Rows,
    Fingerprint,
    File,
    Replaced,
    Flag,
    Input,
    Commitment,
    Seed,
    FieldCount
};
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
    static Event commit(const QString& commitment);
    static Event reveal(const QString& commitment, const QString& seed);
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

// A record as the store holds it, its texts as UTF-8 bytes that stay valid until the next record is
// read: for a walk over a long record that neither turns it into text nor holds it in memory.
struct EntryBytes
{
    qint64 seq = 0;
    std::string_view time, kind, prev, hash;
    std::array<std::optional<std::string_view>, FieldCount> fields;
};

// entryHash() of records read as bytes; one hasher serves a whole walk.
class EntryHasher
{
public:
    // 64 lowercase hex digits, valid until the next call.
    std::string_view hash(const EntryBytes& e);

private:
    std::string m_data;
    std::string m_fixed; // an item that is not UTF-8, as it reads as text
    Sha256 m_sha;
};

// Calls `each` with every record in order until it returns false.
Result<void> forEachEntry(Database& db, const std::function<bool(const EntryBytes&)>& each);

// Whether the data file holds the record table.
Result<bool> hasTable(Database& db);

// Inside the caller's transaction, for a store made before the record: makes the record table and
// its mark, with a first record fingerprinting the list as found (none for an empty list).
Result<void> beginHistory(Database& db);
// Inside the caller's transaction, for a store whose record came before the mark: makes the mark of
// the record as it stands.
Result<void> markHistory(Database& db);

// Whether `text` is one line: no line break nor any other control character.
bool isOneLine(const QString& text);
// `text` on one line: each control character and the backslash written as an escape (\n, \r, \t,
// \\, else \u and four hex digits), so that nothing read back from the record can begin a line of
// its own and the escapes can be undone.
QString oneLine(const QString& text);

// A write transaction whose changes are recorded. It begins at once (immediate, so no other writer
// runs in between). Rolled back unless committed.
class RecordTransaction
{
public:
    explicit RecordTransaction(Database& db);
    // Records inside a transaction the caller began and commits; commit() writes only the mark.
    enum JoinTag { Join };
    RecordTransaction(Database& db, JoinTag);
    ~RecordTransaction();
    RecordTransaction(const RecordTransaction&) = delete;
    RecordTransaction& operator=(const RecordTransaction&) = delete;

    bool isActive() const;
    QString errorText() const;
    Database& db() { return m_db; }

    // Appends one record after the head; false with errorText() when the insert fails.
    bool append(const Event& event);
    bool commit();
    void rollback();

private:
    bool writeMark();

    Database& m_db;
    std::optional<Transaction> m_tx;
    QString m_error;
    QString m_head; // of the last record appended, read at the first append
    qint64 m_seq = 0;
    bool m_headKnown = false;
    bool m_appended = false;
    Statement m_insert; // kept for a run of appends (an import's taken-over orders)
};

// The hash of the last record, or 64 zeros for an empty record; the engine's failure when it cannot be
// read.
Result<QString> head(Database& db);
// The number of records.
Result<qint64> count(Database& db);
// Every record, oldest first.
Result<std::vector<Entry>> entries(Database& db);

} // namespace chouhao::record
