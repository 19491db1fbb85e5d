#pragma once

// Reading an Excel workbook (.xlsx) for the import: the rows of its first worksheet as records.

#include "RecordSource.h"

#include <QString>

#include <memory>
#include <string>

namespace chouhao::admin {

// Whether a file name names an Excel workbook (.xlsx, in any letter case).
bool isExcelFile(const QString& fileName);

// The rows of the first worksheet, read from the zip as a stream: only the shared strings are held
// whole. A cell gives its text as Excel shows it in a plain cell: a string (shared or inline) as
// written, a number as its text without a trailing ".0", TRUE/FALSE, an error as its code. Pieces are
// trimmed as in the comma-separated import. Rows without any text are no records. A row shorter than
// the first record is filled with empty pieces up to its width (a spreadsheet keeps no empty cells
// at the end of a row). line() is the worksheet's row number.
// Throws chouhao::Error with a message for the user when the file is no workbook, has no worksheet
// or is damaged.
class XlsxRecords : public RecordSource
{
public:
    explicit XlsxRecords(const QString& fileName);
    ~XlsxRecords() override;
    XlsxRecords(const XlsxRecords&) = delete;
    XlsxRecords& operator=(const XlsxRecords&) = delete;

    void rewind() override;
    bool next() override;
    const std::vector<std::string_view>& pieces() const override { return m_pieces; }
    qint64 line() const override { return m_line; }
    bool blank() const override { return false; }
    // A worksheet holds at most 1,048,576 rows.
    qint64 maxRecords() const override { return 1048576; }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    std::vector<std::string_view> m_pieces;
    qint64 m_line = 0;
};

// The text of a number cell as written in the file: a fraction in its shortest form, so that "7.0"
// gives "7" and "0.10000000000000001" gives "0.1"; anything else unchanged.
std::string excelNumberText(std::string_view written);

} // namespace chouhao::admin
