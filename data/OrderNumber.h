#pragma once

// How the program reads a stored order (`sunxu`) as a number: the draw compares orders so, and the
// check of the record against the table finds an order standing twice in a group the same way.

#include "Database.h"

#include <optional>

namespace chouhao {

// A stored order read as a number: blanks around it, leading zeros, a sign and a fraction are
// allowed ("05", " 5 ", "+5", "5.0" all read 5). A null reads as nothing and blocks no number.
// A text that is no number (the empty text included) is refused, naming the text.
Result<std::optional<double>> orderNumber(const Value& stored);

} // namespace chouhao
