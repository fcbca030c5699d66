#pragma once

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

} // namespace platform
