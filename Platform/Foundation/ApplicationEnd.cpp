#include "Platform/Foundation/ApplicationEnd.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "Platform/Foundation/LineWriter.h"
#include "Platform/Foundation/Logger.h"

namespace platform {

namespace {
std::atomic<bool> ending {false};

class EndWatch {
public:
    // A watch still armed at the end of the process (a program that never
    // let it go) is let go here, before anything it might end.
    ~EndWatch() { disarm(); }

    void arm(std::chrono::milliseconds bound, int status)
    {
        std::lock_guard lock(mutex_);
        if (deadline_)
            return;
        const auto deadline = std::chrono::steady_clock::now() + bound;
        deadline_ = deadline;
        over_ = false;
        thread_ = std::thread([this, deadline, bound, status] {
            std::unique_lock lock(mutex_);
            if (letGo_.wait_until(lock, deadline, [&] { return over_; }))
                return;
            lock.unlock();
            Logger("Lumivex", "App")
                .error("The application did not end within %fs of its quit; the process ends now",
                       std::chrono::duration<double>(bound).count());
            endProcessNow(status);
        });
    }

    std::optional<std::chrono::steady_clock::time_point> deadline()
    {
        std::lock_guard lock(mutex_);
        return deadline_;
    }

    void disarm()
    {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            over_ = true;
            deadline_.reset();
            thread = std::move(thread_);
        }
        letGo_.notify_all();
        if (thread.joinable())
            thread.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable letGo_;
    bool over_ = false;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::thread thread_;
};

EndWatch& endWatch()
{
    static EndWatch watch;
    return watch;
}

} // namespace

bool applicationIsEnding()
{
    return ending.load(std::memory_order_acquire);
}

void setApplicationEnding(bool value)
{
    ending.store(value, std::memory_order_release);
}

void endProcessNow(int status)
{
    // Bounded: a reader that takes nothing holds the end up only briefly.
    flushLogOutput();
    ::_exit(status);
}

void armEndWatch(std::chrono::milliseconds bound, int status)
{
    endWatch().arm(bound, status);
}

std::optional<std::chrono::steady_clock::time_point> endWatchDeadline()
{
    return endWatch().deadline();
}

void disarmEndWatch()
{
    endWatch().disarm();
}

} // namespace platform
