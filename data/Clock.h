#pragma once

#include <QDateTime>

#include <functional>

namespace chouhao {

// The program's clock: the contest summary, the statistics and the main window's clock panel read
// it, so that a test can fix the time they show.
QDateTime now();

// Replaces the clock for as long as it lives and then puts the one before it back; for tests.
class ClockOverride
{
public:
    explicit ClockOverride(std::function<QDateTime()> clock);
    ~ClockOverride();
    ClockOverride(const ClockOverride&) = delete;
    ClockOverride& operator=(const ClockOverride&) = delete;

private:
    std::function<QDateTime()> m_previous;
};

} // namespace chouhao
