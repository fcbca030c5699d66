#pragma once

#include <atomic>

namespace platform {

// Source of the current time in seconds. Every time-dependent rule takes a
// clock so tests can drive time by hand.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
};

// Wall-clock time: seconds since 2001-01-01 00:00:00 UTC (the Date reference).
class SystemClock final : public Clock {
public:
    double now() const override;
};

// Monotonic seconds from an arbitrary origin; never goes backwards.
class SteadyClock final : public Clock {
public:
    double now() const override;
};

// A clock that only moves when told to. Safe to read and move from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double start = 0);
    double now() const override;
    void set(double seconds);
    void advance(double seconds);

private:
    std::atomic<double> now_;
};

const Clock& systemClock();
const Clock& steadyClock();

} // namespace platform
