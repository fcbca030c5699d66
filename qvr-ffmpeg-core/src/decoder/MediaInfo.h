#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvr_ffmpeg_core::decoder::info {

struct VideoTrackInfo {
    int32_t index = 0;
    std::string codecName;
    std::string codecLongName;
    std::optional<std::string> fourcc;
    std::string pixelFormat;
    int32_t width = 0;
    int32_t height = 0;
    double frameRate = 0.0;
    int64_t bitRate = 0;
    bool isHardwareDecodable = false;
    // FFmpeg's own names of the coded pixel format and the colour description
    // ("yuv420p10le", "bt2020nc", "bt2020", "smpte2084"); empty when the
    // stream leaves them unspecified.
    std::string pixelFormatName;
    std::string colorSpace;
    std::string colorPrimaries;
    std::string colorTransfer;
    int32_t colorRange = 0; // 0 unknown, 1 limited, 2 full
    int32_t sampleAspectNum = 0; // 0/0 when the file does not say
    int32_t sampleAspectDen = 0;
};

struct AudioTrackInfo {
    int32_t index = 0;
    std::string codecName;
    std::string codecLongName;
    std::optional<std::string> language;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int64_t bitRate = 0;
};

// What preparation learnt about a file.
struct MediaInfo {
    std::string containerFormat;
    std::vector<VideoTrackInfo> videoTracks;
    std::vector<AudioTrackInfo> audioTracks;
    std::map<std::string, std::string> metadata;
    double duration = 0.0; // seconds
};

} // namespace qvr_ffmpeg_core::decoder::info
