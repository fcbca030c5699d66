#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/Coding.h"
#include "ZOZEZizaz/Public/FFmpegCodec.h"

namespace ZOZEZizaz {

// One audio stream of a file on the FFmpeg route.
class FFmpegAudioTrack {
public:
    FFmpegAudioTrack(int index, FFmpegCodec codec, int sampleRate, int channels,
                     std::optional<std::string> channelLayout, std::optional<std::int64_t> bitRate,
                     std::optional<std::string> languageCode, std::optional<int> bitDepth = std::nullopt,
                     std::optional<std::string> sampleFormat = std::nullopt)
        : index_(index)
        , codec_(std::move(codec))
        , sampleRate_(sampleRate)
        , channels_(channels)
        , channelLayout_(std::move(channelLayout))
        , bitRate_(bitRate)
        , languageCode_(std::move(languageCode))
        , bitDepth_(bitDepth)
        , sampleFormat_(std::move(sampleFormat))
    {
    }

    int index() const { return index_; }
    const FFmpegCodec& codec() const { return codec_; }
    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    const std::optional<std::string>& channelLayout() const { return channelLayout_; }
    const std::optional<std::int64_t>& bitRate() const { return bitRate_; }
    const std::optional<std::string>& languageCode() const { return languageCode_; }

    // Bits per stored sample (24 for 24-bit PCM) and libavcodec's sample
    // format name, as the stream states them.
    const std::optional<int>& bitDepth() const { return bitDepth_; }
    const std::optional<std::string>& sampleFormat() const { return sampleFormat_; }
    bool isSurround() const { return channels_ > 2; }
    bool isStereo() const { return channels_ == 2 || channelLayout_ == "stereo"; }
    bool isMono() const { return channels_ == 1 || channelLayout_ == "mono"; }

    // "aac 48000Hz stereo", or "aac 48000Hz 6ch" without a layout name.
    std::string description() const;

    friend bool operator==(const FFmpegAudioTrack&, const FFmpegAudioTrack&) = default;

private:
    int index_;
    FFmpegCodec codec_;
    int sampleRate_;
    int channels_;
    std::optional<std::string> channelLayout_;
    std::optional<std::int64_t> bitRate_;
    std::optional<std::string> languageCode_;
    std::optional<int> bitDepth_;
    std::optional<std::string> sampleFormat_;
};

} // namespace ZOZEZizaz

// Keyed, in field order; absent optionals are left out.
template <>
struct platform::coding::Coding<ZOZEZizaz::FFmpegAudioTrack> {
    static void encode(Encoder& e, const ZOZEZizaz::FFmpegAudioTrack& v);
    static ZOZEZizaz::FFmpegAudioTrack decode(Decoder& d);
};
