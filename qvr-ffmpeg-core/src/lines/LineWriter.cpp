#include "qvr-ffmpeg-core/src/lines/LineWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <map>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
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

// The length of the well-formed UTF-8 character at the start of `text`, or 0
// when it does not start with one (a lone byte of another encoding, a
// character cut short).
std::size_t utf8Length(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continues = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return i < text.size() && byte(i) >= low && byte(i) <= high;
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return continues(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // No overlong forms, no surrogates.
        const bool second = lead == 0xE0 ? continues(1, 0xA0) : lead == 0xED ? continues(1, 0x80, 0x9F) : continues(1);
        return second && continues(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const bool second = lead == 0xF0 ? continues(1, 0x90) : lead == 0xF4 ? continues(1, 0x80, 0x8F) : continues(1);
        return second && continues(2) && continues(3) ? 4 : 0;
    }
    return 0;
}

bool isC0OrDelete(unsigned char byte)
{
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

// Whether the text holds anything escapeControls changes: any C0 control
// but the tab, DEL, or a byte of the range C1 controls take (which UTF-8 also
// uses within its characters: only then is a closer look needed).
bool mayNeedEscapes(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return isC0OrDelete(byte) || (byte >= 0x80 && byte <= 0x9F) || byte == 0xC2;
    });
}

// "\xNN" for a byte, "\u00NN" for a character (of the first 256).
void appendEscape(std::string& out, char kind, unsigned value)
{
    static const char digits[] = "0123456789abcdef";
    out.push_back('\\');
    out.push_back(kind);
    if (kind == 'u')
        out += "00";
    out.push_back(digits[(value >> 4) & 0xF]);
    out.push_back(digits[value & 0xF]);
}

} // namespace

std::string escapeControls(std::string_view text)
{
    if (!mayNeedEscapes(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (isC0OrDelete(byte)) {
            if (byte == '\n')
                out += "\\n";
            else if (byte == '\r')
                out += "\\r";
            else
                appendEscape(out, 'x', byte);
            ++at;
            continue;
        }
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
            ++at;
            continue;
        }
        const std::size_t length = utf8Length(text.substr(at));
        if (length == 0) {
            // A lone byte: a C1 control in an 8-bit encoding, or kept as it is.
            if (byte <= 0x9F)
                appendEscape(out, 'x', byte);
            else
                out.push_back(static_cast<char>(byte));
            ++at;
            continue;
        }
        const auto second = static_cast<unsigned char>(text[at + 1]);
        if (length == 2 && byte == 0xC2 && second <= 0x9F)
            appendEscape(out, 'u', second);
        else
            out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

namespace {

// A line, its line break at the end kept, the rest escaped.
std::string escapedLine(std::string line)
{
    if (!mayNeedEscapes(line))
        return line;
    const bool ended = !line.empty() && line.back() == '\n';
    std::string escaped = escapeControls(std::string_view(line).substr(0, line.size() - (ended ? 1 : 0)));
    if (ended)
        escaped.push_back('\n');
    return escaped;
}

// A line that has not ended is taken as it is once nothing more came for
// this long, or once it is this long.
constexpr int kUnfinishedLineMs = 100;
constexpr std::size_t kLongestLine = 64 * 1024;
// What one take reads at most, so that a thread writing without pause to the
// descriptor keeps no writer taking for ever.
constexpr std::size_t kMostTaken = 1u << 20;
// The room a captured stream's pipe is given, so that writers of the
// descriptor meet a full pipe only if the taking thread is held for long.
constexpr int kPipeRoom = 1 << 20;
// How long an abort waits for the lines on their way to the real standard
// error, at most.
constexpr int kAbortWaitMs = 1000;
// How long a write of the abort's last words waits for the reader, at most.
constexpr int kAbortWriteMs = 200;

} // namespace

// Standard output or error as a pipe of the process's own (see
// captureStandardStreams). Lives for the process.
struct CapturedStream {
    int readEnd = -1;
    int starting = -1;
    LineWriter* writer = nullptr;
    std::mutex mutex;
    std::string unfinished; // under the mutex
    std::atomic<bool> hasUnfinished {false};
    // Threads that have read bytes they have not queued yet.
    std::atomic<int> taking {0};

    // Takes what waits in the pipe into `into`, whole lines, and with
    // `unfinishedToo` a line not ended yet.
    void take(LineWriter& into, bool unfinishedToo);
};

namespace {

std::atomic<CapturedStream*> g_captured[3] {};
std::atomic<bool> g_aborting {false};

CapturedStream* capturedStream(int fd)
{
    if (fd != STDOUT_FILENO && fd != STDERR_FILENO)
        return nullptr;
    return g_captured[fd].load(std::memory_order_acquire);
}

} // namespace

void CapturedStream::take(LineWriter& into, bool unfinishedToo)
{
    if (g_aborting.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(mutex);
    ++taking;
    char buffer[16384];
    std::size_t taken = 0;
    while (taken < kMostTaken) {
        const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
        if (n > 0) {
            unfinished.append(buffer, static_cast<std::size_t>(n));
            taken += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    std::size_t start = 0;
    for (std::size_t end; (end = unfinished.find('\n', start)) != std::string::npos; start = end + 1)
        into.enqueue(escapedLine(unfinished.substr(start, end + 1 - start)));
    unfinished.erase(0, start);
    if (!unfinished.empty() && (unfinishedToo || unfinished.size() >= kLongestLine)) {
        unfinished.push_back('\n');
        into.enqueue(escapedLine(std::move(unfinished)));
        unfinished.clear();
    }
    hasUnfinished = !unfinished.empty();
    --taking;
}

int startingDescriptor(int fd)
{
    const CapturedStream* stream = capturedStream(fd);
    return stream != nullptr ? stream->starting : fd;
}

void takeCapturedLines()
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO})
        if (CapturedStream* stream = capturedStream(fd))
            stream->take(*stream->writer, true);
}

namespace {

// The thread that takes what comes through the pipes, as it comes.
void takeForEver(CapturedStream* output, CapturedStream* error)
{
    pthread_setname_np(pthread_self(), "log.capture");
    CapturedStream* const streams[] = {output, error};
    bool open[] = {true, true};
    for (;;) {
        pollfd ready[2];
        bool unfinished = false;
        for (int i = 0; i < 2; ++i) {
            ready[i] = {open[i] ? streams[i]->readEnd : -1, POLLIN, 0};
            unfinished = unfinished || streams[i]->hasUnfinished.load();
        }
        const int n = ::poll(ready, 2, unfinished ? kUnfinishedLineMs : -1);
        if (n < 0)
            continue; // EINTR; nothing else can fail here
        for (int i = 0; i < 2; ++i) {
            CapturedStream& stream = *streams[i];
            if (ready[i].revents & POLLIN) {
                stream.take(*stream.writer, false);
            } else if (ready[i].revents != 0) {
                // Every writing end is closed (someone closed the descriptor).
                stream.take(*stream.writer, true);
                open[i] = false;
            } else if (n == 0) {
                stream.take(*stream.writer, true);
            }
        }
    }
}

bool everythingOnItsWay()
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        const CapturedStream* stream = g_captured[fd].load();
        if (stream != nullptr && (stream->taking.load() != 0 || !stream->writer->idle()))
            return false;
    }
    return true;
}

// Only async-signal-safe calls. False when the reader took nothing for a
// while, or is gone.
bool writeWithin(int fd, const char* bytes, std::size_t length)
{
    while (length > 0) {
        pollfd p {fd, POLLOUT, 0};
        if (::poll(&p, 1, kAbortWriteMs) <= 0)
            return false;
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

void deliverCapturedLinesNow()
{
    // Nothing more is taken from the pipes: what a writer still writes gets
    // its moment; what waits in the pipes goes straight to where it belongs.
    g_aborting.store(true);
    const timespec step {0, 1000000};
    for (int waited = 0; waited < kAbortWaitMs && !everythingOnItsWay(); ++waited)
        ::nanosleep(&step, nullptr);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        const CapturedStream* stream = g_captured[fd].load();
        if (stream == nullptr)
            continue;
        // A line taken already, not ended yet, then what follows it. (Nothing
        // changes the line now: takes have ended, and no new one begins.)
        bool taking = writeWithin(stream->starting, stream->unfinished.data(), stream->unfinished.size());
        char buffer[PIPE_BUF];
        ssize_t n;
        while (taking && (n = ::read(stream->readEnd, buffer, sizeof buffer)) > 0)
            taking = writeWithin(stream->starting, buffer, static_cast<std::size_t>(n));
    }
}

namespace {

extern "C" void onAbort(int)
{
    const int saved = errno;
    deliverCapturedLinesNow();
    // The abort takes its course once this returns (the action is the
    // default again, and the signal waits while this runs).
    ::raise(SIGABRT);
    errno = saved;
}

} // namespace

bool captureStandardStreams(LineWriter& output, LineWriter& error)
{
    static std::mutex* once = new std::mutex;
    std::lock_guard lock(*once);
    if (g_captured[STDOUT_FILENO].load() != nullptr)
        return false;
    CapturedStream* made[3] = {};
    int writeEnds[3] = {-1, -1, -1};
    bool ready = true;
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        auto* stream = new CapturedStream;
        made[fd] = stream;
        stream->writer = fd == STDOUT_FILENO ? &output : &error;
        stream->starting = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        int ends[2];
        if (stream->starting < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
            ready = false;
            break;
        }
        stream->readEnd = ends[0];
        writeEnds[fd] = ends[1];
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        ::fcntl(ends[1], F_SETPIPE_SZ, kPipeRoom); // as much as is allowed, else what is
    }
    std::thread taker;
    if (ready) {
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            taker = std::thread(takeForEver, made[STDOUT_FILENO], made[STDERR_FILENO]);
        } catch (const std::system_error&) {
            ready = false;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    if (!ready) {
        for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
            for (int end : {writeEnds[fd], made[fd] ? made[fd]->readEnd : -1, made[fd] ? made[fd]->starting : -1})
                if (end >= 0)
                    ::close(end);
            delete made[fd];
        }
        return false;
    }
    // From here the writers write to the descriptors the process started with.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        g_captured[fd].store(made[fd], std::memory_order_release);
        ::dup2(writeEnds[fd], fd);
        ::close(writeEnds[fd]);
    }
    // Never joined: it lives as long as the process.
    taker.detach();

    struct sigaction action {};
    action.sa_handler = onAbort;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGABRT, &action, nullptr);
    return true;
}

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
    if (options_.escapeControls)
        line = escapedLine(std::move(line));
    // What this thread wrote to the descriptor itself comes first.
    if (CapturedStream* stream = capturedStream(fd_))
        stream->take(*this, false);
    enqueue(std::move(line));
}

void LineWriter::enqueue(std::string line)
{
    std::lock_guard lock(mutex_);
    if (queue_.empty() && !writing_) {
        if (const Output output = outputOf(target()); output.regularFile) {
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

int LineWriter::target() const
{
    return startingDescriptor(fd_);
}

bool LineWriter::idle() const noexcept
{
    return finished_.load(std::memory_order_acquire) == accepted_.load(std::memory_order_acquire);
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
        const ssize_t n = ::write(target(), at, left);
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
            pollfd p {target(), POLLOUT, 0};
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
            std::lock_guard outputLocked(outputLock(outputOf(target())));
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
    const std::uint64_t target = accepted_.load();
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
