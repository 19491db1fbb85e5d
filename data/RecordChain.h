#pragma once

// The record: one row per change of the contest, written in the same transaction as the change, each
// row chained to the one before by SHA-256. The hash of the last row (the head) stands for the whole
// history; the list's fingerprint (Fingerprint.h) stands for the contestant list. Both are what an
// organiser publishes. With every change the number of records and the head are also written to the
// mark, so that a record dropped or cut short is found (RecordCheck.h).
//
// Canonical form (so anyone can recompute it from the record's lossless log or the table): a record's
// hash is SHA-256 over the previous record's hash (64 lowercase hex digits; 64 zeros for the first
// record), the two bytes "v2", then `seq`, `time`, `event` and every column from `uid` to `seed`, in
// the table's hash order, each written as "-" for a null or as its UTF-8 byte length in decimal, ":" and
// the UTF-8 bytes. Records written before this form (form one) lack the "v2" and wrote `biaoshi`,
// `input`, `commitment` and `seed` only when set; they keep their hashes. Each kind of event holds only
// its own columns (columnsProblem), so neither form lets a value move between columns unseen, and no
// record reads both ways: form one's bytes after the previous hash begin with a digit.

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

enum class Form { One, Two };
inline constexpr char kFormTwoTag[] = "v2";

// SHA-256 over prev and the canonical encoding of the entry's columns, as lowercase hex.
QString entryHash(const Entry& e, Form form = Form::Two);

// What is wrong with a record of `kind` whose columns `set` hold a value: a column another kind owns,
// a column its kind needs left empty, or a kind the program never writes; empty when nothing.
QString columnsProblem(std::string_view kind, const std::array<bool, FieldCount>& set);

// A record as the store holds it, its texts as UTF-8 bytes that stay valid until the next record is
// read: for a walk over a long record that neither turns it into text nor holds it in memory.
struct EntryBytes
{
    qint64 seq = 0;
    std::string_view time, kind, prev, hash;
    std::array<std::optional<std::string_view>, FieldCount> fields;
};

// entryHash() of records read as bytes, every item UTF-8; one hasher serves a whole walk.
class EntryHasher
{
public:
    // 64 lowercase hex digits, valid until the next call.
    std::string_view hash(const EntryBytes& e, Form form);

private:
    std::string m_data;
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
    // The head the last append left; before the first, read from the store.
    QString head();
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

// The commitment the record leaves open (its last `commit` record, when no `reveal` follows it), as 64
// hex digits; nothing when none is open.
Result<std::optional<QString>> openCommitment(Database& db);
// The kept seed (table `fair_seed`) of the commitment the record leaves open, `recordOpen`, as 32 bytes:
// the seed table must hold one unrevealed row for it and none otherwise, and the seed must give the
// commitment. Nothing when neither holds an open commitment; Refused, saying what disagrees, else.
Result<std::optional<QByteArray>> keptSeed(Database& db, const std::optional<QString>& recordOpen);
// Every record, oldest first.
Result<std::vector<Entry>> entries(Database& db);

} // namespace chouhao::record
