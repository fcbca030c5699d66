#pragma once

#include <optional>
#include <string_view>

#include "QVRMediaHolder/Core/RawValueEnum.h"

namespace QVRMediaHolder {

enum class MatrixCoefficients {
    bt709,
    bt2020NCL,
    bt2020CL,
    bt601,
    identity,
    unknown,
};

template <>
struct RawValueCases<MatrixCoefficients> {
    static constexpr std::string_view name = "MatrixCoefficients";
    static constexpr std::array<std::pair<MatrixCoefficients, std::string_view>, 6> cases{{
        {MatrixCoefficients::bt709, "bt709"},
        {MatrixCoefficients::bt2020NCL, "bt2020_ncl"},
        {MatrixCoefficients::bt2020CL, "bt2020_cl"},
        {MatrixCoefficients::bt601, "bt601"},
        {MatrixCoefficients::identity, "identity"},
        {MatrixCoefficients::unknown, "unknown"},
    }};
};

// Translates a format description's YCbCr-matrix text (exact,
// case-sensitive); no text or an unrecognised one gives `unknown`.
// "ITU_R_2020" is the non-constant-luminance matrix; `bt2020CL` and
// `identity` never come from a format description.
constexpr MatrixCoefficients matrixCoefficientsFromFormatText(std::optional<std::string_view> text)
{
    if (!text)
        return MatrixCoefficients::unknown;
    if (*text == "ITU_R_709_2")
        return MatrixCoefficients::bt709;
    if (*text == "ITU_R_2020")
        return MatrixCoefficients::bt2020NCL;
    if (*text == "SMPTE_170M_2004")
        return MatrixCoefficients::bt601;
    return MatrixCoefficients::unknown;
}

} // namespace QVRMediaHolder
