#pragma once

#include <optional>
#include <string>

namespace platform::media {

// One metadata item of an asset: a tag of the container (the common
// metadata) or of one stream (that stream's metadata format).
struct MetadataItem {
    // The tag's key as stored ("title", "StartTimecode", "timecode", ...).
    std::string key;
    // For common metadata, the key it is known under (the container tag's
    // key); absent for the items of a stream's format.
    std::optional<std::string> commonKey;
    // The format's identifier, "/", and the key ("container/title",
    // "stream.1/timecode").
    std::string identifier;
    // The identifier of the metadata format the item belongs to.
    std::string formatIdentifier;
    // The value as text (every tag is stored as text).
    std::optional<std::string> stringValue;

    friend bool operator==(const MetadataItem&, const MetadataItem&) = default;
};

// The format of the container's own tags, and the prefix of each stream's
// format (followed by the stream's index in the file).
inline constexpr const char* kContainerMetadataFormat = "container";
inline constexpr const char* kStreamMetadataFormatPrefix = "stream.";

} // namespace platform::media
