#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Foundation/Url.h"
#include "Platform/Media/AssetTrack.h"
#include "Platform/Media/FormatDescription.h"
#include "Platform/Media/MetadataItem.h"

namespace QVRMediaHolder {

// What the audiovisual probe reads of one track. Each load may fail by
// throwing; the probe decides what a failure means.
class ProbeTrack {
public:
    using FormatDescriptions = std::vector<std::shared_ptr<const platform::media::FormatDescription>>;

    struct VideoProperties {
        float nominalFrameRate = 0;
        platform::MediaTime minFrameDuration = platform::MediaTime::invalid;
        platform::Size naturalSize;
        platform::MediaTimeRange timeRange = platform::MediaTimeRange::invalid;
        FormatDescriptions formatDescriptions;
    };
    struct AudioProperties {
        platform::MediaTimeRange timeRange = platform::MediaTimeRange::invalid;
        FormatDescriptions formatDescriptions;
    };

    virtual ~ProbeTrack() = default;
    virtual platform::media::MediaType mediaType() const = 0;
    virtual std::int32_t trackID() const = 0;

    virtual VideoProperties loadVideoProperties() const = 0;
    virtual std::vector<platform::media::AssetTrackSegment> loadSegments() const = 0;
    virtual AudioProperties loadAudioProperties() const = 0;
    virtual std::optional<std::string> loadLanguageCode() const = 0;
    virtual FormatDescriptions loadFormatDescriptions() const = 0;
    // The bytes of the track's first sample as stored; nothing when there is
    // none. Throws when no reader can be made for the track.
    virtual std::optional<std::vector<std::uint8_t>> readFirstSample() const = 0;
};

// What the audiovisual probe reads of one media file.
class ProbeAsset {
public:
    struct Properties {
        bool isPlayable = false;
        bool isReadable = false;
        platform::MediaTime duration = platform::MediaTime::invalid;
        std::vector<std::shared_ptr<const ProbeTrack>> tracks;
    };

    virtual ~ProbeAsset() = default;
    // The four properties in one load; throws when they cannot be loaded.
    virtual Properties loadProperties() const = 0;
    virtual std::vector<platform::media::MetadataItem> loadCommonMetadata() const = 0;
    virtual std::vector<std::string> loadAvailableMetadataFormats() const = 0;
    virtual std::vector<platform::media::MetadataItem> loadMetadata(const std::string& format) const = 0;
};

// The probe's asset for a file: the media framework's asset.
std::shared_ptr<const ProbeAsset> makePlatformProbeAsset(const platform::Url& url);

} // namespace QVRMediaHolder
