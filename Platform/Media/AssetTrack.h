#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Media/FormatDescription.h"
#include "Platform/Media/MetadataItem.h"

namespace platform::media {

class Asset;

// The kinds of track an asset has. Attached pictures (cover art) are not
// tracks; other streams the framework cannot classify are `unknown`.
enum class MediaType { video, audio, timecode, text, metadata, unknown };

// The media type's four-character name ('vide', 'soun', 'tmcd', 'text',
// 'meta'; 0 for unknown) and a readable text ("video", "audio", ...).
FourCharCode mediaTypeCode(MediaType type);
const char* mediaTypeName(MediaType type);

// One edit of a track: the media time range `source` is shown during the
// track time range `target`; an empty edit shows nothing (its source is
// invalid).
struct AssetTrackSegment {
    struct TimeMapping {
        MediaTimeRange source;
        MediaTimeRange target;

        friend bool operator==(const TimeMapping&, const TimeMapping&) = default;
    };
    TimeMapping timeMapping;
    bool isEmpty = false;

    friend bool operator==(const AssetTrackSegment&, const AssetTrackSegment&) = default;
};

// One track of an asset. Every property is loaded with the asset (Asset's
// loads run before a track exists), so reading them never fails and never
// blocks; the values are immutable.
class AssetTrack {
public:
    struct Properties {
        std::int32_t trackID = 0;
        int streamIndex = 0;  // the stream's index in the file
        MediaType mediaType = MediaType::unknown;
        float nominalFrameRate = 0;
        Size naturalSize;
        MediaTime minFrameDuration = MediaTime::invalid;
        MediaTimeRange timeRange = MediaTimeRange::invalid;
        std::int32_t naturalTimeScale = 0;
        std::vector<AssetTrackSegment> segments;
        std::optional<std::string> languageCode;
        AffineTransform preferredTransform;
        std::vector<std::shared_ptr<const FormatDescription>> formatDescriptions;
        std::vector<MetadataItem> metadata;
        bool isDecodable = false;  // a software decoder exists for it
        std::int64_t sampleCount = 0;  // samples in the file's index, 0 when unknown
    };

    AssetTrack(std::weak_ptr<const Asset> asset, Properties properties);

    // The asset the track belongs to; nullptr once the asset is gone.
    std::shared_ptr<const Asset> asset() const { return asset_.lock(); }

    std::int32_t trackID() const { return p_.trackID; }
    int streamIndex() const { return p_.streamIndex; }
    MediaType mediaType() const { return p_.mediaType; }
    // Frames per second as the stream states it (average rate, else the
    // container's rate); 0 for tracks without pictures.
    float nominalFrameRate() const { return p_.nominalFrameRate; }
    // Stored picture size (no transform applied); zero without pictures.
    Size naturalSize() const { return p_.naturalSize; }
    // The smallest positive step between samples in the file's index, else
    // one over the frame rate; in the stream's time base. Invalid when
    // neither is known.
    MediaTime minFrameDuration() const { return p_.minFrameDuration; }
    // Where the track lies on the asset's timeline, from the media's zero.
    MediaTimeRange timeRange() const { return p_.timeRange; }
    std::int32_t naturalTimeScale() const { return p_.naturalTimeScale; }
    // The edit list of an MP4/MOV track; one segment covering `timeRange`
    // otherwise.
    const std::vector<AssetTrackSegment>& segments() const { return p_.segments; }
    // The stream's language tag (ISO 639-2, "und" when stated as undefined).
    const std::optional<std::string>& languageCode() const { return p_.languageCode; }
    // The display matrix: how stored pictures are turned for display.
    AffineTransform preferredTransform() const { return p_.preferredTransform; }
    const std::vector<std::shared_ptr<const FormatDescription>>& formatDescriptions() const
    {
        return p_.formatDescriptions;
    }
    // The stream's own tags.
    const std::vector<MetadataItem>& metadata() const { return p_.metadata; }
    bool isDecodable() const { return p_.isDecodable; }
    std::int64_t sampleCount() const { return p_.sampleCount; }

private:
    std::weak_ptr<const Asset> asset_;
    Properties p_;
};

} // namespace platform::media
