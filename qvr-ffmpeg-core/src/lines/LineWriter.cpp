#include "qvr-ffmpeg-core/src/lines/LineWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <map>
#include <system_error>
#include <utility>

#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvr_ffmpeg_core::log {

namespace {

// Lines are gathered into writes of at most this many bytes: a pipe takes such
// a write whole, never interleaved with another writer's.
constexpr std::size_t kAtomicWrite = PIPE_BUF;

// What a descriptor writes to: the pipe, file or terminal itself, however many
// descriptors (standard output and error after `2>&1`) and writers reach it.
struct Output {
    bool known = false;
    bool regularFile = false;
    dev_t device = 0;
    ino_t inode = 0;
};

Output outputOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    return {true, S_ISREG(st.st_mode), st.st_dev, st.st_ino};
}

// One lock per output, held across each write to it by any writer of the
// process: a write longer than a pipe takes at once goes in pieces while the
// reader makes room, and another writer's lines must not land between them.
// Only writer threads wait on it, apart from writes to a regular file, which
// never wait for a reader. Outputs are few; their locks live for the process.
std::mutex& outputLock(const Output& output)
{
    static std::mutex* registryMutex = new std::mutex;
    static auto* locks = new std::map<std::pair<dev_t, ino_t>, std::mutex>;
    static std::mutex* unknown = new std::mutex;
    if (!output.known)
        return *unknown;
    std::lock_guard lock(*registryMutex);
    return (*locks)[{output.device, output.inode}];
}

} // namespace

LineWriter::LineWriter(int fd, Options options)
    : fd_(fd)
    , options_(std::move(options))
{
}

LineWriter::~LineWriter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void LineWriter::write(std::string line)
{
    std::lock_guard lock(mutex_);
    if (queue_.empty() && !writing_) {
        if (const Output output = outputOf(fd_); output.regularFile) {
            ++accepted_;
            {
                std::lock_guard outputLocked(outputLock(output));
                writeAll(line);
            }
            ++finished_;
            return;
        }
    }
    // The oldest lines make room: what comes last says most about now.
    while (!queue_.empty() && queuedBytes_ + line.size() > options_.capacityBytes) {
        queuedBytes_ -= queue_.front().size();
        queue_.pop_front();
        ++dropped_;
        ++unreported_;
        ++finished_;
    }
    queuedBytes_ += line.size();
    queue_.push_back(std::move(line));
    ++accepted_;
    startLocked();
    wake_.notify_one();
}

void LineWriter::startLocked()
{
    if (thread_.joinable())
        return;
    // The writer takes no signal: they are the main thread's to handle, and a
    // write to a pipe whose reader is gone fails with EPIPE on this thread
    // instead of ending the process.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: the lines wait (and overrun) until one is.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool LineWriter::writeAll(const std::string& bytes)
{
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, at, left);
        if (n > 0) {
            at += n;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Someone made the shared description non-blocking: wait here,
            // on the writer's own thread, until the reader takes more.
            pollfd p {fd_, POLLOUT, 0};
            if (::poll(&p, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        return false; // the reader is gone, or the descriptor is closed
    }
    return true;
}

void LineWriter::run()
{
    pthread_setname_np(pthread_self(), options_.threadName.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        std::string batch = std::move(queue_.front());
        queue_.pop_front();
        std::uint64_t lines = 1;
        while (!queue_.empty() && batch.size() + queue_.front().size() <= kAtomicWrite) {
            batch += queue_.front();
            queue_.pop_front();
            ++lines;
        }
        queuedBytes_ -= batch.size();
        const std::uint64_t dropped = std::exchange(unreported_, 0);
        writing_ = true;
        lock.unlock();

        // The lines were dropped between what was written and what follows:
        // the notice goes exactly there.
        std::string notice;
        if (dropped > 0 && options_.dropNotice)
            notice = options_.dropNotice(dropped);
        {
            std::lock_guard outputLocked(outputLock(outputOf(fd_)));
            if (!notice.empty())
                writeAll(notice);
            writeAll(batch);
        }

        lock.lock();
        writing_ = false;
        finished_ += lines;
        ++writes_;
        progressed_.notify_all();
    }
}

bool LineWriter::flush(std::chrono::milliseconds stall, std::chrono::milliseconds bound)
{
    std::unique_lock lock(mutex_);
    const std::uint64_t target = accepted_;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Progress is a write that went through; lines dropped meanwhile are not.
    auto seen = writes_;
    auto since = std::chrono::steady_clock::now();
    while (finished_ < target) {
        const auto giveUp = std::min(deadline, since + stall);
        if (!progressed_.wait_until(lock, giveUp, [&] { return finished_ >= target || writes_ != seen; }))
            return false;
        if (writes_ != seen) {
            seen = writes_;
            since = std::chrono::steady_clock::now();
        }
    }
    return true;
}

std::uint64_t LineWriter::droppedLines() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

} // namespace qvr_ffmpeg_core::log
