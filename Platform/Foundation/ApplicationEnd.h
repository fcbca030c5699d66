#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace platform {

// Whether the application is ending: its quit has begun, and the process
// ends once its windows have closed and their work has been joined. Work
// whose only use comes later (handing freed memory back to the system,
// emptying caches for the next file) is pointless then and is left undone;
// the owners still end and join their threads. Any thread.
bool applicationIsEnding();
// Set by the application's quit before its windows close (tests set it back).
void setApplicationEnding(bool ending);

// Ends the process at once with `status`, for an end that cannot wait any
// longer: a worker the kernel holds (a read of a FIFO, of a hung network
// mount) may still be using what the orderly end would tear down (the
// statics, the libraries), so none of that runs. The lines logged and
// printed so far are written first, within their own bound. Any thread.
[[noreturn]] void endProcessNow(int status);

// The bound on the application's end, from the moment its quit begins: the
// orderly end (windows closed, engines stopped, workers joined) runs as ever,
// and should it still be under way once `bound` has passed (a thread of an
// engine held in a read by the kernel, a picture of enormous size still being
// decoded) the process ends there and then: an error line, then
// endProcessNow(status). Arming it again keeps the first deadline. Any thread.
void armEndWatch(std::chrono::milliseconds bound, int status);
// Makes the watch's thread now, to be armed later: the quit then needs no
// new thread, which the system may refuse by then (a task limit reached
// meanwhile). Throws std::system_error when the system refuses it now.
void prepareEndWatch();
// When the armed watch ends the process; nothing while none is armed.
std::optional<std::chrono::steady_clock::time_point> endWatchDeadline();
// Lets the watch go, once the orderly end is over (the end of `main`).
void disarmEndWatch();

// An exit() that a library calls while the application object lives (Qt's
// X11 layer does when the display has gone away: a logout, a dropped
// `ssh -X`, a crashed X server) ends the process promptly, with the status it
// was given: the work added with atLibraryExit() runs, then the lines logged
// and printed so far are written, and the process ends there (endProcessNow).
// Nothing of the ordinary end runs: the destructors of the statics and the
// other exit handlers would tear down Qt's globals, and everything else the
// threads of the running application still use, under them. An exit once
// the application object has gone (the end of `main`) is the ordinary one.
//
// The watch runs ahead of the statics made before it is set: call it once
// the application object exists.
void watchForLibraryExit();
// Sets the watch again, now, when it is set: for a component whose threads
// use statics made only now (the settings' first file), so that the watch
// runs before those go too. Nothing while no watch is set. Any thread.
void renewLibraryExitWatch();
// Work for such an end, before the process ends: to finish or to give up,
// promptly, what cannot be kept, and to say so. The work added last runs
// first, as exit handlers do; each runs on the thread that called exit(),
// with the status given, and must bound its own waits. Any thread.
void atLibraryExit(std::function<void(int status)> work);
// Whether such an end has begun.
bool libraryExitBegun();

} // namespace platform
