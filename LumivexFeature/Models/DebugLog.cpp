#include "LumivexFeature/Models/DebugLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Foundation/Date.h"

namespace LumivexFeature {

DebugLog::DebugLog(std::string path, const platform::Clock& clock)
    : path_(std::move(path))
    , clock_(clock)
{
}

void DebugLog::write(std::string_view message) const
{
    std::string line = "[" + platform::Date::now(clock_).iso8601() + "] ";
    line.append(message);
    line.push_back('\n');

    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
        ::close(fd);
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

} // namespace LumivexFeature
