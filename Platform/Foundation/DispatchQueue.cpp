#include "Platform/Foundation/DispatchQueue.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/StopScope.h"
#include "Platform/Foundation/ThreadReaper.h"

namespace platform {

namespace {

const Logger& queueLogger()
{
    static const Logger logger("Lumivex", "DispatchQueue");
    return logger;
}

thread_local const DispatchQueue::State* currentQueue = nullptr;

} // namespace

struct DispatchQueue::State {
    std::string label;
    QoS qos = QoS::defaultQoS;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Block> ready;
    // Delayed blocks by deadline; equal deadlines keep their order of arrival.
    std::multimap<std::chrono::steady_clock::time_point, Block> delayed;
    bool stopping = false;
    // The loop has returned: only the thread's own return is left.
    bool finished = false;
    std::condition_variable finishedSignal;
    std::optional<Duration> endBound;  // owner's thread only
    std::thread thread;

    // Moves the delayed blocks whose deadline has passed to the ready FIFO.
    // Called with the mutex held, before anything new is appended, so a
    // delayed block lands behind exactly the blocks queued before its deadline.
    void promoteDue(std::chrono::steady_clock::time_point now)
    {
        while (!delayed.empty() && delayed.begin()->first <= now) {
            ready.push_back(std::move(delayed.begin()->second));
            delayed.erase(delayed.begin());
        }
    }

    void run(Block& block) const
    {
        try {
            block();
        } catch (const std::exception& e) {
            queueLogger().error("Block on queue %s threw: %s", label, e.what());
        } catch (...) {
            queueLogger().error("Block on queue %s threw a non-standard exception", label);
        }
    }

    static void loop(std::shared_ptr<State> self)
    {
        currentQueue = self.get();
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->promoteDue(std::chrono::steady_clock::now());
            if (!self->ready.empty()) {
                Block block = std::move(self->ready.front());
                self->ready.pop_front();
                lock.unlock();
                self->run(block);
                // Release what the block captured before taking the lock again:
                // its destructors may post to this queue.
                block = nullptr;
                lock.lock();
                continue;
            }
            if (self->stopping)
                break;
            if (self->delayed.empty())
                self->wake.wait(lock);
            else
                self->wake.wait_until(lock, self->delayed.begin()->first);
        }
        // Delayed blocks that never came due are dropped here, outside the lock.
        auto dropped = std::move(self->delayed);
        lock.unlock();
        dropped.clear();
        currentQueue = nullptr;
        lock.lock();
        self->finished = true;
        lock.unlock();
        self->finishedSignal.notify_all();
    }
};

std::string DispatchQueue::threadName(std::string_view label)
{
    constexpr std::size_t limit = 15;
    if (label.size() <= limit)
        return std::string(label);
    std::string_view last = label;
    auto dot = label.find_last_of('.');
    if (dot != std::string_view::npos && dot + 1 < label.size())
        last = label.substr(dot + 1);
    std::string name(last.substr(0, limit));
    // Do not cut a UTF-8 sequence in half.
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
        name.pop_back();
    if (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0xC0)
        name.pop_back();
    return name;
}

DispatchQueue::DispatchQueue(std::string label, QoS qos)
    : state_(std::make_shared<State>())
{
    state_->label = std::move(label);
    state_->qos = qos;
    std::string name = threadName(state_->label);
    state_->thread = std::thread([self = state_, name, qos] {
        pthread_setname_np(pthread_self(), name.c_str());
        // Lower-priority work runs at a higher nice value (raising priority
        // would need privileges, so the higher classes keep the default).
        int nice = qos == QoS::background ? 10 : qos == QoS::utility ? 5 : 0;
        if (nice != 0)
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
        State::loop(self);
    });
}

DispatchQueue::~DispatchQueue()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    // From one of its own blocks the thread cannot be joined here: it runs
    // what is queued once that block returns and ends; the end of `main`
    // joins it.
    if (state_->thread.get_id() == std::this_thread::get_id()) {
        adoptThread(std::move(state_->thread));
        return;
    }
    if (state_->endBound) {
        std::unique_lock lock(state_->mutex);
        if (!state_->finishedSignal.wait_for(lock, *state_->endBound, [&] { return state_->finished; })) {
            lock.unlock();
            // The thread holds the shared state, and the blocks what they use.
            queueLogger().warning("Queue %s is still busy as its owner goes; its thread ends on its own",
                                  state_->label);
            adoptThread(std::move(state_->thread));
            return;
        }
    }
    state_->thread.join();
}

void DispatchQueue::setEndBound(Duration bound) { state_->endBound = std::max(bound, Duration::zero()); }

const std::string& DispatchQueue::label() const { return state_->label; }

DispatchQueue::QoS DispatchQueue::qos() const { return state_->qos; }

void DispatchQueue::async(Block block)
{
    // The block may run, and release this queue, before the wake-up below:
    // work on the shared state only, never on `this`, once it is queued.
    const std::shared_ptr<State> state = state_;
    {
        std::lock_guard lock(state->mutex);
        state->promoteDue(std::chrono::steady_clock::now());
        state->ready.push_back(std::move(block));
    }
    state->wake.notify_one();
}

void DispatchQueue::asyncAfter(Duration delay, Block block)
{
    if (delay <= Duration::zero()) {
        async(std::move(block));
        return;
    }
    // Clamp absurd delays (a year) so the deadline arithmetic cannot overflow.
    delay = std::min<Duration>(delay, std::chrono::hours(24 * 365));
    const std::shared_ptr<State> state = state_; // as in async()
    {
        std::lock_guard lock(state->mutex);
        auto now = std::chrono::steady_clock::now();
        state->promoteDue(now);
        state->delayed.emplace(now + delay, std::move(block));
    }
    state->wake.notify_one();
}

void DispatchQueue::asyncAfter(double seconds, Block block)
{
    if (!(seconds > 0)) {
        async(std::move(block));
        return;
    }
    seconds = std::fmin(seconds, 365.0 * 24 * 3600);
    asyncAfter(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)), std::move(block));
}

bool DispatchQueue::isCurrent() const { return currentQueue == state_.get(); }

std::optional<std::string> DispatchQueue::currentLabel()
{
    if (currentQueue == nullptr)
        return std::nullopt;
    return currentQueue->label;
}

void DispatchQueue::runSync(const std::function<void()>& block)
{
    if (isCurrent()) {
        queueLogger().fault("sync called on queue %s from its own thread (deadlock)", state_->label);
        std::fprintf(stderr, "DispatchQueue::sync called on queue %s from its own thread\n", state_->label.c_str());
        std::abort();
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    // The block is the caller's work, run elsewhere: given up with it.
    async([&, stop = StopScope::current()] {
        {
            const StopScope scope(stop);
            block();
        }
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

} // namespace platform
