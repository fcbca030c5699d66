#pragma once

#include <string_view>

#include "QVRMediaHolder/Core/RawValueEnum.h"

namespace QVRMediaHolder {

// The kind of a media item; raw values equal the case names.
enum class MediaType {
    video,
    audio,
    image,
    imageSequence,
    unknown,
};

template <>
struct RawValueCases<MediaType> {
    static constexpr std::string_view name = "MediaType";
    static constexpr std::array<std::pair<MediaType, std::string_view>, 5> cases{{
        {MediaType::video, "video"},
        {MediaType::audio, "audio"},
        {MediaType::image, "image"},
        {MediaType::imageSequence, "imageSequence"},
        {MediaType::unknown, "unknown"},
    }};
};

} // namespace QVRMediaHolder
