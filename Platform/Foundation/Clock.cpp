#include "Platform/Foundation/Clock.h"

#include <chrono>

namespace platform {

namespace {
// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
constexpr double kReferenceDateOffset = 978307200.0;
} // namespace

double SystemClock::now() const
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count() - kReferenceDateOffset;
}

double SteadyClock::now() const
{
    const auto sinceOrigin = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceOrigin).count();
}

ManualClock::ManualClock(double start)
    : now_(start)
{
}

double ManualClock::now() const
{
    return now_.load(std::memory_order_acquire);
}

void ManualClock::set(double seconds)
{
    now_.store(seconds, std::memory_order_release);
}

void ManualClock::advance(double seconds)
{
    double current = now_.load(std::memory_order_relaxed);
    while (!now_.compare_exchange_weak(current, current + seconds, std::memory_order_acq_rel)) {
    }
}

// Ordinary statics: the work that reads them (scrub decodes, display links)
// ends, joined, before `main` returns.
const Clock& systemClock()
{
    static const SystemClock clock;
    return clock;
}

const Clock& steadyClock()
{
    static const SteadyClock clock;
    return clock;
}

} // namespace platform
