#include "login_F.h"

#include "Desktop.h"
#include "ErrorReport.h"
#include "Fonts.h"
#include "MessageService.h"
#include "OperatorPassword.h"
#include "ProgramRefs.h"
#include "SummaryRefresh.h"
#include "ui_login_F.h"

#include "AppPaths.h"
#include "FailureText.h"
#include "InstalledStore.h"
#include "RecordChain.h"
#include "Settings.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QScreen>

namespace chouhao {

Tlogin::Tlogin(QWidget* mainWindow)
    : QWidget(mainWindow)
    , m_ui(new Ui::login)
    , m_mainWindow(mainWindow)
{
    m_ui->setupUi(this);
    pressButtonsOnEnter(this);
    applyFormFonts(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(size());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    m_qry1 = new Query(this);
    m_qry1->setObjectName(QStringLiteral("qry1"));
    m_password = new OperatorPassword(m_ui->t, m_ui->lblWait, this);
    refs().con1 = &m_con1;
    // Without the setting the hint would name no password at all: say nothing rather than mislead.
    const QString initial = Settings::installed().initialPassword();
    m_ui->lbl3->setText(initial.isEmpty() ? QString() : QStringLiteral("* 初始密码为：") + initial);

    connect(m_ui->t, &QPushButton::clicked, this, guard(this, &Tlogin::tClick));
    connect(m_ui->btn1, &QPushButton::clicked, this, guard(this, &Tlogin::btn1Click));
    m_ui->edt1->installEventFilter(this);
    FormCreate();
}

Tlogin::~Tlogin()
{
    if (refs().con1 == &m_con1)
        refs().con1 = nullptr;
    delete m_ui;
}

void Tlogin::FormCreate()
{
    if (m_mainWindow) {
        m_mainWindow->setEnabled(false);
        // Disabling the owner disables its owned windows too; this one must stay usable.
        setEnabled(true);
    }
}

void Tlogin::tClick()
{
    // A second click or Enter can arrive while the label is being painted: one attempt at a time.
    if (m_inAttempt)
        return;
    const QScopedValueRollback<bool> busy(m_inAttempt, true);
    if (m_password->waiting())
        return;

    const Settings settings = Settings::installed();
    if (settings.server().isEmpty() && !QFileInfo(AppPaths::dataFile()).isFile()) {
        MessageService::warning(QStringLiteral("数据库没找到，请确认程序所在目录存在data.mdb文件！"),
                                QStringLiteral("提示"));
        return;
    }

    m_con1.close();
    m_ui->lbl2->setText(QStringLiteral("正在尝试连接数据库,请稍候..."));
    // The open may block for a moment: let the label be painted first.
    QCoreApplication::processEvents();
    if (const Result<void> opened = openInstalledStore(m_con1, settings); !opened) {
        m_ui->lbl2->setText(QStringLiteral("数据库连接失败，请检查配置!"));
        MessageService::error(describeOpen(opened.failure()).box(), QStringLiteral("错误"));
        return;
    }
    m_ui->lbl2->setText(QStringLiteral("数据库连接成功..."));

    if (!CheckRequiredTable(QStringLiteral("password")))
        return;

    const OperatorPassword::Result checked
        = m_password->check(m_con1, m_ui->edt1->text(), QStringLiteral("请输入正确的登录口令！"));
    if (checked == OperatorPassword::Result::Refused) {
        m_ui->lbl2->setText(QStringLiteral("错误的登录口令，请重试."));
        m_ui->edt1->setFocus();
    }
    if (checked != OperatorPassword::Result::Accepted)
        return;

    if (RefreshContestSummary(*m_qry1).outcome == ContestSummary::Outcome::Failed)
        return;
    if (m_mainWindow) {
        m_mainWindow->setEnabled(true);
        m_mainWindow->showMaximized();
        m_mainWindow->repaint();
    }
    close();
}

void Tlogin::btn1Click()
{
    if (m_mainWindow)
        m_mainWindow->close();
    close();
}

void Tlogin::edt1KeyDown(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        tClick();
}

bool Tlogin::CheckRequiredTable(const QString& tableName)
{
    const Result<QStringList> names = m_con1.tableNames();
    if (!names) {
        // The store opened but its tables cannot be listed: no password can be checked against it. Shown
        // as any fault the window cannot mend itself.
        reportGeneralError(names.errorText());
        return false;
    }
    if (names->contains(tableName, Qt::CaseInsensitive))
        return true;
    MessageService::error(QStringLiteral("数据表：") + tableName + QStringLiteral(",没有找到！可能数据库不适合！"),
                          QStringLiteral("错误"));
    return false;
}

void Tlogin::closeEvent(QCloseEvent* event)
{
    // Closed before the password was accepted (a window manager's close button, Alt+F4): hiding it
    // would leave a disabled main window that nothing can enable, so this ends the program as
    // Cancel does.
    if (m_mainWindow && m_mainWindow->isVisible() && !m_mainWindow->isEnabled())
        m_mainWindow->close();
    QWidget::closeEvent(event);
}

bool Tlogin::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->edt1 && event->type() == QEvent::KeyPress)
        runGuarded([&] { edt1KeyDown(static_cast<QKeyEvent*>(event)); });
    // The key goes on to the field unchanged.
    return QWidget::eventFilter(watched, event);
}

} // namespace chouhao
