/*
 * Describes an audio track in one line and codes it as keyed fields. Index, codec, sample rate and
 * channel count are required when decoding, while the other five fields may be absent and stay
 * empty optionals.
 */
#include "ZOZEZizaz/Public/FFmpegAudioTrack.h"

#include "Platform/Foundation/Format.h"

namespace ZOZEZizaz {

std::string FFmpegAudioTrack::description() const
{
    // Without a layout name the channel count stands in, so 6 channels print as "6ch".
    const std::string layout = channelLayout_ ? *channelLayout_ : platform::format("%dch", channels_);
    return platform::format("%s %dHz %s", codec_.name(), sampleRate_, layout);
}

} // namespace ZOZEZizaz

namespace platform::coding {

using ZOZEZizaz::FFmpegAudioTrack;
using ZOZEZizaz::FFmpegCodec;

void Coding<FFmpegAudioTrack>::encode(Encoder& e, const FFmpegAudioTrack& v)
{
    auto c = e.keyed();
    // The int fields here are widened to 64 bits for encoding, while decode asks for int again.
    c.encode("index", static_cast<std::int64_t>(v.index()));
    c.encode("codec", v.codec());
    c.encode("sampleRate", static_cast<std::int64_t>(v.sampleRate()));
    c.encode("channels", static_cast<std::int64_t>(v.channels()));
    // Optional fields use the IfPresent calls on both sides; the two functions must agree on this
    // as well as on the key names.
    c.encodeIfPresent("channelLayout", v.channelLayout());
    c.encodeIfPresent("bitRate", v.bitRate());
    c.encodeIfPresent("languageCode", v.languageCode());
    c.encodeIfPresent("bitDepth", v.bitDepth());
    c.encodeIfPresent("sampleFormat", v.sampleFormat());
}

FFmpegAudioTrack Coding<FFmpegAudioTrack>::decode(Decoder& d)
{
    auto c = d.keyed();
    auto index = c.decode<int>("index");
    auto codec = c.decode<FFmpegCodec>("codec");
    auto sampleRate = c.decode<int>("sampleRate");
    auto channels = c.decode<int>("channels");
    auto layout = c.decodeIfPresent<std::string>("channelLayout");
    auto bitRate = c.decodeIfPresent<std::int64_t>("bitRate");
    auto language = c.decodeIfPresent<std::string>("languageCode");
    auto bitDepth = c.decodeIfPresent<int>("bitDepth");
    auto sampleFormat = c.decodeIfPresent<std::string>("sampleFormat");
    // The strings and codec are moved because the locals are not needed again. Sample rate and
    // channels are both int, so swapping them would go unnoticed by the compiler.
    return FFmpegAudioTrack(index, std::move(codec), sampleRate, channels, std::move(layout), bitRate,
                            std::move(language), bitDepth, std::move(sampleFormat));
}

} // namespace platform::coding
