#include "XlsxExport.h"

#include "AdminTexts.h"

#include "AppPaths.h"
#include "Database.h"
#include "Statements.h"

#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The workbook is written here rather than through a workbook library: the one we used compresses at
// zlib's default level with no way to ask for less, which made an export of a large list eight times
// slower than the comma-separated one. A workbook of one sheet of text cells is a handful of fixed XML
// parts and one generated sheet, zipped with libzip at the fastest deflate level.

namespace chouhao::admin {

namespace {

constexpr qint64 kMaxRows = 1048576; // the most rows a worksheet holds, header included
constexpr int kMaxColumns = 16384; // XFD, the widest sheet Excel makes
constexpr size_t kMaxCellChars = 32767; // the most characters a cell holds
constexpr double kMinWidth = 6;
constexpr double kMaxWidth = 60;
constexpr qint64 kCopyBlock = 1 << 20;
constexpr size_t kFlush = 1 << 20;
constexpr zip_uint32_t kDeflateLevel = 1;

// Cell styles of xl/styles.xml: 1 is text, 2 bold text (the header).
const char kStyles[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><fonts count="2"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font><font><b/><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="49" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/><xf numFmtId="49" fontId="1" fillId="0" borderId="0" xfId="0" applyNumberFormat="1" applyFont="1"/></cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>
)";

const char kContentTypes[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>
)";

const char kRootRels[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>
)";

const char kWorkbook[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><bookViews><workbookView/></bookViews><sheets><sheet name="user" sheetId="1" r:id="rId1"/></sheets></workbook>
)";

const char kWorkbookRels[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>
)";

// The header row stays in view; what is typed into the columns later is text too.
const char kSheetHead[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheetViews><sheetView tabSelected="1" workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/><selection pane="bottomLeft"/></sheetView></sheetViews><sheetFormatPr defaultRowHeight="15"/>)";
// Excel marks no cell as a number stored as text.
const char kSheetTail[]
    = R"(</sheetData><ignoredErrors><ignoredError sqref="A1:XFD1048576" numberStoredAsText="1"/></ignoredErrors></worksheet>
)";

// Columns as Excel counts them: a character of the wide East Asian scripts takes two.
size_t displayWidth(const char* utf8, size_t size)
{
    size_t width = 0;
    for (size_t i = 0; i < size;) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        width += length >= 3 ? 2 : 1;
        i += length;
    }
    return width;
}

// Characters as Excel counts them: UTF-16 units.
size_t characters(const char* utf8, size_t size)
{
    size_t n = 0;
    for (size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        n += (b & 0xC0) != 0x80;
        n += b >= 0xF0;
    }
    return n;
}

// Whether a value is written as a number: a whole number without a sign or a leading zero that a
// spreadsheet holds exactly (at most 15 digits), so that it sorts as a number and reads back the same.
bool plainInteger(std::string_view value)
{
    if (value.empty() || value.size() > 15 || (value[0] == '0' && value.size() > 1))
        return false;
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The columns written as numbers where their values allow.
bool numberColumn(const QString& name)
{
    return name.compare(QLatin1String("id"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("sunxu"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("biaoshi"), Qt::CaseInsensitive) == 0;
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether text[at] begins _xHHHH_, the form in which a workbook writes a character by its code.
bool startsEscape(const char* text, size_t size, size_t at)
{
    return at + 6 < size && text[at] == '_' && text[at + 1] == 'x' && isHex(text[at + 2]) && isHex(text[at + 3])
        && isHex(text[at + 4]) && isHex(text[at + 5]) && text[at + 6] == '_';
}

// XML 1.0 cannot hold most control characters nor U+FFFE and U+FFFF, and a reader turns a carriage
// return into a line feed: those go out as Excel writes them, _xHHHH_, and so does the underscore that
// begins text merely looking like that form, so every value reads back as it was. A tab and a line
// feed stay as they are. The value must be valid UTF-8 (checked by the caller).
// Returns the text to write: `value` itself when nothing needs escaping, else `buffer`.
std::string_view cellText(std::string_view value, std::string& buffer)
{
    // The length of the sequence to escape at i, 0 for none.
    const auto escaped = [&](size_t i) -> size_t {
        const auto c = static_cast<unsigned char>(value[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || (c == '_' && startsEscape(value.data(), value.size(), i)))
            return 1;
        if (c == 0xEF && i + 2 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0xBF
            && (static_cast<unsigned char>(value[i + 2]) & 0xFE) == 0xBE)
            return 3; // U+FFFE, U+FFFF
        return 0;
    };
    size_t i = 0;
    while (i < value.size() && escaped(i) == 0)
        ++i;
    if (i == value.size())
        return value;
    buffer.assign(value.data(), i);
    while (i < value.size()) {
        const size_t n = escaped(i);
        if (n == 0) {
            buffer += value[i++];
            continue;
        }
        const unsigned code
            = n == 1 ? static_cast<unsigned char>(value[i]) : 0xFFFEu | (static_cast<unsigned char>(value[i + 2]) & 1u);
        char text[8];
        std::snprintf(text, sizeof text, "_x%04X_", code);
        buffer += text;
        i += n;
    }
    return buffer;
}

void appendXmlText(std::string& out, std::string_view text)
{
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* entity = nullptr;
        switch (text[i]) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            default:
                continue;
        }
        out.append(text.data() + from, i - from);
        out += entity;
        from = i + 1;
    }
    out.append(text.data() + from, text.size() - from);
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

std::string columnName(int column)
{
    std::string name;
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        name.insert(name.begin(), char('A' + (n - 1) % 26));
    return name;
}

Failure writeFailure(const QString& fileName, const QString& why)
{
    return fail(Fault::Engine, QStringLiteral("无法写入文件“%1”。%2").arg(fileName, why));
}

ExportResult writeFailed(const QString& fileName, const QString& why)
{
    return exportStopped(writeFailure(fileName, why).text);
}

// The sheet part as libzip reads it: the head (known only once every width is), then the rows written
// to a temporary file, then the tail.
class SheetSource
{
public:
    SheetSource(std::string head, QFile* rows)
        : m_head(std::move(head))
        , m_rows(rows)
    {
        zip_error_init(&m_error);
    }
    ~SheetSource() { zip_error_fini(&m_error); }
    SheetSource(const SheetSource&) = delete;
    SheetSource& operator=(const SheetSource&) = delete;

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd)
    {
        return static_cast<SheetSource*>(state)->run(data, length, cmd);
    }

private:
    zip_int64_t run(void* data, zip_uint64_t length, zip_source_cmd_t cmd)
    {
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                m_at = 0;
                if (!m_rows->seek(0)) {
                    zip_error_set(&m_error, ZIP_ER_READ, 0);
                    return -1;
                }
                return 0;
            case ZIP_SOURCE_READ:
                return read(static_cast<char*>(data), length);
            case ZIP_SOURCE_CLOSE:
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->size = zip_uint64_t(total());
                st->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&m_error, data, length);
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                zip_error_set(&m_error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    qint64 total() const { return qint64(m_head.size()) + m_rows->size() + qint64(sizeof kSheetTail - 1); }

    zip_int64_t read(char* out, zip_uint64_t length)
    {
        zip_uint64_t done = 0;
        const qint64 head = qint64(m_head.size());
        const qint64 rowsEnd = head + m_rows->size();
        while (done < length && m_at < total()) {
            qint64 n = 0;
            if (m_at < head) {
                n = std::min<qint64>(head - m_at, qint64(length - done));
                std::memcpy(out + done, m_head.data() + m_at, size_t(n));
            } else if (m_at < rowsEnd) {
                n = m_rows->read(out + done, std::min<qint64>(rowsEnd - m_at, qint64(length - done)));
                if (n <= 0) {
                    zip_error_set(&m_error, ZIP_ER_READ, 0);
                    return -1;
                }
            } else {
                n = std::min<qint64>(total() - m_at, qint64(length - done));
                std::memcpy(out + done, kSheetTail + (m_at - rowsEnd), size_t(n));
            }
            m_at += n;
            done += zip_uint64_t(n);
        }
        return zip_int64_t(done);
    }

    std::string m_head;
    QFile* m_rows;
    qint64 m_at = 0;
    zip_error_t m_error;
};

struct SourceFree
{
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

struct ZipDiscard
{
    // An archive given up on is dropped without writing it.
    void operator()(zip_t* zip) const { zip_discard(zip); }
};

Result<void> addPart(zip_t* zip, const char* name, zip_source_t* source, const QString& fileName)
{
    if (!source)
        return writeFailure(fileName, QString::fromUtf8(zip_strerror(zip)));
    const zip_int64_t index = zip_file_add(zip, name, source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return writeFailure(fileName, QString::fromUtf8(zip_strerror(zip)));
    }
    if (zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, kDeflateLevel) < 0)
        return writeFailure(fileName, QString::fromUtf8(zip_strerror(zip)));
    return {};
}

} // namespace

ExportResult exportContestantsXlsx(Database& db, const QString& fileName,
                                   const std::function<void(qint64 current, qint64 total)>& progress)
{
    ListRead read(db, bool(progress));
    if (read.failure)
        return *read.failure;
    Statement& st = read.rows;
    const qint64 total = read.total;

    // The file is replaced as the comma-separated export replaces it, once complete. The rows go to a
    // temporary file as they are read, so memory stays small however long the table; the workbook is
    // compressed in memory and written in at the end. Neither the temporary file nor the new file
    // before it takes its place is ever asked for its name: where the system allows, neither has one,
    // so a process killed mid-way leaves no file with names in it behind.
    if (const auto refused = outputRefused(fileName))
        return *refused;
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) { // a short write shows in write()'s count
        ExportResult r;
        r.outcome = ExportResult::Outcome::OpenFailed;
        r.error = out.errorString();
        return r;
    }
    QTemporaryFile rowsFile;
    if (!rowsFile.open())
        return writeFailed(fileName, rowsFile.errorString());

    const int columns = st.columnCount();
    if (columns > kMaxColumns)
        return writeFailed(fileName, QStringLiteral("Excel 工作表最多容纳 %1 列。").arg(kMaxColumns));
    std::vector<std::string> names(static_cast<size_t>(columns));
    std::vector<size_t> widths(static_cast<size_t>(columns), 0);
    std::vector<bool> numbers(static_cast<size_t>(columns), false);
    std::string xml, escaped;
    xml.reserve(kFlush + (kFlush >> 2));
    const auto flush = [&]() -> Result<void> {
        if (rowsFile.write(xml.data(), qint64(xml.size())) != qint64(xml.size()))
            return writeFailure(fileName, rowsFile.errorString());
        xml.clear();
        return {};
    };
    char rowNumber[24] = "1"; // the row being written, for a cell that names its place
    // One cell: a plain whole number in a number column as a number, anything else as an inline
    // string, so that text stays text and nothing is a formula. Text that is not UTF-8 (a file edited
    // by another program) cannot be written so that it reads back: the export stops naming the cell.
    const auto cell
        = [&](int c, qint64 row, bool skipped, std::string_view value, const char* style) -> std::optional<QString> {
        if (!QByteArrayView(value.data(), qsizetype(value.size())).isValidUtf8())
            return text::notText(row, st.columnName(c));
        if (characters(value.data(), value.size()) > kMaxCellChars)
            return QStringLiteral("第 %1 行的“%2”超过 Excel 单元格能容纳的 %3 个字符，无法写入 .xlsx 文件；"
                                  "请导出为 .csv 文件")
                .arg(row)
                .arg(st.columnName(c))
                .arg(kMaxCellChars);
        // A cell names its place only after an empty one: a reader counts the others from the last.
        xml += "<c";
        if (skipped) {
            xml += " r=\"";
            xml += names[size_t(c)];
            xml += rowNumber;
            xml += '"';
        }
        if (numbers[size_t(c)] && row > 0 && plainInteger(value)) {
            xml += "><v>";
            xml += value;
            xml += "</v></c>";
            return std::nullopt;
        }
        const std::string_view text = cellText(value, escaped);
        xml += style;
        xml += " t=\"inlineStr\"><is><t";
        if (isSpace(text.front()) || isSpace(text.back()))
            xml += " xml:space=\"preserve\"";
        xml += '>';
        appendXmlText(xml, text);
        xml += "</t></is></c>";
        return std::nullopt;
    };

    // Rows go without their numbers, each the one after the last.
    xml += "<row>";
    bool skipped = false;
    for (int c = 0; c < columns; ++c) {
        names[size_t(c)] = columnName(c);
        numbers[size_t(c)] = numberColumn(st.columnName(c));
        const QByteArray name = st.columnName(c).toUtf8();
        widths[size_t(c)] = displayWidth(name.constData(), size_t(name.size()));
        if (name.isEmpty()) {
            skipped = true;
            continue;
        }
        if (const std::optional<QString> refused
            = cell(c, 0, skipped, std::string_view(name.constData(), size_t(name.size())), " s=\"2\""))
            return exportStopped(*refused);
        skipped = false;
    }
    xml += "</row>";

    qint64 row = 0;
    Statement::Step step;
    while ((step = st.step()) == Statement::Step::Row) {
        ++row;
        if (row >= kMaxRows)
            return exportStopped(QStringLiteral("Excel 工作表最多容纳 %1 行，表中的 %2 行放不下；请导出为 .csv 文件")
                                     .arg(kMaxRows - 1)
                                     .arg(total > 0 ? total : row));
        if (progress)
            progress(row, total);
        *std::to_chars(rowNumber, rowNumber + sizeof rowNumber - 1, row + 1).ptr = '\0';
        xml += "<row>";
        skipped = false;
        for (int c = 0; c < columns; ++c) {
            int size = 0;
            const char* value = st.utf8(c, &size); // a null gives an empty cell
            if (size == 0) {
                skipped = true;
                continue;
            }
            if (const std::optional<QString> refused = cell(c, row, skipped, std::string_view(value, size_t(size)), ""))
                return exportStopped(*refused);
            skipped = false;
            widths[size_t(c)] = std::max(widths[size_t(c)], displayWidth(value, size_t(size)));
        }
        xml += "</row>";
        if (xml.size() >= kFlush)
            if (const Result<void> flushed = flush(); !flushed)
                return exportStopped(flushed.errorText());
    }
    if (step == Statement::Step::Error)
        return exportStopped(st.errorText());
    if (const Result<void> flushed = flush(); !flushed)
        return exportStopped(flushed.errorText());
    if (!rowsFile.flush())
        return writeFailed(fileName, rowsFile.errorString());

    std::string head = kSheetHead;
    if (columns > 0) {
        head += "<cols>";
        for (int c = 0; c < columns; ++c) {
            char width[32];
            std::snprintf(width, sizeof width, "%g", std::clamp(double(widths[size_t(c)]) + 2, kMinWidth, kMaxWidth));
            head += "<col min=\"" + std::to_string(c + 1) + "\" max=\"" + std::to_string(c + 1) + "\" width=\"" + width
                + "\" style=\"1\" customWidth=\"1\"/>";
        }
        head += "</cols>";
    }
    head += "<sheetData>";

    // The archive is made in memory (it is compressed: a tenth of the sheet's XML or less).
    SheetSource sheet(std::move(head), &rowsFile); // outlives the archive that reads it
    zip_error_t zipError;
    zip_error_init(&zipError);
    std::unique_ptr<zip_source_t, SourceFree> memory(zip_source_buffer_create(nullptr, 0, 0, &zipError));
    std::unique_ptr<zip_t, ZipDiscard> zip(memory ? zip_open_from_source(memory.get(), ZIP_TRUNCATE, &zipError)
                                                  : nullptr);
    if (!zip) {
        const QString why = QString::fromUtf8(zip_error_strerror(&zipError));
        zip_error_fini(&zipError);
        return writeFailed(fileName, why);
    }
    zip_error_fini(&zipError);
    zip_source_keep(memory.get()); // the archive's close would free it; its bytes are read after
    const std::pair<const char*, const char*> texts[] = {
        { "[Content_Types].xml", kContentTypes },        { "_rels/.rels", kRootRels }, { "xl/workbook.xml", kWorkbook },
        { "xl/_rels/workbook.xml.rels", kWorkbookRels }, { "xl/styles.xml", kStyles },
    };
    for (const auto& [name, text] : texts)
        if (const Result<void> added
            = addPart(zip.get(), name, zip_source_buffer(zip.get(), text, std::strlen(text), 0), fileName);
            !added)
            return exportStopped(added.errorText());
    if (const Result<void> added = addPart(zip.get(), "xl/worksheets/sheet1.xml",
                                           zip_source_function(zip.get(), &SheetSource::callback, &sheet), fileName);
        !added)
        return exportStopped(added.errorText());
    if (zip_close(zip.get()) < 0)
        return writeFailed(fileName, QString::fromUtf8(zip_strerror(zip.get())));
    (void)zip.release(); // closed: zip_close freed it

    if (zip_source_open(memory.get()) < 0)
        return writeFailed(fileName, QString::fromUtf8(zip_error_strerror(zip_source_error(memory.get()))));
    std::vector<char> block(static_cast<size_t>(kCopyBlock));
    for (;;) {
        const zip_int64_t n = zip_source_read(memory.get(), block.data(), zip_uint64_t(block.size()));
        if (n < 0)
            return writeFailed(fileName, QString::fromUtf8(zip_error_strerror(zip_source_error(memory.get()))));
        if (n == 0)
            break;
        if (out.write(block.data(), qint64(n)) != qint64(n))
            return writeFailed(fileName, out.errorString());
    }
    zip_source_close(memory.get());
    // The read ends before the file takes its place: a failure here leaves the old file as it was.
    if (!read.snapshot->commit())
        return exportStopped(read.snapshot->errorText());
    if (!out.commit())
        return writeFailed(fileName, out.errorString());
    ExportResult r;
    r.rows = row;
    return r;
}

} // namespace chouhao::admin
