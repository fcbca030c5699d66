/*
 * Builds a colour description from the tags and codec configuration of a video format description,
 * classifies it as HDR or Rec. 709 SDR, and hashes and codes it. The tag texts pass through
 * mapping functions that turn them into enumeration values, while range, bit depth and chroma stay
 * absent when the stream does not state them. Hashing and coding both go over the same six fields,
 * so a new field has to be added to each of them as well as to the constructor.
 */
#include "QVRMediaHolder/Core/ColorInfo.h"

#include "Platform/Media/FormatDescription.h"
#include "Platform/Media/StreamFacts.h"

namespace QVRMediaHolder {

namespace {

// A missing extension and one that is not text give the same empty result. The returned view
// borrows the string held by the extension, so it must be used while that string exists; from()
// hands it straight to the mapping functions.
std::optional<std::string_view> textExtension(const platform::media::FormatDescription& fd, std::string_view key)
{
    const auto* value = fd.extension(key);
    if (value == nullptr)
        return std::nullopt;
    if (const auto* text = value->asString())
        return std::string_view(*text);
    return std::nullopt;
}

} // namespace

ColorInfo ColorInfo::from(const platform::media::FormatDescription& formatDescription)
{
    // Stays absent, rather than false, when the tag is missing or not a Boolean, so callers can
    // tell "not tagged" from "limited range".
    std::optional<bool> fullRange;
    if (const auto* value = formatDescription.extension("CVFullRangeVideo"))
        if (const auto* flag = value->asBool())
            fullRange = *flag;

    // Depth and chroma come from the stream's own pixel format: one codec
    // (HEVC, DNxHR, ProRes) comes in several, so a codec table would guess.
    std::optional<std::int64_t> bitDepth;
    std::optional<ChromaSubsampling> chroma;
    if (const auto& configuration = formatDescription.codecConfiguration) {
        if (auto depth = platform::media::videoBitDepth(*configuration))
            bitDepth = *depth;
        if (auto text = platform::media::chromaSubsampling(*configuration))
            chroma = fromRawValue<ChromaSubsampling>(*text);
    }
    return ColorInfo(colorPrimariesFromFormatText(textExtension(formatDescription, "CVColorPrimaries")),
                     transferFunctionFromFormatText(textExtension(formatDescription, "CVTransferFunction")),
                     matrixCoefficientsFromFormatText(textExtension(formatDescription, "CVYCbCrMatrix")), fullRange,
                     bitDepth, chroma);
}

const ColorInfo& ColorInfo::sdrRec709()
{
    static const ColorInfo value(ColorPrimaries::bt709, TransferFunction::bt709, MatrixCoefficients::bt709, false, 8,
                                 ChromaSubsampling::cs420);
    return value;
}

bool ColorInfo::isHDR() const
{
    // The namespace is spelled out because inside the class the plain name isHDR finds this
    // member, not the free function that takes a transfer function.
    if (transferFunction_ && QVRMediaHolder::isHDR(*transferFunction_))
        return true;
    // Comparing an empty optional with a value gives false, so absent primaries need no check of
    // their own.
    return primaries_ == ColorPrimaries::bt2020;
}

bool ColorInfo::isSDRRec709() const
{
    // Not the opposite of isHDR: P3 primaries with a BT.709 transfer give false from both.
    return primaries_ == ColorPrimaries::bt709 && transferFunction_ == TransferFunction::bt709;
}

void ColorInfo::hash(Hasher& hasher) const
{
    // Enumerations are hashed by their raw text, so reordering the enumerators does not change
    // what is fed to the hasher. An absent field stays distinct from one holding `unknown`.
    auto raw = [](const auto& field) -> std::optional<std::string_view> {
        if (!field)
            return std::nullopt;
        return rawValue(*field);
    };
    // Covers the same fields as operator==, so equal values hash alike. The order of the calls is
    // part of the result.
    hasher.combine(raw(primaries_));
    hasher.combine(raw(transferFunction_));
    hasher.combine(raw(matrix_));
    hasher.combine(isFullRange_);
    hasher.combine(bitDepth_);
    hasher.combine(raw(chromaSubsampling_));
}

std::size_t ColorInfo::hashValue() const
{
    Hasher hasher;
    hash(hasher);
    return hasher.finalize();
}

} // namespace QVRMediaHolder

namespace platform::coding {

using QVRMediaHolder::ColorInfo;

void Coding<ColorInfo>::encode(Encoder& e, const ColorInfo& v)
{
    auto c = e.keyed();
    c.encodeIfPresent("primaries", v.primaries());
    c.encodeIfPresent("transferFunction", v.transferFunction());
    c.encodeIfPresent("matrix", v.matrix());
    c.encodeIfPresent("isFullRange", v.isFullRange());
    c.encodeIfPresent("bitDepth", v.bitDepth());
    c.encodeIfPresent("chromaSubsampling", v.chromaSubsampling());
}

ColorInfo Coding<ColorInfo>::decode(Decoder& d)
{
    auto c = d.keyed();
    auto primaries = c.decodeIfPresent<QVRMediaHolder::ColorPrimaries>("primaries");
    auto transfer = c.decodeIfPresent<QVRMediaHolder::TransferFunction>("transferFunction");
    auto matrix = c.decodeIfPresent<QVRMediaHolder::MatrixCoefficients>("matrix");
    auto fullRange = c.decodeIfPresent<bool>("isFullRange");
    auto bitDepth = c.decodeIfPresent<std::int64_t>("bitDepth");
    auto chroma = c.decodeIfPresent<QVRMediaHolder::ChromaSubsampling>("chromaSubsampling");
    // An object with no keys decodes to a ColorInfo whose fields are all absent.
    return ColorInfo(primaries, transfer, matrix, fullRange, bitDepth, chroma);
}

} // namespace platform::coding
