/*
 * Shortens text for display one line at a time, copying short lines whole and cutting long ones,
 * in a single pass that leaves the stored text alone.
 */
#include "DisplayText.h"

namespace chouhao {

QString shortenForDisplay(const QString& text)
{
    QString out;
    qsizetype lineStart = 0;
    // Less-or-equal lets a text ending in a line feed take one last, empty pass, which adds
    // nothing.
    while (lineStart <= text.size()) {
        qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        qsizetype keep = lineEnd - lineStart;
        if (keep > kDisplayLineLength) {
            // One place is left for the ellipsis: a line of 250 becomes 199 characters plus "…",
            // 200 in all, or 199 if a surrogate pair would be split.
            keep = kDisplayLineLength - 1;
            // Never half a character outside the basic plane.
            if (text.at(lineStart + keep - 1).isHighSurrogate())
                --keep;
            out += QStringView(text).mid(lineStart, keep);
            out += QChar(0x2026);
            // A "\r" before the line feed belongs to the break.
            if (lineEnd < text.size() && lineEnd > lineStart && text.at(lineEnd - 1) == QLatin1Char('\r'))
                out += QLatin1Char('\r');
        } else {
            out += QStringView(text).mid(lineStart, keep);
        }
        if (lineEnd < text.size())
            out += QLatin1Char('\n');
        lineStart = lineEnd + 1;
    }
    return out;
}

} // namespace chouhao
