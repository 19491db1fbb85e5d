/*
 * Lays out running orders as pages and writes them to a PDF. A stamp is made first from the
 * checked record; it decides the footer's height, which decides the rows that fit on a page, which
 * decides the number of pages. Painting goes group by group, each starting on a new page with its
 * own page numbers, and each page gets header, rows and footer. Layout is reckoned in millimetres
 * and turned into device units only when something is drawn.
 */
#include "RunningOrderSheet.h"

#include "AppPaths.h"

#include "Commitment.h"
#include "Fingerprint.h"
#include "QrCode.h"
#include "RecordChain.h"
#include "RecordCheck.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>

namespace chouhao::sheet {

QString text::pageNumber(int page, int pages)
{
    return QStringLiteral("第 %1 页 / 共 %2 页").arg(page).arg(pages);
}

// Case matters in the pattern: MM is the month, mm the minute. The Chinese characters are no
// format codes and come out as they stand.
QString text::madeTime(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy年MM月dd日 hh时mm分ss秒"));
}

namespace {

// Heights and widths in millimetres; fonts in points.
// A group of 40 fits one A4 page with its footer and QR code.
constexpr qreal kTitleHeight = 11;
constexpr qreal kGroupHeight = 9;
constexpr qreal kHeaderHeight = 7;
constexpr qreal kRowHeight = 5;
constexpr qreal kFooterWithHead = 32;
constexpr qreal kFooterPlain = 18;
constexpr qreal kQrSide = 26;
constexpr qreal kOrderWidth = 28;
constexpr qreal kUidWidth = 60;

// A face with Chinese glyphs wherever the program runs; the PDF embeds the one found. Faces that
// give the Kangxi radicals the glyphs of the ideographs (Noto CJK, Source Han) come last: Qt's PDF
// writer maps such a glyph back to the radical, so copied or searched text would read 长 as ⻓.
QFont sheetFont(qreal points, bool bold = false)
{
    QFont font;
    font.setFamilies({ QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Microsoft YaHei"),
                       QStringLiteral("SimHei"), QStringLiteral("Droid Sans Fallback"),
                       QStringLiteral("Noto Sans CJK SC") });
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// Drawing helpers in the units of one device. It holds references only, so painter and device must
// outlive it, and it measures the page once when constructed, so the page layout must be set
// before that.
class Page
{
public:
    Page(QPainter& painter, QPagedPaintDevice& device)
        : m_painter(painter)
        , m_device(device)
        , m_mm(device.logicalDpiY() / 25.4)
    {
        // The same millimetres as the row count, whatever the device's resolution.
        const QRectF area = device.pageLayout().paintRect(QPageLayout::Millimeter);
        m_width = area.width() * m_mm;
        m_height = area.height() * m_mm;
    }

    // At 1200 dpi one millimetre is about 47.24 units (1200 / 25.4).
    qreal mm(qreal v) const { return v * m_mm; }
    qreal width() const { return m_width; }
    qreal height() const { return m_height; }

    // Draws `text` in `box`; a text too wide gets a smaller font first (down to 60 %) and is cut
    // short only if that is not enough, so names stay whole wherever they can.
    void fitted(const QRectF& box, int flags, const QString& text, QFont font)
    {
        // Measured against the device, so the width is in the same units as the box. A text 60
        // wide in a box of 50 gets 0.97 * 50 / 60, about 0.81 of its size; one 100 wide would need
        // 0.485, stops at 0.6 and is then cut short with an ellipsis.
        const qreal wide = QFontMetricsF(font, &m_device).horizontalAdvance(text);
        if (wide > box.width() && wide > 0)
            // A little under the exact ratio: glyph advances do not scale exactly with the size.
            font.setPointSizeF(font.pointSizeF() * std::max(0.6, 0.97 * box.width() / wide));
        m_painter.setFont(font);
        const QString shown = QFontMetricsF(font, &m_device).elidedText(text, Qt::ElideRight, box.width());
        m_painter.drawText(box, flags, shown);
    }

    void line(qreal y, qreal thickness)
    {
        // The pen is put back because `fitted` draws its text with whatever pen the painter holds.
        m_painter.save();
        m_painter.setPen(QPen(Qt::black, mm(thickness)));
        m_painter.drawLine(QPointF(0, y), QPointF(m_width, y));
        m_painter.restore();
    }

private:
    QPainter& m_painter;
    QPagedPaintDevice& m_device;
    qreal m_mm;
    qreal m_width = 0;
    qreal m_height = 0;
};

// Both the row count and the painted footer take their height from here; if the two differed, rows
// could run into the footer.
qreal footerHeight(const SheetStamp& stamp)
{
    return stamp.head.isEmpty() && stamp.commitment.isEmpty() ? kFooterPlain : kFooterWithHead;
}

// Starts at the top of the printable area and leaves `y` where the first row belongs, 27 mm down
// (11 + 9 + 7). `rowsPerPage` subtracts the same three heights, so a change to the header must go
// through those constants.
void paintHeader(Page& page, const QString& group, qreal* y)
{
    page.fitted(QRectF(0, 0, page.width(), page.mm(kTitleHeight)), Qt::AlignHCenter | Qt::AlignVCenter, text::title,
                sheetFont(18, true));
    *y = page.mm(kTitleHeight);
    page.fitted(QRectF(0, *y, page.width(), page.mm(kGroupHeight)), Qt::AlignLeft | Qt::AlignVCenter,
                text::group + group, sheetFont(13, true));
    *y += page.mm(kGroupHeight);
    const QFont bold = sheetFont(11, true);
    const qreal h = page.mm(kHeaderHeight);
    page.line(*y, 0.5);
    page.fitted(QRectF(0, *y, page.mm(kOrderWidth), h), Qt::AlignCenter, text::orderColumn, bold);
    page.fitted(QRectF(page.mm(kOrderWidth), *y, page.mm(kUidWidth), h), Qt::AlignLeft | Qt::AlignVCenter,
                text::uidColumn, bold);
    page.fitted(QRectF(page.mm(kOrderWidth + kUidWidth), *y, page.width() - page.mm(kOrderWidth + kUidWidth), h),
                Qt::AlignLeft | Qt::AlignVCenter, text::nameColumn, bold);
    *y += h;
    page.line(*y, 0.3);
}

void paintRow(QPainter& painter, Page& page, const Entry& e, qreal y)
{
    const QFont font = sheetFont(11);
    const qreal h = page.mm(kRowHeight);
    page.fitted(QRectF(0, y, page.mm(kOrderWidth), h), Qt::AlignCenter, e.drawn ? e.order : text::undrawn, font);
    // The box ends 2 mm before the name column, so a long uid does not touch the name.
    page.fitted(QRectF(page.mm(kOrderWidth), y, page.mm(kUidWidth) - page.mm(2), h), Qt::AlignLeft | Qt::AlignVCenter,
                e.uid, font);
    page.fitted(QRectF(page.mm(kOrderWidth + kUidWidth), y, page.width() - page.mm(kOrderWidth + kUidWidth), h),
                Qt::AlignLeft | Qt::AlignVCenter, e.name, font);
    painter.save();
    painter.setPen(QPen(Qt::gray, page.mm(0.15)));
    painter.drawLine(QPointF(0, y + h), QPointF(page.width(), y + h));
    painter.restore();
}

// Works from the page's bottom edge upwards, independent of how many rows were painted, so the
// footer of a short last page sits where it does on a full one.
void paintFooter(QPainter& painter, Page& page, const SheetStamp& stamp, const QrCode& qr, const QrCode& committed,
                 int number, int pages)
{
    const qreal top = page.height() - page.mm(footerHeight(stamp));
    page.line(top + page.mm(1), 0.3);
    // A null code takes no room: without codes the text has the full width.
    const int codes = int(!qr.isNull()) + int(!committed.isNull());
    const qreal textWidth = page.width() - codes * page.mm(kQrSide + 2);
    const QFont small = sheetFont(8.5);
    const qreal lineHeight = page.mm(5);
    qreal y = top + page.mm(2.5);
    // The tall footer has room for four lines: from 2.5 mm in steps of 5 mm they end at 22.5 mm,
    // above the page number, which starts at 25 mm (32 - 7).
    QStringList lines { text::made + text::madeTime(stamp.made) };
    if (!stamp.fingerprint.isEmpty())
        lines << text::fingerprint + stamp.fingerprint;
    // Only the start of the head is printed; the QR code carries it whole.
    if (!stamp.head.isEmpty())
        lines << text::head + stamp.head.left(kShortHead);
    if (!stamp.commitment.isEmpty())
        lines << text::commitment + fair::shortForm(stamp.commitment);
    for (const QString& l : lines) {
        page.fitted(QRectF(0, y, textWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, l, small);
        y += lineHeight;
    }
    if (!stamp.problem.isEmpty()) {
        painter.save();
        // `fitted` sets the font but not the pen, so this colour reaches the text.
        painter.setPen(Qt::red);
        page.fitted(QRectF(0, y, textWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                    text::unverified + stamp.problem, small);
        painter.restore();
    }
    const qreal side = page.mm(kQrSide);
    if (!qr.isNull())
        paintQr(painter, QRectF(page.width() - side, page.height() - side, side, side), qr);
    if (!committed.isNull())
        paintQr(painter, QRectF(page.width() - 2 * side - page.mm(2), page.height() - side, side, side), committed);
    page.fitted(QRectF(0, page.height() - page.mm(7), textWidth, page.mm(7)), Qt::AlignHCenter | Qt::AlignVCenter,
                text::pageNumber(number, pages), sheetFont(10));
}

} // namespace

// A record that does not pass the check is no failure here: the stamp then carries just the time
// and the problem, which the footer prints in red. A failure comes back only when the list's
// fingerprint or the commitment cannot be read.
Result<SheetStamp> stampOf(Database& db, const QDateTime& made)
{
    // Nothing published may vouch for a table the record does not bear out; the head printed is the
    // one checked.
    const record::Verdict v = record::verify(db);
    if (!v.ok)
        return SheetStamp { made, {}, {}, v.problem };
    // The check's own fingerprint is preferred; one is computed from the list only when the check
    // gives none.
    QString fingerprint = v.fingerprint;
    if (fingerprint.isEmpty()) {
        const Result<QString> now = record::listFingerprint(db);
        if (!now)
            return now.failure();
        fingerprint = *now;
    }
    const Result<std::optional<QString>> commitment = fair::openCommitment(db);
    if (!commitment)
        return commitment.failure();
    // A head equal to the zero hash is left empty, so the sheet shows neither a head line nor a QR
    // code for it.
    SheetStamp stamp { made, fingerprint, v.head == record::kZeroHash ? QString() : v.head, {} };
    stamp.commitment = commitment->value_or(QString());
    return stamp;
}

QPageLayout defaultPageLayout()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                       QPageLayout::Millimeter);
}

int rowsPerPage(const QPageLayout& layout, const SheetStamp& stamp)
{
    // Counted in millimetres of the page itself, so a PDF, a printer and the preview of the same
    // page agree, whatever their resolutions.
    const qreal height = layout.paintRect(QPageLayout::Millimeter).height();
    // The last 2 mm are spare room between rows and footer. On the default A4 page 267 mm are
    // printable: with the tall footer 267 - 61 leaves 206 mm, with the plain one 267 - 47 leaves
    // 220 mm.
    const qreal free = height - (kTitleHeight + kGroupHeight + kHeaderHeight + footerHeight(stamp) + 2);
    // 206 / 5 gives 41 rows and 220 / 5 gives 44. The tiny addition keeps a quotient that rounding
    // left just below a whole number from losing a row. At least 1 is returned, even for a page
    // too low for any row, because `pagesFor` divides by it.
    return std::max(1, int(free / kRowHeight + 1e-9));
}

// Counts by the same two functions `paintSheets` uses, so the number holds as long as layout and
// stamp are the same in both calls. No groups give 0.
int pageCount(const std::vector<GroupList>& groups, const QPageLayout& layout, const SheetStamp& stamp)
{
    const int perPage = rowsPerPage(layout, stamp);
    int pages = 0;
    for (const GroupList& g : groups)
        pages += pagesFor(g, perPage);
    return pages;
}

int pagesFor(const GroupList& group, int rowsPerPage)
{
    const int rows = int(group.entries.size());
    // Rounds up: at 41 rows a page, 41 entries take one page and 42 take two. A group without
    // entries still gets a page with header and footer.
    return std::max(1, (rows + rowsPerPage - 1) / rowsPerPage);
}

// The device must have its final page layout before this call, as rows and positions are worked
// out from it once for all pages. False means that painting could not start, go on to a new page
// or end properly; pages painted before that may already be in the device.
bool paintSheets(QPagedPaintDevice& device, const std::vector<GroupList>& groups, const SheetStamp& stamp)
{
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    painter.setRenderHint(QPainter::Antialiasing);
    Page page(painter, device);
    // Encoded once and reused on each page. An empty text gives a null code, as does one that
    // cannot be encoded, and the footer then leaves that code out.
    const QrCode qr = stamp.head.isEmpty() ? QrCode {} : encodeQr(stamp.head.toLatin1());
    const QrCode committed = stamp.commitment.isEmpty() ? QrCode {} : encodeQr(stamp.commitment.toLatin1());
    const int perPage = rowsPerPage(device.pageLayout(), stamp);
    bool first = true;
    for (const GroupList& group : groups) {
        const int pages = pagesFor(group, perPage);
        for (int p = 0; p < pages; ++p) {
            // Beginning to paint already opens the first page, so a new one is asked for only from
            // the second on, across groups as well; otherwise the document would start with a
            // blank page.
            if (!first && !device.newPage())
                return false;
            first = false;
            qreal y = 0;
            paintHeader(page, group.group, &y);
            const std::size_t from = std::size_t(p) * std::size_t(perPage);
            // With 41 rows a page and 50 entries, the second page takes entries 41 to 49; an empty
            // group gives 0 to 0 and paints no row.
            const std::size_t to = std::min(group.entries.size(), from + std::size_t(perPage));
            for (std::size_t i = from; i < to; ++i) {
                paintRow(painter, page, group.entries[i], y);
                y += page.mm(kRowHeight);
            }
            paintFooter(painter, page, stamp, qr, committed, p + 1, pages);
        }
    }
    // Ending is part of the result, since the device finishes its output here.
    return painter.end();
}

Result<void> writeSheetPdf(const QString& path, const std::vector<GroupList>& groups, const SheetStamp& stamp)
{
    // Asked before anything is opened, so a refused path is left untouched.
    if (const QString refused = AppPaths::outputRefusal(path); !refused.isEmpty())
        return fail(Fault::Refused, refused);
    // Writes to a temporary file that takes the target's place only on commit, so an earlier PDF
    // at this path survives a failure.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(Fault::Engine, file.errorString());
    {
        // The writer lives in its own block so that it is gone before the file it writes to is
        // committed.
        QPdfWriter pdf(&file);
        pdf.setTitle(text::title);
        pdf.setCreator(QStringLiteral("抽号"));
        // Must come before painting, which reads the layout from the device.
        pdf.setPageLayout(defaultPageLayout());
        if (!paintSheets(pdf, groups, stamp)) {
            file.cancelWriting();
            return fail(Fault::Engine,
                        file.errorString().isEmpty() ? QStringLiteral("the PDF could not be painted")
                                                     : file.errorString());
        }
    }
    // Write errors that went unnoticed while painting, such as a full disk, surface here, and the
    // target then stays as it was.
    if (!file.commit())
        return fail(Fault::Engine, file.errorString());
    return {};
}

} // namespace chouhao::sheet
