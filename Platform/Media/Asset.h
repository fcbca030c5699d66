#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Foundation/Url.h"
#include "Platform/Media/AssetTrack.h"
#include "Platform/Media/MetadataItem.h"

namespace platform::media {

namespace detail {
class DemuxerFacts;
}

// A media file on the local disk. Creating an asset does nothing; the first
// property read loads everything at once (opens the file, reads its header
// and index, closes it again) and caches the result, so every later read is
// immediate. Loads are synchronous and thread-safe: callers keep them off
// the main thread. A load that fails throws its error (a platform error) from
// every property read, the same error each time.
//
// Assets of one file share what was read: a file read once is not opened
// again for another asset while it is unchanged on disk (same inode, size,
// modification and change times).
//
// Only regular local files are opened (FFmpeg's file protocol alone). A file
// that exists but that FFmpeg cannot read loads successfully as an asset that
// is neither readable nor playable and has no tracks; a missing file, a
// directory, an unreadable file or a non-file URL fails the load.
class Asset : public std::enable_shared_from_this<Asset> {
public:
    static std::shared_ptr<Asset> make(const Url& url);
    static std::shared_ptr<Asset> make(const std::string& path) { return make(Url::fromFilePath(path)); }

    // How many times assets have opened a file to read its header and index
    // (process-wide).
    static std::uint64_t fileReadCount();

    ~Asset();
    Asset(const Asset&) = delete;
    Asset& operator=(const Asset&) = delete;

    const Url& url() const { return url_; }

    // Loads the properties unless they are loaded; throws the load's error.
    void load() const;
    // The load's error, or nothing when it succeeded; loads first.
    std::optional<PlatformError> loadError() const;

    // Opened, with at least one stream.
    bool isReadable() const;
    // Has an audio or video track that a decoder exists for.
    bool isPlayable() const;
    // Invalid when the container states no duration.
    MediaTime duration() const;
    // Tracks in stream order (cover art left out).
    std::vector<std::shared_ptr<AssetTrack>> tracks() const;
    std::vector<std::shared_ptr<AssetTrack>> tracks(MediaType type) const;
    std::shared_ptr<AssetTrack> track(std::int32_t trackID) const;

    // The container's tags, in stored order.
    std::vector<MetadataItem> commonMetadata() const;
    // "container" when the container has tags, then "stream.<index>" for each
    // track stream with tags.
    std::vector<std::string> availableMetadataFormats() const;
    // The items of one format; empty for an unknown format.
    std::vector<MetadataItem> metadata(const std::string& format) const;

    // The path the readers open: for a URL read through a held file, that
    // file's reader path (the asset keeps the file open while it lives).
    std::string path() const { return url_.readingPath(); }
    // The container's start, subtracted from all times (for the readers).
    std::int64_t containerStartMicroseconds() const;
    // What analysing the file's streams found, so that a reader need not
    // analyse them again (for the readers); nullptr when the file could not
    // be opened.
    std::shared_ptr<const detail::DemuxerFacts> demuxerFacts() const;

private:
    explicit Asset(Url url);
    struct Loaded;
    const Loaded& loaded() const;

    Url url_;
    mutable std::once_flag once_;
    mutable std::unique_ptr<Loaded> loaded_;
};

} // namespace platform::media
