#include "PasswordWait.h"

#include "Clock.h"

#include <algorithm>

namespace chouhao {

PasswordWait& PasswordWait::instance()
{
    static PasswordWait wait;
    return wait;
}

int PasswordWait::secondsAfter(int failuresInARow)
{
    if (failuresInARow <= 0)
        return 0;
    // 2^5 already passes the cap; the shift must not overflow however long the row.
    const int doublings = std::min(failuresInARow - 1, 5);
    return std::min(1 << doublings, kLongestSeconds);
}

void PasswordWait::failed()
{
    ++m_failures;
    m_from = now();
    emit changed();
}

void PasswordWait::succeeded()
{
    if (m_failures == 0)
        return;
    m_failures = 0;
    m_from = QDateTime();
    emit changed();
}

int PasswordWait::secondsLeft() const
{
    const qint64 waitMs = qint64(secondsAfter(m_failures)) * 1000;
    if (waitMs == 0)
        return 0;
    const QDateTime t = now();
    // A clock set back starts the wait again from now, so it never grows beyond its length.
    if (t < m_from)
        m_from = t;
    const qint64 leftMs = waitMs - m_from.msecsTo(t);
    return leftMs <= 0 ? 0 : int((leftMs + 999) / 1000);
}

} // namespace chouhao
