#include "FormMain_F.h"

#include "BackgroundPicture.h"
#include "ChildWindows.h"
#include "ErrorReport.h"
#include "ProgramRefs.h"
#include "ShellText.h"
#include "SummaryRefresh.h"
#include "login_F.h"
#include "ui_FormMain_F.h"

#include "Clock.h"
#include "Settings.h"
#include "bigscreen.h"
#include "sart1.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScreen>
#include <QTimer>

namespace chouhao {

TFormMain::TFormMain(QWidget* parent)
    : QMainWindow(parent)
    , m_ui(new Ui::FormMain)
{
    m_ui->setupUi(this);
    refs().mainWindow = this;
    createBackground();
    createStatusBar();
    createContextMenu();
    connectActions();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormCreate();
}

TFormMain::~TFormMain()
{
    // The password window and its connection go first, while this window is still whole.
    delete m_login;
    m_login = nullptr;
    delete m_ui;
}

void TFormMain::createBackground()
{
    // The picture lies in the MDI area's viewport, under every child window, stretched to it.
    QWidget* viewport = m_ui->mdiArea->viewport();
    m_ui->mdiArea->setBackground(palette().button());
    m_img1 = new QLabel(viewport);
    m_img1->setObjectName(QStringLiteral("img1"));
    m_img1->setScaledContents(true);
    m_img1->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_img1->setGeometry(viewport->rect());
    m_img1->lower();
    viewport->installEventFilter(this);
}

void TFormMain::createStatusBar()
{
    m_ui->stat1->setFixedHeight(19);
    m_panel0 = new QLabel(QStringLiteral("概况：登录后加载..."), m_ui->stat1);
    m_panel0->setObjectName(QStringLiteral("panel0"));
    m_panel0->setFixedWidth(580);
    m_panel0->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_panel1 = new QLabel(m_ui->stat1);
    m_panel1->setObjectName(QStringLiteral("panel1"));
    m_panel1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_panel1->setMinimumWidth(50);
    m_ui->stat1->addWidget(m_panel0);
    m_ui->stat1->addWidget(m_panel1, 1);
    refs().summaryPanel = m_panel0;
}

void TFormMain::createContextMenu()
{
    m_pm1 = new QMenu(this);
    m_pm1->setObjectName(QStringLiteral("pm1"));
    for (const QString& line : creditLines(Settings::installed().contactEmail()))
        m_pm1->addAction(line);
}

void TFormMain::connectActions()
{
    connect(m_ui->N1, &QAction::triggered, this, guard(this, &TFormMain::N1Click));
    connect(m_ui->N2, &QAction::triggered, this, guard(this, &TFormMain::N2Click));
    connect(m_ui->N3, &QAction::triggered, this, guard(this, &TFormMain::N3Click));
    connect(m_ui->N4, &QAction::triggered, this, guard(this, &TFormMain::N4Click));
    connect(m_ui->N5, &QAction::triggered, this, guard(this, &TFormMain::N5Click));
    connect(m_ui->N6, &QAction::triggered, this, guard(this, &TFormMain::N6Click));
    connect(m_ui->N7, &QAction::triggered, this, guard(this, &TFormMain::N7Click));
    m_tmr1 = new QTimer(this);
    m_tmr1->setObjectName(QStringLiteral("tmr1"));
    m_tmr1->setInterval(1000);
    connect(m_tmr1, &QTimer::timeout, this, guard(this, &TFormMain::tmr1Timer));
    m_tmr1->start();
}

void TFormMain::FormCreate()
{
    // A missing or broken picture is reported and start-up goes on: the password window and its
    // connection must exist whatever the background.
    runGuarded([this] { m_img1->setPixmap(QPixmap::fromImage(loadBackground(backgroundCandidates()))); });
    m_login = new Tlogin(this);
    m_login->show();
}

bool TFormMain::RestoreChild(const QString& name)
{
    for (QMdiSubWindow* sub : m_ui->mdiArea->subWindowList()) {
        QWidget* child = sub->widget();
        // A child closed a moment ago is hidden while it waits to be freed.
        if (!child || sub->isHidden() || child->objectName() != name)
            continue;
        if (sub->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))
            sub->showNormal();
        // Chosen again from the menu, the open window comes to the front.
        bringToFront(child);
        return true;
    }
    return false;
}

void TFormMain::comeToFront()
{
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
    if (m_login && m_login->isVisible()) {
        m_login->raise();
        m_login->activateWindow();
    }
}

QMdiArea* TFormMain::mdiArea() const
{
    return m_ui->mdiArea;
}

void TFormMain::tmr1Timer()
{
    m_panel1->setText(clockText(now()));
}

Services TFormMain::services() const
{
    // The shared connection the start-up password window made, and the settings as they stand.
    return { con1(), Settings::installed() };
}

QWidget* TFormMain::openChild(const QString& name)
{
    if (RestoreChild(name))
        return nullptr;
    QWidget* child = createChildWindow(name, this, services());
    // The sheets window's size and place are the organiser's; the others' are fixed.
    if (child)
        showAsChild(child, m_ui->mdiArea, name == QLatin1String("sheet") ? name : QString());
    return child;
}

void TFormMain::N1Click()
{
    openChild(QStringLiteral("setpass"));
}

void TFormMain::N2Click()
{
    openChild(QStringLiteral("Import"));
}

void TFormMain::N3Click()
{
    openChild(QStringLiteral("about"));
}

void TFormMain::N4Click()
{
    if (auto* desk = qobject_cast<Tsart*>(openChild(QStringLiteral("sart")))) {
        connect(desk, &Tsart::orderStored, this, &TFormMain::orderStored, Qt::UniqueConnection);
        connect(desk, &Tsart::drawnOnBehalf, this, &TFormMain::drawnOnBehalf, Qt::UniqueConnection);
        connect(desk, &Tsart::groupChosen, this, &TFormMain::groupChosen, Qt::UniqueConnection);
        connect(desk, &Tsart::commitmentChanged, this, &TFormMain::commitmentChanged, Qt::UniqueConnection);
    }
}

void TFormMain::N5Click()
{
    close();
}

TBigScreen* TFormMain::bigScreen() const
{
    return m_bigScreen;
}

void TFormMain::N6Click()
{
    openChild(QStringLiteral("sheet"));
}

void TFormMain::N7Click()
{
    // A window of its own, for the projector; one at a time.
    if (!m_bigScreen) {
        m_bigScreen = new TBigScreen(services(), this);
        connect(this, &TFormMain::orderStored, m_bigScreen, &TBigScreen::showDraw);
        connect(this, &TFormMain::drawnOnBehalf, m_bigScreen, &TBigScreen::showBehalf);
        connect(this, &TFormMain::groupChosen, m_bigScreen, &TBigScreen::showGroup);
        connect(this, &TFormMain::commitmentChanged, m_bigScreen, &TBigScreen::showCommitment);
    }
    m_bigScreen->show();
    m_bigScreen->raise();
    m_bigScreen->activateWindow();
}

void TFormMain::contextMenuEvent(QContextMenuEvent* event)
{
    // A right-click that a child window's control leaves unhandled comes up here: the credits
    // belong to the main window's own background, not to the child windows.
    for (QWidget* w = childAt(event->pos()); w && w != this; w = w->parentWidget()) {
        if (qobject_cast<QMdiSubWindow*>(w)) {
            event->accept();
            return;
        }
    }
    m_pm1->popup(event->globalPos());
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->mdiArea->viewport() && event->type() == QEvent::Resize)
        m_img1->setGeometry(m_ui->mdiArea->viewport()->rect());
    return QMainWindow::eventFilter(watched, event);
}

} // namespace chouhao
