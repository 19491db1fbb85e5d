#pragma once

// The character sets of the exchanged files. Files are GBK as the organisers' spreadsheets write
// them; the program works in UTF-8 inside.

#include <QByteArray>
#include <QString>

#include <string_view>

namespace chouhao::admin {

// Whether the bytes are well-formed UTF-8.
bool isUtf8(std::string_view bytes);

// The text of an import file as UTF-8. A NUL byte ends the text. A file that begins with the UTF-8
// byte-order mark, or is valid UTF-8 holding a byte above 0x7F, is UTF-8 (the mark is dropped);
// any other file is GBK, decoded as GB18030, its superset, so that no byte sequence is refused.
QByteArray importTextToUtf8(QByteArray raw);

// Reads an import file whole; throws chouhao::Error when it cannot be opened or read.
QByteArray readImportFile(const QString& fileName);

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
