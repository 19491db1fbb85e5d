#include "aboutus.h"

#include "ProgramRefs.h"
#include "ShellText.h"
#include "ui_aboutus.h"

#include "data/Settings.h"

#include <QCloseEvent>
#include <QKeyEvent>

namespace chouhao {

Tabout::Tabout(QWidget* parent) : QWidget(parent), m_ui(new Ui::about)
{
    m_ui->setupUi(this);
    m_ui->mmo2->setPlainText(noticeLines(Settings::installed().contactEmail()).join(QLatin1Char('\n')));
    m_ui->mmo2->installEventFilter(this);
    showAsChild(this);
    m_ui->mmo2->setFocus();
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
