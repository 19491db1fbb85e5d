#include "Draw.h"

#include "Error.h"
#include "Statements.h"

#include <cmath>

namespace chouhao::draw {

namespace {

bool isBlank(QChar c)
{
    return c.isSpace();
}

// Most stored orders are plain digits; reading them directly keeps a draw in a large group cheap.
std::optional<double> plainDigits(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    if (begin == end || end - begin > 9)
        return std::nullopt;
    int value = 0;
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// A decimal number in the C format: optional sign, digits with an optional fraction (or a fraction
// alone), optional exponent.
bool isDecimalNumber(QStringView t)
{
    qsizetype i = 0;
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < t.size() && t[i] >= u'0' && t[i] <= u'9')
            ++i;
        return i - from;
    };
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    qsizetype mantissa = digits();
    if (i < t.size() && t[i] == u'.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == t.size();
}

} // namespace

std::optional<double> orderNumber(const Value& stored)
{
    if (!stored)
        return std::nullopt;
    if (const auto digits = plainDigits(*stored))
        return digits;
    const QString text = stored->trimmed();
    if (!isDecimalNumber(text))
        throw Error(QStringLiteral("'%1' is not a valid floating point value").arg(*stored));
    // Out of range, toDouble gives an infinity or zero: still a number, and equal to no candidate.
    return text.toDouble();
}

std::vector<int> freeNumbers(int groupSize, const std::vector<Value>& takenOrders)
{
    const int n = std::max(groupSize, 0);
    std::vector<bool> taken(std::size_t(n) + 1, false);
    for (const Value& order : takenOrders) {
        const std::optional<double> v = orderNumber(order);
        // Only a whole number within 1 … n can equal a candidate.
        if (v && *v >= 1 && *v <= n && std::floor(*v) == *v)
            taken[std::size_t(*v)] = true;
    }
    std::vector<int> free;
    free.reserve(std::size_t(n));
    for (int k = 1; k <= n; ++k)
        if (!taken[std::size_t(k)])
            free.push_back(k);
    return free;
}

int pickUniform(const std::vector<int>& free)
{
    // uniform_int_distribution rejects the engine's surplus values, so the pick has no bias.
    return pickFrom(free, *QRandomGenerator::system());
}

DrawResult drawOrder(Database& db, const QString& uid, const QString& group, const std::function<void()>& collecting,
                     const Picker& picker)
{
    DrawResult result;
    Transaction tx(db);
    if (!tx.isActive()) {
        result.error = tx.errorText();
        return result;
    }

    Statement count(db, sql::groupSize);
    if (!count.isValid() || !count.bindText(0, group) || count.step() != Statement::Step::Row) {
        result.error = count.errorText();
        return result;
    }
    result.groupSize = int(count.int64(0));

    std::vector<Value> taken;
    Statement orders(db, sql::takenOrders);
    if (!orders.isValid() || !orders.bindText(0, group)) {
        result.error = orders.errorText();
        return result;
    }
    Statement::Step step;
    while ((step = orders.step()) == Statement::Step::Row)
        taken.push_back(orders.value(0));
    if (step != Statement::Step::Done) {
        result.error = orders.errorText();
        return result;
    }

    if (collecting)
        collecting();
    const std::vector<int> free = freeNumbers(result.groupSize, taken);
    // The row being drawn is in the group with order "0", so a number is free unless another
    // writer changed the group since the row was read.
    if (free.empty())
        throw Error(QStringLiteral("No order number is free in group '%1'").arg(group));
    result.freeCount = int(free.size());
    result.pick = picker ? picker(free) : pickUniform(free);

    result.status = DrawResult::Status::StoreFailed;
    const QString pickText = QString::number(result.pick);
    Statement store(db, sql::recordDraw);
    if (!store.isValid() || !store.bindText(0, pickText) || !store.bindText(1, uid) || !store.bindText(2, group)
        || !store.run()) {
        result.error = store.errorText();
        return result;
    }
    if (!tx.commit()) {
        result.error = tx.errorText();
        return result;
    }
    result.status = DrawResult::Status::Drawn;
    return result;
}

} // namespace chouhao::draw
