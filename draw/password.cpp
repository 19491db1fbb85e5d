/*
 * Asks for the operator password in a small window and emits a signal once it is accepted. The
 * button and the Enter key in the input field both lead to btn1Click, which leaves the comparison
 * to OperatorPassword and closes the window only on success.
 */
#include "password.h"
#include "ui_password.h"

#include "Fonts.h"

#include "Desktop.h"
#include "ErrorReport.h"
#include "MessageService.h"
#include "OperatorPassword.h"
#include "ProgramRefs.h"

#include <QKeyEvent>
#include <QScreen>

namespace chouhao {

Tpass::Tpass(const Services& services, QWidget* owner)
    : QWidget(owner)
    , m_services(services)
    , ui(std::make_unique<Ui::pass>())
{
    ui->setupUi(this);
    pressButtonsOnEnter(this);
    applyFormFonts(this);
    // A window of its own (not an MDI child), above the others, with the close box only.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                   | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    // The window deletes itself after closing, so nobody may keep using a pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(size());
    m_password = new OperatorPassword(ui->btn1, ui->lblWait, this);
    connect(ui->btn1, &QPushButton::clicked, this, guard(this, &Tpass::btn1Click));
    ui->edt1->installEventFilter(this);
    placeOverMainWindow();
}

// Defined here, where Ui::pass is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
Tpass::~Tpass() = default;

void Tpass::placeOverMainWindow()
{
    QWidget* centre = refs().mainWindow ? refs().mainWindow.data() : parentWidget();
    if (centre && centre->isVisible()) {
        const QRect r = centre->frameGeometry();
        // Centre minus half the window gives its top-left corner: centre (600, 400) and a 300 by
        // 200 window give (451, 301).
        move(r.center() - rect().center());
    }
}

bool Tpass::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->edt1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        runGuarded([&] { edt1KeyDown(key); });
    }
    // The key is passed on after being handled, so typing reaches the field as usual.
    return QWidget::eventFilter(watched, event);
}

void Tpass::edt1KeyDown(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        btn1Click();
}

void Tpass::btn1Click()
{
    // Enter calls this method directly, so a disabled button alone would not stop another try
    // during the wait.
    if (m_password->waiting())
        return;
    const QString typed = ui->edt1->text();
    if (typed.isEmpty()) {
        MessageService::warning(QStringLiteral("密码不能为空！"), QStringLiteral("提示"));
        return;
    }
    if (m_password->check(m_services.store, typed, QStringLiteral("密码校验失败，请核对后重新输入！"), 2)
        != OperatorPassword::Result::Accepted)
        return;
    // Emitted before close, while the window certainly still exists.
    emit passwordAccepted();
    close();
}

} // namespace chouhao
