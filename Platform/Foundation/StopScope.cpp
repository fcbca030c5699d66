/*
 * Keeps one stop token per thread: a scope swaps its own in and puts the previous one back when
 * destroyed, so nested scopes must end in reverse order, on the thread that made them.
 */
#include "Platform/Foundation/StopScope.h"

#include <utility>

namespace platform {

namespace {

thread_local std::stop_token currentStop;

} // namespace

StopScope::StopScope(std::stop_token stop)
    : previous_(std::exchange(currentStop, std::move(stop)))
{
}

StopScope::~StopScope()
{
    currentStop = std::move(previous_);
}

std::stop_token StopScope::current()
{
    return currentStop;
}

void StopScope::throwIfStopRequested()
{
    if (currentStop.stop_requested())
        throw OperationStopped();
}

OperationStopped::OperationStopped()
    : std::runtime_error("The operation was given up before it was done")
{
}

} // namespace platform
