#pragma once

#include <stdexcept>
#include <stop_token>

namespace platform {

// The stop token of the work the current thread is doing for someone who may
// give it up (making an engine for a load the user left, or at exit). Deep
// steps that block (opening and probing a file, decoding a first picture)
// check it without every call in between carrying it; a thread outside any
// scope is never asked to stop.
class StopScope {
public:
    explicit StopScope(std::stop_token stop);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

    // The current thread's token: an empty one outside any scope.
    static std::stop_token current();
    static bool stopRequested() { return current().stop_requested(); }
    // Throws OperationStopped when the current thread's work was given up.
    static void throwIfStopRequested();

private:
    std::stop_token previous_;
};

// The work was given up before it was done; what it made so far is let go.
class OperationStopped : public std::runtime_error {
public:
    OperationStopped();
};

} // namespace platform
