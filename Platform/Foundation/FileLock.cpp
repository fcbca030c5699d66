#include "Platform/Foundation/FileLock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The first bytes of `path`, up to `limit`; empty when it cannot be read.
std::string readSmall(int fd, std::size_t limit = 4096)
{
    std::string text(limit, '\0');
    std::size_t have = 0;
    while (have < limit) {
        const ssize_t got = ::pread(fd, text.data() + have, limit - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    text.resize(have);
    return text;
}

std::string readSmall(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text = readSmall(fd);
    ::close(fd);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    return lines;
}

std::string pidNamespace()
{
    struct stat info {};
    return ::stat("/proc/self/ns/pid", &info) == 0 ? std::to_string(info.st_ino) : std::string();
}

std::string bootId() { return readSmall("/proc/sys/kernel/random/boot_id"); }

// This process's record, in QLockFile's layout and then its own lines.
std::string ownRecord()
{
    std::string name;
    char exe[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length > 0) {
        name.assign(exe, static_cast<std::size_t>(length));
        name.erase(0, name.rfind('/') + 1);
    }
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // The start time tells this process from a later one given its PID.
    std::string start;
    const std::string stat = readSmall("/proc/self/stat");
    if (const auto close = stat.rfind(')'); close != std::string::npos) {
        // Field 22; the fields after the name begin with field 3.
        std::istringstream fields(stat.substr(close + 1));
        std::string word;
        for (int field = 3; field <= 22 && fields >> word; ++field) {
            if (field == 22)
                start = word;
        }
    }
    return std::to_string(::getpid()) + "\n" + name + "\n" + host + "\n" + readSmall("/etc/machine-id") + "\n" + bootId()
           + "\npidns " + pidNamespace() + "\nstart " + start + "\n";
}

// Who a record names, as far as it means something here.
std::string holderOf(const std::string& record)
{
    const auto lines = linesOf(record);
    if (lines.size() >= 6 && !lines[4].empty() && lines[4] == bootId() && lines[5] == "pidns " + pidNamespace()) {
        char* end = nullptr;
        const long pid = std::strtol(lines[0].c_str(), &end, 10);
        if (pid > 0 && end != lines[0].c_str() && *end == '\0')
            return "process " + lines[0];
    }
    return "another process";
}

// Whether `path` names, now, the file open on `fd`.
bool namesTheSame(const std::string& path, int fd)
{
    struct stat named {};
    struct stat opened {};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev
           && named.st_ino == opened.st_ino;
}

// What sits at `path` (`info`) when it can be no live lock of this user's:
// anything but a regular file, or a file of another user.
bool noLockOfOurs(const struct stat& info) { return !S_ISREG(info.st_mode) || info.st_uid != ::geteuid(); }

// Whether a lock file of this user's (`info`) was refused to an opening
// with `error` only for its permissions: a holder may still hold it (one
// made under a strict umask, 0400 or 000, is open in its maker), so it is
// tested for one through openToTest().
bool ownFileRefused(const struct stat& info, int error)
{
    return (error == EACCES || error == EPERM) && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

// A descriptor, for reading, on the lock file of this user's at `path` that
// was seen as `seen`, to test with a flock of its own whether anyone holds
// it. A file its owner may not read is given back the owner's read
// permission for the moment of the opening, on the very file that was seen
// (pinned by an O_PATH descriptor), and then its own mode again. -1 with
// ESTALE when the path no longer names that file (to be looked at again),
// with another error when it cannot be tested (it is then not taken for one
// left behind).
int openToTest(const std::string& path, const struct stat& seen)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES) {
        if (fd < 0 && errno == ENOENT)
            errno = ESTALE;
        return fd;
    }
    const int pinned = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (pinned < 0 || ::fstat(pinned, &info) != 0 || info.st_dev != seen.st_dev || info.st_ino != seen.st_ino
        || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        if (pinned >= 0)
            ::close(pinned);
        errno = ESTALE;
        return -1;
    }
    const std::string through = "/proc/self/fd/" + std::to_string(pinned);
    const mode_t mode = info.st_mode & 07777;
    fd = -1;
    if (::chmod(through.c_str(), mode | S_IRUSR) == 0) {
        fd = ::open(through.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        ::chmod(through.c_str(), mode);
    }
    ::close(pinned);
    if (fd < 0)
        errno = EACCES;  // no /proc, or a file whose mode cannot be changed
    return fd;
}

// Takes away what sits at `path` (a folder only when empty); whether it is gone.
bool takeAway(const std::string& path, const struct stat& info)
{
    const int done = S_ISDIR(info.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    return done == 0 || errno == ENOENT;
}

// A short wait before the next look, longer each time up to a tenth of a
// second, never past `deadline`.
void pause(Clock::time_point deadline, std::chrono::milliseconds& step)
{
    std::this_thread::sleep_until(std::min(Clock::now() + step, deadline));
    step = std::min<std::chrono::milliseconds>(step * 2, 100ms);
}

// Whether a flock is refused because another holds it (not because the file
// system has none).
bool heldByAnother(int error) { return error == EWOULDBLOCK || error == EAGAIN || error == EINTR; }

} // namespace

FileLock::FileLock(std::string path)
    : path_(std::move(path))
{
}

FileLock::~FileLock() { unlock(); }

FileLock::Outcome FileLock::lock(const Deadline& deadline)
{
    if (fd_ >= 0)
        return Outcome::taken;
    error_ = 0;
    holder_.clear();
    auto step = std::chrono::milliseconds(5);
    for (;;) {
        // Never through a link, and never waiting in open() on a FIFO.
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        struct stat info {};
        if (fd < 0) {
            const int why = errno;
            if (::lstat(path_.c_str(), &info) == 0 && noLockOfOurs(info) && takeAway(path_, info))
                continue;
            if (!ownFileRefused(info, why) || noLockOfOurs(info)) {
                error_ = why;
                return Outcome::failed;
            }
            // A file of ours this process may not write (one an older player
            // made under a strict umask, or a mode taken away): left behind
            // only if nobody holds it.
            const int test = openToTest(path_, info);
            if (test < 0) {
                if (errno == ESTALE)
                    continue;
                error_ = why;
                return Outcome::failed;
            }
            if (::flock(test, LOCK_EX | LOCK_NB) == 0 || !heldByAnother(errno)) {
                // Nobody holds it (or nobody can, with no flock here): taken
                // away while this holds it, so that no other remover takes
                // away a lock made after it.
                const bool gone = !namesTheSame(path_, test) || ::unlink(path_.c_str()) == 0 || errno == ENOENT;
                ::close(test);
                if (gone)
                    continue;
                error_ = why;
                return Outcome::failed;
            }
            holder_ = holderOf(readSmall(test));
            ::close(test);
            const auto until = deadline();
            if (Clock::now() >= until)
                return Outcome::held;
            pause(until, step);
            continue;
        }
        if (::fstat(fd, &info) != 0 || noLockOfOurs(info)) {
            const int why = errno;
            ::close(fd);
            struct stat named {};
            if (::lstat(path_.c_str(), &named) != 0 || named.st_dev != info.st_dev || named.st_ino != info.st_ino)
                continue;  // changed meanwhile: look again
            if (takeAway(path_, named))
                continue;
            error_ = errno != 0 ? errno : why;
            return Outcome::failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The holder before let go and took the file away after this
            // opened it: the lock is the file at the path now.
            if (!namesTheSame(path_, fd)) {
                ::close(fd);
                continue;
            }
            fd_ = fd;
            // Made under a strict umask (0222 gives 0400), the file would
            // refuse the other players' openings for writing: it is the
            // owner's to read and write, whatever the umask.
            if ((info.st_mode & 07777) != 0600)
                ::fchmod(fd_, 0600);
            const std::string record = ownRecord();
            if (::ftruncate(fd_, 0) == 0) {
                // Only for people to read: a lock whose record could not be
                // written (a full disk) holds as well.
                [[maybe_unused]] const ssize_t written = ::pwrite(fd_, record.data(), record.size(), 0);
            }
            return Outcome::taken;
        }
        const int why = errno;
        if (!heldByAnother(why)) {
            // No flock on this file system (a network mount without its lock
            // service): nobody can hold one there, as the settings' own lock
            // goes ahead there too.
            fd_ = fd;
            return Outcome::taken;
        }
        holder_ = holderOf(readSmall(fd));
        ::close(fd);
        const auto until = deadline();
        if (Clock::now() >= until)
            return Outcome::held;
        pause(until, step);
    }
}

void FileLock::unlock()
{
    if (fd_ < 0)
        return;
    // Taken away while still held: whoever opened it meanwhile finds, once
    // it has its flock, that the path no longer names it, and looks again.
    if (namesTheSame(path_, fd_))
        ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

bool waitUntilLockFileIsFree(const std::string& path, const FileLock::Deadline& deadline)
{
    auto step = std::chrono::milliseconds(5);
    // A file nobody held at the last look, and when it was first seen so.
    std::optional<std::pair<dev_t, ino_t>> unheld;
    Clock::time_point unheldSince;
    for (;;) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            return true;  // none there (or none this process can see: the write says why)
        if (noLockOfOurs(info)) {
            if (takeAway(path, info))
                continue;
        } else if (const int fd = openToTest(path, info); fd >= 0) {
            if (!namesTheSame(path, fd)) {
                ::close(fd);
                continue;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                // QLockFile flocks its file before it writes its record: a
                // whole record nobody holds was left behind; a file without
                // one may be a lock being made at this moment, unless it is
                // still so a while later.
                const std::pair<dev_t, ino_t> file {info.st_dev, info.st_ino};
                const auto lines = linesOf(readSmall(fd));
                const bool whole = lines.size() >= 3 && !lines[0].empty()
                                   && std::all_of(lines[0].begin(), lines[0].end(), [](char c) { return c >= '0' && c <= '9'; });
                const auto now = Clock::now();
                if (whole || (unheld == file && now - unheldSince >= 100ms)) {
                    // Taken away while this holds it, so that no other
                    // remover takes away a lock made after it; one that
                    // cannot be (a folder that became read-only) is waited
                    // for like a held one.
                    const bool gone = !namesTheSame(path, fd) || ::unlink(path.c_str()) == 0 || errno == ENOENT;
                    ::close(fd);
                    if (gone)
                        continue;
                } else {
                    if (unheld != file) {
                        unheld = file;
                        unheldSince = now;
                    }
                    ::close(fd);
                }
            } else if (!heldByAnother(errno)) {
                ::close(fd);
                return true;  // no flock here: QLockFile's own rules are all there is
            } else {
                ::close(fd);
            }
        }
        const auto until = deadline();
        if (Clock::now() >= until)
            return false;
        pause(until, step);
    }
}

} // namespace platform
