#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qvr_ffmpeg_core::log {

struct CapturedStream;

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
// A writer of standard output or error once they are captured (see
// captureStandardStreams) writes into the capture pipe at once instead,
// which is always read.
//
// Writers of the standard streams live as long as the process; the thread is
// started with the first line queued (or ahead, by `startThread`, where a
// thread refused later would leave lines waiting for good) and is never
// joined, since it may be blocked in a write no reader will ever complete.
// `flush` waits for the queue to empty, but gives up once the writer stops
// making progress.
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
        // The whole line of a warning of the writer's own in the form of its
        // other lines (or nothing: the text as it is), for what the process
        // says about its outputs themselves. Must not write through this
        // writer.
        std::function<std::string(const std::string& text)> warningLine;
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

    // Makes the writer's thread now rather than with the first line queued:
    // a process that cannot do without it finds out while it starts. The
    // system's reason when it refused the thread, nothing when the thread
    // is there.
    std::optional<std::string> startThread();

    // Lines dropped so far because the queue was full.
    std::uint64_t droppedLines() const;

    // Whether every line given has been written or dropped. Async-signal-safe.
    bool idle() const noexcept;

    const Options& options() const { return options_; }

    // Queues bytes as they are: a line whose control characters are escaped
    // already, control sequences of the writer's own, or what another
    // program wrote, passed on as it came.
    void enqueue(std::string line);

private:
    // A line of `origin`'s into a captured stream's pipe, by this writer, the
    // stream's carrier (see captureStandardStreams).
    void writeFramed(const CapturedStream& stream, std::string line, LineWriter& origin);
    // `origin`: the writer whose line it is (this one when null), told when
    // its line is dropped.
    void enqueueLocked(std::string line, LineWriter* origin = nullptr);
    // The drop notices of the lines dropped since the last write, this
    // writer's and those of the writers whose lines it carries.
    std::string dropNotices(std::uint64_t own, const std::vector<std::pair<LineWriter*, std::uint64_t>>& carried) const;
    // The descriptor the lines go to.
    int target() const;
    // `flush` of this writer's own queue, within `bound`.
    bool flushQueue(std::chrono::milliseconds stall, std::chrono::milliseconds bound);
    // `origin` is going: its lines still queued here count as this writer's.
    void forget(LineWriter* origin);
    void run();
    // The system's reason when it refused the thread.
    std::optional<std::string> startLocked();
    bool writeAll(const std::string& bytes);

    const int fd_;
    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable progressed_;
    struct Queued {
        std::string bytes;
        LineWriter* origin; // whose line it is
    };
    std::deque<Queued> queue_;
    std::size_t queuedBytes_ = 0;
    std::atomic<std::uint64_t> accepted_ {0}; // lines given to the queue
    std::atomic<std::uint64_t> finished_ {0}; // lines of those written or dropped
    std::uint64_t unreported_ = 0; // drops not told yet
    // Drops of lines carried for other writers not told yet, per writer.
    std::vector<std::pair<LineWriter*, std::uint64_t>> unreportedCarried_;
    std::uint64_t dropped_ = 0;
    std::uint64_t writes_ = 0;     // writes the writer thread completed
    bool writing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// Other libraries of the process (the sound system's, the graphics
// drivers', the toolkit's) write to standard output and error themselves,
// and a write to a pipe nobody reads or a paused terminal holds the thread
// that makes it, whichever thread of the process that is. This puts pipes in
// place of descriptors 1 and 2, read by a small process of their own forked
// here (the output helper, "lumivex.output", with a command line of its own),
// which alone holds the descriptors the process was started with: it takes
// what comes through the pipes at once and hands it to writers of the real
// descriptors made as `output` and `error` are (the same options: what is
// dropped for a reader that does not read is told as their lines are). Call
// it once, first thing in `main`, before any thread runs; it returns once the
// helper has made its writers' threads, so that the threads the process makes
// next cannot take the last of a task limit from it. False when it could not
// be done, the helper refused its threads included (the streams stay as they
// were).
//
// From then on `output` and `error`, and every writer of descriptors 1 and 2,
// write their lines into the pipes at once, on the caller's thread (or, while
// the pipe has no room, on the writer's own thread), and the helper passes
// them on as they are. What anything else writes to 1 and 2 (a library, a
// program the process starts) passes on byte for byte, as it comes, control
// characters and unfinished lines included. So everything written to 1 and 2
// keeps its order, by whatever writes it; and when 1 and 2 share one open
// file (`2>&1`, a terminal), both go through one pipe and keep one order.
// Into each pipe one writer (`output`, and `error` for a pipe of its own)
// carries the lines of every writer of its streams: a line that has to wait
// for room holds back those given after it, on either stream, so what one
// thread writes keeps its order on both.
//
// The helper ends when the last writing end of the pipes is closed: what the
// process writes to the end (its last destructors, stdio's last flush, an
// `_exit`, a kill) is delivered, and so is what a child that inherited 1 and
// 2 writes after the process has gone. The process waits (within a bound) for
// the delivery of what it wrote at a normal end, at its own `_exit` (see
// deliverCapturedLinesNow) and before a signal ends it (a fault, an abort: the
// signal still ends it, through the handler in place before, if any). The
// signals a user sends to the player by name (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) and that reach the helper go on to the process; once the process
// has gone (a child it started keeps the pipes), SIGINT, SIGTERM and SIGHUP
// end the helper, by that signal, after what the pipes hold is passed on
// (within a bound). Any signal the process was started ignoring (SIGINT and
// SIGHUP under nohup, or as a script's background job) the helper ignores
// too, whether the process lives or not. Should the helper
// go while the process lives, the process reaps it, puts the descriptors it
// was started with back on 1 and 2, and says so once, in a warning through
// `error`.
bool captureStandardStreams(LineWriter& output, LineWriter& error);

// The descriptor that standard output (1) or error (2) was at the start of
// the process, once captured (to ask what it is: only the drainer writes
// there); `fd` itself otherwise, and for any other fd.
int startingDescriptor(int fd);

// What was written to the captured descriptors so far reaches the real
// standard output and error before this returns, and so does what other
// threads write meanwhile, unless their readers take nothing for a while
// (about two seconds at most) or the helper is held (stopped): then what the
// process still writes goes into the pipes while they have room, and never
// holds it up. For a process that ends at once, now (an `_exit`, an abort, a
// sanitizer's report): only async-signal-safe calls.
void deliverCapturedLinesNow();

// The delivery at a normal end, once captured: the process's exit handlers
// run in the reverse order of their making, so the earlier this is called
// (captureStandardStreams calls it too), the more of the end it follows: the
// handlers made after it and the destructors of the objects made after it.
// The shared libraries' own destructors run later still, and what they
// write is delivered as the drainer takes it, just after the end.
void deliverCapturedLinesAtExit();

// The core's log lines go to standard error through one writer (see
// Logger.h); when its reader falls too far behind, the lines dropped are
// counted in a warning of target qvr_ffmpeg_core once it takes lines again.

// Waits until the lines logged so far are written (it runs by itself at
// exit); gives up soon when the reader takes nothing, so it stays bounded.
void flush();

} // namespace qvr_ffmpeg_core::log
