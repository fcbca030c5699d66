#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {

// A regular file kept open, read-only, from the moment it was opened: every
// later reader opens it again through `readerPath()` (/proc/self/fd/N), which
// reaches the same file even after it was renamed, moved within its file
// system or deleted. The file closes when the last holder lets it go.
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
    // A path that opens this very file while it is held.
    const std::string& readerPath() const { return readerPath_; }
    int descriptor() const { return descriptor_; }

    // The path a file held open was opened with, for its reader path; nothing
    // for any other path.
    static std::optional<std::string> openedPathOf(const std::string& readerPath);

    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

private:
    OpenedFile(std::string path, int descriptor);

    std::string path_;
    std::string readerPath_;
    int descriptor_;
};

} // namespace platform
