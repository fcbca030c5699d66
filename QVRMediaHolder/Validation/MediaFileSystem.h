#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/Data.h"

namespace QVRMediaHolder {

// The file-system questions the pre-load validator asks, behind one seam so
// tests can make them fail (permission failures cannot be staged for root).
// The system implementation answers them with stat/lstat/access/open.
class MediaFileSystem {
public:
    enum class ItemType { regularFile, directory, other };

    struct Attributes {
        ItemType type = ItemType::other;
        std::uint64_t size = 0;
    };

    virtual ~MediaFileSystem() = default;

    // An item exists at the path; symbolic links are followed, so a dangling
    // link does not exist.
    virtual bool fileExists(const std::string& path) const;
    // Whether the path itself is a symbolic link; nullopt when that cannot be
    // told (the item cannot be looked at).
    virtual std::optional<bool> isSymbolicLink(const std::string& path) const;
    // The calling process may read the item.
    virtual bool isReadable(const std::string& path) const;
    // Type and size of the item the path leads to (links followed). Throws
    // platform::PlatformError when they cannot be read.
    virtual Attributes attributes(const std::string& path) const;
    // Up to maxBytes from the start of the file. nullopt when the file cannot
    // be opened for reading; throws platform::PlatformError when reading fails.
    virtual std::optional<platform::Data> readHeader(const std::string& path, std::size_t maxBytes) const;

    // The process-wide system implementation.
    static std::shared_ptr<const MediaFileSystem> system();
};

} // namespace QVRMediaHolder
