#include "Platform/Foundation/ApplicationEnd.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <cstdlib>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>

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

    // The watch's thread, made ahead and waiting to be armed.
    void prepare()
    {
        std::lock_guard lock(mutex_);
        if (thread_.joinable())
            return;
        over_ = false;
        thread_ = std::thread([this] { watch(); });
    }

    void arm(std::chrono::milliseconds bound, int status)
    {
        {
            std::lock_guard lock(mutex_);
            if (deadline_)
                return;
            deadline_ = std::chrono::steady_clock::now() + bound;
            bound_ = bound;
            status_ = status;
            if (!thread_.joinable()) {
                over_ = false;
                try {
                    thread_ = std::thread([this] { watch(); });
                } catch (const std::system_error& error) {
                    // Made ahead where it matters (prepareEndWatch()): here
                    // the end goes on unwatched rather than not at all.
                    Logger("Lumivex", "App")
                        .error("The quit's bound is not watched: no thread could be made for it (%s)", error.what());
                }
            }
        }
        armed_.notify_all();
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
        armed_.notify_all();
        if (thread.joinable())
            thread.join();
    }

private:
    void watch()
    {
        std::unique_lock lock(mutex_);
        armed_.wait(lock, [&] { return over_ || deadline_; });
        if (over_)
            return;
        const auto deadline = *deadline_;
        if (armed_.wait_until(lock, deadline, [&] { return over_; }))
            return;
        const auto bound = bound_;
        const int status = status_;
        lock.unlock();
        Logger("Lumivex", "App")
            .error("The application did not end within %fs of its quit; the process ends now",
                   std::chrono::duration<double>(bound).count());
        endProcessNow(status);
    }

    std::mutex mutex_;
    std::condition_variable armed_;
    bool over_ = false;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::chrono::milliseconds bound_ {0};
    int status_ = 0;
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

void prepareEndWatch()
{
    endWatch().prepare();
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

namespace {

std::mutex libraryExitMutex;
bool libraryExitWatched = false;
// Kept for the whole process: the exit handler may run at any point of it.
std::vector<std::function<void(int)>>* libraryExitWork = new std::vector<std::function<void(int)>>;
std::atomic<bool> libraryExit {false};
// The whole of such an end, its work included.
constexpr std::chrono::milliseconds libraryExitBound {2000};

void atExit(int status, void*)
{
    // The application object has gone: this is the end of `main`, or of a
    // program that never made one, and the ordinary end goes on.
    if (QCoreApplication::instance() == nullptr || libraryExit.exchange(true))
        return;
    // Should any of the work below hang, the end still comes.
    armEndWatch(libraryExitBound, status);
    std::vector<std::function<void(int)>> work;
    {
        std::lock_guard lock(libraryExitMutex);
        work = *libraryExitWork;
    }
    for (auto it = work.rbegin(); it != work.rend(); ++it)
        (*it)(status);
    Logger("Lumivex", "App").info("Lumivex ended with status %d", status);
    endProcessNow(status);
}

} // namespace

void watchForLibraryExit()
{
    std::lock_guard lock(libraryExitMutex);
    // Each time: the handler made last runs first.
    if (::on_exit(&atExit, nullptr) == 0)
        libraryExitWatched = true;
}

void renewLibraryExitWatch()
{
    std::lock_guard lock(libraryExitMutex);
    if (libraryExitWatched)
        ::on_exit(&atExit, nullptr);
}

void atLibraryExit(std::function<void(int status)> work)
{
    std::lock_guard lock(libraryExitMutex);
    libraryExitWork->push_back(std::move(work));
}

bool libraryExitBegun()
{
    return libraryExit.load(std::memory_order_acquire);
}

} // namespace platform
