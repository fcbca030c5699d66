/*
 * Implements the frame count estimate, comparison, hashing and coding of a video track descriptor.
 * Equality and hashing read the same fields and must change together, while coding carries every
 * field, including the two that comparison skips. Decoding gathers the values first and then
 * builds the descriptor through its constructor.
 */
#include "QVRMediaHolder/Core/VideoTrackDescriptor.h"

#include <cmath>

#include "Platform/Foundation/CheckedInt.h"

namespace QVRMediaHolder {

std::optional<std::int64_t> VideoTrackDescriptor::estimatedFrameCountIfDefined() const
{
    // The nominal rate makes this an estimate, above all for variable frame rates. For example,
    // 2.5 s at 25 frames per second gives 62.5, which rounds to 63.
    const double product = timeRange_.duration.seconds() * static_cast<double>(nominalFrameRate_);
    // std::round rounds halves away from zero; the checked conversion refuses
    // NaN, infinities and values beyond the 64-bit range.
    return platform::checkedInt64(std::round(product));
}

// Feeds in just the fields that operator== compares. Adding one that equality ignores would let
// equal descriptors hash differently and break lookups in hashed containers.
void VideoTrackDescriptor::hash(Hasher& hasher) const
{
    hasher.combine(id_);
    hasher.combine(trackIndex_);
    hasher.combine(codec_);
    hasher.combine(size_.width);
    hasher.combine(size_.height);
    hasher.combine(displayAspectRatio_);
    hasher.combine(nominalFrameRate_);
    hasher.combine(isVFR_);
    hasher.combine(colorInfo_);
    hasher.combine(timescale_);
    hasher.combine(averageBitRate_);
    // An absent field order is hashed as -1. Equality compares the optional itself, so a clash of
    // hash values here could not make two descriptors equal.
    hasher.combine(fieldOrder_ ? static_cast<std::int64_t>(*fieldOrder_) : std::int64_t{-1});
}

std::size_t VideoTrackDescriptor::hashValue() const
{
    Hasher hasher;
    hash(hasher);
    return hasher.finalize();
}

// Tracks that differ only in time range are equal even though their frame estimates differ: at 25
// frames per second, 10 s and 20 s give 250 and 500. Floating-point fields are compared exactly,
// without a tolerance.
bool operator==(const VideoTrackDescriptor& a, const VideoTrackDescriptor& b)
{
    return a.id_ == b.id_ && a.trackIndex_ == b.trackIndex_ && a.codec_ == b.codec_
        && a.size_.width == b.size_.width && a.size_.height == b.size_.height
        && a.displayAspectRatio_ == b.displayAspectRatio_ && a.nominalFrameRate_ == b.nominalFrameRate_
        && a.isVFR_ == b.isVFR_ && a.colorInfo_ == b.colorInfo_ && a.timescale_ == b.timescale_
        && a.averageBitRate_ == b.averageBitRate_ && a.fieldOrder_ == b.fieldOrder_;
}

} // namespace QVRMediaHolder

namespace platform::coding {

using QVRMediaHolder::VideoTrackDescriptor;

// Also writes minFrameDuration and timeRange, so comparing a decoded descriptor with the original
// by operator== does not prove that these two survived.
void Coding<VideoTrackDescriptor>::encode(Encoder& e, const VideoTrackDescriptor& v)
{
    auto c = e.keyed();
    c.encode("id", v.id());
    c.encode("trackIndex", v.trackIndex());
    c.encode("codec", v.codec());
    c.encode("size", v.size());
    c.encodeIfPresent("displayAspectRatio", v.displayAspectRatio());
    c.encode("nominalFrameRate", v.nominalFrameRate());
    c.encode("minFrameDuration", v.minFrameDuration());
    c.encode("isVFR", v.isVFR());
    c.encode("colorInfo", v.colorInfo());
    c.encode("timeRange", v.timeRange());
    c.encode("timescale", v.timescale());
    c.encodeIfPresent("averageBitRate", v.averageBitRate());
    // Stored as the raw text rather than the enumeration's number; the key is left out when the
    // order is absent.
    if (v.fieldOrder())
        c.encode("fieldOrder", std::string(platform::media::rawValue(*v.fieldOrder())));
}

VideoTrackDescriptor Coding<VideoTrackDescriptor>::decode(Decoder& d)
{
    auto c = d.keyed();
    // Reading into locals fixes the order of the reads, and so which error comes first; calls
    // placed directly in the constructor's argument list would run in an unspecified order.
    auto id = c.decode<std::int64_t>("id");
    auto trackIndex = c.decode<std::int64_t>("trackIndex");
    auto codec = c.decode<QVRMediaHolder::CodecInfo>("codec");
    auto size = c.decode<platform::Size>("size");
    auto displayAspectRatio = c.decodeIfPresent<double>("displayAspectRatio");
    auto nominalFrameRate = c.decode<float>("nominalFrameRate");
    auto minFrameDuration = c.decode<platform::MediaTime>("minFrameDuration");
    auto isVFR = c.decode<bool>("isVFR");
    auto colorInfo = c.decode<QVRMediaHolder::ColorInfo>("colorInfo");
    auto timeRange = c.decode<platform::MediaTimeRange>("timeRange");
    auto timescale = c.decode<std::int32_t>("timescale");
    auto averageBitRate = c.decodeIfPresent<float>("averageBitRate");
    std::optional<platform::media::FieldOrder> fieldOrder;
    if (auto raw = c.decodeIfPresent<std::string>("fieldOrder")) {
        // A text that matches none of these orders leaves the field absent instead of failing the
        // decode. A new order has to be listed here, or it will be read back as absent.
        for (auto order : {platform::media::FieldOrder::progressive, platform::media::FieldOrder::topFieldFirst,
                           platform::media::FieldOrder::bottomFieldFirst})
            if (*raw == platform::media::rawValue(order))
                fieldOrder = order;
    }
    return VideoTrackDescriptor(id, trackIndex, std::move(codec), size, displayAspectRatio, nominalFrameRate,
                                minFrameDuration, isVFR, std::move(colorInfo), timeRange, timescale,
                                averageBitRate, fieldOrder);
}

} // namespace platform::coding
