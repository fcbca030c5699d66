#pragma once

#include <optional>
#include <string_view>

#include "QVRMediaHolder/Core/AnalysisData/AnalysisState.h"
#include "QVRMediaHolder/Core/Capability.h"
#include "QVRMediaHolder/Core/CapabilityCalculatorCompat.h"
#include "QVRMediaHolder/Core/MediaDescriptor.h"
#include "QVRMediaHolder/Core/TimecodeExtractionResult.h"

namespace QVRMediaHolder {

// Derives the capability set of a media item from its descriptor, the
// probing backend's name, its analysis state and its start timecode.
class CapabilityCalculator {
public:
    CapabilityCalculator() = delete;

    // Pure; never fails. Each rule only adds flags:
    //  - backend exactly "AVFoundation": avFoundationBacked;
    //  - any video: playback, random access, frame extraction, thumbnails,
    //    variable speed; frame-accurate seeking for all-keyframe media, a
    //    generatable keyframe index for media with keyframes, reverse playback
    //    for an intra-only first codec (trimmed code);
    //  - any audio: playback, extraction, generatable waveform and peaks;
    //  - always composable;
    //  - first video track: colour inspection when primaries are present, HDR
    //    metadata and tone mapping when its colour is HDR;
    //  - each present analysis result: its "available" flag (a keyframe index
    //    also frame-accurate seeking);
    //  - a timecode of kind "tmcd" or "metadata": available; any other kind:
    //    inferable.
    static Capability calculate(const MediaDescriptor& descriptor, std::string_view backend,
                                const std::optional<AnalysisState>& analysisState,
                                const std::optional<TimecodeExtractionResult>& timecode);

    static const CapabilityCalculatorCompat shared;
};

inline constexpr CapabilityCalculatorCompat CapabilityCalculator::shared{};

} // namespace QVRMediaHolder
