#pragma once

// Painting running-order sheets onto any paged device: a PDF writer, a printer or the print
// preview. Needs Qt Gui (fonts, painter), no widget.

#include "RunningOrder.h"

#include <QDateTime>
#include <QPageLayout>
#include <QString>

#include <optional>
#include <vector>

class QPagedPaintDevice;

namespace chouhao::sheet {

// What every page carries besides its rows. An empty fingerprint or head is left off the page.
struct SheetStamp
{
    QDateTime made;
    QString fingerprint; // of the contestant list, hex
    QString head; // of the record, hex; printed short, and whole as a QR code
    // Why the record does not verify; then the page carries this in red instead of fingerprint and head.
    QString problem;
    // The open commitment to the draws, hex: printed short, and whole as a second QR code left of the head's.
    QString commitment {};
};

// Texts of the page, also what a test reads back.
namespace text {
inline const QString title = QStringLiteral("出场顺序表");
inline const QString group = QStringLiteral("组别：");
inline const QString orderColumn = QStringLiteral("顺序");
inline const QString uidColumn = QStringLiteral("编号");
inline const QString nameColumn = QStringLiteral("姓名");
inline const QString undrawn = QStringLiteral("未抽");
inline const QString made = QStringLiteral("生成时间：");
inline const QString fingerprint = QStringLiteral("名单指纹：");
inline const QString head = QStringLiteral("记录头：");
inline const QString commitment = QStringLiteral("抽签承诺：");
inline const QString unverified = QStringLiteral("核对未通过：");
QString pageNumber(int page, int pages); // "第 1 页 / 共 N 页"
QString madeTime(const QDateTime& time);
} // namespace text

// The stamp of sheets made now: the fingerprint of the list as it stands and the record's head (left
// off while nothing is recorded), and the open commitment if there is one, once the record has been
// checked against the table as verify checks it; when the check fails, none of them but the check's
// problem. A failure when the store cannot be read.
Result<SheetStamp> stampOf(Database& db, const QDateTime& made);

// The number of hex digits of the head's short form.
inline constexpr int kShortHead = 16;

// The page every output has unless a printer brings its own: A4 portrait, 15 mm margins.
QPageLayout defaultPageLayout();

// How many rows fit on one page of that layout, how many pages each group takes (at least one, so an
// empty group still gets its page), and how many pages all groups take. The preview, the printer,
// the PDF and chouhao-db sheet all count so.
int rowsPerPage(const QPageLayout& layout, const SheetStamp& stamp);
int pagesFor(const GroupList& group, int rowsPerPage);
int pageCount(const std::vector<GroupList>& groups, const QPageLayout& layout, const SheetStamp& stamp);

// Paints every group onto the device, a new page for each group. Page numbers count within the
// group, since each group's sheet is handed out on its own. False when the device cannot be
// painted on (for a printer: no printer, or the file cannot be opened).
bool paintSheets(QPagedPaintDevice& device, const std::vector<GroupList>& groups, const SheetStamp& stamp);

// Writes the sheets as an A4 PDF with its fonts embedded. The file is replaced only when the
// whole PDF was written; on failure an earlier file is left as it was.
Result<void> writeSheetPdf(const QString& path, const std::vector<GroupList>& groups, const SheetStamp& stamp);

} // namespace chouhao::sheet
