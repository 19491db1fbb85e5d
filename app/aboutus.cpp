#include "aboutus.h"

#include "Fonts.h"
#include "ShellText.h"
#include "ui_aboutus.h"

#include "Settings.h"

#include <QAbstractTextDocumentLayout>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QtMath>

#include <utility>
#include <vector>

namespace chouhao {

namespace {
constexpr int kPixels = 12; // the box's own font size, set in its form
constexpr int kMinPixels = 10;
constexpr int kMinPitch = 12;
constexpr int kMaxPitch = 13;
constexpr int kTopMargin = 2;
} // namespace

Tabout::Tabout(const Services& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_ui(new Ui::about)
{
    m_ui->setupUi(this);
    applyFormFonts(this);
    m_ui->mmo2->setPlainText(noticeLines(m_services.settings.contactEmail()).join(QLatin1Char('\n')));
    fitLines();
    m_ui->mmo2->installEventFilter(this);
    m_ui->mmo2->setFocus();
}

// The lines were broken by hand for a 12-pixel SimSun, whose lines stand 12 pixels apart; the CJK
// fonts that stand in for it have a much taller line. Close the lines up as far as the box needs, but
// never so far that the ink of one line reaches into the next. Where 12 pixels still leave the text
// taller than the box, the first smaller size (down to kMinPixels) at which all of it fits is taken;
// when none fits (a long address wraps), the box keeps 12 pixels and scrolls. Done once, when the
// window is made: nothing here reacts to a later change.
void Tabout::fitLines()
{
    QTextEdit* box = m_ui->mmo2;
    const QString sheet = box->styleSheet();
    QTextDocument* doc = box->document();
    doc->setDocumentMargin(0);

    struct Fit
    {
        int pitch = 0;
        int topMargin = 0;
        int bottomMargin = 0;
        int height = 0;
    };
    // The line pitch and the height of the whole text in the box's current font.
    const auto measure = [&]() {
        box->ensurePolished();
        doc->setDefaultFont(box->font());
        doc->setTextWidth(box->width());
        doc->documentLayout()->documentSize(); // lays the text out

        // The ink of each displayed line, above and below its baseline.
        const QFontMetricsF metrics(box->font());
        std::vector<std::pair<qreal, qreal>> ink; // (top, bottom), top negative
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            for (int i = 0; i < b.layout()->lineCount(); ++i) {
                const QTextLine line = b.layout()->lineAt(i);
                const QRectF r = metrics.tightBoundingRect(b.text().mid(line.textStart(), line.textLength()));
                ink.emplace_back(qMin<qreal>(r.top(), 0), qMax<qreal>(r.bottom(), 0));
            }
        }
        int tightest = kMinPitch;
        for (size_t i = 1; i < ink.size(); ++i)
            tightest = qMax(tightest, qCeil(ink[i - 1].second - ink[i].first));
        const int lines = qMax(int(ink.size()), 1);
        Fit fit;
        fit.pitch = qBound(tightest, (box->height() - kTopMargin) / lines, qMax(tightest, kMaxPitch));
        // The last line's descenders stand below its fixed height.
        fit.bottomMargin = ink.empty() ? 0 : qMax(0, qCeil(metrics.ascent() + ink.back().second) - fit.pitch);
        // The glyphs' room above the first line gives way first when the box is short.
        fit.topMargin = qBound(0, box->height() - lines * fit.pitch - fit.bottomMargin, kTopMargin);
        fit.height = fit.topMargin + lines * fit.pitch + fit.bottomMargin;
        return fit;
    };
    const auto sized = [&](int pixels) {
        QString resized = sheet;
        resized.replace(QStringLiteral("font-size: %1px").arg(kPixels), QStringLiteral("font-size: %1px").arg(pixels));
        box->setStyleSheet(resized);
    };

    Fit fit = measure();
    if (fit.height > box->height()) {
        int pixels = kPixels - 1;
        for (; pixels >= kMinPixels; --pixels) {
            sized(pixels);
            fit = measure();
            if (fit.height <= box->height())
                break;
        }
        if (pixels < kMinPixels) {
            box->setStyleSheet(sheet);
            fit = measure();
        }
    }

    QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    frame.setTopMargin(fit.topMargin); // a fixed line height sets the glyphs a little high
    frame.setBottomMargin(fit.bottomMargin);
    doc->rootFrame()->setFrameFormat(frame);

    // A scroll bar, when the text needs one, stands in the window's right margin: the lines keep
    // the full width they were broken for.
    if (fit.height > box->height())
        box->resize(box->width() + box->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, box), box->height());

    QTextBlockFormat format;
    format.setLineHeight(fit.pitch, QTextBlockFormat::FixedHeight);
    QTextCursor all(doc);
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(format);
    // The layout is part of opening the window, not an edit the operator could undo.
    doc->clearUndoRedoStacks();
    box->moveCursor(QTextCursor::Start);
}

Tabout::~Tabout()
{
    delete m_ui;
}

bool Tabout::mmo2KeyPress(QKeyEvent* event)
{
    switch (event->key()) {
        case Qt::Key_Backspace:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            return true;
        case Qt::Key_Delete:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return false;
        case Qt::Key_A:
        case Qt::Key_C:
            // Select all and copy leave the text as it is.
            if (event->modifiers() & Qt::ControlModifier)
                return false;
            break;
        default:
            break;
    }
    // Ctrl+letter types a control character: Ctrl+V, Ctrl+X and Ctrl+Z change nothing either.
    if ((event->modifiers() & Qt::ControlModifier) && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z)
        return true;
    return !event->text().isEmpty();
}

bool Tabout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->mmo2) {
        if (event->type() == QEvent::KeyPress && mmo2KeyPress(static_cast<QKeyEvent*>(event)))
            return true;
        // Text committed by an input method is typed text as well.
        if (event->type() == QEvent::InputMethod)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void Tabout::closeEvent(QCloseEvent* event)
{
    FormClose(event);
    QWidget::closeEvent(event);
}

void Tabout::FormClose(QCloseEvent*)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

} // namespace chouhao
