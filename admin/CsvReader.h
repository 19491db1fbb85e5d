#pragma once

// Reading the lines of an import: plain pieces split at every comma and trimmed, and pieces written
// between double quotes the way the export writes them.

#include <QByteArray>

#include <string>
#include <string_view>
#include <vector>

namespace chouhao::admin {

// Splits a line at every comma and trims each piece of the bytes 0x00..0x20 at both ends; no quoting.
// A line with k commas gives k + 1 pieces; an empty line gives one empty piece.
std::vector<std::string_view> splitLine(std::string_view line);
std::string_view trimmed(std::string_view piece);
// Whether a line holds nothing but the bytes 0x00..0x20.
bool isBlank(std::string_view line);

// Walks UTF-8 (or GBK) text record by record. A record is one line (ended by CR LF, a lone CR or a
// lone LF; a break at the very end adds no line), except that a piece beginning with a double quote
// (after leading blanks) runs to its closing quote: a doubled quote inside stands for one, and commas
// and line breaks inside belong to the value. A quote never closed is an ordinary character.
class RecordReader
{
public:
    explicit RecordReader(std::string_view text)
        : m_text(text)
    {
    }

    // Reads the next record; false at the end of the text. The pieces stay valid until the next call.
    bool next();
    const std::vector<std::string_view>& pieces() const { return m_pieces; }
    // The line of the text on which the record begins, counted from 1.
    qint64 line() const { return m_line; }
    // The record's own text, line break excluded.
    std::string_view raw() const { return m_raw; }
    bool blank() const { return isBlank(m_raw); }

private:
    struct Piece
    {
        size_t begin = 0; // into the text, or into m_scratch when inScratch
        size_t size = 0;
        bool inScratch = false;
    };
    // Reads a quoted piece at pos (just at the quote); false when the quote is never closed.
    bool readQuoted(size_t& pos, Piece& piece);

    std::string_view m_text;
    size_t m_pos = 0;
    qint64 m_nextLine = 1;
    qint64 m_line = 0;
    std::string_view m_raw;
    std::string m_scratch;
    std::vector<Piece> m_parts;
    std::vector<std::string_view> m_pieces;
};

} // namespace chouhao::admin
