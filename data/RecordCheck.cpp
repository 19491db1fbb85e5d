#include "RecordCheck.h"

#include "Error.h"
#include "Fingerprint.h"
#include "OrderNumber.h"
#include "RecordChain.h"
#include "RecordDetail.h"

#include <QHash>

#include <unordered_map>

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
    const std::optional<bool> recordTable = hasTable(db, &error);
    const std::optional<std::vector<Entry>> all = !recordTable ? std::nullopt
        : *recordTable                                         ? entries(db, &error)
                                                               : std::optional(std::vector<Entry> {});
    if (!all) {
        v.problem = error;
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
    const std::optional<Mark> mark = readMark(db, &error);
    if (!mark) {
        v.problem = error;
        return v;
    }
    if (const QString problem = markProblem(*mark, *recordTable, v.records, v.head); !problem.isEmpty()) {
        v.problem = problem;
        return v;
    }

    // 3. What the record says each contestant of each group holds now. An overwrite import (or the
    // list as found) starts afresh.
    QHash<Key, Said> said;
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
        const Key key { e.event.get(Uid).value_or(QString()), e.event.get(Group).value_or(QString()) };
        if (k == kind::drawn)
            said.insert(key, { e.event.get(Order), Value(QStringLiteral("1")), e.seq, k });
        else if (k == kind::voided)
            said.insert(key, { QStringLiteral("0"), Value(QStringLiteral("0")), e.seq, k });
        else if (k == kind::order) {
            // An order taken over before its flag was recorded leaves the flag unchecked.
            const Value flag = e.event.get(Flag);
            said.insert(key, { e.event.get(Order), flag ? std::optional<Value>(flag) : std::nullopt, e.seq, k });
        }
    }

    // 4. Every row against it, and no order twice in a group (rows of one contestant share theirs).
    Statement rows(db, db.sql().checkRows);
    if (!rows.isValid()) {
        v.problem = rows.errorText();
        return v;
    }
    QHash<QString, GroupOrders> groups;
    QString twice;
    Statement::Step step;
    while ((step = rows.step()) == Statement::Step::Row) {
        const QString uid = rows.value(1).value_or(QString()), group = rows.value(2).value_or(QString());
        const Value order = rows.value(3);
        const auto it = said.constFind(Key { uid, group });
        const QString problem = rowProblem(order, rows.value(4), it == said.constEnd() ? nullptr : &*it);
        if (!problem.isEmpty()) {
            v.problem = describeRow(rows.value(0), uid, group) + problem;
            return v;
        }
        if (!order || *order == QStringLiteral("0") || !twice.isEmpty())
            continue;
        if (const auto other = groups[group].add(uid, *order))
            twice = other->order == *order
                ? QStringLiteral("顺序 %1 在组别 %2 中出现两次（编号 %3 和编号 %4）")
                      .arg(*order, group, other->uid, uid)
                : QStringLiteral("顺序 %1 和顺序 %2 在组别 %3 中是同一个号码（编号 %4 和编号 %5）")
                      .arg(other->order, *order, group, other->uid, uid);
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
        const std::optional<QString> now = listFingerprint(db, &error);
        if (!now) {
            v.problem = error;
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
