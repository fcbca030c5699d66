#include "Platform/Foundation/OpenedFile.h"

#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Reader path -> the path it was opened with, for the files held open.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::string> paths;

    static Registry& shared()
    {
        static Registry* registry = new Registry; // outlives every holder, at exit too
        return *registry;
    }
};

std::string readerPathFor(int descriptor)
{
    return "/proc/self/fd/" + std::to_string(descriptor);
}

} // namespace

std::shared_ptr<const OpenedFile> OpenedFile::open(const std::string& path)
{
    // Non-blocking so that a FIFO is not waited on; it is refused below.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0)
        return nullptr;
    struct stat opened {};
    struct stat through {};
    const std::string reader = readerPathFor(descriptor);
    if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode) || ::stat(reader.c_str(), &through) != 0
        || through.st_dev != opened.st_dev || through.st_ino != opened.st_ino) {
        ::close(descriptor);
        return nullptr;
    }
    return std::shared_ptr<const OpenedFile>(new OpenedFile(path, descriptor));
}

OpenedFile::OpenedFile(std::string path, int descriptor)
    : path_(std::move(path))
    , readerPath_(readerPathFor(descriptor))
    , descriptor_(descriptor)
{
    Registry& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    registry.paths[readerPath_] = path_;
}

OpenedFile::~OpenedFile()
{
    Registry& registry = Registry::shared();
    // Forgotten before the number can be given to another file.
    std::lock_guard lock(registry.mutex);
    registry.paths.erase(readerPath_);
    ::close(descriptor_);
}

std::optional<std::string> OpenedFile::openedPathOf(const std::string& readerPath)
{
    Registry& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.paths.find(readerPath);
    if (it == registry.paths.end())
        return std::nullopt;
    return it->second;
}

} // namespace platform
