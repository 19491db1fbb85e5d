#include "TextCodec.h"

#include "Error.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cstring>
#include <vector>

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
        return isUtf8({ raw.constData(), size_t(raw.size()) }) ? raw : QString::fromUtf8(raw).toUtf8();
    }
    const std::string_view bytes(raw.constData(), size_t(raw.size()));
    if (isAscii(bytes) || isUtf8(bytes))
        return raw;
    QStringDecoder decoder(kGb18030);
    if (!decoder.isValid())
        throw Error(QStringLiteral("系统缺少 GB18030 字符集"));
    return QString(decoder.decode(raw)).toUtf8();
}

QByteArray readImportFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("无法打开文件“%1”。%2").arg(fileName, file.errorString()));
    QByteArray raw = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("无法读取文件“%1”。%2").arg(fileName, file.errorString()));
    return raw;
}

// GB18030 is GBK for every GBK character and has a form for every other one. The encoder is asked
// once for the whole Basic Multilingual Plane; the table then turns text into bytes without a call
// per character, which matters for a million-row export.
struct GbkWriter::Impl
{
    struct Code
    {
        unsigned char bytes[4];
        unsigned char size;
    };
    std::vector<Code> bmp;

    Impl()
        : bmp(0x10000)
    {
        QString all;
        all.reserve(0x10000);
        for (char32_t c = 0; c < 0x10000; ++c)
            all.append(QChar(0xD800 <= c && c <= 0xDFFF ? char16_t(0xFFFD) : char16_t(c)));
        QStringEncoder encoder(kGb18030);
        if (!encoder.isValid())
            throw Error(QStringLiteral("系统缺少 GB18030 字符集"));
        const QByteArray bytes = encoder.encode(all);
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
        const auto* end = p + bytes.size();
        for (char32_t c = 0; c < 0x10000 && p < end; ++c) {
            // One byte below 0x80; four when the second byte is a digit; two otherwise.
            const int n = p[0] < 0x80 ? 1 : (end - p >= 4 && p[1] >= 0x30 && p[1] <= 0x39) ? 4 : 2;
            Code& code = bmp[c];
            code.size = (unsigned char)n;
            for (int i = 0; i < n; ++i)
                code.bytes[i] = p[i];
            p += n;
        }
    }
};

GbkWriter::GbkWriter()
    : m_impl(new Impl)
{
}

GbkWriter::~GbkWriter()
{
    delete m_impl;
}

void GbkWriter::append(std::string_view utf8, QByteArray& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    const qsizetype start = out.size();
    out.resize(start + qsizetype(utf8.size()) * 4); // a byte of UTF-8 gives at most four
    auto* o = reinterpret_cast<unsigned char*>(out.data()) + start;
    while (p < end) {
        // Runs of ASCII, eight bytes at a time: most of a contestant list is digits.
        while (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ULL)
                break;
            std::memcpy(o, p, 8);
            p += 8, o += 8;
        }
        if (p == end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            *o++ = c;
            ++p;
            continue;
        }
        char32_t cp = 0xFFFD;
        int n = 1;
        if (c >= 0xC0 && c < 0xE0 && end - p >= 2) {
            cp = char32_t(c & 0x1F) << 6 | (p[1] & 0x3F), n = 2;
        } else if (c >= 0xE0 && c < 0xF0 && end - p >= 3) {
            cp = char32_t(c & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F), n = 3;
        } else if (c >= 0xF0 && end - p >= 4) {
            cp = char32_t(c & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
            n = 4;
        }
        p += n;
        if (cp < 0x10000) {
            const Impl::Code& code = m_impl->bmp[cp];
            for (int i = 0; i < code.size; ++i)
                *o++ = code.bytes[i];
        } else {
            // Beyond the plane, GB18030 counts the four-byte forms straight on from 0x90308130.
            const char32_t k = cp - 0x10000;
            *o++ = (unsigned char)(0x90 + k / 12600);
            *o++ = (unsigned char)(0x30 + k / 1260 % 10);
            *o++ = (unsigned char)(0x81 + k / 10 % 126);
            *o++ = (unsigned char)(0x30 + k % 10);
        }
    }
    out.resize(o - reinterpret_cast<unsigned char*>(out.data()));
}

QByteArray utf8ToGbk(std::string_view utf8)
{
    QByteArray out;
    GbkWriter().append(utf8, out);
    return out;
}

} // namespace chouhao::admin
