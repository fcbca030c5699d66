/*
 * Checks the values a probe hands back: the timecode assumed when none is embedded, the pair of
 * descriptor and timecode, and the error type with its texts and codes. The objects are built
 * directly, so no media file is read. The error tests also cover how one error carries another and
 * how it can be caught through a base class.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "Platform/Foundation/Error.h"
#include "QVRMediaHolder/Core/ExtendedProbeResult.h"
#include "QVRMediaHolder/Services/MediaProbeError.h"
#include "QVRMediaHolder/Core/TimecodeExtractionResult.h"

namespace QVRMediaHolder {
namespace {

TEST(TimecodeExtractionResult, InferredUsesThePositiveRateElse30)
{
    // Rates are compared exactly, so 23.976f widened to double must come back unrounded. Zero, a
    // negative rate and NaN all give 30; NaN belongs there because each ordered comparison with
    // it, such as NaN > 0, is false.
    const std::pair<double, double> cases[] = {
        {25, 25},
        {static_cast<double>(23.976f), static_cast<double>(23.976f)},
        {0, 30},
        {-24, 30},
        {std::numeric_limits<double>::quiet_NaN(), 30},
    };
    for (const auto& [given, rate] : cases) {
        const auto r = TimecodeExtractionResult::inferred(given);
        EXPECT_EQ(r.rate, rate) << given;
        EXPECT_EQ(r.start, "00:00:00:00");
        EXPECT_FALSE(r.dropFrame);
        EXPECT_EQ(r.sourceKind, "inferred");
        EXPECT_EQ(r.source, "default (no embedded timecode)");
        EXPECT_EQ(r.confidence, 0.3);
    }
    // The result keeps no trace of the rejected rate, so 0 and 30 give equal values.
    EXPECT_EQ(TimecodeExtractionResult::inferred(0), TimecodeExtractionResult::inferred(30));
    auto other = TimecodeExtractionResult::inferred(30);
    // Only the confidence is changed, which shows that equality takes it into account.
    other.confidence = 0.95;
    EXPECT_NE(other, TimecodeExtractionResult::inferred(30));
}

TEST(ExtendedProbeResult, KeepsBothParts)
{
    const MediaDescriptor d(MediaType::audio, ContainerInfo("WAVE", "wav", std::nullopt, false),
                            platform::MediaTime(1, 1), 48000, {}, {}, KeyframeHint::unknown, std::nullopt,
                            std::nullopt, std::nullopt, "t.wav", "AVFoundation");
    const ExtendedProbeResult result(d, TimecodeExtractionResult::inferred(30));
    EXPECT_EQ(result.descriptor().fileName(), "t.wav");
    EXPECT_EQ(result.timecode().sourceKind, "inferred");
}

TEST(MediaProbeError, Descriptions)
{
    // The expected texts below use the localized description from this dictionary, not the domain
    // or the number -2.
    const platform::PlatformError imageError("ImageProbe", -2,
                                             {{std::string(platform::NSLocalizedDescriptionKey),
                                               std::string("Invalid image dimensions")}});
    // The order of the rows matters: the loop expects error codes 0 to 7 in this sequence, so
    // fileNotFound is 0 and accessDenied is 7. A row put in the middle shifts the codes expected
    // after it.
    const std::pair<MediaProbeError, std::string> cases[] = {
        {MediaProbeError::fileNotFound("/a.mov"), "File not found: /a.mov"},
        {MediaProbeError::locatorResolutionFailed(imageError), "Locator resolution failed: Invalid image dimensions"},
        {MediaProbeError::unsupportedFormat("Failed to create image source"),
         "Unsupported format: Failed to create image source"},
        {MediaProbeError::notPlayable("Asset is not playable or readable"),
         "Media not playable: Asset is not playable or readable"},
        {MediaProbeError::propertyLoadFailed(imageError), "Property load failed: Invalid image dimensions"},
        {MediaProbeError::probeFailed(std::make_exception_ptr(std::runtime_error("boom"))), "Probe failed: boom"},
        {MediaProbeError::noTracksFound(), "No media tracks found in file"},
        {MediaProbeError::accessDenied(), "Security access denied (sandbox restriction)"},
    };
    std::int64_t code = 0;
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), text);
        EXPECT_EQ(error.localizedDescription(), text);
        // what() has to give the same text as description(), so code that knows just
        // std::exception still reports the full message.
        EXPECT_STREQ(error.what(), text.c_str());
        EXPECT_EQ(error.errorCode(), code++);
    }
}

TEST(MediaProbeError, WrappedErrorKeepsItsType)
{
    const auto inner = MediaProbeError::notPlayable("x");
    const auto outer = MediaProbeError::probeFailed(inner);
    EXPECT_EQ(outer.kind(), MediaProbeError::Kind::probeFailed);
    EXPECT_EQ(outer.description(), "Probe failed: Media not playable: x");
    try {
        // The rethrown object must still be a MediaProbeError. Were it reduced to a base type, the
        // handler below would not match and the exception would leave the test as a failure.
        std::rethrow_exception(outer.underlyingError());
    } catch (const MediaProbeError& e) {
        EXPECT_EQ(e.kind(), MediaProbeError::Kind::notPlayable);
        EXPECT_EQ(e.text(), "x");
    }
    // Thrown and caught as the platform's base error.
    try {
        throw MediaProbeError::noTracksFound();
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.description(), "No media tracks found in file");
    }
}

} // namespace
} // namespace QVRMediaHolder
