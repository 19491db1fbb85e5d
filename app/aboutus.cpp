#include "aboutus.h"

#include "Fonts.h"
#include "ShellText.h"
#include "ui_aboutus.h"

#include "Settings.h"

#include <QAbstractTextDocumentLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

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
// fonts that stand in for it have a much taller line. Close the lines up as far as the box needs,
// so the whole text shows, also when a long address makes a line wrap.
void Tabout::fitLines()
{
    QTextEdit* box = m_ui->mmo2;
    box->ensurePolished();
    QTextDocument* doc = box->document();
    doc->setDocumentMargin(0);
    QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    frame.setTopMargin(kTopMargin); // a fixed line height sets the glyphs a little high
    doc->rootFrame()->setFrameFormat(frame);
    doc->setTextWidth(box->width());
    doc->documentLayout()->documentSize(); // lays the text out
    int lines = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        lines += b.layout()->lineCount();
    const int pitch = qBound(kMinPitch, (box->height() - kTopMargin) / qMax(lines, 1), kMaxPitch);

    QTextBlockFormat format;
    format.setLineHeight(pitch, QTextBlockFormat::FixedHeight);
    QTextCursor all(doc);
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(format);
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
