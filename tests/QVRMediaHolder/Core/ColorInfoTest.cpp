/*
 * Checks how the colour facts of a video stream are read, classified, compared and coded. Tag
 * texts from a FormatDescription are translated into three enumerations, and ColorInfo::from
 * combines them with range, bit depth and chroma layout. The resulting value then answers the HDR
 * and SDR questions, serves as a hash-set element and passes through the JSON and property-list
 * coders. Tags that cannot be read lead to unknown or absent fields, whereas coded input that
 * cannot be read makes decoding throw. No test leaves state behind for another, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "Platform/Foundation/JSONCoder.h"
#include "Platform/Foundation/PropertyListCoder.h"
#include "Platform/Media/FormatDescription.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}
#include "QVRMediaHolder/Core/ColorInfo.h"
#include "tests/QVRMediaHolder/GoldenJson.h"

namespace QVRMediaHolder {
namespace {

using platform::coding::DecodingError;
using platform::coding::JSONDecoder;
using platform::coding::JSONEncoder;
using platform::media::FormatDescription;
using CP = ColorPrimaries;
using TF = TransferFunction;
using MC = MatrixCoefficients;

TEST(ColorEnumerations, FormatTextsTranslateExactlyElseUnknown)
{
    struct Case {
        std::optional<std::string_view> text;
        CP primaries;
        TF transfer;
        MC matrix;
    };
    // Each text goes through all three translators, so a row also proves that a text meant for one
    // enumeration is unknown to the others. "ITU_R_2020", for example, names primaries and a
    // matrix, but no transfer function. The lower-case "itu_r_709_2" shows that case matters, and
    // the last two rows show that empty and absent text give unknown instead of failing.
    const Case cases[] = {
        {"ITU_R_709_2", CP::bt709, TF::bt709, MC::bt709},
        {"ITU_R_2020", CP::bt2020, TF::unknown, MC::bt2020NCL},
        {"P3_D65", CP::p3, TF::unknown, MC::unknown},
        {"SMPTE_C", CP::bt601NTSC, TF::unknown, MC::unknown},
        {"EBU_3213", CP::bt601PAL, TF::unknown, MC::unknown},
        {"IEC_sRGB", CP::unknown, TF::sRGB, MC::unknown},
        {"ITU_R_2100_HLG", CP::unknown, TF::hlg, MC::unknown},
        {"SMPTE_ST_2084_PQ", CP::unknown, TF::pq, MC::unknown},
        {"Linear", CP::unknown, TF::linear, MC::unknown},
        {"SMPTE_170M_2004", CP::unknown, TF::unknown, MC::bt601},
        {"itu_r_709_2", CP::unknown, TF::unknown, MC::unknown},
        {"", CP::unknown, TF::unknown, MC::unknown},
        {std::nullopt, CP::unknown, TF::unknown, MC::unknown},
    };
    for (const auto& c : cases) {
        const std::string label(c.text.value_or("<none>"));
        EXPECT_EQ(colorPrimariesFromFormatText(c.text), c.primaries) << label;
        EXPECT_EQ(transferFunctionFromFormatText(c.text), c.transfer) << label;
        EXPECT_EQ(matrixCoefficientsFromFormatText(c.text), c.matrix) << label;
    }
}

TEST(ColorEnumerations, RawValuesAndOrder)
{
    EXPECT_EQ(rawValue(CP::bt601NTSC), "bt601_ntsc");
    EXPECT_EQ(rawValue(TF::sRGB), "srgb");
    EXPECT_EQ(rawValue(MC::bt2020CL), "bt2020_cl");
    // Raw-value lookup is case-sensitive and gives nothing for a foreign text, unlike the
    // format-text translators, which answer unknown.
    EXPECT_EQ(fromRawValue<CP>("BT709"), std::nullopt);
    // Pins unknown as the last case, so a matrix added after it in the list fails here.
    EXPECT_EQ(allCases<MC>().back(), MC::unknown);
    EXPECT_TRUE(isHDR(TF::hlg));
    EXPECT_TRUE(isHDR(TF::pq));
    EXPECT_FALSE(isHDR(TF::linear));
}

// Fills in only the subtype and the extensions. The codec configuration keeps its default, so a
// test that needs a pixel format must set it afterwards. Passing nullopt for ext means no
// dictionary at all, which is different from an empty one.
FormatDescription videoFormat(std::string_view subtype, std::optional<FormatDescription::Extensions> ext)
{
    FormatDescription fd;
    fd.mediaSubType = FormatDescription::fourCC(subtype);
    fd.extensions = std::move(ext);
    return fd;
}

TEST(FormatDescription, FourCCTextsAndNestedExtensions)
{
    // The first character lands in the highest byte: 'a' 0x61, 'v' 0x76, 'c' 0x63 and '1' 0x31
    // make 0x61766331.
    EXPECT_EQ(FormatDescription::fourCC("avc1"), 0x61766331u);
    // A three-character text is filled up with a trailing space, so both spellings give the same
    // code.
    EXPECT_EQ(FormatDescription::fourCC("ac3"), FormatDescription::fourCC("ac3 "));
    EXPECT_EQ(FormatDescription::fourCCString(0x61766331u), "avc1");
    // The byte 0xFF is not valid UTF-8, so it turns into U+FFFD, whose bytes are EF BF BD. The
    // expected literal is split because a hex escape takes in every hex digit after it, and "abc"
    // would otherwise be read as part of the last escape.
    EXPECT_EQ(FormatDescription::fourCCString(0xFF616263u), "\xEF\xBF\xBD" "abc");
    EXPECT_EQ(FormatDescription::fourCCString(0x20202020u), "    ");

    // Builds a new nested dictionary on each call, so two equal results cannot come from comparing
    // one shared object with itself.
    const auto make = [](std::int64_t duration) {
        return videoFormat("tmcd", FormatDescription::Extensions{
                                       {"FrameDuration", FormatDescription::Extensions{{"value", duration},
                                                                                       {"timescale", std::int64_t{25}}}},
                                       {"TimeCodeFlags", std::int64_t{1}},
                                   });
    };
    EXPECT_EQ(make(1), make(1)); // nested dictionaries compare by content
    EXPECT_NE(make(1), make(2));
    // Kept in a named variable so that the pointers taken from it below have a living owner.
    const auto fd = make(1);
    const auto* nested = fd.extension("FrameDuration")->asDictionary();
    // Must stop the test on null, since the next line dereferences the pointer.
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->at("timescale").asNumber(), 25.0);
    EXPECT_EQ(fd.extension("missing"), nullptr);
    // A description without any dictionary answers null, just like a dictionary that lacks the
    // key.
    EXPECT_EQ(FormatDescription().extension("TimeCodeFlags"), nullptr);
}

TEST(ColorInfoFromFormatDescription, NoExtensionsGivesUnknownsAndNoGuessedDepth)
{
    // The codec alone does not say how deep its pictures are.
    const auto info = ColorInfo::from(videoFormat("apcn", std::nullopt));
    // The three enumerations come back as a present unknown, while range, depth and chroma stay
    // absent. Code that checks only whether the optional has a value would take unknown primaries
    // for known ones.
    EXPECT_EQ(info.primaries(), CP::unknown);
    EXPECT_EQ(info.transferFunction(), TF::unknown);
    EXPECT_EQ(info.matrix(), MC::unknown);
    EXPECT_EQ(info.isFullRange(), std::nullopt);
    EXPECT_EQ(info.bitDepth(), std::nullopt);
    EXPECT_EQ(info.chromaSubsampling(), std::nullopt);
}

TEST(ColorInfoFromFormatDescription, ReadsTextTagsAndOnlyBooleanRange)
{
    const auto info = ColorInfo::from(videoFormat("hvc1", FormatDescription::Extensions{
                                                              {"CVColorPrimaries", "ITU_R_2020"},
                                                              {"CVTransferFunction", "SMPTE_ST_2084_PQ"},
                                                              {"CVYCbCrMatrix", "ITU_R_2020"},
                                                              {"CVFullRangeVideo", false},
                                                          }));
    EXPECT_EQ(info.primaries(), CP::bt2020);
    EXPECT_EQ(info.transferFunction(), TF::pq);
    EXPECT_EQ(info.matrix(), MC::bt2020NCL);
    // This passes only for a present false; an absent range would not compare equal to it.
    EXPECT_EQ(info.isFullRange(), false);
    EXPECT_TRUE(info.isHDR());

    // A non-text colour tag reads as no text; a non-Boolean range is absent.
    const auto other = ColorInfo::from(videoFormat("avc1", FormatDescription::Extensions{
                                                               {"CVColorPrimaries", std::int64_t{1}},
                                                               {"CVFullRangeVideo", "true"},
                                                           }));
    EXPECT_EQ(other.primaries(), CP::unknown);
    EXPECT_EQ(other.isFullRange(), std::nullopt);
    // The integer 1 is not taken as true either, so only a real Boolean sets the range.
    const auto numeric = ColorInfo::from(videoFormat("avc1", FormatDescription::Extensions{
                                                                 {"CVFullRangeVideo", std::int64_t{1}},
                                                             }));
    EXPECT_EQ(numeric.isFullRange(), std::nullopt);
}

TEST(ColorInfoFromFormatDescription, BitDepthAndChromaFromTheStreamsPixelFormat)
{
    // One codec comes in several depths: the stream's pixel format decides,
    // never a table of codecs.
    struct Case {
        const char* subtype;
        int codecID;
        int pixelFormat;
        std::optional<std::int64_t> bits;
        std::optional<ChromaSubsampling> chroma;
    };
    // HEVC and DNxHD each appear with an 8-bit and a 10-bit format, so no lookup by codec could
    // satisfy both rows. For RGBA the depth is counted per component, 8 and not 32, and there is
    // no chroma subsampling to report. Without a usable pixel format both answers stay absent.
    const Case cases[] = {
        {"hvc1", AV_CODEC_ID_HEVC, AV_PIX_FMT_YUV420P10LE, 10, ChromaSubsampling::cs420},
        {"hvc1", AV_CODEC_ID_HEVC, AV_PIX_FMT_YUV420P, 8, ChromaSubsampling::cs420},
        {"AVdh", AV_CODEC_ID_DNXHD, AV_PIX_FMT_YUV422P, 8, ChromaSubsampling::cs422},
        {"AVdh", AV_CODEC_ID_DNXHD, AV_PIX_FMT_YUV422P10LE, 10, ChromaSubsampling::cs422},
        {"ap4h", AV_CODEC_ID_PRORES, AV_PIX_FMT_YUV444P12LE, 12, ChromaSubsampling::cs444},
        {"png ", AV_CODEC_ID_PNG, AV_PIX_FMT_RGBA, 8, std::nullopt},
        {"avc1", AV_CODEC_ID_H264, -1, std::nullopt, std::nullopt},           // not known
        {"avc1", AV_CODEC_ID_H264, AV_PIX_FMT_VAAPI, std::nullopt, std::nullopt}, // a hardware surface
    };
    for (const auto& c : cases) {
        // The two checks below carry no message of their own, so the trace tells which row failed.
        SCOPED_TRACE(std::string(c.subtype) + " " + std::to_string(c.pixelFormat));
        FormatDescription fd = videoFormat(c.subtype, std::nullopt);
        FormatDescription::CodecConfiguration configuration;
        configuration.codecID = c.codecID;
        configuration.format = c.pixelFormat;
        // Has to be in place before ColorInfo::from runs, because the depth and chroma are taken
        // from this configuration.
        fd.codecConfiguration = configuration;
        const auto info = ColorInfo::from(fd);
        EXPECT_EQ(info.bitDepth(), c.bits);
        EXPECT_EQ(info.chromaSubsampling(), c.chroma);
    }
}

TEST(ColorInfo, HdrAndSdrRules)
{
    struct Case {
        std::optional<CP> primaries;
        std::optional<TF> transfer;
        bool hdr;
    };
    // One sign of HDR is enough: BT.2020 primaries, or a PQ or HLG transfer function. The row with
    // BT.709 primaries and HLG is therefore HDR, while linear transfer and absent fields do not
    // count as a sign.
    const Case cases[] = {
        {CP::bt2020, TF::bt709, true}, // BT.2020 primaries alone count as HDR
        {CP::p3, TF::pq, true},
        {CP::bt709, TF::hlg, true},
        {std::nullopt, TF::linear, false},
        {std::nullopt, std::nullopt, false},
        {CP::bt709, TF::bt709, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ColorInfo(c.primaries, c.transfer, std::nullopt, std::nullopt, std::nullopt, std::nullopt).isHDR(),
                  c.hdr);

    // The matrix plays no part here: BT.709 primaries and transfer pass even with a BT.2020
    // matrix. In the next line the matrix fits but the transfer is absent, and an absent transfer
    // is not assumed to be BT.709.
    EXPECT_TRUE(ColorInfo(CP::bt709, TF::bt709, MC::bt2020NCL, std::nullopt, std::nullopt, std::nullopt).isSDRRec709());
    EXPECT_FALSE(ColorInfo(CP::bt709, std::nullopt, MC::bt709, false, 8, std::nullopt).isSDRRec709());
    EXPECT_TRUE(ColorInfo::sdrRec709().isSDRRec709());
}

TEST(ColorInfo, EqualityAndHashingSeeAbsentAsDifferent)
{
    // Spells out the fields of sdrRec709(): limited range, 8 bits and 4:2:0 chroma. A change to
    // that preset fails the next check.
    const ColorInfo a(CP::bt709, TF::bt709, MC::bt709, false, 8, ChromaSubsampling::cs420);
    EXPECT_EQ(a, ColorInfo::sdrRec709());
    EXPECT_EQ(a.hashValue(), ColorInfo::sdrRec709().hashValue());
    // Differs from a only in the range, which is absent here and false there.
    const ColorInfo noRange(CP::bt709, TF::bt709, MC::bt709, std::nullopt, 8, ChromaSubsampling::cs420);
    EXPECT_NE(a, noRange);
    // Three insertions leave two elements, because a and sdrRec709() are equal and fall together.
    std::unordered_set<ColorInfo> set{a, noRange, ColorInfo::sdrRec709()};
    EXPECT_EQ(set.size(), 2u);
}

TEST(ColorInfoCoding, WritesOnlyPresentFieldsAndMatchesGolden)
{
    const auto value = platform::coding::encodeToValue(ColorInfo::sdrRec709());
    testing::expectMatchesGolden("color-info.json", value);

    const ColorInfo empty(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    // An absent field leaves out its key altogether instead of writing null, so a value with no
    // fields becomes an empty object.
    EXPECT_EQ(JSONEncoder().encodeToString(empty), "{}");
    EXPECT_EQ(JSONDecoder().decode<ColorInfo>(std::string_view("{}")), empty);

    // Decoding is more lenient than encoding: the unknown key "other" is ignored and a null matrix
    // reads as absent, which leaves only the bit depth of 10.
    const auto bits = JSONDecoder().decode<ColorInfo>(std::string_view(R"({"bitDepth":10,"other":1,"matrix":null})"));
    EXPECT_EQ(bits, ColorInfo(std::nullopt, std::nullopt, std::nullopt, std::nullopt, 10, std::nullopt));

    const auto back = platform::coding::PropertyListDecoder().decode<ColorInfo>(
        platform::coding::PropertyListEncoder().encode(ColorInfo::sdrRec709()));
    EXPECT_EQ(back, ColorInfo::sdrRec709());
}

TEST(ColorInfoCoding, UnknownTextsAndWrongKindsFail)
{
    // A text that is no raw value of its enumeration is corrupted data, even when only case or a
    // trailing space differs, as in "4:2:0 ". A value of the wrong JSON kind is a type mismatch,
    // so the text "10" is not converted to a number.
    const std::pair<std::string_view, DecodingError::Kind> cases[] = {
        {R"({"primaries":"BT709"})", DecodingError::Kind::dataCorrupted},
        {R"({"transferFunction":"PQ"})", DecodingError::Kind::dataCorrupted},
        {R"({"chromaSubsampling":"4:2:0 "})", DecodingError::Kind::dataCorrupted},
        {R"({"isFullRange":"yes"})", DecodingError::Kind::typeMismatch},
        {R"({"bitDepth":"10"})", DecodingError::Kind::typeMismatch},
    };
    for (const auto& [json, kind] : cases) {
        try {
            (void)JSONDecoder().decode<ColorInfo>(json);
            // Reached only when decoding did not throw. It records the failure and lets the loop
            // go on to the remaining rows.
            ADD_FAILURE() << "decoded " << json;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), kind) << json;
        }
    }
}

} // namespace
} // namespace QVRMediaHolder
