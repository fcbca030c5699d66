/*
 * Carries the properties of one audio track as a value, from the code that builds or decodes it to
 * the code that compares, hashes, displays or encodes it. There are no setters, so a descriptor
 * changes only when a whole one is assigned over it. Equality, hash and coded form cover the same
 * ten fields and have to be extended together when a field is added. The coded form goes through
 * the public accessors and the one constructor, so decoding needs no private access.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Media/MediaCoding.h"
#include "QVRMediaHolder/Core/CodecInfo.h"
#include "QVRMediaHolder/Core/Hasher.h"

namespace QVRMediaHolder {

// One audio track of a probed media item.
class AudioTrackDescriptor {
public:
    // Stores the arguments as given, without range checks, so a decoded zero or negative count is
    // kept. The strings and the codec are taken by value and moved into place.
    AudioTrackDescriptor(std::int64_t id, std::int64_t trackIndex, CodecInfo codec, double sampleRate,
                         std::int64_t channelCount, std::optional<std::string> channelLayout,
                         std::optional<std::int64_t> bitsPerSample, std::optional<float> averageBitRate,
                         platform::MediaTimeRange timeRange, std::optional<std::string> languageCode)
        : id_(id)
        , trackIndex_(trackIndex)
        , codec_(std::move(codec))
        , sampleRate_(sampleRate)
        , channelCount_(channelCount)
        , channelLayout_(std::move(channelLayout))
        , bitsPerSample_(bitsPerSample)
        , averageBitRate_(averageBitRate)
        , timeRange_(timeRange)
        , languageCode_(std::move(languageCode))
    {
    }

    std::int64_t id() const { return id_; }
    std::int64_t trackIndex() const { return trackIndex_; }
    const CodecInfo& codec() const { return codec_; }
    double sampleRate() const { return sampleRate_; }
    std::int64_t channelCount() const { return channelCount_; }
    // The reference points into the descriptor and must not outlive it. An empty optional means
    // that no name was given, which is distinct from a present empty name.
    const std::optional<std::string>& channelLayout() const { return channelLayout_; }
    const std::optional<std::int64_t>& bitsPerSample() const { return bitsPerSample_; }
    const std::optional<float>& averageBitRate() const { return averageBitRate_; }
    const platform::MediaTimeRange& timeRange() const { return timeRange_; }
    const std::optional<std::string>& languageCode() const { return languageCode_; }

    // The layout name when present (even empty); otherwise "Mono", "Stereo",
    // "5.1", "7.1" for 1, 2, 6, 8 channels, else "<count> channels".
    std::string channelLayoutDescription() const;

    // All ten fields; the time range compares as times (1/2 equals 300/600).
    void hash(Hasher& hasher) const;
    // Runs hash() on a fresh Hasher, so the result depends on this value alone.
    std::size_t hashValue() const;
    friend bool operator==(const AudioTrackDescriptor&, const AudioTrackDescriptor&) = default;

private:
    std::int64_t id_;
    std::int64_t trackIndex_;
    CodecInfo codec_;
    double sampleRate_;
    std::int64_t channelCount_;
    std::optional<std::string> channelLayout_;
    std::optional<std::int64_t> bitsPerSample_;
    std::optional<float> averageBitRate_;
    // Equal times can have different value and timescale pairs, so hash() reduces the start and
    // the duration instead of feeding their raw parts.
    platform::MediaTimeRange timeRange_;
    std::optional<std::string> languageCode_;
};

} // namespace QVRMediaHolder

// Keyed, in field order; "channelLayout", "bitsPerSample", "averageBitRate"
// and "languageCode" optional.
template <>
struct platform::coding::Coding<QVRMediaHolder::AudioTrackDescriptor> {
    static void encode(Encoder& e, const QVRMediaHolder::AudioTrackDescriptor& v);
    // Throughout, the fields are read into locals first, which fixes the reading order before the
    // constructor call.
    static QVRMediaHolder::AudioTrackDescriptor decode(Decoder& d);
};

template <>
struct std::hash<QVRMediaHolder::AudioTrackDescriptor> {
    std::size_t operator()(const QVRMediaHolder::AudioTrackDescriptor& v) const { return v.hashValue(); }
};
