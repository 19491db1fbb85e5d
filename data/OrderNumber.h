#pragma once

// How the program reads a stored order (`sunxu`) as a number: the draw compares orders so, and the
// check of the record against the table finds an order standing twice in a group the same way.

#include "Database.h"

#include <optional>
#include <string_view>

namespace chouhao {

// A stored order read as a number: blanks around it, leading zeros, a sign and a fraction are
// allowed ("05", " 5 ", "+5", "5.0" all read 5). A null reads as nothing and blocks no number.
// A text that is no number (the empty text included) is refused, naming the text.
Result<std::optional<double>> orderNumber(const Value& stored);

// A stored order of plain ASCII digits (at most nine, no blanks), as nearly every drawn order is,
// read from its UTF-8 bytes; nothing for any other text, which orderNumber() reads.
std::optional<int> plainDigits(std::string_view stored);

} // namespace chouhao
