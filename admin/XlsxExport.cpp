#include "XlsxExport.h"

#include "Database.h"
#include "Error.h"
#include "Statements.h"

#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace chouhao::admin {

namespace {

constexpr lxw_row_t kMaxRows = 1048576; // the most rows a worksheet holds, header included
constexpr int kMaxCellChars = 32767; // the most characters a cell holds
constexpr double kMinWidth = 6;
constexpr double kMaxWidth = 60;
constexpr qint64 kCopyBlock = 1 << 20;

// Columns as Excel counts them: a character of the wide East Asian scripts takes two.
size_t displayWidth(const char* utf8, int size)
{
    size_t width = 0;
    for (int i = 0; i < size;) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        width += length >= 3 ? 2 : 1;
        i += length;
    }
    return width;
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether text[at] begins _xHHHH_, the form in which a workbook writes a character by its code.
bool startsEscape(const char* text, int size, int at)
{
    return at + 6 < size && text[at] == '_' && text[at + 1] == 'x' && isHex(text[at + 2]) && isHex(text[at + 3])
        && isHex(text[at + 4]) && isHex(text[at + 5]) && text[at + 6] == '_';
}

// XML cannot hold most control characters, and a reader turns a carriage return into a line feed:
// those go out as Excel writes them, _xHHHH_, and so does the underscore that begins text merely
// looking like that form, so every value reads back as it was. A tab and a line feed stay as they are.
// Returns the text to write, ending in a null: `value` itself when nothing needs escaping.
const char* cellText(const char* value, int size, std::string& buffer)
{
    const auto needsEscape = [&](int i) {
        const auto c = static_cast<unsigned char>(value[i]);
        return (c < 0x20 && c != '\t' && c != '\n') || startsEscape(value, size, i);
    };
    int i = 0;
    while (i < size && !needsEscape(i))
        ++i;
    if (i == size)
        return value;
    buffer.assign(value, size_t(i));
    for (; i < size; ++i) {
        if (needsEscape(i)) {
            char code[8];
            std::snprintf(code, sizeof code, "_x%04X_", static_cast<unsigned char>(value[i]));
            buffer += code;
        } else {
            buffer += value[i];
        }
    }
    return buffer.c_str();
}

[[noreturn]] void writeFailed(const QString& fileName, const QString& why)
{
    throw Error(QStringLiteral("无法写入文件“%1”。%2").arg(fileName, why));
}

void check(lxw_error error, const QString& fileName)
{
    if (error != LXW_NO_ERROR)
        writeFailed(fileName, QString::fromUtf8(lxw_strerror(error)));
}

struct WorkbookFree
{
    // A workbook given up on is freed without writing it.
    void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};

ExportResult queryFailed(const QString& error)
{
    ExportResult r;
    r.outcome = ExportResult::Outcome::QueryFailed;
    r.error = error;
    return r;
}

} // namespace

ExportResult exportContestantsXlsx(Database& db, const QString& fileName,
                                   const std::function<void(qint64 current, qint64 total)>& progress)
{
    Transaction tx(db, Transaction::Kind::Deferred);
    if (!tx.isActive())
        return queryFailed(tx.errorText());
    qint64 total = 0;
    if (progress) {
        QString error;
        const std::optional<qint64> n = countContestants(db, &error);
        if (!n)
            return queryFailed(error);
        total = *n;
    }
    Statement st;
    if (!st.prepare(db, sql::exportAll))
        return queryFailed(st.errorText());

    // The file is replaced as the comma-separated export replaces it, once complete. libxlsxwriter
    // writes only to a named file: a temporary one, copied in at the end.
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) { // a short write shows in write()'s count
        ExportResult r;
        r.outcome = ExportResult::Outcome::OpenFailed;
        r.error = out.errorString();
        return r;
    }
    QTemporaryFile temp;
    if (!temp.open())
        writeFailed(fileName, temp.errorString());
    temp.close();

    // Rows go to the file as they are written, so memory stays small however long the table.
    lxw_workbook_options options {};
    options.constant_memory = LXW_TRUE;
    std::unique_ptr<lxw_workbook, WorkbookFree> workbook(
        workbook_new_opt(QFile::encodeName(temp.fileName()).constData(), &options));
    if (!workbook)
        writeFailed(fileName, QStringLiteral("无法新建 Excel 工作簿。"));
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), "user");
    lxw_format* text = workbook_add_format(workbook.get());
    // What is typed into the columns later stays text too. The cells themselves carry no format: the
    // inline string makes them text, and every byte less is less to compress.
    format_set_num_format(text, "@");
    lxw_format* head = workbook_add_format(workbook.get());
    format_set_num_format(head, "@");
    format_set_bold(head);
    if (!sheet || !text || !head)
        writeFailed(fileName, QStringLiteral("无法新建 Excel 工作簿。"));

    const int columns = st.columnCount();
    std::vector<size_t> widths(size_t(columns), 0);
    std::string escaped;
    for (int c = 0; c < columns; ++c) {
        const QByteArray name = st.columnName(c).toUtf8();
        widths[size_t(c)] = displayWidth(name.constData(), int(name.size()));
        check(
            worksheet_write_string(sheet, 0, lxw_col_t(c), cellText(name.constData(), int(name.size()), escaped), head),
            fileName);
    }

    qint64 row = 0;
    Statement::Step step;
    while ((step = st.step()) == Statement::Step::Row) {
        ++row;
        if (row >= qint64(kMaxRows))
            throw Error(QStringLiteral("Excel 工作表最多容纳 %1 行，表中的 %2 行放不下；请导出为 .csv 文件")
                            .arg(kMaxRows - 1)
                            .arg(total > 0 ? total : row));
        if (progress)
            progress(row, total);
        for (int c = 0; c < columns; ++c) {
            int size = 0;
            const char* value = st.utf8(c, &size); // a null gives an empty cell
            if (size == 0)
                continue;
            widths[size_t(c)] = std::max(widths[size_t(c)], displayWidth(value, size));
            const lxw_error error
                = worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(c), cellText(value, size, escaped), nullptr);
            if (error == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED)
                throw Error(QStringLiteral("第 %1 行的“%2”超过 Excel 单元格能容纳的 %3 个字符，无法写入 .xlsx 文件；"
                                           "请导出为 .csv 文件")
                                .arg(row)
                                .arg(st.columnName(c))
                                .arg(kMaxCellChars));
            check(error, fileName);
        }
    }
    if (step == Statement::Step::Error)
        throw Error(st.errorText());

    for (int c = 0; c < columns; ++c) {
        const double width = std::clamp(double(widths[size_t(c)]) + 2, kMinWidth, kMaxWidth);
        check(worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), width, text), fileName);
    }
    worksheet_freeze_panes(sheet, 1, 0);
    check(worksheet_ignore_errors(sheet, LXW_IGNORE_NUMBER_STORED_AS_TEXT, "A1:XFD1048576"), fileName);
    check(workbook_close(workbook.release()), fileName);

    if (!temp.open())
        writeFailed(fileName, temp.errorString());
    QByteArray block;
    while (!(block = temp.read(kCopyBlock)).isEmpty())
        if (out.write(block) != block.size())
            writeFailed(fileName, out.errorString());
    if (temp.error() != QFileDevice::NoError)
        writeFailed(fileName, temp.errorString());
    // The read ends before the file takes its place: a failure here leaves the old file as it was.
    if (!tx.commit())
        throw Error(tx.errorText());
    if (!out.commit())
        writeFailed(fileName, out.errorString());
    ExportResult r;
    r.rows = row;
    return r;
}

} // namespace chouhao::admin
