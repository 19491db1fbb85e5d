/*
 * Reads the time through one shared, replaceable function, falling back to the system clock.
 */
#include "Clock.h"

#include <utility>

namespace chouhao {

namespace {
std::function<QDateTime()>& clock()
{
    static std::function<QDateTime()> c; // empty: the system clock
    return c;
}
} // namespace

QDateTime now()
{
    return clock() ? clock()() : QDateTime::currentDateTime();
}

ClockOverride::ClockOverride(std::function<QDateTime()> clock_)
    : m_previous(std::exchange(clock(), std::move(clock_)))
{
}

ClockOverride::~ClockOverride()
{
    // Nested overrides must end in reverse order, or a replaced clock comes back.
    clock() = std::move(m_previous);
}

} // namespace chouhao
