/*
 * Recomputes the draws made under a commitment once its seed has been revealed, and compares each
 * result with the order in the record. A single pass over the entries tracks who holds which
 * order; draws made while a commitment is open are queued with the numbers free at that moment,
 * since the seed needed to check them comes only later. The reveal checks the seed and then works
 * through the queue. Entries must therefore arrive in the order they were recorded.
 */
#include "Replay.h"

#include "Commitment.h"
#include "OrderNumber.h"

#include "Draw.h"

#include <QHash>

namespace chouhao::fair {

namespace {

// `entry` points into the vector given to replay, which outlives the queue. `free` is a snapshot,
// because `held` has moved on by the time of the reveal.
struct PendingDraw
{
    const record::Entry* entry;
    std::vector<int> free;
};

bool isHex64(const QString& s)
{
    // Upper-case digits are refused as well, so a given seed has just one accepted spelling.
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

QString text(const Value& v)
{
    return v.value_or(QString());
}

} // namespace

// Stops at the first disagreement: `ok` stays false, `problem` describes it, and the counters keep
// what was reached so far.
ReplayVerdict replay(const std::vector<record::Entry>& entries)
{
    using namespace record;
    ReplayVerdict v;
    // Group → uid → the order the record last says the contestant holds there.
    QHash<QString, QHash<QString, Value>> held;
    const Entry* commitRecord = nullptr;
    std::vector<PendingDraw> pending;
    for (const Entry& e : entries) {
        const QString& k = e.event.kind;
        // These events start a new list, so orders held under the old one no longer occupy
        // numbers. An appending import keeps them.
        if (k == kind::found || (k == kind::imported && e.event.get(Mode) == QStringLiteral("overwrite")))
            held.clear();
        const QString uid = text(e.event.get(Uid)), group = text(e.event.get(Group));
        if (k == kind::committed) {
            // Only one commitment may be open at a time; otherwise a queued draw could not be tied
            // to one seed.
            if (commitRecord) {
                v.problem = QStringLiteral("第 %1 条记录：第 %2 条记录的承诺尚未公开，却又记录了新的承诺")
                                .arg(e.seq)
                                .arg(commitRecord->seq);
                return v;
            }
            commitRecord = &e;
            ++v.commitments;
        } else if (k == kind::revealed) {
            if (!commitRecord) {
                v.problem = QStringLiteral("第 %1 条记录公开了种子，但此前没有尚未公开的承诺").arg(e.seq);
                return v;
            }
            const QString commitment = text(commitRecord->event.get(Commitment));
            const QString seedHex = text(e.event.get(Seed));
            const QByteArray seed = QByteArray::fromHex(seedHex.toLatin1());
            // The spelling is checked because fromHex skips characters that are not hex digits, so
            // a damaged text could still decode to the right bytes.
            if (!isHex64(seedHex) || commitmentOf(seed) != commitment || text(e.event.get(Commitment)) != commitment) {
                v.problem = QStringLiteral("第 %1 条记录公开的种子与第 %2 条记录的承诺 %3 不符")
                                .arg(e.seq)
                                .arg(commitRecord->seq)
                                .arg(commitment);
                return v;
            }
            // In the order drawn: the numbers free then, as the draw counted them, and the pick.
            for (const PendingDraw& d : pending) {
                const Event& de = d.entry->event;
                // An empty list is refused here, before fairPick has to choose from it. The size
                // is compared as text, since the record stores it that way.
                if (d.free.empty() || QString::number(d.free.size()) != de.get(Free)) {
                    v.problem
                        = QStringLiteral("第 %1 条记录（编号 %2，组别 %3）：按记录推得 %4 个空号，抽签时记下的是 %5 个")
                              .arg(d.entry->seq)
                              .arg(text(de.get(Uid)), text(de.get(Group)))
                              .arg(d.free.size())
                              .arg(text(de.get(Free)));
                    return v;
                }
                const int computed = fairPick(seed, d.entry->prev, text(de.get(Uid)), text(de.get(Group)),
                                              text(de.get(Input)), d.free);
                if (de.get(Order) != QString::number(computed)) {
                    v.problem = QStringLiteral("第 %1 条记录（编号 %2，组别 %3）：记录的顺序是 %4，按公开的种子应为 %5")
                                    .arg(d.entry->seq)
                                    .arg(text(de.get(Uid)), text(de.get(Group)), text(de.get(Order)))
                                    .arg(computed);
                    return v;
                }
                ++v.replayed;
            }
            pending.clear();
            commitRecord = nullptr;
        } else if (k == kind::drawn) {
            if (commitRecord) {
                // The numbers free then: 1 … size less every order the group's others held.
                std::vector<Value> taken;
                // The contestant's own earlier order is left out, so it counts as free again. With
                // size 12 and two others holding 3 and 7, ten numbers remain and the record must
                // say 10.
                for (auto it = held[group].cbegin(); it != held[group].cend(); ++it)
                    if (it.key() != uid && it.value() && *it.value() != QStringLiteral("0"))
                        taken.push_back(it.value());
                pending.push_back(
                    { &e, draw::freeNumbers(text(e.event.get(Size)).toInt(), taken).value_or(std::vector<int>()) });
            }
            // Updated only after the free numbers were taken, and also for draws outside a
            // commitment, since those occupy numbers for later draws too.
            held[group][uid] = e.event.get(Order);
        } else if (k == kind::voided) {
            // "0" marks a contestant without an order; the count of taken numbers above skips it.
            held[group][uid] = QStringLiteral("0");
        } else if (k == kind::order) {
            held[group][uid] = e.event.get(Order);
        }
    }
    // Draws still queued at the end are no failure: they are counted as pending and the verdict is
    // still ok.
    v.pending = qint64(pending.size());
    v.ok = true;
    return v;
}

QString replayLine(const ReplayVerdict& v)
{
    QString line = QStringLiteral("重算：%1 次按承诺的抽签与公开的种子相符").arg(v.replayed);
    if (v.pending > 0)
        line += QStringLiteral("；%1 次抽签待公开（承诺的种子尚未公开）").arg(v.pending);
    return line;
}

} // namespace chouhao::fair
