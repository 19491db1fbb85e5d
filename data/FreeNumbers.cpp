/*
 * Flags each number of 1 … n that an order holds, then lists the unflagged ones; both overloads
 * share this one pass.
 */
#include "FreeNumbers.h"

#include <algorithm>
#include <cmath>

namespace chouhao {

namespace {

Result<std::vector<int>> freeOf(int groupSize, const std::vector<int>& digits, const std::vector<Value>& takenOrders)
{
    // A negative size counts as zero; the extra slot lets a number be its own index.
    const int n = std::max(groupSize, 0);
    std::vector<bool> taken(std::size_t(n) + 1, false);
    for (const int d : digits)
        if (d >= 1 && d <= n)
            taken[std::size_t(d)] = true;
    for (const Value& order : takenOrders) {
        // A null order takes nothing, while " 07 " and "7.0" both take 7.
        const Result<std::optional<double>> number = orderNumber(order);
        if (!number)
            return number.failure();
        // The range is tested before the cast, as 1e999 reads as infinity.
        const std::optional<double>& v = *number;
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

} // namespace

Result<std::vector<int>> freeNumbers(int groupSize, const std::vector<Value>& takenOrders)
{
    return freeOf(groupSize, {}, takenOrders);
}

// Size 5 with digits {2, 9} and taken {"4.0"} gives 1, 3, 5.
Result<std::vector<int>> freeNumbers(const GroupState& group)
{
    return freeOf(group.size, group.digits, group.taken);
}

} // namespace chouhao
