/*
 * Builds the fallback timecode result for media without an embedded one; a rate of 24 is kept,
 * while 0, negatives and NaN become 30.0.
 */
#include "QVRMediaHolder/Core/TimecodeExtractionResult.h"

namespace QVRMediaHolder {

TimecodeExtractionResult TimecodeExtractionResult::inferred(double frameRate)
{
    return TimecodeExtractionResult{
        .start = "00:00:00:00",
        .rate = frameRate > 0 ? frameRate : 30.0,
        .dropFrame = false,
        .sourceKind = "inferred",
        .source = "default (no embedded timecode)",
        .confidence = 0.3,
    };
}

} // namespace QVRMediaHolder
