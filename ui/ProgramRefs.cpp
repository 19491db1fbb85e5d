/*
 * Gives the program one shared set of references and opens, places and re-raises its child
 * windows. showAsChild wraps a widget in a subwindow, picks its rectangle and shows it. When a
 * settings key is given, rememberedPlace supplies the rectangle and a PlaceKeeper on the subwindow
 * writes it back under that key at closing, so both must agree on the text form: x, y, width and
 * height separated by spaces.
 */
#include "ProgramRefs.h"

#include "Error.h"
#include "Settings.h"

#include <QEvent>
#include <QMdiSubWindow>

#include <optional>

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

namespace {

const QString kWindows = QStringLiteral("windows");

// Keeps a resizable child window's place and size in the settings file when it closes.
class PlaceKeeper : public QObject
{
public:
    // The frame is the parent and so owns this filter; nothing else has to delete it.
    PlaceKeeper(QWidget* frame, QString key)
        : QObject(frame)
        , m_key(std::move(key))
    {
        frame->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            const QRect g = static_cast<QWidget*>(watched)->geometry();
            // A settings file that cannot be written just forgets the place.
            Settings::installed().setValue(
                kWindows, m_key, QStringLiteral("%1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
        }
        // The base class returns false, so the close event still reaches the window.
        return QObject::eventFilter(watched, event);
    }

private:
    QString m_key;
};

std::optional<QRect> rememberedPlace(const QString& key)
{
    const QStringList parts = Settings::installed().value(kWindows, key).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts.at(i).toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    // Only the size is checked: a negative x or y is accepted here and corrected later by
    // inside().
    if (v[2] <= 0 || v[3] <= 0)
        return std::nullopt;
    return QRect(v[0], v[1], v[2], v[3]);
}

// As far into `area` as it goes: fully visible wherever it fits.
QPoint inside(const QRect& area, const QRect& frame)
{
    // QRect::right() is left + width - 1, hence the + 1. In an area 800 wide from 0, a frame 300
    // wide at x 700 moves to 500. One 900 wide gives -100, which the outer qMax lifts to 0, so the
    // left edge stays visible.
    return QPoint(qMax(area.left(), qMin(frame.x(), area.right() + 1 - frame.width())),
                  qMax(area.top(), qMin(frame.y(), area.bottom() + 1 - frame.height())));
}

} // namespace

void showAsChild(QWidget* window, QMdiArea* area, const QString& remember)
{
    window->setAttribute(Qt::WA_DeleteOnClose);
    const bool resizable = !remember.isEmpty();
    Qt::WindowFlags flags
        = Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
    if (resizable)
        flags |= Qt::WindowMaximizeButtonHint;
    else {
        flags |= Qt::MSWindowsFixedSizeDialogHint;
        window->setFixedSize(window->size());
    }
    if (area) {
        QMdiSubWindow* sub = area->addSubWindow(window, flags | Qt::SubWindow);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->setOption(QMdiSubWindow::RubberBandResize, false);
        sub->adjustSize();
        if (!resizable)
            sub->setFixedSize(sub->size());
        const QRect client = area->viewport()->rect();
        // A resizable window as wide as its contents still opens inside the main window.
        QRect frame(QPoint(), resizable ? sub->size().boundedTo(client.size()) : sub->size());
        frame.moveCenter(client.center());
        if (resizable) {
            if (const std::optional<QRect> kept = rememberedPlace(remember)) {
                // The area is applied last and wins over the minimum: a kept width of 200 with a
                // minimum hint of 320 in an area 300 wide gives 300.
                frame
                    = QRect(kept->topLeft(), kept->size().expandedTo(sub->minimumSizeHint()).boundedTo(client.size()));
            }
            new PlaceKeeper(sub, remember);
        }
        sub->resize(frame.size());
        // Uses the size the subwindow really has, since resize() keeps to its minimum and maximum
        // and may not give the size asked for.
        sub->move(inside(client, QRect(frame.topLeft(), sub->size())));
        sub->show();
        // The new window takes the keyboard, also when another child window was active.
        area->setActiveSubWindow(sub);
    } else {
        window->setWindowFlags(Qt::Window | flags);
        window->show();
    }
}

void bringToFront(QWidget* window)
{
    if (!window)
        return;
    // A widget shown through an area has its subwindow as parent, and that frame is what must be
    // restored and raised.
    auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget());
    QWidget* frame = sub ? static_cast<QWidget*>(sub) : window;
    if (frame->windowState() & Qt::WindowMinimized)
        frame->showNormal();
    frame->raise();
    if (sub && sub->mdiArea())
        sub->mdiArea()->setActiveSubWindow(sub);
    else
        frame->activateWindow();
}

QMdiArea* mainArea()
{
    // findChild searches all levels below the main window, and gives null when it finds no area.
    return refs().mainWindow ? refs().mainWindow->findChild<QMdiArea*>() : nullptr;
}

void setSummaryPanel(const QString& text)
{
    if (QLabel* panel = refs().summaryPanel)
        panel->setText(text);
}

} // namespace chouhao
