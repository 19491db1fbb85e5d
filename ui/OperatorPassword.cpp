#include "OperatorPassword.h"

#include "MessageService.h"

#include "PasswordWait.h"
#include "Passwords.h"

#include <QAbstractButton>
#include <QLabel>

namespace chouhao {

OperatorPassword::OperatorPassword(QAbstractButton* ok, QLabel* waitLabel, QObject* parent)
    : QObject(parent)
    , m_ok(ok)
    , m_waitLabel(waitLabel)
{
    // Often enough that the seconds count down evenly; the time itself comes from the program clock.
    m_tick.setInterval(200);
    connect(&m_tick, &QTimer::timeout, this, &OperatorPassword::showWait);
    // A wrong password in another window makes this one wait too.
    connect(&PasswordWait::instance(), &PasswordWait::changed, this, &OperatorPassword::showWait);
    if (m_waitLabel)
        m_waitLabel->hide();
    showWait();
}

bool OperatorPassword::waiting() const
{
    return PasswordWait::instance().secondsLeft() > 0;
}

OperatorPassword::Result OperatorPassword::check(Database& db, const QString& typed, const QString& refusedText,
                                                 int defaultButton)
{
    if (waiting())
        return Result::Waiting;
    const chouhao::Result<bool> accepted = passwords::check(db, typed);
    if (!accepted) {
        MessageService::storeFailure(accepted.failure());
        return Result::Failed;
    }
    if (!*accepted) {
        // The wait starts before the box, so the window shows it while the box is open.
        PasswordWait::instance().failed();
        MessageService::warning(refusedText, QStringLiteral("提示"), defaultButton);
        return Result::Refused;
    }
    PasswordWait::instance().succeeded();
    return Result::Accepted;
}

QString OperatorPassword::waitText(int seconds)
{
    return QStringLiteral("请等待 %1 秒后再试").arg(seconds);
}

void OperatorPassword::showWait()
{
    const int left = PasswordWait::instance().secondsLeft();
    if (left > 0) {
        if (m_waitLabel) {
            m_waitLabel->setText(waitText(left));
            m_waitLabel->show();
        }
        if (!m_blocking && m_ok)
            m_ok->setEnabled(false);
        m_blocking = true;
        if (!m_tick.isActive())
            m_tick.start();
        return;
    }
    m_tick.stop();
    if (!m_blocking)
        return;
    m_blocking = false;
    if (m_ok)
        m_ok->setEnabled(true);
    if (m_waitLabel) {
        m_waitLabel->clear();
        m_waitLabel->hide();
    }
}

} // namespace chouhao
