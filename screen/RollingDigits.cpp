#include "RollingDigits.h"

namespace chouhao::screen {

RollingDigits::RollingDigits(int order, quint32 seed)
    : m_order(order)
    , m_seed(seed)
    , m_digits(QString::number(order))
{
}

namespace {
// A small integer hash: the rolling digit of one position in one frame, the same on every call.
quint32 mix(quint32 x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}
} // namespace

QString RollingDigits::textAt(qint64 elapsedMs) const
{
    if (finished(elapsedMs))
        return m_digits;
    elapsedMs = qMax<qint64>(0, elapsedMs);
    const qsizetype n = m_digits.size();
    const quint32 frame = quint32(elapsedMs / kFrameMs);
    QString out = m_digits;
    for (qsizetype i = 0; i < n; ++i) {
        // Position i settles at (i + 1) / (n + 1) of the time; the last one only at the very end.
        const qint64 settles = kDurationMs * (i + 1) / (n + 1);
        if (elapsedMs >= settles && i + 1 < n)
            continue;
        quint32 d = mix(m_seed ^ (frame * 0x9e3779b9U) ^ quint32(i) * 0x85ebca6bU) % 10;
        if (i == 0 && n > 1 && d == 0)
            d = 1 + mix(frame + m_seed) % 9; // no leading zero while rolling
        out[i] = QChar(u'0' + char16_t(d));
    }
    return out;
}

} // namespace chouhao::screen
