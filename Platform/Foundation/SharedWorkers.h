#pragma once

#include <optional>
#include <string>

class QThreadPool;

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
// thread already there. The same is done for the load workers' pool below.
// Returns the system's reason when it refused one of them (the process
// cannot work without them), nothing when all were made.
std::optional<std::string> makeSharedWorkersAhead();

// The pool that loads run on. A load may wait on the world outside for as
// long as that takes (a FIFO that a playlist names, a hung network mount),
// and gives up its place while it waits so that the next load runs: the pool
// then makes one more thread. Should the system refuse it, Qt's pool drops
// the work it was for. Loads are kept apart from the shared pool for that
// reason: the shared pool never grows past the threads made at start, and
// Qt's own painting, which splits a large fill across the shared pool while
// the main thread waits for every piece, never waits for a piece that was
// dropped. As many places as the shared pool; never destroyed (a held load
// may outlive the process's end).
QThreadPool& loadWorkers();

// Waits up to `msecs` (no bound when negative) for the work of the shared
// pool and the load workers' to end, as QThreadPool::waitForDone does for
// one pool. Whether both ended.
bool waitForWorkers(int msecs = -1);

} // namespace platform
