/*
 * Picks one start timecode from the texts in a file's media info. The picture rate is settled
 * first because the later steps use it as rate or fallback; each candidate text then passes
 * through one helper that checks and packs it, and the first accepted one wins. No state is kept
 * between calls.
 */
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegStartTimecode.h"

#include <cmath>
#include <optional>
#include <string>

#include "QVRMediaHolder/Services/TimecodeExtraction.h"

namespace LumivexFeature {

namespace {

using QVRMediaHolder::TimecodeExtractionResult;

std::optional<TimecodeExtractionResult> fromText(const std::optional<std::string>& text, double rate,
                                                 const char* kind, std::string source, double confidence)
{
    if (!text || !QVRMediaHolder::timecode::isValidTimecodeString(*text))
        return std::nullopt;
    TimecodeExtractionResult result;
    result.start = QVRMediaHolder::timecode::normalizeTimecodeString(*text);
    result.rate = rate;
    // Looked up in the text as found, not in the normalized start: "01:00:00;02" sets the flag,
    // "01:00:00:02" leaves it false.
    result.dropFrame = text->find(';') != std::string::npos;
    result.sourceKind = kind;
    result.source = std::move(source);
    result.confidence = confidence;
    return result;
}

} // namespace

TimecodeExtractionResult extractStartTimecode(const ZOZEZizaz::FFmpegMediaInfo& info)
{
    double pictureRate = 30.0;
    if (!info.videoTracks().empty()) {
        // The rate the pictures are timed on, so that the seconds counted
        // are the pictures' own (a screen recording averages far below it).
        const auto& video = info.videoTracks().front();
        const double rate = QVRMediaHolder::timecode::pictureTimingRate(video.frameRate(), video.realFrameRate(),
                                                                        video.smallestPictureStep());
        // A NaN, infinite, zero or negative rate is dropped here, so 30 stays in force.
        if (std::isfinite(rate) && rate > 0)
            pictureRate = rate;
    }
    const auto& found = info.startTimecodes();
    const double trackRate = found.timecodeTrackRate.value_or(pictureRate);
    // An empty result, from a missing or invalid text, falls through to the next candidate;
    // confidence drops from 0.95 here to 0.8 for the tags.
    if (auto r = fromText(found.timecodeTrack, trackRate, "tmcd",
                          "timecode track " + std::to_string(found.timecodeTrackID), 0.95))
        return *r;
    if (auto r = fromText(found.videoStream, pictureRate, "metadata", "stream metadata: timecode", 0.8))
        return *r;
    if (auto r = fromText(found.container, pictureRate, "metadata", "container metadata: timecode", 0.8))
        return *r;
    return TimecodeExtractionResult::inferred(info.videoTracks().empty() ? 30.0 : pictureRate);
}

} // namespace LumivexFeature
