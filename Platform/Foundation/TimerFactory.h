#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace platform {

// A scheduled timer. Destroying the handle invalidates the timer.
class Timer {
public:
    virtual ~Timer() = default;
    // Stops the timer for good; safe to call from its own action and repeatedly.
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
    virtual double interval() const = 0;
    virtual bool repeats() const = 0;
};

// Makes main-thread timers, so components that poll on a timer can be driven
// by hand in tests.
class TimerFactory {
public:
    using Action = std::function<void()>;

    virtual ~TimerFactory() = default;
    // A timer that runs `action` on the main thread `interval` seconds from now
    // and, when `repeats`, every `interval` seconds after that until
    // invalidated. A one-shot timer is invalid once it has fired. Negative or
    // NaN intervals count as zero.
    virtual std::unique_ptr<Timer> scheduledTimer(double interval, bool repeats, Action action) = 0;
};

// Timers over QTimer. Create them on the main thread (a QTimer belongs to the
// thread that makes it); a timer made elsewhere is refused with a logged error
// and comes back invalid.
TimerFactory& systemTimerFactory();

// Timers that fire only when told, on the calling thread. Not thread-safe: use
// it from the test's thread.
class ManualTimerFactory final : public TimerFactory {
public:
    ManualTimerFactory();
    ~ManualTimerFactory() override;

    std::unique_ptr<Timer> scheduledTimer(double interval, bool repeats, Action action) override;

    // Timers made and still valid, in the order they were made.
    std::size_t validTimerCount() const;
    // Fires every valid timer once, in creation order, whatever its interval
    // (a repeating timer keeps its schedule); returns how many fired.
    std::size_t fireAll();
    // Moves the factory's clock forward and fires each timer as often as it
    // has come due, in order of due time.
    void advance(double seconds);
    double now() const { return now_; }

    struct Entry;

private:
    std::vector<std::shared_ptr<Entry>> entries_;
    double now_ = 0;
};

} // namespace platform
