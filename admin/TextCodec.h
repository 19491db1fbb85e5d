#pragma once

// The character sets of the exchanged files. Files are GBK as the organisers' spreadsheets write
// them; the program works in UTF-8 inside.

#include <QByteArray>
#include <QString>

#include <string_view>

namespace chouhao::admin {

// Whether the bytes are well-formed UTF-8.
bool isUtf8(std::string_view bytes);

enum class Encoding { Utf8, Gbk };

// The name of the character set GBK files are read and written in: GB18030, its superset, so that
// no byte sequence is refused and every character has a form.
const char* gbkCharacterSet();

// The character set of text without a byte-order mark, told from a sample of its lines: UTF-8 only
// when the sample is valid UTF-8 and reads as Chinese text more plausibly that way than as GBK.
// Short GBK texts are often valid UTF-8 too (谢伟 reads as "лΰ"): such a reading is Greek, Cyrillic,
// symbols and rare characters, where the GBK one is common Chinese characters.
Encoding guessEncoding(std::string_view sample);

// UTF-8 to GBK bytes. Characters that GBK lacks take their GB18030 form instead of a question mark.
class GbkWriter
{
public:
    GbkWriter();
    ~GbkWriter();
    GbkWriter(const GbkWriter&) = delete;
    GbkWriter& operator=(const GbkWriter&) = delete;

    // Appends the GBK form of UTF-8 text to out; throws chouhao::Error when the text is not
    // valid UTF-8.
    void append(std::string_view utf8, QByteArray& out);

private:
    struct Impl;
    Impl* m_impl;
};

QByteArray utf8ToGbk(std::string_view utf8);

} // namespace chouhao::admin
