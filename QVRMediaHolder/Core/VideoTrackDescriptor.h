#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Media/MediaCoding.h"
#include "Platform/Media/StreamFacts.h"
#include "QVRMediaHolder/Core/CodecInfo.h"
#include "QVRMediaHolder/Core/ColorInfo.h"
#include "QVRMediaHolder/Core/Hasher.h"

namespace QVRMediaHolder {

// One video track of a probed media item.
class VideoTrackDescriptor {
public:
    VideoTrackDescriptor(std::int64_t id, std::int64_t trackIndex, CodecInfo codec, platform::Size size,
                         std::optional<double> displayAspectRatio, float nominalFrameRate,
                         platform::MediaTime minFrameDuration, bool isVFR, ColorInfo colorInfo,
                         platform::MediaTimeRange timeRange, std::int32_t timescale,
                         std::optional<float> averageBitRate,
                         std::optional<platform::media::FieldOrder> fieldOrder = std::nullopt)
        : id_(id)
        , trackIndex_(trackIndex)
        , codec_(std::move(codec))
        , size_(size)
        , displayAspectRatio_(displayAspectRatio)
        , nominalFrameRate_(nominalFrameRate)
        , minFrameDuration_(minFrameDuration)
        , isVFR_(isVFR)
        , colorInfo_(std::move(colorInfo))
        , timeRange_(timeRange)
        , timescale_(timescale)
        , averageBitRate_(averageBitRate)
        , fieldOrder_(fieldOrder)
    {
    }

    std::int64_t id() const { return id_; }
    std::int64_t trackIndex() const { return trackIndex_; }
    const CodecInfo& codec() const { return codec_; }
    const platform::Size& size() const { return size_; }
    const std::optional<double>& displayAspectRatio() const { return displayAspectRatio_; }
    float nominalFrameRate() const { return nominalFrameRate_; }
    const platform::MediaTime& minFrameDuration() const { return minFrameDuration_; }
    bool isVFR() const { return isVFR_; }
    const ColorInfo& colorInfo() const { return colorInfo_; }
    const platform::MediaTimeRange& timeRange() const { return timeRange_; }
    std::int32_t timescale() const { return timescale_; }
    const std::optional<float>& averageBitRate() const { return averageBitRate_; }
    // Scan and field order as the stream states them; absent when it does not.
    const std::optional<platform::media::FieldOrder>& fieldOrder() const { return fieldOrder_; }

    // The colour description's HDR test.
    bool isHDR() const { return colorInfo_.isHDR(); }
    // Seconds of the track's own time range times the nominal rate (widened
    // to double), rounded half away from zero. 0 when that product is not a
    // finite number within the 64-bit range (a still image's infinite range
    // at rate 0, an invalid range).
    std::int64_t estimatedFrameCount() const { return estimatedFrameCountIfDefined().value_or(0); }
    // The same, absent when the product is not defined.
    std::optional<std::int64_t> estimatedFrameCountIfDefined() const;

    // Equality and hashing leave out minFrameDuration and timeRange.
    void hash(Hasher& hasher) const;
    std::size_t hashValue() const;
    friend bool operator==(const VideoTrackDescriptor& a, const VideoTrackDescriptor& b);

private:
    std::int64_t id_;
    std::int64_t trackIndex_;
    CodecInfo codec_;
    platform::Size size_;
    std::optional<double> displayAspectRatio_;
    float nominalFrameRate_;
    platform::MediaTime minFrameDuration_;
    bool isVFR_;
    ColorInfo colorInfo_;
    platform::MediaTimeRange timeRange_;
    std::int32_t timescale_;
    std::optional<float> averageBitRate_;
    std::optional<platform::media::FieldOrder> fieldOrder_;
};

} // namespace QVRMediaHolder

// Keyed, in field order; "displayAspectRatio" and "averageBitRate" optional.
template <>
struct platform::coding::Coding<QVRMediaHolder::VideoTrackDescriptor> {
    static void encode(Encoder& e, const QVRMediaHolder::VideoTrackDescriptor& v);
    static QVRMediaHolder::VideoTrackDescriptor decode(Decoder& d);
};

template <>
struct std::hash<QVRMediaHolder::VideoTrackDescriptor> {
    std::size_t operator()(const QVRMediaHolder::VideoTrackDescriptor& v) const { return v.hashValue(); }
};
