#pragma once

// The comma-text rule of the export: items joined by commas; an item that holds a control
// character, a blank, a double quote or a comma is written between double quotes with every inner
// quote doubled; a line of one empty item is written as "".

#include <string>
#include <string_view>
#include <vector>

namespace chouhao::admin {

bool needsQuotes(std::string_view item);
// Appends the line made from items, without a line break.
void appendCommaText(std::string& out, const std::vector<std::string_view>& items);

} // namespace chouhao::admin
