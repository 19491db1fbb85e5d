#include "RecordCheck.h"

#include "Error.h"
#include "Fingerprint.h"
#include "OrderNumber.h"
#include "RecordChain.h"
#include "RecordDetail.h"

#include <QByteArrayView>
#include <QHash>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace chouhao::record {

using namespace detail;

namespace {

QString describeRow(const Value& id, const QString& uid, const QString& group)
{
    return QStringLiteral("id 为 %1 的行（编号 %2，组别 %3）").arg(id.value_or(QStringLiteral("<null>")), uid, group);
}

// What the record last says of a contestant in a group.
struct Said
{
    Value order; // "0" after a void
    std::optional<Value> flag; // unknown for an order taken over before flags were recorded
    qint64 seq = 0;
    QString kind;
};

// The same as UTF-8 bytes, for the common cases a row is checked against without turning it into text.
struct SaidBytes
{
    Said said;
    std::optional<std::string> order;
    bool flagKnown = false;
    std::optional<std::string> flag;
};

std::optional<std::string> bytes(const Value& v)
{
    if (!v)
        return std::nullopt;
    const QByteArray utf8 = v->toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

SaidBytes withBytes(const Said& s)
{
    SaidBytes b { s, bytes(s.order), bool(s.flag), std::nullopt };
    if (s.flag)
        b.flag = bytes(*s.flag);
    return b;
}

// A contestant in a group as a key of bytes: the uid's length, the uid, the group. Text that is not
// UTF-8 is keyed as it reads as text (each bad sequence a replacement character), as it always was.
void appendKeyPart(std::string& key, std::string_view part, bool lengthFirst)
{
    std::string normal;
    if (!QByteArrayView(part.data(), qsizetype(part.size())).isValidUtf8()) {
        const QByteArray utf8 = QString::fromUtf8(part.data(), qsizetype(part.size())).toUtf8();
        normal.assign(utf8.constData(), size_t(utf8.size()));
        part = normal;
    }
    if (lengthFirst) {
        const auto n = quint32(part.size());
        key.append(reinterpret_cast<const char*>(&n), sizeof n);
    }
    key.append(part);
}

void makeKey(std::string& key, std::string_view uid, std::string_view group)
{
    key.clear();
    appendKeyPart(key, uid, true);
    appendKeyPart(key, group, false);
}

// What the record says, by contestant and group: an open-addressing table of the keys' hashes, so
// that the many rows the record says nothing of are told apart with one look at a small array.
class SaidTable
{
public:
    SaidBytes* find(const std::string& key)
    {
        if (m_said.empty())
            return nullptr;
        const quint64 h = hashOf(key);
        for (size_t at = size_t(h) & m_mask;; at = (at + 1) & m_mask) {
            const Slot& slot = m_slots[at];
            if (slot.hash == 0)
                return nullptr;
            if (slot.hash == h && m_keys[slot.index] == key)
                return &m_said[slot.index];
        }
    }
    void put(const std::string& key, SaidBytes said)
    {
        if (SaidBytes* held = find(key)) {
            *held = std::move(said);
            return;
        }
        if ((m_said.size() + 1) * 2 > m_slots.size())
            grow();
        m_keys.push_back(key);
        m_said.push_back(std::move(said));
        place(hashOf(key), quint32(m_said.size() - 1));
    }
    void clear()
    {
        m_slots.assign(m_slots.size(), Slot {});
        m_keys.clear();
        m_said.clear();
    }

private:
    struct Slot
    {
        quint64 hash = 0; // 0: empty
        quint32 index = 0;
    };
    static quint64 hashOf(const std::string& key)
    {
        return quint64(qHashBits(key.data(), key.size(), 0x9e3779b9U)) | 1;
    }
    void place(quint64 h, quint32 index)
    {
        size_t at = size_t(h) & m_mask;
        while (m_slots[at].hash != 0)
            at = (at + 1) & m_mask;
        m_slots[at] = { h, index };
    }
    void grow()
    {
        m_slots.assign(std::max<size_t>(64, m_slots.size() * 2), Slot {});
        m_mask = m_slots.size() - 1;
        for (size_t i = 0; i < m_keys.size(); ++i)
            place(hashOf(m_keys[i]), quint32(i));
    }

    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    std::vector<std::string> m_keys;
    std::vector<SaidBytes> m_said;
};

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
        return said->kind == kind::voided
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
// who holds each.
struct GroupOrders
{
    struct Holder
    {
        QString uid;
        QString order;
    };
    std::unordered_map<double, Holder> numbers;
    QHash<QString, Holder> texts;

    // The holder of the same order when another contestant holds it already.
    std::optional<Holder> add(const QString& uid, const QString& order)
    {
        std::optional<double> number;
        try {
            number = orderNumber(order);
        } catch (const Error&) {
        }
        Holder* held = nullptr;
        if (number) {
            auto [it, added] = numbers.try_emplace(*number == 0 ? 0.0 : *number, Holder { uid, order });
            held = added ? nullptr : &it->second;
        } else {
            auto it = texts.find(order);
            if (it == texts.end())
                texts.insert(order, { uid, order });
            else
                held = &*it;
        }
        if (held && held->uid != uid)
            return *held;
        return std::nullopt;
    }
};

} // namespace

Verdict verify(Database& db)
{
    Verdict v;
    QString error;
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
    const Result<std::vector<Entry>> all = !recordTable ? recordTable.failure()
        : *recordTable                                  ? entries(db)
                                                        : Result<std::vector<Entry>>(std::vector<Entry> {});
    if (!all) {
        v.problem = all.errorText();
        return v;
    }
    v.records = qint64(all->size());
    v.head = all->empty() ? kZeroHash : all->back().hash;

    // 1. The chain.
    QString prev = kZeroHash;
    qint64 seq = 0;
    for (const Entry& e : *all) {
        ++seq;
        if (e.seq != seq) {
            v.problem = e.seq > seq
                ? QStringLiteral("第 %1 条记录缺失（第 %3 条记录之后是第 %2 条）").arg(seq).arg(e.seq).arg(seq - 1)
                : QStringLiteral("第 %1 条记录的次序不对").arg(e.seq);
            return v;
        }
        if (e.prev != prev) {
            v.problem = QStringLiteral("第 %1 条记录：其前一哈希不是第 %2 条记录的哈希").arg(e.seq).arg(seq - 1);
            return v;
        }
        if (entryHash(e) != e.hash) {
            v.problem = QStringLiteral("第 %1 条记录（%2）：内容与其哈希不符").arg(e.seq).arg(e.event.kind);
            return v;
        }
        prev = e.hash;
    }

    // 2. As many records as the file ever held, ending in the head it last wrote.
    const Result<Mark> mark = readMark(db);
    if (!mark) {
        v.problem = mark.errorText();
        return v;
    }
    if (const QString problem = markProblem(*mark, *recordTable, v.records, v.head); !problem.isEmpty()) {
        v.problem = problem;
        return v;
    }

    // 3. What the record says each contestant of each group holds now. An overwrite import (or the
    // list as found) starts afresh.
    SaidTable said;
    std::string key;
    QString fingerprint;
    qint64 fingerprintSeq = 0;
    for (const Entry& e : *all) {
        const QString& k = e.event.kind;
        if (k == kind::found || (k == kind::imported && e.event.get(Mode) == QStringLiteral("overwrite")))
            said.clear();
        if (e.event.get(Fingerprint)) {
            fingerprint = *e.event.get(Fingerprint);
            fingerprintSeq = e.seq;
        }
        if (k != kind::drawn && k != kind::voided && k != kind::order)
            continue;
        const QByteArray uid = e.event.get(Uid).value_or(QString()).toUtf8();
        const QByteArray group = e.event.get(Group).value_or(QString()).toUtf8();
        makeKey(key, { uid.constData(), size_t(uid.size()) }, { group.constData(), size_t(group.size()) });
        if (k == kind::drawn)
            said.put(key, withBytes({ e.event.get(Order), Value(QStringLiteral("1")), e.seq, k }));
        else if (k == kind::voided)
            said.put(key, withBytes({ QStringLiteral("0"), Value(QStringLiteral("0")), e.seq, k }));
        else {
            // An order taken over before its flag was recorded leaves the flag unchecked.
            const Value flag = e.event.get(Flag);
            said.put(key,
                     withBytes({ e.event.get(Order), flag ? std::optional<Value>(flag) : std::nullopt, e.seq, k }));
        }
    }

    // 4. Every row against it, and no order twice in a group (rows of one contestant share theirs).
    // The same read of the list gives the rows for its fingerprint (5) when the record holds one.
    std::optional<FingerprintBuilder> print;
    QString printError;
    QStringList casts;
    if (fingerprintSeq > 0) {
        if (const std::optional<QStringList> columns = fingerprintColumns(db, &printError)) {
            print.emplace(*columns);
            for (QString name : *columns)
                casts << QStringLiteral(", CAST(\"%1\" AS TEXT)")
                             .arg(name.replace(QLatin1Char('"'), QLatin1String("\"\"")));
        }
    }
    QString checkSql = db.sql().checkRows;
    checkSql.insert(checkSql.indexOf(QLatin1String(" FROM "), 0, Qt::CaseInsensitive), casts.join(QString()));
    Statement rows(db, checkSql);
    if (!rows.isValid()) {
        v.problem = rows.errorText();
        return v;
    }
    const auto field = [&rows](int c) -> std::optional<std::string_view> {
        if (rows.isNull(c))
            return std::nullopt;
        int size = 0;
        const char* data = rows.utf8(c, &size);
        return std::string_view(data ? data : "", size_t(size));
    };
    const int printed = int(casts.size());
    std::vector<std::optional<std::string_view>> printValues(static_cast<size_t>(printed));
    QHash<QString, GroupOrders> groups;
    QString twice;
    Statement::Step step;
    while ((step = rows.step()) == Statement::Step::Row) {
        const std::optional<std::string_view> order = field(3), flag = field(4);
        makeKey(key, field(1).value_or(std::string_view()), field(2).value_or(std::string_view()));
        const SaidBytes* saidBytes = said.find(key);
        if (printed > 0) {
            for (int c = 0; c < printed; ++c)
                printValues[size_t(c)] = field(5 + c);
            if (!print->add(printValues, &printError)) {
                v.problem = printError;
                return v;
            }
        }
        // Most rows hold no order and have no record, or hold just what the record says: their bytes
        // tell, without turning them into text.
        const bool agrees = surelyAgrees(order, flag, saidBytes);
        if (agrees && (*order == "0" || !twice.isEmpty()))
            continue;
        const QString uid = rows.value(1).value_or(QString()), group = rows.value(2).value_or(QString());
        const Value orderText = rows.value(3);
        if (!agrees) {
            const QString problem = rowProblem(orderText, rows.value(4), saidBytes ? &saidBytes->said : nullptr);
            if (!problem.isEmpty()) {
                v.problem = describeRow(rows.value(0), uid, group) + problem;
                return v;
            }
        }
        if (!orderText || *orderText == QStringLiteral("0") || !twice.isEmpty())
            continue;
        if (const auto other = groups[group].add(uid, *orderText))
            twice = other->order == *orderText
                ? QStringLiteral("顺序 %1 在组别 %2 中出现两次（编号 %3 和编号 %4）")
                      .arg(*orderText, group, other->uid, uid)
                : QStringLiteral("顺序 %1 和顺序 %2 在组别 %3 中是同一个号码（编号 %4 和编号 %5）")
                      .arg(other->order, *orderText, group, other->uid, uid);
    }
    if (step != Statement::Step::Done) {
        v.problem = rows.errorText();
        return v;
    }
    if (!twice.isEmpty()) {
        v.problem = twice;
        return v;
    }

    // 5. The list is the one last recorded.
    if (fingerprintSeq > 0) {
        const std::optional<QString> now = print ? print->finish(&printError) : std::nullopt;
        if (!now) {
            v.problem = printError;
            return v;
        }
        if (*now != fingerprint) {
            v.problem = QStringLiteral("名单与第 %1 条记录中的不同（记录的指纹 %2，现在 %3）")
                            .arg(fingerprintSeq)
                            .arg(fingerprint, *now);
            return v;
        }
        v.fingerprint = *now;
    }
    v.ok = true;
    return v;
}

} // namespace chouhao::record
