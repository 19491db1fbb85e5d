#include "XlsxRecords.h"

#include "CsvReader.h"

#include "Error.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QStringEncoder>
#include <QXmlStreamReader>

#include <zip.h>

#include <charconv>

namespace chouhao::admin {

namespace {

constexpr int kMaxColumns = 16384; // XFD, the widest sheet Excel makes
// The shared strings are held whole: far more than a contest list needs, far less than a small machine has.
constexpr size_t kMaxSharedBytes = size_t(512) << 20;

[[noreturn]] void fail(const QString& fileName, const QString& why)
{
    throw Error(QStringLiteral("无法导入 Excel 文件“%1”：%2").arg(QDir::toNativeSeparators(fileName), why));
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

// One member of the zip, inflated as the XML reader asks for more.
class ZipEntry : public QIODevice
{
public:
    explicit ZipEntry(zip_file_t* file)
        : m_file(file)
    {
        open(QIODevice::ReadOnly);
    }
    ~ZipEntry() override { close(); }
    bool isSequential() const override { return true; }
    // libzip's text for a member it could not inflate (bad data, wrong checksum); empty when fine.
    QString failure() const { return m_failure; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const zip_int64_t n = zip_fread(m_file.get(), data, zip_uint64_t(maxSize));
        if (n < 0) {
            // Reported as the end of the data; whoever reads sees the document cut short and asks failure().
            m_failure = QString::fromUtf8(zip_file_strerror(m_file.get()));
            return 0;
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::unique_ptr<zip_file_t, ZipFileCloser> m_file;
    QString m_failure;
};

// An XML member of the workbook, read as a stream.
class Part
{
public:
    Part(const QString& fileName, zip_t* zip, zip_int64_t index, const QString& name)
        : m_fileName(fileName)
        , m_name(name)
    {
        zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(index), 0);
        if (!file)
            fail(fileName,
                 QStringLiteral("文件已损坏，无法读出 %1（%2）").arg(name, QString::fromUtf8(zip_strerror(zip))));
        m_entry = std::make_unique<ZipEntry>(file);
        m_xml.setDevice(m_entry.get());
    }
    QXmlStreamReader& xml() { return m_xml; }

    // Throws when the reader stopped on an error.
    void check() const
    {
        if (!m_entry->failure().isEmpty())
            fail(m_fileName, QStringLiteral("文件已损坏，无法读出 %1（%2）").arg(m_name, m_entry->failure()));
        if (m_xml.hasError())
            fail(m_fileName,
                 QStringLiteral("%1 的内容已损坏：%2（第 %3 行第 %4 列）")
                     .arg(m_name, m_xml.errorString())
                     .arg(m_xml.lineNumber())
                     .arg(m_xml.columnNumber()));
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

// Excel writes characters that XML cannot hold (a carriage return in a cell) as _xHHHH_.
void decodeEscapes(std::string& s)
{
    if (s.find("_x") == std::string::npos)
        return;
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
            int code = 0;
            bool hex = true;
            for (size_t k = i + 2; k < i + 6 && hex; ++k) {
                const int v = hexValue(s[k]);
                hex = v >= 0;
                code = code * 16 + v;
            }
            if (hex && (code < 0xD800 || code > 0xDFFF)) {
                if (code < 0x80) {
                    out += char(code);
                } else if (code < 0x800) {
                    out += char(0xC0 | (code >> 6));
                    out += char(0x80 | (code & 0x3F));
                } else {
                    out += char(0xE0 | (code >> 12));
                    out += char(0x80 | ((code >> 6) & 0x3F));
                    out += char(0x80 | (code & 0x3F));
                }
                i += 6;
                continue;
            }
        }
        out += s[i];
    }
    s.swap(out);
}

// A name without its prefix: "x:c" gives "c".
QStringView local(QStringView name)
{
    const qsizetype colon = name.indexOf(u':');
    return colon < 0 ? name : name.mid(colon + 1);
}

// "AB12" gives 28; 0 when the reference names no column within a sheet.
int columnOf(QStringView ref)
{
    int column = 0;
    for (const QChar c : ref) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z')
            column = column * 26 + (u - u'a' + 1);
        else if (u >= u'A' && u <= u'Z')
            column = column * 26 + (u - u'A' + 1);
        else
            break;
        if (column > kMaxColumns)
            return 0;
    }
    return column;
}

} // namespace

bool isExcelFile(const QString& fileName)
{
    return fileName.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive);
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
    QString sheetName;
    zip_int64_t sheetIndex = -1;

    // Every shared string once, end to end; string i runs from offsets[i] to offsets[i + 1].
    std::string strings;
    std::vector<size_t> offsets { 0 };

    std::unique_ptr<Part> sheet;
    bool sheetDone = false;
    QStringEncoder encoder { QStringEncoder::Utf8 };
    std::vector<std::string> cells; // the row being read, by column
    size_t touched = 0; // cells that may hold text from an earlier row
    size_t firstWidth = 0; // the width of the first record, 0 before it
    std::string value;
    qint64 row = 0;

    zip_int64_t locate(const QString& name) const
    {
        return zip_name_locate(zip.get(), name.toUtf8().constData(), ZIP_FL_NOCASE);
    }
    std::vector<Relation> relations(const QString& member);
    QString workbookName();
    void findSheet();
    void readSharedStrings(const QString& name);
    std::string_view sharedString(std::string_view index) const;
    enum class Kind { Number, Shared, Boolean, Text };
    static Kind kindOf(QStringView type);
    void finishCell(Kind kind, int column, size_t& width);
};

std::vector<Relation> XlsxRecords::Impl::relations(const QString& member)
{
    std::vector<Relation> result;
    const QString name
        = folderOf(member) + QStringLiteral("_rels/") + member.mid(folderOf(member).size()) + QStringLiteral(".rels");
    const zip_int64_t index = locate(name);
    if (index < 0)
        return result;
    Part part(fileName, zip.get(), index, name);
    QXmlStreamReader& xml = part.xml();
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
        if (xml.isStartElement() && xml.name() == u"Relationship") {
            const QXmlStreamAttributes a = xml.attributes();
            result.push_back({ a.value(QLatin1String("Id")).toString(), a.value(QLatin1String("Type")).toString(),
                               resolve(member, a.value(QLatin1String("Target")).toString()) });
        }
    }
    part.check();
    return result;
}

QString XlsxRecords::Impl::workbookName()
{
    for (const Relation& r : relations(QString()))
        if (r.type.endsWith(QLatin1String("/officeDocument")))
            return r.target;
    return QStringLiteral("xl/workbook.xml");
}

void XlsxRecords::Impl::findSheet()
{
    const QString workbook = workbookName();
    const zip_int64_t index = locate(workbook);
    if (index < 0)
        fail(fileName, QStringLiteral("这不是 Excel 工作簿，其中没有 %1").arg(workbook));
    QStringList sheetIds;
    {
        Part part(fileName, zip.get(), index, workbook);
        QXmlStreamReader& xml = part.xml();
        while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
            if (xml.isStartElement() && xml.name() == u"sheet")
                sheetIds << attribute(xml.attributes(), u"id", true).toString();
            else if (xml.isEndElement() && xml.name() == u"sheets")
                break;
        }
        part.check();
    }
    const std::vector<Relation> related = relations(workbook);
    for (const Relation& r : related)
        if (r.type.endsWith(QLatin1String("/sharedStrings")) && locate(r.target) >= 0)
            readSharedStrings(r.target);
    // The first sheet in the workbook's order that is a worksheet (not a chart) and is there.
    for (const QString& id : sheetIds) {
        for (const Relation& r : related) {
            if (r.id == id && r.type.endsWith(QLatin1String("/worksheet"))) {
                sheetIndex = locate(r.target);
                sheetName = r.target;
                if (sheetIndex >= 0)
                    return;
            }
        }
    }
    fail(fileName, QStringLiteral("工作簿中没有工作表"));
}

void XlsxRecords::Impl::readSharedStrings(const QString& name)
{
    Part part(fileName, zip.get(), locate(name), name);
    QXmlStreamReader& xml = part.xml();
    std::string text;
    bool inText = false;
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
        switch (xml.tokenType()) {
            case QXmlStreamReader::StartElement:
                if (xml.name() == u"t")
                    inText = true;
                else if (xml.name() == u"rPh") // the reading aid above East Asian text is no part of it
                    xml.skipCurrentElement();
                break;
            case QXmlStreamReader::Characters:
                if (inText)
                    appendUtf8(text, encoder, xml.text());
                break;
            case QXmlStreamReader::EndElement:
                if (xml.name() == u"t") {
                    inText = false;
                } else if (xml.name() == u"si") {
                    decodeEscapes(text);
                    if (strings.size() + text.size() > kMaxSharedBytes)
                        fail(fileName,
                             QStringLiteral("%1 超过 %2 MB，不是一份选手名单").arg(name).arg(kMaxSharedBytes >> 20));
                    strings += text;
                    offsets.push_back(strings.size());
                    text.clear();
                }
                break;
            default:
                break;
        }
    }
    part.check();
}

std::string_view XlsxRecords::Impl::sharedString(std::string_view index) const
{
    size_t i = 0;
    const auto [p, ec] = std::from_chars(index.data(), index.data() + index.size(), i);
    if (ec != std::errc() || p != index.data() + index.size() || i + 1 >= offsets.size())
        fail(fileName,
             QStringLiteral("%1 第 %2 行引用了不存在的共享字符串 %3")
                 .arg(sheetName)
                 .arg(row)
                 .arg(QString::fromUtf8(index.data(), qsizetype(index.size()))));
    return std::string_view(strings).substr(offsets[i], offsets[i + 1] - offsets[i]);
}

// Turns the text gathered for one cell into what the cell shows, and puts it in its column.
XlsxRecords::Impl::Kind XlsxRecords::Impl::kindOf(QStringView type)
{
    if (type.isEmpty() || type == u"n")
        return Kind::Number;
    if (type == u"s")
        return Kind::Shared;
    if (type == u"b")
        return Kind::Boolean;
    return Kind::Text; // inlineStr, str (a formula's text), e (an error such as #N/A), d (a date as text)
}

void XlsxRecords::Impl::finishCell(Kind kind, int column, size_t& width)
{
    std::string& cell = cells[size_t(column - 1)];
    switch (kind) {
        case Kind::Number: {
            const std::string_view v = trimmed(value);
            if (v.find('.') == std::string_view::npos)
                cell.assign(v);
            else
                cell = excelNumberText(v);
            break;
        }
        case Kind::Shared:
            cell.assign(sharedString(trimmed(value)));
            break;
        case Kind::Boolean: {
            const std::string_view v = trimmed(value);
            cell.assign(v == "1" ? std::string_view("TRUE") : v == "0" ? std::string_view("FALSE") : v);
            break;
        }
        case Kind::Text:
            decodeEscapes(value);
            cell.swap(value);
            break;
    }
    value.clear();
    touched = std::max(touched, size_t(column));
    if (!trimmed(cell).empty())
        width = std::max(width, size_t(column));
}

XlsxRecords::XlsxRecords(const QString& fileName)
    : d(std::make_unique<Impl>())
{
    d->fileName = fileName;
    {
        // The platform's own words for a file that is missing or may not be read.
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("无法打开文件“%1”。%2").arg(fileName, file.errorString()));
    }
    int error = 0;
    d->zip.reset(zip_open(QFile::encodeName(fileName).constData(), ZIP_RDONLY, &error));
    if (!d->zip) {
        if (error == ZIP_ER_NOZIP || error == ZIP_ER_INCONS)
            fail(fileName,
                 QStringLiteral("这不是 .xlsx 格式的 Excel 工作簿。旧的 .xls 文件或设了打开密码的工作簿，"
                                "请先在 Excel 中另存为不设密码的 .xlsx 文件"));
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const QString why = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        fail(fileName, why);
    }
    d->findSheet();
}

XlsxRecords::~XlsxRecords() = default;

void XlsxRecords::rewind()
{
    d->sheet.reset();
    d->sheet = std::make_unique<Part>(d->fileName, d->zip.get(), d->sheetIndex, d->sheetName);
    // The worksheet's names are matched by their local part; resolving namespaces would only cost time.
    d->sheet->xml().setNamespaceProcessing(false);
    d->sheetDone = false;
    d->firstWidth = 0;
    d->row = 0;
    m_line = 0;
    m_pieces.clear();
}

bool XlsxRecords::next()
{
    if (!d->sheet)
        rewind();
    if (d->sheetDone)
        return false;
    QXmlStreamReader& xml = d->sheet->xml();
    std::vector<std::string>& cells = d->cells;
    for (;;) {
        // The next row.
        for (;;) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::StartElement && local(xml.name()) == u"row")
                break;
            if (token == QXmlStreamReader::Invalid || token == QXmlStreamReader::EndDocument
                || (token == QXmlStreamReader::EndElement && local(xml.name()) == u"sheetData")) {
                d->sheet->check();
                d->sheetDone = true;
                m_pieces.clear();
                return false;
            }
        }
        const QStringView rowNumber = attribute(xml.attributes(), u"r", false);
        bool ok = false;
        const qint64 number = rowNumber.toLongLong(&ok);
        d->row = ok && number > 0 ? number : d->row + 1;

        for (size_t i = 0; i < d->touched && i < cells.size(); ++i)
            cells[i].clear();
        d->touched = 0;
        size_t width = 0;
        int column = 0;
        Impl::Kind kind = Impl::Kind::Number;
        bool inCell = false, inValue = false, inInline = false, inText = false;
        for (bool rowEnded = false; !rowEnded;) {
            switch (xml.readNext()) {
                case QXmlStreamReader::StartElement: {
                    const QStringView name = local(xml.name());
                    if (name == u"c") {
                        const QXmlStreamAttributes a = xml.attributes();
                        const QStringView ref = attribute(a, u"r", false);
                        const int c = ref.isEmpty() ? column + 1 : columnOf(ref);
                        if (c <= 0 || c > kMaxColumns)
                            fail(d->fileName,
                                 QStringLiteral("%1 第 %2 行的单元格位置“%3”无效")
                                     .arg(d->sheetName)
                                     .arg(d->row)
                                     .arg(ref.toString()));
                        column = c;
                        kind = Impl::kindOf(attribute(a, u"t", false));
                        if (cells.size() < size_t(column))
                            cells.resize(size_t(column));
                        inCell = true;
                        d->value.clear();
                    } else if (inCell && name == u"v") {
                        inValue = true;
                    } else if (inCell && name == u"is") {
                        inInline = true;
                    } else if (inInline && name == u"t") {
                        inText = true;
                    } else if (name == u"f" || name == u"rPh" || name == u"extLst") {
                        xml.skipCurrentElement(); // a formula's own text; reading aids; extensions
                    }
                    break;
                }
                case QXmlStreamReader::Characters:
                    if (inValue || inText)
                        appendUtf8(d->value, d->encoder, xml.text());
                    break;
                case QXmlStreamReader::EndElement: {
                    const QStringView name = local(xml.name());
                    if (name == u"v") {
                        inValue = false;
                    } else if (name == u"t") {
                        inText = false;
                    } else if (name == u"is") {
                        inInline = false;
                    } else if (name == u"c") {
                        inCell = false;
                        d->finishCell(kind, column, width);
                    } else if (name == u"row") {
                        rowEnded = true;
                    }
                    break;
                }
                case QXmlStreamReader::Invalid:
                case QXmlStreamReader::EndDocument:
                    d->sheet->check();
                    fail(d->fileName, QStringLiteral("%1 在第 %2 行中断").arg(d->sheetName).arg(d->row));
                default:
                    break;
            }
        }
        if (width == 0)
            continue; // a row without text: formatting only
        if (d->firstWidth == 0)
            d->firstWidth = width;
        const size_t n = std::max(width, d->firstWidth);
        if (cells.size() < n)
            cells.resize(n);
        m_pieces.resize(n);
        for (size_t i = 0; i < n; ++i)
            m_pieces[i] = trimmed(cells[i]);
        m_line = d->row;
        return true;
    }
}

} // namespace chouhao::admin
