#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "QVRMediaHolder/Core/RawValueEnum.h"

namespace QVRMediaHolder {

// The kinds of analysis result a media item's store keeps. The raw values key
// the store's validity map and pending set.
enum class AnalysisType { waveform, peak, keyframeIndex, thumbnailIndex };

template <>
struct RawValueCases<AnalysisType> {
    static constexpr std::string_view name = "AnalysisType";
    static constexpr std::array<std::pair<AnalysisType, std::string_view>, 4> cases {{
        {AnalysisType::waveform, "waveform"},
        {AnalysisType::peak, "peak"},
        {AnalysisType::keyframeIndex, "keyframeIndex"},
        {AnalysisType::thumbnailIndex, "thumbnailIndex"},
    }};
};

} // namespace QVRMediaHolder
