/*
 * Maps transfer functions to two separate sets of texts: the raw values used for coding, and the
 * names found in format descriptions, which are only read. The two do not mix: "bt709" decodes as
 * a raw value but gives `unknown` as a format text.
 */
#pragma once

#include <optional>
#include <string_view>

#include "QVRMediaHolder/Core/RawValueEnum.h"

namespace QVRMediaHolder {

enum class TransferFunction {
    bt709,
    sRGB,
    hlg,
    pq,
    linear,
    unknown,
};

template <>
struct RawValueCases<TransferFunction> {
    static constexpr std::string_view name = "TransferFunction";
    // The raw text of sRGB is lower-case "srgb", unlike its case name, so fromRawValue("sRGB")
    // finds nothing. The array size must match the entries, since a larger one would add entries
    // pairing bt709 with empty text.
    static constexpr std::array<std::pair<TransferFunction, std::string_view>, 6> cases{{
        {TransferFunction::bt709, "bt709"},
        {TransferFunction::sRGB, "srgb"},
        {TransferFunction::hlg, "hlg"},
        {TransferFunction::pq, "pq"},
        {TransferFunction::linear, "linear"},
        {TransferFunction::unknown, "unknown"},
    }};
};

// HLG and PQ are the HDR transfer functions.
constexpr bool isHDR(TransferFunction value)
{
    return value == TransferFunction::hlg || value == TransferFunction::pq;
}

// Translates a format description's transfer-function text (exact,
// case-sensitive); no text or an unrecognised one gives `unknown`.
constexpr TransferFunction transferFunctionFromFormatText(std::optional<std::string_view> text)
{
    if (!text)
        return TransferFunction::unknown;
    if (*text == "ITU_R_709_2")
        return TransferFunction::bt709;
    if (*text == "IEC_sRGB")
        return TransferFunction::sRGB;
    if (*text == "ITU_R_2100_HLG")
        return TransferFunction::hlg;
    if (*text == "SMPTE_ST_2084_PQ")
        return TransferFunction::pq;
    if (*text == "Linear")
        return TransferFunction::linear;
    return TransferFunction::unknown;
}

} // namespace QVRMediaHolder
