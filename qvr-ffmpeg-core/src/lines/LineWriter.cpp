#include "qvr-ffmpeg-core/src/lines/LineWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <new>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <linux/kcmp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
// The room a captured stream's pipe is given, so that writers of the
// descriptor meet a full pipe only if the drainer is held for long.
constexpr int kPipeRoom = 1 << 20;
// The lines of the process's own writers go through a captured stream in
// frames, which the drainer passes on as they are (their control characters
// are escaped already, apart from the native core's colours): a NUL, 'P' for
// a part of a line or 'L' for its last part, the length in two bytes (low
// first), then the bytes. A frame is never longer than a pipe takes whole,
// so nothing another thread writes to the descriptor lands within one. (No
// text a library prints holds a NUL.)
constexpr char kFrameStart = '\0';
constexpr std::size_t kFrameHead = 4;
constexpr std::size_t kFrameMost = PIPE_BUF;
// A delivery the process asks for: how long the drainer waits for a reader
// that takes nothing, how long it goes on at most, and how long the process
// waits for its answer.
constexpr std::chrono::milliseconds kDeliveryStall {300};
constexpr std::chrono::milliseconds kDeliveryBound {2000};
constexpr int kDeliveryWaitMs = 2500;

} // namespace

// Standard output or error once captured (see captureStandardStreams).
// Lives for the process.
struct CapturedStream {
    // The descriptor the process was started with, kept (close-on-exec) to
    // tell what it is; nothing is written to it by the process any more.
    int starting = -1;
};

namespace {

std::atomic<CapturedStream*> g_captured[3] {};

// Deliveries asked for and made, in a page the process shares with the
// drainer: a delivery is made once `delivered` reaches its number.
struct Deliveries {
    std::atomic<std::uint64_t> requested {0};
    std::atomic<std::uint64_t> delivered {0};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
Deliveries* g_deliveries = nullptr;
// The process's end of the socket that wakes the drainer for a delivery.
std::atomic<int> g_wake {-1};

CapturedStream* capturedStream(int fd)
{
    if (fd != STDOUT_FILENO && fd != STDERR_FILENO)
        return nullptr;
    return g_captured[fd].load(std::memory_order_acquire);
}

// Whether descriptors `a` and `b` share one open file (`2>&1`, a terminal's
// descriptors as a shell hands them on): their lines then keep one order.
bool shareOneOpenFile(int a, int b)
{
    const pid_t self = ::getpid();
    const long compared = ::syscall(SYS_kcmp, self, self, KCMP_FILE, a, b);
    if (compared >= 0)
        return compared == 0;
    // Where the kernel does not compare: the same pipe or terminal, or the
    // same file at the same offset.
    struct stat first {};
    struct stat second {};
    if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0)
        return false;
    if (first.st_dev != second.st_dev || first.st_ino != second.st_ino)
        return false;
    return !S_ISREG(first.st_mode) || ::lseek(a, 0, SEEK_CUR) == ::lseek(b, 0, SEEK_CUR);
}

// What the drainer reads: one captured pipe, and the writer of the
// descriptor its bytes belong to.
struct Source {
    int readEnd = -1;
    LineWriter* into = nullptr;
    bool open = true;
    std::string read;   // bytes read, not looked at yet (a frame not whole yet)
    std::string raw;    // a line written to the descriptor itself, not ended yet
    std::string own;    // the parts of a writer's line so far
};

// Lines written to the descriptor itself, escaped, one line each.
void passRawLines(Source& source, bool unfinishedToo)
{
    std::size_t start = 0;
    for (std::size_t end; (end = source.raw.find('\n', start)) != std::string::npos; start = end + 1)
        source.into->enqueue(escapedLine(source.raw.substr(start, end + 1 - start)));
    source.raw.erase(0, start);
    if (!source.raw.empty() && (unfinishedToo || source.raw.size() >= kLongestLine)) {
        source.raw.push_back('\n');
        source.into->enqueue(escapedLine(std::move(source.raw)));
        source.raw.clear();
    }
}

// Passes on what was read: writers' lines as they are, the rest line by line.
// At the end of the pipe, what is left of a frame is taken as written.
void passOn(Source& source, bool atEnd)
{
    const std::string& bytes = source.read;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes[at] == kFrameStart && bytes.size() - at >= 2 && (bytes[at + 1] == 'P' || bytes[at + 1] == 'L')) {
            if (bytes.size() - at < kFrameHead)
                break;
            const std::size_t length = static_cast<unsigned char>(bytes[at + 2])
                                       | (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 3])) << 8);
            if (bytes.size() - at - kFrameHead < length)
                break;
            source.own.append(bytes, at + kFrameHead, length);
            if (bytes[at + 1] == 'L') {
                source.into->enqueue(std::move(source.own));
                source.own.clear();
            }
            at += kFrameHead + length;
            continue;
        }
        if (bytes[at] == kFrameStart && bytes.size() - at < 2 && !atEnd)
            break;
        std::size_t next = bytes.find(kFrameStart, at + 1);
        if (next == std::string::npos)
            next = bytes.size();
        source.raw.append(bytes, at, next - at);
        at = next;
        passRawLines(source, false);
    }
    if (atEnd && at < bytes.size()) {
        source.raw.append(bytes, at, std::string::npos);
        at = bytes.size();
    }
    source.read.erase(0, at);
    if (atEnd)
        passRawLines(source, true);
}

// Reads what waits in the source's pipe, up to `most` bytes; false at its end.
bool readFrom(Source& source, std::size_t most)
{
    char buffer[16384];
    std::size_t taken = 0;
    while (taken < most) {
        const ssize_t n = ::read(source.readEnd, buffer, std::min(sizeof buffer, most - taken));
        if (n > 0) {
            source.read.append(buffer, static_cast<std::size_t>(n));
            taken += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return false;
        break; // EAGAIN: nothing more for now
    }
    return true;
}

void endSource(Source& source)
{
    source.open = false;
    passOn(source, true);
}

// The drainer: a process of its own, forked before any thread runs, which
// takes what comes through the captured pipes as it comes and hands it to
// writers of the real descriptors (1 and 2 in this process), which drop the
// oldest lines for a reader that does not read rather than hold anyone up. It
// lives as long as anyone holds a pipe's writing end: the process, and any
// child that inherited the descriptors and outlives it. Never returns.
[[noreturn]] void drain(Source* sources, int count, int wake, Deliveries* deliveries)
{
    pollfd ready[3];
    bool wakeOpen = true;
    for (;;) {
        bool unfinished = false;
        bool anyOpen = false;
        for (int i = 0; i < count; ++i) {
            ready[i] = {sources[i].open ? sources[i].readEnd : -1, POLLIN, 0};
            unfinished = unfinished || !sources[i].raw.empty();
            anyOpen = anyOpen || sources[i].open;
        }
        if (!anyOpen)
            break;
        ready[count] = {wakeOpen ? wake : -1, POLLIN, 0};
        const int n = ::poll(ready, static_cast<nfds_t>(count + 1), unfinished ? kUnfinishedLineMs : -1);
        if (n < 0)
            continue; // EINTR; nothing else can fail here
        for (int i = 0; i < count; ++i) {
            Source& source = sources[i];
            if (ready[i].revents & POLLIN) {
                if (readFrom(source, 1u << 20))
                    passOn(source, false);
                else
                    endSource(source);
            } else if (ready[i].revents != 0) {
                endSource(source); // every writing end is closed
            } else if (n == 0) {
                passRawLines(source, true);
            }
        }
        if (ready[count].revents & POLLIN) {
            char requests[64];
            const ssize_t got = ::recv(wake, requests, sizeof requests, MSG_DONTWAIT);
            if (got == 0)
                wakeOpen = false;
            // Everything written before the request is in the pipes: what
            // waits there now, a line not ended included, goes out first.
            const std::uint64_t asked = deliveries->requested.load();
            for (int i = 0; i < count; ++i) {
                Source& source = sources[i];
                int waiting = 0;
                if (source.open && ::ioctl(source.readEnd, FIONREAD, &waiting) == 0 && waiting > 0)
                    if (!readFrom(source, static_cast<std::size_t>(waiting)))
                        source.open = false;
                passOn(source, !source.open);
                passRawLines(source, true);
            }
            for (int i = 0; i < count; ++i)
                sources[i].into->flush(kDeliveryStall, kDeliveryBound);
            std::uint64_t before = deliveries->delivered.load();
            while (before < asked && !deliveries->delivered.compare_exchange_weak(before, asked)) {
            }
        } else if (ready[count].revents != 0) {
            wakeOpen = false; // the process and its own are gone
        }
    }
    for (int i = 0; i < count; ++i)
        sources[i].into->flush(kDeliveryStall, kDeliveryBound);
    // Threads held in a write nobody takes end with the process.
    ::_exit(0);
}

// Closes every descriptor of the drainer but those in `keep` (sorted).
void closeAllBut(std::initializer_list<int> keep)
{
    int from = 0;
    for (int fd : keep) {
        if (fd > from)
            ::close_range(static_cast<unsigned>(from), static_cast<unsigned>(fd - 1), 0);
        from = fd + 1;
    }
    ::close_range(static_cast<unsigned>(from), ~0u, 0);
}

// Moves descriptor `fd` to `to` (which must be free or unimportant).
int moveTo(int fd, int to)
{
    if (fd == to)
        return to;
    ::dup2(fd, to);
    return to;
}

[[noreturn]] void becomeTheDrainer(int outputRead, int errorRead, int wake, Deliveries* deliveries,
                                   const LineWriter::Options& outputOptions,
                                   const LineWriter::Options& errorOptions)
{
    ::prctl(PR_SET_NAME, "lumivex.output", 0, 0, 0);
    // The signals meant for the process (Ctrl+C, a hang-up, a quit) do not
    // end what delivers its last lines; a terminal that stops background
    // writers does not stop it once the process has gone.
    for (int number = 1; number < NSIG; ++number) {
        if (number == SIGKILL || number == SIGSTOP)
            continue;
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        const bool ignored = number == SIGINT || number == SIGTERM || number == SIGHUP || number == SIGQUIT
                             || number == SIGPIPE || number == SIGTTOU;
        action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
        ::sigaction(number, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Only the real descriptors, the pipes and the wake-up are kept, in
    // places of their own; standard input becomes /dev/null.
    const int base = 3;
    int fds[3] = {outputRead, errorRead, wake};
    for (int& fd : fds)
        if (fd >= 0)
            fd = ::fcntl(fd, F_DUPFD, 10);
    const int nullInput = ::open("/dev/null", O_RDONLY);
    if (nullInput >= 0)
        moveTo(nullInput, STDIN_FILENO);
    outputRead = moveTo(fds[0], base);
    errorRead = fds[1] >= 0 ? moveTo(fds[1], base + 1) : -1;
    wake = moveTo(fds[2], base + 2);
    closeAllBut({0, 1, 2, base, base + 1, base + 2});
    if (errorRead < 0)
        ::close(base + 1);

    // With one pipe for both, the lines go to the one open file through
    // standard error's writer.
    static Source sources[2];
    int count = 0;
    const auto add = [&](int readEnd, LineWriter* into) {
        sources[count].readEnd = readEnd;
        sources[count].into = into;
        ++count;
    };
    if (errorRead < 0) {
        add(outputRead, new LineWriter(STDERR_FILENO, errorOptions));
    } else {
        add(outputRead, new LineWriter(STDOUT_FILENO, outputOptions));
        add(errorRead, new LineWriter(STDERR_FILENO, errorOptions));
    }
    drain(sources, count, wake, deliveries);
}

} // namespace

int startingDescriptor(int fd)
{
    const CapturedStream* stream = capturedStream(fd);
    return stream != nullptr ? stream->starting : fd;
}

void deliverCapturedLinesNow()
{
    Deliveries* const deliveries = g_deliveries;
    const int wake = g_wake.load();
    if (deliveries == nullptr || wake < 0)
        return;
    const int saved = errno;
    const std::uint64_t mine = deliveries->requested.fetch_add(1) + 1;
    const char request = 1;
    // A full socket already holds a request the drainer has not read.
    if (::send(wake, &request, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        errno = saved;
        return; // the drainer is gone
    }
    for (int waited = 0; waited < kDeliveryWaitMs && deliveries->delivered.load() < mine; ++waited) {
        pollfd gone {wake, 0, 0};
        if (::poll(&gone, 1, 1) > 0 && (gone.revents & (POLLHUP | POLLERR)) != 0)
            break;
    }
    errno = saved;
}

namespace {

// The signals that end the process at once by default, after a fault or from
// outside; SIGINT, SIGTERM and SIGHUP are the program's own to handle.
constexpr int kEndingSignals[] = {SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS, SIGXCPU, SIGXFSZ};
struct sigaction g_before[NSIG];

bool isFault(int number)
{
    return number == SIGSEGV || number == SIGBUS || number == SIGFPE || number == SIGILL;
}

// A process that ends by a signal (a fault, an abort's last words, a kill)
// delivers what it wrote before, then ends as it would have: by the signal,
// or through the handler that was in place before (a checked build's
// sanitizer, which reports the fault).
extern "C" void onEndingSignal(int number, siginfo_t* info, void*)
{
    const int saved = errno;
    deliverCapturedLinesNow();
    ::sigaction(number, &g_before[number], nullptr);
    const bool handledBefore = g_before[number].sa_handler != SIG_DFL;
    // A fault repeats as this returns, now to what handled it before, with
    // its own context; any other signal is sent again, and comes as this
    // returns (it is held while this runs).
    if (!(handledBefore && isFault(number) && info != nullptr && info->si_code > 0))
        ::raise(number);
    errno = saved;
}

} // namespace

bool captureStandardStreams(LineWriter& output, LineWriter& error)
{
    static std::mutex* once = new std::mutex;
    std::lock_guard lock(*once);
    if (g_captured[STDOUT_FILENO].load() != nullptr)
        return false;
    const bool shared = shareOneOpenFile(STDOUT_FILENO, STDERR_FILENO);
    int outputPipe[2] = {-1, -1};
    int errorPipe[2] = {-1, -1};
    int wake[2] = {-1, -1};
    auto* stream = new CapturedStream[2];
    stream[0].starting = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    stream[1].starting = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    void* page = ::mmap(nullptr, sizeof(Deliveries), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    bool ready = stream[0].starting >= 0 && stream[1].starting >= 0 && page != MAP_FAILED
                 && ::pipe2(outputPipe, O_CLOEXEC) == 0 && (shared || ::pipe2(errorPipe, O_CLOEXEC) == 0)
                 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wake) == 0;
    pid_t drainer = -1;
    if (ready) {
        for (int end : {outputPipe[1], errorPipe[1]})
            if (end >= 0)
                ::fcntl(end, F_SETPIPE_SZ, kPipeRoom); // as much as is allowed, else what is
        // The drainer takes what is there and goes back to waiting.
        for (int end : {outputPipe[0], errorPipe[0]})
            if (end >= 0)
                ::fcntl(end, F_SETFL, O_NONBLOCK);
        auto* deliveries = new (page) Deliveries;
        // What the C library holds for the streams goes out once, from here.
        std::fflush(stdout);
        std::fflush(stderr);
        drainer = ::fork();
        if (drainer == 0)
            becomeTheDrainer(outputPipe[0], errorPipe[0], wake[1], deliveries, output.options(), error.options());
        ready = drainer > 0;
        if (ready)
            g_deliveries = deliveries;
    }
    for (int end : {outputPipe[0], errorPipe[0], wake[1]})
        if (end >= 0)
            ::close(end);
    if (!ready) {
        for (int end : {outputPipe[1], errorPipe[1], wake[0], stream[0].starting, stream[1].starting})
            if (end >= 0)
                ::close(end);
        if (page != MAP_FAILED)
            ::munmap(page, sizeof(Deliveries));
        delete[] stream;
        return false;
    }
    // From here what is written to 1 and 2 goes to the drainer, which alone
    // holds the real descriptors' other copies.
    g_wake.store(wake[0]);
    ::dup2(outputPipe[1], STDOUT_FILENO);
    ::dup2(shared ? outputPipe[1] : errorPipe[1], STDERR_FILENO);
    for (int end : {outputPipe[1], errorPipe[1]})
        if (end >= 0)
            ::close(end);
    g_captured[STDOUT_FILENO].store(&stream[0], std::memory_order_release);
    g_captured[STDERR_FILENO].store(&stream[1], std::memory_order_release);

    for (int number : kEndingSignals) {
        if (::sigaction(number, nullptr, &g_before[number]) != 0 || g_before[number].sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_sigaction = onEndingSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigaction(number, &action, nullptr);
    }
    deliverCapturedLinesAtExit();
    return true;
}

void deliverCapturedLinesAtExit()
{
    static std::atomic<bool> registered {false};
    if (registered.exchange(true))
        return;
    std::atexit([] {
        // The C library's last flush of the streams comes after this.
        std::fflush(stdout);
        std::fflush(stderr);
        deliverCapturedLinesNow();
    });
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
    if (capturedStream(fd_) != nullptr) {
        writeFramed(line);
        return;
    }
    enqueue(std::move(line));
}

void LineWriter::writeFramed(const std::string& line)
{
    // The drainer always reads the pipe: written at once, on the caller's
    // thread, so that whatever the thread writes to the descriptor itself
    // before and after keeps its place around the line.
    ++accepted_;
    std::string frames;
    frames.reserve(line.size() + (line.size() / (kFrameMost - kFrameHead) + 1) * kFrameHead);
    std::size_t at = 0;
    do {
        const std::size_t length = std::min(line.size() - at, kFrameMost - kFrameHead);
        const bool last = at + length == line.size();
        frames.push_back(kFrameStart);
        frames.push_back(last ? 'L' : 'P');
        frames.push_back(static_cast<char>(length & 0xFF));
        frames.push_back(static_cast<char>(length >> 8));
        frames.append(line, at, length);
        at += length;
    } while (at < line.size());
    {
        // One frame a write: a pipe takes each whole.
        std::lock_guard outputLocked(outputLock(outputOf(fd_)));
        for (std::size_t sent = 0; sent < frames.size();) {
            const std::size_t length = static_cast<unsigned char>(frames[sent + 2])
                                       | (static_cast<std::size_t>(static_cast<unsigned char>(frames[sent + 3])) << 8);
            if (!writeAll(frames.substr(sent, kFrameHead + length)))
                break; // the drainer is gone
            sent += kFrameHead + length;
        }
    }
    ++finished_;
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
    return fd_;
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
    if (!thread_.joinable() && !queue_.empty())
        startLocked();
    if (!thread_.joinable()) {
        // The system refused the writer its thread (a task limit reached):
        // nobody else will ever write what waits, often the last words of a
        // start that failed for that very reason. Written here, a piece at a
        // time and only as the reader makes room for it, within the bound.
        while (!queue_.empty()) {
            std::string line = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= line.size();
            bool whole = true;
            {
                std::lock_guard outputLocked(outputLock(outputOf(this->target())));
                for (std::size_t at = 0; whole && at < line.size();) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now());
                    pollfd room {this->target(), POLLOUT, 0};
                    if (left.count() <= 0 || ::poll(&room, 1, static_cast<int>(left.count())) <= 0
                        || (room.revents & POLLOUT) == 0) {
                        whole = false;
                        break;
                    }
                    const std::size_t length = std::min<std::size_t>(line.size() - at, PIPE_BUF);
                    const ssize_t n = ::write(this->target(), line.data() + at, length);
                    if (n > 0)
                        at += static_cast<std::size_t>(n);
                    else if (!(n < 0 && (errno == EINTR || errno == EAGAIN)))
                        whole = false;
                }
            }
            ++finished_;
            ++writes_;
            if (!whole) {
                // The rest would not be taken either.
                while (!queue_.empty()) {
                    queuedBytes_ -= queue_.front().size();
                    queue_.pop_front();
                    ++dropped_;
                    ++finished_;
                }
                return false;
            }
        }
        return finished_ >= target;
    }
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
