// Repairs in the holder module found by using it: values the encoder writes
// read back, a default-made validation config validates, locator accessors
// answer only for their own case, probe result records are model values.
#include <cfloat>
#include <string>

#include <gtest/gtest.h>

#include "Platform/Foundation/JSONCoder.h"
#include "Platform/Foundation/PropertyListCoder.h"
#include "QVRMediaHolder/Core/AnalysisData/WaveformData.h"
#include "QVRMediaHolder/Core/ExtendedProbeResult.h"
#include "QVRMediaHolder/Core/MediaLocator.h"
#include "QVRMediaHolder/Core/TimecodeExtractionResult.h"
#include "QVRMediaHolder/Core/VideoTrackDescriptor.h"
#include "QVRMediaHolder/Validation/MediaFileValidator.h"
#include "QVRMediaHolder/Validation/MediaValidationConfig.h"
#include "tests/QVRMediaHolder/support/MediaHolderTestSupport.h"

using namespace QVRMediaHolder;

// The shortest decimal for FLT_MAX, 3.4028235e38, is slightly larger than FLT_MAX when read as a
// double. A decoder that checks the range before narrowing to float could therefore refuse what
// the encoder wrote, so both signs of the limit go through both formats.
TEST(HolderFollowUps, LargestFloatsRoundTripInBothCodedForms)
{
    for (const float rate : {FLT_MAX, -FLT_MAX}) {
        SCOPED_TRACE(rate);
        const auto base = mhtest::videoTrack(1920, 1080, rate);
        // The track is rebuilt from the helper's fields so that the extreme value also goes in as
        // the last constructor argument.
        const VideoTrackDescriptor track(base.id(), base.trackIndex(), base.codec(), base.size(),
                                         base.displayAspectRatio(), rate, base.minFrameDuration(), base.isVFR(),
                                         base.colorInfo(), base.timeRange(), base.timescale(), rate);
        using platform::coding::JSONDecoder;
        using platform::coding::JSONEncoder;
        using platform::coding::PropertyListDecoder;
        using platform::coding::PropertyListEncoder;
        EXPECT_EQ(JSONDecoder().decode<VideoTrackDescriptor>(JSONEncoder().encode(track)), track);
        EXPECT_EQ(PropertyListDecoder().decode<VideoTrackDescriptor>(PropertyListEncoder().encode(track)), track);

        // The limit stands next to an ordinary sample in both arrays, so a change of order or of
        // length would show as well.
        const WaveformData waveform(100, {rate, 0.0f}, {rate, 1.0f}, 1);
        const auto back = JSONDecoder().decode<WaveformData>(JSONEncoder().encode(waveform));
        EXPECT_EQ(back.minSamples(), waveform.minSamples());
        EXPECT_EQ(back.maxSamples(), waveform.maxSamples());
        const auto backPlist = PropertyListDecoder().decode<WaveformData>(PropertyListEncoder().encode(waveform));
        EXPECT_EQ(backPlist.maxSamples(), waveform.maxSamples());
    }
}

// Two things are needed here: the default-made config equals the named default, and a validator
// given it accepts a file with a plain MP4 header.
TEST(HolderFollowUps, DefaultMadeValidationConfigIsTheDefaultConfig)
{
    EXPECT_EQ(MediaValidationConfig {}, MediaValidationConfig::defaultConfig());
    mhtest::TempDir dir;
    const std::string path = dir.write("clip.mp4", mhtest::mp4Header());
    EXPECT_NO_THROW(MediaFileValidator(MediaValidationConfig {}).validate(path));
}

// One locator of each kind is asked for every payload, so an accessor that answers for a foreign
// case fails under that locator's trace.
TEST(HolderFollowUps, LocatorPayloadsAreEmptyForOtherCases)
{
    const auto url = *platform::Url::fromString("https://example.com/clip.mov");
    const MediaLocator locators[] = {
        MediaLocator::filePath("/media/clip.mov"),
        MediaLocator::securityScopedBookmark(platform::Data(std::vector<std::uint8_t> {1, 2, 3})),
        MediaLocator::url(url),
        MediaLocator::http(url, true),
        MediaLocator::s3("bucket", "key/clip.mov", "eu-west-1"),
    };
    for (const MediaLocator& l : locators) {
        SCOPED_TRACE(l.description());
        const auto kind = l.kind();
        // Comparing two booleans checks both directions at once: the path must be filled for
        // filePath and empty for the other four kinds.
        EXPECT_EQ(l.path().empty(), kind != MediaLocator::Kind::filePath);
        EXPECT_EQ(l.bookmarkData().count() == 0, kind != MediaLocator::Kind::securityScopedBookmark);
        // Two kinds carry a URL, so this accessor is the one with two exceptions.
        EXPECT_EQ(l.urlValue().isEmpty(), kind != MediaLocator::Kind::url && kind != MediaLocator::Kind::http);
        // The http locator above was made with true; with false this line could not tell it from
        // the other kinds.
        EXPECT_EQ(l.supportsRangeRequests(), kind == MediaLocator::Kind::http);
        EXPECT_EQ(l.bucket().empty(), kind != MediaLocator::Kind::s3);
        EXPECT_EQ(l.key().empty(), kind != MediaLocator::Kind::s3);
        EXPECT_EQ(l.region().empty(), kind != MediaLocator::Kind::s3);
    }
    // The loop checks emptiness alone, so a bucket and a key that were swapped would pass it.
    // These lines pin the contents, using the positions in the array above.
    EXPECT_EQ(locators[0].path(), "/media/clip.mov");
    EXPECT_EQ(locators[4].bucket(), "bucket");
    EXPECT_EQ(locators[4].key(), "key/clip.mov");
    EXPECT_EQ(locators[4].region(), "eu-west-1");
    // Coded forms and equality still see every payload.
    for (const MediaLocator& l : locators) {
        using platform::coding::JSONDecoder;
        using platform::coding::JSONEncoder;
        // Coding must take the payload that belongs to the kind; one lost on the way would make
        // the decoded locator unequal.
        EXPECT_EQ(JSONDecoder().decode<MediaLocator>(JSONEncoder().encode(l)), l);
    }
}

// The result is put together from a descriptor and an inferred timecode, with no file involved.
// Given a frame rate of 25.0 and nothing else, the timecode starts at zero and names its source as
// inferred.
TEST(HolderFollowUps, ProbeResultRecordsAreModelValues)
{
    // Reachable from the model alone, without any probe.
    const ExtendedProbeResult result(mhtest::makeDescriptor(MediaType::video),
                                     TimecodeExtractionResult::inferred(25.0));
    EXPECT_EQ(result.timecode().start, "00:00:00:00");
    EXPECT_EQ(result.timecode().sourceKind, "inferred");
}
