#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace chouhao::screen {

// The reveal of a stored order on the big screen: for a short while numbers roll, each one of the
// numbers that were free in the group before the draw, and from `kDurationMs` on the text is exactly
// the stored order. Nothing that could not have come out is ever shown, and the digits' count does
// not give the order away: the screen sizes them for the group's largest number. Only the elapsed
// time decides what shows, so a test can step through it without waiting.
class RollingDigits
{
public:
    static constexpr qint64 kDurationMs = 1500;
    static constexpr qint64 kFrameMs = 40;

    RollingDigits() = default;
    // `candidates`: the numbers free before the draw (the order among them); `groupSize`: N.
    RollingDigits(int order, std::vector<int> candidates, int groupSize, quint32 seed);

    int order() const { return m_order; }
    // The number of digits of the group's largest number, the width the screen keeps.
    int width() const;
    bool finished(qint64 elapsedMs) const { return elapsedMs >= kDurationMs; }
    QString textAt(qint64 elapsedMs) const;

private:
    int m_order = 0;
    std::vector<int> m_candidates;
    int m_groupSize = 0;
    quint32 m_seed = 0;
};

} // namespace chouhao::screen
