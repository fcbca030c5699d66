/*
 * Descriptors are built by small helpers that fix every argument a test does not care about, so
 * each expectation depends on the few values passed in. The first group reads derived values such
 * as frame count, HDR state and description text back from the track lists and duration. The
 * coding group starts from a stored golden JSON file, decodes it, encodes it again and sends it
 * through a property list. It then alters single entries of the golden value to see which decoding
 * error results. A last test covers the raw texts of the enumerations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/JSONCoder.h"
#include "Platform/Foundation/PropertyListCoder.h"
#include "QVRMediaHolder/Core/MediaDescriptor.h"
#include "tests/QVRMediaHolder/GoldenJson.h"

namespace QVRMediaHolder {
namespace {

using platform::Date;
using platform::ManualClock;
using platform::MediaTime;
using platform::MediaTimeRange;
using platform::coding::DecodingError;
using platform::coding::JSONDecoder;
using platform::coding::JSONEncoder;

// Only the transfer function varies. Primaries, matrix and bit depth stay the same, so a
// difference in isHDR() between tests can come from nothing but this argument: pq and hlg count as
// HDR, bt709 and an absent value do not.
ColorInfo color(std::optional<TransferFunction> transfer)
{
    return ColorInfo(ColorPrimaries::bt709, transfer, MatrixCoefficients::bt709, false, 8, ChromaSubsampling::cs420);
}

// The default range lasts 7230/60 = 120.5 seconds. A test that checks a frame count passes its own
// range.
VideoTrackDescriptor video(std::int64_t id, platform::Size size, float rate, ColorInfo info,
                           MediaTimeRange range = {MediaTime::zero, MediaTime(7230, 60)})
{
    // The aspect ratio is computed from the given size, so it is NaN for the non-finite size used
    // below. The 1001/30000 time is fixed and does not follow the rate argument, which lets a test
    // see that frame rate and frame count come from the rate.
    return VideoTrackDescriptor(id, id, CodecInfo("avc1", "H.264"), size, size.width / size.height, rate,
                                MediaTime(1001, 30000), false, std::move(info), range, 30000, std::nullopt);
}

AudioTrackDescriptor audio()
{
    return AudioTrackDescriptor(0, 0, CodecInfo("mp4a", "AAC"), 48000, 2, std::nullopt, std::nullopt, std::nullopt,
                                MediaTimeRange{MediaTime::zero, MediaTime(7230, 60)}, std::nullopt);
}

// No clock is passed here, so probedAt differs from run to run and tests using this helper do not
// compare it.
MediaDescriptor descriptor(MediaType type, std::string format, MediaTime duration,
                           std::vector<VideoTrackDescriptor> videoTracks, std::vector<AudioTrackDescriptor> audioTracks)
{
    return MediaDescriptor(type, ContainerInfo(std::move(format), "mp4", std::nullopt, true), duration, 600,
                           std::move(videoTracks), std::move(audioTracks), KeyframeHint::hasKeyframes, std::nullopt,
                           std::nullopt, std::nullopt, std::nullopt, "AVFoundation");
}

TEST(MediaDescriptor, WithoutTracksHasOnlyTypeFormatAndDuration)
{
    // 18532/100 gives the 185.32 seconds in the text. With no tracks the description has no size
    // or rate part, and the optional getters are empty instead of zero.
    const auto d = descriptor(MediaType::audio, "MPEG-4 Audio", MediaTime(18532, 100), {}, {});
    EXPECT_FALSE(d.hasVideo());
    EXPECT_FALSE(d.hasAudio());
    EXPECT_EQ(d.totalTrackCount(), 0);
    EXPECT_FALSE(d.primaryVideoTrack());
    EXPECT_FALSE(d.primaryAudioTrack());
    EXPECT_FALSE(d.videoSize());
    EXPECT_FALSE(d.frameRate());
    EXPECT_FALSE(d.estimatedFrameCount());
    EXPECT_FALSE(d.isHDR());
    EXPECT_EQ(d.description(), "audio - MPEG-4 Audio, 185.32 sec");
}

TEST(MediaDescriptor, DescriptionOfAnHdrVideo)
{
    // The fractions show that the size is truncated and not rounded: 1920.9 prints as 1920, where
    // rounding would give 1921. The audio track adds to the track count but not to the
    // description.
    const auto d = descriptor(MediaType::video, "MPEG-4", MediaTime(7230, 60),
                              {video(0, {1920.9, 1080.4}, 29.97f, color(TransferFunction::pq))}, {audio()});
    EXPECT_EQ(d.description(), "video - MPEG-4, 1920x1080, 29.97 fps, 120.50 sec, HDR");
    EXPECT_EQ(d.totalTrackCount(), 2);
    EXPECT_DOUBLE_EQ(d.durationSeconds(), 120.5);
}

TEST(MediaDescriptor, AnyVideoTrackMakesItHdrWhileTheFirstGivesTheRest)
{
    // The HDR track is second on purpose. An isHDR() that looked only at the primary track would
    // answer false here.
    const auto d = descriptor(
        MediaType::video, "QuickTime", MediaTime(600, 600),
        {video(0, {1280, 720}, 25, color(TransferFunction::bt709), {MediaTime::zero, MediaTime(10, 1)}),
         video(1, {3840, 2160}, 50, color(TransferFunction::hlg))},
        {});
    EXPECT_TRUE(d.isHDR());
    EXPECT_EQ(d.videoSize(), (platform::Size{1280, 720}));
    EXPECT_EQ(d.frameRate(), 25.0f);
    // 10 seconds at 25 fps give 250. The descriptor's own duration of 600/600 = 1 second would
    // give 25, and the second track 120.5 * 50 = 6025, so the number tells which source was used.
    EXPECT_EQ(d.estimatedFrameCount(), 250); // the first track's own range
    EXPECT_EQ(d.primaryVideoTrack()->id(), 0);
}

TEST(MediaDescriptor, StillImageHasInfiniteDurationAndNoFrameCount)
{
    // A still is a track with rate 0 and an endless range. No finite frame count follows from
    // these, so the estimate must be absent and not 0 or an overflowed number.
    const VideoTrackDescriptor still(0, 0, CodecInfo("png ", "png"), {640, 480}, 640.0 / 480.0, 0, MediaTime::invalid,
                                     false, color(std::nullopt),
                                     MediaTimeRange{MediaTime::zero, MediaTime::positiveInfinity}, 1, std::nullopt);
    const MediaDescriptor d(MediaType::image, ContainerInfo("PNG", "png", "public.png", false),
                            MediaTime::positiveInfinity, 1, {still}, {}, KeyframeHint::allKeyframes, 1234,
                            std::nullopt, std::nullopt, "a.png", "ImageIO");
    EXPECT_TRUE(std::isinf(d.durationSeconds()));
    EXPECT_EQ(d.estimatedFrameCount(), std::nullopt);
    // The rate is present although it is zero, so it is printed as 0.00 and not left out.
    EXPECT_EQ(d.description(), "image - PNG, 640x480, 0.00 fps, inf sec");
}

TEST(MediaDescriptor, NonFiniteSizesPrintAsTheDoublesText)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Converting infinity, NaN or 1e300 to an integer is undefined in C++, so such sizes must skip
    // the truncation and print as doubles. An invalid time likewise reads as nan seconds.
    const auto d = descriptor(MediaType::video, "MPEG-4", MediaTime::invalid,
                              {video(0, {inf, nan}, 25, color(TransferFunction::bt709))}, {});
    EXPECT_EQ(d.description(), "video - MPEG-4, infxnan, 25.00 fps, nan sec");
    const auto huge = descriptor(MediaType::video, "MPEG-4", MediaTime(1, 1),
                                 {video(0, {1e300, -0.5}, 25, color(TransferFunction::bt709))}, {});
    // 1e300 is finite but fits no integer type, so it keeps the double's text. -0.5 truncates to
    // zero and prints without a minus sign.
    EXPECT_EQ(huge.description(), "video - MPEG-4, 1e+300x0, 25.00 fps, 1.00 sec");
}

TEST(MediaDescriptor, ProbedAtIsTheConstructionTime)
{
    // A hand-set clock makes the construction time exact, so it can be compared without a
    // tolerance.
    ManualClock clock(1000.0);
    const MediaDescriptor d(MediaType::unknown, ContainerInfo("X", "x", std::nullopt, false), MediaTime::zero, 0, {},
                            {}, KeyframeHint::unknown, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "AVFoundation",
                            clock);
    EXPECT_EQ(d.probedAt(), Date(1000.0));
}

TEST(MediaDescriptorCoding, MatchesGoldenAndKeepsProbedAt)
{
    const auto golden = testing::readGolden("media-descriptor.json");
    const auto d = JSONDecoder().decode<MediaDescriptor>(golden);
    EXPECT_EQ(d.probedAt(), Date(760000000.5)); // as stored, not the time of reading
    EXPECT_EQ(d.creationDate(), Date(700000000.0));
    EXPECT_EQ(d.fileSize(), 123456789u);
    EXPECT_EQ(d.description(), "video - MPEG-4, 1920x1080, 29.97 fps, 120.50 sec, HDR");
    // Encoding the decoded value must give the golden content again, which catches a key that is
    // read but not written, or written in another form.
    testing::expectMatchesGolden("media-descriptor.json", platform::coding::encodeToValue(d));

    // The property list must keep probedAt exact as well. The stored half second would be lost in
    // a form that rounds to whole seconds.
    const auto plist = platform::coding::PropertyListDecoder().decode<MediaDescriptor>(
        platform::coding::PropertyListEncoder().encode(d));
    EXPECT_EQ(plist.probedAt(), d.probedAt());
    EXPECT_EQ(plist.creationDate(), d.creationDate());
    EXPECT_EQ(plist.videoTracks(), d.videoTracks());
    EXPECT_EQ(plist.audioTracks(), d.audioTracks());
    EXPECT_EQ(plist.container(), d.container());
    EXPECT_EQ(plist.description(), d.description());
}

TEST(MediaDescriptorCoding, AbsentOptionalsAreLeftOutAndTrackListsAlwaysWritten)
{
    const auto d = descriptor(MediaType::audio, "WAVE", MediaTime(1, 1), {}, {});
    const auto value = platform::coding::encodeToValue(d);
    std::vector<std::string> keys;
    for (const auto& [k, v] : value.asObject()->entries())
        keys.push_back(k);
    // Comparing vectors checks the order of the keys along with their presence. The empty track
    // lists are still listed, while absent values such as the file size have no key at all.
    EXPECT_EQ(keys, (std::vector<std::string>{"mediaType", "container", "duration", "timebase", "videoTracks",
                                              "audioTracks", "keyframeHint", "probeBackend", "probedAt"}));
    EXPECT_TRUE(value.member("videoTracks")->asArray()->empty());
    EXPECT_EQ(value.member("container")->member("uniformTypeIdentifier"), nullptr);
}

TEST(MediaDescriptorCoding, EnumerationTextsAreExact)
{
    // Each call starts from a fresh golden value and replaces one entry, so a failure can only
    // come from the media type text.
    auto withType = [](std::string_view type) {
        auto value = testing::goldenValue("media-descriptor.json");
        value.asObject()->set("mediaType", platform::coding::Value::string(std::string(type)));
        return value;
    };
    EXPECT_EQ(platform::coding::decodeFromValue<MediaDescriptor>(withType("imageSequence")).mediaType(),
              MediaType::imageSequence);
    try {
        (void)platform::coding::decodeFromValue<MediaDescriptor>(withType("Video"));
        // Raw texts are matched with their case, so "Video" must not be taken for "video".
        ADD_FAILURE() << "decoded \"Video\"";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
        // The error has to name the key it occurred at, not just report corrupt data.
        EXPECT_EQ(platform::coding::pathDescription(e.codingPath()), "mediaType");
    }
    auto badHint = testing::goldenValue("media-descriptor.json");
    badHint.asObject()->set("keyframeHint", platform::coding::Value::string("AllKeyframes"));
    EXPECT_THROW((void)platform::coding::decodeFromValue<MediaDescriptor>(badHint), DecodingError);

    auto noProbedAt = testing::goldenValue("media-descriptor.json");
    auto& entries = noProbedAt.asObject()->entries();
    // This removes by position, so it relies on probedAt being the last entry of the golden file.
    // A missing date must be an error and not be replaced by the current time.
    entries.pop_back();
    try {
        (void)platform::coding::decodeFromValue<MediaDescriptor>(noProbedAt);
        ADD_FAILURE() << "decoded without probedAt";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::keyNotFound);
    }
}

TEST(MediaType, RawValuesAndAllCases)
{
    const auto all = allCases<MediaType>();
    // The size is asserted, not just expected, because the next line indexes the list.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(rawValue(all[3]), "imageSequence");
    EXPECT_EQ(fromRawValue<KeyframeHint>("noKeyframes"), KeyframeHint::noKeyframes);
    // An unknown text gives an empty optional here. It becomes an exception only in decoding.
    EXPECT_EQ(fromRawValue<KeyframeHint>("none"), std::nullopt);
}

} // namespace
} // namespace QVRMediaHolder
