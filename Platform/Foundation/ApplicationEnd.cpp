#include "Platform/Foundation/ApplicationEnd.h"

#include <atomic>

#include <unistd.h>

#include "Platform/Foundation/LineWriter.h"

namespace platform {

namespace {
std::atomic<bool> ending {false};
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

} // namespace platform
