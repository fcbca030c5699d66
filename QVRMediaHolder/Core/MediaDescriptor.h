#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Media/MediaCoding.h"
#include "QVRMediaHolder/Core/AudioTrackDescriptor.h"
#include "QVRMediaHolder/Core/ContainerInfo.h"
#include "QVRMediaHolder/Core/KeyframeHint.h"
#include "QVRMediaHolder/Core/MediaType.h"
#include "QVRMediaHolder/Core/VideoTrackDescriptor.h"

namespace QVRMediaHolder {

// The probed description of one media item. Immutable; made once per item by
// a probe (or decoded), with `probedAt` set at construction.
class MediaDescriptor {
public:
    // Stores the arguments unchanged and stamps `probedAt` with the current
    // time of `clock`. Checks nothing.
    MediaDescriptor(MediaType mediaType, ContainerInfo container, platform::MediaTime duration,
                    std::int32_t timebase, std::vector<VideoTrackDescriptor> videoTracks,
                    std::vector<AudioTrackDescriptor> audioTracks, KeyframeHint keyframeHint,
                    std::optional<std::uint64_t> fileSize, std::optional<platform::Date> creationDate,
                    std::optional<platform::Date> modificationDate, std::optional<std::string> fileName,
                    std::string probeBackend, const platform::Clock& clock = platform::systemClock());

    MediaType mediaType() const { return mediaType_; }
    const ContainerInfo& container() const { return container_; }
    const platform::MediaTime& duration() const { return duration_; }
    std::int32_t timebase() const { return timebase_; }
    const std::vector<VideoTrackDescriptor>& videoTracks() const { return videoTracks_; }
    const std::vector<AudioTrackDescriptor>& audioTracks() const { return audioTracks_; }
    KeyframeHint keyframeHint() const { return keyframeHint_; }
    const std::optional<std::uint64_t>& fileSize() const { return fileSize_; }
    const std::optional<platform::Date>& creationDate() const { return creationDate_; }
    const std::optional<platform::Date>& modificationDate() const { return modificationDate_; }
    const std::optional<std::string>& fileName() const { return fileName_; }
    const std::string& probeBackend() const { return probeBackend_; }
    platform::Date probedAt() const { return probedAt_; }

    bool hasVideo() const { return !videoTracks_.empty(); }
    bool hasAudio() const { return !audioTracks_.empty(); }
    std::optional<VideoTrackDescriptor> primaryVideoTrack() const;
    std::optional<AudioTrackDescriptor> primaryAudioTrack() const;
    // NaN for an invalid or indefinite duration, ±infinity for infinite ones.
    double durationSeconds() const { return duration_.seconds(); }
    std::int64_t totalTrackCount() const
    {
        return static_cast<std::int64_t>(videoTracks_.size() + audioTracks_.size());
    }
    std::optional<platform::Size> videoSize() const;
    std::optional<float> frameRate() const;
    // Any video track (not only the first) is HDR.
    bool isHDR() const;
    // The primary video track's estimate; absent without one, and absent when
    // the estimate is not a finite 64-bit number (a still image).
    std::optional<std::int64_t> estimatedFrameCount() const;
    // "video - MPEG-4, 1920x1080, 29.97 fps, 120.50 sec, HDR".
    std::string description() const;

private:
    template <class T, class Enable>
    friend struct platform::coding::Coding;
    MediaDescriptor() = default;

    MediaType mediaType_ = MediaType::unknown;
    ContainerInfo container_{{}, {}, std::nullopt, false};
    platform::MediaTime duration_;
    std::int32_t timebase_ = 0;
    std::vector<VideoTrackDescriptor> videoTracks_;
    std::vector<AudioTrackDescriptor> audioTracks_;
    KeyframeHint keyframeHint_ = KeyframeHint::unknown;
    std::optional<std::uint64_t> fileSize_;
    std::optional<platform::Date> creationDate_;
    std::optional<platform::Date> modificationDate_;
    std::optional<std::string> fileName_;
    std::string probeBackend_;
    platform::Date probedAt_;
};

} // namespace QVRMediaHolder

// Keyed, in field order; "fileSize", "creationDate", "modificationDate" and
// "fileName" optional; "videoTracks" and "audioTracks" always written (also
// empty). Decoding keeps the coded `probedAt`.
template <>
struct platform::coding::Coding<QVRMediaHolder::MediaDescriptor> {
    static void encode(Encoder& e, const QVRMediaHolder::MediaDescriptor& v);
    static QVRMediaHolder::MediaDescriptor decode(Decoder& d);
};
