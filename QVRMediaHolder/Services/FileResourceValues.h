#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Url.h"

namespace QVRMediaHolder {

// What the file system says about a file, read in one query: its size, its
// birth and modification times and its content type (from the extension).
struct FileResourceValues {
    // Absent for anything but a regular file.
    std::optional<std::uint64_t> size;
    // Absent where the file system keeps no birth time.
    std::optional<platform::Date> creationDate;
    std::optional<platform::Date> modificationDate;
    // The uniform type identifier of the file's extension ("public.png",
    // "com.apple.quicktime-movie", ...); absent for extensions not in the table.
    std::optional<std::string> contentType;

    // The values of the file a file URL names (links followed). Throws the
    // file system's error as platform::PlatformError (a missing file is Cocoa
    // error 260). No file is opened, so a FIFO or a device cannot block.
    static FileResourceValues read(const platform::Url& url);

    // The type identifier of a path extension, compared case-insensitively.
    static std::optional<std::string> contentTypeForExtension(std::string_view extension);
};

} // namespace QVRMediaHolder
