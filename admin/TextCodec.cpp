#include "TextCodec.h"

#include "data/Error.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cstring>

namespace chouhao::admin {

namespace {

const char* const kGb18030 = "GB18030";

bool isAscii(std::string_view bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

bool isUtf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        unsigned min = 0;
        unsigned cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1, cp = c & 0x1F, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, cp = c & 0x0F, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += more + 1;
    }
    return true;
}

QByteArray importTextToUtf8(QByteArray raw)
{
    if (const char* nul = static_cast<const char*>(std::memchr(raw.constData(), 0, size_t(raw.size()))))
        raw.truncate(nul - raw.constData());
    if (raw.startsWith("\xEF\xBB\xBF")) {
        raw.remove(0, 3);
        // A damaged sequence becomes U+FFFD rather than going into the table as broken text.
        return isUtf8({raw.constData(), size_t(raw.size())}) ? raw : QString::fromUtf8(raw).toUtf8();
    }
    const std::string_view bytes(raw.constData(), size_t(raw.size()));
    if (isAscii(bytes) || isUtf8(bytes))
        return raw;
    QStringDecoder decoder(kGb18030);
    if (!decoder.isValid())
        throw Error(QStringLiteral("The GB18030 character set is not available"));
    return QString(decoder.decode(raw)).toUtf8();
}

QByteArray readImportFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    QByteArray raw = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, file.errorString()));
    return raw;
}

struct GbkWriter::Impl
{
    QStringEncoder encoder{kGb18030};
};

GbkWriter::GbkWriter() : m_impl(new Impl)
{
    if (!m_impl->encoder.isValid()) {
        delete m_impl;
        throw Error(QStringLiteral("The GB18030 character set is not available"));
    }
}

GbkWriter::~GbkWriter()
{
    delete m_impl;
}

void GbkWriter::append(std::string_view utf8, QByteArray& out)
{
    // ASCII is the same in both, and most of a contestant list is digits.
    if (isAscii(utf8)) {
        out.append(utf8.data(), qsizetype(utf8.size()));
        return;
    }
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    out.append(m_impl->encoder.encode(text));
}

QByteArray utf8ToGbk(std::string_view utf8)
{
    QByteArray out;
    GbkWriter().append(utf8, out);
    return out;
}

} // namespace chouhao::admin
