#include "RecordCheck.h"

#include "BatchQueue.h"
#include "Fingerprint.h"
#include "KeyTable.h"
#include "LargeAllocator.h"
#include "OrderNumber.h"
#include "RecordChain.h"
#include "RecordDetail.h"
#include "RecordReplay.h"

#include <QByteArrayView>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace chouhao::record {

using namespace detail;

namespace {

// Bytes the engine or the record holds, as text; and the same for a value that may be null.
QString textOf(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

Value valueOf(const std::optional<std::string_view>& v)
{
    if (!v)
        return std::nullopt;
    return textOf(*v);
}

QString describeRow(const Value& id, const QString& uid, const QString& group)
{
    return QStringLiteral("id 为 %1 的行（编号 %2，组别 %3）").arg(id.value_or(QStringLiteral("<null>")), uid, group);
}

// What the record last says of a contestant in a group, as text for a message.
struct Said
{
    Value order; // "0" after a void
    std::optional<Value> flag; // unknown for an order taken over before flags were recorded
    qint64 seq = 0;
    bool voided = false;
};

// The same as UTF-8 bytes, as the record holds it, for rows checked without turning them into text.
struct SaidBytes
{
    std::optional<std::string> order;
    bool flagKnown = false;
    std::optional<std::string> flag;
    qint64 seq = 0;
    bool voided = false;

    Said text() const
    {
        const auto value
            = [](const std::optional<std::string>& v) -> Value { return v ? Value(textOf(*v)) : std::nullopt; };
        return { value(order), flagKnown ? std::optional<Value>(value(flag)) : std::nullopt, seq, voided };
    }
};

std::optional<std::string> owned(const std::optional<std::string_view>& v)
{
    if (!v)
        return std::nullopt;
    return std::string(*v);
}

// One part of a contestant's key (see contestantKey()).
void appendKeyPart(std::string& key, std::string_view part, bool lengthFirst)
{
    std::string normal;
    if (!QByteArrayView(part.data(), qsizetype(part.size())).isValidUtf8()) {
        const QByteArray utf8 = textOf(part).toUtf8();
        normal.assign(utf8.constData(), size_t(utf8.size()));
        part = normal;
    }
    if (lengthFirst) {
        const auto n = quint32(part.size());
        key.append(reinterpret_cast<const char*>(&n), sizeof n);
    }
    key.append(part);
}

} // namespace

void detail::contestantKey(std::string& key, std::string_view uid, std::string_view group)
{
    key.clear();
    appendKeyPart(key, uid, true);
    appendKeyPart(key, group, false);
}

namespace {

// What the record says, by contestant and group.
using SaidTable = KeyTable<SaidBytes>;

bool sameBytes(const std::optional<std::string_view>& row, const std::optional<std::string>& said)
{
    return row && said && *row == *said;
}

// Whether a row surely agrees with what the record says (nullptr: nothing), as rowProblem() would find,
// judged on the bytes; false leaves the row to rowProblem().
bool surelyAgrees(const std::optional<std::string_view>& order, const std::optional<std::string_view>& flag,
                  const SaidBytes* said)
{
    if (!order || !flag)
        return false;
    if (!said)
        return *order == "0" && *flag == "0";
    if (!sameBytes(order, said->order))
        return false;
    return !said->flagKnown || sameBytes(flag, said->flag);
}

QString shown(const Value& v)
{
    return v.value_or(QStringLiteral("<null>"));
}

// What is wrong with a row of `uid` in `group` holding `order` and `flag` against what the record says
// (nullptr: nothing); empty when nothing.
QString rowProblem(const Value& order, const Value& flag, const Said* said)
{
    const bool drawn = order != QStringLiteral("0");
    if (drawn && !said)
        return QStringLiteral("的顺序为 %1，却没有抽签记录").arg(shown(order));
    if (drawn && said->order == QStringLiteral("0"))
        return said->voided
            ? QStringLiteral("的顺序为 %1，但第 %2 条记录已将其作废").arg(shown(order)).arg(said->seq)
            : QStringLiteral("的顺序为 %1，但第 %2 条记录中它的顺序是 0").arg(shown(order)).arg(said->seq);
    if (drawn && said->order != order)
        return QStringLiteral("的顺序为 %1，但第 %2 条记录抽得的是 %3")
            .arg(shown(order))
            .arg(said->seq)
            .arg(shown(said->order));
    if (!drawn && said && said->order != QStringLiteral("0"))
        return QStringLiteral("没有顺序，但第 %1 条记录抽得的是 %2").arg(said->seq).arg(shown(said->order));
    // The drawn flag: "1" after a draw, "0" after a void or with no record at all, else as it came.
    const std::optional<Value> expected = said ? said->flag : std::optional<Value>(QStringLiteral("0"));
    if (expected && flag != *expected)
        return said ? QStringLiteral("的抽签标记为 %1，但第 %2 条记录定下的是 %3")
                          .arg(shown(flag))
                          .arg(said->seq)
                          .arg(shown(*expected))
                    : QStringLiteral("的抽签标记为 %1，却没有抽签记录（应为 0）").arg(shown(flag));
    return {};
}

// The orders held in one group, as the draw reads them (a text that is no number, by its text), and
// who holds each. A drawn group of a large contest holds as many orders as contestants: the numbers
// are kept in one open-addressing table and their holders' bytes one after the other, rather than a
// node and two strings each (a node per order took an eighth of a long check's time, a third of
// that in giving the nodes back).
struct GroupOrders
{
    // As the list holds them: UTF-8 bytes.
    struct Holder
    {
        std::string uid;
        std::string order;
    };

    // The holder of the same order when another contestant holds it already.
    std::optional<Holder> add(std::string_view uid, std::string_view order)
    {
        const std::optional<double> number = numberOf(order);
        if (!number) {
            auto [it, added] = m_texts.try_emplace(std::string(order), Holder { std::string(uid), std::string(order) });
            if (!added && it->second.uid != uid)
                return it->second;
            return std::nullopt;
        }
        const double key = *number == 0 ? 0.0 : *number; // -0 and 0 are one number
        if ((m_held.size() + 1) * 2 > m_slots.size())
            grow();
        size_t at = slotOf(key);
        for (; m_slots[at].held != 0; at = (at + 1) & m_mask) {
            if (m_slots[at].number != key)
                continue;
            const Held& held = m_held[m_slots[at].held - 1];
            if (bytes(held.uidAt, held.uidSize) == uid)
                return std::nullopt;
            return Holder { std::string(bytes(held.uidAt, held.uidSize)),
                            std::string(bytes(held.orderAt, held.orderSize)) };
        }
        m_held.push_back({ m_bytes.size(), uid.size(), m_bytes.size() + uid.size(), order.size() });
        m_bytes.append(uid).append(order);
        m_slots[at] = { key, m_held.size() };
        return std::nullopt;
    }

private:
    struct Slot
    {
        double number = 0;
        size_t held = 0; // 0: empty; else the holder's place in m_held, plus one
    };
    struct Held
    {
        size_t uidAt, uidSize, orderAt, orderSize;
    };

    std::string_view bytes(size_t at, size_t size) const { return std::string_view(m_bytes).substr(at, size); }
    size_t slotOf(double number) const
    {
        // Every bit mixed into the low ones the mask keeps: a whole number's double has only zeros in its
        // low 32 bits, and a multiply alone left every order of a group in one slot (each add probed
        // the whole group: a check of groups of 1,000 drawn orders took seconds).
        quint64 bits = 0;
        std::memcpy(&bits, &number, sizeof bits);
        bits ^= bits >> 33;
        bits *= 0xFF51AFD7ED558CCDULL;
        bits ^= bits >> 33;
        return size_t(bits) & m_mask;
    }
    void grow()
    {
        std::vector<Slot, LargeAllocator<Slot>> old(std::max<size_t>(64, m_slots.size() * 2));
        m_slots.swap(old);
        m_mask = m_slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.held == 0)
                continue;
            size_t at = slotOf(slot.number);
            while (m_slots[at].held != 0)
                at = (at + 1) & m_mask;
            m_slots[at] = slot;
        }
    }
    // An order as the draw reads it, plain digits without a text made of them.
    static std::optional<double> numberOf(std::string_view order)
    {
        if (const std::optional<int> digits = plainDigits(order))
            return *digits;
        return orderNumber(textOf(order)).value_or(std::nullopt);
    }

    // In large pages where the system allows (see LargeAllocator), as they grow with a long list.
    std::vector<Slot, LargeAllocator<Slot>> m_slots;
    size_t m_mask = 0;
    std::vector<Held, LargeAllocator<Held>> m_held;
    LargeString m_bytes;
    std::unordered_map<std::string, Holder> m_texts;
};

} // namespace

namespace {

// Contestants the record's table makes room for at once, at most: a mark that claims more (it may be
// damaged) takes no more room than this before the walk finds how many there are.
constexpr qint64 kMostReserved = qint64(1) << 20;

// What the record says, read in one walk over it.
struct RecordSays
{
    qint64 records = 0;
    std::string head = kZeroHash.toStdString();
    SaidTable said; // by contestant and group
    std::unique_ptr<CommittedDraws> draws; // their replay, and the commitment left open
    std::string fingerprint; // the last one recorded
    qint64 fingerprintSeq = 0; // 0: none
};

// The first column of a record that is not UTF-8 text, or nothing: the program writes only text, and
// a hash over bytes read as text would let two different records stand for one.
std::optional<const char*> notText(const EntryBytes& e)
{
    const auto bad = [](std::string_view v) { return !QByteArrayView(v.data(), qsizetype(v.size())).isValidUtf8(); };
    if (bad(e.time))
        return "time";
    if (bad(e.kind))
        return "event";
    for (int f = 0; f < FieldCount; ++f)
        if (const std::optional<std::string_view>& v = e.fields[size_t(f)]; v && bad(*v))
            return fieldName(Field(f));
    return std::nullopt;
}

// Walks the record: the chain (its problem, if any, returned), each record's columns against its kind,
// the replay of the draws made under commitments, and on the way what the record says each contestant
// of each group holds now. An overwrite import (or the list as found) starts afresh.
Result<QString> readRecord(Database& db, RecordSays& says)
{
    const std::string drawn = kind::drawn.toStdString(), voided = kind::voided.toStdString(),
                      order = kind::order.toStdString(), found = kind::found.toStdString(),
                      imported = kind::imported.toStdString(), committed = kind::committed.toStdString(),
                      revealed = kind::revealed.toStdString();
    const std::optional<std::string_view> overwrite(std::string_view("overwrite"));
    Result<std::vector<FairRecord>> fair = readFairRecords(db);
    if (!fair)
        return storeFailure(db, fair.errorText());
    says.draws = std::make_unique<CommittedDraws>(std::move(*fair));
    CommittedDraws& draws = *says.draws;
    std::string key;
    EntryHasher hasher;
    bool formTwo = false; // once a record of the second form came, every later one is of it
    std::array<bool, FieldCount> set {};
    QString problem;
    const Result<void> walked = forEachEntry(db, [&](const EntryBytes& e) {
        const qint64 seq = ++says.records;
        if (e.seq != seq) {
            problem = e.seq > seq
                ? QStringLiteral("第 %1 条记录缺失（第 %3 条记录之后是第 %2 条）").arg(seq).arg(e.seq).arg(seq - 1)
                : QStringLiteral("第 %1 条记录的次序不对").arg(e.seq);
            return false;
        }
        if (e.prev != says.head) {
            problem = QStringLiteral("第 %1 条记录：其前一哈希不是第 %2 条记录的哈希").arg(e.seq).arg(seq - 1);
            return false;
        }
        if (const std::optional<const char*> column = notText(e)) {
            problem = QStringLiteral("第 %1 条记录：%2 列不是 UTF-8 文本").arg(e.seq).arg(QLatin1String(*column));
            return false;
        }
        const bool formOne = !formTwo && hasher.hash(e, Form::One) == e.hash;
        if (!formOne) {
            if (hasher.hash(e, Form::Two) != e.hash) {
                problem = QStringLiteral("第 %1 条记录（%2）：内容与其哈希不符").arg(e.seq).arg(textOf(e.kind));
                return false;
            }
            formTwo = true;
        }
        for (int f = 0; f < FieldCount; ++f)
            set[size_t(f)] = e.fields[size_t(f)].has_value();
        if (QString wrong = columnsProblem(e.kind, set); !wrong.isEmpty()) {
            problem = QStringLiteral("第 %1 条记录：").arg(e.seq) + wrong;
            return false;
        }
        says.head.assign(e.hash);

        const std::string_view k = e.kind;
        if (k == found || (k == imported && e.fields[Mode] == overwrite)) {
            says.said.clear();
            draws.clear();
        }
        if (const std::optional<std::string_view>& print = e.fields[Fingerprint]) {
            says.fingerprint.assign(*print);
            says.fingerprintSeq = e.seq;
        }
        if (k == committed || k == revealed) {
            problem = k == committed ? draws.commit(e) : draws.reveal(e);
            return problem.isEmpty();
        }
        if (k != drawn && k != voided && k != order)
            return true;
        const std::string_view group = e.fields[Group].value_or(std::string_view());
        contestantKey(key, e.fields[Uid].value_or(std::string_view()), group);
        SaidBytes* said = says.said.find(key);
        const std::optional<std::string_view> before
            = said && said->order ? std::optional<std::string_view>(*said->order) : std::nullopt;
        if (k == drawn) {
            problem = draws.draw(e, before);
            if (!problem.isEmpty())
                return false;
        }
        SaidBytes now;
        if (k == drawn)
            now = { owned(e.fields[Order]), true, std::string("1"), e.seq, false };
        else if (k == voided)
            now = { std::string("0"), true, std::string("0"), e.seq, true };
        else // an order taken over before its flag was recorded leaves the flag unchecked
            now = { owned(e.fields[Order]), bool(e.fields[Flag]), owned(e.fields[Flag]), e.seq, false };
        draws.hold(group, before, now.order ? std::optional<std::string_view>(*now.order) : std::nullopt);
        if (said)
            *said = std::move(now);
        else
            says.said.put(key, std::move(now));
        return true;
    });
    if (!walked)
        return walked.failure();
    if (problem.isEmpty())
        problem = draws.finish();
    return problem;
}

// Where the check finds each value in its read of the list: the fingerprinted columns first (as
// text), then the id, uid and group the check needs unless among them already, then the order and
// the flag.
struct RowColumns
{
    QString select;
    int printed = 0;
    int id = 0, uid = 0, group = 0, order = 0, flag = 0;
};

RowColumns rowColumns(Database& db, const QStringList& printed)
{
    RowColumns c;
    QStringList read;
    for (const QString& name : printed)
        read << db.columnAsText(name);
    c.printed = int(read.size());
    const auto place = [&](const QString& name) {
        const QString column = db.columnAsText(name);
        const qsizetype at = read.indexOf(column);
        if (at >= 0 && at < c.printed)
            return int(at);
        read << column;
        return int(read.size()) - 1;
    };
    c.id = place(QStringLiteral("id"));
    c.uid = place(QStringLiteral("uid"));
    c.group = place(QStringLiteral("group"));
    c.order = int(read.size());
    c.flag = c.order + 1;
    read << db.columnAsText(QStringLiteral("sunxu")) << db.columnAsText(QStringLiteral("biaoshi"));
    const QString& from = db.sql().checkRows;
    c.select = QStringLiteral("SELECT ") + read.join(QStringLiteral(", "))
        + from.mid(from.indexOf(QLatin1String(" FROM "), 0, Qt::CaseInsensitive));
    return c;
}

// A row's values the check reads, as the engine's bytes (nullopt: null).
struct RowBytes
{
    std::optional<std::string_view> id, uid, group, order, flag;
};

// Every row against what the record says, and no order twice in a group (rows of one contestant share
// theirs), row by row in the table's order.
class RowCheck
{
public:
    explicit RowCheck(const RecordSays& says)
        : m_says(says)
    {
    }
    // Rows that can be looked at ahead of their check.
    static constexpr size_t kAhead = 16;
    // Finds the row's contestant and asks ahead for what the record says of it (see
    // SaidTable::prefetch), keeping it in place `ahead` (below kAhead) for row(): up to kAhead rows
    // are looked at before the first of them is checked. The record's table is larger than the
    // processor's caches, and waiting for each row's look took a tenth of the check.
    void look(size_t ahead, const RowBytes& r)
    {
        Looked& l = m_looked[ahead];
        contestantKey(l.key, r.uid.value_or(std::string_view()), r.group.value_or(std::string_view()));
        l.hash = SaidTable::hashOf(l.key);
        m_says.said.prefetch(l.hash);
    }
    // What is wrong with the row given to look() as `ahead`, against the record, or empty. An order
    // standing twice is kept for twice(): a row that disagrees with the record later in the table is
    // named first.
    QString row(size_t ahead, const RowBytes& r)
    {
        const Looked& l = m_looked[ahead];
        const SaidBytes* saidBytes = m_says.said.find(l.key, l.hash);
        // Most rows hold no order and have no record, or hold just what the record says: their bytes
        // tell, without turning them into text.
        const bool agrees = surelyAgrees(r.order, r.flag, saidBytes);
        if (agrees && (*r.order == "0" || !m_twice.isEmpty()))
            return {};
        if (!agrees) {
            const std::optional<Said> saidText = saidBytes ? std::optional<Said>(saidBytes->text()) : std::nullopt;
            const QString problem = rowProblem(valueOf(r.order), valueOf(r.flag), saidText ? &*saidText : nullptr);
            if (!problem.isEmpty())
                return describeRow(valueOf(r.id), valueOf(r.uid).value_or(QString()),
                                   valueOf(r.group).value_or(QString()))
                    + problem;
        }
        if (!r.order || *r.order == "0" || !m_twice.isEmpty())
            return {};
        const std::string_view uid = r.uid.value_or(std::string_view());
        m_groupKey.assign(r.group.value_or(std::string_view()));
        if (const auto other = m_groups[m_groupKey].add(uid, *r.order)) {
            m_twice = other->order == *r.order
                ? QStringLiteral("顺序 %1 在组别 %2 中出现两次（编号 %3 和编号 %4）")
                      .arg(textOf(*r.order), textOf(m_groupKey), textOf(other->uid), textOf(uid))
                : QStringLiteral("顺序 %1 和顺序 %2 在组别 %3 中是同一个号码（编号 %4 和编号 %5）")
                      .arg(textOf(other->order), textOf(*r.order), textOf(m_groupKey), textOf(other->uid), textOf(uid));
        }
        return {};
    }
    // The first order found standing twice, or empty.
    const QString& twice() const { return m_twice; }

private:
    const RecordSays& m_says;
    std::unordered_map<std::string, GroupOrders> m_groups; // by the group's bytes
    struct Looked
    {
        std::string key;
        quint64 hash = 0;
    };
    std::array<Looked, kAhead> m_looked;
    std::string m_groupKey;
    QString m_twice;
};

RowBytes rowOf(const Statement& rows, const RowColumns& c)
{
    return { rows.bytes(c.id), rows.bytes(c.uid), rows.bytes(c.group), rows.bytes(c.order), rows.bytes(c.flag) };
}

// Every row read here against what the record says (RowCheck); the same read gives `print` its rows.
// The first problem found, or empty.
Result<QString> checkRows(Database& db, const RecordSays& says, const RowColumns& c, FingerprintBuilder* print)
{
    Statement rows(db, c.select);
    if (!rows.isValid())
        return storeFailure(db, rows.errorText());
    std::vector<std::optional<std::string_view>> printValues(static_cast<size_t>(c.printed));
    RowCheck check(says);
    Statement::Step step;
    while ((step = rows.step()) == Statement::Step::Row) {
        const RowBytes r = rowOf(rows, c);
        check.look(0, r);
        if (print && c.printed > 0) {
            for (int column = 0; column < c.printed; ++column)
                printValues[size_t(column)] = rows.bytes(column);
            if (const Result<void> added = print->add(printValues); !added)
                return added.failure();
        }
        if (QString problem = check.row(0, r); !problem.isEmpty())
            return problem;
    }
    if (step != Statement::Step::Done)
        return storeFailure(db, rows.errorText());
    return check.twice();
}

bool sameMark(const Mark& a, const Mark& b)
{
    return a.table == b.table && a.set == b.set && a.records == b.records && a.head == b.head;
}

// The list read once, on a second connection to the data file, while the caller walks the record:
// the reading thread feeds the list's fingerprint itself and hands the values the rows' check needs
// over in batches, which the caller checks once it knows what the record says (the caller was the
// busier of the two). Inside the caller's read transaction both read
// the same moment; the record's mark as the second connection read it shows a file put in the open
// one's place (an older copy). Where no such connection opens, or its read fails, the caller reads
// the list itself.
class ListBeside
{
public:
    // Rows handed over: a few megabytes at a time, in memory held in large pages where the system
    // allows, and used again once checked (fresh memory costs a page fault per 4 KB touched).
    using Batch = LargeString;

    // On the reading thread: reads the mark and the list's columns, then hands the rows over.
    Result<void> read(const Database& db)
    {
        struct Ended
        {
            ListBeside& list;
            ~Ended()
            {
                {
                    const std::lock_guard<std::mutex> held(list.m_lock);
                    list.m_ended = true;
                }
                list.m_changed.notify_all();
                list.m_queue.close();
            }
        } ended { *this };
        Database reader;
        if (const Result<void> opened = reader.openReaderOf(db); !opened)
            return opened.failure();
        const Result<Mark> mark = readMark(reader);
        if (!mark)
            return mark.failure();
        const Result<QStringList> printed = fingerprintColumns(reader);
        if (!printed)
            return printed.failure();
        const RowColumns c = rowColumns(reader, *printed);
        {
            const std::lock_guard<std::mutex> held(m_lock);
            m_mark = *mark;
        }
        m_changed.notify_all();
        Statement rows(reader, c.select);
        if (!rows.isValid())
            return rows.failure();
        // The fingerprint is fed here, before the record's walk tells whether it holds one: a record
        // without one (a file whose list was empty when the record began) only costs the sort.
        const auto columns = size_t(c.printed);
        m_print.emplace(*printed, 0, FingerprintBuilder::Holding::Beside);
        const int checked[] = { c.id, c.uid, c.group, c.order, c.flag };
        // Each value read from the engine once: the fingerprinted columns include the id, uid and group.
        std::vector<std::optional<std::string_view>> values(size_t(c.flag) + 1);
        const std::span<const std::optional<std::string_view>> fingerprinted(values.data(), columns);
        Batch batch = m_queue.spare(&freshBatch);
        Statement::Step step;
        while ((step = rows.step()) == Statement::Step::Row) {
            for (size_t column = 0; column < values.size(); ++column)
                values[column] = rows.bytes(int(column));
            size_t bytes = 0;
            for (const int column : checked)
                bytes += packedSize(values[size_t(column)]);
            const size_t at = batch.size();
            batch.resize(at + bytes);
            char* out = batch.data() + at;
            for (const int column : checked)
                out = pack(out, values[size_t(column)]);
            if (columns > 0) {
                if (Result<void> added = m_print->add(fingerprinted); !added)
                    return added;
            }
            if (batch.size() >= kBatchBytes && !hand(batch))
                return fail(Fault::Refused, QStringLiteral("核对已不需要其余的行"));
        }
        if (step != Statement::Step::Done)
            return rows.failure();
        if (!batch.empty() && !hand(batch))
            return fail(Fault::Refused, QStringLiteral("核对已不需要其余的行"));
        const std::lock_guard<std::mutex> held(m_lock);
        m_complete = true;
        return {};
    }

    // On the caller's thread: the mark the second connection read, once it has; nullopt when it could not.
    std::optional<Mark> mark()
    {
        std::unique_lock<std::mutex> held(m_lock);
        m_changed.wait(held, [this] { return m_mark || m_ended; });
        return m_mark;
    }
    // Once complete(): the fingerprint of every row handed over, fed on the reading thread; finish()
    // it on the caller's.
    FingerprintBuilder* print() { return &*m_print; }
    // The next batch of rows into `batch`, whose rows were checked; false after the last, or when the
    // read stopped short (complete() tells).
    bool next(Batch& batch) { return m_queue.take(batch); }
    // Whether every row of the list was handed over.
    bool complete()
    {
        const std::lock_guard<std::mutex> held(m_lock);
        return m_complete;
    }
    // The caller needs no more rows: the reading thread ends at its next batch.
    void stop() { m_queue.stop(); }

    // A batch's rows: each row's id, uid, group, order and flag, each value as its length (4 bytes,
    // native order; all ones for a null) and bytes.
    static std::optional<std::string_view> unpack(std::string_view batch, size_t& at)
    {
        quint32 size = 0;
        std::memcpy(&size, batch.data() + at, sizeof size);
        at += sizeof size;
        if (size == kNull)
            return std::nullopt;
        const std::string_view value = batch.substr(at, size);
        at += size;
        return value;
    }

private:
    static constexpr quint32 kNull = 0xFFFFFFFFU;
    // A batch's room: with the string's terminating zero, one mapping of 4 MB.
    static constexpr size_t kBatchCapacity = (size_t(4) << 20) - 1;
    static constexpr size_t kBatchBytes = kBatchCapacity - (size_t(64) << 10);
    static constexpr size_t kSpare = 2;
    // Rows waiting for the caller while it walks the record: at most about this many bytes.
    static constexpr size_t kQueuedBytes = size_t(64) << 20;

    // A value packed: its length, then its bytes; written into room taken for the whole row at once
    // (appending each length and value took longer).
    static size_t packedSize(const std::optional<std::string_view>& value)
    {
        return sizeof(quint32) + (value ? value->size() : 0);
    }
    static char* pack(char* out, const std::optional<std::string_view>& value)
    {
        const quint32 size = value ? quint32(value->size()) : kNull;
        std::memcpy(out, &size, sizeof size);
        out += sizeof size;
        if (value && !value->empty()) {
            std::memcpy(out, value->data(), value->size());
            out += value->size();
        }
        return out;
    }
    // Hands the batch over and takes an empty one, waiting while too many wait already; false once
    // the caller stopped.
    bool hand(Batch& batch)
    {
        const size_t bytes = batch.size();
        if (!m_queue.hand(std::move(batch), bytes))
            return false;
        batch = m_queue.spare(&freshBatch);
        return true;
    }
    static Batch freshBatch()
    {
        Batch fresh;
        fresh.reserve(kBatchCapacity);
        return fresh;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::optional<Mark> m_mark;
    std::optional<FingerprintBuilder> m_print; // fed by the reading thread only
    bool m_complete = false; // every row handed over
    bool m_ended = false; // the reading thread is done with the rows, however it ended
    BatchQueue<Batch> m_queue { kQueuedBytes, kSpare };
};

// The reading thread and its list; leaving stops and joins the thread, on every way out.
struct BesideRead
{
    ListBeside list;
    std::future<Result<void>> reading;

    BesideRead() = default;
    BesideRead(const BesideRead&) = delete;
    BesideRead& operator=(const BesideRead&) = delete;
    ~BesideRead()
    {
        list.stop();
        if (reading.valid())
            reading.wait();
    }
};

// The rows read beside against the record; the first problem found, or empty; nullopt when the
// rows read there cannot stand for the list (another file's, or the read stopped short). Once every
// row came, `print` is the list's fingerprint as fed beside (when the record holds one).
std::optional<QString> checkRowsBeside(ListBeside& list, const RecordSays& says, const Mark& mark,
                                       FingerprintBuilder*& print)
{
    const std::optional<Mark> theirs = list.mark();
    if (!theirs || !sameMark(*theirs, mark))
        return std::nullopt;
    RowCheck check(says);
    std::array<RowBytes, RowCheck::kAhead> ahead;
    ListBeside::Batch batch;
    while (list.next(batch)) {
        const std::string_view rows = batch;
        for (size_t at = 0; at < rows.size();) {
            size_t looked = 0;
            for (; looked < ahead.size() && at < rows.size(); ++looked) {
                RowBytes& r = ahead[looked];
                for (std::optional<std::string_view>* value : { &r.id, &r.uid, &r.group, &r.order, &r.flag })
                    *value = ListBeside::unpack(rows, at);
                check.look(looked, r);
            }
            // A problem in rows read at the same moment stands, whether or not the rest arrive.
            for (size_t i = 0; i < looked; ++i)
                if (QString problem = check.row(i, ahead[i]); !problem.isEmpty())
                    return problem;
        }
    }
    if (!list.complete())
        return std::nullopt;
    if (says.fingerprintSeq > 0)
        print = list.print();
    return check.twice();
}

} // namespace

Verdict verify(Database& db, const std::function<void(const char* point)>& reached)
{
    const auto at = [&](const char* point) {
        if (reached)
            reached(point);
    };
    Verdict v;
    // One snapshot for every read of the check: desks on a server keep drawing meanwhile.
    std::optional<Transaction> snapshot;
    if (!db.inTransaction()) {
        snapshot.emplace(db, Transaction::Kind::Snapshot);
        if (!snapshot->isActive()) {
            v.problem = snapshot->errorText();
            return v;
        }
    }
    const Result<bool> recordTable = hasTable(db);
    if (!recordTable) {
        v.problem = recordTable.errorText();
        return v;
    }

    // On a data file the list is read on a second connection meanwhile, on another processor, once
    // for both the rows' check and the fingerprint: while this transaction holds its read lock nothing
    // is written, so both read the same moment. Only where the check began the transaction itself: a
    // caller's own may hold writes the second connection would not see. The reading thread is stopped
    // and joined before the transaction ends, on every way out (it is declared after it).
    std::optional<BesideRead> beside;
    if (snapshot && *recordTable && !db.filePath().isEmpty()) {
        beside.emplace();
        beside->reading = std::async(std::launch::async, [&db, &list = beside->list] { return list.read(db); });
    }

    // 1. The chain, and what the record says of each contestant; the mark (read here, held against the
    // chain below) tells about how many records to make room for.
    const Result<Mark> mark = readMark(db);
    if (!mark) {
        v.problem = mark.errorText();
        return v;
    }
    at("marked");
    RecordSays says;
    says.said.reserve(size_t(std::clamp<qint64>(mark->records, 0, kMostReserved)));
    if (*recordTable) {
        // Where the list is read beside, the record is walked on a connection of its own, which reads
        // the file ahead as the list's does, once it reads the same mark: a copy put in the file's
        // place that holds the same mark holds the same chain. Else on this one.
        Database walker;
        Database* walkOn = &db;
        if (beside && walker.openReaderOf(db)) {
            const Result<Mark> theirs = readMark(walker);
            if (theirs && sameMark(*theirs, *mark))
                walkOn = &walker;
        }
        const Result<QString> chain = readRecord(*walkOn, says);
        v.problem = chain ? *chain : chain.errorText();
        if (!v.problem.isEmpty())
            return v;
    }
    v.records = says.records;
    v.head = QString::fromStdString(says.head);
    if (says.draws) {
        v.commitments = says.draws->commitments();
        v.replayed = says.draws->replayed();
        v.pending = says.draws->pending();
    }

    // 2. As many records as the file ever held, ending in the head it last wrote.
    if (const QString problem = markProblem(*mark, *recordTable, v.records, v.head); !problem.isEmpty()) {
        v.problem = problem;
        return v;
    }

    // The seed kept for the commitment the record leaves open, and none besides: a draw uses no other.
    std::optional<QString> open;
    if (says.draws && says.draws->open())
        open = QString::fromStdString(*says.draws->open());
    if (const Result<std::optional<QByteArray>> kept = keptSeed(db, open); !kept) {
        v.problem = kept.errorText();
        return v;
    }

    // 3. Every row against the record: as read beside, or else read here, with the list's fingerprint
    // taken on the way when the record holds one.
    FingerprintBuilder* print = nullptr; // fed beside, or `printHere`
    std::optional<FingerprintBuilder> printHere;
    const std::optional<QString> rowsBeside = beside ? checkRowsBeside(beside->list, says, *mark, print) : std::nullopt;
    if (rowsBeside) {
        v.problem = *rowsBeside;
    } else {
        if (beside)
            beside->list.stop();
        QStringList printed;
        if (says.fingerprintSeq > 0) {
            const Result<QStringList> columns = fingerprintColumns(db);
            if (!columns) {
                v.problem = columns.errorText();
                return v;
            }
            printed = *columns;
            print = &printHere.emplace(printed, 0, FingerprintBuilder::Holding::Beside);
        }
        const Result<QString> rows = checkRows(db, says, rowColumns(db, printed), print);
        v.problem = rows ? *rows : rows.errorText();
    }
    if (!v.problem.isEmpty())
        return v;

    // 4. The list is the one last recorded.
    if (says.fingerprintSeq > 0) {
        // Both ways above fed the builder whenever the record holds a fingerprint.
        const Result<QString> now = print->finish();
        if (!now) {
            v.problem = now.errorText();
            return v;
        }
        if (*now != QString::fromStdString(says.fingerprint)) {
            v.problem = QStringLiteral("名单与第 %1 条记录中的不同（记录的指纹 %2，现在 %3）")
                            .arg(says.fingerprintSeq)
                            .arg(QString::fromStdString(says.fingerprint), *now);
            return v;
        }
        v.fingerprint = *now;
    }
    v.ok = true;
    return v;
}

QString replayLine(const Verdict& v)
{
    QString line = QStringLiteral("重算：%1 次按承诺的抽签与公开的种子相符").arg(v.replayed);
    if (v.pending > 0)
        line += QStringLiteral("；%1 次抽签待公开（承诺的种子尚未公开）").arg(v.pending);
    return line;
}

} // namespace chouhao::record
