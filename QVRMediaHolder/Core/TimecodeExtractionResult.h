#pragma once

#include <string>

namespace QVRMediaHolder {

// The start timecode of a media item and where it came from.
struct TimecodeExtractionResult {
    // "HH:MM:SS:FF" (";" before the frames for drop-frame timecode).
    std::string start;
    // Frames per second the start timecode counts in.
    double rate = 30.0;
    bool dropFrame = false;
    // "tmcd" (a timecode track), "metadata" (a metadata text) or "inferred".
    std::string sourceKind;
    // Readable origin: "timecode track <id>", "common metadata: <key>",
    // "format metadata: <format>" or "default (no embedded timecode)".
    std::string source;
    // 0.95 for "tmcd", 0.8 for "metadata", 0.3 for "inferred".
    double confidence = 0;

    // The result when no timecode is embedded: "00:00:00:00" at the given
    // rate (30.0 unless the rate is above 0; NaN counts as not above 0).
    static TimecodeExtractionResult inferred(double frameRate);

    // Field by field; rates and confidences as exact doubles.
    friend bool operator==(const TimecodeExtractionResult&, const TimecodeExtractionResult&) = default;
};

} // namespace QVRMediaHolder
