#include "QVRMediaHolder/Core/AudioTrackDescriptor.h"

#include <numeric>

namespace QVRMediaHolder {

namespace {

// Hashes a time so that times that compare equal hash alike: numeric times by
// epoch and reduced fraction, the special times by their kind only. The kind
// is found by comparing with the special times themselves, so contradictory
// flag patterns and non-positive timescales (decoded times are not checked)
// fall into the same kind as in comparison.
void hashTime(Hasher& hasher, const platform::MediaTime& t)
{
    using platform::MediaTime;
    if (t == MediaTime::invalid) {
        hasher.combine(std::uint8_t{0});
    } else if (t == MediaTime::negativeInfinity) {
        hasher.combine(std::uint8_t{1});
    } else if (t == MediaTime::positiveInfinity) {
        hasher.combine(std::uint8_t{3});
    } else if (t == MediaTime::indefinite) {
        hasher.combine(std::uint8_t{4});
    } else {
        // A numeric time, so the timescale is positive. The magnitude is taken
        // unsigned so that the most negative value reduces as well.
        hasher.combine(std::uint8_t{2});
        hasher.combine(t.epoch);
        const std::uint64_t magnitude
            = t.value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(t.value) : static_cast<std::uint64_t>(t.value);
        const auto g = static_cast<std::int64_t>(std::gcd(magnitude, static_cast<std::uint64_t>(t.timescale)));
        hasher.combine(t.value / g);
        hasher.combine(static_cast<std::int64_t>(t.timescale) / g);
    }
}

} // namespace

std::string AudioTrackDescriptor::channelLayoutDescription() const
{
    if (channelLayout_)
        return *channelLayout_;
    switch (channelCount_) {
    case 1:
        return "Mono";
    case 2:
        return "Stereo";
    case 6:
        return "5.1";
    case 8:
        return "7.1";
    default:
        return std::to_string(channelCount_) + " channels";
    }
}

void AudioTrackDescriptor::hash(Hasher& hasher) const
{
    hasher.combine(id_);
    hasher.combine(trackIndex_);
    hasher.combine(codec_);
    hasher.combine(sampleRate_);
    hasher.combine(channelCount_);
    hasher.combine(channelLayout_);
    hasher.combine(bitsPerSample_);
    hasher.combine(averageBitRate_);
    hashTime(hasher, timeRange_.start);
    hashTime(hasher, timeRange_.duration);
    hasher.combine(languageCode_);
}

std::size_t AudioTrackDescriptor::hashValue() const
{
    Hasher hasher;
    hash(hasher);
    return hasher.finalize();
}

} // namespace QVRMediaHolder

namespace platform::coding {

using QVRMediaHolder::AudioTrackDescriptor;

void Coding<AudioTrackDescriptor>::encode(Encoder& e, const AudioTrackDescriptor& v)
{
    auto c = e.keyed();
    c.encode("id", v.id());
    c.encode("trackIndex", v.trackIndex());
    c.encode("codec", v.codec());
    c.encode("sampleRate", v.sampleRate());
    c.encode("channelCount", v.channelCount());
    c.encodeIfPresent("channelLayout", v.channelLayout());
    c.encodeIfPresent("bitsPerSample", v.bitsPerSample());
    c.encodeIfPresent("averageBitRate", v.averageBitRate());
    c.encode("timeRange", v.timeRange());
    c.encodeIfPresent("languageCode", v.languageCode());
}

AudioTrackDescriptor Coding<AudioTrackDescriptor>::decode(Decoder& d)
{
    auto c = d.keyed();
    auto id = c.decode<std::int64_t>("id");
    auto trackIndex = c.decode<std::int64_t>("trackIndex");
    auto codec = c.decode<QVRMediaHolder::CodecInfo>("codec");
    auto sampleRate = c.decode<double>("sampleRate");
    auto channelCount = c.decode<std::int64_t>("channelCount");
    auto channelLayout = c.decodeIfPresent<std::string>("channelLayout");
    auto bitsPerSample = c.decodeIfPresent<std::int64_t>("bitsPerSample");
    auto averageBitRate = c.decodeIfPresent<float>("averageBitRate");
    auto timeRange = c.decode<platform::MediaTimeRange>("timeRange");
    auto languageCode = c.decodeIfPresent<std::string>("languageCode");
    return AudioTrackDescriptor(id, trackIndex, std::move(codec), sampleRate, channelCount, std::move(channelLayout),
                                bitsPerSample, averageBitRate, timeRange, std::move(languageCode));
}

} // namespace platform::coding
