#pragma once

// Reading the lines of an import: plain pieces split at every comma and trimmed, and pieces written
// between double quotes the way the export writes them. A file is read a block at a time, so memory
// stays bounded whatever its size.

#include "RecordSource.h"
#include "TextCodec.h"

#include <QByteArray>
#include <QStringDecoder>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QIODevice;

namespace chouhao::admin {

// Splits a line at every comma and trims each piece of the bytes 0x00..0x20 at both ends; no quoting.
// A line with k commas gives k + 1 pieces; an empty line gives one empty piece.
std::vector<std::string_view> splitLine(std::string_view line);
std::string_view trimmed(std::string_view piece);
// Whether a line holds nothing but the bytes 0x00..0x20.
bool isBlank(std::string_view line);

// What a file is when its first bytes show that it is no text (a picture, an Office document, a
// zip, UTF-16 text), in words for the user; empty for anything else.
QString binaryKind(const QByteArray& head);

// The longest line read. A contestant's line is a few dozen bytes; a longer one comes from a damaged
// file and would otherwise have to be held whole.
inline constexpr qsizetype kMaxLineBytes = qsizetype(16) * 1024 * 1024;

// The records of comma-separated text, one per line. A line ends at CR LF, a lone CR or a lone LF; a
// break at the very end adds no line; a NUL byte ends the text. A piece beginning with a double
// quote (after leading blanks) runs to its closing quote on the same line: a doubled quote inside
// stands for one, and commas inside belong to the value; text between the closing quote and the
// next comma is kept, trimmed. A quote inside a plain piece is an ordinary character.
// Faults of the text fail next() as faults of the record (Fault::Refused, line() naming the line): a
// quote not closed on its line (a contestant's fields hold no line breaks), a line longer than
// kMaxLineBytes, a line that is not UTF-8 in a file read as UTF-8. A device that cannot be read fails
// with Fault::Engine.
class CsvRecords : public RecordSource
{
public:
    // The file's character set: UTF-8 after a UTF-8 byte-order mark, otherwise as guessEncoding()
    // tells from the file's first lines. A failure when the file cannot be opened or is no text at
    // all (binaryKind()).
    static Result<std::unique_ptr<CsvRecords>> openFile(const QString& fileName);
    // Any readable device, in a known character set or (nullopt) told as for a file.
    CsvRecords(std::unique_ptr<QIODevice> device, std::optional<Encoding> encoding);
    // UTF-8 text held in memory (the pasted text); it must outlive the records.
    explicit CsvRecords(std::string_view utf8);
    ~CsvRecords() override;
    CsvRecords(const CsvRecords&) = delete;
    CsvRecords& operator=(const CsvRecords&) = delete;

    Result<void> rewind() override;
    Result<bool> next() override;
    const std::vector<std::string_view>& pieces() const override { return m_pieces; }
    qint64 line() const override { return m_line; }
    bool blank() const override { return m_blank; }
    qint64 position() const override { return m_consumed; }
    qint64 size() const override;

    Encoding encoding() const { return m_encoding; }
    // The record's own text (UTF-8), line break excluded.
    std::string_view raw() const { return m_text; }

private:
    // The next line of the device, without its break; false at the end.
    Result<bool> readLine(std::string_view* line);
    // Reads the next block behind what is left in the buffer; false at the end of the device.
    Result<bool> fill();
    // Reads a quoted piece at pos (just at the quote); false when the line ends first.
    bool readQuoted(std::string_view text, size_t& pos);
    Result<std::string_view> decoded(std::string_view raw);
    Result<void> split(std::string_view text);
    // A fault of the record beginning at `line`, which line() names from now on.
    Failure recordFault(const QString& text, qint64 line);
    Failure unreadable() const;

    std::unique_ptr<QIODevice> m_device;
    Encoding m_encoding = Encoding::Utf8;
    qint64 m_start = 0; // after a byte-order mark
    QByteArray m_buffer;
    qsizetype m_begin = 0; // the unread part of the buffer
    qsizetype m_end = 0;
    bool m_deviceEnd = false;
    bool m_textEnd = false; // a NUL byte was met
    qint64 m_consumed = 0;
    qint64 m_nextLine = 1;

    QStringDecoder m_gbk;
    QByteArray m_utf8;
    qint64 m_line = 0;
    bool m_blank = false;
    std::string_view m_text;
    struct Piece
    {
        size_t begin = 0; // into the text, or into m_scratch when inScratch
        size_t size = 0;
        bool inScratch = false;
    };
    std::string m_scratch;
    std::vector<Piece> m_parts;
    std::vector<std::string_view> m_pieces;
};

} // namespace chouhao::admin
