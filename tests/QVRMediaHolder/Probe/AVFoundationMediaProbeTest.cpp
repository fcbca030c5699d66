/*
 * Turns assets and tracks into a descriptor and a timecode, first from fakes and then from real
 * files. The fakes can make single loads throw or return nothing, which forces refusals, skipped
 * tracks and fallback values one at a time. The real files go through
 * MediaHolder::createSecurityScoped, so those cases also cover validation, timecode extraction and
 * the release of file access. Fake assets are still probed under a locator to an existing file,
 * because the probe resolves the locator before it judges the asset.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/JSONCoder.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/SecurityScope.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "QVRMediaHolder/Services/AVFoundationMediaProbe.h"
#include "QVRMediaHolder/Services/MediaProbeError.h"

using namespace QVRMediaHolder;
using platform::media::FormatDescription;
using TrackType = platform::media::MediaType;

namespace {

std::string media(const std::string& name)
{
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

// A sound 1920x1080 track at 25 fps lasting 50/25 = 2 s until a test changes a field. All
// instances report track ID 1, so position is what tells two of them apart.
class FakeTrack final : public ProbeTrack {
public:
    TrackType type = TrackType::video;
    // Breaks the video and audio property loads, which costs the whole track. Format descriptions
    // and segments still load.
    bool fail = false;
    // Kept apart from fail because a segment failure is tolerated: the track stays and counts as
    // constant rate.
    bool failSegments = false;
    // With 2 segments the probe is expected to report a variable frame rate, with 1 it is not.
    std::size_t segments = 1;
    platform::Size size {1920, 1080};
    bool withFormat = true;
    std::uint32_t subType = 0x61766331; // 'avc1'

    TrackType mediaType() const override { return type; }
    std::int32_t trackID() const override { return 1; }
    VideoProperties loadVideoProperties() const override
    {
        if (fail) {
            // This localized description is the text that the log message is expected to end with.
            throw platform::PlatformError("Test", 7, {{"NSLocalizedDescription", std::string("track broke")}});
        }
        VideoProperties p;
        p.nominalFrameRate = 25;
        p.minFrameDuration = platform::MediaTime(1, 25);
        p.naturalSize = size;
        p.timeRange = platform::MediaTimeRange(platform::MediaTime(0, 25), platform::MediaTime(50, 25));
        p.formatDescriptions = formats();
        return p;
    }
    std::vector<platform::media::AssetTrackSegment> loadSegments() const override
    {
        if (failSegments) {
            throw platform::PlatformError("Test", 8);
        }
        return std::vector<platform::media::AssetTrackSegment>(segments);
    }
    AudioProperties loadAudioProperties() const override
    {
        if (fail) {
            throw platform::PlatformError("Test", 9);
        }
        return {platform::MediaTimeRange(platform::MediaTime(0, 48000), platform::MediaTime(48000, 48000)), formats()};
    }
    // Throws unconditionally, so an audio track that still appears in a descriptor shows that a
    // failed language lookup costs no more than the language.
    std::optional<std::string> loadLanguageCode() const override { throw platform::PlatformError("Test", 10); }
    FormatDescriptions loadFormatDescriptions() const override { return formats(); }
    std::optional<std::vector<std::uint8_t>> readFirstSample() const override { return std::nullopt; }

private:
    // An empty list stands for a track without any format; otherwise there is one description with
    // nothing but the subtype set.
    FormatDescriptions formats() const
    {
        if (!withFormat) {
            return {};
        }
        auto fd = std::make_shared<FormatDescription>();
        fd->mediaSubType = subType;
        return {fd};
    }
};

// Offers no metadata at all, so a timecode for this asset can come from a track or from the
// inferred fallback, nothing else.
class FakeAsset final : public ProbeAsset {
public:
    Properties properties;
    bool fail = false;
    Properties loadProperties() const override
    {
        if (fail) {
            throw platform::PlatformError("Test", 11);
        }
        return properties;
    }
    std::vector<platform::media::MetadataItem> loadCommonMetadata() const override { return {}; }
    std::vector<std::string> loadAvailableMetadataFormats() const override { return {}; }
    std::vector<platform::media::MetadataItem> loadMetadata(const std::string&) const override { return {}; }
};

// Both loaders ignore the URL. The size 1234 and the type identifier are fixed here and reappear
// in the assertions. The lambda shares ownership of the asset, so it outlives the caller's
// pointer.
AVFoundationMediaProbe probeWith(std::shared_ptr<FakeAsset> asset)
{
    return AVFoundationMediaProbe([asset](const platform::Url&) { return asset; },
                                  [](const platform::Url&) { return FileResourceValues {1234, {}, {}, "public.mpeg-4"}; });
}

// Starts from an asset the probe accepts, playable, readable and 2 s long, so that a test has to
// break just the property it is about.
std::shared_ptr<FakeAsset> assetWith(std::vector<std::shared_ptr<const ProbeTrack>> tracks)
{
    auto asset = std::make_shared<FakeAsset>();
    asset->properties.isPlayable = true;
    asset->properties.isReadable = true;
    asset->properties.duration = platform::MediaTime(2, 1);
    asset->properties.tracks = std::move(tracks);
    return asset;
}

// Returns the kind of the probe's error; exceptions of other types escape and fail the test.
MediaProbeError::Kind probeErrorKind(const AVFoundationMediaProbe& probe, const MediaLocator& locator)
{
    try {
        probe.probeExtended(locator);
    } catch (const MediaProbeError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no probe error";
    // Reached after a failure has been recorded, so a test that expects probeFailed cannot pass by
    // way of this value.
    return MediaProbeError::Kind::probeFailed;
}

// Has to exist on disk, as a locator that does not resolve hides the answer the fake asset is
// meant to provoke.
const MediaLocator existing = MediaLocator::filePath(media("mf_gop.mp4"));

} // namespace

TEST(AVFoundationMediaProbeTest, RefusalsBeforeAnyTrackIsRead)
{
    // The asset does have a track, so the refusal comes from the two flags. Both must be false, as
    // the last case here shows.
    auto unreadable = assetWith({std::make_shared<FakeTrack>()});
    unreadable->properties.isPlayable = false;
    unreadable->properties.isReadable = false;
    EXPECT_EQ(probeErrorKind(probeWith(unreadable), existing), MediaProbeError::Kind::notPlayable);

    auto failing = assetWith({});
    failing->fail = true;
    EXPECT_EQ(probeErrorKind(probeWith(failing), existing), MediaProbeError::Kind::propertyLoadFailed);

    // The same empty asset is probed twice. An existing path gives noTracksFound and a missing one
    // locatorResolutionFailed, so resolution comes before the look at the tracks.
    EXPECT_EQ(probeErrorKind(probeWith(assetWith({})), existing), MediaProbeError::Kind::noTracksFound);
    EXPECT_EQ(probeErrorKind(probeWith(assetWith({})), MediaLocator::filePath("/nonexistent/file.mov")),
              MediaProbeError::Kind::locatorResolutionFailed);

    // Only readable is enough.
    auto readable = assetWith({std::make_shared<FakeTrack>()});
    readable->properties.isPlayable = false;
    EXPECT_NO_THROW(probeWith(readable).probeExtended(existing));
}

TEST(AVFoundationMediaProbeTest, FailingTrackLeavesAGapAndTheRestDecides)
{
    auto broken = std::make_shared<FakeTrack>();
    broken->fail = true;
    auto good = std::make_shared<FakeTrack>();
    good->segments = 2;
    good->subType = 0x61706368; // 'apch', intra only
    // Must be in place before the probe runs, since the message is logged while the tracks are
    // read.
    platform::LogCapture capture;
    const auto result = probeWith(assetWith({broken, good})).probeExtended(existing);
    const auto& d = result.descriptor();
    ASSERT_EQ(d.videoTracks().size(), 1u);
    EXPECT_EQ(d.videoTracks()[0].id(), 1);
    // The good track keeps index 1 although it is the sole survivor: indexes count positions in
    // the asset, including tracks that failed.
    EXPECT_EQ(d.videoTracks()[0].trackIndex(), 1);
    EXPECT_TRUE(d.videoTracks()[0].isVFR());
    // Follows from the intra-only subtype of the surviving track. The avc1 files further down give
    // hasKeyframes instead.
    EXPECT_EQ(d.keyframeHint(), KeyframeHint::allKeyframes);
    EXPECT_EQ(d.timebase(), 25);
    EXPECT_EQ(d.fileSize(), 1234u);
    EXPECT_EQ(d.container().uniformTypeIdentifier(), "public.mpeg-4");
    EXPECT_TRUE(capture.contains("AVFoundationProbe", "Failed to process video track 0: track broke"));
}

TEST(AVFoundationMediaProbeTest, TracksWithoutFormatsAndOddSizes)
{
    auto video = std::make_shared<FakeTrack>();
    video->withFormat = false;
    // Dividing 640 by 0 would give infinity, which JSON has no number for. The expected aspect is
    // 0.0, and the encoding step below confirms that the descriptor can still be written.
    video->size = {640, 0};
    video->failSegments = true;
    auto audio = std::make_shared<FakeTrack>();
    audio->type = TrackType::audio;
    audio->withFormat = false;
    const auto d = probeWith(assetWith({video, audio})).probeExtended(existing).descriptor();
    ASSERT_EQ(d.videoTracks().size(), 1u);
    const auto& v = d.videoTracks()[0];
    // Four question marks take the place of a code when there is no format description to read one
    // from.
    EXPECT_EQ(v.codec().fourCC(), "????");
    EXPECT_EQ(v.codec().displayName(), "Unknown");
    EXPECT_FALSE(v.colorInfo().primaries());
    EXPECT_FALSE(v.isVFR());
    EXPECT_EQ(v.displayAspectRatio(), 0.0); // finite, so the descriptor still encodes
    EXPECT_NO_THROW(platform::coding::JSONEncoder().encode(d));
    ASSERT_EQ(d.audioTracks().size(), 1u);
    EXPECT_EQ(d.audioTracks()[0].sampleRate(), 48000.0);
    // The fake states a channel count nowhere, so 2 has to be a fallback.
    EXPECT_EQ(d.audioTracks()[0].channelCount(), 2);
    EXPECT_FALSE(d.audioTracks()[0].languageCode());
}

TEST(AVFoundationMediaProbeTest, OnlyOtherTracksIsUnknownMedia)
{
    // The track list is not empty, so noTracksFound does not apply. The fake keeps its avc1
    // subtype, which timecode extraction does not accept, and there is no video to lend a rate.
    // What remains are the fallbacks: a timebase of 600 and a timecode rate of 30.
    auto timecodeOnly = std::make_shared<FakeTrack>();
    timecodeOnly->type = TrackType::timecode;
    const auto r = probeWith(assetWith({timecodeOnly})).probeExtended(existing);
    EXPECT_EQ(r.descriptor().mediaType(), QVRMediaHolder::MediaType::unknown);
    EXPECT_EQ(r.descriptor().timebase(), 600);
    EXPECT_EQ(r.descriptor().keyframeHint(), KeyframeHint::unknown);
    EXPECT_EQ(r.timecode().rate, 30.0);
}

TEST(AVFoundationMediaProbeTest, RealFilesEndToEnd)
{
    struct Case {
        const char* file;
        QVRMediaHolder::MediaType type;
        const char* container;
        const char* start;
        const char* kind;
        double confidence;
    };
    // Kind and confidence go together: 0.95 for a timecode track, 0.8 for metadata, 0.3 for an
    // inferred start of zero. Audio files get an inferred timecode too. A container can be
    // reported as Unknown while the file still probes as audio.
    const Case cases[] = {
        {"mf_tc25.mov", QVRMediaHolder::MediaType::video, "QuickTime", "01:00:00:00", "tmcd", 0.95},
        {"mf_tc2997df.mp4", QVRMediaHolder::MediaType::video, "MPEG-4", "00:10:00;00", "tmcd", 0.95},
        {"mf_start_tag.mp4", QVRMediaHolder::MediaType::video, "MPEG-4", "01:02:03:04", "metadata", 0.8},
        {"mf_gop.mp4", QVRMediaHolder::MediaType::video, "MPEG-4", "00:00:00:00", "inferred", 0.3},
        {"mf_cover.mp3", QVRMediaHolder::MediaType::audio, "MP3", "00:00:00:00", "inferred", 0.3},
        {"mf_tone.wav", QVRMediaHolder::MediaType::audio, "WAVE", "00:00:00:00", "inferred", 0.3},
        {"mf_tone.caf", QVRMediaHolder::MediaType::audio, "Unknown", "00:00:00:00", "inferred", 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto url = platform::Url::fromFilePath(media(c.file));
        // Declared outside the assertion because ASSERT_NO_THROW runs its statement in a block of
        // its own, where a new variable would be lost.
        std::shared_ptr<MediaHolder> holder;
        // No probe is passed, and the backend name checked below shows that the AVFoundation one
        // is used then.
        ASSERT_NO_THROW(holder = MediaHolder::createSecurityScoped(url, nullptr, MediaValidationConfig::defaultConfig()));
        // The holder is still alive here, so access opened for probing must end with creation, not
        // with the holder's lifetime.
        EXPECT_EQ(platform::SecurityScope::openAccessCount(), 0);
        const auto& d = holder->descriptor();
        EXPECT_EQ(d.mediaType(), c.type);
        EXPECT_EQ(d.container().format(), c.container);
        EXPECT_EQ(d.probeBackend(), "AVFoundation");
        EXPECT_EQ(d.fileSize(), std::filesystem::file_size(media(c.file)));
        EXPECT_TRUE(d.modificationDate());
        ASSERT_TRUE(holder->timecode());
        EXPECT_EQ(holder->timecode()->start, c.start);
        EXPECT_EQ(holder->timecode()->sourceKind, c.kind);
        EXPECT_EQ(holder->timecode()->confidence, c.confidence);
        if (c.type == QVRMediaHolder::MediaType::video) {
            ASSERT_FALSE(d.videoTracks().empty());
            EXPECT_EQ(d.videoTracks()[0].codec().fourCC(), "avc1");
            EXPECT_EQ(d.keyframeHint(), KeyframeHint::hasKeyframes);
            // mf_gop.mp4 is 160 - 96 = 64 pixels wide, the other video files 160.
            EXPECT_EQ(d.videoTracks()[0].size().width, 160 + (std::string(c.file) == "mf_gop.mp4" ? -96 : 0));
        } else {
            EXPECT_TRUE(d.videoTracks().empty()); // cover art is no video track
            ASSERT_FALSE(d.audioTracks().empty());
            // Without video the sample rate serves as timebase, cut to a whole number.
            EXPECT_EQ(d.timebase(), static_cast<std::int32_t>(d.audioTracks()[0].sampleRate()));
        }
    }
}

TEST(AVFoundationMediaProbeTest, DepthScanAndSampleSizeAsTheStreamStatesThem)
{
    using platform::media::FieldOrder;
    struct Case {
        const char* file;
        std::optional<std::int64_t> videoBits; // the file has video when set
        // Optionals are compared as a whole, so an empty value demands that the probe reports
        // nothing rather than skipping the check. Audio rows do not reach that comparison.
        std::optional<FieldOrder> fieldOrder;
        std::optional<std::int64_t> audioBits;
    };
    const Case cases[] = {
        {"hevc_main10.mov", 10, FieldOrder::progressive, std::nullopt},
        {"dnxhr_hq.mov", 8, std::nullopt, std::nullopt}, // the file does not say
        {"interlaced_tff.mov", 8, FieldOrder::topFieldFirst, std::nullopt},
        {"pcm_s24.wav", std::nullopt, std::nullopt, 24},
        {"pcm_s24.mov", std::nullopt, std::nullopt, 24},
        {"mf_tone.wav", std::nullopt, std::nullopt, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto url = platform::Url::fromFilePath(media(c.file));
        std::shared_ptr<MediaHolder> holder;
        ASSERT_NO_THROW(holder = MediaHolder::createSecurityScoped(url, nullptr, MediaValidationConfig::defaultConfig()));
        const auto& d = holder->descriptor();
        // videoBits doubles as the switch between the branches: a row without it is checked as a
        // file with a single audio track.
        if (c.videoBits) {
            ASSERT_EQ(d.videoTracks().size(), 1u);
            EXPECT_EQ(d.videoTracks()[0].colorInfo().bitDepth(), c.videoBits);
            EXPECT_EQ(d.videoTracks()[0].fieldOrder(), c.fieldOrder);
        } else {
            ASSERT_EQ(d.audioTracks().size(), 1u);
            EXPECT_EQ(d.audioTracks()[0].bitsPerSample(), c.audioBits);
        }
    }
}

// The display aspect applies the pixel aspect: 720x576 at 64:45 is 16:9.
TEST(AVFoundationMediaProbeTest, DisplayAspectOfNonSquarePixels)
{
    // 720/576 is 1.25, and 1.25 * 64/45 gives 1.7778, which is 16/9. The second file is the plain
    // case, where 64/48 comes out as 4/3 with no correction.
    for (const auto& [file, aspect] : {std::pair {"ar_pal_wide.mp4", 16.0 / 9.0}, std::pair {"mf_gop.mp4", 64.0 / 48.0}}) {
        SCOPED_TRACE(file);
        const auto holder = MediaHolder::createSecurityScoped(platform::Url::fromFilePath(media(file)), nullptr,
                                                              MediaValidationConfig::defaultConfig());
        ASSERT_FALSE(holder->descriptor().videoTracks().empty());
        const auto& track = holder->descriptor().videoTracks()[0];
        ASSERT_TRUE(track.displayAspectRatio());
        EXPECT_NEAR(*track.displayAspectRatio(), aspect, 1e-9);
    }
}

TEST(AVFoundationMediaProbeTest, DropFrameFileRate)
{
    const auto url = platform::Url::fromFilePath(media("mf_tc2997df.mp4"));
    auto holder = MediaHolder::createSecurityScoped(url, nullptr, MediaValidationConfig::defaultConfig());
    ASSERT_TRUE(holder->timecode());
    // The exact rate 30000/1001 is about 29.97003, well inside the tolerance.
    EXPECT_NEAR(holder->timecode()->rate, 29.97, 0.001);
    EXPECT_TRUE(holder->timecode()->dropFrame);
}

// An estimated timecode counts at the rate the pictures are timed on: a
// screen recording's 25 fps stretches (its smallest picture step) rather
// than its average rate, a phone's 30 fps jittered a few milliseconds
// rather than the average of its times; constant-rate files keep their
// nominal rate.
TEST(AVFoundationMediaProbeTest, EstimatedTimecodeCountsAtTheRateThePicturesAreTimedOn)
{
    struct Case {
        const char* file;
        std::optional<double> rate; // none: the track's nominal rate
    };
    // The first three rows leave the nominal rate for the rate of the pictures, the last three
    // must keep it. All seven branches of the rate choice's reasoning are not needed here; the
    // numeric cases are covered by the pictureTimingRate test.
    const Case cases[] = {
        {"tc_screen.mp4", 25.0},
        {"se_vfr_30_15.mp4", 30.0},
        {"tc_jitter.mp4", 30.0},
        {"se_numbered_2997.mp4", std::nullopt},
        {"mf_gop.mp4", std::nullopt},
        {"pos_every15s.mp4", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto holder = MediaHolder::createSecurityScoped(platform::Url::fromFilePath(media(c.file)), nullptr,
                                                              MediaValidationConfig::defaultConfig());
        ASSERT_TRUE(holder->timecode());
        ASSERT_FALSE(holder->descriptor().videoTracks().empty());
        const float nominal = holder->descriptor().videoTracks()[0].nominalFrameRate();
        EXPECT_EQ(holder->timecode()->sourceKind, "inferred");
        // The nominal rate is a float. Widening it to double is exact, so the comparison holds if
        // the timecode carries that same float and not a rounded decimal.
        EXPECT_DOUBLE_EQ(holder->timecode()->rate, c.rate.value_or(nominal));
        // The item's own frame rate stays the nominal one.
        EXPECT_EQ(holder->frameRate(), nominal);
    }
}
