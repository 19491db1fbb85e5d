#pragma once

// Which numbers of a group are free: the draw offers them, and the record's check (which keeps its own
// running count for the replay of committed draws) reads orders as numbers the same way.

#include "OrderNumber.h"

#include <vector>

namespace chouhao {

// The numbers 1 … groupSize that no taken order equals, ascending. Linear in the group size and
// the number of taken orders, whatever their count. Only a whole number within 1 … groupSize takes a
// number; an order that is no number is refused, naming it.
Result<std::vector<int>> freeNumbers(int groupSize, const std::vector<Value>& takenOrders);

// A group's size and the orders its rows hold (every order other than exactly "0", whatever the row's
// drawn flag says, so that an order that came without its flag is never handed out again): plain
// digits, as nearly every drawn order is, read as numbers; any other order as it is stored.
struct GroupState
{
    int size = 0;
    std::vector<int> digits;
    std::vector<Value> taken;
};
// The numbers 1 … size that no order the group holds equals, as above.
Result<std::vector<int>> freeNumbers(const GroupState& group);

} // namespace chouhao
