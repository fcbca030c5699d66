#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "Platform/Foundation/StopScope.h"

namespace testsupport {

// Holds the calling thread as a long read of a large file would: returns once
// the work of the thread's StopScope is given up, or after `bound`. True when
// it was given up.
inline bool blockUntilGivenUp(std::chrono::milliseconds bound = std::chrono::seconds(30))
{
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    const std::stop_token stop = platform::StopScope::current();
    never.wait_for(lock, stop, bound, [] { return false; });
    return stop.stop_requested();
}

} // namespace testsupport
