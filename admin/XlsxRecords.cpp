#include "XlsxRecords.h"

#include "BatchQueue.h"
#include "CsvReader.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QStringEncoder>
#include <QTemporaryFile>
#include <QXmlStreamReader>

#include <libxml/parser.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

namespace chouhao::admin {

namespace {

// What a workbook may hold before it is refused. Every fence is far above what a list of contestants
// needs and keeps a hostile file within a few hundred megabytes of memory and a time in proportion to
// its XML; each is described in the README.
constexpr int kMaxColumns = 16384; // XFD, the widest sheet Excel makes
constexpr qint64 kMaxRows = 1048576; // the most rows of a sheet
constexpr size_t kMaxCellUnits = 32767; // characters (UTF-16 units) in one cell, as in Excel
// Bytes of XML between one '<' and the next: a tag with its attributes, or the text of a cell. A cell
// of 32,767 characters written entirely as character references takes about 330 KB.
constexpr size_t kMaxRun = size_t(1) << 20;
constexpr int kMaxDepth = 64; // nesting of elements; a worksheet needs six
// One part of the workbook, inflated: a million rows as spreadsheet programs write them take 150 to
// 400 MB.
constexpr qint64 kMaxPartBytes = qint64(1) << 30;
// Beyond this size a part may be compressed at most kMaxRatio to one: real worksheets compress about
// ten to one, a part made to inflate a thousand.
constexpr qint64 kRatioFrom = qint64(16) << 20;
constexpr qint64 kMaxRatio = 200;
// The shared strings are held whole while the sheet is read.
constexpr size_t kMaxSharedCount = size_t(8) << 20;
constexpr size_t kMaxSharedBytes = size_t(128) << 20;
constexpr size_t kMaxRowBytes = size_t(16) << 20; // the text of one row
constexpr size_t kMaxStyles = size_t(1) << 20;
// Merged cells: how many, how many may cover one row, how much text they hold at once, and the
// columns in which they are filled in (a list has a handful).
constexpr size_t kMaxMerges = size_t(1) << 20;
constexpr size_t kMaxActiveMerges = 4096;
constexpr size_t kMaxMergedBytes = size_t(16) << 20;
constexpr int kMergedColumns = 256;

QString megabytes(qint64 bytes)
{
    return QString::number((bytes + (1 << 20) - 1) >> 20);
}

// Why a workbook cannot be imported, in words for the user.
Failure refusal(const QString& fileName, const QString& why)
{
    return fail(Fault::Format,
                QStringLiteral("无法导入 Excel 文件“%1”：%2").arg(QDir::toNativeSeparators(fileName), why));
}

struct ZipCloser
{
    void operator()(zip_t* zip) const { zip_discard(zip); } // opened read-only: nothing to write back
};
struct ZipFileCloser
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

// Why a part is refused: a stretch of XML over kMaxRun, nesting over kMaxDepth, a document type.
QString runTooLong(const QString& part)
{
    return QStringLiteral("%1 中有一段标记或文字超过 %2 MB（过长的属性或单元格；一个单元格最多 %3 "
                          "个字符），文件已损坏或不是正常的工作簿")
        .arg(part, megabytes(qint64(kMaxRun)))
        .arg(kMaxCellUnits);
}
QString nestedTooDeep(const QString& part)
{
    return QStringLiteral("%1 的元素嵌套超过 %2 层，文件已损坏或不是正常的工作簿").arg(part).arg(kMaxDepth);
}
QString documentType(const QString& part)
{
    return QStringLiteral("%1 中有文档类型声明，文件已损坏或不是正常的工作簿").arg(part);
}

// Watches the XML of a part as it is inflated, before the XML reader holds any of it: no stretch
// between two tags longer than kMaxRun (a huge attribute or text would be held whole by the reader),
// no nesting deeper than kMaxDepth, no document type declaration (entities). Comments, CDATA sections
// and processing instructions count in the stretch in which they stand.
class XmlFence
{
public:
    explicit XmlFence(const QString& part)
        : m_part(part)
    {
    }
    // Empty while the text is acceptable; otherwise why it is not.
    QString feed(const char* data, size_t size)
    {
        size_t i = 0;
        while (i < size) {
            if (m_state == State::Text) {
                const void* lt = std::memchr(data + i, '<', size - i);
                const size_t k = lt ? size_t(static_cast<const char*>(lt) - (data + i)) : size - i;
                m_run += k;
                if (m_run > kMaxRun)
                    return tooLong();
                i += k;
                if (!lt)
                    break;
                m_state = State::Open;
                m_head.clear();
                m_run = 1;
                ++i;
                continue;
            }
            const char c = data[i++];
            if (++m_run > kMaxRun)
                return tooLong();
            switch (m_state) {
                case State::Open:
                    m_head += c;
                    if (m_head[0] == '?') {
                        m_state = State::Pi;
                    } else if (m_head[0] == '/') {
                        --m_depth;
                        m_state = State::Tag;
                        m_closing = true;
                    } else if (m_head[0] == '!') {
                        if (m_head == "!--") {
                            m_state = State::Comment;
                        } else if (m_head == "![CDATA[") {
                            m_state = State::CData;
                        } else if (std::string_view("![CDATA[").substr(0, m_head.size()) != m_head
                                   && std::string_view("!--").substr(0, std::min<size_t>(m_head.size(), 3)) != m_head) {
                            return documentType(m_part);
                        }
                    } else {
                        m_state = State::Tag;
                        m_closing = false;
                        m_previous = 0;
                        if (QString why = tag(c); !why.isEmpty())
                            return why;
                    }
                    m_tail = 0;
                    break;
                case State::Tag:
                    if (QString why = tag(c); !why.isEmpty())
                        return why;
                    break;
                case State::Quoted:
                    if (c == m_quote)
                        m_state = State::Tag;
                    m_previous = c;
                    break;
                case State::Comment:
                case State::CData:
                case State::Pi: {
                    const char end = m_state == State::Comment ? '-' : m_state == State::CData ? ']' : '?';
                    if (c == '>' && (m_tail & 0xFF) == uchar(end)
                        && (m_state == State::Pi || ((m_tail >> 8) & 0xFF) == uchar(end)))
                        m_state = State::Text;
                    m_tail = ((m_tail << 8) | uchar(c)) & 0xFFFF;
                    break;
                }
                case State::Text:
                    break;
            }
        }
        return QString();
    }

private:
    enum class State { Text, Open, Tag, Quoted, Comment, CData, Pi };

    QString tag(char c)
    {
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = State::Quoted;
        } else if (c == '>') {
            if (!m_closing && m_previous != '/' && ++m_depth > kMaxDepth)
                return nestedTooDeep(m_part);
            m_state = State::Text;
        }
        m_previous = c;
        return QString();
    }
    QString tooLong() const { return runTooLong(m_part); }

    QString m_part;
    State m_state = State::Text;
    std::string m_head;
    size_t m_run = 0;
    int m_depth = 0;
    bool m_closing = false;
    char m_previous = 0;
    char m_quote = 0;
    unsigned m_tail = 0;
};

// One member of the zip, inflated as the XML reader asks for more, never beyond the size the zip
// declares for it, and watched by an XmlFence unless its reader keeps the same fences itself.
class ZipEntry : public QIODevice
{
public:
    ZipEntry(zip_file_t* file, const QString& part, qint64 declared, bool fenced)
        : m_file(file)
        , m_fence(part)
        , m_part(part)
        , m_declared(declared)
        , m_fenced(fenced)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered); // every reader asks for blocks of its own
    }
    ~ZipEntry() override { close(); }
    bool isSequential() const override { return true; }
    // Why the member could not be read (damaged data, a fence): empty when fine.
    QString failure() const { return m_failure; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (!m_failure.isEmpty())
            return 0;
        const zip_int64_t n = zip_fread(m_file.get(), data, zip_uint64_t(maxSize));
        if (n < 0) {
            // Reported as the end of the data; whoever reads sees the document cut short and asks failure().
            m_failure = QStringLiteral("文件已损坏，无法读出 %1（%2）")
                            .arg(m_part, QString::fromUtf8(zip_file_strerror(m_file.get())));
            return 0;
        }
        m_read += n;
        if (m_read > m_declared) {
            m_failure = QStringLiteral("%1 解压后比压缩包所记的 %2 字节更长，文件已损坏").arg(m_part).arg(m_declared);
            return 0;
        }
        if (m_fenced)
            m_failure = m_fence.feed(data, size_t(n));
        return m_failure.isEmpty() ? n : 0;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::unique_ptr<zip_file_t, ZipFileCloser> m_file;
    XmlFence m_fence;
    QString m_part;
    qint64 m_declared;
    bool m_fenced;
    qint64 m_read = 0;
    QString m_failure;
};

// Opens a member for reading after checking its declared size against the fences.
Result<std::unique_ptr<ZipEntry>> openEntry(const QString& fileName, zip_t* zip, zip_int64_t index, const QString& name,
                                            bool fenced = true)
{
    zip_stat_t st;
    if (zip_stat_index(zip, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)
        || !(st.valid & ZIP_STAT_COMP_SIZE))
        return refusal(fileName,
                       QStringLiteral("文件已损坏，无法读出 %1（%2）").arg(name, QString::fromUtf8(zip_strerror(zip))));
    const qint64 size = qint64(std::min<zip_uint64_t>(st.size, zip_uint64_t(1) << 62));
    const qint64 packed = qint64(std::min<zip_uint64_t>(st.comp_size, zip_uint64_t(1) << 62));
    if (size > kMaxPartBytes)
        return refusal(fileName,
                       QStringLiteral("%1 解压后有 %2 MB，超过导入所读的上限 %3 MB，不是一份选手名单")
                           .arg(name, megabytes(size), megabytes(kMaxPartBytes)));
    if (size > kRatioFrom && size / std::max<qint64>(packed, 1) > kMaxRatio)
        return refusal(fileName,
                       QStringLiteral("%1 从 %2 KB 解压成 %3 MB，压缩比远超正常的工作簿，疑为恶意构造的文件")
                           .arg(name)
                           .arg((packed + 1023) / 1024)
                           .arg(megabytes(size)));
    zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(index), 0);
    if (!file)
        return refusal(fileName,
                       QStringLiteral("文件已损坏，无法读出 %1（%2）").arg(name, QString::fromUtf8(zip_strerror(zip))));
    return std::make_unique<ZipEntry>(file, name, size, fenced);
}

// An XML member of the workbook, read as a stream.
class Part
{
public:
    Part(const QString& fileName, const QString& name, std::unique_ptr<ZipEntry> entry)
        : m_fileName(fileName)
        , m_name(name)
        , m_entry(std::move(entry))
    {
        m_xml.setDevice(m_entry.get());
    }
    static Result<std::unique_ptr<Part>> open(const QString& fileName, zip_t* zip, zip_int64_t index,
                                              const QString& name)
    {
        Result<std::unique_ptr<ZipEntry>> entry = openEntry(fileName, zip, index, name);
        if (!entry)
            return entry.failure();
        return std::make_unique<Part>(fileName, name, std::move(*entry));
    }
    QXmlStreamReader& xml() { return m_xml; }
    const QString& name() const { return m_name; }

    // A failure when the reader stopped on an error.
    Result<void> check() const
    {
        if (!m_entry->failure().isEmpty())
            return refusal(m_fileName, m_entry->failure());
        if (m_xml.hasError())
            return refusal(m_fileName,
                           QStringLiteral("%1 的内容已损坏：%2（第 %3 行第 %4 列）")
                               .arg(m_name, m_xml.errorString())
                               .arg(m_xml.lineNumber())
                               .arg(m_xml.columnNumber()));
        return {};
    }

private:
    QString m_fileName;
    QString m_name;
    std::unique_ptr<ZipEntry> m_entry;
    QXmlStreamReader m_xml;
};

struct Relation
{
    QString id;
    QString type;
    QString target; // a member name, resolved
};

QString folderOf(const QString& member)
{
    const qsizetype slash = member.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : member.left(slash + 1);
}

// A relationship's target is relative to the folder of the member that names it, or absolute.
QString resolve(const QString& from, const QString& target)
{
    if (target.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(target.mid(1));
    return QDir::cleanPath(folderOf(from) + target);
}

// An attribute by local name in any namespace (workbooks use two spellings of the relationship one).
QStringView attribute(const QXmlStreamAttributes& attributes, QStringView name, bool qualified)
{
    for (const QXmlStreamAttribute& a : attributes)
        if (a.name() == name && a.namespaceUri().isEmpty() != qualified)
            return a.value();
    return {};
}

void appendUtf8(std::string& out, QStringEncoder& encoder, QStringView text)
{
    const size_t old = out.size();
    out.resize(old + size_t(encoder.requiredSpace(text.size())));
    char* end = encoder.appendToBuffer(out.data() + old, text);
    out.resize(size_t(end - out.data()));
}

// Characters as Excel counts them: UTF-16 units.
size_t utf16Units(std::string_view utf8)
{
    size_t n = 0;
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        n += (b & 0xC0) != 0x80;
        n += b >= 0xF0;
    }
    return n;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Excel writes characters that XML cannot hold (a carriage return in a cell) as _xHHHH_; a surrogate
// pair written so becomes its one character.
void decodeEscapes(std::string& s)
{
    if (s.find("_x") == std::string::npos)
        return;
    const auto codeAt = [&](size_t i) {
        if (i + 6 >= s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_')
            return -1;
        int code = 0;
        for (size_t k = i + 2; k < i + 6; ++k) {
            const int v = hexValue(s[k]);
            if (v < 0)
                return -1;
            code = code * 16 + v;
        }
        return code;
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        int code = codeAt(i);
        size_t used = 7;
        if (code >= 0xD800 && code <= 0xDBFF) {
            const int low = codeAt(i + 7);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                used = 14;
            } else {
                code = -1;
            }
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            code = -1;
        }
        if (code < 0) {
            out += s[i];
            continue;
        }
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
        i += used - 1;
    }
    s.swap(out);
}

// The worksheet's elements the reader acts on, by their names without a prefix ("x:c" is a cell).
enum class Tag : char { Other, Row, Cell, Value, Inline, Text, Skipped, MergeCell, SheetData };

// Told by the name's first letters: the parser calls for every one of a sheet's tens of millions of
// elements, and taking the prefix off and comparing whole names took 160 of the parsing thread's 1,160
// samples on a million rows (perf), against 63 this way.
Tag tagOf(const char* name)
{
    const char* p = name;
    for (const char* q = name; *q; ++q)
        if (*q == ':')
            p = q + 1;
    const auto is = [p](const char* rest) { return std::strcmp(p + 1, rest) == 0; };
    switch (p[0]) {
        case 'c':
            return p[1] == '\0' ? Tag::Cell : Tag::Other;
        case 'v':
            return p[1] == '\0' ? Tag::Value : Tag::Other;
        case 't':
            return p[1] == '\0' ? Tag::Text : Tag::Other;
        case 'i':
            return is("s") ? Tag::Inline : Tag::Other;
        case 'r':
            return is("ow") ? Tag::Row : is("Ph") ? Tag::Skipped : Tag::Other;
        case 'f':
            return p[1] == '\0' ? Tag::Skipped : Tag::Other;
        case 'e':
            return is("xtLst") ? Tag::Skipped : Tag::Other;
        case 'm':
            return is("ergeCell") ? Tag::MergeCell : Tag::Other;
        case 's':
            return is("heetData") ? Tag::SheetData : Tag::Other;
        default:
            return Tag::Other;
    }
}

// "AB12" gives column 28 and row 12; column 0 when the reference names no column within a sheet,
// row 0 when it names no row.
template <typename Char> std::pair<int, qint64> cellOf(const Char* ref, size_t size)
{
    int column = 0;
    size_t i = 0;
    for (; i < size; ++i) {
        const char16_t u = char16_t(ref[i]);
        if (u >= u'a' && u <= u'z')
            column = column * 26 + (u - u'a' + 1);
        else if (u >= u'A' && u <= u'Z')
            column = column * 26 + (u - u'A' + 1);
        else
            break;
        if (column > kMaxColumns)
            return { 0, 0 };
    }
    qint64 row = 0;
    for (; i < size && row <= 1048576; ++i) {
        const char16_t u = char16_t(ref[i]);
        if (u < u'0' || u > u'9')
            return { column, 0 };
        row = row * 10 + (u - u'0');
    }
    return { column, row <= 1048576 ? row : 0 };
}

QString cellName(int column, qint64 row)
{
    QString name;
    for (int n = column; n > 0; n = (n - 1) / 26)
        name.prepend(QChar(u'A' + (n - 1) % 26));
    return name + QString::number(row);
}

// Whether a number format shows a date or a time: the built-in ones, and codes with a date or time
// letter outside quotes, escapes and brackets (other than an elapsed time such as [h]).
bool isDateFormat(int id, QStringView code)
{
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58))
        return true;
    bool quoted = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const char16_t c = code[i].toLower().unicode();
        if (quoted) {
            quoted = c != u'"';
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
        } else if (c == u'[') {
            const qsizetype close = code.indexOf(u']', i);
            const QStringView inside = code.mid(i + 1, close < 0 ? -1 : close - i - 1);
            if (!inside.isEmpty()
                && (inside[0].toLower() == u'h' || inside[0].toLower() == u'm' || inside[0].toLower() == u's'))
                return true;
            if (close < 0)
                return false;
            i = close;
        } else if (c == u'y' || c == u'm' || c == u'd' || c == u'h' || c == u's') {
            return true;
        }
    }
    return false;
}

const char kOdsMime[] = "application/vnd.oasis.opendocument";
const unsigned char kOle2Magic[8] = { 0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1 };

} // namespace

bool isExcelFile(const QString& fileName)
{
    return fileName.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive);
}

ListFileKind listFileKind(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return isExcelFile(fileName) ? ListFileKind::Workbook : ListFileKind::Text;
    const QByteArray head = file.read(8);
    if (head.size() == 8 && std::memcmp(head.constData(), kOle2Magic, 8) == 0)
        return ListFileKind::OldExcel;
    if (!head.startsWith("PK\x03\x04"))
        return isExcelFile(fileName) ? ListFileKind::Workbook : ListFileKind::Text;
    file.close();
    int error = 0;
    const Zip zip(zip_open(QFile::encodeName(fileName).constData(), ZIP_RDONLY, &error));
    if (!zip)
        return isExcelFile(fileName) ? ListFileKind::Workbook : ListFileKind::OtherZip;
    // An OpenDocument file begins with its type, stored uncompressed in a member "mimetype".
    const zip_int64_t mime = zip_name_locate(zip.get(), "mimetype", 0);
    if (mime >= 0) {
        if (zip_file_t* f = zip_fopen_index(zip.get(), zip_uint64_t(mime), 0)) {
            char type[64] = {};
            const zip_int64_t n = zip_fread(f, type, sizeof type - 1);
            zip_fclose(f);
            if (n > 0 && std::string_view(type, size_t(n)).starts_with(kOdsMime))
                return ListFileKind::OpenDocument;
        }
    }
    if (zip_name_locate(zip.get(), "xl/workbook.xml", ZIP_FL_NOCASE) >= 0
        || zip_name_locate(zip.get(), "[Content_Types].xml", 0) >= 0 || isExcelFile(fileName))
        return zip_name_locate(zip.get(), "word/document.xml", ZIP_FL_NOCASE) >= 0
                || zip_name_locate(zip.get(), "ppt/presentation.xml", ZIP_FL_NOCASE) >= 0
            ? ListFileKind::OtherZip
            : ListFileKind::Workbook;
    return ListFileKind::OtherZip;
}

namespace {

// The advice for a file that is no list this program reads, or an empty text.
QString adviceFor(ListFileKind kind, const QString& fileName)
{
    const QString shown = QDir::toNativeSeparators(fileName);
    switch (kind) {
        case ListFileKind::OpenDocument:
            return QStringLiteral("无法导入“%1”：这是 OpenDocument 表格（.ods，如 LibreOffice 所存），本程序只读 "
                                  ".xlsx 工作簿和 CSV 文件。请在 LibreOffice 中用“另存为”把它存成 Excel "
                                  "2007-365 (.xlsx) 或“文本 CSV (.csv)”，再导入新文件。")
                .arg(shown);
        case ListFileKind::OldExcel:
            return QStringLiteral("无法导入“%1”：这是旧格式的 Excel 工作簿（.xls，Excel 97-2003）或设了打开密码的"
                                  "工作簿，本程序只读 .xlsx 工作簿和 CSV 文件。请在 Excel 中用“另存为”把它存成不设"
                                  "密码的“Excel 工作簿 (.xlsx)”或“CSV (逗号分隔)”，再导入新文件。")
                .arg(shown);
        case ListFileKind::OtherZip:
            return QStringLiteral("无法导入“%1”：这是一个压缩包（或 Word、PowerPoint 等文档），不是选手名单。"
                                  "请选择 .xlsx 工作簿或 CSV 文件。")
                .arg(shown);
        case ListFileKind::Workbook:
        case ListFileKind::Text:
            break;
    }
    return {};
}

} // namespace

Result<std::unique_ptr<RecordSource>> openListFile(const QString& fileName)
{
    const ListFileKind kind = listFileKind(fileName);
    if (const QString advice = adviceFor(kind, fileName); !advice.isEmpty())
        return fail(Fault::Format, advice);
    if (kind == ListFileKind::Workbook) {
        auto workbook = std::make_unique<XlsxRecords>(fileName);
        if (const Result<void> opened = workbook->opened(); !opened)
            return opened.failure();
        return std::unique_ptr<RecordSource>(std::move(workbook));
    }
    Result<std::unique_ptr<CsvRecords>> text = CsvRecords::openFile(fileName);
    if (!text)
        return text.failure();
    return std::unique_ptr<RecordSource>(std::move(*text));
}

std::string excelNumberText(std::string_view written)
{
    if (written.find('.') == std::string_view::npos || written.find_first_of("eE") != std::string_view::npos)
        return std::string(written);
    double value = 0;
    const char* end = written.data() + written.size();
    const auto [p, ec] = std::from_chars(written.data(), end, value);
    if (ec != std::errc() || p != end)
        return std::string(written);
    if (value == 0)
        return "0";
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (r.ec != std::errc())
        return std::string(written);
    return std::string(buffer, r.ptr);
}

struct XlsxRecords::Impl
{
    QString fileName;
    Zip zip;
    QString sheetPart; // the worksheet's member
    QString sheetTitle; // its name on the tab
    zip_int64_t sheetIndex = -1;

    // Every shared string once, end to end; string i runs from offsets[i] to offsets[i + 1].
    std::string strings;
    std::vector<quint32> offsets { 0 };
    // By cell style: whether its number format shows a date or a time.
    std::vector<bool> dateStyles;
    QStringEncoder encoder { QStringEncoder::Utf8 };

    struct Merge
    {
        qint64 top, bottom;
        int left, right;
        std::string value;
    };
    std::vector<Merge> merges; // by top row
    enum class Fault : char { None, Date, Fraction };
    enum class Kind { Number, Shared, Boolean, Date, Text };

    // Reading the worksheet's XML (with libxml2's SAX parser, fed as it is inflated). The first reading
    // goes through the whole sheet: it finds the merged areas (they follow the rows), checks every row,
    // and keeps the rows that hold a cell in a temporary file while they take no more than
    // kMaxKeptBytes; each later reading reads that file back a block at a time, or, when the rows could
    // not be kept, the XML again, a block of XML at a time.
    struct ParserFree
    {
        void operator()(xmlParserCtxtPtr parser) const { xmlFreeParserCtxt(parser); }
    };
    std::unique_ptr<ZipEntry> entry;
    std::unique_ptr<xmlParserCtxt, ParserFree> parser;
    // The part is inflated beside the parser: a thread of its own reads it into blocks while the
    // parser works on the one before.
    std::unique_ptr<BatchQueue<std::string>> inflated;
    std::thread inflater;
    QString inflateFailure; // set by the inflater before it closes `inflated`
    std::exception_ptr inflateThrown; // likewise
    std::string xmlTaken; // the block the parser was given last
    xmlSAXHandler handlers {};
    bool firstReading = false; // finding the merged areas and keeping the rows
    bool fedAll = false; // the parser has been given the end of the part
    bool parsed = false; // and has read it all
    // Why a handler stopped the parser; and what one threw (no exception may cross the parser's C
    // frames), thrown again once the parser has returned.
    std::optional<Failure> failure;
    std::exception_ptr thrown;
    bool sheetDataEnded = false;
    bool inRow = false, inCell = false, inValue = false, inInline = false, inText = false;
    int skipDepth = 0; // inside an element whose text is no value: a formula, a reading aid, extensions
    int depth = 0; // of elements
    qint64 fedBytes = 0; // given to the parser
    int column = 0;
    int style = -1;
    Kind kind = Kind::Number;
    size_t ownWidth = 0; // the row's last column with text of its own
    size_t rowBytes = 0;
    std::vector<std::string> cells; // the row being read, by column
    std::vector<Fault> faults; // by column: a number that shows no whole number
    size_t touched = 0; // cells that may hold text from an earlier row
    std::string value;
    qint64 row = 0; // the row the parser is in
    qint64 rowsSeen = 0; // row elements read, with or without text
    qint64 keptRow = 0; // the number of the last row put in `rows`

    // Rows holding a cell, each as: its number (as the difference to the one before), how many cells
    // follow, then for each its column, its length and fault, and its text. `building` holds the rows
    // the parser has read and not yet given; `rows` a block of them to hand out (kept, handed over
    // while the first reading goes on, or the row just read).
    std::string building;
    std::string rows;
    size_t rowsAt = 0; // the next row to hand out
    // The kept rows, as blocks each preceded by its length. The file never has a name where the
    // system allows that (it is never asked for one): it vanishes with the process.
    std::unique_ptr<QTemporaryFile> keptFile;
    qint64 keptBytes = 0;
    qint64 shownRow = 0; // the number of the row handed out last
    qint64 givenRow = 0; // the number of the row decoded last
    bool readOnce = false; // the first reading is done
    bool kept = false; // `rows` holds the whole sheet
    bool started = false; // rewind() has been called

    // Reading ahead: the first reading runs on a thread of its own (`firstReader`) and hands each block
    // of rows over as it is done, while the caller's thread decodes and hands out those before.
    bool readAhead = false; // asked for
    bool early = false; // the rows handed out in this reading come from the thread
    bool handing = false; // the thread's side: blocks are still wanted
    size_t blocksTaken = 0; // in this reading
    std::unique_ptr<BatchQueue<std::string>> handed;
    std::thread firstReader;
    std::atomic<bool> abandoned { false }; // the reader is going: the thread stops at its next block
    // Set by the thread before it closes `handed`.
    std::optional<Failure> firstFailure;
    std::exception_ptr firstThrown;

    // The row handed out: its cells by column (views into `rows` or into a merge's value).
    std::vector<std::string_view> views;
    std::vector<Fault> viewFaults;
    size_t viewsTouched = 0;
    size_t nextMerge = 0; // the first merge whose top row has not been reached
    std::vector<Merge*> active; // merges over the rows being read
    size_t mergedBytes = 0;
    size_t firstWidth = 0; // the width of the first record, 0 before it
    std::vector<size_t> wholeNumberPieces;

    zip_int64_t locate(const QString& name) const
    {
        return zip_name_locate(zip.get(), name.toUtf8().constData(), ZIP_FL_NOCASE);
    }
    Result<std::vector<Relation>> relations(const QString& member);
    Result<QString> workbookName();
    Result<void> findSheet();
    Result<void> readSharedStrings(const QString& name);
    Result<void> readStyles(const QString& name);
    std::optional<std::string_view> sharedString(std::string_view index);
    static Kind kindOf(std::string_view type);
    void finishCell();

    Result<void> openSheet(bool first);
    Result<bool> feed();
    Result<void> readAll();
    void startReadingAhead();
    Result<void> settle();
    void startInflating();
    void stopInflating();
    ~Impl()
    {
        abandoned = true;
        if (handed)
            handed->stop();
        if (firstReader.joinable())
            firstReader.join();
        stopInflating();
    }
    void startElement(Tag tag, const char** attributes);
    void endElement(Tag tag);
    void beginRow(const char** attributes);
    void beginCell(const char** attributes);
    void endRow();
    void addMerge(const char** attributes);
    bool decodeRow();
    // Whether a row waits to be handed out; stays in the last block, where the parser adds rows.
    bool rowsLeft() const { return rowsAt < rows.size(); }
    // Empty, keeping one block's room for the rows to come.
    void clearRows()
    {
        rows.clear();
        rowsAt = 0;
    }
    void keepBlock();
    Result<bool> readKeptBlock();
    Result<void> mergeInto(size_t& width);
    template <typename F> static void guarded(void* state, F&& f);
    static void onStart(void* state, const xmlChar* name, const xmlChar** attributes);
    static void onEnd(void* state, const xmlChar* name);
    static void onText(void* state, const xmlChar* text, int length);
    static void onDocumentType(void* state, const xmlChar*, const xmlChar*, const xmlChar*);

    // Inside the parser's handlers: the first failure stops the parser (see guarded()).
    void stop(const QString& why)
    {
        if (!failure)
            failure = refusal(fileName, why);
    }
    void tooLong(int column)
    {
        stop(QStringLiteral("工作表“%1”的单元格 %2 超过 %3 个字符（Excel 单元格的上限）")
                 .arg(sheetTitle, cellName(column, row))
                 .arg(kMaxCellUnits));
    }
};

Result<std::vector<Relation>> XlsxRecords::Impl::relations(const QString& member)
{
    std::vector<Relation> result;
    const QString name
        = folderOf(member) + QStringLiteral("_rels/") + member.mid(folderOf(member).size()) + QStringLiteral(".rels");
    const zip_int64_t index = locate(name);
    if (index < 0)
        return result;
    const Result<std::unique_ptr<Part>> part = Part::open(fileName, zip.get(), index, name);
    if (!part)
        return part.failure();
    QXmlStreamReader& xml = (*part)->xml();
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
        if (xml.isStartElement() && xml.name() == u"Relationship") {
            if (result.size() >= kMaxStyles)
                return refusal(fileName, QStringLiteral("%1 中的关系过多，不是正常的工作簿").arg(name));
            const QXmlStreamAttributes a = xml.attributes();
            result.push_back({ a.value(QLatin1String("Id")).toString(), a.value(QLatin1String("Type")).toString(),
                               resolve(member, a.value(QLatin1String("Target")).toString()) });
        }
    }
    if (const Result<void> checked = (*part)->check(); !checked)
        return checked.failure();
    return result;
}

Result<QString> XlsxRecords::Impl::workbookName()
{
    const Result<std::vector<Relation>> all = relations(QString());
    if (!all)
        return all.failure();
    for (const Relation& r : *all)
        if (r.type.endsWith(QLatin1String("/officeDocument")))
            return r.target;
    return QStringLiteral("xl/workbook.xml");
}

Result<void> XlsxRecords::Impl::findSheet()
{
    const Result<QString> named = workbookName();
    if (!named)
        return named.failure();
    const QString& workbook = *named;
    const zip_int64_t index = locate(workbook);
    if (index < 0)
        return refusal(fileName, QStringLiteral("这不是 Excel 工作簿，其中没有 %1").arg(workbook));
    struct Sheet
    {
        QString id, name;
        bool visible;
    };
    std::vector<Sheet> sheets;
    qsizetype activeTab = 0;
    bool viewSeen = false;
    {
        const Result<std::unique_ptr<Part>> part = Part::open(fileName, zip.get(), index, workbook);
        if (!part)
            return part.failure();
        QXmlStreamReader& xml = (*part)->xml();
        while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
            if (xml.isStartElement() && xml.name() == u"sheet") {
                if (sheets.size() >= size_t(kMaxColumns))
                    return refusal(fileName, QStringLiteral("%1 中的工作表过多，不是正常的工作簿").arg(workbook));
                const QXmlStreamAttributes a = xml.attributes();
                const QStringView state = attribute(a, u"state", false);
                sheets.push_back({ attribute(a, u"id", true).toString(), attribute(a, u"name", false).toString(),
                                   state != u"hidden" && state != u"veryHidden" });
            } else if (xml.isStartElement() && xml.name() == u"workbookView" && !viewSeen) {
                // The sheet the workbook opens at: the first window's active tab.
                viewSeen = true;
                bool ok = false;
                const qsizetype tab = attribute(xml.attributes(), u"activeTab", false).toLongLong(&ok);
                activeTab = ok ? tab : 0;
            } else if (xml.isEndElement() && xml.name() == u"sheets") {
                break;
            }
        }
        if (Result<void> checked = (*part)->check(); !checked)
            return checked;
    }
    const Result<std::vector<Relation>> relatedRead = relations(workbook);
    if (!relatedRead)
        return relatedRead.failure();
    const std::vector<Relation>& related = *relatedRead;
    for (const Relation& r : related) {
        Result<void> read;
        if (r.type.endsWith(QLatin1String("/sharedStrings")) && locate(r.target) >= 0)
            read = readSharedStrings(r.target);
        else if (r.type.endsWith(QLatin1String("/styles")) && locate(r.target) >= 0)
            read = readStyles(r.target);
        if (!read)
            return read;
    }
    // A sheet is a candidate when it is visible and is a worksheet (not a chart) that is there.
    const auto worksheet = [&](const Sheet& s) -> const Relation* {
        if (!s.visible)
            return nullptr;
        for (const Relation& r : related)
            if (r.id == s.id && r.type.endsWith(QLatin1String("/worksheet")) && locate(r.target) >= 0)
                return &r;
        return nullptr;
    };
    const auto choose = [&](const Sheet& s, const Relation* r) {
        sheetIndex = locate(r->target);
        sheetPart = r->target;
        sheetTitle = s.name;
    };
    if (activeTab >= 0 && activeTab < qsizetype(sheets.size()))
        if (const Relation* r = worksheet(sheets[size_t(activeTab)])) {
            choose(sheets[size_t(activeTab)], r);
            return {};
        }
    for (const Sheet& s : sheets)
        if (const Relation* r = worksheet(s)) {
            choose(s, r);
            return {};
        }
    for (const Sheet& s : sheets)
        if (!s.visible)
            return refusal(fileName, QStringLiteral("工作簿中没有显示出来的工作表（隐藏的工作表不导入）"));
    return refusal(fileName, QStringLiteral("工作簿中没有工作表"));
}

Result<void> XlsxRecords::Impl::readSharedStrings(const QString& name)
{
    const Result<std::unique_ptr<Part>> part = Part::open(fileName, zip.get(), locate(name), name);
    if (!part)
        return part.failure();
    QXmlStreamReader& xml = (*part)->xml();
    std::string text;
    bool inText = false;
    const auto tooLong = [&] {
        return refusal(fileName,
                       QStringLiteral("共享字符串表 %1 的第 %2 项超过 %3 个字符（Excel 单元格的上限）")
                           .arg(name)
                           .arg(offsets.size())
                           .arg(kMaxCellUnits));
    };
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
        switch (xml.tokenType()) {
            case QXmlStreamReader::StartElement:
                if (xml.name() == u"t")
                    inText = true;
                else if (xml.name() == u"rPh") // the reading aid above East Asian text is no part of it
                    xml.skipCurrentElement();
                break;
            case QXmlStreamReader::Characters:
                if (inText) {
                    appendUtf8(text, encoder, xml.text());
                    // Seven bytes of text may stand for one character (_xHHHH_): checked exactly below.
                    if (text.size() > kMaxCellUnits * 7)
                        return tooLong();
                }
                break;
            case QXmlStreamReader::EndElement:
                if (xml.name() == u"t") {
                    inText = false;
                } else if (xml.name() == u"si") {
                    decodeEscapes(text);
                    if (utf16Units(text) > kMaxCellUnits)
                        return tooLong();
                    if (offsets.size() > kMaxSharedCount)
                        return refusal(fileName,
                                       QStringLiteral("共享字符串表 %1 超过 %2 项，不是一份选手名单")
                                           .arg(name)
                                           .arg(kMaxSharedCount));
                    if (strings.size() + text.size() > kMaxSharedBytes)
                        return refusal(fileName,
                                       QStringLiteral("共享字符串表 %1 超过 %2 MB，不是一份选手名单")
                                           .arg(name, megabytes(qint64(kMaxSharedBytes))));
                    strings += text;
                    offsets.push_back(quint32(strings.size()));
                    text.clear();
                }
                break;
            default:
                break;
        }
    }
    return (*part)->check();
}

Result<void> XlsxRecords::Impl::readStyles(const QString& name)
{
    const Result<std::unique_ptr<Part>> part = Part::open(fileName, zip.get(), locate(name), name);
    if (!part)
        return part.failure();
    QXmlStreamReader& xml = (*part)->xml();
    std::vector<std::pair<int, QString>> formats; // custom number formats
    bool inCellXfs = false;
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
        if (xml.isStartElement()) {
            const QXmlStreamAttributes a = xml.attributes();
            if (xml.name() == u"numFmt" && formats.size() < kMaxStyles) {
                formats.emplace_back(attribute(a, u"numFmtId", false).toInt(),
                                     attribute(a, u"formatCode", false).toString());
            } else if (xml.name() == u"cellXfs") {
                inCellXfs = true;
            } else if (inCellXfs && xml.name() == u"xf") {
                if (dateStyles.size() >= kMaxStyles)
                    return refusal(fileName, QStringLiteral("%1 中的单元格格式过多，不是正常的工作簿").arg(name));
                const int id = attribute(a, u"numFmtId", false).toInt();
                QString code;
                for (const auto& [fid, fcode] : formats)
                    if (fid == id)
                        code = fcode;
                dateStyles.push_back(isDateFormat(id, code));
            }
        } else if (xml.isEndElement() && xml.name() == u"cellXfs") {
            break;
        }
    }
    return (*part)->check();
}

namespace {

// The rows of the sheet are kept after the first reading while they take no more than this: the
// import reads its list twice, and a list of a million contestants takes about 50 MB.
constexpr qint64 kMaxKeptBytes = qint64(256) << 20;
constexpr size_t kRowBlock = size_t(1) << 20;

// An attribute without a prefix, or null.
const char* attributeOf(const char** attributes, std::string_view name)
{
    if (!attributes)
        return nullptr;
    for (int i = 0; attributes[i]; i += 2)
        if (std::strncmp(attributes[i], name.data(), name.size()) == 0 && attributes[i][name.size()] == '\0')
            return attributes[i + 1];
    return nullptr;
}

template <typename Number> bool numberOf(const char* text, Number* number)
{
    if (!text)
        return false;
    const std::string_view v = trimmed(text);
    const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), *number);
    return ec == std::errc() && p == v.data() + v.size() && !v.empty();
}

void putNumber(std::string& out, quint64 n)
{
    while (n >= 0x80) {
        out += char(n | 0x80);
        n >>= 7;
    }
    out += char(n);
}

quint64 takeNumber(const std::string& in, size_t& at)
{
    quint64 n = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(in[at++]);
        n |= quint64(b & 0x7F) << shift;
        if (b < 0x80)
            return n;
    }
}

} // namespace

// The parser's calls, passed on to the reader: a failure a handler notes stops the parser, and so does
// what a handler throws, which waits until the parser has returned.
template <typename F> void XlsxRecords::Impl::guarded(void* state, F&& f)
{
    auto* d = static_cast<Impl*>(state);
    if (d->failure || d->thrown)
        return;
    try {
        f(d);
    } catch (...) {
        d->thrown = std::current_exception();
    }
    if (d->failure || d->thrown)
        xmlStopParser(d->parser.get());
}

void XlsxRecords::Impl::onStart(void* state, const xmlChar* name, const xmlChar** attributes)
{
    guarded(state, [&](Impl* d) {
        d->startElement(tagOf(reinterpret_cast<const char*>(name)), reinterpret_cast<const char**>(attributes));
    });
}

void XlsxRecords::Impl::onEnd(void* state, const xmlChar* name)
{
    guarded(state, [&](Impl* d) { d->endElement(tagOf(reinterpret_cast<const char*>(name))); });
}

void XlsxRecords::Impl::onText(void* state, const xmlChar* text, int length)
{
    auto* d = static_cast<Impl*>(state);
    if (d->skipDepth > 0 || !(d->inValue || d->inText) || d->failure || d->thrown)
        return;
    d->value.append(reinterpret_cast<const char*>(text), size_t(length));
    if (d->value.size() > kMaxCellUnits * 7) // checked exactly when the cell ends
        guarded(state, [&](Impl* r) { r->tooLong(r->column); });
}

void XlsxRecords::Impl::onDocumentType(void* state, const xmlChar*, const xmlChar*, const xmlChar*)
{
    guarded(state, [](Impl* d) { d->stop(documentType(d->sheetPart)); });
}

// A new parser at the start of the worksheet; the first reading also finds the merged areas.
Result<void> XlsxRecords::Impl::openSheet(bool first)
{
    stopInflating();
    parser.reset();
    // The fences of XmlFence are kept here, on what the parser reports: a tag, a comment or a
    // processing instruction longer than kMaxRun waits whole in its buffer; nesting; a document type.
    Result<std::unique_ptr<ZipEntry>> opened = openEntry(fileName, zip.get(), sheetIndex, sheetPart, false);
    if (!opened)
        return opened.failure();
    entry = std::move(*opened);
    startInflating();
    // The handlers of SAX version 1: element names as written (a prefix included, as the rest of the
    // reader expects), attributes as name and value pairs. Entities other than XML's own five and
    // character references are never declared: a document type stops the parser at its start.
    handlers = {};
    handlers.startElement = &onStart;
    handlers.endElement = &onEnd;
    handlers.characters = &onText;
    handlers.cdataBlock = &onText;
    handlers.internalSubset = &onDocumentType;
    parser.reset(xmlCreatePushParserCtxt(&handlers, this, nullptr, 0, nullptr));
    if (!parser)
        throw std::bad_alloc();
    // Nothing from the network, and no message of the parser's own on the standard error.
    xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    depth = 0;
    fedBytes = 0;
    firstReading = first;
    fedAll = parsed = false;
    failure.reset();
    thrown = nullptr;
    sheetDataEnded = inRow = inCell = inValue = inInline = inText = false;
    skipDepth = 0;
    for (size_t i = 0; i < touched && i < cells.size(); ++i) {
        cells[i].clear();
        faults[i] = Fault::None;
    }
    touched = 0;
    value.clear();
    row = rowsSeen = keptRow = 0;
    building.clear();
    if (first)
        merges.clear();
    return {};
}

// Gives the parser the next block of XML; false once it has read all.
Result<bool> XlsxRecords::Impl::feed()
{
    if (parsed)
        return false;
    const char* data = nullptr;
    qint64 n = 0;
    if (inflated && inflated->take(xmlTaken)) {
        data = xmlTaken.data();
        n = qint64(xmlTaken.size());
    } else {
        stopInflating();
        if (inflateThrown)
            std::rethrow_exception(std::exchange(inflateThrown, nullptr));
        if (!inflateFailure.isEmpty())
            return refusal(fileName, inflateFailure);
    }
    fedAll = n == 0;
    fedBytes += n;
    const int status = xmlParseChunk(parser.get(), data, int(n), fedAll ? 1 : 0);
    if (thrown)
        std::rethrow_exception(thrown);
    if (failure)
        return *failure;
    if (status != XML_ERR_OK || !parser->wellFormed) {
        const xmlError* error = xmlCtxtGetLastError(parser.get());
        QString why = error && error->message ? QString::fromUtf8(error->message).trimmed() : QString();
        if (why.isEmpty())
            why = QStringLiteral("错误 %1").arg(status);
        return refusal(fileName,
                       QStringLiteral("%1 的内容已损坏：%2（第 %3 行第 %4 列）")
                           .arg(sheetPart, why)
                           .arg(error ? error->line : 0)
                           .arg(error ? error->int2 : 0));
    }
    parsed = fedAll;
    // What the parser holds back is a token not yet complete: a tag, a comment, an instruction.
    if (fedBytes - qint64(xmlByteConsumed(parser.get())) > qint64(kMaxRun))
        return refusal(fileName, runTooLong(sheetPart));
    return true;
}

// The first reading: the whole sheet, keeping its rows while they fit.
Result<void> XlsxRecords::Impl::readAll()
{
    if (Result<void> opened = openSheet(true); !opened)
        return opened;
    keptFile = std::make_unique<QTemporaryFile>();
    keptBytes = 0;
    kept = keptFile->open();
    handing = handed != nullptr;
    building.reserve(kRowBlock);
    for (;;) {
        const Result<bool> fed = feed();
        if (!fed) {
            stopInflating();
            return fed.failure();
        }
        if (!*fed)
            break;
    }
    keepBlock();
    if (!kept)
        keptFile.reset();
    stopInflating();
    entry.reset();
    parser.reset();
    std::stable_sort(merges.begin(), merges.end(), [](const Merge& a, const Merge& b) { return a.top < b.top; });
    readOnce = true;
    return {};
}

// Reading ahead: a few blocks wait between the thread and the caller.
constexpr size_t kWaitingBlocks = 4;
// Inflating beside the parser: blocks of XML given to the parser at a time, a few waiting.
constexpr qint64 kInflatedBlock = qint64(256) << 10;
constexpr size_t kInflatedWaiting = 4;

void XlsxRecords::Impl::startInflating()
{
    inflated = std::make_unique<BatchQueue<std::string>>(kInflatedWaiting * size_t(kInflatedBlock), kInflatedWaiting);
    inflateFailure.clear();
    inflateThrown = nullptr;
    inflater = std::thread([this] {
        try {
            for (;;) {
                std::string block = inflated->spare([] { return std::string(); });
                block.resize(size_t(kInflatedBlock));
                const qint64 n = std::max<qint64>(entry->read(block.data(), kInflatedBlock), 0);
                if (!entry->failure().isEmpty()) {
                    inflateFailure = entry->failure();
                    break;
                }
                if (n == 0)
                    break;
                block.resize(size_t(n));
                if (!inflated->hand(std::move(block), size_t(n)))
                    break;
            }
        } catch (...) {
            inflateThrown = std::current_exception();
        }
        inflated->close();
    });
}

// The inflater told to stop (when the parser has stopped early) and waited for.
void XlsxRecords::Impl::stopInflating()
{
    if (!inflater.joinable())
        return;
    inflated->stop();
    inflater.join();
    inflated.reset();
}

void XlsxRecords::Impl::startReadingAhead()
{
    handed = std::make_unique<BatchQueue<std::string>>(kWaitingBlocks * kRowBlock, kWaitingBlocks);
    firstFailure.reset();
    firstThrown = nullptr;
    firstReader = std::thread([this] {
        try {
            if (Result<void> read = readAll(); !read)
                firstFailure = read.failure();
        } catch (...) {
            firstThrown = std::current_exception();
        }
        handing = false;
        handed->close();
    });
}

// Ends reading ahead: no more blocks are wanted, and the first reading goes on to the sheet's end
// (keeping its rows and finding the merged areas); its failure, if any.
Result<void> XlsxRecords::Impl::settle()
{
    if (!firstReader.joinable())
        return {};
    handed->stop();
    firstReader.join();
    handed.reset();
    if (firstThrown)
        std::rethrow_exception(std::exchange(firstThrown, nullptr));
    if (firstFailure)
        return *std::exchange(firstFailure, std::nullopt);
    return {};
}

void XlsxRecords::Impl::startElement(Tag tag, const char** attributes)
{
    if (++depth > kMaxDepth)
        return stop(nestedTooDeep(sheetPart));
    if (skipDepth > 0) {
        ++skipDepth;
        return;
    }
    if (tag == Tag::Row && !inRow && !sheetDataEnded) {
        beginRow(attributes);
    } else if (inRow && tag == Tag::Cell) {
        beginCell(attributes);
    } else if (inCell && tag == Tag::Value) {
        inValue = true;
    } else if (inCell && tag == Tag::Inline) {
        inInline = true;
    } else if (inInline && tag == Tag::Text) {
        inText = true;
    } else if (tag == Tag::Skipped) {
        skipDepth = 1; // a formula's own text (f); reading aids (rPh); extensions (extLst)
    } else if (firstReading && tag == Tag::MergeCell) {
        addMerge(attributes);
    }
}

void XlsxRecords::Impl::endElement(Tag tag)
{
    --depth;
    if (skipDepth > 0) {
        --skipDepth;
        return;
    }
    switch (tag) {
        case Tag::Value:
            inValue = false;
            break;
        case Tag::Text:
            inText = false;
            break;
        case Tag::Inline:
            inInline = false;
            break;
        case Tag::Cell:
            if (inCell)
                finishCell();
            inCell = inValue = inInline = inText = false;
            break;
        case Tag::Row:
            if (inRow)
                endRow();
            break;
        case Tag::SheetData:
            sheetDataEnded = true;
            break;
        default:
            break;
    }
}

void XlsxRecords::Impl::beginRow(const char** attributes)
{
    qint64 number = 0;
    row = numberOf(attributeOf(attributes, "r"), &number) && number > 0 ? number : row + 1;
    if (++rowsSeen > kMaxRows || row > kMaxRows)
        return stop(QStringLiteral("工作表“%1”超过 Excel 工作表的 %2 行，文件已损坏或不是正常的工作簿")
                        .arg(sheetTitle)
                        .arg(kMaxRows));
    for (size_t i = 0; i < touched && i < cells.size(); ++i) {
        cells[i].clear();
        faults[i] = Fault::None;
    }
    touched = 0;
    ownWidth = 0;
    rowBytes = 0;
    column = 0;
    inRow = true;
}

void XlsxRecords::Impl::beginCell(const char** attributes)
{
    const char* ref = attributeOf(attributes, "r");
    const int c = !ref || !*ref ? column + 1 : cellOf(ref, std::strlen(ref)).first;
    if (c <= 0 || c > kMaxColumns)
        return stop(
            QStringLiteral("%1 第 %2 行的单元格位置“%3”无效").arg(sheetPart).arg(row).arg(QString::fromUtf8(ref)));
    column = c;
    const char* type = attributeOf(attributes, "t");
    kind = kindOf(type ? std::string_view(type) : std::string_view());
    if (!numberOf(attributeOf(attributes, "s"), &style))
        style = -1;
    if (cells.size() < size_t(column)) {
        cells.resize(size_t(column));
        faults.resize(size_t(column), Fault::None);
    }
    inCell = true;
    value.clear();
}

// Puts the row just read in `building` when a cell holds anything.
void XlsxRecords::Impl::endRow()
{
    inRow = false;
    if (!firstReading || kept || handing) {
        size_t count = 0;
        for (size_t c = 0; c < touched; ++c)
            count += !cells[c].empty() || faults[c] != Fault::None;
        if (count == 0)
            return;
        const size_t size = 20 + 20 * count + rowBytes; // at most
        if (firstReading && building.size() + size > kRowBlock) {
            keepBlock();
            if (!kept && !handing)
                return;
        }
        std::string& out = building;
        const qint64 step = row - keptRow;
        putNumber(out, step >= 0 ? quint64(step) << 1 : (quint64(-step) << 1) | 1);
        keptRow = row;
        putNumber(out, count);
        for (size_t c = 0; c < touched; ++c) {
            if (cells[c].empty() && faults[c] == Fault::None)
                continue;
            putNumber(out, c + 1);
            putNumber(out, (quint64(cells[c].size()) << 2) | quint64(faults[c]));
            out += cells[c];
        }
    }
}

void XlsxRecords::Impl::addMerge(const char** attributes)
{
    const char* value = attributeOf(attributes, "ref");
    if (!value)
        return;
    const std::string_view ref(value);
    const size_t colon = ref.find(':');
    if (colon == std::string_view::npos)
        return; // one cell
    const auto [left, top] = cellOf(ref.data(), colon);
    const auto [right, bottom] = cellOf(ref.data() + colon + 1, ref.size() - colon - 1);
    if (left <= 0 || right < left || top <= 0 || bottom < top || left > kMergedColumns)
        return;
    if (merges.size() >= kMaxMerges)
        return stop(
            QStringLiteral("工作表“%1”的合并单元格超过 %2 处，不是一份选手名单").arg(sheetTitle).arg(kMaxMerges));
    merges.push_back({ top, bottom, left, std::min(right, kMergedColumns), std::string() });
}

// Writes the rows gathered in the first reading to the kept file; when they cannot be written or
// grow too large, no row is kept and every reading reads the XML. Reading ahead, the block is then
// handed over while it is still wanted.
void XlsxRecords::Impl::keepBlock()
{
    if (building.empty())
        return;
    if (kept) {
        const quint32 size = quint32(building.size());
        keptBytes += qint64(sizeof size) + qint64(size);
        kept = keptBytes <= kMaxKeptBytes
            && keptFile->write(reinterpret_cast<const char*>(&size), sizeof size) == qint64(sizeof size)
            && keptFile->write(building.data(), qint64(size)) == qint64(size);
    }
    if (abandoned)
        return stop(QStringLiteral("读取已取消"));
    if (handing) {
        const size_t size = building.size();
        handing = handed->hand(std::move(building), size);
        building = handed->spare([] { return std::string(); });
        building.reserve(kRowBlock);
    }
    building.clear();
}

// The next block of kept rows into `rows`; false after the last.
Result<bool> XlsxRecords::Impl::readKeptBlock()
{
    quint32 size = 0;
    const qint64 n = keptFile->read(reinterpret_cast<char*>(&size), sizeof size);
    if (n == 0)
        return false;
    rows.resize(size);
    if (n != qint64(sizeof size) || keptFile->read(rows.data(), qint64(size)) != qint64(size))
        return refusal(fileName, QStringLiteral("读取临时文件失败：%1").arg(keptFile->errorString()));
    rowsAt = 0;
    return true;
}

// The next kept row into `views`; false when `rows` holds no more.
bool XlsxRecords::Impl::decodeRow()
{
    if (!rowsLeft())
        return false;
    const std::string& block = rows;
    for (size_t i = 0; i < viewsTouched; ++i) {
        views[i] = {};
        viewFaults[i] = Fault::None;
    }
    viewsTouched = 0;
    const quint64 step = takeNumber(block, rowsAt);
    givenRow += (step & 1) ? -qint64(step >> 1) : qint64(step >> 1);
    const size_t count = size_t(takeNumber(block, rowsAt));
    for (size_t i = 0; i < count; ++i) {
        const size_t c = size_t(takeNumber(block, rowsAt));
        const quint64 lengthAndFault = takeNumber(block, rowsAt);
        const size_t length = size_t(lengthAndFault >> 2);
        if (views.size() < c) {
            views.resize(c);
            viewFaults.resize(c, Fault::None);
        }
        views[c - 1] = std::string_view(block).substr(rowsAt, length);
        viewFaults[c - 1] = Fault(lengthAndFault & 3);
        viewsTouched = c;
        rowsAt += length;
    }
    shownRow = givenRow;
    return true;
}

std::optional<std::string_view> XlsxRecords::Impl::sharedString(std::string_view index)
{
    size_t i = 0;
    const auto [p, ec] = std::from_chars(index.data(), index.data() + index.size(), i);
    if (ec != std::errc() || p != index.data() + index.size() || i + 1 >= offsets.size()) {
        stop(QStringLiteral("%1 第 %2 行引用了不存在的共享字符串 %3")
                 .arg(sheetPart)
                 .arg(row)
                 .arg(QString::fromUtf8(index.data(), qsizetype(index.size()))));
        return std::nullopt;
    }
    return std::string_view(strings).substr(offsets[i], offsets[i + 1] - offsets[i]);
}

XlsxRecords::Impl::Kind XlsxRecords::Impl::kindOf(std::string_view type)
{
    if (type.empty() || type == "n")
        return Kind::Number;
    if (type == "s")
        return Kind::Shared;
    if (type == "b")
        return Kind::Boolean;
    if (type == "d")
        return Kind::Date; // a date written as text (ISO 8601)
    return Kind::Text; // inlineStr, str (a formula's text), e (an error such as #N/A)
}

// Turns the text gathered for one cell into what the cell shows, and puts it in its column.
void XlsxRecords::Impl::finishCell()
{
    std::string& cell = cells[size_t(column - 1)];
    Fault& fault = faults[size_t(column - 1)];
    fault = Fault::None;
    switch (kind) {
        case Kind::Number: {
            const std::string_view v = trimmed(value);
            if (v.find_first_of(".eE") == std::string_view::npos)
                cell.assign(v);
            else
                cell = excelNumberText(v);
            if (style >= 0 && size_t(style) < dateStyles.size() && dateStyles[size_t(style)])
                fault = Fault::Date;
            else if (cell.find_first_of(".eE") != std::string::npos)
                fault = Fault::Fraction;
            break;
        }
        case Kind::Shared: {
            const std::optional<std::string_view> shared = sharedString(trimmed(value));
            if (!shared)
                return;
            cell.assign(*shared);
            break;
        }
        case Kind::Boolean: {
            const std::string_view v = trimmed(value);
            cell.assign(v == "1" ? std::string_view("TRUE") : v == "0" ? std::string_view("FALSE") : v);
            break;
        }
        case Kind::Date:
        case Kind::Text:
            decodeEscapes(value);
            if (utf16Units(value) > kMaxCellUnits)
                return tooLong(column);
            if (kind == Kind::Date)
                fault = Fault::Date;
            cell.swap(value);
            break;
    }
    value.clear();
    rowBytes += cell.size();
    if (rowBytes > kMaxRowBytes)
        return stop(QStringLiteral("工作表“%1”第 %2 行的文字超过 %3 MB，不是一份选手名单")
                        .arg(sheetTitle)
                        .arg(row)
                        .arg(megabytes(qint64(kMaxRowBytes))));
    touched = std::max(touched, size_t(column));
}

// Gives the value of each merged area's first cell to every cell of the area in the row handed out.
Result<void> XlsxRecords::Impl::mergeInto(size_t& width)
{
    std::erase_if(active, [&](const Merge* m) {
        if (m->bottom >= shownRow)
            return false;
        mergedBytes -= m->value.size();
        return true;
    });
    for (; nextMerge < merges.size() && merges[nextMerge].top <= shownRow; ++nextMerge) {
        Merge& m = merges[nextMerge];
        if (m.bottom < shownRow)
            continue; // its rows held nothing
        if (m.top == shownRow && views.size() >= size_t(m.left))
            m.value = views[size_t(m.left - 1)];
        mergedBytes += m.value.size();
        active.push_back(&m);
        if (active.size() > kMaxActiveMerges || mergedBytes > kMaxMergedBytes)
            return refusal(fileName,
                           QStringLiteral("工作表“%1”第 %2 行有过多相互重叠的合并单元格，不是一份选手名单")
                               .arg(sheetTitle)
                               .arg(shownRow));
    }
    for (const Merge* m : active) {
        if (m->value.empty())
            continue;
        if (views.size() < size_t(m->right)) {
            views.resize(size_t(m->right));
            viewFaults.resize(size_t(m->right), Fault::None);
        }
        const Fault first = m->top == shownRow ? viewFaults[size_t(m->left - 1)] : Fault::None;
        for (int c = m->left; c <= m->right; ++c) {
            if (c == m->left && m->top == shownRow)
                continue;
            views[size_t(c - 1)] = m->value;
            viewFaults[size_t(c - 1)] = first;
        }
        viewsTouched = std::max(viewsTouched, size_t(m->right));
        width = std::max(width, size_t(m->right));
    }
    return {};
}
XlsxRecords::XlsxRecords(const QString& fileName)
    : d(std::make_unique<Impl>())
{
    // The parser's own tables, set up once before any thread parses.
    static const bool parserReady = [] {
        xmlInitParser();
        return true;
    }();
    (void)parserReady;
    d->fileName = fileName;
    m_opened = open();
}

Result<void> XlsxRecords::open()
{
    const QString& fileName = d->fileName;
    {
        // The platform's own words for a file that is missing or may not be read.
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly))
            return fail(Fault::Engine, QStringLiteral("无法打开文件“%1”。%2").arg(fileName, file.errorString()));
    }
    if (const ListFileKind kind = listFileKind(fileName);
        kind == ListFileKind::OpenDocument || kind == ListFileKind::OldExcel)
        return fail(Fault::Format, adviceFor(kind, fileName));
    int error = 0;
    d->zip.reset(zip_open(QFile::encodeName(fileName).constData(), ZIP_RDONLY, &error));
    if (!d->zip) {
        if (error == ZIP_ER_NOZIP || error == ZIP_ER_INCONS)
            return refusal(fileName,
                           QStringLiteral("这不是 .xlsx 格式的 Excel 工作簿。旧的 .xls 文件或设了打开密码的工作簿，"
                                          "请先在 Excel 中另存为不设密码的 .xlsx 文件"));
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const QString why = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return refusal(fileName, why);
    }
    return d->findSheet();
}

XlsxRecords::~XlsxRecords() = default;

QString XlsxRecords::sheetName() const
{
    return d->sheetTitle;
}

void XlsxRecords::setWholeNumberPieces(const std::vector<size_t>& pieces)
{
    d->wholeNumberPieces = pieces;
}

void XlsxRecords::readAhead()
{
    d->readAhead = true;
}

Result<bool> XlsxRecords::settled()
{
    if (!d->early)
        return true;
    const Result<void> settled = d->settle();
    d->early = false;
    if (!settled)
        return settled.failure();
    return d->merges.empty();
}

Result<void> XlsxRecords::rewind()
{
    if (!m_opened)
        return m_opened;
    m_line = 0;
    m_pieces.clear();
    if (d->early && d->blocksTaken <= 1) {
        // Reading ahead and still in the first block: it is handed out again from its start.
        d->rowsAt = 0;
    } else {
        Result<void> settled = d->settle();
        d->early = false;
        if (!settled)
            return settled;
        // The first reading goes through the whole sheet before the first row is handed out (the
        // merged areas stand after the rows), unless the caller reads ahead.
        if (!d->readOnce) {
            if (d->readAhead) {
                d->clearRows();
                d->early = true;
                d->blocksTaken = 0;
                d->startReadingAhead();
            } else if (Result<void> read = d->readAll(); !read) {
                return read;
            }
        }
    }
    // Reading ahead, the rows are handed out as the thread reads them; else from the kept file, or
    // from the XML again.
    if (!d->early) {
        d->clearRows();
        if (d->kept) {
            if (!d->keptFile->seek(0))
                return refusal(d->fileName, d->keptFile->errorString());
        } else if (Result<void> opened = d->openSheet(false); !opened) {
            return opened;
        }
    }
    for (size_t i = 0; i < d->viewsTouched; ++i) {
        d->views[i] = {};
        d->viewFaults[i] = Impl::Fault::None;
    }
    d->viewsTouched = 0;
    d->givenRow = 0;
    d->shownRow = 0;
    d->firstWidth = 0;
    d->nextMerge = 0;
    d->active.clear();
    d->mergedBytes = 0;
    if (!d->early) // else the thread's, and used only once it is done
        for (Impl::Merge& m : d->merges)
            m.value.clear();
    d->started = true;
    return {};
}

Result<bool> XlsxRecords::next()
{
    if (!d->started)
        if (const Result<void> rewound = rewind(); !rewound)
            return rewound.failure();
    for (;;) {
        if (!d->rowsLeft()) {
            d->clearRows();
            if (d->early) {
                if (d->handed && d->handed->take(d->rows)) {
                    ++d->blocksTaken;
                } else {
                    // The thread has read the whole sheet, or failed.
                    if (const Result<void> settled = d->settle(); !settled) {
                        d->early = false;
                        return settled.failure();
                    }
                    m_pieces.clear();
                    return false;
                }
            } else if (d->kept) {
                Result<bool> block = d->readKeptBlock();
                if (!block)
                    return block;
                if (!*block) {
                    m_pieces.clear();
                    return false;
                }
            } else {
                // Read on until the parser has read a row, or the sheet ends: the rows of one block of
                // XML are handed out together.
                while (d->building.empty()) {
                    Result<bool> fed = d->feed();
                    if (!fed)
                        return fed;
                    if (!*fed)
                        break;
                }
                d->rows.swap(d->building);
                d->building.clear();
            }
            if (!d->rowsLeft()) {
                d->stopInflating();
                d->entry.reset();
                d->parser.reset();
                m_pieces.clear();
                return false;
            }
        }
        d->decodeRow();
        size_t width = 0;
        for (size_t i = d->viewsTouched; i > 0; --i)
            if (!trimmed(d->views[i - 1]).empty()) {
                width = i;
                break;
            }
        const bool own = width > 0;
        if (!d->early && !d->merges.empty())
            if (const Result<void> merged = d->mergeInto(width); !merged)
                return merged.failure();
        if (!own)
            continue; // a row without text of its own: formatting, or the rest of a merged area
        if (d->firstWidth == 0)
            d->firstWidth = width;
        const size_t n = std::max(width, d->firstWidth);
        if (d->views.size() < n) {
            d->views.resize(n);
            d->viewFaults.resize(n, Impl::Fault::None);
        }
        m_pieces.resize(n);
        for (size_t i = 0; i < n; ++i)
            m_pieces[i] = trimmed(d->views[i]);
        m_line = d->shownRow;
        for (const size_t piece : d->wholeNumberPieces) {
            if (piece >= n || d->viewFaults[piece] == Impl::Fault::None)
                continue;
            // A fault of this record: line() names its row.
            return fail(Fault::Refused,
                        QStringLiteral("工作表“%1”的单元格 %2 是%3（文件中的值为 %4），顺序和标识只能是整数；"
                                       "请在表中改为整数后再导入")
                            .arg(d->sheetTitle, cellName(int(piece) + 1, d->shownRow),
                                 d->viewFaults[piece] == Impl::Fault::Date ? QStringLiteral("日期或时间")
                                                                           : QStringLiteral("小数"),
                                 QString::fromUtf8(m_pieces[piece].data(), qsizetype(m_pieces[piece].size()))));
        }
        return true;
    }
}

} // namespace chouhao::admin
