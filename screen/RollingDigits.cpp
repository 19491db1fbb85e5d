/*
 * Turns elapsed time into the text of a rolling reveal. Each frame number is hashed with the seed
 * to pick one candidate, until the duration has passed and the order itself is given; nothing is
 * stored between calls, so the same time repeats the same text.
 */
#include "RollingDigits.h"

#include <algorithm>

namespace chouhao::screen {

RollingDigits::RollingDigits(int order, std::vector<int> candidates, int groupSize, quint32 seed)
    : m_order(order)
    , m_candidates(std::move(candidates))
    , m_groupSize(std::max(groupSize, order))
    , m_seed(seed)
{
    if (std::find(m_candidates.begin(), m_candidates.end(), order) == m_candidates.end())
        m_candidates.push_back(order);
}

int RollingDigits::width() const
{
    return int(QString::number(std::max(m_groupSize, 1)).size());
}

namespace {
// A small integer hash: the number of one frame, the same on every call.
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
    if (finished(elapsedMs) || m_candidates.empty())
        return QString::number(m_order);
    // 85 ms falls into frame 2 (85 / 40), and a negative time counts as frame 0.
    const quint32 frame = quint32(qMax<qint64>(0, elapsedMs) / kFrameMs);
    return QString::number(m_candidates[mix(m_seed ^ (frame * 0x9e3779b9U)) % m_candidates.size()]);
}

} // namespace chouhao::screen
