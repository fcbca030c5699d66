/*
 * Opens regular files for reading and keeps a process-wide registry that maps each /proc/self/fd
 * name to the file held under it. Opening checks the descriptor, builds the holder and then
 * registers it. Lookups by reader path go through the same registry, under one mutex. The registry
 * holds weak references, so it never keeps a file open. The destructor removes the entry before it
 * closes the descriptor.
 */
#include "Platform/Foundation/OpenedFile.h"

#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Reader path -> the file held open under it and the path it was opened
// with.
struct Registry {
    struct Entry {
        std::string path;
        std::weak_ptr<const OpenedFile> file;
    };
    std::mutex mutex;
    std::map<std::string, Entry> files;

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
    // The name under /proc must lead to the same device and inode as the descriptor. Otherwise the
    // reader path would not stand for this file, and the opening is refused.
    if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode) || ::stat(reader.c_str(), &through) != 0
        || through.st_dev != opened.st_dev || through.st_ino != opened.st_ino) {
        ::close(descriptor);
        return nullptr;
    }
    std::shared_ptr<const OpenedFile> file(new OpenedFile(path, descriptor, opened.st_size));
    Registry& registry = Registry::shared();
    // Declared after `file`, so if the insertion throws, the lock is released first and the
    // destructor of `file` can take the mutex itself.
    std::lock_guard lock(registry.mutex);
    registry.files[file->readerPath_] = Registry::Entry {file->path_, file};
    return file;
}

OpenedFile::OpenedFile(std::string path, int descriptor, std::int64_t size)
    : path_(std::move(path))
    , readerPath_(readerPathFor(descriptor))
    , descriptor_(descriptor)
    , openedSize_(size)
{
}

OpenedFile::~OpenedFile()
{
    Registry& registry = Registry::shared();
    {
        // Forgotten before the number can be given to another file.
        std::lock_guard lock(registry.mutex);
        registry.files.erase(readerPath_);
    }
    ::close(descriptor_);
}

bool OpenedFile::isShorterThanOpened() const
{
    struct stat now {};
    // A failing fstat counts as not shorter.
    return ::fstat(descriptor_, &now) == 0 && now.st_size < openedSize_;
}

std::shared_ptr<const OpenedFile> OpenedFile::heldAt(const std::string& readerPath)
{
    Registry& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.files.find(readerPath);
    // Locking the weak reference gives null when the last holder has gone but its destructor has
    // not yet erased the entry.
    return it == registry.files.end() ? nullptr : it->second.file.lock();
}

std::optional<std::string> OpenedFile::openedPathOf(const std::string& readerPath)
{
    Registry& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.files.find(readerPath);
    if (it == registry.files.end())
        return std::nullopt;
    return it->second.path;
}

} // namespace platform
