/*
 * Builds one comma-separated line at the end of the caller's buffer, testing each item first so
 * that plain ones are copied unchanged.
 */
#include "CommaText.h"

namespace chouhao::admin {

bool needsQuotes(std::string_view item)
{
    for (const char ch : item) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the blank test
        // below, quoting all Chinese text.
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0) // the examination ends at a NUL byte
            return false;
        if (c <= 0x20 || c == '"' || c == ',')
            return true;
    }
    return false;
}

void appendCommaText(std::string& out, const std::vector<std::string_view>& items)
{
    if (items.size() == 1 && items.front().empty()) {
        out.append("\"\"", 2);
        return;
    }
    bool first = true;
    for (const std::string_view item : items) {
        if (!first)
            out.push_back(',');
        first = false;
        if (!needsQuotes(item)) {
            out.append(item);
            continue;
        }
        out.push_back('"');
        size_t start = 0;
        // Each pass copies through the next quote, then adds its double: a"b goes out as a"" and
        // the tail b.
        for (size_t q; (q = item.find('"', start)) != std::string_view::npos; start = q + 1) {
            out.append(item.substr(start, q + 1 - start));
            out.push_back('"');
        }
        out.append(item.substr(start));
        out.push_back('"');
    }
}

} // namespace chouhao::admin
