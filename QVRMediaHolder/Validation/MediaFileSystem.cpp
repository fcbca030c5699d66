#include "QVRMediaHolder/Validation/MediaFileSystem.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Foundation/Error.h"

namespace QVRMediaHolder {

namespace {

// A path with an embedded NUL would be cut short by the C interfaces and name
// another file; such a path names nothing.
bool isUsablePath(const std::string& path)
{
    return !path.empty() && path.find('\0') == std::string::npos;
}

} // namespace

bool MediaFileSystem::fileExists(const std::string& path) const
{
    struct stat st {};
    return isUsablePath(path) && ::stat(path.c_str(), &st) == 0;
}

std::optional<bool> MediaFileSystem::isSymbolicLink(const std::string& path) const
{
    struct stat st {};
    if (!isUsablePath(path) || ::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return S_ISLNK(st.st_mode);
}

bool MediaFileSystem::isReadable(const std::string& path) const
{
    return isUsablePath(path) && ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

MediaFileSystem::Attributes MediaFileSystem::attributes(const std::string& path) const
{
    if (!isUsablePath(path))
        throw platform::PlatformError::fromErrno(ENOENT, path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw platform::PlatformError::fromErrno(errno, path);
    Attributes a;
    if (S_ISREG(st.st_mode))
        a.type = ItemType::regularFile;
    else if (S_ISDIR(st.st_mode))
        a.type = ItemType::directory;
    a.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return a;
}

std::optional<platform::Data> MediaFileSystem::readHeader(const std::string& path, std::size_t maxBytes) const
{
    if (!isUsablePath(path))
        return std::nullopt;
    // Non-blocking so that an item swapped for a FIFO after the checks cannot
    // hang the caller; anything but a regular file is refused after opening.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); } // a failure to close is of no consequence here
    } closer { fd };

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw platform::PlatformError::fromErrno(errno, path);
    if (!S_ISREG(st.st_mode))
        throw platform::PlatformError::fromErrno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);

    std::vector<std::uint8_t> bytes(maxBytes);
    std::size_t got = 0;
    while (got < maxBytes) {
        const ssize_t n = ::read(fd, bytes.data() + got, maxBytes - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw platform::PlatformError::fromErrno(errno, path);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return platform::Data(std::move(bytes));
}

std::shared_ptr<const MediaFileSystem> MediaFileSystem::system()
{
    static const auto instance = std::make_shared<const MediaFileSystem>();
    return instance;
}

} // namespace QVRMediaHolder
