#include "qvr-ffmpeg-core/src/lines/LineWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include <sys/random.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

// The room a captured stream's pipe is given, so that writers of the
// descriptor meet a full pipe only if the helper is held for long.
constexpr int kPipeRoom = 1 << 20;
// The lines of the process's own writers go through a captured stream in
// frames, which the helper passes on as they are (their control characters
// are escaped already, apart from the native core's colours): a marker of
// random bytes chosen when the streams are captured, 'P' for a part of a line
// or 'L' for its last part, the length in two bytes (low first), then the
// bytes. Everything else in the pipe (what libraries and children write to
// the descriptors themselves) passes on byte for byte, as it comes.
//
// A frame is written in one write and is never longer than a pipe takes
// whole, so it is in the pipe entire or not at all: bytes that begin like a
// frame but stand at the end of all the pipe holds are no frame, and go on at
// once as what they are. No other writer can make the marker but by chance.
constexpr std::size_t kMarkerSize = 16;
constexpr std::size_t kFrameHead = kMarkerSize + 3;
constexpr std::size_t kFrameMost = PIPE_BUF;
// A delivery the process asks for: how long the helper waits for a reader
// that takes nothing, how long it goes on at most, and how long the process
// waits for its answers.
constexpr std::chrono::milliseconds kDeliveryStall {300};
constexpr std::chrono::milliseconds kDeliveryBound {2000};
constexpr int kDeliveryWaitMs = 2500;
constexpr int kDeliveryRounds = 4;
// While it waits, how often the process looks whether the helper is stopped.
constexpr int kStoppedCheckMs = 25;
// The helper's name, as `ps`, `top` and `pgrep` show it.
constexpr char kHelperName[] = "lumivex.output";
// The helper's one word to the process, once it has its writers' threads or
// was refused them; and how long the process waits for it at most (a
// helper that has not answered by then is taken as it is).
constexpr char kHelperReady = 'R';
constexpr char kHelperRefused = 'N';
constexpr int kHelperAnswerBoundMs = 10000;

} // namespace

// Standard output or error once captured (see captureStandardStreams).
// Lives for the process.
struct CapturedStream {
    // The descriptor the process was started with, kept (close-on-exec) to
    // tell what it is and to go back to should the helper go.
    int starting = -1;
    // The process's own writing end of the stream's pipe, a description of
    // its own that never blocks: the writers' frames go there, and never make
    // a caller wait for a helper that is held.
    int ownEnd = -1;
    // The one writer that puts frames into the pipe, for every writer of the
    // stream (and, when output and error share the pipe, for both streams'):
    // a line that cannot go at once waits in its queue, and every line given
    // after it, on either stream, waits behind it. So what one thread writes
    // reaches the pipe in the order written, whichever writer it wrote to.
    LineWriter* carrier = nullptr;
};

namespace {

std::atomic<CapturedStream*> g_captured[3] {};
// Both streams, once captured, also after the helper has gone.
CapturedStream* g_streams = nullptr;
std::atomic<bool> g_restored {false};
char g_marker[kMarkerSize];
pid_t g_helper = -1;
// The writer of standard error given at the capture: it tells that the
// helper has gone.
LineWriter* g_errorWriter = nullptr;

std::string_view marker()
{
    return {g_marker, kMarkerSize};
}

// Deliveries asked for and made, in a page the process shares with the
// helper: a delivery is made once `delivered` reaches its number.
struct Deliveries {
    std::atomic<std::uint64_t> requested {0};
    std::atomic<std::uint64_t> delivered {0};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
Deliveries* g_deliveries = nullptr;
// The process's end of the socket that wakes the helper for a delivery; it
// hangs up when the helper is gone.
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

// The helper has gone, and its pipes take nothing any more: descriptors 1
// and 2 go back to what the process was started with, and the writers write
// there themselves again. Once; true for the call that did it.
// Async-signal-safe.
bool restoreStartingDescriptors()
{
    CapturedStream* streams = g_streams;
    if (streams == nullptr || g_restored.exchange(true))
        return false;
    g_wake.store(-1);
    // The descriptors first: a writer that still finds the stream captured
    // writes into the pipe, fails, and finds it restored.
    ::dup2(streams[0].starting, STDOUT_FILENO);
    ::dup2(streams[1].starting, STDERR_FILENO);
    g_captured[STDOUT_FILENO].store(nullptr, std::memory_order_release);
    g_captured[STDERR_FILENO].store(nullptr, std::memory_order_release);
    return true;
}

// What one line becomes in a captured stream: its frames.
std::string framed(std::string_view line)
{
    std::string frames;
    frames.reserve(line.size() + (line.size() / (kFrameMost - kFrameHead) + 1) * kFrameHead);
    std::size_t at = 0;
    do {
        const std::size_t length = std::min(line.size() - at, kFrameMost - kFrameHead);
        const bool last = at + length == line.size();
        frames.append(marker());
        frames.push_back(last ? 'L' : 'P');
        frames.push_back(static_cast<char>(length & 0xFF));
        frames.push_back(static_cast<char>(length >> 8));
        frames.append(line, at, length);
        at += length;
    } while (at < line.size());
    return frames;
}

// The length of the frame at the start of `frames` (made by `framed`).
std::size_t frameLength(std::string_view frames)
{
    return kFrameHead + (static_cast<unsigned char>(frames[kMarkerSize + 1])
                         | (static_cast<std::size_t>(static_cast<unsigned char>(frames[kMarkerSize + 2])) << 8));
}

// The line that `frames` carry.
std::string unframed(std::string_view frames)
{
    std::string line;
    while (frames.size() >= kFrameHead) {
        const std::size_t length = std::min(frameLength(frames), frames.size());
        line.append(frames.substr(kFrameHead, length - kFrameHead));
        frames.remove_prefix(length);
    }
    return line;
}

enum class Sent { all, wouldWait, gone };

// Writes `frames` into a captured stream's pipe through `fd` (non-blocking),
// one write each; `sent` counts the bytes of the frames gone. With `wait`,
// waits for room, else stops where the pipe is full.
Sent sendFrames(int fd, std::string_view frames, std::size_t& sent, bool wait)
{
    while (sent < frames.size()) {
        const std::size_t length = frameLength(frames.substr(sent));
        const ssize_t n = ::write(fd, frames.data() + sent, length);
        if (n == static_cast<ssize_t>(length)) {
            sent += length;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait)
                return Sent::wouldWait;
            pollfd room {fd, POLLOUT, 0};
            if (::poll(&room, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        return Sent::gone; // the helper is gone (EPIPE)
    }
    return Sent::all;
}

// What the helper reads: one captured pipe, and the writer of the descriptor
// its bytes belong to.
struct Source {
    int readEnd = -1;
    LineWriter* into = nullptr;
    bool open = true;
    std::string read; // bytes read that may be the start of a frame not read whole yet
    std::string own;  // the parts of a writer's line so far
};

void passRaw(Source& source, std::string_view bytes)
{
    if (!bytes.empty())
        source.into->enqueue(std::string(bytes));
}

// Passes on what was read: writers' lines as they are, and everything else as
// it is, at once. With `drained` (the pipe held nothing more), bytes that
// began like a frame but were not one go on too.
void passOn(Source& source, bool drained)
{
    const std::string& bytes = source.read;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t found = bytes.find(marker(), at);
        if (found == std::string::npos) {
            // A marker may begin in the last bytes, its rest still in the pipe.
            std::size_t keep = 0;
            if (!drained) {
                for (std::size_t k = std::min(kMarkerSize - 1, bytes.size() - at); k > 0 && keep == 0; --k)
                    if (bytes.compare(bytes.size() - k, k, g_marker, k) == 0)
                        keep = k;
            }
            passRaw(source, std::string_view(bytes).substr(at, bytes.size() - keep - at));
            at = bytes.size() - keep;
            break;
        }
        passRaw(source, std::string_view(bytes).substr(at, found - at));
        at = found;
        const std::size_t left = bytes.size() - at;
        if (left < kFrameHead && !drained)
            break;
        const std::size_t length = left < kFrameHead ? 0 : frameLength(std::string_view(bytes).substr(at)) - kFrameHead;
        const char kind = left < kFrameHead ? '\0' : bytes[at + kMarkerSize];
        const bool frame = left >= kFrameHead && (kind == 'P' || kind == 'L') && length <= kFrameMost - kFrameHead;
        if (frame && left - kFrameHead < length && !drained)
            break;
        if (!frame || left - kFrameHead < length) {
            // No frame after all: its first byte is what it seems.
            passRaw(source, std::string_view(bytes).substr(at, 1));
            ++at;
            continue;
        }
        source.own.append(bytes, at + kFrameHead, length);
        if (kind == 'L') {
            source.into->enqueue(std::move(source.own));
            source.own.clear();
        }
        at += kFrameHead + length;
    }
    source.read.erase(0, at);
}

enum class Read { more, drained, ended };

// Reads what waits in the source's pipe, up to `most` bytes.
Read readFrom(Source& source, std::size_t most)
{
    char buffer[65536];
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
        return n == 0 ? Read::ended : Read::drained; // EAGAIN: nothing more for now
    }
    return Read::more;
}

// Reads and passes on what the source's pipe holds.
void take(Source& source, std::size_t most)
{
    const Read read = readFrom(source, most);
    passOn(source, read != Read::more);
    if (read != Read::ended)
        return;
    source.open = false;
    // A line the process did not finish writing.
    if (!source.own.empty()) {
        source.own.push_back('\n');
        source.into->enqueue(std::move(source.own));
        source.own.clear();
    }
}

// The player the helper's signals go on to (see becomeTheDrainer).
pid_t g_player = -1;
int g_playerHandle = -1;
// A signal that ends the helper, once the player has gone; 0 while none came.
volatile sig_atomic_t g_ending = 0;
// The signals passed on are held but while the helper waits for the pipes:
// one that comes while it passes on what they held is taken at the next wait.
sigset_t g_whileWaiting;

extern "C" void passToPlayer(int number)
{
    const int saved = errno;
    // A process's children go to another parent as it ends: while the
    // player is the parent, it lives (or is ending) and takes the signal.
    bool passed = false;
    if (::getppid() == g_player) {
        passed = g_playerHandle >= 0 ? ::syscall(SYS_pidfd_send_signal, g_playerHandle, number, nullptr, 0) == 0
                                     : ::kill(g_player, number) == 0;
    }
    // Once the player has gone, a signal that asks for an end (a user's
    // Ctrl+C, a kill by name, a hang-up) is the helper's own: it is held
    // only by a child that kept the player's outputs.
    if (!passed && number != SIGQUIT)
        g_ending = number;
    errno = saved;
}

// The helper: a process of its own, forked before any thread runs, which
// takes what comes through the captured pipes as it comes and hands it to
// writers of the real descriptors (1 and 2 in this process), which drop the
// oldest for a reader that does not read rather than hold anyone up. It
// lives as long as anyone holds a pipe's writing end: the process, and any
// child that inherited the descriptors and outlives it. Never returns.
// The helper's end on a signal that came once the player had gone (see
// passToPlayer): what the pipes hold now goes on, within the delivery's
// bound (a child that keeps writing does not hold the end up), and the
// helper ends by the signal.
[[noreturn]] void endOnSignal(Source* sources, int count, int number)
{
    for (int i = 0; i < count; ++i) {
        Source& source = sources[i];
        int held = 0;
        if (source.open && ::ioctl(source.readEnd, FIONREAD, &held) == 0 && held > 0)
            take(source, static_cast<std::size_t>(held));
        passOn(source, true);
        // A line the process did not finish writing.
        if (!source.own.empty()) {
            source.own.push_back('\n');
            source.into->enqueue(std::move(source.own));
            source.own.clear();
        }
    }
    for (int i = 0; i < count; ++i)
        sources[i].into->flush(kDeliveryStall, kDeliveryBound);
    ::signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(number);
    ::_exit(128 + number);
}

[[noreturn]] void drain(Source* sources, int count, int wake, Deliveries* deliveries)
{
    pollfd ready[3];
    bool wakeOpen = true;
    for (;;) {
        if (const int number = g_ending; number != 0)
            endOnSignal(sources, count, number);
        bool anyOpen = false;
        for (int i = 0; i < count; ++i) {
            ready[i] = {sources[i].open ? sources[i].readEnd : -1, POLLIN, 0};
            anyOpen = anyOpen || sources[i].open;
        }
        if (!anyOpen)
            break;
        ready[count] = {wakeOpen ? wake : -1, POLLIN, 0};
        // The signals passed on come only here, so none is missed between
        // the look at g_ending and the wait.
        if (::ppoll(ready, static_cast<nfds_t>(count + 1), nullptr, &g_whileWaiting) < 0)
            continue; // EINTR; nothing else can fail here
        for (int i = 0; i < count; ++i) {
            if (ready[i].revents != 0)
                take(sources[i], 1u << 20);
        }
        if (ready[count].revents & POLLIN) {
            char requests[64];
            const ssize_t got = ::recv(wake, requests, sizeof requests, MSG_DONTWAIT);
            if (got == 0)
                wakeOpen = false;
            // Everything written before the request is in the pipes: all they
            // hold goes out first.
            const std::uint64_t asked = deliveries->requested.load();
            for (int i = 0; i < count; ++i) {
                Source& source = sources[i];
                while (source.open && readFrom(source, SIZE_MAX) == Read::more) {
                }
                if (source.open)
                    take(source, SIZE_MAX);
                else
                    passOn(source, true);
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

// Closes every descriptor of the helper but those in `keep` (sorted).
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
    if (fd == to || fd < 0)
        return fd;
    ::dup2(fd, to);
    return to;
}

// Writes `number` in decimal at `out`; the end of what was written.
char* decimal(char* out, long number)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

// The command line of the helper: its own words where the player's command
// line was (its arguments, and the environment after them when the words
// need the room), so that `ps` and `pgrep -f` tell it from the player and
// nothing meant for the player by its command line finds it.
void nameTheHelper(pid_t player)
{
    // The name last: once it shows, so does the command line.
    struct Named {
        ~Named() { ::prctl(PR_SET_NAME, kHelperName, 0, 0, 0); }
    } named;
    char stat[2048];
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0)
        return;
    stat[n] = '\0';
    // After the name (which may hold anything): fields 3 on; the arguments'
    // and the environment's places are fields 48 to 51.
    const char* at = std::strrchr(stat, ')');
    unsigned long places[4] = {};
    for (int field = 2; at != nullptr && field <= 50; ++field) {
        at = std::strchr(at + 1, ' ');
        if (at != nullptr && field >= 47)
            places[field - 47] = std::strtoul(at + 1, nullptr, 10);
    }
    const unsigned long argumentsStart = places[0];
    const unsigned long argumentsEnd = places[1];
    const unsigned long room = (places[2] == argumentsEnd ? places[3] : argumentsEnd) - argumentsStart;
    if (at == nullptr || argumentsStart == 0 || argumentsEnd <= argumentsStart || room < 2)
        return;
    char title[128];
    char* end = title;
    for (const char* word : {kHelperName, ": the output helper of process "})
        end = ::stpcpy(end, word);
    end = decimal(end, player);
    const std::size_t length = std::min(static_cast<std::size_t>(end - title), static_cast<std::size_t>(room - 1));
    auto* place = reinterpret_cast<char*>(argumentsStart);
    std::memcpy(place, title, length);
    // The rest of the arguments' place is cleared; the title ends there, or in
    // the environment's place when it runs on into it.
    const std::size_t clearedTo =
        std::min(std::max(static_cast<std::size_t>(argumentsEnd - argumentsStart), length + 1), static_cast<std::size_t>(room));
    std::memset(place + length, 0, clearedTo - length);
}

[[noreturn]] void becomeTheDrainer(pid_t player, int outputRead, int errorRead, int wake, Deliveries* deliveries,
                                   const LineWriter::Options& outputOptions,
                                   const LineWriter::Options& errorOptions)
{
    nameTheHelper(player);
    g_player = player;
    g_playerHandle = static_cast<int>(::syscall(SYS_pidfd_open, player, 0));
    if (::getppid() != player && g_playerHandle >= 0) {
        ::close(g_playerHandle); // the player has gone already
        g_playerHandle = -1;
    }
    // The signals meant for the player (Ctrl+C, a hang-up, a quit, a kill by
    // name) go on to it while it lives, and never end what delivers its last
    // lines; a terminal that stops background writers does not stop it once
    // the process has gone. A signal the player was started ignoring (SIGINT
    // and SIGHUP under nohup or as a script's background job: the helper is
    // forked before the player sets up any of its own) stays ignored here, as
    // it does in the player: neither of them ends on it.
    for (int number = 1; number < NSIG; ++number) {
        if (number == SIGKILL || number == SIGSTOP)
            continue;
        struct sigaction started {};
        if (::sigaction(number, nullptr, &started) == 0 && (started.sa_flags & SA_SIGINFO) == 0
            && started.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        const bool passed = number == SIGINT || number == SIGTERM || number == SIGHUP || number == SIGQUIT;
        const bool ignored = number == SIGPIPE || number == SIGTTOU;
        action.sa_handler = passed ? passToPlayer : ignored ? SIG_IGN : SIG_DFL;
        ::sigaction(number, &action, nullptr);
    }
    sigemptyset(&g_whileWaiting);
    sigset_t passedOn;
    sigemptyset(&passedOn);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&passedOn, number);
    ::sigprocmask(SIG_SETMASK, &passedOn, nullptr);
    // Only the real descriptors, the pipes, the wake-up and the player's
    // handle are kept, in places of their own; standard input becomes
    // /dev/null.
    const int base = 3;
    int fds[4] = {outputRead, errorRead, wake, g_playerHandle};
    for (int& fd : fds)
        if (fd >= 0)
            fd = ::fcntl(fd, F_DUPFD, 10);
    const int nullInput = ::open("/dev/null", O_RDONLY);
    if (nullInput >= 0)
        moveTo(nullInput, STDIN_FILENO);
    outputRead = moveTo(fds[0], base);
    errorRead = moveTo(fds[1], base + 1);
    wake = moveTo(fds[2], base + 2);
    g_playerHandle = moveTo(fds[3], base + 3);
    closeAllBut({0, 1, 2, base, base + 1, base + 2, base + 3});
    for (int i = 1; i <= 3; ++i)
        if (fds[i] < 0)
            ::close(base + i);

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
    // The writers' threads are made now, while the process waits for this
    // answer before it makes any thread of its own. Made later, with the
    // first line, a task limit the process has filled meanwhile would refuse
    // them, and every line would wait here for good while the process runs
    // on. Without them there is no helper: the process keeps its streams.
    bool threads = true;
    for (int i = 0; i < count; ++i)
        threads = !sources[i].into->startThread() && threads;
    const char answer = threads ? kHelperReady : kHelperRefused;
    [[maybe_unused]] const ssize_t told = ::send(wake, &answer, 1, MSG_NOSIGNAL);
    if (!threads)
        ::_exit(0);
    drain(sources, count, wake, deliveries);
}

// Watches for the helper's end while the process lives: should it go (killed,
// out of memory), the process reaps it, writes to what it was started with
// again and says so, once.
void watchTheHelper(int wake)
{
    pthread_setname_np(pthread_self(), "output.watch");
    for (;;) {
        pollfd gone {wake, POLLIN | POLLRDHUP, 0};
        if (::poll(&gone, 1, -1) < 0)
            continue; // EINTR
        char byte;
        // Past its answer at the capture, the helper writes nothing here:
        // anything readable is its end.
        if ((gone.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0 || ::recv(wake, &byte, 1, MSG_DONTWAIT) == 0)
            break;
    }
    restoreStartingDescriptors();
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(g_helper, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    std::string how = "ended";
    if (reaped == g_helper && WIFSIGNALED(status))
        how = "was ended by signal " + std::to_string(WTERMSIG(status));
    else if (reaped == g_helper && WIFEXITED(status))
        how = "ended with status " + std::to_string(WEXITSTATUS(status));
    const std::string text = "The output helper (process " + std::to_string(g_helper) + ") " + how
                             + ": standard output and error are written directly from now on";
    LineWriter& error = *g_errorWriter;
    error.enqueue(error.options().warningLine ? error.options().warningLine(text) : text + "\n");
}

// Whether the helper is stopped (SIGSTOP, a debugger): it delivers nothing
// until it goes on. Async-signal-safe.
bool helperStopped()
{
    char path[48] = "/proc/";
    char* end = decimal(path + 6, g_helper);
    std::strcpy(end, "/stat");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char stat[512];
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    stat[n] = '\0';
    const char* named = std::strrchr(stat, ')');
    return named != nullptr && named[1] == ' ' && (named[2] == 'T' || named[2] == 't');
}

// Whether the captured pipes hold bytes the helper has not read.
bool pipesHoldBytes()
{
    CapturedStream* streams = g_streams;
    for (int i = 0; streams != nullptr && i < 2; ++i) {
        int waiting = 0;
        if (::ioctl(streams[i].ownEnd, FIONREAD, &waiting) == 0 && waiting > 0)
            return true;
    }
    return false;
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
    // What other threads write meanwhile is asked for again, a few times
    // within the bound, until the pipes are empty (a child that never stops
    // writing does not hold the end up).
    bool stalled = false;
    int waited = 0;
    int rounds = 0;
    do {
        const std::uint64_t mine = deliveries->requested.fetch_add(1) + 1;
        const char request = 1;
        // A full socket already holds a request the helper has not read.
        if (::send(wake, &request, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            errno = saved;
            return; // the helper is gone
        }
        for (; waited < kDeliveryWaitMs && deliveries->delivered.load() < mine; ++waited) {
            pollfd gone {wake, 0, 0};
            if (::poll(&gone, 1, 1) > 0 && (gone.revents & (POLLHUP | POLLERR)) != 0) {
                errno = saved;
                return;
            }
            if (waited % kStoppedCheckMs == kStoppedCheckMs - 1 && helperStopped())
                break;
        }
        stalled = deliveries->delivered.load() < mine;
    } while (!stalled && waited < kDeliveryWaitMs && ++rounds < kDeliveryRounds && pipesHoldBytes());
    if (stalled && g_streams != nullptr && !g_restored.load()) {
        // The process ends without its helper's answer (held, or too slow):
        // what it still writes goes into the pipes while they have room, and
        // never holds the end up.
        ::dup2(g_streams[0].ownEnd, STDOUT_FILENO);
        ::dup2(g_streams[1].ownEnd, STDERR_FILENO);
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

// Random bytes for the frames' marker.
void chooseMarker()
{
    std::size_t got = 0;
    while (got < kMarkerSize) {
        const ssize_t n = ::getrandom(g_marker + got, kMarkerSize - got, GRND_NONBLOCK);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got == kMarkerSize)
        return;
    // No randomness to be had yet: the clock, the process and an address.
    std::uint64_t mixed = static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ (static_cast<std::uint64_t>(::getpid()) << 40)
        ^ reinterpret_cast<std::uintptr_t>(&got));
    for (std::size_t i = got; i < kMarkerSize; ++i) {
        mixed = mixed * 6364136223846793005ULL + 1442695040888963407ULL;
        g_marker[i] = static_cast<char>(mixed >> 56);
    }
}

// A writing end of the pipe that `fd` writes to, a description of its own
// that never blocks (close-on-exec); a copy of `fd` where none can be had.
int ownEndOf(int fd)
{
    char path[48] = "/proc/self/fd/";
    std::strcpy(decimal(path + std::strlen(path), fd), "");
    const int own = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return own >= 0 ? own : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// Waits for the helper's answer on `wake`: false when it was refused the
// threads of its writers, or ended before it answered. A helper that has not
// answered within the bound is taken as it is.
bool helperHasItsThreads(int wake)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelperAnswerBoundMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd answer {wake, POLLIN, 0};
        const int polled = ::poll(&answer, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return true;
        char word = 0;
        const ssize_t got = ::recv(wake, &word, 1, 0);
        if (got < 0 && errno == EINTR)
            continue;
        return got == 1 && word == kHelperReady;
    }
}

} // namespace

bool captureStandardStreams(LineWriter& output, LineWriter& error)
{
    static std::mutex* once = new std::mutex;
    std::lock_guard lock(*once);
    if (g_streams != nullptr)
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
    if (ready) {
        stream[0].ownEnd = ownEndOf(outputPipe[1]);
        stream[1].ownEnd = ownEndOf(shared ? outputPipe[1] : errorPipe[1]);
        stream[0].carrier = &output;
        stream[1].carrier = shared ? &output : &error;
        ready = stream[0].ownEnd >= 0 && stream[1].ownEnd >= 0;
    }
    pid_t drainer = -1;
    if (ready) {
        chooseMarker();
        for (int end : {outputPipe[1], errorPipe[1]})
            if (end >= 0)
                ::fcntl(end, F_SETPIPE_SZ, kPipeRoom); // as much as is allowed, else what is
        // The helper takes what is there and goes back to waiting.
        for (int end : {outputPipe[0], errorPipe[0]})
            if (end >= 0)
                ::fcntl(end, F_SETFL, O_NONBLOCK);
        auto* deliveries = new (page) Deliveries;
        // What the C library holds for the streams goes out once, from here.
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t player = ::getpid();
        drainer = ::fork();
        if (drainer == 0)
            becomeTheDrainer(player, outputPipe[0], errorPipe[0], wake[1], deliveries, output.options(),
                             error.options());
        ready = drainer > 0;
        if (ready)
            g_deliveries = deliveries;
    }
    for (int end : {outputPipe[0], errorPipe[0], wake[1]})
        if (end >= 0)
            ::close(end);
    // No thread of the process is made before the helper has its own (see
    // becomeTheDrainer). A helper without them goes, and the streams stay
    // as they were.
    if (ready && !helperHasItsThreads(wake[0])) {
        // It ends by itself once it has answered; the reaping never waits
        // for one that did not.
        ::kill(drainer, SIGKILL);
        int status = 0;
        while (::waitpid(drainer, &status, 0) < 0 && errno == EINTR) {
        }
        g_deliveries = nullptr;
        ready = false;
    }
    if (!ready) {
        for (int end : {outputPipe[1], errorPipe[1], wake[0], stream[0].starting, stream[1].starting,
                        stream[0].ownEnd, stream[1].ownEnd})
            if (end >= 0)
                ::close(end);
        if (page != MAP_FAILED)
            ::munmap(page, sizeof(Deliveries));
        delete[] stream;
        return false;
    }
    // From here what is written to 1 and 2 goes to the helper, which alone
    // holds the real descriptors' other copies.
    g_helper = drainer;
    g_errorWriter = &error;
    g_streams = stream;
    g_wake.store(wake[0]);
    ::dup2(outputPipe[1], STDOUT_FILENO);
    ::dup2(shared ? outputPipe[1] : errorPipe[1], STDERR_FILENO);
    for (int end : {outputPipe[1], errorPipe[1]})
        if (end >= 0)
            ::close(end);
    g_captured[STDOUT_FILENO].store(&stream[0], std::memory_order_release);
    g_captured[STDERR_FILENO].store(&stream[1], std::memory_order_release);

    // The watch takes no signal: they are the main thread's to handle.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        std::thread(watchTheHelper, wake[0]).detach();
    } catch (const std::system_error&) {
        // No thread to be had: a writer that finds the helper gone puts the
        // descriptors back itself, without a word.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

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

namespace {

// The shared libraries' destructors run after every exit handler made before
// the end began; one made while the end runs (here, from the program's own
// destructors, which run first of all destructors) runs after them all, just
// before the process goes: what those destructors wrote, and what the C
// library still held, is delivered too, before the process's parent learns
// of its end (and before the kernel ends the helper, where the process is the
// first of its process namespace).
__attribute__((destructor)) void deliverAfterTheLibrariesEnd()
{
    if (g_streams == nullptr)
        return;
    std::atexit([] {
        std::fflush(nullptr);
        deliverCapturedLinesNow();
    });
}

} // namespace

LineWriter::LineWriter(int fd, Options options)
    : fd_(fd)
    , options_(std::move(options))
{
}

LineWriter::~LineWriter()
{
    for (int i = 0; g_streams != nullptr && i < 2; ++i)
        if (g_streams[i].carrier != this)
            g_streams[i].carrier->forget(this);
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
    if (CapturedStream* stream = capturedStream(fd_)) {
        stream->carrier->writeFramed(*stream, std::move(line), *this);
        return;
    }
    enqueue(std::move(line));
}

namespace {

// Whether a queued item is a line's frames (queued while its stream was
// captured) rather than the line itself.
bool isFramed(const std::string& item)
{
    return g_streams != nullptr && item.size() >= kFrameHead && item.compare(0, kMarkerSize, g_marker, kMarkerSize) == 0;
}

} // namespace

void LineWriter::writeFramed(const CapturedStream& stream, std::string line, LineWriter& origin)
{
    // The helper reads the pipe as it fills: written at once, on the caller's
    // thread, so that whatever the thread writes to the descriptor itself
    // before and after keeps its place around the line. Should the pipe have
    // no room (the helper is held), the line waits for it on the writer's
    // own thread, and so do the lines after it until those are written.
    // A writer's thread may hold the pipe while it waits for room: a caller
    // that cannot have the pipe at once leaves its line to the thread too.
    std::string frames = framed(line);
    {
        std::unique_lock outputLocked(outputLock(outputOf(stream.ownEnd)), std::try_to_lock);
        {
            std::lock_guard lock(mutex_);
            if (!outputLocked.owns_lock() || !queue_.empty() || writing_) {
                enqueueLocked(std::move(frames), &origin);
                return;
            }
        }
        std::size_t sent = 0;
        const Sent result = sendFrames(stream.ownEnd, frames, sent, false);
        if (result == Sent::all) {
            ++accepted_;
            ++finished_;
            return;
        }
        if (result == Sent::wouldWait) {
            std::lock_guard lock(mutex_);
            enqueueLocked(frames.substr(sent), &origin);
            return;
        }
    }
    // The helper is gone: the line goes where the process's output went
    // before it.
    restoreStartingDescriptors();
    origin.enqueue(std::move(line));
}

void LineWriter::enqueue(std::string line)
{
    std::lock_guard lock(mutex_);
    if (queue_.empty() && !writing_ && !isFramed(line)) {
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
    enqueueLocked(std::move(line));
}

void LineWriter::enqueueLocked(std::string line, LineWriter* origin)
{
    // The oldest lines make room: what comes last says most about now.
    while (!queue_.empty() && queuedBytes_ + line.size() > options_.capacityBytes) {
        const Queued& oldest = queue_.front();
        queuedBytes_ -= oldest.bytes.size();
        if (oldest.origin == this) {
            ++unreported_;
        } else {
            const auto counted = std::find_if(unreportedCarried_.begin(), unreportedCarried_.end(),
                                              [&](const auto& entry) { return entry.first == oldest.origin; });
            if (counted != unreportedCarried_.end())
                ++counted->second;
            else
                unreportedCarried_.emplace_back(oldest.origin, 1);
        }
        queue_.pop_front();
        ++dropped_;
        ++finished_;
    }
    queuedBytes_ += line.size();
    queue_.push_back({std::move(line), origin != nullptr ? origin : this});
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
    const CapturedStream* stream = capturedStream(fd_);
    if (stream != nullptr && stream->carrier != this && !stream->carrier->idle())
        return false;
    return finished_.load(std::memory_order_acquire) == accepted_.load(std::memory_order_acquire);
}

std::optional<std::string> LineWriter::startThread()
{
    std::lock_guard lock(mutex_);
    return startLocked();
}

std::optional<std::string> LineWriter::startLocked()
{
    if (thread_.joinable())
        return std::nullopt;
    // The writer takes no signal: they are the main thread's to handle, and a
    // write to a pipe whose reader is gone fails with EPIPE on this thread
    // instead of ending the process.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::optional<std::string> refused;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
        // No thread to be had: the lines wait (and overrun) until one is.
        refused = error.what();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return refused;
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
        std::string batch = std::move(queue_.front().bytes);
        queue_.pop_front();
        const bool frames = isFramed(batch);
        // Lines go out together in a write a pipe takes whole; frames are
        // written one a write whatever their number.
        const std::size_t most = frames ? kAtomicWrite * 16 : kAtomicWrite;
        std::uint64_t lines = 1;
        while (!queue_.empty() && isFramed(queue_.front().bytes) == frames
               && batch.size() + queue_.front().bytes.size() <= most) {
            batch += queue_.front().bytes;
            queue_.pop_front();
            ++lines;
        }
        queuedBytes_ -= batch.size();
        const std::uint64_t dropped = std::exchange(unreported_, 0);
        const auto carried = std::exchange(unreportedCarried_, {});
        writing_ = true;
        lock.unlock();

        // The lines were dropped between what was written and what follows:
        // the notice goes exactly there.
        std::string notice = dropNotices(dropped, carried);
        if (frames) {
            const CapturedStream* stream = capturedStream(fd_);
            std::size_t sent = 0;
            if (stream != nullptr) {
                std::lock_guard outputLocked(outputLock(outputOf(stream->ownEnd)));
                if (!notice.empty())
                    batch.insert(0, framed(notice));
                if (sendFrames(stream->ownEnd, batch, sent, true) != Sent::all)
                    restoreStartingDescriptors(); // the helper is gone
                notice.clear();
            }
            // What the helper did not take goes where the output went before it.
            batch = unframed(std::string_view(batch).substr(std::min(sent, batch.size())));
        }
        if (!batch.empty() || !notice.empty()) {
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

std::string LineWriter::dropNotices(std::uint64_t own,
                                    const std::vector<std::pair<LineWriter*, std::uint64_t>>& carried) const
{
    std::string notices;
    if (own > 0 && options_.dropNotice)
        notices = options_.dropNotice(own);
    for (const auto& [origin, count] : carried)
        if (origin->options_.dropNotice)
            notices += origin->options_.dropNotice(count);
    return notices;
}

void LineWriter::forget(LineWriter* origin)
{
    std::lock_guard lock(mutex_);
    for (Queued& queued : queue_)
        if (queued.origin == origin)
            queued.origin = this;
    for (auto entry = unreportedCarried_.begin(); entry != unreportedCarried_.end(); ++entry) {
        if (entry->first == origin) {
            unreported_ += entry->second;
            unreportedCarried_.erase(entry);
            break;
        }
    }
}

bool LineWriter::flush(std::chrono::milliseconds stall, std::chrono::milliseconds bound)
{
    // The lines given while the stream was captured wait (if at all) in the
    // queue of the writer that carries them.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool carried = true;
    if (const CapturedStream* stream = capturedStream(fd_); stream != nullptr && stream->carrier != this)
        carried = stream->carrier->flush(stall, bound);
    const auto left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                  deadline - std::chrono::steady_clock::now()));
    return flushQueue(stall, left) && carried;
}

bool LineWriter::flushQueue(std::chrono::milliseconds stall, std::chrono::milliseconds bound)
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
        // As on the writer's own thread, the output is taken with the queue
        // let go: a caller writing a line takes the output first and the
        // queue after it, and holding the queue while waiting for the output
        // would leave each waiting for the other for good.
        while (!queue_.empty() || writing_) {
            if (writing_) {
                // Another caller flushes the line before: it goes first.
                if (!progressed_.wait_until(lock, deadline, [&] { return !writing_; }))
                    return false;
                continue;
            }
            std::string line = std::move(queue_.front().bytes);
            queue_.pop_front();
            queuedBytes_ -= line.size();
            writing_ = true;
            lock.unlock();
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
            lock.lock();
            writing_ = false;
            ++finished_;
            ++writes_;
            progressed_.notify_all();
            if (!whole) {
                // The rest would not be taken either.
                while (!queue_.empty()) {
                    queuedBytes_ -= queue_.front().bytes.size();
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
