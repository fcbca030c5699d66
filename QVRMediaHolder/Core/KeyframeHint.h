#pragma once

#include <string_view>

#include "QVRMediaHolder/Core/RawValueEnum.h"

namespace QVRMediaHolder {

// The keyframe structure of a media item: `allKeyframes` for intra-only
// codecs and stills, `hasKeyframes` for keyframes between predicted frames.
enum class KeyframeHint {
    unknown,
    hasKeyframes,
    allKeyframes,
    needsIndex,
    noKeyframes,
};

template <>
struct RawValueCases<KeyframeHint> {
    static constexpr std::string_view name = "KeyframeHint";
    static constexpr std::array<std::pair<KeyframeHint, std::string_view>, 5> cases{{
        {KeyframeHint::unknown, "unknown"},
        {KeyframeHint::hasKeyframes, "hasKeyframes"},
        {KeyframeHint::allKeyframes, "allKeyframes"},
        {KeyframeHint::needsIndex, "needsIndex"},
        {KeyframeHint::noKeyframes, "noKeyframes"},
    }};
};

} // namespace QVRMediaHolder
