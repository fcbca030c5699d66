#pragma once

namespace platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// the first descriptor the process makes for itself (a pipe, a socket, a
// file) never takes the place of standard input, output or error, where
// every library would read or write it as such. Call it before anything makes
// a descriptor. Only async-signal-safe calls: it may run before the C++
// runtime is set up.
void openClosedStandardDescriptors();

// Standard output and error become pipes of the process's own, whose lines a
// thread of its own takes at once to the writers of printLine and of the log
// (see qvr_ffmpeg_core::log::captureStandardStreams for the order kept and
// the abort's last words): what any library writes to descriptors 1 and 2
// itself then holds up no thread of the process when nobody reads them, as
// the player's own lines never do, and has its control characters escaped
// as they have. A checked build's sanitizers deliver what is captured before
// they end the process: their report comes whole. Call it first thing in
// `main`, before any thread runs; false when it could not be done (the
// streams are left as they were).
bool captureStandardStreams();

} // namespace platform
