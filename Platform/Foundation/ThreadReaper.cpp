#include "Platform/Foundation/ThreadReaper.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

#include "Platform/Foundation/LineWriter.h"
#include "Platform/Foundation/Logger.h"

namespace platform {

namespace {

const Logger& reaperLogger()
{
    static const Logger logger("Lumivex", "Threads");
    return logger;
}

// Ends the process with `status` once `deadline` passes, unless let go first.
// A thread that cannot be joined cannot be told to stop either; ending the
// process beats a thread running on through the destruction of the statics.
class EndWatch {
public:
    EndWatch(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds bound, int status)
        : thread_([this, deadline, bound, status] {
            std::unique_lock lock(mutex_);
            if (letGo_.wait_until(lock, deadline, [&] { return over_; }))
                return;
            reaperLogger().error("Work let go by its owner did not end within %fs of the end; the process ends now",
                                 std::chrono::duration<double>(bound).count());
            flushLogOutput();
            std::fflush(nullptr);
            ::_exit(status);
        })
    {
    }
    ~EndWatch()
    {
        {
            std::lock_guard lock(mutex_);
            over_ = true;
        }
        letGo_.notify_all();
        thread_.join();
    }
    EndWatch(const EndWatch&) = delete;
    EndWatch& operator=(const EndWatch&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable letGo_;
    bool over_ = false;
    std::thread thread_;
};

class ThreadReaper {
public:
    void adopt(std::thread thread)
    {
        if (!thread.joinable())
            return;
        std::lock_guard lock(mutex_);
        if (over_) {
            // Handed over after the last end (a callback that let go of its
            // owner while the process was already ending): nobody is left to
            // join it, and it ends with the process.
            thread.detach();
            return;
        }
        threads_.push_back(std::move(thread));
    }

    std::shared_ptr<void> hold()
    {
        {
            std::lock_guard lock(mutex_);
            ++holds_;
        }
        return std::shared_ptr<void>(nullptr, [this](void*) {
            {
                std::lock_guard lock(mutex_);
                --holds_;
            }
            changed_.notify_all();
        });
    }

    // `last`: the end at the very end of the process, after which nothing
    // handed over is joined.
    int endAll(std::optional<std::chrono::milliseconds> bound = std::nullopt, int status = 0, bool last = false)
    {
        const auto started = std::chrono::steady_clock::now();
        std::optional<EndWatch> watch;
        if (bound) {
            try {
                watch.emplace(started + *bound, *bound, status);
            } catch (const std::system_error& error) {
                // The quit's own bound (ApplicationEnd.h) still holds.
                reaperLogger().error("The end of the threads let go is not watched: no thread could be made (%s)",
                                     error.what());
            }
        }
        bool told = false;
        int joined = 0;
        for (;;) {
            std::vector<std::thread> threads;
            {
                std::unique_lock lock(mutex_);
                while (holds_ > 0) {
                    if (changed_.wait_for(lock, std::chrono::seconds(1), [&] { return holds_ == 0; }))
                        break;
                    if (!told) {
                        told = true;
                        reaperLogger().error("Work let go by its owner is still under way at the end");
                    }
                }
                threads.swap(threads_);
                if (threads.empty() && last)
                    over_ = true;
            }
            if (threads.empty())
                break;
            for (auto& thread : threads) {
                thread.join();
                ++joined;
            }
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (took > 0.5)
            reaperLogger().notice("Threads let go by their owners took %fs to end", took);
        return joined;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int holds_ = 0;
    bool over_ = false;
    std::vector<std::thread> threads_;
};

// What is left at the end of the process (a program that never called
// endAdoptedThreads(), such as a test, or a thread handed over after it
// did) still ends here, joined.
struct EndAtExit {
    ThreadReaper& reaper;
    ~EndAtExit() { reaper.endAll(std::nullopt, 0, true); }
};

ThreadReaper& reaper()
{
    // Never destroyed: a thread may hand itself over while the statics are
    // being destroyed, and must find the reaper still there.
    static ThreadReaper* const reaper = new ThreadReaper();
    static EndAtExit end {*reaper};
    return *reaper;
}

} // namespace

void adoptThread(std::thread thread)
{
    reaper().adopt(std::move(thread));
}

std::shared_ptr<void> holdEndOfMain()
{
    return reaper().hold();
}

int endAdoptedThreads()
{
    return reaper().endAll();
}

int endAdoptedThreads(std::chrono::milliseconds bound, int status)
{
    return reaper().endAll(bound, status);
}

} // namespace platform
