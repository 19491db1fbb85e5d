// Any bytes as an import file: every record is one line of UTF-8 without NUL, read in turn, or the
// reading stops at a fault naming the line; splitting never loses or invents a byte: between two
// pieces stand only trimmed bytes (0x00..0x20) and exactly one comma. A record without quotes reads
// exactly as the plain split of its line.
#include "FuzzCheck.h"

#include "CsvReader.h"
#include "TextCodec.h"

#include <QBuffer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace chouhao::admin;

namespace {

bool onlyBlanksAndCommas(std::string_view s)
{
    for (const char c : s)
        if (c != ',' && static_cast<unsigned char>(c) > 0x20)
            return false;
    return true;
}

// The pieces of splitLine are views into line: piece i stands after exactly i commas, is trimmed,
// and everything outside the pieces is blanks and commas.
void checkSplit(std::string_view line)
{
    const auto pieces = splitLine(line);
    size_t commas = 0;
    for (const char c : line)
        commas += c == ',';
    check(pieces.size() == commas + 1, "k commas give k + 1 pieces");
    size_t pos = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view p = pieces[i];
        if (p.empty())
            continue;
        const size_t at = size_t(p.data() - line.data());
        check(at >= pos && at + p.size() <= line.size(), "pieces in order, inside the line");
        const std::string_view gap = line.substr(pos, at - pos);
        check(onlyBlanksAndCommas(gap), "only blanks and commas between pieces");
        size_t before = 0;
        for (size_t k = 0; k < at; ++k)
            before += line[k] == ',';
        check(before == i, "piece i stands after i commas");
        check(static_cast<unsigned char>(p.front()) > 0x20 && static_cast<unsigned char>(p.back()) > 0x20,
              "pieces are trimmed");
        check(p.find(',') == std::string_view::npos, "no comma inside a piece");
        pos = at + p.size();
    }
    check(onlyBlanksAndCommas(line.substr(pos)), "only blanks and commas after the last piece");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size));
    checkSplit(std::string_view(raw.constData(), size_t(raw.size())));

    auto buffer = std::make_unique<QBuffer>(&raw);
    buffer->open(QIODevice::ReadOnly);
    CsvRecords records(std::move(buffer), std::nullopt);
    qint64 lastLine = 0;
    for (;;) {
        const chouhao::Result<bool> read = records.next();
        if (!read) {
            check(read.failure().kind != chouhao::Fault::Refused || records.line() == lastLine + 1,
                  "a fault names the line being read");
            break;
        }
        if (!*read)
            break;
        check(records.line() == lastLine + 1, "one record a line");
        lastLine = records.line();
        check(lastLine <= qint64(size) + 1, "the reader ends");
        const std::string_view text = records.raw();
        check(isUtf8(text), "the text is UTF-8");
        check(text.find('\0') == std::string_view::npos, "a NUL ends the text");
        check(text.find_first_of("\r\n") == std::string_view::npos, "a record is one line");
        checkSplit(text);
        if (text.find('"') == std::string_view::npos) {
            const auto plain = splitLine(text);
            check(plain.size() == records.pieces().size(), "unquoted record: same pieces as the split");
            for (size_t i = 0; i < plain.size(); ++i)
                check(plain[i] == records.pieces()[i], "unquoted record: same pieces as the split");
        }
    }
    return 0;
}
