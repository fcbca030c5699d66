/*
 * Checks how a media descriptor is turned into a store of normalized facts, keyed by CoreKey and
 * each carrying the source it came from. Small helpers build descriptors with plain defaults, and
 * each test varies the one input it is about, then reads the store back through resolvedValue,
 * candidates or the key set. Two rules run through the tests: a fact the descriptor lacks, or
 * cannot express in the target type, has no key at all, and a fact that is present has exactly one
 * candidate, which is also the resolved value. Timecode facts keep their own source and
 * confidence, apart from those of the descriptor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "Platform/Foundation/Format.h"
#include "QVRMediaHolder/Core/CoreNormalized/MediaDescriptorCoreNormalized.h"

using platform::MediaTime;
using platform::MediaTimeRange;
using namespace QVRMediaHolder;

namespace {

// Every colour field is absent, which is not the same input as the explicit unknown enum values
// used in the colour test.
ColorInfo noColor()
{
    return ColorInfo(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// The defaults describe a constant-rate 1080p track with Rec. 709 colour. The minimum frame
// duration stays at 1/25 s whatever fps is passed, so a test that varies the rate changes the
// nominal rate only.
VideoTrackDescriptor video(double width = 1920.0, double height = 1080.0, float fps = 25.0f, bool vfr = false,
                           ColorInfo color = ColorInfo::sdrRec709(), std::string fourCC = "avc1")
{
    return VideoTrackDescriptor(1, 0, CodecInfo(std::move(fourCC), "H.264"), platform::Size{width, height},
                                std::nullopt, fps, MediaTime(1, 25), vfr, std::move(color),
                                MediaTimeRange{MediaTime::zero, MediaTime(10, 1)}, 600, std::nullopt);
}

// Pass nullopt for bits to get a track that states no sample depth; leaving the argument out gives
// 24.
AudioTrackDescriptor audio(std::int64_t channels = 2, double rate = 48000.0,
                           std::optional<std::int64_t> bits = 24)
{
    return AudioTrackDescriptor(2, 1, CodecInfo("lpcm", "Linear PCM"), rate, channels, std::nullopt, bits,
                                std::nullopt, MediaTimeRange{MediaTime::zero, MediaTime(10, 1)}, std::nullopt);
}

// The container lasts 120 s by default while the helper tracks last 10 s, so an expected duration
// of 120.0 shows that the container's value is used and not a track's.
MediaDescriptor descriptor(std::vector<VideoTrackDescriptor> videos, std::vector<AudioTrackDescriptor> audios,
                           std::optional<std::uint64_t> fileSize = std::nullopt,
                           std::string backend = "AVFoundation", MediaTime duration = MediaTime(120, 1))
{
    // The type must be worked out before the vectors are moved into the descriptor below, since
    // their contents cannot be relied on afterwards. Video wins over audio, and a descriptor with
    // no tracks is of unknown type.
    MediaType type = !videos.empty() ? MediaType::video : (!audios.empty() ? MediaType::audio : MediaType::unknown);
    return MediaDescriptor(type, ContainerInfo("MPEG-4", "mp4", std::nullopt, true), duration, 600,
                           std::move(videos), std::move(audios), KeyframeHint::unknown, fileSize, std::nullopt,
                           std::nullopt, std::string("clip.mp4"), std::move(backend));
}

// Returning a set lets tests compare keys without depending on the store's order. It would also
// hide a repeated key, which the count checks can reveal.
std::set<CoreKey> keysOf(const CoreNormalizedStore& store)
{
    auto keys = store.allKeys();
    return {keys.begin(), keys.end()};
}

// Every builder's store: one candidate per key, resolved to it, no conflicts.
void expectSingleCandidates(const CoreNormalizedStore& store)
{
    for (CoreKey key : store.allKeys()) {
        auto candidates = store.candidates(key);
        // This has to be an ASSERT, because the next line reads element 0. It ends only this
        // helper; the calling test carries on.
        ASSERT_EQ(candidates.size(), 1u) << key.description();
        EXPECT_EQ(store.resolvedValue(key), candidates[0].value()) << key.description();
    }
    EXPECT_TRUE(store.keysWithConflicts().empty());
}

// Even without tracks, four facts are present: format, duration and the two track counts, both
// stored as 0. The size is the only optional one here.
TEST(MediaDescriptorCoreNormalizedTest, NoTracks)
{
    auto withoutSize = makeCoreNormalizedStore(descriptor({}, {}));
    EXPECT_EQ(keysOf(withoutSize), (std::set<CoreKey>{CoreKey::containerFormat, CoreKey::containerDurationSeconds,
                                                        CoreKey::containerTrackCount, CoreKey::audioTrackCount}));
    EXPECT_EQ(withoutSize.resolvedValue(CoreKey::containerFormat), CoreValue("MPEG-4"));
    EXPECT_EQ(withoutSize.resolvedValue(CoreKey::containerDurationSeconds), CoreValue(120.0));
    EXPECT_EQ(withoutSize.resolvedValue(CoreKey::containerTrackCount), CoreValue(0));
    EXPECT_EQ(withoutSize.resolvedValue(CoreKey::audioTrackCount), CoreValue(0));
    expectSingleCandidates(withoutSize);

    // A size of zero is a known size and is stored, unlike an absent one, which makes five keys in
    // place of four. It is an int64 value, whereas the track counts are plain ints, and the two
    // kinds do not compare equal.
    auto zeroSize = makeCoreNormalizedStore(descriptor({}, {}, 0));
    EXPECT_EQ(zeroSize.count(), 5u);
    EXPECT_EQ(zeroSize.resolvedValue(CoreKey::containerSizeBytes), CoreValue::int64(0));
}

// One audio track adds channels, sample rate and bit depth to the four base keys, and no video or
// colour key appears, not even the HDR flag.
TEST(MediaDescriptorCoreNormalizedTest, AudioOnly)
{
    auto store = makeCoreNormalizedStore(descriptor({}, {audio()}));
    EXPECT_EQ(keysOf(store), (std::set<CoreKey>{CoreKey::containerFormat, CoreKey::containerDurationSeconds,
                                                  CoreKey::containerTrackCount, CoreKey::audioTrackCount,
                                                  CoreKey::audioChannels, CoreKey::audioSampleRateHz,
                                                  CoreKey::audioBitDepth}));
    EXPECT_EQ(store.resolvedValue(CoreKey::containerTrackCount), CoreValue(1));
    EXPECT_EQ(store.resolvedValue(CoreKey::audioTrackCount), CoreValue(1));
    EXPECT_EQ(store.resolvedValue(CoreKey::audioChannels), CoreValue(2));
    EXPECT_EQ(store.resolvedValue(CoreKey::audioSampleRateHz), CoreValue(48000.0));
    EXPECT_EQ(store.resolvedValue(CoreKey::audioBitDepth), CoreValue(24));
    expectSingleCandidates(store);

    // Without a sample depth the key is left out; only the first track is described.
    auto two = makeCoreNormalizedStore(descriptor({}, {audio(6, 44100.0, std::nullopt), audio(2)}));
    // The second track does have a 24-bit depth, so the missing key also shows that gaps in the
    // first track are not filled from later ones. Both tracks still count, giving 2 in each total.
    EXPECT_FALSE(two.normalizedValue(CoreKey::audioBitDepth).has_value());
    EXPECT_EQ(two.resolvedValue(CoreKey::audioChannels), CoreValue(6));
    EXPECT_EQ(two.resolvedValue(CoreKey::audioTrackCount), CoreValue(2));
    EXPECT_EQ(two.resolvedValue(CoreKey::containerTrackCount), CoreValue(2));
}

TEST(MediaDescriptorCoreNormalizedTest, VideoTrackFacts)
{
    // The second video track has another size so that a mix-up with the first would show in width
    // and height. Two video tracks and one audio track give the container count of 3 checked
    // below.
    auto store = makeCoreNormalizedStore(descriptor({video(1920.0, 1080.0, 29.97f), video(640, 480)}, {audio()},
                                                    std::uint64_t{123456789}));
    EXPECT_EQ(store.resolvedValue(CoreKey::videoCodec), CoreValue("avc1"));
    EXPECT_EQ(store.resolvedValue(CoreKey::videoWidth), CoreValue(1920));
    EXPECT_EQ(store.resolvedValue(CoreKey::videoHeight), CoreValue(1080));
    // The single-precision rate widened, not the double 29.97; it still prints as 29.97.
    auto fps = store.resolvedValue(CoreKey::videoFPS);
    ASSERT_TRUE(fps.has_value());
    EXPECT_EQ(fps->kind(), CoreValue::Kind::double_);
    EXPECT_EQ(*fps->doubleValue(), static_cast<double>(29.97f));
    EXPECT_NE(*fps->doubleValue(), 29.97);
    // Seventeen significant digits are enough to tell any two doubles apart, so this shows the
    // widened value itself, while description() gives a shorter text.
    EXPECT_EQ(platform::format("%.17g", *fps->doubleValue()), "29.969999313354492");
    EXPECT_EQ(fps->description(), "29.97");
    EXPECT_EQ(store.resolvedValue(CoreKey::videoScan), std::nullopt); // the stream does not say
    EXPECT_EQ(store.resolvedValue(CoreKey::videoBitDepth), CoreValue(8));
    EXPECT_EQ(store.resolvedValue(CoreKey::videoChroma), CoreValue("4:2:0"));
    EXPECT_EQ(store.resolvedValue(CoreKey::colorPrimaries), CoreValue("bt709"));
    EXPECT_EQ(store.resolvedValue(CoreKey::colorTransfer), CoreValue("bt709"));
    EXPECT_EQ(store.resolvedValue(CoreKey::colorMatrix), CoreValue("bt709"));
    EXPECT_EQ(store.resolvedValue(CoreKey::colorRange), CoreValue("limited"));
    EXPECT_EQ(store.resolvedValue(CoreKey::colorHDR), CoreValue(false));
    EXPECT_EQ(store.resolvedValue(CoreKey::containerTrackCount), CoreValue(3));
    EXPECT_EQ(store.resolvedValue(CoreKey::containerSizeBytes), CoreValue::int64(123456789));
    // The total is made up of five container and count keys, three audio, six video and five
    // colour keys.
    EXPECT_EQ(store.count(), 19u); // every key but the asset, timecode and (unstated) scan ones
    expectSingleCandidates(store);

    // The codec code is stored as given; its trailing spaces are not trimmed.
    auto trailing = makeCoreNormalizedStore(descriptor({video(1920, 1080, 25, false, noColor(), "mp4v  ")}, {}));
    EXPECT_EQ(trailing.resolvedValue(CoreKey::videoCodec), CoreValue("mp4v  "));
}

TEST(MediaDescriptorCoreNormalizedTest, SizesTruncateAndOutOfRangeIsLeftOut)
{
    struct Case {
        double width;
        std::optional<std::int64_t> expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {1919.9, 1919},
        {-0.5, 0},
        {-1.5, -1},
        {0.0, 0},
        {inf, std::nullopt},
        {std::nan(""), std::nullopt},
        {9223372036854775808.0, std::nullopt},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
    };
    for (const Case& c : cases) {
        auto store = makeCoreNormalizedStore(descriptor({video(c.width, c.width)}, {}));
        // Stays empty when no value is expected, which matches what resolvedValue returns for a
        // key that is not in the store.
        std::optional<CoreValue> expected;
        if (c.expected)
            expected = CoreValue::int_(*c.expected);
        EXPECT_EQ(store.resolvedValue(CoreKey::videoWidth), expected) << c.width;
        EXPECT_EQ(store.resolvedValue(CoreKey::videoHeight), expected) << c.width;
        // The other video facts are still there.
        EXPECT_TRUE(store.contains(CoreKey::videoFPS));
    }
}

// The descriptor holds the size as unsigned 64-bit, the store as signed. The largest signed value
// is still stored; one more, 2^63, loses its key and is not wrapped to a negative number.
TEST(MediaDescriptorCoreNormalizedTest, FileSizeBeyondSignedRangeIsLeftOut)
{
    const std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    auto fits = makeCoreNormalizedStore(descriptor({}, {}, max));
    EXPECT_EQ(fits.resolvedValue(CoreKey::containerSizeBytes), CoreValue::int64(std::numeric_limits<std::int64_t>::max()));
    auto beyond = makeCoreNormalizedStore(descriptor({}, {}, max + 1));
    EXPECT_FALSE(beyond.normalizedValue(CoreKey::containerSizeBytes).has_value());
}

// Unlike sizes, a duration is stored as a double, which can hold NaN and infinity, so the key
// stays present.
TEST(MediaDescriptorCoreNormalizedTest, NonFiniteDurationIsStoredAsGiven)
{
    auto invalid = makeCoreNormalizedStore(descriptor({}, {}, std::nullopt, "AVFoundation", MediaTime::invalid));
    auto seconds = invalid.doubleValue(CoreKey::containerDurationSeconds);
    ASSERT_TRUE(seconds.has_value());
    // NaN never equals itself, so isnan is needed here, and expectSingleCandidates, which compares
    // values, could not be used on this store.
    EXPECT_TRUE(std::isnan(*seconds));
    auto infinite =
        makeCoreNormalizedStore(descriptor({}, {}, std::nullopt, "AVFoundation", MediaTime::positiveInfinity));
    EXPECT_EQ(infinite.doubleValue(CoreKey::containerDurationSeconds), std::numeric_limits<double>::infinity());
}

TEST(MediaDescriptorCoreNormalizedTest, ScanAsTheStreamStatesIt)
{
    using platform::media::FieldOrder;
    // The video() helper has no field order parameter, so the track is rebuilt from its own
    // accessors with the order added as the last argument. Everything but the variable-rate flag
    // and the order is the same in each call.
    const auto scanned = [](bool vfr, std::optional<FieldOrder> order) {
        const auto v = video(1920, 1080, 30, vfr);
        const VideoTrackDescriptor track(v.id(), v.trackIndex(), v.codec(), v.size(), v.displayAspectRatio(),
                                         v.nominalFrameRate(), v.minFrameDuration(), v.isVFR(), v.colorInfo(),
                                         v.timeRange(), v.timescale(), v.averageBitRate(), order);
        return makeCoreNormalizedStore(descriptor({track}, {})).resolvedValue(CoreKey::videoScan);
    };
    // With no field order stated, a variable rate gives "variable" and a constant rate gives no
    // key; progressive is not assumed. Both interlaced orders give the same text, so which field
    // comes first cannot be read back from the store.
    EXPECT_EQ(scanned(true, std::nullopt), CoreValue("variable"));
    EXPECT_EQ(scanned(false, std::nullopt), std::nullopt);
    EXPECT_EQ(scanned(false, FieldOrder::progressive), CoreValue("progressive"));
    EXPECT_EQ(scanned(false, FieldOrder::topFieldFirst), CoreValue("interlaced"));
    EXPECT_EQ(scanned(false, FieldOrder::bottomFieldFirst), CoreValue("interlaced"));
}

TEST(MediaDescriptorCoreNormalizedTest, ColourFacts)
{
    // Only unknown primaries: no colour key but HDR false.
    auto unknownOnly = makeCoreNormalizedStore(descriptor(
        {video(1920, 1080, 25, false,
               ColorInfo(ColorPrimaries::unknown, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt))},
        {}));
    // Five of the six fields are absent and the primaries are explicitly unknown; both cases end
    // the same way, with no key.
    for (CoreKey key : {CoreKey::colorPrimaries, CoreKey::colorTransfer, CoreKey::colorMatrix, CoreKey::colorRange,
                        CoreKey::videoBitDepth, CoreKey::videoChroma})
        EXPECT_FALSE(unknownOnly.normalizedValue(key).has_value()) << key.description();
    // The HDR flag is a plain yes or no, so it is written as false even when nothing is known
    // about the colour.
    EXPECT_EQ(unknownOnly.resolvedValue(CoreKey::colorHDR), CoreValue(false));

    // Unknown transfer and matrix are left out too.
    auto unknownAll = makeCoreNormalizedStore(descriptor(
        {video(1920, 1080, 25, false,
               ColorInfo(ColorPrimaries::unknown, TransferFunction::unknown, MatrixCoefficients::unknown, false, 10,
                         ChromaSubsampling::cs422))},
        {}));
    EXPECT_FALSE(unknownAll.normalizedValue(CoreKey::colorTransfer).has_value());
    EXPECT_FALSE(unknownAll.normalizedValue(CoreKey::colorMatrix).has_value());
    // Unknown enum values do not hold back the other fields: the full-range flag, given as false,
    // still yields "limited", and depth and chroma are stored too.
    EXPECT_EQ(unknownAll.resolvedValue(CoreKey::colorRange), CoreValue("limited"));
    EXPECT_EQ(unknownAll.resolvedValue(CoreKey::videoBitDepth), CoreValue(10));
    EXPECT_EQ(unknownAll.resolvedValue(CoreKey::videoChroma), CoreValue("4:2:2"));

    auto bt2020 = makeCoreNormalizedStore(descriptor(
        {video(3840, 2160, 50, false,
               ColorInfo(ColorPrimaries::bt2020, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt))},
        {}));
    EXPECT_EQ(bt2020.resolvedValue(CoreKey::colorPrimaries), CoreValue("bt2020"));
    EXPECT_FALSE(bt2020.normalizedValue(CoreKey::colorTransfer).has_value());
    // BT.2020 primaries are enough to set the HDR flag, even with no transfer function stated.
    EXPECT_EQ(bt2020.resolvedValue(CoreKey::colorHDR), CoreValue(true));

    auto pq = makeCoreNormalizedStore(descriptor(
        {video(3840, 2160, 24, false,
               ColorInfo(ColorPrimaries::p3, TransferFunction::pq, MatrixCoefficients::bt2020NCL, true, 12,
                         ChromaSubsampling::cs444))},
        {}));
    EXPECT_EQ(pq.resolvedValue(CoreKey::colorPrimaries), CoreValue("p3"));
    EXPECT_EQ(pq.resolvedValue(CoreKey::colorTransfer), CoreValue("pq"));
    EXPECT_EQ(pq.resolvedValue(CoreKey::colorMatrix), CoreValue("bt2020_ncl"));
    EXPECT_EQ(pq.resolvedValue(CoreKey::colorRange), CoreValue("full"));
    EXPECT_EQ(pq.resolvedValue(CoreKey::videoChroma), CoreValue("4:4:4"));
    EXPECT_EQ(pq.resolvedValue(CoreKey::colorHDR), CoreValue(true));

    auto nothing = makeCoreNormalizedStore(descriptor({video(1920, 1080, 25, false, noColor())}, {}));
    // An absent range flag gives no key, whereas false gives "limited" and true gives "full", as
    // the cases above show.
    EXPECT_FALSE(nothing.normalizedValue(CoreKey::colorRange).has_value());
    EXPECT_EQ(nothing.resolvedValue(CoreKey::colorHDR), CoreValue(false));
}

TEST(MediaDescriptorCoreNormalizedTest, SourcesAndTimecode)
{
    auto d = descriptor({video()}, {audio()}, 1000);
    // With no source argument, facts are attributed to the descriptor's own backend and carry no
    // confidence. The ImageIO case below shows that the name is taken from the descriptor and not
    // fixed.
    auto plain = makeCoreNormalizedStore(d);
    for (CoreKey key : plain.allKeys()) {
        auto provenance = plain.candidates(key)[0].provenance();
        EXPECT_EQ(provenance.source(), "AVFoundation") << key.description();
        EXPECT_FALSE(provenance.confidence().has_value());
    }

    auto image = makeCoreNormalizedStore(descriptor({video(4032, 3024, 0)}, {}, 2048, "ImageIO"));
    for (CoreKey key : image.allKeys())
        EXPECT_EQ(image.candidates(key)[0].provenance().source(), "ImageIO") << key.description();

    auto tc = TimecodeExtractionResult::inferred(25.0);
    // The source argument replaces the backend name for the descriptor's facts only. The five
    // timecode facts keep a source formed from "avfoundation:" and the result's kind, with the
    // result's confidence, here 0.3.
    auto withTimecode = makeCoreNormalizedStore(d, tc, std::string("ffmpeg"));
    EXPECT_EQ(withTimecode.count(), plain.count() + 5);
    for (CoreKey key : withTimecode.allKeys()) {
        auto provenance = withTimecode.candidates(key)[0].provenance();
        bool isTimecode = key.namespaceName() == "timecode";
        EXPECT_EQ(provenance.source(), isTimecode ? "avfoundation:inferred" : "ffmpeg") << key.description();
        EXPECT_EQ(provenance.confidence(), isTimecode ? std::optional<double>(0.3) : std::nullopt)
            << key.description();
    }
    EXPECT_EQ(withTimecode.resolvedValue(CoreKey::timecodeStart), CoreValue("00:00:00:00"));
    EXPECT_EQ(withTimecode.resolvedValue(CoreKey::timecodeRate), CoreValue(25.0));
    EXPECT_EQ(withTimecode.resolvedValue(CoreKey::timecodeDropFrame), CoreValue(false));
    EXPECT_EQ(withTimecode.resolvedValue(CoreKey::timecodeSourceKind), CoreValue("inferred"));
    EXPECT_EQ(withTimecode.resolvedValue(CoreKey::timecodeSource), CoreValue("default (no embedded timecode)"));
    expectSingleCandidates(withTimecode);

    // The fourth field, "tmcd", ends up in the provenance source, and the last, 0.95, becomes the
    // confidence of each timecode fact.
    TimecodeExtractionResult tmcd{"01:00:00;00", 29.97, true, "tmcd", "timecode track 3", 0.95};
    auto embedded = makeCoreNormalizedStore(ExtendedProbeResult(d, tmcd));
    EXPECT_EQ(embedded.candidates(CoreKey::timecodeDropFrame)[0].provenance(),
              CoreProvenance("avfoundation:tmcd", 0.95));
    EXPECT_EQ(embedded.candidates(CoreKey::videoCodec)[0].provenance(), CoreProvenance("AVFoundation"));
    EXPECT_EQ(embedded.resolvedValue(CoreKey::timecodeDropFrame), CoreValue(true));
    // Passing the descriptor and timecode bundled as a probe result must give the same store as
    // passing them separately.
    EXPECT_EQ(embedded, makeCoreNormalizedStore(d, tmcd));
}

} // namespace
