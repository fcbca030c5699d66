/*
 * Checks the records that describe a codec, a video track and an audio track, from construction
 * through comparison and hashing to their coded form. Small builders supply ordinary tracks, and
 * each test varies just the fields its rule depends on. Equality is the central subject: video
 * tracks leave some timing fields out of it, audio tracks compare their range as times, and hashes
 * have to follow. The coding tests compare encoded tracks with stored golden files, read those
 * files back, and damage copies of them to see which error comes out and where it points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/Foundation/JSONCoder.h"
#include "Platform/Foundation/PropertyListCoder.h"
#include "Platform/Media/FormatDescription.h"
#include "QVRMediaHolder/Core/AudioTrackDescriptor.h"
#include "QVRMediaHolder/Core/VideoTrackDescriptor.h"
#include "tests/QVRMediaHolder/GoldenJson.h"

namespace QVRMediaHolder {
namespace {

using platform::MediaTime;
using platform::MediaTimeRange;
using platform::coding::DecodingError;
using platform::coding::JSONDecoder;
using platform::coding::JSONEncoder;
using platform::media::FormatDescription;

// No colour property is known, which also makes a track not HDR.
ColorInfo noColor()
{
    return ColorInfo(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

VideoTrackDescriptor videoTrack(double seconds, float rate, ColorInfo color = noColor(),
                                MediaTime minFrameDuration = MediaTime(1001, 30000))
{
    // The timescale of 600000 turns the short durations used here into whole ticks, for example
    // 0.3 s into 180000, so the rounding tests start from exact times.
    return VideoTrackDescriptor(0, 0, CodecInfo("avc1", "H.264"), {1920, 1080}, 16.0 / 9.0, rate, minFrameDuration,
                                false, std::move(color),
                                MediaTimeRange{MediaTime::zero, MediaTime::fromSeconds(seconds, 600000)}, 30000,
                                std::nullopt);
}

// The default range is 480000 / 48000, which is 10 seconds.
AudioTrackDescriptor audioTrack(std::int64_t channels, std::optional<std::string> layout,
                                MediaTimeRange range = {MediaTime::zero, MediaTime(480000, 48000)})
{
    return AudioTrackDescriptor(0, 0, CodecInfo("mp4a", "AAC"), 48000, channels, std::move(layout), 16, 192000.0f,
                                range, "eng");
}

TEST(CodecInfoFromFourCC, BytesMostSignificantFirstWithTrimmedLookup)
{
    struct Case {
        std::uint32_t code;
        std::string fourCC;
        std::string displayName;
    };
    // The code is read from its highest byte down: 0x61, 0x76, 0x63, 0x31 gives "avc1". The stored
    // code keeps its trailing space, as in "raw ", while the display name is trimmed. A code with
    // no known name shows itself, and a byte that is not valid text, such as 0xFF, becomes the
    // replacement character U+FFFD in both.
    const Case cases[] = {
        {0x61766331, "avc1", "H.264"},
        {FormatDescription::fourCC("raw "), "raw ", "raw"},
        {FormatDescription::fourCC("apch"), "apch", "Apple DozRes 422 HQ"},
        {FormatDescription::fourCC(".mp3"), ".mp3", "MP3"},
        {FormatDescription::fourCC("png "), "png ", "png"},
        {0xFF766331, "\xEF\xBF\xBD" "vc1", "\xEF\xBF\xBD" "vc1"},
        {0, std::string(4, '\0'), std::string(4, '\0')}, // NULs are kept, not trimmed
    };
    for (const auto& c : cases) {
        const auto info = CodecInfo::from(c.code);
        EXPECT_EQ(info.fourCC(), c.fourCC) << std::hex << c.code;
        EXPECT_EQ(info.displayName(), c.displayName) << std::hex << c.code;
        // A bare code says nothing about profile or level, so both stay absent.
        EXPECT_EQ(info.profile(), std::nullopt);
        EXPECT_EQ(info.level(), std::nullopt);
    }
    FormatDescription fd;
    // The overload for a format description takes the code from its media subtype and ends in the
    // same name lookup.
    fd.mediaSubType = 0x68766331; // 'hvc1'
    EXPECT_EQ(CodecInfo::from(fd).displayName(), "H.265/HEVC");
}

TEST(CodecInfoCoding, AbsentProfileAndLevelAreLeftOut)
{
    const CodecInfo info("avc1", "H.264");
    EXPECT_EQ(JSONEncoder().encodeToString(info), R"({"fourCC":"avc1","displayName":"H.264"})");
    EXPECT_EQ(JSONDecoder().decode<CodecInfo>(JSONEncoder().encode(info)), info);
    const CodecInfo full("hvc1", "H.265/HEVC", "Main 10", "5.1");
    EXPECT_EQ(JSONDecoder().decode<CodecInfo>(JSONEncoder().encode(full)), full);
    EXPECT_NE(full, info);
    // Unlike profile and level, the display name is required; it is not looked up again from the
    // code.
    EXPECT_THROW((void)JSONDecoder().decode<CodecInfo>(std::string_view(R"({"fourCC":"avc1"})")), DecodingError);
}

TEST(VideoTrackDescriptor, EstimatedFrameCountRoundsHalfAwayFromZero)
{
    // 29.97f widens to 29.969999313354492: 10 s give 299.69999 → 300.
    EXPECT_EQ(videoTrack(10, 29.97f).estimatedFrameCount(), 300);
    // 0.5 * 5 = 2.5 gives 3. Rounding halves to the even neighbour would give 2 here, and 0 for
    // the 0.5 case below.
    EXPECT_EQ(videoTrack(0.5, 5).estimatedFrameCount(), 3);
    EXPECT_EQ(videoTrack(0.3, 5).estimatedFrameCount(), 2); // 1.5 → 2
    EXPECT_EQ(videoTrack(0.1, 5).estimatedFrameCount(), 1); // 0.5 → 1
    EXPECT_EQ(videoTrack(0, 25).estimatedFrameCount(), 0);
}

TEST(VideoTrackDescriptor, EstimatedFrameCountWithoutAFiniteProductIsZero)
{
    // The still-image track: infinite range at rate 0 gives NaN.
    const VideoTrackDescriptor still(0, 0, CodecInfo("png ", "png"), {640, 480}, 640.0 / 480.0, 0,
                                     MediaTime::invalid, false, noColor(),
                                     MediaTimeRange{MediaTime::zero, MediaTime::positiveInfinity}, 1, std::nullopt);
    // The two methods differ only in how they report an undefined count: one gives 0, the other no
    // value. A caller that must tell "no frames" from "unknown" needs the second.
    EXPECT_EQ(still.estimatedFrameCount(), 0);
    EXPECT_EQ(still.estimatedFrameCountIfDefined(), std::nullopt);

    const VideoTrackDescriptor invalid(0, 0, CodecInfo("avc1", "H.264"), {1, 1}, std::nullopt, 25, MediaTime::invalid,
                                       false, noColor(), MediaTimeRange::invalid, 600, std::nullopt);
    // An invalid range has no length in seconds, so there is no product to round even at an
    // ordinary rate of 25.
    EXPECT_EQ(invalid.estimatedFrameCountIfDefined(), std::nullopt);

    // Beyond the 64-bit range.
    const VideoTrackDescriptor huge(0, 0, CodecInfo("avc1", "H.264"), {1, 1}, std::nullopt, 3.0e38f,
                                    MediaTime::invalid, false, noColor(),
                                    MediaTimeRange{MediaTime::zero, MediaTime(1000000, 1)}, 1, std::nullopt);
    // About 3.0e38 * 1,000,000 = 3e44 is still finite as a double but far above the 64-bit limit
    // of about 9.2e18. Testing for a finite product is therefore not enough; converting this one
    // to an integer would be undefined.
    EXPECT_EQ(huge.estimatedFrameCountIfDefined(), std::nullopt);
    EXPECT_EQ(huge.estimatedFrameCount(), 0);
}

TEST(VideoTrackDescriptor, EqualityIgnoresMinFrameDurationAndTimeRange)
{
    // The two tracks differ in length, 10 s against 20 s, and in frame duration, yet count as
    // equal. Code that cares about either field has to compare it separately.
    const auto a = videoTrack(10, 25, noColor(), MediaTime(1, 25));
    const auto b = videoTrack(20, 25, noColor(), MediaTime(1, 50));
    EXPECT_EQ(a, b);
    // Equal tracks must hash alike, so the hash may not take in the two ignored fields.
    EXPECT_EQ(a.hashValue(), b.hashValue());
    EXPECT_NE(a, videoTrack(10, 24));
    // The transfer function is a plain bt709, so it is the bt2020 primaries that make this track
    // HDR.
    const ColorInfo hdr(ColorPrimaries::bt2020, TransferFunction::bt709, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt);
    EXPECT_NE(a, videoTrack(10, 25, hdr));
    EXPECT_TRUE(videoTrack(10, 25, hdr).isHDR());
    EXPECT_FALSE(a.isHDR());

    // Numeric comparison of floating-point fields: NaN equals nothing.
    const auto nan = videoTrack(10, std::numeric_limits<float>::quiet_NaN());
    // Equality is thus not reflexive for such a track, and a lookup that relies on == cannot find
    // it again.
    EXPECT_NE(nan, nan);
}

TEST(AudioTrackDescriptor, ChannelLayoutDescription)
{
    // A layout given with the track wins over the channel count, as "Quad" does over two channels.
    // Without one, 1, 2, 6 and 8 channels have names and other counts are spelled out, zero
    // included.
    const std::pair<AudioTrackDescriptor, std::string> cases[] = {
        {audioTrack(6, std::string()), ""}, {audioTrack(1, std::nullopt), "Mono"},
        {audioTrack(2, std::nullopt), "Stereo"}, {audioTrack(6, std::nullopt), "5.1"},
        {audioTrack(8, std::nullopt), "7.1"}, {audioTrack(3, std::nullopt), "3 channels"},
        {audioTrack(0, std::nullopt), "0 channels"}, {audioTrack(2, "Quad"), "Quad"},
    };
    for (const auto& [track, text] : cases)
        EXPECT_EQ(track.channelLayoutDescription(), text);
}

TEST(AudioTrackDescriptor, EqualityIncludesTheTimeRangeAsTimes)
{
    const auto a = audioTrack(2, std::nullopt, {MediaTime::zero, MediaTime(1, 2)});
    // 300/600 and 1/2 are the same half second, and 0/600 is the same start as zero. The hash has
    // to work on the time itself, not on its raw value and timescale.
    const auto sameTime = audioTrack(2, std::nullopt, {MediaTime(0, 600), MediaTime(300, 600)});
    const auto longer = audioTrack(2, std::nullopt, {MediaTime::zero, MediaTime(2, 2)});
    EXPECT_EQ(a, sameTime);
    EXPECT_EQ(a.hashValue(), sameTime.hashValue());
    EXPECT_NE(a, longer);
}

TEST(AudioTrackDescriptor, RangesThatCompareEqualHashAlike)
{
    // Decoded times keep any flag pattern; whatever compares equal as a time
    // must hash alike, or sets and maps of tracks lose entries.
    using F = MediaTime::Flags;
    // Each pair is one time in two representations. Indefinite outranks either infinity, both
    // infinities together count as invalid, and so does a timescale of zero or below. An infinite
    // time ignores its value, timescale and epoch, and the rounding flag does not matter.
    // Fractions must be reduced, -6/4 to -3/2, and INT64_MIN needs care there because its
    // magnitude does not fit in 64 bits.
    const std::pair<MediaTime, MediaTime> cases[] = {
        {MediaTime(0, 1, F::Valid | F::PositiveInfinity | F::NegativeInfinity), MediaTime::invalid},
        {MediaTime(0, 1, F::Valid | F::Indefinite | F::PositiveInfinity), MediaTime::indefinite},
        {MediaTime(0, 1, F::Valid | F::Indefinite | F::NegativeInfinity), MediaTime::indefinite},
        {MediaTime(5, 0, F::Valid), MediaTime::invalid},
        {MediaTime(5, -3, F::Valid), MediaTime::invalid},
        {MediaTime(INT64_MIN, 2), MediaTime(INT64_MIN / 2, 1)},
        {MediaTime(-6, 4), MediaTime(-3, 2)},
        {MediaTime(1, 2, F::Valid | F::HasBeenRounded), MediaTime(1, 2)},
        {MediaTime(9, 7, F::Valid | F::PositiveInfinity, 4), MediaTime::positiveInfinity},
    };
    for (const auto& [a, b] : cases) {
        // Confirms the premise first: the hash check below means something only if the two times
        // are equal.
        ASSERT_EQ(a, b) << a.value << "/" << a.timescale << " flags " << a.flags;
        const auto ta = audioTrack(2, std::nullopt, {MediaTime::zero, a});
        const auto tb = audioTrack(2, std::nullopt, {MediaTime::zero, b});
        EXPECT_EQ(ta, tb);
        EXPECT_EQ(ta.hashValue(), tb.hashValue()) << a.value << "/" << a.timescale << " flags " << a.flags;
    }
}

TEST(TimeCoding, TimesRoundTripUncheckedWithAllFourKeys)
{
    // A time with flags 0 is invalid, but its other fields still have to survive coding unchanged.
    const MediaTime invalid(7, 0, 0, 3);
    const auto text = JSONEncoder().encodeToString(invalid);
    EXPECT_EQ(text, R"({"value":7,"timescale":0,"flags":0,"epoch":3})");
    const auto back = JSONDecoder().decode<MediaTime>(text);
    // Ordinary equality would prove little, since invalid times compare equal whatever their
    // fields hold; this compares the fields.
    EXPECT_TRUE(back.isIdenticalTo(invalid));
    EXPECT_TRUE(std::isnan(back.seconds()));

    const MediaTimeRange range{MediaTime(1, 2), MediaTime::positiveInfinity};
    const auto rangeBack = JSONDecoder().decode<MediaTimeRange>(JSONEncoder().encode(range));
    EXPECT_TRUE(rangeBack.start.isIdenticalTo(range.start));
    EXPECT_TRUE(rangeBack.duration.isIdenticalTo(range.duration));

    // A missing epoch is an error and is not taken as 0.
    EXPECT_THROW((void)JSONDecoder().decode<MediaTime>(std::string_view(R"({"value":1,"timescale":1,"flags":1})")),
                 DecodingError);
    // 4294967296 is 2^32, too large for the timescale; decoding fails instead of cutting it down
    // to 0.
    EXPECT_THROW(
        (void)JSONDecoder().decode<MediaTime>(std::string_view(R"({"value":1,"timescale":4294967296,"flags":1,"epoch":0})")),
        DecodingError);
}

TEST(TrackCoding, VideoTrackMatchesGoldenAndRoundTrips)
{
    const VideoTrackDescriptor track(
        0, 0, CodecInfo("hvc1", "H.265/HEVC"), {3840, 2160}, 16.0 / 9.0, 29.97f, MediaTime(1001, 30000), false,
        ColorInfo(ColorPrimaries::bt2020, TransferFunction::pq, MatrixCoefficients::bt2020NCL, false, 10,
                  ChromaSubsampling::cs420),
        MediaTimeRange{MediaTime(0, 30000), MediaTime(3615612, 30000)}, 30000, 25000000.0f);
    testing::expectMatchesGolden("video-track.json", platform::coding::encodeToValue(track));

    // Read from the golden file and not from the output just produced, so a matching mistake in
    // encoder and decoder cannot cancel out.
    const auto back = JSONDecoder().decode<VideoTrackDescriptor>(testing::readGolden("video-track.json"));
    EXPECT_EQ(back, track);
    // Track equality skips the frame duration and the time range, so the check above would not
    // notice if either were lost.
    EXPECT_TRUE(back.minFrameDuration().isIdenticalTo(track.minFrameDuration()));
    EXPECT_TRUE(back.timeRange().duration.isIdenticalTo(track.timeRange().duration));

    const auto plist = platform::coding::PropertyListDecoder().decode<VideoTrackDescriptor>(
        platform::coding::PropertyListEncoder().encode(track));
    EXPECT_EQ(plist, track);
}

TEST(TrackCoding, AudioTrackMatchesGoldenAndLeavesOutAbsentOptionals)
{
    const auto track = audioTrack(2, std::nullopt);
    testing::expectMatchesGolden("audio-track.json", platform::coding::encodeToValue(track));
    EXPECT_EQ(JSONDecoder().decode<AudioTrackDescriptor>(testing::readGolden("audio-track.json")), track);

    // All four optional fields are absent: layout, bit depth, bit rate and language.
    const AudioTrackDescriptor bare(1, 1, CodecInfo("lpcm", "Linear PCM"), 44100, 1, std::nullopt, std::nullopt,
                                    std::nullopt, MediaTimeRange::zero, std::nullopt);
    const auto value = platform::coding::encodeToValue(bare);
    std::vector<std::string> keys;
    // Collected in stored order, so the comparison fixes the sequence of the keys as well as the
    // set.
    for (const auto& [k, v] : value.asObject()->entries())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "trackIndex", "codec", "sampleRate", "channelCount", "timeRange"}));
    // The left-out keys must read back as absent values, not as errors.
    EXPECT_EQ(platform::coding::decodeFromValue<AudioTrackDescriptor>(value), bare);
}

TEST(TrackCoding, FailuresInsideNestedRecordsFailTheTrack)
{
    auto value = testing::goldenValue("video-track.json");
    auto* object = value.asObject();
    // Removes whichever entry is last, so the test depends on "epoch" closing each time object in
    // the golden file.
    object->find("timeRange")->asObject()->find("duration")->asObject()->entries().pop_back(); // drop "epoch"
    try {
        (void)platform::coding::decodeFromValue<VideoTrackDescriptor>(value);
        ADD_FAILURE() << "decoded a time without epoch";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::keyNotFound);
        // The path ends at the object that lacks the key; the missing key itself is reported
        // separately.
        EXPECT_EQ(platform::coding::pathDescription(e.codingPath()), "timeRange.duration");
        // Stops the test before the next line reads a key that is not there.
        ASSERT_TRUE(e.key());
        EXPECT_EQ(e.key()->stringValue, "epoch");
    }

    auto nullSize = testing::goldenValue("video-track.json");
    // The key is still present, so the error is a missing value and not a missing key. Null is no
    // substitute for a required field.
    nullSize.asObject()->set("size", platform::coding::Value::null());
    try {
        (void)platform::coding::decodeFromValue<VideoTrackDescriptor>(nullSize);
        ADD_FAILURE() << "decoded a null size";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::valueNotFound);
    }
}

} // namespace
} // namespace QVRMediaHolder
