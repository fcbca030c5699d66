/*
 * Offers the capability calculation as a method on an object, for callers that need an instance
 * rather than a static function. The struct has no state, so one constant instance can serve them
 * all.
 */
#pragma once

#include <optional>
#include <string_view>

#include "QVRMediaHolder/Core/AnalysisData/AnalysisState.h"
#include "QVRMediaHolder/Core/Capability.h"
#include "QVRMediaHolder/Core/MediaDescriptor.h"
#include "QVRMediaHolder/Core/TimecodeExtractionResult.h"

namespace QVRMediaHolder {

// An instance form of CapabilityCalculator that forwards to it unchanged.
struct CapabilityCalculatorCompat {
    Capability calculate(const MediaDescriptor& descriptor, std::string_view backend,
                         const std::optional<AnalysisState>& analysisState,
                         const std::optional<TimecodeExtractionResult>& timecode) const;
};

} // namespace QVRMediaHolder
