/*
 * Answers summary questions about a media file from its track lists and converts the description
 * to and from its keyed form. The single-track answers come from the first entry of a list and are
 * absent when that list is empty. Encoding hands each track on to the track type's own coding.
 */
#include "ZOZEZizaz/Public/FFmpegMediaInfo.h"

#include <algorithm>

#include "Platform/Foundation/Format.h"

namespace ZOZEZizaz {

std::optional<FFmpegVideoTrack> FFmpegMediaInfo::primaryVideoTrack() const
{
    // front() on an empty vector is undefined, so the empty case has to return first.
    if (videoTracks_.empty())
        return std::nullopt;
    return videoTracks_.front();
}

std::optional<FFmpegAudioTrack> FFmpegMediaInfo::primaryAudioTrack() const
{
    if (audioTracks_.empty())
        return std::nullopt;
    return audioTracks_.front();
}

std::optional<platform::Size> FFmpegMediaInfo::videoSize() const
{
    if (videoTracks_.empty())
        return std::nullopt;
    // This is the size in stored pixels; the track's pixel aspect ratio is not applied.
    return videoTracks_.front().size();
}

std::optional<double> FFmpegMediaInfo::frameRate() const
{
    if (videoTracks_.empty())
        return std::nullopt;
    return videoTracks_.front().frameRate();
}

bool FFmpegMediaInfo::hasHardwareDecodableTrack() const
{
    // Looks at every video track, not just the first; a file without video gives false.
    return std::any_of(videoTracks_.begin(), videoTracks_.end(),
                       [](const FFmpegVideoTrack& t) { return t.isHardwareDecodable(); });
}

std::string FFmpegMediaInfo::description() const
{
    return platform::format(
        "FFmpegMediaInfo(\n    url: %s,\n    duration: %.2fs,\n    format: %s,\n    video: %d track(s),\n"
        "    audio: %d track(s)\n)",
        url_.lastPathComponent(), duration_, containerFormat_, static_cast<long long>(videoTracks_.size()),
        static_cast<long long>(audioTracks_.size()));
}

} // namespace ZOZEZizaz

namespace platform::coding {

using ZOZEZizaz::FFmpegAudioTrack;
using ZOZEZizaz::FFmpegMediaInfo;
using ZOZEZizaz::FFmpegVideoTrack;

void Coding<FFmpegMediaInfo>::encode(Encoder& e, const FFmpegMediaInfo& v)
{
    auto c = e.keyed();
    // The key names must match those in decode. Start timecodes and the probe date are
    // deliberately not written.
    c.encode("url", v.url());
    c.encode("duration", v.duration());
    c.encode("containerFormat", v.containerFormat());
    c.encode("videoTracks", v.videoTracks());
    c.encode("audioTracks", v.audioTracks());
    c.encode("metadata", v.metadata());
}

FFmpegMediaInfo Coding<FFmpegMediaInfo>::decode(Decoder& d)
{
    auto c = d.keyed();
    auto url = c.decode<platform::Url>("url");
    auto duration = c.decode<double>("duration");
    auto format = c.decode<std::string>("containerFormat");
    auto video = c.decode<std::vector<FFmpegVideoTrack>>("videoTracks");
    auto audio = c.decode<std::vector<FFmpegAudioTrack>>("audioTracks");
    auto metadata = c.decode<std::map<std::string, std::string>>("metadata");
    // The start timecodes take their empty default and probedAt stays absent, so a decoded
    // description does not claim to have been probed.
    return FFmpegMediaInfo(std::move(url), duration, std::move(format), std::move(video), std::move(audio),
                           std::move(metadata));
}

} // namespace platform::coding
