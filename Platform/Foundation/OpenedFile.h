#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// A regular file kept open, read-only, from the moment it was opened: every
// later reader reads it through its descriptor (by position, each with its
// own), never by opening a path again, so the file stays readable after it
// was renamed, moved within its file system, deleted or had its read
// permission taken away. `readerPath()` (/proc/self/fd/N) names it where a
// path is passed on: readers look the held file up by it (`heldAt`), and it
// answers stat() as the file itself. The file closes when the last holder
// lets it go.
class OpenedFile {
public:
    // Opens `path` for reading. Nothing (and nothing kept open) when it cannot
    // be opened, is not a regular file, or cannot be reached again through
    // /proc: the caller then reads by path, as without it. A FIFO does not
    // hold the opening; a file system that does not answer does, so this
    // runs off the main thread.
    static std::shared_ptr<const OpenedFile> open(const std::string& path);

    // The path the file was opened with, as given (for what the user sees,
    // and for finding what the file names beside itself).
    const std::string& path() const { return path_; }
    // The name this very file goes by while it is held: never opened, only
    // looked up (`heldAt`) and stat()ed.
    const std::string& readerPath() const { return readerPath_; }
    // Read it by position (pread): the offset is shared by every holder.
    int descriptor() const { return descriptor_; }
    // The file's size when it was opened: a file found shorter later was
    // cut short under its readers.
    std::int64_t openedSize() const { return openedSize_; }
    // Whether the file is now shorter than when it was opened.
    bool isShorterThanOpened() const;

    // The file held open under a reader path, while it is held; nothing for
    // any other path.
    static std::shared_ptr<const OpenedFile> heldAt(const std::string& readerPath);
    // The path a file held open was opened with, for its reader path; nothing
    // for any other path.
    static std::optional<std::string> openedPathOf(const std::string& readerPath);

    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

private:
    OpenedFile(std::string path, int descriptor, std::int64_t size);

    std::string path_;
    std::string readerPath_;
    int descriptor_;
    std::int64_t openedSize_;
};

} // namespace platform
