/*
 * Provides two kinds of timer behind one interface: QTimer ones run by the main thread's event
 * loop, and manual ones that fire only inside fireAll() or advance(), on a clock of their own. In
 * both, the action sits behind a shared pointer and the timer's state is settled before the action
 * runs, because the action may destroy its own handle. A manual handle and its factory share an
 * Entry; invalidating only marks it, and a later fireAll() or advance() removes it.
 */
#include "Platform/Foundation/TimerFactory.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/Logger.h"

namespace platform {

namespace {

// The comparison is false for NaN as well, so NaN becomes 0.0 along with the negatives.
double sanitizedInterval(double interval) { return interval > 0 ? interval : 0.0; }

const Logger& timerLogger()
{
    static const Logger logger("Lumivex", "Timer");
    return logger;
}

// ---------------------------------------------------------------- Qt timers

class QtTimer final : public Timer {
public:
    QtTimer(double interval, bool repeats, TimerFactory::Action action)
        : interval_(interval)
        , repeats_(repeats)
        , action_(std::make_shared<TimerFactory::Action>(std::move(action)))
    {
        if (!isMainThread()) {
            timerLogger().error("A timer was scheduled off the main thread; it will not fire");
            return;
        }
        timer_ = new QTimer();
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setSingleShot(!repeats);
        // Milliseconds, clamped to what QTimer takes.
        double ms = std::min(std::round(interval * 1000.0), static_cast<double>(std::numeric_limits<int>::max()));
        // An interval of 0.25 s arrives here as 250; 0.0004 s rounds to 0, which makes QTimer fire
        // as soon as the event loop gets to it.
        timer_->setInterval(static_cast<int>(checkedInt64(ms).value_or(0)));
        // The connection holds the action itself, so invalidating from within
        // the action (which drops the timer) leaves the running call intact.
        auto shared = action_;
        // The lambda writes through this pointer into the object; the destructor disconnects it,
        // so no later timeout can use the pointer once the object is gone.
        bool* valid = &valid_;
        QObject::connect(timer_, &QTimer::timeout, timer_, [shared, valid, repeats, timer = timer_] {
            // Done before the action, which may destroy this object; nothing after the call
            // touches `valid` or the timer. A one-shot timer therefore already reads as invalid
            // inside its own action.
            if (!repeats) {
                *valid = false;
                timer->stop();
            }
            (*shared)();
        });
        valid_ = true;
        timer_->start();
    }

    ~QtTimer() override { invalidate(); }

    void invalidate() override
    {
        valid_ = false;
        // Null if the constructor refused the thread or an earlier call already ran, so the
        // destructor may follow an explicit invalidate().
        if (timer_) {
            timer_->stop();
            QObject::disconnect(timer_, nullptr, nullptr, nullptr);
            // Deleted later: this may run inside the timer's own timeout.
            timer_->deleteLater();
            timer_ = nullptr;
        }
    }

    bool isValid() const override { return valid_; }
    double interval() const override { return interval_; }
    bool repeats() const override { return repeats_; }

private:
    double interval_;
    bool repeats_;
    bool valid_ = false;
    std::shared_ptr<TimerFactory::Action> action_;
    QTimer* timer_ = nullptr;
};

class QtTimerFactory final : public TimerFactory {
public:
    std::unique_ptr<Timer> scheduledTimer(double interval, bool repeats, Action action) override
    {
        return std::make_unique<QtTimer>(sanitizedInterval(interval), repeats, std::move(action));
    }
};

} // namespace

TimerFactory& systemTimerFactory()
{
    static QtTimerFactory factory;
    return factory;
}

// ---------------------------------------------------------------- manual timers

struct ManualTimerFactory::Entry {
    double interval = 0;
    bool repeats = false;
    bool valid = true;
    // In seconds on the factory's clock; infinity parks a zero-interval repeating timer for the
    // rest of an advance().
    double due = 0;
    std::shared_ptr<Action> action;

    // A fire by hand leaves a repeating timer's schedule alone; a fire from
    // advance() moves it on by one interval.
    void fire(bool scheduled)
    {
        if (!valid)
            return;
        // The schedule moves on before the action runs, and from the due time: a timer due at 2
        // with interval 2 is next due at 4.
        if (!repeats)
            valid = false;
        else if (scheduled)
            due += interval;
        auto keep = action; // the action may invalidate and drop its own timer
        (*keep)();
    }
};

namespace {

// Holds the Entry jointly with the factory, so the handle still answers after the factory has
// dropped the entry.
class ManualTimer final : public Timer {
public:
    explicit ManualTimer(std::shared_ptr<ManualTimerFactory::Entry> entry)
        : entry_(std::move(entry))
    {
    }
    ~ManualTimer() override { invalidate(); }
    void invalidate() override { entry_->valid = false; }
    bool isValid() const override { return entry_->valid; }
    double interval() const override { return entry_->interval; }
    bool repeats() const override { return entry_->repeats; }

private:
    std::shared_ptr<ManualTimerFactory::Entry> entry_;
};

} // namespace

ManualTimerFactory::ManualTimerFactory() = default;
ManualTimerFactory::~ManualTimerFactory() = default;

std::unique_ptr<Timer> ManualTimerFactory::scheduledTimer(double interval, bool repeats, Action action)
{
    auto entry = std::make_shared<Entry>();
    entry->interval = sanitizedInterval(interval);
    entry->repeats = repeats;
    entry->due = now_ + entry->interval;
    entry->action = std::make_shared<Action>(std::move(action));
    entries_.push_back(entry);
    return std::make_unique<ManualTimer>(std::move(entry));
}

std::size_t ManualTimerFactory::validTimerCount() const
{
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e->valid; }));
}

std::size_t ManualTimerFactory::fireAll()
{
    // Actions may make timers, which changes `entries_` during the loop. The copy keeps the loop
    // valid and leaves new timers unfired, while the check below skips those an earlier action
    // invalidated.
    auto snapshot = entries_;
    std::size_t fired = 0;
    for (auto& e : snapshot) {
        if (e->valid) {
            e->fire(false);
            ++fired;
        }
    }
    std::erase_if(entries_, [](const auto& e) { return !e->valid; });
    return fired;
}

void ManualTimerFactory::advance(double seconds)
{
    const double target = now_ + sanitizedInterval(seconds);
    for (;;) {
        // The earliest valid timer due by the target time.
        std::shared_ptr<Entry> next;
        // Searched afresh each round, since an action may add or invalidate timers. The strict `<`
        // lets the timer made first win when two are due together.
        for (const auto& e : entries_)
            if (e->valid && e->due <= target && (!next || e->due < next->due))
                next = e;
        if (!next)
            break;
        // The clock stands at the due time while the action runs, so a timer made there counts
        // from that moment and can still fire in this call.
        now_ = std::max(now_, next->due);
        if (next->repeats && next->interval <= 0) {
            // A zero-interval repeating timer would fire forever: once per advance.
            next->fire(true);
            next->due = std::numeric_limits<double>::infinity();
            continue;
        }
        // From 0 with interval 2, advance(5) fires at 2 and 4, leaves the timer due at 6 and the
        // clock at 5.
        next->fire(true);
    }
    // Parked zero-interval timers come due again at the target, so the next advance() fires them
    // once more, even advance(0).
    for (auto& e : entries_)
        if (e->valid && e->repeats && std::isinf(e->due))
            e->due = target;
    now_ = target;
    std::erase_if(entries_, [](const auto& e) { return !e->valid; });
}

} // namespace platform
