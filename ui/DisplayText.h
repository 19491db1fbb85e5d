#pragma once

#include <QString>

namespace chouhao {

// At most this many characters of one line are shown in a message box or a grid cell.
inline constexpr int kDisplayLineLength = 200;

// A stored value can be any length (a 100 MB name from a broken file): each line longer than
// kDisplayLineLength is cut there and ends in "…", so laying out the text never stalls the
// window. Every line stays; line breaks ("\r\n", "\n") are kept as they are.
QString shortenForDisplay(const QString& text);

} // namespace chouhao
