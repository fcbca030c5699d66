#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qvr_ffmpeg_core::log {

// `text` as it may reach a terminal: the control characters a text from
// outside may carry (a file name, a library's message) are written out as
// escapes, so that none sets a terminal's title or colours, moves its cursor
// or breaks a line in two. C0 controls and DEL become "\n", "\r" or "\x1b"
// and the like; C1 controls become "\u009b" and the like when encoded in
// UTF-8, "\x9b" and the like as a lone byte that is no part of a UTF-8
// character (a terminal that is not in UTF-8 mode reads one as a control).
// The tab is kept (it only moves the cursor on within the line), and so is
// everything else, UTF-8 characters and other bytes alike.
std::string escapeControls(std::string_view text);

// (A unit of its own, needing nothing but the standard library: the core
// writes its log through it, and so does the player's platform layer, which
// the core must not depend on.)
//
// Writes whole lines to a file descriptor that someone else may not be
// reading (standard output or standard error piped into a pager nobody
// scrolls, a terminal paused with Ctrl+S), without ever making the caller
// wait for that reader.
//
// A line is handed to a thread of the writer's own, which alone writes to the
// descriptor and may block there; callers only append to a bounded queue.
// When the queue is full the oldest waiting lines are dropped and counted;
// once a write goes through again, the count is told in a line of its own
// (`Options::dropNotice`) before the lines that follow, where the gap is.
// Lines are written in the order given. Every writer of the process writes to
// a given pipe, terminal or file under one lock of that output's, so the lines
// of the player's writers and the core's never mix, however long a line is
// (a pipe takes a write longer than PIPE_BUF in pieces as its reader makes
// room). Writes by anything else (another process, a library writing to the
// descriptor itself) are only kept whole up to PIPE_BUF: lines are gathered
// into writes no longer than that, and a longer line gets a write of its own.
// The descriptor's flags are left alone: they belong to the open file
// description shared with the reader.
//
// A regular file never keeps a writer waiting for a reader: lines for one are
// written at once on the caller's thread (after any still queued), so they
// are there as soon as the call returns.
//
// Writers of the standard streams live as long as the process; the thread is
// started with the first line queued and is never joined, since it may be
// blocked in a write no reader will ever complete. `flush` waits for the queue
// to empty, but gives up once the writer stops making progress.
class LineWriter {
public:
    struct Options {
        // Bytes of lines that may wait; beyond it the oldest are dropped.
        std::size_t capacityBytes = 1u << 20;
        // The writer thread's name (at most 15 characters).
        std::string threadName = "line.writer";
        // Called on the writer thread when a write goes through after
        // `dropped` lines were lost; returns the whole line to write first
        // (or nothing). Must not write through this writer.
        std::function<std::string(std::uint64_t dropped)> dropNotice;
        // Whether the control characters of each line are escaped (see
        // escapeControls). Only a writer that escapes what it is given
        // itself, and adds control sequences of its own (colours), says no.
        bool escapeControls = true;
    };

    LineWriter(int fd, Options options);
    // Waits for a write under way and writes what is queued: for writers that
    // are not the process's own streams, whose reader is known to read.
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Queues one whole line, ending with its line break, its control
    // characters escaped (a line break within it too: it stays one line).
    // Never waits for the descriptor's reader.
    void write(std::string line);

    // Waits until every line given before the call has been written (or
    // dropped); false when the writer made no progress for `stall`, as when
    // nobody reads the other end, or when `bound` passed.
    bool flush(std::chrono::milliseconds stall, std::chrono::milliseconds bound);

    // Lines dropped so far because the queue was full.
    std::uint64_t droppedLines() const;

    // Whether every line given has been written or dropped. Async-signal-safe.
    bool idle() const noexcept;

private:
    friend struct CapturedStream;
    // Queues a line whose control characters are escaped already.
    void enqueue(std::string line);
    // The descriptor the lines go to: the one given, or for standard output
    // and error, once captured, the one the process was started with.
    int target() const;
    void run();
    void startLocked();
    bool writeAll(const std::string& bytes);

    const int fd_;
    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable progressed_;
    std::deque<std::string> queue_;
    std::size_t queuedBytes_ = 0;
    std::atomic<std::uint64_t> accepted_ {0}; // lines given to the queue
    std::atomic<std::uint64_t> finished_ {0}; // lines of those written or dropped
    std::uint64_t unreported_ = 0; // drops not told yet
    std::uint64_t dropped_ = 0;
    std::uint64_t writes_ = 0;     // writes the writer thread completed
    bool writing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// Other libraries of the process (the sound system's, the graphics
// drivers', the toolkit's) write to standard output and error themselves,
// and a write to a pipe nobody reads or a paused terminal holds the thread
// that makes it, whichever thread of the process that is. This puts pipes of
// the process's own in place of descriptors 1 and 2: a thread takes what
// comes through them at once, line by line (a line that has not ended after
// a moment, or that runs very long, is taken as it is), and queues it in
// `output` or `error`, writers made for STDOUT_FILENO and STDERR_FILENO. Every
// writer of those two descriptors then writes to the ones the process was
// started with, which it keeps (close-on-exec) for them. Call it once, first
// thing in `main`, before any thread runs; false when it could not be done
// (the streams stay as they were).
//
// Order: the lines of one writer keep their order, and what is written to a
// captured descriptor keeps its order. A writer of a captured stream first
// takes what waits in that stream's pipe, so whatever a thread wrote to the
// descriptor before it writes a line through a writer comes before that
// line; what a thread writes to the descriptor after a line it wrote through
// `output` or `error` comes after that line. (Lines of two different writers
// are ordered only by the moment each writer's thread gets to write them, as
// ever.)
//
// A process that aborts (an assertion, an unhandled exception, the C
// library's own checks) writes its last words to standard error just before:
// on SIGABRT, what is still on its way to the real standard error is given a
// moment to get there, and what still waits in the pipe is written there
// directly, before the abort takes its course.
bool captureStandardStreams(LineWriter& output, LineWriter& error);

// The descriptor that standard output (1) or error (2) was at the start of
// the process, once captured; `fd` itself otherwise, and for any other fd.
int startingDescriptor(int fd);

// For a process that ends at once, now (an abort, a sanitizer's report):
// what is on its way to the real standard output and error is given a moment
// to get there, and what waits in the pipes is written there directly;
// nothing is taken from the pipes any more. Only async-signal-safe calls,
// and about a second at most.
void deliverCapturedLinesNow();

// Takes what waits in the captured streams' pipes, a line not yet ended
// included, into their writers: at the end of the process, before a flush.
void takeCapturedLines();

// The core's log lines go to standard error through one writer (see
// Logger.h); when its reader falls too far behind, the lines dropped are
// counted in a warning of target qvr_ffmpeg_core once it takes lines again.

// Waits until the lines logged so far are written (it runs by itself at
// exit); gives up soon when the reader takes nothing, so it stays bounded.
void flush();

} // namespace qvr_ffmpeg_core::log
