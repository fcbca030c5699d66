/*
 * Calls a handler once per display refresh, giving it the period and time stamps for this tick and
 * the next. DisplayLink runs a thread that derives due ticks from a clock; ManualDisplayLink
 * reuses the handler storage and stamping but ticks only when told to. The link and its thread
 * share a State through shared_ptr, so a thread still inside a callback can outlive the link. The
 * State mutex guards what changes while running, but it is released during callbacks and joins,
 * because both may need the other side to take it.
 */
#include "Platform/Video/DisplayLink.h"

#include <pthread.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/ThreadReaper.h"

namespace platform::video {

namespace {

const Logger& logger()
{
    static const Logger logger("Lumivex", "DisplayLink");
    return logger;
}

constexpr MediaTime defaultPeriod {1, 60};

// A refresh rate as an exact period: whole rates as 1/rate, NTSC-style rates
// (n × 1000/1001) as 1001/(n × 1000), anything else in thousandths of a hertz.
MediaTime periodForRate(double rate)
{
    const double whole = std::round(rate);
    if (std::fabs(rate - whole) < 0.005)
        return MediaTime(1, static_cast<std::int32_t>(whole));
    // For 59.94 the whole-rate test fails by 0.06, but 59.94 × 1.001 = 59.99994 is close to 60, so
    // the period is 1001/60000. A rate of 74.5 fits neither test and becomes 1000/74500.
    const double ntsc = std::round(rate * 1.001);
    if (std::fabs(rate * 1.001 - ntsc) < 0.005)
        return MediaTime(1001, static_cast<std::int32_t>(ntsc) * 1000);
    return MediaTime(1000, static_cast<std::int32_t>(std::round(rate * 1000)));
}

std::mutex& factoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

DisplayLink::Factory& factory()
{
    static DisplayLink::Factory factory;
    return factory;
}

__extension__ typedef __int128 Int128;

// Nanoseconds of `ticks` refresh periods, exactly (rounded down).
std::uint64_t periodNanoseconds(const MediaTime& period, std::int64_t ticks)
{
    // The product needs 128 bits: with a period value of 1001 it passes the 64-bit range after
    // about 9.2 million ticks. Computing from the total also avoids summed rounding: 3 ticks of
    // 1/60 give 50,000,000, while three single ones add up to 49,999,998.
    const Int128 value = static_cast<Int128>(ticks) * period.value * 1'000'000'000;
    return static_cast<std::uint64_t>(value / period.timescale);
}

std::uint64_t nanoseconds(double seconds)
{
    // A negative time, or one checkedInt64 yields no value for, becomes 0.
    const auto value = checkedInt64(seconds * 1e9);
    return value && *value > 0 ? static_cast<std::uint64_t>(*value) : 0;
}

DisplayLinkTimeStamp stampFor(const MediaTime& period, std::int64_t tick, std::uint64_t hostTime)
{
    DisplayLinkTimeStamp stamp;
    stamp.videoTimeScale = period.timescale;
    stamp.videoRefreshPeriod = period.value;
    // Video time counts in units of the timescale: tick 3 at 1001/60000 is 3003.
    stamp.videoTime = tick * period.value;
    stamp.hostTime = hostTime;
    return stamp;
}

void callHandler(const DisplayLink::OutputHandler& handler, const MediaTime& period, std::int64_t tick,
                 std::uint64_t hostTime)
{
    // An exception leaving the thread function would end the process, so it is logged here and the
    // next tick goes ahead.
    try {
        handler(period, stampFor(period, tick, hostTime),
                stampFor(period, tick + 1, hostTime + periodNanoseconds(period, 1)));
    } catch (const std::exception& error) {
        logger().error("Display link callback threw: %s", error.what());
    } catch (...) {
        logger().error("Display link callback threw an unknown exception");
    }
}

} // namespace

struct DisplayLink::State {
    mutable std::mutex mutex;
    // Stopping signals `wake` to cut short the loop's wait for the next tick; the loop signals
    // `idle` when a callback has returned.
    std::condition_variable wake;
    std::condition_variable idle;
    bool inCallback = false;
    // A callback was given up by stopWithin(): nothing waits for it any more.
    bool givenUp = false;
    std::shared_ptr<const OutputHandler> handler;
    bool running = false;
    // Raised for each new thread and on destruction. A loop ends once the number differs from the
    // one it was started with, even if `running` is true again.
    std::uint64_t generation = 0;
    std::thread thread;
    // Identifies calls made from inside the callback. It is cleared whenever `thread` is moved
    // out.
    std::thread::id threadId;

    MediaTime period;
    double periodSeconds = 0;
    // Borrowed, so the clock must outlive any loop reading it. The manual constructor leaves it
    // null.
    const Clock* clock = nullptr;

    static void loop(const std::shared_ptr<State>& self, std::uint64_t generation, double origin)
    {
        const auto ticksPerSecond = static_cast<std::uint64_t>(std::ceil(1.0 / self->periodSeconds));
        std::uint64_t delivered = 0;
        std::unique_lock lock(self->mutex);
        for (;;) {
            if (!self->running || self->generation != generation)
                return;
            const double now = self->clock->now();
            // Due ticks are counted from the origin instead of adding up waits, so late wake-ups
            // do not accumulate. The small addend lets 2.9999999999 periods count as 3.
            const double elapsed = std::floor((now - origin) / self->periodSeconds + 1e-9);
            const std::uint64_t due = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
            if (due <= delivered) {
                const double next = origin + static_cast<double>(delivered + 1) * self->periodSeconds;
                // Capped at one period, so a clock that jumps back cannot cause a long sleep.
                // Waking early is harmless because the loop computes everything again.
                const double wait = std::clamp(next - now, 0.0, self->periodSeconds);
                self->wake.wait_for(lock, std::chrono::duration<double>(wait));
                continue;
            }
            // A lag of up to about a second is made up by back-to-back callbacks; a longer one is
            // skipped. At 60 Hz with 10 delivered and 100 due, the gap of 90 exceeds 60, so
            // `delivered` becomes 99 and tick 100 comes next.
            if (due - delivered > ticksPerSecond) {
                logger().warning("Display link fell %llu refreshes behind; resynchronising",
                                 static_cast<unsigned long long>(due - delivered));
                delivered = due - 1;
            }
            // This copy keeps the handler alive while it runs, even if setOutputHandler() replaces
            // it meanwhile.
            const std::shared_ptr<const OutputHandler> handler = self->handler;
            const std::uint64_t tick = ++delivered;
            // Set before unlocking, so whoever takes the mutex next sees the callback under way.
            // Running it unlocked lets the handler call start(), stop() or setOutputHandler()
            // without deadlock.
            self->inCallback = true;
            lock.unlock();
            if (handler && *handler)
                callHandler(*handler, self->period, static_cast<std::int64_t>(tick),
                            nanoseconds(origin) + periodNanoseconds(self->period, static_cast<std::int64_t>(tick)));
            lock.lock();
            self->inCallback = false;
            self->idle.notify_all();
        }
    }
};

MediaTime DisplayLink::primaryScreenRefreshPeriod()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Screens may only be queried on the GUI thread; elsewhere, or without a GUI application, 1/60
    // is used.
    if (app == nullptr || QThread::currentThread() != app->thread())
        return defaultPeriod;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return defaultPeriod;
    const double rate = screen->refreshRate();
    // Written as a negated range so that NaN also takes the default. The upper bound keeps the
    // thousandfold rates within 32 bits.
    if (!(rate >= 10.0 && rate <= 1000.0))
        return defaultPeriod;
    return periodForRate(rate);
}

std::shared_ptr<DisplayLink> DisplayLink::makeForMainDisplay()
{
    Factory make;
    {
        std::lock_guard lock(factoryMutex());
        // Copied under the lock but called outside it, so a factory may itself use
        // setMainDisplayFactory().
        make = factory();
    }
    if (make)
        return make();
    return std::make_shared<DisplayLink>();
}

void DisplayLink::setMainDisplayFactory(Factory newFactory)
{
    std::lock_guard lock(factoryMutex());
    factory() = std::move(newFactory);
}

DisplayLink::DisplayLink(std::optional<MediaTime> refreshPeriod, const Clock& clock)
    : period_(refreshPeriod && refreshPeriod->isNumeric() && refreshPeriod->value > 0 ? *refreshPeriod
                                                                                       : primaryScreenRefreshPeriod())
    , state_(std::make_shared<State>())
{
    state_->period = period_;
    state_->periodSeconds = period_.seconds();
    state_->clock = &clock;
}

DisplayLink::DisplayLink(ManualTag, const MediaTime& refreshPeriod)
    : period_(refreshPeriod.isNumeric() && refreshPeriod.value > 0 ? refreshPeriod : defaultPeriod)
    , state_(std::make_shared<State>())
{
    state_->period = period_;
    state_->periodSeconds = period_.seconds();
}

DisplayLink::~DisplayLink()
{
    std::thread thread;
    {
        std::lock_guard lock(state_->mutex);
        state_->running = false;
        ++state_->generation;
        // Taken out under the lock so that no other call can join the same thread.
        thread = std::move(state_->thread);
        state_->threadId = {};
    }
    state_->wake.notify_all();
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        adoptThread(std::move(thread)); // destroyed from its own callback: the loop ends after it
    else
        thread.join();
}

void DisplayLink::setOutputHandler(OutputHandler handler)
{
    auto shared = std::make_shared<const OutputHandler>(std::move(handler));
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(shared);
}

std::shared_ptr<const DisplayLink::OutputHandler> DisplayLink::currentHandler() const
{
    std::lock_guard lock(state_->mutex);
    return state_->handler;
}

void DisplayLink::start()
{
    std::unique_lock lock(state_->mutex);
    // A link whose callback was given up cannot be started again; nothing resets that flag.
    if (state_->running || state_->givenUp)
        return;
    if (state_->thread.joinable()) {
        if (state_->thread.get_id() == std::this_thread::get_id()) {
            // Stopped and restarted from one callback: the loop simply goes on.
            state_->running = true;
            return;
        }
        // This thread was left behind by a stop() from its own callback. It is joined unlocked,
        // because its loop needs the mutex to see that it should end.
        std::thread old = std::move(state_->thread);
        state_->threadId = {};
        lock.unlock();
        old.join();
        lock.lock();
        if (state_->running || state_->thread.joinable())
            return; // another start() won meanwhile
    }
    state_->running = true;
    const std::uint64_t generation = ++state_->generation;
    // The first tick falls one period after this moment, and tick numbers begin at 1 again with
    // each new thread.
    const double origin = state_->clock->now();
    state_->thread = std::thread([self = state_, generation, origin] {
        pthread_setname_np(pthread_self(), "DisplayLink");
        State::loop(self, generation, origin);
    });
    // The mutex is still held here and the loop needs it before its first callback, so a callback
    // always finds its own thread id recorded.
    state_->threadId = state_->thread.get_id();
}

void DisplayLink::stop()
{
    std::unique_lock lock(state_->mutex);
    state_->running = false;
    state_->wake.notify_all();
    // Inside the callback, waiting for it to finish would never end. The loop exits after it
    // returns, and the thread stays in place for start() or the destructor to join.
    if (state_->threadId == std::this_thread::get_id())
        return;
    if (state_->thread.joinable()) {
        // Moving the thread out makes this caller the only one to join it. Once the join returns,
        // no callback is running.
        std::thread thread = std::move(state_->thread);
        state_->threadId = {};
        lock.unlock();
        thread.join();
        return;
    }
    // Another stop() is joining the thread; wait for its callback all the
    // same, unless it was given up.
    state_->idle.wait(lock, [&] { return !state_->inCallback || state_->givenUp; });
}

bool DisplayLink::stopWithin(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(state_->mutex);
    state_->running = false;
    state_->wake.notify_all();
    if (state_->threadId == std::this_thread::get_id())
        return true;
    if (!state_->idle.wait_until(lock, deadline, [&] { return !state_->inCallback || state_->givenUp; })) {
        // Permanent: later stops no longer wait for this callback, and start() refuses. Other
        // waiters are notified so that they return too.
        state_->givenUp = true;
        state_->idle.notify_all();
        std::thread thread = std::move(state_->thread);
        state_->threadId = {};
        lock.unlock();
        // The loop ends once the callback returns, and the end of `main`
        // joins its thread.
        logger().error("A display link callback is still under way as the link stops; it ends on its own");
        adoptThread(std::move(thread));
        return false;
    }
    // The wait also ends when another call gave the callback up; it may still be running, so the
    // answer is false.
    if (state_->givenUp)
        return false;
    if (state_->thread.joinable()) {
        // No callback runs and none starts: the loop ends at once.
        std::thread thread = std::move(state_->thread);
        state_->threadId = {};
        lock.unlock();
        thread.join();
    }
    return true;
}

bool DisplayLink::isRunning() const
{
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

ManualDisplayLink::ManualDisplayLink(const MediaTime& refreshPeriod)
    : DisplayLink(ManualTag {}, refreshPeriod)
{
}

void ManualDisplayLink::start() { running_.store(true); }

void ManualDisplayLink::stop() { running_.store(false); }

bool ManualDisplayLink::stopWithin(std::chrono::steady_clock::time_point)
{
    // There is no thread to wait for, so the deadline plays no part.
    stop();
    return true;
}

bool ManualDisplayLink::isRunning() const { return running_.load(); }

bool ManualDisplayLink::tick(const MediaTime& period)
{
    // While stopped, nothing advances: neither the tick count nor the host time. Otherwise the
    // handler runs on the calling thread before tick() returns.
    if (!running_.load())
        return false;
    const auto handler = currentHandler();
    const std::int64_t tick = ++ticks_;
    const MediaTime used = period.isNumeric() && period.value > 0 ? period : nominalRefreshPeriod();
    // fetch_add returns the time before this tick, so the period is added again to get the stamp:
    // from 0 at 1/60 the first is 16,666,666.
    const std::uint64_t hostTime = hostTime_.fetch_add(periodNanoseconds(used, 1)) + periodNanoseconds(used, 1);
    if (handler && *handler)
        callHandler(*handler, used, tick, hostTime);
    return true;
}

} // namespace platform::video
