/*
 * Writes, reads back and hashes a chain of records in which a row's hash also covers the hash of
 * the row before it. RecordTransaction is the write path: its first append takes the lock, reads
 * the last row and compares it with the mark, later appends continue from the cached number and
 * head, and commit rewrites the mark before the transaction ends. Reading goes through
 * forEachEntry, which hands out rows as bytes; entries turns them into text, while EntryHasher
 * rehashes the bytes directly. EntryHasher and entryHash must yield the same bytes, and append and
 * forEachEntry must agree on column positions.
 */
#include "RecordChain.h"

#include "Clock.h"
#include "Fingerprint.h"
#include "RecordDetail.h"
#include "Sha256.h"

#include <QDateTime>

#include <algorithm>
#include <charconv>

namespace chouhao::record {

using namespace detail;

namespace {

// Indexed by Field, so the order must follow the enum. A field added there without a name here
// would leave a null pointer at the end of the array.
const char* const kFieldNames[FieldCount]
    = { "uid",  "group",       "sunxu", "size",     "free",    "how",   "reason",     "mode",
        "rows", "fingerprint", "file",  "replaced", "biaoshi", "input", "commitment", "seed" };

// The mark (see RecordDetail.h).
const QString kMark = QStringLiteral("record_mark");

Result<bool> tableExists(Database& db, const QString& name)
{
    const Result<QStringList> names = db.tableNames();
    if (!names)
        return storeFailure(db, names.errorText());
    return names->contains(name, Qt::CaseInsensitive);
}

// A change refused because the record is not what the mark says: a new history is never begun on
// top of a damaged one.
QString refusal(const QString& problem)
{
    return QStringLiteral("记录有误（%1），未做任何更改；请从备份恢复数据文件。").arg(problem);
}

QString nowText()
{
    return now().toUTC().toString(Qt::ISODateWithMs);
}

Result<qint64> userRowCount(Database& db)
{
    // Anything but a row counts as a failure, Done included, so an unread count is not mistaken
    // for an empty list.
    Statement st(db, db.sql().userCount);
    if (!st.isValid() || st.step() != Statement::Step::Row)
        return storeFailure(db, st.errorText());
    return st.int64(0);
}

// The first record of a list made before the record: the list as found, and each order it holds.
Result<void> recordFound(RecordTransaction& tx)
{
    Database& db = tx.db();
    const Result<qint64> rows = userRowCount(db);
    if (!rows)
        return rows.failure();
    if (*rows == 0)
        return {}; // an empty list: nothing to speak for
    const Result<QString> print = listFingerprint(db);
    if (!print)
        return print.failure();
    Event found;
    found.kind = kind::found;
    found.set(Rows, QString::number(*rows)).set(Fingerprint, *print);
    if (!tx.append(found))
        return storeFailure(db, tx.errorText());
    // Runs after the found record is appended, in the same transaction, so the taken-over orders
    // chain on behind it.
    return recordTakenOrders(tx, 0, how::found);
}

} // namespace

// Tells three states apart for markProblem: no table (`table` false), a table without a row (`set`
// false), and a row with its count and head. A missing mark is a value, not a failure; a failure
// means the store could not be read.
Result<Mark> detail::readMark(Database& db)
{
    Mark m;
    const Result<bool> table = tableExists(db, kMark);
    if (!table)
        return table.failure();
    m.table = *table;
    if (!m.table)
        return m;
    Statement st(db, db.sql().markRead);
    if (!st.isValid())
        return storeFailure(db, st.errorText());
    switch (st.step()) {
        case Statement::Step::Row:
            m.set = true;
            m.records = st.int64(0);
            m.head = st.value(1).value_or(QString());
            return m;
        case Statement::Step::Done:
            return m;
        case Statement::Step::Error:
            break;
    }
    return storeFailure(db, st.errorText());
}

// Returns an empty string when mark and record agree. The checks run from the broadest loss to the
// narrowest, and each relies on the ones before it: `m.records` and `m.head` mean something once
// `m.set` is known to be true.
QString detail::markProblem(const Mark& m, bool recordTable, qint64 records, const QString& head)
{
    // Every store has its mark since it has a record (a store made before either gets both at once).
    if (!m.table)
        return QStringLiteral("记录的标记不见了");
    if (!m.set)
        return QStringLiteral("记录的标记被清空了");
    const QString held = QStringLiteral("此数据文件曾有 %1 条记录（记录头 %2）").arg(m.records).arg(m.head);
    if (!recordTable)
        return QStringLiteral("记录表不见了：") + held;
    // With 10 records marked and 7 present, the text names records 8 to 10; with 9 present, it
    // names record 10 alone.
    if (records < m.records) {
        const QString missing = records + 1 == m.records
            ? QStringLiteral("第 %1 条记录").arg(m.records)
            : QStringLiteral("第 %1 至第 %2 条记录").arg(records + 1).arg(m.records);
        return missing + QStringLiteral("不见了：") + held + QStringLiteral("，现在只有 %1 条").arg(records);
    }
    // Reached with as many records as marked or more, so this catches surplus rows and a last row
    // whose hash differs.
    if (records != m.records || head != m.head)
        return QStringLiteral("记录与数据文件的标记不符：现有 %1 条记录（记录头 %2），标记的是 %3 条（记录头 %4）")
            .arg(records)
            .arg(head)
            .arg(m.records)
            .arg(m.head);
    return {};
}

const char* fieldName(Field f)
{
    return kFieldNames[f];
}

// Numbers are stored as decimal text because the fields hold text and the hash is taken over that
// text. Input stays null here, which form two hashes as "-", unlike an empty input.
Event Event::draw(const QString& uid, const QString& group, int order, int size, int free, const QString& how)
{
    Event e;
    e.kind = kind::drawn;
    e.set(Uid, uid)
        .set(Group, group)
        .set(Order, QString::number(order))
        .set(Size, QString::number(size))
        .set(Free, QString::number(free))
        .set(How, how);
    return e;
}

Event Event::voidDraw(const QString& uid, const QString& group, const QString& order, const QString& reason)
{
    Event e;
    e.kind = kind::voided;
    e.set(Uid, uid).set(Group, group).set(Order, order).set(Reason, reason);
    return e;
}

Event Event::passwordChanged()
{
    Event e;
    e.kind = kind::password;
    return e;
}

Event Event::restore(const QString& file, const QString& replacedHead, const QString& fingerprint)
{
    Event e;
    e.kind = kind::restored;
    e.set(File, file).set(Replaced, replacedHead).set(Fingerprint, fingerprint);
    return e;
}

Event Event::commit(const QString& commitment)
{
    Event e;
    e.kind = kind::committed;
    e.set(Commitment, commitment);
    return e;
}

Event Event::reveal(const QString& commitment, const QString& seed)
{
    Event e;
    e.kind = kind::revealed;
    e.set(Commitment, commitment).set(Seed, seed);
    return e;
}

// The length before each value fixes where it ends: "ab" then "c" gives 2:ab1:c, while "a" then
// "bc" gives 1:a2:bc. `e.hash` is not read, so the result can be compared with it.
QString entryHash(const Entry& e, Form form)
{
    QByteArray data = e.prev.toLatin1();
    if (form == Form::Two)
        data += kFormTwoTag;
    encode(data, text(QString::number(e.seq)));
    encode(data, text(e.time));
    encode(data, text(e.event.kind));
    // In form one a null before Flag still adds its "-", but a null from Flag on adds nothing;
    // form two encodes all the columns.
    for (int f = 0; f < FieldCount; ++f)
        if (form == Form::Two || f < Flag || e.event.fields[f])
            encode(data, e.event.fields[f]);
    return Sha256::of(data);
}

namespace {

// The columns each kind of event may hold; `required` among them must be set.
struct KindColumns
{
    const char* kind;
    // These lists do not own their elements. The elements live as long as kKindColumns because
    // they are written inside its initializer; a KindColumns filled by assignment would be left
    // pointing at dead storage.
    std::initializer_list<Field> may;
    std::initializer_list<Field> required;
};

// The strings must equal the constants in namespace kind. A new kind, or a new column for an
// existing kind, has to be entered here or columnsProblem reports such records.
const KindColumns kKindColumns[] = {
    { "found", { Rows, Fingerprint }, {} },
    { "import", { Mode, Rows, Fingerprint }, {} },
    { "order", { Uid, Group, Order, How, Flag }, {} },
    { "draw", { Uid, Group, Order, Size, Free, How, Input }, {} },
    { "void", { Uid, Group, Order, Reason }, {} },
    { "password", {}, {} },
    { "restore", { File, Replaced, Fingerprint }, {} },
    { "commit", { Commitment }, { Commitment } },
    { "reveal", { Commitment, Seed }, { Commitment, Seed } },
};

} // namespace

// Reports the first problem found, looking for foreign columns before missing ones: a "commit"
// record with a seed but no commitment is reported for the seed. Outside `required`, a null column
// is accepted.
QString columnsProblem(std::string_view kind, const std::array<bool, FieldCount>& set)
{
    for (const KindColumns& k : kKindColumns) {
        if (kind != k.kind)
            continue;
        for (int f = 0; f < FieldCount; ++f)
            if (set[size_t(f)] && std::find(k.may.begin(), k.may.end(), Field(f)) == k.may.end())
                return QStringLiteral("记录种类 %1 不应有 %2 列的值")
                    .arg(QLatin1String(k.kind), QLatin1String(kFieldNames[f]));
        for (const Field f : k.required)
            if (!set[size_t(f)])
                return QStringLiteral("记录种类 %1 缺少 %2 列的值")
                    .arg(QLatin1String(k.kind), QLatin1String(kFieldNames[f]));
        return {};
    }
    return QStringLiteral("未知的记录种类 %1").arg(QString::fromUtf8(kind.data(), qsizetype(kind.size())));
}

Result<bool> hasTable(Database& db)
{
    return tableExists(db, QStringLiteral("record"));
}

namespace {

// A character that breaks a line or does something other than stand for itself.
bool isControl(QChar c)
{
    // The line and paragraph separators U+2028 and U+2029 are not in the control category, so
    // their own categories are tested too.
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

} // namespace

bool isOneLine(const QString& text)
{
    return std::none_of(text.begin(), text.end(), isControl);
}

QString oneLine(const QString& text)
{
    // A backslash rules out the shortcut even on a single line; otherwise a literal backslash
    // followed by n would read the same as an escaped line break.
    if (isOneLine(text) && !text.contains(QLatin1Char('\\')))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == u'\\')
            out += QLatin1String("\\\\");
        else if (c == u'\n')
            out += QLatin1String("\\n");
        else if (c == u'\r')
            out += QLatin1String("\\r");
        else if (c == u'\t')
            out += QLatin1String("\\t");
        else if (isControl(c))
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// An empty record is marked with 0 and 64 zeros, which is the state append expects before the
// first record.
Result<void> markHistory(Database& db)
{
    const Result<qint64> records = count(db);
    if (!records)
        return records.failure();
    const Result<QString> last = head(db);
    if (!last)
        return last.failure();
    if (const Result<void> made = db.exec(db.sql().createMark); !made)
        return storeFailure(db, made.errorText());
    Statement put;
    if (!put.prepare(db, db.sql().markPut) || !put.bindText(0, QString::number(*records)) || !put.bindText(1, *last)
        || !put.run())
        return storeFailure(db, put.errorText());
    return {};
}

Result<void> beginHistory(Database& db)
{
    if (const Result<void> made = db.exec(db.sql().createRecord); !made)
        return storeFailure(db, made.errorText());
    // The mark must exist before the first append, which refuses to write when mark and record
    // disagree. It starts at 0 records, and the commit below rewrites it if anything was appended.
    if (Result<void> marked = markHistory(db); !marked)
        return marked;
    RecordTransaction tx(db, RecordTransaction::Join);
    if (Result<void> found = recordFound(tx); !found)
        return found;
    if (!tx.commit())
        return storeFailure(db, tx.errorText());
    return {};
}

// --- RecordTransaction -------------------------------------------------------------------------

RecordTransaction::RecordTransaction(Database& db)
    : m_db(db)
{
    m_tx.emplace(db);
}

RecordTransaction::RecordTransaction(Database& db, JoinTag)
    : m_db(db)
{
}

bool RecordTransaction::isActive() const
{
    // When joined, m_tx is empty and the caller's transaction is the one that counts.
    return m_tx ? m_tx->isActive() : m_db.inTransaction();
}

QString RecordTransaction::errorText() const
{
    return m_error.isEmpty() && m_tx ? m_tx->errorText() : m_error;
}

void RecordTransaction::rollback()
{
    // When joined this does nothing: undoing the changes is left to the caller who began the
    // transaction.
    if (m_tx)
        m_tx->rollback();
}

RecordTransaction::~RecordTransaction() = default;

QString RecordTransaction::head()
{
    // A failed read yields an empty string, whereas an empty record yields 64 zeros. The free
    // function needs its namespace because this member hides it.
    return m_headKnown ? m_head : record::head(m_db).value_or(QString());
}

// The first call checks the stored history; later calls trust m_seq and m_head, so nothing else
// may append within the same transaction. If a check fails, m_headKnown stays false and the next
// call checks again.
bool RecordTransaction::append(const Event& event)
{
    if (!isActive()) {
        // An earlier error is kept, since it is more likely to tell why the transaction ended.
        if (m_error.isEmpty())
            m_error = QStringLiteral("没有事务");
        return false;
    }
    if (!m_headKnown) {
        // Desks on a server append one at a time, from reading the head to the commit, so that the
        // record stays one chain; the data file's write transaction already holds the whole file.
        if (const Result<void> locked = m_db.lockRecord(); !locked) {
            m_error = locked.errorText();
            return false;
        }
        // Never a record on top of a history taken away: the mark holds what the record held.
        const Result<bool> recordTable = tableExists(m_db, QStringLiteral("record"));
        if (!recordTable) {
            m_error = recordTable.errorText();
            return false;
        }
        if (!*recordTable) {
            const Result<Mark> mark = readMark(m_db);
            if (!mark) {
                m_error = mark.errorText();
                return false;
            }
            // The zero count and empty head are not looked at: markProblem returns on the missing
            // table, or on a missing or empty mark, before comparing them.
            m_error = refusal(markProblem(*mark, false, 0, {}));
            return false;
        }
        Statement last(m_db, m_db.sql().recordLast);
        if (!last.isValid()) {
            m_error = last.errorText();
            return false;
        }
        switch (last.step()) {
            case Statement::Step::Row:
                m_seq = last.int64(0);
                m_head = last.value(1).value_or(QString());
                break;
            case Statement::Step::Done:
                // m_seq is still 0 here, so the first record gets number 1.
                m_head = kZeroHash;
                break;
            case Statement::Step::Error:
                m_error = last.errorText();
                return false;
        }
        // Never a record on top of a history cut short: the mark holds what the record held.
        const Result<Mark> mark = readMark(m_db);
        if (!mark) {
            m_error = mark.errorText();
            return false;
        }
        // The last number stands for the count of records, which holds because append numbers rows
        // from 1 without gaps. A mark written by markHistory from a real count has to match it.
        if (const QString problem = markProblem(*mark, true, m_seq, m_head); !problem.isEmpty()) {
            m_error = refusal(problem);
            return false;
        }
        m_headKnown = true;
    }
    Entry e;
    e.seq = m_seq + 1;
    e.time = nowText();
    e.event = event;
    e.prev = m_head;
    // Comes last because the hash covers the number, time, event and previous hash set above. The
    // same time text is hashed and stored, so it can be recomputed from the row.
    e.hash = entryHash(e);

    if (!m_insert.isValid() && !m_insert.prepare(m_db, m_db.sql().recordInsert)) {
        m_error = m_insert.errorText();
        return false;
    }
    m_insert.reset();
    // Null must be stored as null and not as empty text, because the two hash differently: "-"
    // against "0:".
    const auto bind
        = [&](int index, const Value& v) { return (v ? m_insert.bindText(index, *v) : m_insert.bindNull(index)).ok(); };
    // Positions are 0 to 2 for number, time and kind, 3 to 14 for Uid to Replaced, 15 and 16 for
    // the two hashes, and 17 to 20 for Flag to Seed. forEachEntry reads by the same offsets, so a
    // change here has to be made there too.
    bool ok = m_insert.bindText(0, QString::number(e.seq)) && m_insert.bindText(1, e.time)
        && m_insert.bindText(2, e.event.kind);
    for (int f = 0; ok && f < Flag; ++f)
        ok = bind(3 + f, e.event.fields[f]);
    ok = ok && m_insert.bindText(3 + Flag, e.prev) && m_insert.bindText(4 + Flag, e.hash);
    for (int f = Flag; ok && f < FieldCount; ++f)
        ok = bind(5 + f, e.event.fields[f]);
    ok = ok && m_insert.run();
    if (!ok) {
        m_error = m_insert.errorText();
        return false;
    }
    // Advanced after the insert has succeeded, so a failed append leaves the cached head at the
    // last stored row.
    m_seq = e.seq;
    m_head = e.hash;
    m_appended = true;
    return true;
}

// Clears before putting, so the new count and head replace the old ones. It runs in the
// transaction that holds the appends, so record and mark change together or not at all.
bool RecordTransaction::writeMark()
{
    Statement clear(m_db, m_db.sql().markClear);
    Statement put(m_db, m_db.sql().markPut);
    if (!clear.run()) {
        m_error = clear.errorText();
        return false;
    }
    if (!put.isValid() || !put.bindText(0, QString::number(m_seq)) || !put.bindText(1, m_head) || !put.run()) {
        m_error = put.errorText();
        return false;
    }
    return true;
}

bool RecordTransaction::commit()
{
    if (!isActive()) {
        if (m_error.isEmpty() && m_tx)
            m_error = m_tx->errorText();
        return false;
    }
    m_insert = Statement(); // a pending statement would keep the commit from finishing its read
    // Without an append the mark is left as it is, since m_seq and m_head may never have been
    // read.
    if (m_appended && !writeMark())
        return false;
    if (!m_tx)
        return true; // the caller's transaction commits
    return m_tx->commit().ok();
}

// --- Reading -----------------------------------------------------------------------------------

Result<QString> head(Database& db)
{
    Statement st(db, db.sql().recordLast);
    if (!st.isValid())
        return storeFailure(db, st.errorText());
    switch (st.step()) {
        case Statement::Step::Row:
            return st.value(1).value_or(QString());
        case Statement::Step::Done:
            return kZeroHash;
        case Statement::Step::Error:
            break;
    }
    return storeFailure(db, st.errorText());
}

Result<qint64> count(Database& db)
{
    Statement st(db, db.sql().recordCount);
    if (!st.isValid() || st.step() != Statement::Step::Row)
        return storeFailure(db, st.errorText());
    return st.int64(0);
}

// Stopping early because `each` returned false also counts as success; a caller that needs to know
// must note it itself.
Result<void> forEachEntry(Database& db, const std::function<bool(const EntryBytes&)>& each)
{
    Statement st(db, db.sql().recordAll);
    if (!st.isValid())
        return storeFailure(db, st.errorText());
    // One object is reused for all rows and its views point into the statement's data, so `each`
    // must copy what it wants to keep.
    EntryBytes e;
    Statement::Step step;
    while ((step = st.step()) == Statement::Step::Row) {
        e.seq = st.int64(0);
        // A null time, kind or hash becomes an empty view, while the event's fields keep null and
        // empty apart.
        e.time = st.bytes(1).value_or(std::string_view());
        e.kind = st.bytes(2).value_or(std::string_view());
        for (int f = 0; f < Flag; ++f)
            e.fields[size_t(f)] = st.bytes(3 + f);
        e.prev = st.bytes(3 + Flag).value_or(std::string_view());
        e.hash = st.bytes(4 + Flag).value_or(std::string_view());
        for (int f = Flag; f < FieldCount; ++f)
            e.fields[size_t(f)] = st.bytes(5 + f);
        if (!each(e))
            return {};
    }
    // The loop ends on Done or Error alike; without this check a read that broke off would pass
    // for a complete record.
    if (step != Statement::Step::Done)
        return storeFailure(db, st.errorText());
    return {};
}

std::string_view EntryHasher::hash(const EntryBytes& e, Form form)
{
    // The same bytes entryHash() hashes; the walk has found every item to be UTF-8 already.
    const auto item = [this](std::string_view v) {
        // A 64-bit length has at most 20 digits, so 24 bytes leave room for the colon written
        // after them.
        char digits[24];
        char* const end = std::to_chars(digits, digits + sizeof digits, v.size()).ptr;
        *end = ':';
        m_data.append(digits, size_t(end - digits) + 1);
        m_data.append(v);
    };
    m_data.clear();
    m_data.append(e.prev); // hex, as it reads as Latin-1
    if (form == Form::Two)
        m_data.append(kFormTwoTag);
    char seq[24];
    // Number 12 becomes "2:12", the same as the decimal text entryHash encodes.
    item(std::string_view(seq, size_t(std::to_chars(seq, seq + sizeof seq, e.seq).ptr - seq)));
    item(e.time);
    item(e.kind);
    // Must skip and mark nulls just as entryHash does; a change to one without the other makes
    // intact records look altered.
    for (int f = 0; f < FieldCount; ++f) {
        const std::optional<std::string_view>& v = e.fields[size_t(f)];
        if (v)
            item(*v);
        else if (form == Form::Two || f < Flag)
            m_data += '-';
    }
    m_sha.add(m_data);
    return m_sha.hex();
}

Result<std::vector<Entry>> entries(Database& db)
{
    std::vector<Entry> out;
    const auto text = [](const std::optional<std::string_view>& v) -> Value {
        if (!v)
            return std::nullopt;
        return QString::fromUtf8(v->data(), qsizetype(v->size()));
    };
    const Result<void> walked = forEachEntry(db, [&](const EntryBytes& b) {
        Entry e;
        e.seq = b.seq;
        // Dereferencing is fine here: a plain view converts to an optional that holds a value, so
        // `text` returns null for unset event fields alone.
        e.time = *text(b.time);
        e.event.kind = *text(b.kind);
        for (int f = 0; f < FieldCount; ++f)
            e.event.fields[size_t(f)] = text(b.fields[size_t(f)]);
        e.prev = *text(b.prev);
        e.hash = *text(b.hash);
        out.push_back(std::move(e));
        return true;
    });
    if (!walked)
        return walked.failure();
    return out;
}

} // namespace chouhao::record
