#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qvr_ffmpeg_core::log {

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
    };

    LineWriter(int fd, Options options);
    // Waits for a write under way and writes what is queued: for writers that
    // are not the process's own streams, whose reader is known to read.
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Queues one whole line, ending with its line break. Never waits for the
    // descriptor's reader.
    void write(std::string line);

    // Waits until every line given before the call has been written (or
    // dropped); false when the writer made no progress for `stall`, as when
    // nobody reads the other end, or when `bound` passed.
    bool flush(std::chrono::milliseconds stall, std::chrono::milliseconds bound);

    // Lines dropped so far because the queue was full.
    std::uint64_t droppedLines() const;

private:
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
    std::uint64_t accepted_ = 0;   // lines given to the queue
    std::uint64_t finished_ = 0;   // lines of those written or dropped
    std::uint64_t unreported_ = 0; // drops not told yet
    std::uint64_t dropped_ = 0;
    std::uint64_t writes_ = 0;     // writes the writer thread completed
    bool writing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// The core's log lines go to standard error through one writer (see
// Logger.h); when its reader falls too far behind, the lines dropped are
// counted in a warning of target qvr_ffmpeg_core once it takes lines again.

// Waits until the lines logged so far are written (it runs by itself at
// exit); gives up soon when the reader takes nothing, so it stays bounded.
void flush();

} // namespace qvr_ffmpeg_core::log
