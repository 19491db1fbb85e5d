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
constexpr int kMinPitch = 12;
constexpr int kMaxPitch = 13;
constexpr int kTopMargin = 2;
} // namespace

Tabout::Tabout(QWidget* parent)
    : QWidget(parent)
    , m_ui(new Ui::about)
{
    m_ui->setupUi(this);
    applyFormFonts(this);
    m_ui->mmo2->setPlainText(noticeLines(Settings::installed().contactEmail()).join(QLatin1Char('\n')));
    fitLines();
    m_ui->mmo2->installEventFilter(this);
    m_ui->mmo2->setFocus();
}

// The lines were broken by hand for a 12-pixel SimSun, whose lines stand 12 pixels apart; the CJK
// fonts that stand in for it have a much taller line. Close the lines up as far as the box needs, but
// never so far that the ink of one line reaches into the next; when the text is still taller than the
// box (a long address wraps), the box scrolls.
void Tabout::fitLines()
{
    QTextEdit* box = m_ui->mmo2;
    box->ensurePolished();
    QTextDocument* doc = box->document();
    doc->setDocumentMargin(0);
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
    const int pitch = qBound(tightest, (box->height() - kTopMargin) / lines, qMax(tightest, kMaxPitch));

    QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    frame.setTopMargin(kTopMargin); // a fixed line height sets the glyphs a little high
    // The last line's descenders stand below its fixed height.
    frame.setBottomMargin(ink.empty() ? 0 : qMax(0, qCeil(metrics.ascent() + ink.back().second) - pitch));
    doc->rootFrame()->setFrameFormat(frame);

    // A scroll bar, when the text needs one, stands in the window's right margin: the lines keep
    // the full width they were broken for.
    const int height = kTopMargin + lines * pitch + frame.bottomMargin();
    if (height > box->height())
        box->resize(box->width() + box->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, box), box->height());

    QTextBlockFormat format;
    format.setLineHeight(pitch, QTextBlockFormat::FixedHeight);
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
