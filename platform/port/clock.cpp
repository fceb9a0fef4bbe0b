#include "platform/port/clock.h"

#include <algorithm>

namespace posmaint::port {

namespace {

class SteadyClock final : public Clock {
public:
    Duration now() const override
    {
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
    }
    Duration realWait(Duration clockTime) const override { return clockTime; }
};

} // namespace

const Clock &steadyClock()
{
    static const SteadyClock clock;
    return clock;
}

ScaledClock::ScaledClock(double factor) : m_factor(std::max(factor, 1.0)), m_start(std::chrono::steady_clock::now()) {}

Clock::Duration ScaledClock::now() const
{
    const auto real = std::chrono::steady_clock::now() - m_start;
    return Duration(static_cast<Duration::rep>(static_cast<double>(real.count()) * m_factor));
}

Clock::Duration ScaledClock::realWait(Duration clockTime) const
{
    // Round up so that a wait of the remaining clock time always reaches it.
    const double real = static_cast<double>(clockTime.count()) / m_factor;
    return Duration(static_cast<Duration::rep>(real) + (clockTime.count() > 0 ? 1 : 0));
}

} // namespace posmaint::port
