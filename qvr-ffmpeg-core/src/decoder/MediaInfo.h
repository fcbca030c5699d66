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
    // Bits per component of the coded pictures, from the stream's pixel
    // format; 0 when the stream does not say.
    int32_t bitDepth = 0;
    // 0 unknown, 1 progressive, 2 interlaced top field first, 3 interlaced
    // bottom field first (the field shown first).
    int32_t fieldOrder = 0;
    int32_t sampleAspectNum = 0; // 0/0 when the file does not say
    int32_t sampleAspectDen = 0;
    // How the pictures are timed: libavformat's r_frame_rate (0 when it has
    // none), and the shortest step between two pictures' times found when
    // the file was read through, in the stream's time base (0 unknown).
    double realFrameRate = 0.0;
    int64_t smallestPictureStep = 0;
    int32_t timeBaseNum = 0;
    int32_t timeBaseDen = 0;
};

struct AudioTrackInfo {
    int32_t index = 0;
    std::string codecName;
    std::string codecLongName;
    std::optional<std::string> language;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int64_t bitRate = 0;
    // Bits per sample as the stream stores them (24 for 24-bit PCM carried
    // in 32-bit samples); 0 when the stream does not say (lossy codecs).
    int32_t bitDepth = 0;
    // libavcodec's name of the decoded sample format ("s16", "fltp").
    std::string sampleFormat;
};

// The start timecodes libavformat reports for a file, by where it found them;
// empty texts where it found none.
struct StartTimecodes {
    std::string timecodeTrack;   // the first timecode ('tmcd') track's
    int32_t timecodeTrackID = 0; // that track's ID in the container
    double timecodeTrackRate = 0; // frames per second of that track, 0 when unknown
    std::string videoStream;     // a tag of the first video stream
    std::string container;       // a tag of the container
};

// What preparation learnt about a file.
struct MediaInfo {
    std::string containerFormat;
    std::vector<VideoTrackInfo> videoTracks;
    std::vector<AudioTrackInfo> audioTracks;
    std::map<std::string, std::string> metadata;
    StartTimecodes timecodes;
    double duration = 0.0; // seconds
};

} // namespace qvr_ffmpeg_core::decoder::info
