#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Logger.h"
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

// Four fields of one or two ASCII digits separated by ":" or ";".
bool isValidTimecodeString(const std::string& text);
// Zero-padded to two digits per field; ";" before the frames when the text
// holds a ";" anywhere. Texts without four fields come back unchanged.
std::string normalizeTimecodeString(const std::string& text);

} // namespace QVRMediaHolder::timecode
