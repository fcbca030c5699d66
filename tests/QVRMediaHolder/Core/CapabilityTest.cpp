/*
 * Tests a 64-bit set of capability flags and the calculator that derives such a set from a media
 * descriptor, a backing name, an optional analysis state and an optional timecode result. The
 * helpers build small descriptors in which only the codec, colour, tracks and keyframe hint vary.
 * The calculator adds flags from several independent sources, so a test either compares the whole
 * set or looks only at the flags its input should affect. The early tests fix the bit values and
 * set operations on which the later ones rest.
 */
#include <gtest/gtest.h>

#include "Platform/Foundation/JSONCoder.h"
#include "QVRMediaHolder/Core/CapabilityCalculator.h"

namespace QVRMediaHolder {
namespace {

using C = Capability;
using platform::MediaTime;
using platform::MediaTimeRange;

// Only primaries and transfer function are set, the two colour inputs that the calculator tests
// vary; the other four fields stay absent.
ColorInfo color(std::optional<ColorPrimaries> primaries, std::optional<TransferFunction> transfer)
{
    return ColorInfo(primaries, transfer, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// The code serves as the display name too. Size, rate and duration are fixed, so differences
// between results come from the code and the colour info.
VideoTrackDescriptor video(std::string code, ColorInfo info)
{
    return VideoTrackDescriptor(0, 0, CodecInfo(code, code), {1920, 1080}, std::nullopt, 25, MediaTime(1, 25), false,
                                std::move(info), MediaTimeRange::zero, 25, std::nullopt);
}

AudioTrackDescriptor audio()
{
    return AudioTrackDescriptor(0, 0, CodecInfo("mp4a", "AAC"), 48000, 2, std::nullopt, std::nullopt, std::nullopt,
                                MediaTimeRange::zero, std::nullopt);
}

// The default hint matters: of the hints tried here, hasKeyframes is the one that leads to
// keyframeIndexGeneratable. The descriptor always names AVFoundation as its own backing, yet
// avFoundationBacked follows the name passed to calculate, as the test without tracks shows.
MediaDescriptor descriptor(std::vector<VideoTrackDescriptor> v, std::vector<AudioTrackDescriptor> a,
                           KeyframeHint hint = KeyframeHint::hasKeyframes)
{
    return MediaDescriptor(MediaType::video, ContainerInfo("MPEG-4", "mp4", std::nullopt, true), MediaTime(10, 1), 600,
                           std::move(v), std::move(a), hint, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           "AVFoundation");
}

TimecodeExtractionResult timecode(std::string kind)
{
    // Starts from an inferred result because that gives a fully formed value, then replaces only
    // the source kind, the field under test.
    auto t = TimecodeExtractionResult::inferred(25);
    t.sourceKind = std::move(kind);
    return t;
}

TEST(Capability, FlagBitsAndComposites)
{
    // These numbers are also the encoded form, so moving a flag to another bit would change the
    // meaning of values already written. Reading the hex, 0x2000 is bit 13, 0x100000000 is bit 32
    // and the last one is bit 61.
    EXPECT_EQ(C::videoPlayback.rawValue, 0x1u);
    EXPECT_EQ(C::thumbnailIndexAvailable.rawValue, 0x2000u);
    EXPECT_EQ(C::hdrTonemapping.rawValue, 0x100000000u);
    EXPECT_EQ(C::avFoundationBacked.rawValue, 0x10000000000u);
    EXPECT_EQ(C::frameExtraction.rawValue, 0x80000000000000u);
    EXPECT_EQ(C::timecodeInferable.rawValue, 0x2000000000000000u);
    // Composites are plain unions: 0x7 is bits 0 to 2, 0x3F is bits 0 to 5, 0x3C00 is bits 10 to
    // 13 and 0xF00000 is bits 20 to 23.
    EXPECT_EQ(C::standardPlayback.rawValue, 0x7u);
    EXPECT_EQ(C::fullPlayback.rawValue, 0x3Fu);
    EXPECT_EQ(C::allAnalysisAvailable.rawValue, 0x3C00u);
    EXPECT_EQ(C::allAnalysisGeneratable.rawValue, 0xF00000u);
}

TEST(Capability, SetAlgebra)
{
    C set{C::videoPlayback, C::audioPlayback};
    EXPECT_TRUE(set.contains(C::videoPlayback));
    EXPECT_TRUE(set.isSubset(C::standardPlayback));
    EXPECT_TRUE(C::fullPlayback.isSuperset(set));
    EXPECT_TRUE(set.isDisjoint(C::composable));
    // insert reports whether the flag was new and remove whether it was there, so repeating either
    // one gives false.
    EXPECT_FALSE(set.insert(C::videoPlayback));
    EXPECT_TRUE(set.insert(C::composable));
    EXPECT_TRUE(set.remove(C::composable));
    EXPECT_FALSE(set.remove(C::composable));
    // After the insert and remove above the set is back to its two flags, 0x3. Against 0x7 the
    // difference is 0x4, randomFrameAccess.
    EXPECT_EQ(set.symmetricDifference(C::standardPlayback), C::randomFrameAccess);
    EXPECT_EQ(C::fullPlayback.subtracting(C::standardPlayback).intersection(C::reversePlayback), C::reversePlayback);
    EXPECT_TRUE(C().isEmpty());

    const C loose(0x40); // bit 6 carries no flag but is kept
    EXPECT_EQ(loose.rawValue, 0x40u);
    EXPECT_FALSE(loose.isEmpty());
    // An empty list in the description does not mean an empty set: a bit without a name is kept
    // and simply not printed.
    EXPECT_EQ(loose.description(), "Capability[]");
    // Bits 63 and 0 together need the full unsigned range; a signed encoding would print a
    // negative number. The next line reads 2 to the power 40, which is bit 40.
    EXPECT_EQ(platform::coding::JSONEncoder().encodeToString(C(0x8000000000000001u)), "9223372036854775809");
    EXPECT_EQ(platform::coding::JSONDecoder().decode<C>(std::string_view("1099511627776")), C::avFoundationBacked);
}

TEST(Capability, DescriptionNamesThirteenFlagsInOrder)
{
    EXPECT_EQ(C().description(), "Capability[]");
    EXPECT_EQ(C::composable.description(), "Capability[]");
    // Six bits are set but only four names appear, because not every flag is printed. The text is
    // for reading and cannot be turned back into the set.
    EXPECT_EQ(C::fullPlayback.description(),
              "Capability[videoPlayback, audioPlayback, randomFrameAccess, frameAccurateSeeking]");
    // Sets all 64 bits, including those without a flag, so the result lists every name the
    // description can print, in its fixed order.
    const C all(~std::uint64_t{0});
    EXPECT_EQ(all.description(),
              "Capability[videoPlayback, audioPlayback, randomFrameAccess, frameAccurateSeeking, waveformAvailable, "
              "peakAvailable, keyframeIndexAvailable, colorProfileInspection, hdrMetadata, avFoundationBacked, "
              "rawBacked, timecodeAvailable, timecodeInferable]");
}

TEST(CapabilityCalculator, VideoAndAudioFromAvFoundation)
{
    const auto d = descriptor({video("avc1", color(ColorPrimaries::bt709, TransferFunction::bt709))}, {audio()});
    // Compared as a whole, so an unexpected extra flag fails as well. This codec is not intra-only
    // and the hint is hasKeyframes, hence no frameAccurateSeeking and no reversePlayback.
    const C expected{C::avFoundationBacked,  C::videoPlayback,   C::randomFrameAccess,
                     C::frameExtraction,     C::thumbnailGeneratable, C::keyframeIndexGeneratable,
                     C::variableSpeed,       C::audioPlayback,   C::audioExtraction,
                     C::waveformGeneratable, C::peakGeneratable, C::composable,
                     C::colorProfileInspection};
    EXPECT_EQ(CapabilityCalculator::calculate(d, "AVFoundation", std::nullopt, std::nullopt), expected);
    EXPECT_EQ(CapabilityCalculator::shared.calculate(d, "AVFoundation", std::nullopt, std::nullopt), expected);
    // The backing name is matched with its exact case; the lower-case form loses that one flag and
    // nothing else.
    EXPECT_EQ(CapabilityCalculator::calculate(d, "avfoundation", std::nullopt, std::nullopt),
              expected.subtracting(C::avFoundationBacked));
}

TEST(CapabilityCalculator, IntraOnlyCodecsSeekExactlyAndPlayBackwards)
{
    // Upper case, a leading blank and a stored mixed-case code all have to be recognised. The
    // registry's own set test rejects a code with a leading blank, so the trimming happens in the
    // calculator.
    for (const std::string code : {"apch", "APCH", " apch", "AVdn"}) {
        const auto d = descriptor({video(code, color(ColorPrimaries::bt709, TransferFunction::bt709))}, {audio()},
                                  KeyframeHint::allKeyframes);
        const auto caps = CapabilityCalculator::calculate(d, "AVFoundation", std::nullopt, std::nullopt);
        EXPECT_TRUE(caps.contains(C::frameAccurateSeeking)) << code;
        EXPECT_TRUE(caps.contains(C::reversePlayback)) << code;
        // When every frame is already a keyframe there is no index worth generating, so the flag
        // is withheld.
        EXPECT_FALSE(caps.contains(C::keyframeIndexGeneratable)) << code;
    }
    // The code is trimmed before the lookup, so a stored code with a trailing
    // blank ("png ") no longer matches.
    const auto png = descriptor({video("png ", color(std::nullopt, std::nullopt))}, {}, KeyframeHint::allKeyframes);
    // The hint says allKeyframes here as well, so reversePlayback depends on the codec lookup and
    // not on the hint alone.
    EXPECT_FALSE(CapabilityCalculator::calculate(png, "ImageIO", std::nullopt, std::nullopt).contains(C::reversePlayback));
    // With a codec that is not intra-only, none of these hints gives exact seeking, an index to
    // generate or reverse playback.
    for (auto hint : {KeyframeHint::unknown, KeyframeHint::needsIndex, KeyframeHint::noKeyframes}) {
        const auto caps = CapabilityCalculator::calculate(descriptor({video("avc1", color(std::nullopt, std::nullopt))}, {}, hint),
                                                          "AVFoundation", std::nullopt, std::nullopt);
        EXPECT_TRUE(caps.isDisjoint({C::frameAccurateSeeking, C::keyframeIndexGeneratable, C::reversePlayback}));
    }
}

TEST(CapabilityCalculator, NoTracksGivesOnlyComposable)
{
    // composable does not depend on any track, which is why it remains when both lists are empty.
    EXPECT_EQ(CapabilityCalculator::calculate(descriptor({}, {}), "ImageIO", std::nullopt, std::nullopt), C::composable);
}

TEST(CapabilityCalculator, ColourFlagsFromTheFirstVideoTrack)
{
    struct Case {
        std::optional<ColorPrimaries> primaries;
        std::optional<TransferFunction> transfer;
        bool inspection;
        bool hdr;
    };
    // Inspection depends on the primaries being present, and even the value unknown counts. HDR
    // comes from either side: PQ is enough without primaries, and BT.2020 primaries are enough
    // with a BT.709 transfer.
    const Case cases[] = {
        {std::nullopt, TransferFunction::pq, false, true},
        {ColorPrimaries::unknown, std::nullopt, true, false},
        {ColorPrimaries::bt2020, TransferFunction::bt709, true, true},
        {std::nullopt, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        const auto caps = CapabilityCalculator::calculate(descriptor({video("avc1", color(c.primaries, c.transfer))}, {}),
                                                          "AVFoundation", std::nullopt, std::nullopt);
        EXPECT_EQ(caps.contains(C::colorProfileInspection), c.inspection);
        EXPECT_EQ(caps.contains(C::hdrMetadata), c.hdr);
        // The two HDR flags go together in every case, so whatever sets one must set the other.
        EXPECT_EQ(caps.contains(C::hdrTonemapping), c.hdr);
    }
    // Only the first track counts.
    const auto second = CapabilityCalculator::calculate(
        descriptor({video("avc1", color(std::nullopt, std::nullopt)), video("avc1", color(ColorPrimaries::bt2020, TransferFunction::pq))}, {}),
        "AVFoundation", std::nullopt, std::nullopt);
    // The second track has both BT.2020 and PQ, either of which would set the flag if it stood
    // first.
    EXPECT_FALSE(second.contains(C::hdrMetadata));
}

TEST(CapabilityCalculator, AnalysisStateAddsAvailableFlags)
{
    AnalysisState state;
    state.keyframeIndex = KeyframeIndex({0, 2}, std::nullopt);
    const auto caps = CapabilityCalculator::calculate(descriptor({}, {audio()}), "AVFoundation", state, std::nullopt);
    // A stored keyframe index brings exact seeking along with its own flag, even for a descriptor
    // that has no video track.
    EXPECT_TRUE(caps.contains({C::keyframeIndexAvailable, C::frameAccurateSeeking}));
    EXPECT_FALSE(caps.contains(C::videoPlayback));

    // Completes the state with the other three records. contains on a composite needs all of its
    // bits, so one missing flag would fail the check.
    state.waveform = WaveformData(20, {0}, {0}, 2);
    state.peak = PeakData(1024, {0.5f});
    state.thumbnailIndex = ThumbnailIndex(5, {"a"});
    EXPECT_TRUE(CapabilityCalculator::calculate(descriptor({}, {}), "x", state, std::nullopt)
                    .contains(C::allAnalysisAvailable));
    // A state that is present but empty behaves like no state. isDisjoint is stricter than a
    // negated contains, since it allows none of the four bits.
    EXPECT_TRUE(CapabilityCalculator::calculate(descriptor({}, {}), "x", AnalysisState{}, std::nullopt)
                    .isDisjoint(C::allAnalysisAvailable));
}

TEST(CapabilityCalculator, TimecodeSourceKinds)
{
    // Only the exact spellings tmcd and metadata count as a real timecode. Any other kind,
    // including an empty or upper-case one, falls back to inferable, and without a result neither
    // flag is set.
    const std::pair<std::optional<TimecodeExtractionResult>, C> cases[] = {
        {timecode("tmcd"), C::timecodeAvailable},
        {timecode("metadata"), C::timecodeAvailable},
        {timecode("inferred"), C::timecodeInferable},
        {timecode(""), C::timecodeInferable},
        {timecode("TMCD"), C::timecodeInferable},
        {std::nullopt, C()},
    };
    for (const auto& [tc, flag] : cases) {
        const auto caps = CapabilityCalculator::calculate(descriptor({}, {}), "x", std::nullopt, tc);
        // The intersection hides unrelated flags such as composable and also makes the two
        // timecode flags exclusive: having both would fail.
        EXPECT_EQ(caps.intersection({C::timecodeAvailable, C::timecodeInferable}), flag)
            << (tc ? tc->sourceKind : "<none>");
    }
}

} // namespace
} // namespace QVRMediaHolder
