#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/MediaTime.h"

namespace platform::media {

// How one track appears in a composition: its pictures drawn through
// `transform` (from time zero on).
struct VideoCompositionLayerInstruction {
    std::int32_t trackID = 0;
    AffineTransform transform;
};

// The layers shown during a time range; the first layer is the top one.
struct VideoCompositionInstruction {
    MediaTimeRange timeRange;
    std::vector<VideoCompositionLayerInstruction> layerInstructions;
};

// Pictures of `renderSize`, one every `frameDuration`, made from the tracks
// the instructions name. Where no instruction or no picture covers a time the
// picture is black.
struct VideoComposition {
    Size renderSize;
    MediaTime frameDuration = MediaTime::invalid;
    std::vector<VideoCompositionInstruction> instructions;
};

} // namespace platform::media
