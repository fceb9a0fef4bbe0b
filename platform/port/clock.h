#pragma once

#include <chrono>

namespace posmaint::port {

// The monotonic time base of every port wait. Time-outs are given in this
// clock's time; a wait of d clock time lasts realWait(d) of real time.
// Tests use a ScaledClock so that a 22 s write deadline passes in 22 ms
// without the code under test knowing.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~Clock() = default;
    virtual Duration now() const = 0;
    virtual Duration realWait(Duration clockTime) const = 0;
};

// std::chrono::steady_clock, one to one.
const Clock &steadyClock();

// Runs `factor` times faster than real time (factor >= 1).
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(double factor);
    Duration now() const override;
    Duration realWait(Duration clockTime) const override;

private:
    double m_factor;
    std::chrono::steady_clock::time_point m_start;
};

// A point in a clock's time that a wait must not pass.
class Deadline {
public:
    Deadline(const Clock &clock, Clock::Duration fromNow) : m_clock(&clock), m_at(clock.now() + fromNow) {}
    // With `now` just read from the clock (saves reading it twice).
    Deadline(const Clock &clock, Clock::Duration now, Clock::Duration fromNow) : m_clock(&clock), m_at(now + fromNow) {}

    bool passed() const { return m_clock->now() >= m_at; }
    Clock::Duration remaining() const
    {
        const auto left = m_at - m_clock->now();
        return left.count() > 0 ? left : Clock::Duration::zero();
    }
    // Real time left, for poll() and sleeps.
    Clock::Duration realRemaining() const { return m_clock->realWait(remaining()); }
    const Clock &clock() const { return *m_clock; }

private:
    const Clock *m_clock;
    Clock::Duration m_at;
};

} // namespace posmaint::port
