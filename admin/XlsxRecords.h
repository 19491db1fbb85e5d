#pragma once

// Reading an Excel workbook (.xlsx) for the import: the rows of the sheet the organiser sees.

#include "RecordSource.h"

#include <QString>

#include <memory>
#include <string>

namespace chouhao::admin {

// Whether a file name names an Excel workbook (.xlsx, in any letter case).
bool isExcelFile(const QString& fileName);

// What a file holds, told by its first bytes rather than by its name.
enum class ListFileKind {
    Text, // anything else: read as comma-separated text
    Workbook, // an Excel workbook (.xlsx), or a file named .xlsx that is to be refused as such
    OpenDocument, // an OpenDocument spreadsheet (.ods) or another OpenDocument file
    OldExcel, // a compound document: an Excel 97-2003 workbook (.xls), or a workbook with a password
    OtherZip // a zip that is no workbook (a Word document, an archive)
};
ListFileKind listFileKind(const QString& fileName);

// The records of a list file: an Excel workbook as XlsxRecords, text as CsvRecords. An .ods, an .xls
// or another zip fails with advice to save the list as .xlsx or .csv; so does a file that cannot be
// opened, or a workbook whose sheet cannot be found.
Result<std::unique_ptr<RecordSource>> openListFile(const QString& fileName);

// The rows of the workbook's active sheet when it is a visible worksheet, else of its first visible
// worksheet (hidden sheets are never read), read from the zip as a stream: only the shared strings
// are held whole. The first reading goes through the whole sheet; its rows are kept in a temporary
// file without a name for the readings after it (up to 256 MB, else the sheet is read again).
// A cell gives its text as Excel shows it in a plain cell: a string (shared or inline) as written,
// with _xHHHH_ decoded; a number as its text without a trailing ".0"; TRUE/FALSE; an error
// as its code. A merged area gives its first cell's value to every cell of the area (in the first 256
// columns). Pieces are trimmed as in the comma-separated import. Rows without any text of their own
// are no records. A row shorter than the first record is filled with empty pieces up to its width (a
// spreadsheet keeps no empty cells at the end of a row). line() is the worksheet's row number.
// Fails with a message for the user (Fault::Format) when the file is no workbook, has no visible
// worksheet, is damaged, or exceeds a bound that no list of contestants comes near (a cell over
// 32,767 characters, a part inflating beyond 1 GB or a thousand times its size, a shared-string table
// over 8 million entries or 128 MB, a stretch of XML between two tags over 1 MB).
class XlsxRecords : public RecordSource
{
public:
    // Opens the workbook and finds its sheet; opened() tells whether that worked, and rewind() and
    // next() fail as it did.
    explicit XlsxRecords(const QString& fileName);
    ~XlsxRecords() override;
    XlsxRecords(const XlsxRecords&) = delete;
    XlsxRecords& operator=(const XlsxRecords&) = delete;

    Result<void> opened() const { return m_opened; }
    Result<void> rewind() override;
    Result<bool> next() override;
    const std::vector<std::string_view>& pieces() const override { return m_pieces; }
    qint64 line() const override { return m_line; }
    bool blank() const override { return false; }
    // A worksheet holds at most 1,048,576 rows.
    qint64 maxRecords() const override { return 1048576; }
    // The name on the sheet's tab.
    QString sheetName() const override;
    // A date, a time or a fraction in one of these pieces fails next() as a fault of the record, naming
    // the cell.
    void setWholeNumberPieces(const std::vector<size_t>& pieces) override;
    // The first reading then parses the sheet on a thread of its own and hands its rows out a block
    // at a time as it goes, before the merged areas (which follow the rows) are known: settled() says
    // false when the sheet has any, and the next reading gives the rows with them.
    void readAhead() override;
    Result<bool> settled() override;

private:
    Result<void> open();

    struct Impl;
    std::unique_ptr<Impl> d;
    Result<void> m_opened;
    std::vector<std::string_view> m_pieces;
    qint64 m_line = 0;
};

// The text of a number cell as written in the file: a fraction in its shortest form, so that "7.0"
// gives "7" and "0.10000000000000001" gives "0.1"; anything else unchanged.
std::string excelNumberText(std::string_view written);

} // namespace chouhao::admin
