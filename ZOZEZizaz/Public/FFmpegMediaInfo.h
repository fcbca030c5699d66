#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Url.h"
#include "ZOZEZizaz/Public/FFmpegAudioTrack.h"
#include "ZOZEZizaz/Public/FFmpegVideoTrack.h"

namespace ZOZEZizaz {

// The start timecodes libavformat reports for a file, by where they were
// found; each absent when it found none.
struct FFmpegStartTimecodes {
    std::optional<std::string> timecodeTrack; // the first timecode track's
    std::int64_t timecodeTrackID = 0;         // that track's ID
    std::optional<double> timecodeTrackRate;  // its frames per second
    std::optional<std::string> videoStream;   // a tag of the first video stream
    std::optional<std::string> container;     // a tag of the container

    friend bool operator==(const FFmpegStartTimecodes&, const FFmpegStartTimecodes&) = default;
};

// What is known about a file played on the FFmpeg route.
class FFmpegMediaInfo {
public:
    FFmpegMediaInfo(platform::Url url, double duration, std::string containerFormat,
                    std::vector<FFmpegVideoTrack> videoTracks, std::vector<FFmpegAudioTrack> audioTracks,
                    std::map<std::string, std::string> metadata = {}, FFmpegStartTimecodes startTimecodes = {})
        : url_(std::move(url))
        , duration_(duration)
        , containerFormat_(std::move(containerFormat))
        , videoTracks_(std::move(videoTracks))
        , audioTracks_(std::move(audioTracks))
        , metadata_(std::move(metadata))
        , startTimecodes_(std::move(startTimecodes))
    {
    }

    const platform::Url& url() const { return url_; }
    double duration() const { return duration_; }
    const std::string& containerFormat() const { return containerFormat_; }
    const std::vector<FFmpegVideoTrack>& videoTracks() const { return videoTracks_; }
    const std::vector<FFmpegAudioTrack>& audioTracks() const { return audioTracks_; }
    const std::map<std::string, std::string>& metadata() const { return metadata_; }

    // Not part of the coded form.
    const FFmpegStartTimecodes& startTimecodes() const { return startTimecodes_; }
    // When the native core read the file; absent for a description made
    // otherwise. Not part of the coded form, and not compared.
    const std::optional<platform::Date>& probedAt() const { return probedAt_; }
    void setProbedAt(std::optional<platform::Date> date) { probedAt_ = date; }
    bool hasVideo() const { return !videoTracks_.empty(); }
    bool hasAudio() const { return !audioTracks_.empty(); }
    std::optional<FFmpegVideoTrack> primaryVideoTrack() const;
    std::optional<FFmpegAudioTrack> primaryAudioTrack() const;
    std::optional<platform::Size> videoSize() const;
    std::optional<double> frameRate() const;
    bool hasHardwareDecodableTrack() const;

    // Five lines: file name, duration, format and the track counts.
    std::string description() const;

    // The same file, duration and container; tracks and metadata are not
    // compared.
    friend bool operator==(const FFmpegMediaInfo& a, const FFmpegMediaInfo& b)
    {
        return a.url_ == b.url_ && a.duration_ == b.duration_ && a.containerFormat_ == b.containerFormat_;
    }

private:
    platform::Url url_;
    double duration_;
    std::string containerFormat_;
    std::vector<FFmpegVideoTrack> videoTracks_;
    std::vector<FFmpegAudioTrack> audioTracks_;
    std::map<std::string, std::string> metadata_;
    FFmpegStartTimecodes startTimecodes_;
    std::optional<platform::Date> probedAt_;
};

} // namespace ZOZEZizaz

// Keyed: "url", "duration", "containerFormat", "videoTracks", "audioTracks",
// "metadata".
template <>
struct platform::coding::Coding<ZOZEZizaz::FFmpegMediaInfo> {
    static void encode(Encoder& e, const ZOZEZizaz::FFmpegMediaInfo& v);
    static ZOZEZizaz::FFmpegMediaInfo decode(Decoder& d);
};
