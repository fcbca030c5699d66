/*
 * Builds waveform envelopes, gives checked access to their buckets and converts them to and from
 * the keyed form. The constructors accept lists of any length, while decoding rejects lists that
 * differ, so only the indexing operator guards a directly built record. Both ways of building end
 * in the constructor that takes a date, with either the clock's current time or the decoded stamp.
 */
#include "QVRMediaHolder/Core/AnalysisData/WaveformData.h"

#include <stdexcept>
#include <string>

namespace QVRMediaHolder {

WaveformData::WaveformData(std::int64_t samplesPerSecond, std::vector<float> minSamples,
                           std::vector<float> maxSamples, std::int64_t channelCount, const platform::Clock& clock)
    : WaveformData(samplesPerSecond, std::move(minSamples), std::move(maxSamples), channelCount,
                   platform::Date::now(clock))
{
}

WaveformData::WaveformData(std::int64_t samplesPerSecond, std::vector<float> minSamples,
                           std::vector<float> maxSamples, std::int64_t channelCount, platform::Date generatedAt)
    : samplesPerSecond_(samplesPerSecond)
    , minSamples_(std::move(minSamples))
    , maxSamples_(std::move(maxSamples))
    , channelCount_(channelCount)
    , generatedAt_(generatedAt)
{
}

WaveformData::Bucket WaveformData::operator[](std::int64_t index) const
{
    // Both lists are checked because their lengths may differ. With 3 minimums and 2 maximums,
    // index 2 throws although the message reports a count of 3.
    if (index < 0 || static_cast<std::uint64_t>(index) >= minSamples_.size()
        || static_cast<std::uint64_t>(index) >= maxSamples_.size())
        throw std::out_of_range("WaveformData bucket " + std::to_string(index) + " out of range (count "
                                + std::to_string(count()) + ")");
    // At 100 samples per second, bucket 250 starts at 2.5 seconds.
    const auto i = static_cast<std::size_t>(index);
    return Bucket{minSamples_[i], maxSamples_[i]};
}

} // namespace QVRMediaHolder

namespace platform::coding {

using QVRMediaHolder::WaveformData;

void Coding<WaveformData>::encode(Encoder& e, const WaveformData& v)
{
    auto c = e.keyed();
    c.encode("samplesPerSecond", v.samplesPerSecond());
    c.encode("minSamples", v.minSamples());
    c.encode("maxSamples", v.maxSamples());
    c.encode("channelCount", v.channelCount());
    c.encode("generatedAt", v.generatedAt());
}

WaveformData Coding<WaveformData>::decode(Decoder& d)
{
    auto c = d.keyed();
    auto samplesPerSecond = c.decode<std::int64_t>("samplesPerSecond");
    auto minSamples = c.decode<std::vector<float>>("minSamples");
    auto maxSamples = c.decode<std::vector<float>>("maxSamples");
    auto channelCount = c.decode<std::int64_t>("channelCount");
    auto generatedAt = c.decode<platform::Date>("generatedAt");
    // Compared before the lists are moved into the record, while their sizes are still intact. The
    // error is raised through the decoder for "maxSamples", so it is tied to that field.
    if (minSamples.size() != maxSamples.size())
        c.decoderFor("maxSamples")
            .throwDataCorrupted("maxSamples has " + std::to_string(maxSamples.size()) + " values, minSamples has "
                                + std::to_string(minSamples.size()));
    return WaveformData(samplesPerSecond, std::move(minSamples), std::move(maxSamples), channelCount, generatedAt);
}

} // namespace platform::coding
