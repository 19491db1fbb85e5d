#include "Draw.h"

#include "Backup.h"
#include "Commitment.h"
#include "Error.h"
#include "Statements.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace chouhao::draw {

int pickUniform(const std::vector<int>& free)
{
    // uniform_int_distribution rejects the engine's surplus values, so the pick has no bias.
    return pickFrom(free, *QRandomGenerator::system());
}

Result<GroupState> readGroup(Database& db, const QString& group)
{
    // One read of the group's orders gives both: every row counts, every order other than exactly "0"
    // (a null is none) is taken.
    Statement orders(db, db.sql().groupOrders);
    if (!orders.isValid() || !orders.bindText(0, group))
        return orders.failure();
    GroupState state;
    Statement::Step step;
    while ((step = orders.step()) == Statement::Step::Row) {
        ++state.size;
        const std::optional<std::string_view> order = orders.bytes(0);
        if (!order || *order == "0")
            continue;
        if (const std::optional<int> digits = plainDigits(*order))
            state.digits.push_back(*digits);
        else
            state.taken.push_back(QString::fromUtf8(order->data(), qsizetype(order->size())));
    }
    if (step != Statement::Step::Done)
        return orders.failure();
    return state;
}

namespace {

Result<void> store(Database& db, const QString& uid, const QString& group, int pick)
{
    Statement st(db, db.sql().recordDraw);
    if (!st.isValid() || !st.bindText(0, QString::number(pick)) || !st.bindText(1, uid) || !st.bindText(2, group)
        || !st.run())
        return st.failure();
    return {};
}

// Only for a broken invariant: the group's rows always leave a number for each undrawn contestant
// (a contestant's rows with order "0" are counted in the group's size and take no number).
Error noneFree(const QString& group)
{
    return Error(QStringLiteral("组“%1”已没有可抽取的顺序号").arg(group));
}

// The start of every recorded change of a group: the transaction begun, and the group held against
// other desks until it ends (desks drawing in the same group at once take turns from here to the commit).
Result<void> holdGroup(Database& db, const record::RecordTransaction& tx, const QString& group)
{
    if (!tx.isActive())
        return storeFailure(db, tx.errorText());
    return db.lockGroup(group);
}

// Holds the record (no other desk appends until the transaction ends) and reads the open commitment's
// seed, if any, inside it: a commit or reveal of another desk falls wholly before or after this draw.
Result<std::optional<QByteArray>> fairSeed(Database& db)
{
    if (Result<void> locked = db.lockRecord(); !locked)
        return locked.failure();
    return fair::openSeed(db);
}

// The pick under the open commitment: over the record's head as it stands in this transaction.
Result<int> fairPickHere(Database& db, const QByteArray& seed, const QString& uid, const QString& group,
                         const QString& input, const std::vector<int>& free)
{
    const Result<QString> before = record::head(db);
    if (!before)
        return before.failure();
    return fair::fairPick(seed, *before, uid, group, input, free);
}

} // namespace

DrawResult drawOrder(Database& db, const QString& uid, const QString& group, const std::function<void()>& collecting,
                     const Picker& picker, const QString& how, const QString& input)
{
    DrawResult result;
    if (!fair::validInput(input)) {
        result.status = DrawResult::Status::Refused;
        result.error = QStringLiteral("选手自选数字只能是 1 至 6 位数字（0–9），也可以不填；未抽取");
        return result;
    }
    record::RecordTransaction tx(db);
    if (const Result<void> held = holdGroup(db, tx, group); !held) {
        result.error = held.errorText();
        return result;
    }

    // The contestant's rows again, now that no other writer can change them: a draw made meanwhile
    // by another copy of the program, or by another connection, is refused here.
    Statement mine(db, db.sql().contestantRows);
    if (!mine.isValid() || !mine.bindText(0, uid) || !mine.bindText(1, group)) {
        result.error = mine.errorText();
        return result;
    }
    bool any = false;
    Statement::Step step;
    while ((step = mine.step()) == Statement::Step::Row) {
        any = true;
        const Value order = mine.value(1);
        if (order != QStringLiteral("0")) {
            result.status = DrawResult::Status::AlreadyDrawn;
            result.username = mine.value(0).value_or(QString());
            result.sunxu = order.value_or(QString());
            return result;
        }
    }
    if (step != Statement::Step::Done) {
        result.error = mine.errorText();
        return result;
    }
    if (!any) {
        result.status = DrawResult::Status::NotInGroup;
        result.error = notInGroupText(uid, group);
        return result;
    }

    const Result<GroupState> read = readGroup(db, group);
    if (!read) {
        result.error = read.errorText();
        return result;
    }
    result.groupSize = read->size;

    if (collecting)
        collecting();
    const Result<std::vector<int>> numbers = freeNumbers(*read);
    if (!numbers) {
        result.status = DrawResult::Status::NumberlessOrder;
        result.error = numbers.errorText();
        return result;
    }
    const std::vector<int>& free = *numbers;
    // The contestant's rows are in the group with order "0", so a number is free unless the stored
    // orders are inconsistent.
    if (free.empty())
        throw noneFree(group);
    result.freeCount = int(free.size());
    const Result<std::optional<QByteArray>> opened = fairSeed(db);
    if (!opened) {
        // A commitment and a kept seed that disagree stop the draw, said as a refusal.
        if (opened.failure().kind == Fault::Refused)
            result.status = DrawResult::Status::Refused;
        result.error = opened.errorText();
        return result;
    }
    const std::optional<QByteArray>& seed = *opened;
    if (!seed && !input.isEmpty()) {
        result.status = DrawResult::Status::Refused;
        result.error = QStringLiteral("现在没有尚未公开的承诺，选手自选数字不起作用；未抽取，请不填自选数字再抽");
        return result;
    }
    if (!seed) {
        result.pick = picker ? picker(free) : pickUniform(free);
    } else {
        const Result<int> pick = fairPickHere(db, *seed, uid, group, input, free);
        if (!pick) {
            result.error = pick.errorText();
            return result;
        }
        result.pick = *pick;
    }

    result.status = DrawResult::Status::StoreFailed;
    if (const Result<void> stored = store(db, uid, group, result.pick); !stored) {
        result.error = stored.errorText();
        return result;
    }
    record::Event event = record::Event::draw(uid, group, result.pick, result.groupSize, result.freeCount, how);
    if (seed)
        event.set(record::Input, input);
    if (!tx.append(event) || !tx.commit()) {
        result.error = tx.errorText();
        return result;
    }
    result.status = DrawResult::Status::Drawn;
    return result;
}

Result<QStringList> undrawnContestants(Database& db, const QString& group)
{
    Statement st(db, db.sql().undrawnContestants);
    if (!st.isValid() || !st.bindText(0, group))
        return st.failure();
    QStringList uids;
    Statement::Step step;
    while ((step = st.step()) == Statement::Step::Row)
        uids << st.value(0).value_or(QString());
    if (step != Statement::Step::Done)
        return st.failure();
    return uids;
}

RemainingResult drawRemaining(Database& db, const QString& group, const Picker& picker)
{
    RemainingResult result;
    record::RecordTransaction tx(db);
    if (const Result<void> held = holdGroup(db, tx, group); !held) {
        result.error = held.errorText();
        return result;
    }
    const Result<QStringList> uids = undrawnContestants(db, group);
    if (!uids) {
        result.error = uids.errorText();
        return result;
    }
    const Result<GroupState> read = readGroup(db, group);
    if (!read) {
        result.error = read.errorText();
        return result;
    }
    const int size = read->size;
    if (size == 0) {
        result.noGroup = true;
        result.error = noGroupText(group);
        return result;
    }
    // One reading of the group serves every draw: each number drawn leaves the pool at once, exactly
    // as the next single draw would find it.
    Result<std::vector<int>> numbers = freeNumbers(*read);
    if (!numbers) {
        result.numberless = true;
        result.error = numbers.errorText();
        return result;
    }
    std::vector<int> free = std::move(*numbers);
    const Result<std::optional<QByteArray>> opened = fairSeed(db);
    if (!opened) {
        result.error = opened.errorText();
        return result;
    }
    const std::optional<QByteArray>& seed = *opened;
    for (const QString& uid : *uids) {
        if (free.empty())
            throw noneFree(group);
        const int freeCount = int(free.size());
        int pick = 0;
        if (!seed) {
            pick = picker ? picker(free) : pickUniform(free);
        } else {
            const Result<int> fair = fairPickHere(db, *seed, uid, group, QString(), free);
            if (!fair) {
                result.error = fair.errorText();
                return result;
            }
            pick = *fair;
        }
        free.erase(std::find(free.begin(), free.end(), pick));
        if (const Result<void> stored = store(db, uid, group, pick); !stored) {
            result.error = stored.errorText();
            return result;
        }
        record::Event event = record::Event::draw(uid, group, pick, size, freeCount, record::how::behalf);
        if (seed)
            event.set(record::Input, QString());
        if (!tx.append(event)) {
            result.error = tx.errorText();
            return result;
        }
        result.drawn.emplace_back(uid, pick);
    }
    if (!tx.commit()) {
        result.error = tx.errorText();
        result.drawn.clear();
        return result;
    }
    result.ok = true;
    return result;
}

QString notInGroupText(const QString& uid, const QString& group)
{
    return QStringLiteral("组别 %1 中没有编号为 %2 的选手").arg(group, uid);
}

QString noGroupText(const QString& group)
{
    return QStringLiteral("没有组别 %1").arg(group);
}

QString reasonRefusal(const QString& reason)
{
    if (record::isOneLine(reason))
        return {};
    return QStringLiteral("作废原因只能是一行文字，不能含换行符或其他控制字符。");
}

VoidResult voidOrder(Database& db, const QString& uid, const QString& group, const QString& reason)
{
    VoidResult result;
    if (result.error = reasonRefusal(reason); !result.error.isEmpty()) {
        result.status = VoidResult::Status::BadReason;
        return result;
    }
    record::RecordTransaction tx(db);
    if (const Result<void> held = holdGroup(db, tx, group); !held) {
        result.error = held.errorText();
        return result;
    }
    Statement mine(db, db.sql().contestantRows);
    if (!mine.isValid() || !mine.bindText(0, uid) || !mine.bindText(1, group)) {
        result.error = mine.errorText();
        return result;
    }
    std::optional<QString> order;
    bool any = false;
    Statement::Step step;
    while ((step = mine.step()) == Statement::Step::Row) {
        any = true;
        const Value v = mine.value(1);
        if (!order && v != QStringLiteral("0"))
            order = v.value_or(QString());
    }
    if (step != Statement::Step::Done) {
        result.error = mine.errorText();
        return result;
    }
    if (!any) {
        result.status = VoidResult::Status::NotInGroup;
        result.error = notInGroupText(uid, group);
        return result;
    }
    if (!order) {
        result.status = VoidResult::Status::NotDrawn;
        return result;
    }
    result.order = *order;
    // Every check has passed: the copy holds the file as they saw it, right before the first write.
    const Result<QString> copy = backup::make(db);
    if (!copy) {
        result.status = VoidResult::Status::NotBackedUp;
        result.error = copy.errorText();
        return result;
    }
    result.backup = *copy;
    Statement reset(db, db.sql().voidRows);
    if (!reset.isValid() || !reset.bindText(0, uid) || !reset.bindText(1, group) || !reset.run()) {
        result.error = reset.errorText();
        return result;
    }
    if (!tx.append(record::Event::voidDraw(uid, group, *order, reason)) || !tx.commit()) {
        result.error = tx.errorText();
        return result;
    }
    result.status = VoidResult::Status::Voided;
    return result;
}

} // namespace chouhao::draw
