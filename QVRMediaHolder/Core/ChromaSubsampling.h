#pragma once

#include <string_view>

#include "QVRMediaHolder/Core/RawValueEnum.h"

namespace QVRMediaHolder {

// Chroma subsampling of a picture; raw values "4:2:0", "4:2:2", "4:4:4".
enum class ChromaSubsampling {
    cs420,
    cs422,
    cs444,
};

template <>
struct RawValueCases<ChromaSubsampling> {
    static constexpr std::string_view name = "ChromaSubsampling";
    static constexpr std::array<std::pair<ChromaSubsampling, std::string_view>, 3> cases{{
        {ChromaSubsampling::cs420, "4:2:0"},
        {ChromaSubsampling::cs422, "4:2:2"},
        {ChromaSubsampling::cs444, "4:4:4"},
    }};
};

// The display name is the raw value.
constexpr std::string_view displayName(ChromaSubsampling value)
{
    return rawValue(value);
}

} // namespace QVRMediaHolder
