#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/MediaTime.h"
#include "QVRMediaHolder/Services/ProbeAsset.h"
#include "QVRMediaHolder/Core/TimecodeExtractionResult.h"

namespace QVRMediaHolder::timecode {

// The probe's logger ("com.tarnholt.QVRMediaHolder", "AVFoundationProbe").
const platform::Logger& probeLogger();

// The start timecode of a file: its first timecode track, else a timecode in
// its metadata, else the inferred default at the given rate. Never fails.
TimecodeExtractionResult extractTimecode(const ProbeAsset& asset,
                                         const std::vector<std::shared_ptr<const ProbeTrack>>& tracks,
                                         float nominalFrameRate);

std::optional<TimecodeExtractionResult> extractFromTimecodeTrack(
    const std::vector<std::shared_ptr<const ProbeTrack>>& tracks);
std::optional<TimecodeExtractionResult> extractFromTimedMetadata(const ProbeAsset& asset);

// The first sample's frame number as text; the sample's width comes from the
// track's format (4 bytes for 'tmcd' and 'cn32', 8 for 'tc64' and 'cn64').
std::optional<std::string> readFirstTimecodeSample(const ProbeTrack& track, std::uint32_t formatSubType,
                                                   double frameRate, bool dropFrame);

// "HH:MM:SS:FF" (";" before the frames when drop frame); drop-frame numbering
// applies at 29.97 and 59.94 only, hours wrap at 24.
std::string frameNumberToTimecode(std::int64_t frameNumber, double frameRate, bool dropFrame);

// The rate a video's pictures are timed on, which its estimated timecode
// counts at. `nominalRate` is the rate the stream states on average,
// `statedRate` the rate it says its pictures are timed on (FFmpeg's
// r_frame_rate; none where the route has no such reading) and
// `smallestStep` the shortest time between two of its pictures (invalid
// when not known). A constant-rate video keeps its nominal rate. A video
// with stretches without pictures (a screen recording) averages well below
// the rate of its pictures: it gets the stated rate where that is a picture
// rate its pictures keep to, else the standard rate of its smallest step.
// Times jittered around a standard rate (a phone's 30 fps) step irregularly
// and fit no standard rate: they get the standard rate their nominal rate
// lies within 1 % of, and otherwise keep the nominal rate.
double pictureTimingRate(double nominalRate, std::optional<double> statedRate, platform::MediaTime smallestStep);

// Four fields of one or two ASCII digits separated by ":" or ";".
bool isValidTimecodeString(const std::string& text);
// Zero-padded to two digits per field; ";" before the frames when the text
// holds a ";" anywhere. Texts without four fields come back unchanged.
std::string normalizeTimecodeString(const std::string& text);

} // namespace QVRMediaHolder::timecode
