#include "TextCodec.h"

#include "Error.h"

#include <QList>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cstring>
#include <vector>

namespace chouhao::admin {

namespace {

const char* const kGb18030 = "GB18030";

} // namespace

bool isUtf8(std::string_view bytes)
{
    return QByteArrayView(bytes.data(), qsizetype(bytes.size())).isValidUtf8();
}

const char* gbkCharacterSet()
{
    return kGb18030;
}

namespace {

// How unlikely a character is in a contestant list, as a cost: the frequent Chinese characters cost
// least; what the bytes of the other character set turn into (Greek, Cyrillic, symbols, rare
// ideographs, replacement characters) costs most. The reading of lower total cost wins.
enum Cost : unsigned char {
    kAlphabet = 5, // a letter of an alphabet inside a word of that alphabet
    kFrequent = 8, // GB2312 level 1
    kPunctuation = 9, // GB2312 punctuation and full-width forms
    kLessFrequent = 11, // GB2312 level 2
    kRare = 13, // other ideographs
    kForeign = 16,
    kBroken = 24 // U+FFFD: bytes that are no character in this reading
};

const std::vector<unsigned char>& costs()
{
    static const std::vector<unsigned char> table = [] {
        std::vector<unsigned char> t(0x10000, kForeign);
        for (char32_t c = 0x3400; c < 0xA000; ++c)
            t[c] = kRare;
        for (char32_t c = 0xF900; c < 0xFB00; ++c)
            t[c] = kRare;
        t[0xFFFD] = kBroken;
        QStringDecoder decoder(kGb18030);
        QByteArray pair(2, '\0');
        for (int lead = 0xA1; lead <= 0xF7; ++lead) {
            unsigned char cost = lead <= 0xD7 ? kFrequent : kLessFrequent;
            if (lead == 0xA1 || lead == 0xA3)
                cost = kPunctuation;
            else if (lead < 0xB0)
                continue; // Greek, Cyrillic, kana, box drawing: no evidence of Chinese
            for (int trail = 0xA1; trail <= 0xFE; ++trail) {
                pair[0] = char(lead);
                pair[1] = char(trail);
                decoder.resetState();
                const QString c = decoder.decode(pair);
                // Latin-1 signs of the punctuation row (° × ÷) are also what GBK bytes read as UTF-8 give.
                if (c.size() == 1 && c[0].unicode() >= 0x2000 && c[0].unicode() != 0xFFFD)
                    t[c[0].unicode()] = cost;
            }
        }
        return t;
    }();
    return table;
}

enum class Script { None, Latin, Greek, Cyrillic, Ideographic, Other };

bool isBasicCyrillic(char32_t c)
{
    // Russian, Ukrainian and Belarusian letters: what a name in Cyrillic is written with.
    return (c >= 0x0410 && c <= 0x044F) || c == 0x0401 || c == 0x0451 || c == 0x0404 || c == 0x0454 || c == 0x0406
        || c == 0x0456 || c == 0x0407 || c == 0x0457 || c == 0x040E || c == 0x045E || c == 0x0490 || c == 0x0491;
}

Script scriptOf(char32_t c)
{
    if (c < 0x80)
        return (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? Script::Latin : Script::None;
    if ((c >= 0x00C0 && c <= 0x024F && c != 0x00D7 && c != 0x00F7) || (c >= 0x1E00 && c <= 0x1EFF))
        return Script::Latin;
    if (c >= 0x0370 && c <= 0x03FF)
        return Script::Greek;
    if (isBasicCyrillic(c))
        return Script::Cyrillic;
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF)
        || (c >= 0xF900 && c <= 0xFAFF) || c >= 0x20000)
        return Script::Ideographic;
    return QChar::isLetter(c) ? Script::Other : Script::None;
}

// How unlikely a text is as a contestant list: each character's cost, where a letter of an alphabet
// (accented Latin, Greek, Cyrillic) is cheap only inside a word that reads as one: accented Latin
// beside plain Latin letters, Greek or Cyrillic in a word of at least three letters of that alphabet
// alone. GBK read as UTF-8 gives such letters one by one in mixtures ("лΰ" for 谢伟); UTF-8 read as
// GBK gives Chinese characters, which is why those must not be cheap when a word says otherwise.
qint64 cost(const QString& text)
{
    const std::vector<unsigned char>& table = costs();
    const QList<uint> points = text.toUcs4();
    qint64 sum = 0;
    for (qsizetype i = 0; i < points.size();) {
        const auto c = char32_t(points[i]);
        const Script script = scriptOf(c);
        if (script == Script::None || script == Script::Ideographic) {
            if (c >= 0x80 && c < 0xA0)
                sum += kBroken; // C1 controls: bytes of another encoding
            else if (c >= 0x10000)
                sum += kRare;
            else if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF))
                sum += kPunctuation; // kana, Hangul: Japanese and Korean names
            else if (c >= 0x80)
                sum += table[c];
            ++i;
            continue;
        }
        // A word: letters of alphabets next to each other.
        qsizetype end = i;
        bool ascii = false, oneAlphabet = true;
        Script alphabet = Script::None;
        while (end < points.size()) {
            const Script s = scriptOf(char32_t(points[end]));
            if (s == Script::None || s == Script::Ideographic)
                break;
            if (points[end] < 0x80) {
                ascii = true;
            } else if (alphabet == Script::None) {
                alphabet = s;
            } else if (alphabet != s) {
                oneAlphabet = false;
            }
            ++end;
        }
        const qsizetype letters = end - i;
        bool plausible = false;
        if (alphabet == Script::Latin)
            plausible = oneAlphabet && ascii;
        else if (alphabet == Script::Greek || alphabet == Script::Cyrillic)
            plausible = oneAlphabet && !ascii && letters >= 3;
        for (; i < end; ++i)
            if (points[i] >= 0x80)
                sum += plausible ? kAlphabet : kForeign;
    }
    return sum;
}

} // namespace

Encoding guessEncoding(std::string_view sample)
{
    if (!isUtf8(sample))
        return Encoding::Gbk;
    const QByteArrayView bytes(sample.data(), qsizetype(sample.size()));
    QStringDecoder gbk(kGb18030);
    const QString asGbk = gbk.decode(bytes);
    return cost(QString::fromUtf8(bytes)) < cost(asGbk) ? Encoding::Utf8 : Encoding::Gbk;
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
    // The decoding below trusts its input; bytes that are no text must not become GBK bytes.
    if (!isUtf8(utf8))
        throw Error(QStringLiteral("要写成 GBK 的文本不是有效的 UTF-8"));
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
