#pragma once

// Ends the whole program, naming what it was doing, when one piece of work
// takes longer than its bound: a hang (a loop that never ends, on whatever
// thread) cannot be noticed from the thread that hangs, and a test that
// hangs would hold up the whole run instead of failing. The bound is a
// generous watchdog, not a measure of speed.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class Watchdog {
public:
    explicit Watchdog(int defaultBoundMs)
        : defaultBoundMs_(defaultBoundMs)
        , thread_([this] { run(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void arm(const std::string& name) { arm(name, defaultBoundMs_); }
    void arm(const std::string& name, int boundMs)
    {
        std::lock_guard lock(mutex_);
        name_ = name;
        boundMs_ = boundMs;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        armed_ = true;
        cv_.notify_all();
    }
    void disarm()
    {
        std::lock_guard lock(mutex_);
        armed_ = false;
        cv_.notify_all();
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (!quit_) {
            if (!armed_) {
                cv_.wait(lock);
                continue;
            }
            if (cv_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_
                && std::chrono::steady_clock::now() >= deadline_) {
                std::fprintf(stderr, "FAILED: \"%s\" did not finish within %d ms (hang)\n", name_.c_str(),
                             boundMs_);
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
    }

    const int defaultBoundMs_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string name_;
    int boundMs_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    bool armed_ = false;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace testsupport
