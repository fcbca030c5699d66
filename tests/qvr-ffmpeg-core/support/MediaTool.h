#pragma once

// Runs FFmpeg's command-line tools to get reference data for a test file.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvr_ffmpeg_core::testing {

// The test media folder and a file in it.
std::string mediaPath(const std::string& name);

// Runs argv (no shell) and returns its standard output; throws on failure.
std::string runTool(const std::vector<std::string>& argv);

struct ProbeFrame {
    double time = 0;     // pts, else best-effort timestamp, in seconds (absolute)
    bool hasTime = false;
    int width = 0;
    int height = 0;
    bool key = false;
};

struct ProbeInfo {
    double startTime = 0;           // container start time, 0 when unknown
    std::optional<double> formatDuration;
    int64_t bitRate = 0;
    std::optional<double> streamDuration;
    int rNum = 0, rDen = 0, avgNum = 0, avgDen = 0;
    int64_t nbFrames = 0;
    std::string formatName;
    std::vector<ProbeFrame> frames; // video frames in output order
};

// ffprobe facts about the first video stream and its decoded frames.
ProbeInfo probe(const std::string& path, bool withFrames = true);

// `ffmpeg -sws_flags bilinear -pix_fmt <fmt> -f rawvideo` of every picture.
std::vector<uint8_t> rawVideo(const std::string& path, const std::string& pixFmt);

// `ffmpeg -ar 48000 -ac 2 -f f32le` of the first audio stream.
std::vector<float> rawAudio(const std::string& path);

} // namespace qvr_ffmpeg_core::testing
