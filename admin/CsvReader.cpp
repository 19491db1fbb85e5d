#include "CsvReader.h"

#include "AdminTexts.h"

#include "Error.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstring>

namespace chouhao::admin {

namespace {

// Large enough that a read costs little per line, small against the memory goal.
constexpr qsizetype kBlock = 1 << 20;
// How much of a file's non-ASCII lines its character set is told from.
constexpr qsizetype kSample = 1 << 20;

inline bool isTrimmed(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

bool isAscii(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

QString binaryKind(const QByteArray& head)
{
    struct Signature
    {
        const char* bytes;
        int size;
        const char* kind;
    };
    static const Signature signatures[] = {
        { "\x89PNG\r\n\x1A\n", 8, "一张图片（PNG）" },
        { "\xFF\xD8\xFF", 3, "一张图片（JPEG）" },
        { "GIF87a", 6, "一张图片（GIF）" },
        { "GIF89a", 6, "一张图片（GIF）" },
        { "II*\0", 4, "一张图片（TIFF）" },
        { "MM\0*", 4, "一张图片（TIFF）" },
        { "%PDF-", 5, "一个 PDF 文档" },
        { "PK\x03\x04", 4, "一个压缩文件（Word、WPS、LibreOffice 文档或压缩包；Excel 工作簿请以 .xlsx 为扩展名）" },
        { "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8, "一个旧版 Office 文件（.doc 或 .xls；请另存为 .xlsx 或 .csv）" },
        { "\xFF\xFE", 2, "UTF-16 编码的文本（请另存为 UTF-8 或 GBK 编码的 .csv）" },
        { "\xFE\xFF", 2, "UTF-16 编码的文本（请另存为 UTF-8 或 GBK 编码的 .csv）" },
    };
    for (const Signature& s : signatures)
        if (head.startsWith(QByteArrayView(s.bytes, s.size)))
            return QString::fromUtf8(s.kind);
    // A bitmap: "BM", its size, then four reserved bytes that are zero.
    if (head.size() >= 10 && head.startsWith("BM") && head.mid(6, 4) == QByteArray(4, '\0'))
        return QStringLiteral("一张图片（BMP）");
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return QStringLiteral("一张图片（WebP）");
    return {};
}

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
    return std::all_of(line.begin(), line.end(), isTrimmed);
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

// --- CsvRecords --------------------------------------------------------------------------------

Result<std::unique_ptr<CsvRecords>> CsvRecords::openFile(const QString& fileName)
{
    auto file = std::make_unique<QFile>(fileName);
    if (!file->open(QIODevice::ReadOnly))
        return fail(Fault::Engine, QStringLiteral("无法打开文件“%1”。%2").arg(fileName, file->errorString()));
    if (const QString kind = binaryKind(file->peek(16)); !kind.isEmpty())
        return fail(Fault::Format, text::notAList(QDir::toNativeSeparators(fileName), kind));
    return std::make_unique<CsvRecords>(std::move(file), std::nullopt);
}

CsvRecords::CsvRecords(std::string_view utf8)
    : CsvRecords(
        [utf8] {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(QByteArray::fromRawData(utf8.data(), qsizetype(utf8.size())));
            buffer->open(QIODevice::ReadOnly);
            return buffer;
        }(),
        Encoding::Utf8)
{
}

CsvRecords::CsvRecords(std::unique_ptr<QIODevice> device, std::optional<Encoding> encoding)
    : m_device(std::move(device))
    , m_gbk(gbkCharacterSet())
{
    // Qt's own codecs include GB18030: a build without it is broken, whatever the file.
    if (!m_gbk.isValid())
        throw Error(QStringLiteral("系统缺少 GB18030 字符集"));
    m_buffer.resize(kBlock);
    if (m_device->peek(3) == "\xEF\xBB\xBF") {
        m_start = 3;
        m_encoding = Encoding::Utf8;
    } else if (encoding) {
        m_encoding = *encoding;
    } else {
        // Lines of ASCII alone read the same either way; the sample is taken from the others.
        std::string sample;
        // A device that cannot be read, or a line too long to read, ends the sample; the import
        // meets it again and says so.
        if (CsvRecords::rewind()) { // this class's own: the constructor runs before any derived one
            std::string_view line;
            while (qsizetype(sample.size()) < kSample) {
                const Result<bool> read = readLine(&line);
                if (!read || !*read)
                    break;
                if (!isAscii(line)) {
                    sample.append(line);
                    sample.push_back('\n');
                }
            }
        }
        m_encoding = guessEncoding(sample);
    }
    // A failure shows again at the import's own rewind.
    (void)CsvRecords::rewind();
}

CsvRecords::~CsvRecords() = default;

qint64 CsvRecords::size() const
{
    return m_device->size() - m_start;
}

Failure CsvRecords::unreadable() const
{
    return fail(Fault::Engine, QStringLiteral("无法读取导入的内容。%1").arg(m_device->errorString()));
}

Failure CsvRecords::recordFault(const QString& text, qint64 line)
{
    m_line = line;
    return fail(Fault::Refused, text);
}

Result<void> CsvRecords::rewind()
{
    // Whatever happens, no record is current.
    m_begin = m_end = 0;
    m_deviceEnd = m_textEnd = false;
    m_consumed = 0;
    m_nextLine = 1;
    m_line = 0;
    if (!m_device->seek(m_start))
        return unreadable();
    return {};
}

Result<bool> CsvRecords::fill()
{
    if (m_deviceEnd)
        return false;
    // What is left moves to the front; the buffer grows only for a line longer than a block.
    const qsizetype left = m_end - m_begin;
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.constData() + m_begin, size_t(left));
        m_begin = 0;
        m_end = left;
    }
    if (m_buffer.size() < m_end + kBlock)
        m_buffer.resize(m_end + kBlock);
    const qint64 n = m_device->read(m_buffer.data() + m_end, kBlock);
    if (n < 0)
        return unreadable();
    if (n == 0) {
        m_deviceEnd = true;
        return false;
    }
    m_end += qsizetype(n);
    return true;
}

Result<bool> CsvRecords::readLine(std::string_view* line)
{
    if (m_textEnd)
        return false;
    const auto tooLong
        = [&] { return recordFault(text::lineTooLong(kMaxLineBytes / (qsizetype(1024) * 1024)), m_nextLine); };
    const auto take = [&](qsizetype end, qsizetype next) -> Result<bool> {
        if (end - m_begin > kMaxLineBytes)
            return tooLong();
        *line = std::string_view(m_buffer.constData() + m_begin, size_t(end - m_begin));
        m_consumed += next - m_begin;
        m_begin = next;
        m_line = m_nextLine++;
        return true;
    };
    qsizetype looked = 0; // bytes after m_begin known to hold no break
    for (;;) {
        const char* base = m_buffer.constData();
        qsizetype i = m_begin + looked;
        while (i < m_end && base[i] != '\n' && base[i] != '\r' && base[i] != '\0')
            ++i;
        if (i == m_end) {
            if (m_end - m_begin > kMaxLineBytes)
                return tooLong();
            looked = m_end - m_begin;
            Result<bool> more = fill();
            if (!more)
                return more;
            if (*more)
                continue;
            if (m_begin == m_end)
                return false;
            return take(m_end, m_end); // the last line, without a break
        }
        if (base[i] == '\r' && i + 1 == m_end && !m_deviceEnd) {
            // Whether LF follows this CR is in the next block.
            looked = i - m_begin;
            if (Result<bool> more = fill(); !more)
                return more;
            continue;
        }
        if (base[i] == '\0') {
            m_textEnd = true; // what follows a NUL is ignored
            if (i == m_begin)
                return false;
            return take(i, i);
        }
        qsizetype next = i + 1;
        if (base[i] == '\r' && next < m_end && base[next] == '\n')
            ++next;
        return take(i, next);
    }
}

Result<std::string_view> CsvRecords::decoded(std::string_view raw)
{
    if (isAscii(raw))
        return raw;
    if (m_encoding == Encoding::Utf8) {
        if (!isUtf8(raw))
            return recordFault(text::notUtf8, m_line);
        return raw;
    }
    // A line never ends inside a character (no GBK byte after the first is CR, LF or NUL), but a
    // damaged one may end with half a character: each line is decoded by itself.
    // The decoder keeps half a character back waiting for more: the line's break, decoded after it,
    // makes it a visible U+FFFD instead of nothing.
    m_gbk.resetState();
    QString line = m_gbk.decode(QByteArrayView(raw.data(), qsizetype(raw.size())));
    line += m_gbk.decode(QByteArrayView("\n", 1));
    line.chop(1);
    m_utf8 = line.toUtf8();
    return std::string_view(m_utf8.constData(), size_t(m_utf8.size()));
}

bool CsvRecords::readQuoted(std::string_view t, size_t& pos)
{
    size_t i = pos + 1;
    for (;;) {
        const size_t q = t.find('"', i);
        if (q == std::string_view::npos)
            return false;
        m_scratch.append(t.data() + i, q - i);
        if (q + 1 < t.size() && t[q + 1] == '"') {
            m_scratch.push_back('"');
            i = q + 2;
            continue;
        }
        pos = q + 1;
        return true;
    }
}

Result<void> CsvRecords::split(std::string_view t)
{
    m_scratch.clear();
    m_parts.clear();
    size_t pos = 0;
    for (;;) {
        // One piece: leading blanks, then a quoted value or plain bytes up to a comma.
        size_t b = pos;
        while (b < t.size() && isTrimmed(t[b]))
            ++b;
        Piece piece;
        if (b < t.size() && t[b] == '"') {
            const size_t scratchStart = m_scratch.size();
            size_t end = b;
            if (!readQuoted(t, end))
                return recordFault(text::openQuote, m_line);
            // Anything between the closing quote and the comma is kept, trimmed, as a spreadsheet would.
            size_t e = end;
            while (e < t.size() && t[e] != ',')
                ++e;
            const std::string_view rest = trimmed(t.substr(end, e - end));
            m_scratch.append(rest.data(), rest.size());
            piece = { scratchStart, m_scratch.size() - scratchStart, true };
            pos = e;
        } else {
            size_t end = pos;
            while (end < t.size() && t[end] != ',')
                ++end;
            const std::string_view p = trimmed(t.substr(pos, end - pos));
            piece = { size_t(p.data() - t.data()), p.size(), false };
            pos = end;
        }
        m_parts.push_back(piece);
        if (pos < t.size()) {
            ++pos; // the comma
            continue;
        }
        break;
    }
    m_pieces.clear();
    for (const Piece& p : m_parts)
        m_pieces.push_back(p.inScratch ? std::string_view(m_scratch).substr(p.begin, p.size)
                                       : t.substr(p.begin, p.size));
    return {};
}

Result<bool> CsvRecords::next()
{
    std::string_view raw;
    Result<bool> read = readLine(&raw);
    if (!read || !*read)
        return read;
    m_blank = isBlank(raw);
    const Result<std::string_view> utf8 = decoded(raw);
    if (!utf8)
        return utf8.failure();
    m_text = *utf8;
    if (const Result<void> parsed = split(m_text); !parsed)
        return parsed.failure();
    return true;
}

} // namespace chouhao::admin
