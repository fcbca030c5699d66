#include "Platform/Foundation/ApplicationEnd.h"

#include <atomic>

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

} // namespace platform
