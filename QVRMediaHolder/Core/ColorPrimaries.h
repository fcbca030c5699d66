/*
 * Defines the colour primaries a track can have and two separate text forms for them. The case
 * table holds the raw text of each value, while the function below reads the tag text of a format
 * description.
 */
#pragma once

#include <optional>
#include <string_view>

#include "QVRMediaHolder/Core/RawValueEnum.h"

namespace QVRMediaHolder {

enum class ColorPrimaries {
    bt709,
    bt2020,
    p3,
    bt601NTSC,
    bt601PAL,
    unknown,
};

template <>
struct RawValueCases<ColorPrimaries> {
    static constexpr std::string_view name = "ColorPrimaries";
    // The array size is written out, so a new enumerator needs a row and a larger count. Raw text
    // can differ from the enumerator's name, as "bt601_ntsc" does.
    static constexpr std::array<std::pair<ColorPrimaries, std::string_view>, 6> cases{{
        {ColorPrimaries::bt709, "bt709"},
        {ColorPrimaries::bt2020, "bt2020"},
        {ColorPrimaries::p3, "p3"},
        {ColorPrimaries::bt601NTSC, "bt601_ntsc"},
        {ColorPrimaries::bt601PAL, "bt601_pal"},
        {ColorPrimaries::unknown, "unknown"},
    }};
};

// Translates a format description's colour-primaries text (exact,
// case-sensitive); no text or an unrecognised one gives `unknown`.
constexpr ColorPrimaries colorPrimariesFromFormatText(std::optional<std::string_view> text)
{
    // Raw texts are not accepted here: "ITU_R_709_2" gives bt709, but "bt709" gives `unknown`.
    if (!text)
        return ColorPrimaries::unknown;
    if (*text == "ITU_R_709_2")
        return ColorPrimaries::bt709;
    if (*text == "ITU_R_2020")
        return ColorPrimaries::bt2020;
    if (*text == "P3_D65")
        return ColorPrimaries::p3;
    if (*text == "SMPTE_C")
        return ColorPrimaries::bt601NTSC;
    if (*text == "EBU_3213")
        return ColorPrimaries::bt601PAL;
    return ColorPrimaries::unknown;
}

} // namespace QVRMediaHolder
