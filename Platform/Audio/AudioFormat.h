#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::audio {

// Sample representation of a PCM format.
enum class CommonFormat : std::uint8_t {
    otherFormat,
    pcmFormatFloat32,
    pcmFormatFloat64,
    pcmFormatInt16,
    pcmFormatInt32,
};

// Description of linear PCM audio: sample representation, rate, channel count
// and whether the channels share one interleaved buffer.
class AudioFormat {
public:
    // The format, or nothing when it cannot describe PCM audio: the common
    // format is `otherFormat`, the rate is not finite and positive, or there
    // are no channels.
    static std::optional<AudioFormat> make(CommonFormat commonFormat, double sampleRate,
                                           std::uint32_t channelCount, bool interleaved);

    CommonFormat commonFormat() const { return commonFormat_; }
    double sampleRate() const { return sampleRate_; }
    std::uint32_t channelCount() const { return channelCount_; }
    bool isInterleaved() const { return interleaved_; }

    // Bytes of one sample of one channel.
    std::size_t bytesPerSample() const;

    // For logs, e.g. "<AudioFormat: 2 ch, 48000 Hz, Float32, deinterleaved>".
    std::string description() const;

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;

private:
    AudioFormat(CommonFormat commonFormat, double sampleRate, std::uint32_t channelCount,
                bool interleaved)
        : commonFormat_(commonFormat), sampleRate_(sampleRate), channelCount_(channelCount),
          interleaved_(interleaved)
    {
    }

    CommonFormat commonFormat_;
    double sampleRate_;
    std::uint32_t channelCount_;
    bool interleaved_;
};

} // namespace platform::audio
