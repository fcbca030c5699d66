#include "Platform/Audio/AudioFormat.h"

#include <charconv>
#include <cmath>

namespace platform::audio {

std::optional<AudioFormat> AudioFormat::make(CommonFormat commonFormat, double sampleRate,
                                             std::uint32_t channelCount, bool interleaved)
{
    if (commonFormat == CommonFormat::otherFormat)
        return std::nullopt;
    if (!std::isfinite(sampleRate) || sampleRate <= 0)
        return std::nullopt;
    if (channelCount == 0)
        return std::nullopt;
    return AudioFormat(commonFormat, sampleRate, channelCount, interleaved);
}

std::size_t AudioFormat::bytesPerSample() const
{
    switch (commonFormat_) {
    case CommonFormat::pcmFormatFloat32: return 4;
    case CommonFormat::pcmFormatFloat64: return 8;
    case CommonFormat::pcmFormatInt16: return 2;
    case CommonFormat::pcmFormatInt32: return 4;
    case CommonFormat::otherFormat: break;
    }
    return 0;
}

std::string AudioFormat::description() const
{
    const char* sampleName = "Other";
    switch (commonFormat_) {
    case CommonFormat::pcmFormatFloat32: sampleName = "Float32"; break;
    case CommonFormat::pcmFormatFloat64: sampleName = "Float64"; break;
    case CommonFormat::pcmFormatInt16: sampleName = "Int16"; break;
    case CommonFormat::pcmFormatInt32: sampleName = "Int32"; break;
    case CommonFormat::otherFormat: break;
    }
    // to_chars is locale-free and gives the shortest exact form ("44100", "22050.5").
    char rate[64];
    const auto rateEnd = std::to_chars(rate, rate + sizeof rate, sampleRate_).ptr;
    char channels[16];
    const auto channelsEnd = std::to_chars(channels, channels + sizeof channels, channelCount_).ptr;
    std::string text = "<AudioFormat: ";
    text.append(channels, channelsEnd);
    text += " ch, ";
    text.append(rate, rateEnd);
    text += " Hz, ";
    text += sampleName;
    text += interleaved_ ? ", interleaved>" : ", deinterleaved>";
    return text;
}

} // namespace platform::audio
