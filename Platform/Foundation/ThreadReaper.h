#pragma once

#include <chrono>
#include <memory>
#include <thread>

namespace platform {

// Where threads go that cannot be joined where their owner ends, so that none
// of them outlives `main`:
//
//  - an owner released from its own thread's callback cannot join that
//    thread; it hands the thread over with adoptThread() instead of detaching
//    it, and the thread ends by itself once the callback returns;
//  - an owner that waited a bounded time for work on another thread and gave
//    up takes a hold on the end of `main` (holdEndOfMain()) and lets the work
//    drop it once over, on that thread, after whatever the work releases
//    there (which may hand that very thread over).
//
// The end of `main` calls endAdoptedThreads(): it waits until every hold is
// let go, and joins every thread handed over, including those handed over
// meanwhile. Safe from any thread.
void adoptThread(std::thread thread);
[[nodiscard]] std::shared_ptr<void> holdEndOfMain();
// Returns once no hold is left and every thread handed over has ended (work
// that does not end keeps it waiting: such work must stop when asked); how
// many threads it joined.
int endAdoptedThreads();
// The same at the end of `main`, within `bound`. Work still under way when
// the bound passes would run on into the destruction of the statics it uses:
// the process then ends at once (`_exit`) with `status`, after an error line
// and with its output flushed, and does not return.
int endAdoptedThreads(std::chrono::milliseconds bound, int status);

} // namespace platform
