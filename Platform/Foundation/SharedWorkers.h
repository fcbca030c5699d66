#pragma once

#include <optional>
#include <string>

namespace platform {

// The shared worker pool (QThreadPool::globalInstance(), which QtConcurrent
// and Qt's own image scaling and conversion use) makes a thread when work
// arrives and no thread of it is free. Should the system refuse that thread
// (a task limit, no address space left for its stack), the pool drops the
// work without a word: whoever waits for it (a load, a picture being scaled
// on the main thread) waits for good.
//
// Called once at start, before anything gives the pool work: every thread
// the pool runs at once is made there and then, and kept from then on (none
// is retired for being idle), so work given to the pool later always finds a
// thread already there. Returns the system's reason when it refused one of
// them (the process cannot work without them), nothing when all were made.
std::optional<std::string> makeSharedWorkersAhead();

} // namespace platform
