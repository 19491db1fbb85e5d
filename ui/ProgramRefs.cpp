#include "ProgramRefs.h"

#include "Error.h"

#include <QMdiSubWindow>

namespace chouhao {

ProgramRefs& refs()
{
    static ProgramRefs r;
    return r;
}

Database& con1()
{
    if (!refs().con1)
        throw Error(QStringLiteral("数据库连接尚未打开"));
    return *refs().con1;
}

void showAsChild(QWidget* window, QMdiArea* area)
{
    window->setAttribute(Qt::WA_DeleteOnClose);
    const Qt::WindowFlags flags = Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
        | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
    window->setFixedSize(window->size());
    if (area) {
        QMdiSubWindow* sub = area->addSubWindow(window, flags | Qt::SubWindow);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->setOption(QMdiSubWindow::RubberBandResize, false);
        sub->adjustSize();
        sub->setFixedSize(sub->size());
        const QRect area_ = area->viewport()->rect();
        sub->move(qMax(0, (area_.width() - sub->width()) / 2), qMax(0, (area_.height() - sub->height()) / 2));
        sub->show();
        // The new window takes the keyboard, also when another child window was active.
        area->setActiveSubWindow(sub);
    } else {
        window->setWindowFlags(Qt::Window | flags);
        window->show();
    }
}

void setSummaryPanel(const QString& text)
{
    if (QLabel* panel = refs().summaryPanel)
        panel->setText(text);
}

} // namespace chouhao
