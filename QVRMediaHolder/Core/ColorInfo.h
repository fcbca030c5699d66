#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "QVRMediaHolder/Core/ChromaSubsampling.h"
#include "QVRMediaHolder/Core/ColorPrimaries.h"
#include "QVRMediaHolder/Core/Hasher.h"
#include "QVRMediaHolder/Core/MatrixCoefficients.h"
#include "QVRMediaHolder/Core/TransferFunction.h"

#include "Platform/Foundation/Coding.h"

namespace platform::media {
struct FormatDescription;
}

namespace QVRMediaHolder {

// The colour description of a video track; every field may be absent.
class ColorInfo {
public:
    ColorInfo(std::optional<ColorPrimaries> primaries, std::optional<TransferFunction> transferFunction,
              std::optional<MatrixCoefficients> matrix, std::optional<bool> isFullRange,
              std::optional<std::int64_t> bitDepth, std::optional<ChromaSubsampling> chromaSubsampling)
        : primaries_(primaries)
        , transferFunction_(transferFunction)
        , matrix_(matrix)
        , isFullRange_(isFullRange)
        , bitDepth_(bitDepth)
        , chromaSubsampling_(chromaSubsampling)
    {
    }

    // Reads the colour tags of a video format description: primaries,
    // transfer function and matrix are always present (possibly `unknown`),
    // the range only when tagged with a Boolean, bit depth and chroma
    // subsampling from the codec registry (8 bits and 4:2:0 when unknown).
    static ColorInfo from(const platform::media::FormatDescription& formatDescription);

    // Rec. 709 SDR: BT.709 primaries, transfer and matrix, limited range,
    // 8 bits, 4:2:0.
    static const ColorInfo& sdrRec709();

    const std::optional<ColorPrimaries>& primaries() const { return primaries_; }
    const std::optional<TransferFunction>& transferFunction() const { return transferFunction_; }
    const std::optional<MatrixCoefficients>& matrix() const { return matrix_; }
    const std::optional<bool>& isFullRange() const { return isFullRange_; }
    const std::optional<std::int64_t>& bitDepth() const { return bitDepth_; }
    const std::optional<ChromaSubsampling>& chromaSubsampling() const { return chromaSubsampling_; }

    // HLG or PQ transfer, or BT.2020 primaries (whatever the transfer).
    bool isHDR() const;
    // BT.709 primaries and BT.709 transfer; the other fields play no part.
    bool isSDRRec709() const;

    void hash(Hasher& hasher) const;
    std::size_t hashValue() const;

    friend bool operator==(const ColorInfo&, const ColorInfo&) = default;

private:
    std::optional<ColorPrimaries> primaries_;
    std::optional<TransferFunction> transferFunction_;
    std::optional<MatrixCoefficients> matrix_;
    std::optional<bool> isFullRange_;
    std::optional<std::int64_t> bitDepth_;
    std::optional<ChromaSubsampling> chromaSubsampling_;
};

} // namespace QVRMediaHolder

// Keyed object with only the present fields ("primaries", "transferFunction",
// "matrix", "isFullRange", "bitDepth", "chromaSubsampling"); enumerations as
// raw text. Every key is optional on reading; an unknown enumeration text
// fails (no fallback to `unknown`).
template <>
struct platform::coding::Coding<QVRMediaHolder::ColorInfo> {
    static void encode(Encoder& e, const QVRMediaHolder::ColorInfo& v);
    static QVRMediaHolder::ColorInfo decode(Decoder& d);
};

template <>
struct std::hash<QVRMediaHolder::ColorInfo> {
    std::size_t operator()(const QVRMediaHolder::ColorInfo& v) const { return v.hashValue(); }
};
