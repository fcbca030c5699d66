#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qvr-ffmpeg-core/src/lines/LineWriter.h"

namespace platform {

// Whole lines to a descriptor someone else may not be reading, never making
// the caller wait (see the class for how).
using LineWriter = qvr_ffmpeg_core::log::LineWriter;

// A text with its control characters written out as escapes ("\x1b", "\n"),
// as every line writer writes its lines: for lines that go elsewhere (the
// debug log).
using qvr_ffmpeg_core::log::escapeControls;

// The process's own writers: the player's log lines go to standard error
// through one, platform::printLine to standard output through another (see
// Logger and printLine). When a reader falls too far behind, the lines
// dropped are counted in a warning of the "Lumivex.Log" logger once the
// stream takes lines again.

namespace detail {
// The writers of printLine (standard output) and of the log (standard error),
// for captureStandardStreams.
LineWriter& printedLinesWriter();
LineWriter& logWriter();
} // namespace detail

// Makes the threads of the process's own writers (standard output's and the
// log's) now, at start: without its thread a writer's lines wait for good
// once one of them had to wait. The system's reason when it refused one,
// nothing when both are there.
std::optional<std::string> startLineWritersAhead();

// Waits until the lines logged and printed so far are written: at the end of
// the process (it runs by itself at exit; call it before `_exit`). Gives up
// soon when a reader takes nothing, so the end stays bounded.
void flushLogOutput();

// The same for the lines printed to standard output only.
void flushPrintedLines();

// Lines in a form of their own (Qt's, FFmpeg's, SDL's, the player's last
// words) to standard error through the log's writer, as they are, so that
// they never hold up the thread that writes them either, and never mix with
// the log's lines. A line break is added when `line` has none at its end.
void writeLineToStandardError(std::string_view line);

// The last line of a player that ends on its own (with `_exit`): the line as
// above, then the bounded wait of `flushLogOutput`.
void writeLastLine(std::string_view line);

// Qt's own messages (warnings of its platform layer and the like) go to
// standard error through the log's writer too, in Qt's own form, so that they
// never hold up the thread that reports them either. Call it first thing in
// `main`.
void sendQtMessagesToStandardError();

} // namespace platform
