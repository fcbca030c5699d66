#pragma once

namespace platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// the first descriptor the process makes for itself (a pipe, a socket, a
// file) never takes the place of standard input, output or error, where
// every library would read or write it as such. Call it before anything makes
// a descriptor. Only async-signal-safe calls: it may run before the C++
// runtime is set up.
void openClosedStandardDescriptors();

// Standard output and error become pipes read by a small process of their
// own, forked here (the output helper, "lumivex.output", whose command line
// names it so), which alone writes to the descriptors the process was
// started with, through writers made as those of printLine and of the log
// (see qvr_ffmpeg_core::log::captureStandardStreams for the order kept, the
// signals passed on and the end): what any library writes to descriptors 1
// and 2 itself then holds up no thread of the process when nobody reads them,
// as the player's own lines never do, and passes on byte for byte; only the
// player's own lines have their control characters escaped. Everything
// written reaches the readers, whatever way the process ends, and so does
// what a child that inherited the descriptors writes after it. Should the
// helper go, the descriptors the process was started with are put back, with
// one warning. A checked build's sanitizers deliver what was written before
// they end the process: their report comes whole. Call it first thing in
// `main`, before any thread runs; false when it could not be done (the
// streams are left as they were).
bool captureStandardStreams();

// Makes the delivery at a normal end follow as much of the end as it can:
// call it from the program's first initialiser (before `main`).
void deliverStandardStreamsLast();

} // namespace platform
