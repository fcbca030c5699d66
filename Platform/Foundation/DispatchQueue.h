#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace platform {

// A serial queue: one named thread running blocks one at a time in FIFO order.
//
//  - async(block) appends the block.
//  - asyncAfter(delay, block) appends the block at its deadline: it runs after
//    every block queued before the deadline and before those queued after it.
//  - sync(block) runs the block on the queue after what is queued and returns
//    its value (or rethrows its exception), under the caller's StopScope.
//    Calling it from the queue's own thread would deadlock, so it aborts
//    with a message instead.
//  - Destroying the queue runs the blocks already queued, drops delayed blocks
//    whose deadline has not come, and joins the thread; when the queue is
//    destroyed from one of its own blocks the thread finishes the same way
//    after that block returns, and is joined at the end of `main`
//    (ThreadReaper.h). A queue given an end bound (setEndBound()) waits at
//    most that long for its thread before handing it over the same way.
//
// A block that throws is logged with the queue's full label and the queue
// carries on. The OS thread name is limited to 15 characters (threadName()).
class DispatchQueue {
public:
    enum class QoS { background, utility, defaultQoS, userInitiated, userInteractive, unspecified };

    using Block = std::function<void()>;
    using Duration = std::chrono::steady_clock::duration;

    explicit DispatchQueue(std::string label, QoS qos = QoS::defaultQoS);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const;
    QoS qos() const;

    void async(Block block);
    void asyncAfter(Duration delay, Block block);
    // Delay in seconds (negative or NaN counts as zero).
    void asyncAfter(double seconds, Block block);

    template <class F>
    std::invoke_result_t<F&> sync(F&& block)
    {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            std::exception_ptr error;
            runSync([&] {
                try {
                    block();
                } catch (...) {
                    error = std::current_exception();
                }
            });
            if (error)
                std::rethrow_exception(error);
        } else {
            std::optional<R> result;
            std::exception_ptr error;
            runSync([&] {
                try {
                    result.emplace(block());
                } catch (...) {
                    error = std::current_exception();
                }
            });
            if (error)
                std::rethrow_exception(error);
            return std::move(*result);
        }
    }

    // Bounds the wait for the thread when the queue is destroyed from another
    // thread; unbounded by default. Past the bound the thread finishes what is
    // queued on its own, after the owner has gone, and the end of `main` joins
    // it. For queues whose blocks own all they use (shared or weak references,
    // nothing of the owner by raw pointer or reference): a block the kernel
    // holds (the open of a FIFO nobody writes to) then no longer holds the
    // thread destroying the queue.
    void setEndBound(Duration bound);

    // True when called from a block running on this queue.
    bool isCurrent() const;

    // The label of the queue running the calling thread, if any (for logs).
    static std::optional<std::string> currentLabel();

    // The name given to the OS thread: the label when it fits in 15 bytes,
    // otherwise its last dot-separated component cut to 15 bytes.
    static std::string threadName(std::string_view label);

    struct State;

private:
    void runSync(const std::function<void()>& block);

    std::shared_ptr<State> state_;
};

} // namespace platform
