#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

// Somewhere to run work later: the main thread's event loop, or a test's hand.
// Every main-thread hand-over of a component goes through the executor it was
// given, so tests can run those hand-overs step by step.
class Executor {
public:
    using Work = std::function<void()>;

    virtual ~Executor() = default;
    // Queues work; safe to call from any thread. Work runs in the order posted.
    virtual void post(Work work) = 0;
};

// The main thread's executor: posts into the Qt event loop through one
// dispatcher object living on the application's thread, so all posts form a
// single FIFO whatever thread they come from. Needs the QCoreApplication:
// work posted before it exists is kept and runs after the next post made once
// it does. Work that throws is logged and dropped.
Executor& mainExecutor();

// True on the application's main thread (the QCoreApplication's thread, or the
// process's first thread when there is no application object).
bool isMainThread();

// An executor that runs nothing by itself: tests call runOne()/runAll().
class ManualExecutor final : public Executor {
public:
    void post(Work work) override;

    // Runs the oldest pending work; false when there was none.
    bool runOne();
    // Runs work until none is pending, including work posted meanwhile;
    // returns how many ran.
    std::size_t runAll();
    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::deque<Work> pending_;
};

} // namespace platform
