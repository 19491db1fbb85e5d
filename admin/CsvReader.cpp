#include "CsvReader.h"

namespace chouhao::admin {

namespace {

inline bool isTrimmed(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

inline bool isBreak(char c)
{
    return c == '\r' || c == '\n';
}

} // namespace

std::string_view trimmed(std::string_view piece)
{
    size_t b = 0, e = piece.size();
    while (b < e && isTrimmed(piece[b]))
        ++b;
    while (e > b && isTrimmed(piece[e - 1]))
        --e;
    return piece.substr(b, e - b);
}

bool isBlank(std::string_view line)
{
    for (const char c : line)
        if (!isTrimmed(c))
            return false;
    return true;
}

std::vector<std::string_view> splitLine(std::string_view line)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ',') {
            pieces.push_back(trimmed(line.substr(start, i - start)));
            start = i + 1;
        }
    }
    pieces.push_back(trimmed(line.substr(start)));
    return pieces;
}

bool RecordReader::readQuoted(size_t& pos, Piece& piece)
{
    const std::string_view t = m_text;
    const size_t scratchStart = m_scratch.size();
    size_t i = pos + 1;
    qint64 breaks = 0;
    for (;;) {
        const size_t q = t.find('"', i);
        if (q == std::string_view::npos) {
            m_scratch.resize(scratchStart);
            return false;
        }
        for (size_t k = i; k < q; ++k)
            if (t[k] == '\n' || (t[k] == '\r' && (k + 1 >= t.size() || t[k + 1] != '\n')))
                ++breaks;
        m_scratch.append(t.data() + i, q - i);
        if (q + 1 < t.size() && t[q + 1] == '"') {
            m_scratch.push_back('"');
            i = q + 2;
            continue;
        }
        i = q + 1;
        break;
    }
    // Anything between the closing quote and the comma is kept, trimmed, as a spreadsheet would.
    size_t e = i;
    while (e < t.size() && t[e] != ',' && !isBreak(t[e]))
        ++e;
    const std::string_view rest = trimmed(t.substr(i, e - i));
    m_scratch.append(rest.data(), rest.size());
    piece = { scratchStart, m_scratch.size() - scratchStart, true };
    m_nextLine += breaks;
    pos = e;
    return true;
}

bool RecordReader::next()
{
    const std::string_view t = m_text;
    if (m_pos >= t.size())
        return false;
    m_line = m_nextLine;
    m_scratch.clear();
    m_parts.clear();
    const size_t recordStart = m_pos;
    size_t pos = m_pos;
    for (;;) {
        // One piece: leading blanks, then a quoted value or plain bytes up to a comma or line end.
        size_t b = pos;
        while (b < t.size() && isTrimmed(t[b]) && !isBreak(t[b]))
            ++b;
        Piece piece;
        size_t end = b;
        if (b < t.size() && t[b] == '"' && readQuoted(end, piece)) {
            pos = end;
        } else {
            end = pos;
            while (end < t.size() && t[end] != ',' && !isBreak(t[end]))
                ++end;
            const std::string_view p = trimmed(t.substr(pos, end - pos));
            piece = { size_t(p.data() - t.data()), p.size(), false };
            pos = end;
        }
        m_parts.push_back(piece);
        if (pos < t.size() && t[pos] == ',') {
            ++pos;
            continue;
        }
        break;
    }
    m_raw = t.substr(recordStart, pos - recordStart);
    // The line break: CR LF, CR or LF.
    if (pos < t.size() && t[pos] == '\r') {
        ++pos;
        if (pos < t.size() && t[pos] == '\n')
            ++pos;
    } else if (pos < t.size() && t[pos] == '\n') {
        ++pos;
    }
    m_pos = pos;
    ++m_nextLine;

    m_pieces.clear();
    for (const Piece& p : m_parts)
        m_pieces.push_back(p.inScratch ? std::string_view(m_scratch).substr(p.begin, p.size)
                                       : t.substr(p.begin, p.size));
    return true;
}

} // namespace chouhao::admin
