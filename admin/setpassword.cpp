/*
 * Changes the stored password from three entry fields. A click first checks the fields alone, then
 * has the old password verified against the store, and writes the new one only once the old one is
 * accepted. Each step that fails ends the click, so a later step can rely on those before it.
 */
#include "setpassword.h"

#include "ui_setpassword.h"

#include "AdminTexts.h"

#include "Desktop.h"
#include "ErrorReport.h"
#include "Fonts.h"
#include "MessageService.h"
#include "OperatorPassword.h"
#include "ProgramRefs.h"

#include "Passwords.h"

namespace chouhao {

Tsetpass::Tsetpass(const Services& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_ui(new Ui::setpass)
{
    m_ui->setupUi(this);
    pressButtonsOnEnter(this);
    applyFormFonts(this);
    // Needs the button and label that setupUi creates, so it cannot move above that call.
    m_password = new OperatorPassword(m_ui->btn1, m_ui->lblWait, this);
    connect(m_ui->btn1, &QPushButton::clicked, this, guard(this, &Tsetpass::btn1Click));
    m_ui->edt1->setFocus();
}

// Defined here because the unique_ptr needs the complete Ui::setpass to delete it, and the header
// only declares that class.
Tsetpass::~Tsetpass() = default;

void Tsetpass::btn1Click()
{
    using namespace admin;
    // A click during a wait is dropped without a message, before any field is read.
    if (m_password->waiting())
        return;
    const QString oldPassword = m_ui->edt1->text();
    const QString newPassword = m_ui->edt2->text();
    if (oldPassword.isEmpty()) {
        MessageService::warning(text::oldEmpty, text::hint, 2);
        return;
    }
    if (newPassword.isEmpty() || m_ui->edt3->text().isEmpty()) {
        MessageService::warning(text::newEmpty, text::hint, 2);
        return;
    }
    // The match is exact: "abc" and "abc " differ, as do "abc" and "Abc".
    if (newPassword != m_ui->edt3->text()) {
        MessageService::warning(text::newDiffer, text::hint, 2);
        return;
    }
    Database& db = m_services.store;
    if (m_password->check(db, oldPassword, text::oldWrong, 2) != OperatorPassword::Result::Accepted)
        return;
    const chouhao::Result<int> changed = passwords::setRow1(db, newPassword);
    if (!changed) {
        MessageService::storeFailure(changed.failure());
        return;
    }
    // The store call can succeed and still change no row; without this test that would be reported
    // as a changed password.
    if (*changed == 0) {
        MessageService::error(text::passwordRowMissing, text::failure, 2);
        return;
    }
    MessageService::information(text::passwordChanged, text::hint, 2);
}

} // namespace chouhao
