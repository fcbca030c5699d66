#include "LumivexFeature/Models/DebugLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/LineWriter.h"
#include "Platform/Foundation/Logger.h"

namespace LumivexFeature {

DebugLog::DebugLog(std::string path, const platform::Clock& clock)
    : path_(std::move(path))
    , clock_(clock)
{
}

void DebugLog::write(std::string_view message) const
{
    std::string line = "[" + platform::Date::now(clock_).iso8601() + "] ";
    // A file name in the message may carry control characters: they reach
    // whoever reads the file (`tail -f` in a terminal) as escapes, and the
    // line stays one line.
    line.append(platform::escapeControls(message));
    line.push_back('\n');

    // Without O_NONBLOCK a FIFO at the path would hold the main thread in
    // open() until something reads it; with it, the open fails at once when
    // nothing does (ENXIO) and succeeds when something does, which the check
    // below refuses. A symbolic link fails with ELOOP.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A missing directory drops the line quietly; anything else means
        // something other than our own file sits at the path.
        if (errno != ENOENT && errno != ENOTDIR)
            skip();
        return;
    }
    // A file with another name as well is refused: someone may have linked a
    // file of this user's that they can write (a world-writable one of
    // root's) to the path, and would have the lines appended into it.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink > 1) {
        ::close(fd);
        skip();
        return;
    }
    const char* data = line.data();
    std::size_t remaining = line.size();
    while (remaining > 0) {
        const ssize_t written = ::write(fd, data, remaining);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        data += written;
        remaining -= static_cast<std::size_t>(written);
    }
    ::close(fd);
}

void DebugLog::skip() const
{
    if (warned_)
        return;
    warned_ = true;
    platform::Logger("Lumivex", "AppState")
        .warning("Debug log skipped: %s is not a regular file of this user", path_);
}

} // namespace LumivexFeature
