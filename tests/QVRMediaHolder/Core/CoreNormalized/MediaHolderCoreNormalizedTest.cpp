/*
 * Checks the two ways of turning a media holder into a fact store. makeCoreNormalizedStore adds
 * asset facts, taken from the holder's identity and location, to the descriptor's facts and leaves
 * timecode out; makeCoreNormalizedStoreWithTimecode does the reverse. Several expectations compare
 * against the descriptor-based builder, so these tests pin what a holder adds and leave the
 * descriptor facts themselves to that builder's own tests.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "QVRMediaHolder/Core/CoreNormalized/MediaDescriptorCoreNormalized.h"
#include "QVRMediaHolder/Core/CoreNormalized/MediaHolderCoreNormalized.h"

using platform::MediaTime;
using platform::MediaTimeRange;
using namespace QVRMediaHolder;

namespace {

// One video track and no audio, with the file size present. The frame rate is single precision,
// which matters for the timecode rate checked further down.
MediaDescriptor clipDescriptor(std::string backend = "AVFoundation")
{
    VideoTrackDescriptor video(1, 0, CodecInfo("hvc1", "HEVC"), platform::Size{3840, 2160}, std::nullopt, 23.976f,
                               MediaTime(1001, 24000), false, ColorInfo::sdrRec709(),
                               MediaTimeRange{MediaTime::zero, MediaTime(60, 1)}, 24000, std::nullopt);
    return MediaDescriptor(MediaType::video, ContainerInfo("QuickTime", "mov", std::nullopt, true), MediaTime(60, 1),
                           24000, {video}, {}, KeyframeHint::hasKeyframes, std::uint64_t{5000}, std::nullopt,
                           std::nullopt, std::string("clip.mov"), std::move(backend));
}

// The bookmark hash is fixed and always present, so passing nullopt as contentHash gives an
// identity that has only a bookmark hash.
MediaHolder holder(std::optional<std::string> contentHash, std::optional<TimecodeExtractionResult> timecode)
{
    return MediaHolder(MediaID(std::move(contentHash), std::string("bookmarkhash1234")),
                       MediaLocator::filePath("/media/clip.mov"), clipDescriptor(), std::move(timecode));
}

TEST(MediaHolderCoreNormalizedTest, AssetFactsFromIdentityAndLocation)
{
    // The holder is given a timecode result on purpose, so that the absence of timecode keys below
    // comes from the builder and not from missing data.
    MediaHolder withHash = holder(std::string("sha256:abcdef"), TimecodeExtractionResult::inferred(24.0));
    auto store = makeCoreNormalizedStore(withHash);
    EXPECT_EQ(store.resolvedValue(CoreKey::assetId), CoreValue(withHash.id().uuid().uuidString()));
    // The URI is the locator's kind, a colon and the path, without the double slash of a file URL.
    EXPECT_EQ(store.resolvedValue(CoreKey::assetURI), CoreValue("file:/media/clip.mov"));
    EXPECT_EQ(store.resolvedValue(CoreKey::assetFingerprint), CoreValue("sha256:abcdef"));
    for (CoreKey key : CoreKey::assetKeys())
        EXPECT_EQ(store.candidates(key).at(0).provenance(), CoreProvenance("AVFoundation")) << key.description();
    // No timecode facts here, even though the holder has a timecode result.
    for (CoreKey key : CoreKey::timecodeKeys())
        EXPECT_FALSE(store.normalizedValue(key).has_value()) << key.description();
    // The three extra keys are the asset's id, URI and fingerprint.
    EXPECT_EQ(store.count(), makeCoreNormalizedStore(withHash.descriptor()).count() + 3);
    EXPECT_TRUE(store.keysWithConflicts().empty());

    // A given source replaces the backend name on every fact in this store, the asset facts
    // included.
    auto ffmpeg = makeCoreNormalizedStore(withHash, std::string("ffmpeg"));
    for (CoreKey key : ffmpeg.allKeys())
        EXPECT_EQ(ffmpeg.candidates(key).at(0).provenance().source(), "ffmpeg") << key.description();

    // The bookmark hash never stands in for a content hash.
    auto withoutHash = makeCoreNormalizedStore(holder(std::nullopt, std::nullopt));
    EXPECT_FALSE(withoutHash.normalizedValue(CoreKey::assetFingerprint).has_value());
    // Only the fingerprint depends on the content hash; the asset id comes from the identity's
    // UUID and is still stored.
    EXPECT_TRUE(withoutHash.contains(CoreKey::assetId));
}

TEST(MediaHolderCoreNormalizedTest, TimecodeAwareBuilder)
{
    MediaHolder without = holder(std::string("h"), std::nullopt);
    // Without a timecode result the store equals the plain descriptor store, so no empty timecode
    // keys are added.
    EXPECT_EQ(makeCoreNormalizedStoreWithTimecode(without), makeCoreNormalizedStore(without.descriptor()));

    TimecodeExtractionResult tc{"10:00:00:00", 24.0, false, "metadata", "common metadata: timecode", 0.8};
    MediaHolder with = holder(std::string("h"), tc);
    auto store = makeCoreNormalizedStoreWithTimecode(with);
    EXPECT_EQ(store, makeCoreNormalizedStore(with.descriptor(), tc));
    EXPECT_EQ(store.candidates(CoreKey::timecodeStart).at(0).provenance(),
              CoreProvenance("avfoundation:metadata", 0.8));
    EXPECT_EQ(store.candidates(CoreKey::videoCodec).at(0).provenance(), CoreProvenance("AVFoundation"));
    // The holder has a content hash and a location, yet this builder stores no asset facts.
    for (CoreKey key : CoreKey::assetKeys())
        EXPECT_FALSE(store.normalizedValue(key).has_value()) << key.description();

    // The inspector's case: an inferred timecode and no source given.
    MediaHolder inferred = holder(std::nullopt, TimecodeExtractionResult::inferred(23.976));
    auto inspector = makeCoreNormalizedStoreWithTimecode(inferred);
    EXPECT_EQ(inspector.count(), makeCoreNormalizedStore(inferred.descriptor()).count() + 5);
    for (CoreKey key : inspector.allKeys()) {
        const CoreProvenance expected = key.namespaceName() == "timecode"
                                            ? CoreProvenance("avfoundation:inferred", 0.3)
                                            : CoreProvenance("AVFoundation");
        // Must be an ASSERT, since the next line reads element 0.
        ASSERT_EQ(inspector.candidates(key).size(), 1u) << key.description();
        EXPECT_EQ(inspector.candidates(key)[0].provenance(), expected) << key.description();
    }
    // The rate comes from the timecode result as the double 23.976, not from the track's
    // single-precision 23.976f, which would widen to a different value.
    EXPECT_EQ(inspector.resolvedValue(CoreKey::timecodeRate), CoreValue(23.976));
    EXPECT_EQ(inspector.resolvedValue(CoreKey::timecodeSourceKind), CoreValue("inferred"));

    // The given source applies to the descriptor's facts; timecode facts still name where the
    // timecode was found.
    auto ffmpeg = makeCoreNormalizedStoreWithTimecode(with, std::string("ffmpeg"));
    EXPECT_EQ(ffmpeg.candidates(CoreKey::videoCodec).at(0).provenance().source(), "ffmpeg");
    EXPECT_EQ(ffmpeg.candidates(CoreKey::timecodeRate).at(0).provenance().source(), "avfoundation:metadata");
}

} // namespace
