/*
 * Validates PCM format descriptions, gives their sample size and writes them out for logs. The
 * constructor is private, so a format comes from make() or from a copy of one that did, and the
 * other methods can rely on a positive finite rate and at least one channel.
 */
#include "Platform/Audio/AudioFormat.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace platform::audio {

std::optional<AudioFormat> AudioFormat::make(CommonFormat commonFormat, double sampleRate,
                                             std::uint32_t channelCount, bool interleaved)
{
    if (commonFormat == CommonFormat::otherFormat)
        return std::nullopt;
    // The finite check has to be there for NaN, which compares false with `<= 0` and would
    // otherwise pass.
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
    // Reached for otherFormat, which make() refuses.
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
    // Composed in a fixed buffer: to_chars is locale-free and gives the
    // shortest exact form of the rate ("44100", "22050.5").
    char text[160];
    char* end = text;
    char* const limit = text + sizeof text;
    auto put = [&](std::string_view part) {
        // Text that does not fit is cut at the end of the buffer rather than written past it.
        const std::size_t n = std::min(part.size(), static_cast<std::size_t>(limit - end));
        std::memcpy(end, part.data(), n);
        end += n;
    };
    put("<AudioFormat: ");
    // When the number does not fit, to_chars returns `limit`, so `end` stays a valid position.
    end = std::to_chars(end, limit, channelCount_).ptr;
    put(" ch, ");
    end = std::to_chars(end, limit, sampleRate_).ptr;
    put(" Hz, ");
    put(sampleName);
    put(interleaved_ ? ", interleaved>" : ", deinterleaved>");
    return std::string(text, end);
}

} // namespace platform::audio
