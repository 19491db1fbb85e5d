#pragma once

#include <QString>
#include <QtGlobal>

namespace chouhao::screen {

// The reveal of a stored order on the big screen: for a short while the digits roll, settling one
// by one from the left, and from `kDurationMs` on the text is exactly the stored order. Only the
// elapsed time decides what shows, so a test can step through it without waiting.
class RollingDigits
{
public:
    static constexpr qint64 kDurationMs = 1500;
    static constexpr qint64 kFrameMs = 40;

    RollingDigits() = default;
    RollingDigits(int order, quint32 seed);

    int order() const { return m_order; }
    bool finished(qint64 elapsedMs) const { return elapsedMs >= kDurationMs; }
    // As many digits as the order has, so the width on screen stays the same while it rolls.
    QString textAt(qint64 elapsedMs) const;

private:
    int m_order = 0;
    quint32 m_seed = 0;
    QString m_digits;
};

} // namespace chouhao::screen
