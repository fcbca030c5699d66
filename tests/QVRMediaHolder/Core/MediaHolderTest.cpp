/*
 * Holders are made in two ways here: directly through the constructor, to check names, derived
 * properties, equality and text, and through the factories, which validate a file URL, pick a
 * probe, run it and wrap its result. Fake probes answer with prepared descriptors and record their
 * calls in a shared log, so a test can tell which probe ran, how often and with which locator. The
 * factory tests work on real files in a temporary directory, because validation and bookmark
 * creation need a file that exists. Two URL factories and one locator factory are covered, and
 * they differ in how they treat a given probe and choose a display name.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "Platform/Foundation/UUID.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "QVRMediaHolder/Validation/MediaValidationError.h"
#include "tests/QVRMediaHolder/support/MediaHolderTestSupport.h"

using namespace QVRMediaHolder;
using mhtest::CallLog;
using mhtest::FakeAVProbe;
using mhtest::FakeImageProbe;
using mhtest::ForeignProbe;
using mhtest::makeDescriptor;

namespace {

// Passed to the factories that take a URL. The locator factory has no such parameter and takes an
// optional display name in its place.
const MediaValidationConfig defaults = MediaValidationConfig::defaultConfig();

// A constant identity keeps description texts predictable: its first eight digits appear as
// "12345678..." in them.
MediaID fixedID()
{
    return MediaID(*platform::UUID::fromString("12345678-9ABC-DEF0-1234-56789ABCDEF0"), std::nullopt, std::nullopt);
}

// The source kind is the argument that matters most, since timecodeAvailability() is decided by
// it.
TimecodeExtractionResult tmcd(std::string start, double rate, bool dropFrame = false, std::string kind = "tmcd")
{
    return TimecodeExtractionResult {std::move(start), rate, dropFrame, std::move(kind), "timecode track 2", 0.95};
}

// An AVFoundation double answering with a video descriptor and the inferred timecode.
std::shared_ptr<FakeAVProbe> avProbe(std::shared_ptr<CallLog> log, std::optional<std::string> fileName = "probed.mov")
{
    // The file name is captured by value because the probe keeps the function and calls it after
    // this helper has returned.
    return std::make_shared<FakeAVProbe>(std::move(log), [fileName](const MediaLocator&) {
        return ExtendedProbeResult(makeDescriptor(MediaType::video, fileName), TimecodeExtractionResult::inferred(24));
    });
}

// GoogleTest builds a new fixture for each test, so files and call counts do not carry over from
// one test to the next.
class MediaHolderTest : public mhtest::ScopeBalancedTest {
protected:
    mhtest::TempDir dir;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();

    // The file is really written, since a file URL that points nowhere fails validation before a
    // probe is reached. The content is an MP4 header whatever the extension says, which is enough
    // where a fake probe gives the answer.
    platform::Url mediaFile(const std::string& name) const
    {
        return platform::Url::fromFilePath(dir.write(name, mhtest::mp4Header()));
    }
};

} // namespace

TEST_F(MediaHolderTest, InitialiserDefaults)
{
    // The display name falls back in steps: the name given, then the descriptor's file name, then
    // "Untitled". The three holders in this test take one step each.
    const MediaHolder untitled(MediaID(), MediaLocator::filePath("/x"), makeDescriptor(MediaType::audio));
    EXPECT_EQ(untitled.displayName(), "Untitled");
    const MediaHolder named(MediaID(), MediaLocator::filePath("/x"), makeDescriptor(MediaType::audio, "song.wav"));
    EXPECT_EQ(named.displayName(), "song.wav");
    ASSERT_TRUE(untitled.store() && named.store());
    // Holders made without a store must not share one, or analysis results of one item would show
    // up on another.
    EXPECT_NE(untitled.store(), named.store());

    auto store = std::make_shared<MediaStore>();
    const MediaHolder shared(MediaID(), MediaLocator::filePath("/x"), makeDescriptor(MediaType::audio), std::nullopt,
                             store, "given");
    // A store that is passed in is used itself and not copied, so several holders can share its
    // contents.
    EXPECT_EQ(shared.store(), store);
    EXPECT_EQ(shared.displayName(), "given");
}

TEST_F(MediaHolderTest, DerivedProperties)
{
    const MediaHolder video(MediaID(), MediaLocator::filePath("/v.mov"),
                            makeDescriptor(MediaType::video, std::nullopt, "AVFoundation", 29.97f));
    EXPECT_TRUE(video.isVideo());
    // With the two joined by "or", the expectation holds only if both are false.
    EXPECT_FALSE(video.isAudioOnly() || video.isImage());
    EXPECT_DOUBLE_EQ(video.duration(), 12.55);
    EXPECT_EQ(video.videoSize(), (platform::Size {1920, 1080}));
    EXPECT_EQ(video.frameRate(), 29.97f);
    EXPECT_FALSE(video.isHDR());
    EXPECT_TRUE(video.isLocal());

    const MediaHolder audio(MediaID(), MediaLocator::s3("b", "k", "r"), makeDescriptor(MediaType::audio));
    EXPECT_TRUE(audio.isAudioOnly());
    // Without a video track size and rate are absent, not zero.
    EXPECT_FALSE(audio.videoSize());
    EXPECT_FALSE(audio.frameRate());
    EXPECT_FALSE(audio.isLocal());

    const MediaHolder sequence(MediaID(), MediaLocator::filePath("/s"), makeDescriptor(MediaType::imageSequence));
    // An image sequence is none of the three, so code that branches on these predicates needs a
    // path for it.
    EXPECT_FALSE(sequence.isVideo() || sequence.isAudioOnly() || sequence.isImage());
}

TEST_F(MediaHolderTest, StoreAccessorsAndCapabilities)
{
    const MediaHolder holder(MediaID(), MediaLocator::filePath("/v.mov"), makeDescriptor(MediaType::video));
    EXPECT_FALSE(holder.getWaveform());
    // The holder is const, yet its store can be filled. The getters read the store at the time of
    // the call, so they see data added after the holder was built.
    holder.store()->setWaveform(WaveformData(20, {0}, {0}, 1), CacheValidity("1.0", "AVFoundation"));
    holder.store()->setPeak(PeakData(512, {0.5f}), CacheValidity("1.0", "AVFoundation"));
    holder.store()->addTag("t");
    EXPECT_TRUE(holder.getWaveform());
    EXPECT_TRUE(holder.getPeak());
    EXPECT_FALSE(holder.getKeyframeIndex());
    EXPECT_TRUE(holder.getAnalysisState().hasAnyData());
    EXPECT_EQ(holder.getAnnotations().tags, (std::vector<std::string> {"t"}));

    EXPECT_TRUE(holder.capabilities().contains(Capability::waveformAvailable));
    // Base capabilities come from the descriptor side and stay as they were, while capabilities()
    // also reflects what the store holds now. A caller that saves the result of capabilities()
    // will not see later analysis.
    EXPECT_FALSE(holder.baseCapabilities().contains(Capability::waveformAvailable));
    EXPECT_TRUE(holder.baseCapabilities().contains(Capability::avFoundationBacked));
}

TEST_F(MediaHolderTest, TimecodeAvailability)
{
    struct Row {
        std::optional<TimecodeExtractionResult> timecode;
        TimecodeAvailability expected;
    };
    // Two kinds, "tmcd" and "metadata", make a timecode available. The comparison respects case,
    // so "TMCD" counts as merely inferable, just like an inferred result, even though a start and
    // rate are present.
    const Row rows[] = {
        {std::nullopt, TimecodeAvailability::unavailable},
        {tmcd("01:00:00:00", 25), TimecodeAvailability::available},
        {tmcd("01:00:00:00", 25, false, "metadata"), TimecodeAvailability::available},
        {tmcd("01:00:00:00", 25, false, "TMCD"), TimecodeAvailability::inferable},
        {TimecodeExtractionResult::inferred(30), TimecodeAvailability::inferable},
    };
    for (const auto& row : rows) {
        const MediaHolder h(MediaID(), MediaLocator::filePath("/x"), makeDescriptor(MediaType::video), row.timecode);
        EXPECT_EQ(h.timecodeAvailability(), row.expected);
    }

    const MediaHolder none(MediaID(), MediaLocator::filePath("/x"), makeDescriptor(MediaType::video));
    EXPECT_FALSE(none.getTimecodeStart() || none.getTimecodeRate() || none.getTimecodeSourceKind());
    // Drop frame reads as false when there is no timecode, so it does not by itself tell a
    // non-drop timecode from a missing one.
    EXPECT_FALSE(none.getTimecodeDropFrame());
    const MediaHolder df(MediaID(), MediaLocator::filePath("/x"), makeDescriptor(MediaType::video),
                         tmcd("00:10:00;00", 29.97, true));
    // The start text is handed on unchanged, including the semicolon that marks drop-frame
    // timecode.
    EXPECT_EQ(df.getTimecodeStart(), "00:10:00;00");
    EXPECT_EQ(df.getTimecodeRate(), 29.97);
    EXPECT_TRUE(df.getTimecodeDropFrame());
    EXPECT_EQ(df.getTimecodeSourceKind(), "tmcd");
}

TEST_F(MediaHolderTest, EqualityAndHashingGoByIdentity)
{
    const MediaID id = fixedID();
    const MediaHolder a(id, MediaLocator::filePath("/a"), makeDescriptor(MediaType::video));
    // Same identity, but another locator, media type and name: none of these take part in
    // equality.
    const MediaHolder b(id, MediaLocator::filePath("/b"), makeDescriptor(MediaType::audio), std::nullopt, nullptr,
                        "other");
    // The reverse case has the same file and type under a fresh identity, and must be unequal.
    const MediaHolder c(MediaID(), MediaLocator::filePath("/a"), makeDescriptor(MediaType::video));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_EQ(std::hash<MediaHolder>()(a), std::hash<MediaHolder>()(b));
    // The hash is exactly that of the identity. Adding another field to it would break the rule
    // that equal holders hash alike, and with it lookups in unordered containers.
    EXPECT_EQ(std::hash<MediaHolder>()(a), std::hash<MediaID>()(id));
}

TEST_F(MediaHolderTest, Description)
{
    const MediaHolder video(fixedID(), MediaLocator::filePath("/v.mov"), makeDescriptor(MediaType::video),
                            tmcd("01:00:00:00", 25), nullptr, "Clip.mov");
    // The whole text is compared, so spacing, line order and the order of capability names are
    // fixed too. Frame rates keep at least one decimal, as in 24.0 and 25.0, while the duration
    // has two.
    EXPECT_EQ(video.description(),
              "MediaHolder(Clip.mov)\n"
              "  ID: MediaID(12345678...)\n"
              "  Type: video\n"
              "  Duration: 12.55s\n"
              "  Video: 1920x1080 @ 24.0 fps\n"
              "  Audio: 1 track(s)\n"
              "  Timecode: 01:00:00:00 @ 25.0 fps (tmcd)\n"
              "  Capabilities: Capability[videoPlayback, audioPlayback, randomFrameAccess, avFoundationBacked, "
              "timecodeAvailable]");

    const MediaHolder audio(fixedID(), MediaLocator::filePath("/a.wav"), makeDescriptor(MediaType::audio), std::nullopt,
                            nullptr, "Song");
    EXPECT_EQ(audio.description(),
              "MediaHolder(Song)\n"
              "  ID: MediaID(12345678...)\n"
              "  Type: audio\n"
              "  Duration: 12.55s\n"
              "  No video\n"
              "  Audio: 2 track(s)\n"
              "  Timecode: none\n"
              "  Capabilities: Capability[audioPlayback, avFoundationBacked]");

    // An image lasts forever and its only track has no frame rate.
    const MediaHolder image(fixedID(), MediaLocator::filePath("/p.png"), makeDescriptor(MediaType::image),
                            std::nullopt, nullptr, "Photo");
    // Only the start is compared, up to the capability list, so this case does not depend on which
    // capabilities an image has.
    const std::string imageText = image.description();
    EXPECT_TRUE(imageText.starts_with("MediaHolder(Photo)\n"
                                      "  ID: MediaID(12345678...)\n"
                                      "  Type: image\n"
                                      "  Duration: infs\n"
                                      "  Video: 640x480 @ 0.0 fps\n"
                                      "  No audio\n"
                                      "  Timecode: none\n"
                                      "  Capabilities: Capability["))
        << imageText;

    const MediaHolder drop(fixedID(), MediaLocator::filePath("/v.mov"),
                           makeDescriptor(MediaType::video, std::nullopt, "AVFoundation", 29.97f),
                           tmcd("00:10:00;00", 29.97002997002997, true));
    const std::string text = drop.description();
    // The video rate is a float and must print in its own shortest form. Widened to double first,
    // 29.97f would print as 29.969999313354492.
    EXPECT_NE(text.find("\n  Video: 1920x1080 @ 29.97 fps\n"), std::string::npos) << text;
    // The timecode rate is a double and prints with all the digits it needs, so the two rates look
    // different in one text.
    EXPECT_NE(text.find("\n  Timecode: 00:10:00;00 @ 29.97002997002997 fps (tmcd)\n"), std::string::npos) << text;
}

TEST_F(MediaHolderTest, ProbeChoiceByExtension)
{
    struct Row {
        const char* path;
        const char* identifier;
    };
    // The extension is compared without regard to case. A missing extension, or one that is not an
    // image type, leads to the AVFoundation probe, so that probe is the fallback and unknown files
    // are not rejected at this step.
    const Row rows[] = {
        {"/m/Photo.JPG", "ImageIO"}, {"/m/a.webp", "ImageIO"},        {"/m/icon.ico", "ImageIO"},
        {"/m/clip.m2ts", "AVFoundation"}, {"/m/noextension", "AVFoundation"}, {"/m/x.mkv", "AVFoundation"},
    };
    // These paths are never created: the choice rests on the text of the path alone.
    for (const auto& row : rows)
        EXPECT_EQ(detail::chooseProbe(platform::Url::fromFilePath(row.path), nullptr)->identifier(), row.identifier)
            << row.path;
    // A given probe is returned as the same object, even for an image extension. Replacing a probe
    // of a foreign type happens later, in the factories.
    const auto given = std::make_shared<ForeignProbe>(log);
    EXPECT_EQ(detail::chooseProbe(platform::Url::fromFilePath("/m/Photo.JPG"), given), given);
}

TEST_F(MediaHolderTest, ProbeChoiceDoesNotDependOnTheLocale)
{
    // Turkish case rules map "I" to a dotless i (or leave it) in the C library.
    mhtest::ScopedCLocale turkish("tr_TR.UTF-8");
    // Systems install the Turkish locale under different names, so both are tried and the test is
    // skipped only if neither took effect.
    mhtest::ScopedCLocale turkishLatin5("tr_TR");
    if (!turkish.active() && !turkishLatin5.active())
        GTEST_SKIP() << "no Turkish locale installed";
    // Each extension contains a capital I. Lowercasing that follows the locale would not produce
    // "gif" or "ico", and the files would go to the wrong probe.
    for (const char* path : {"/m/ANIM.GIF", "/m/SCAN.TIFF", "/m/ICON.ICO", "/m/PHOTO.HEIF"})
        EXPECT_EQ(detail::chooseProbe(platform::Url::fromFilePath(path), nullptr)->identifier(), "ImageIO") << path;
}

TEST_F(MediaHolderTest, SecurityScopedFactoryWithTheImageProbe)
{
    const auto url = mediaFile("Photo.JPG");
    // The descriptor carries another file name on purpose, to show that the URL's name wins in
    // this factory.
    const auto probe = std::make_shared<FakeImageProbe>(log, makeDescriptor(MediaType::image, "other-name.jpg",
                                                                            "ImageIO"));
    const auto holder = MediaHolder::createSecurityScoped(url, probe, defaults);
    EXPECT_EQ(log->calls, 1);
    ASSERT_TRUE(log->lastLocator);
    EXPECT_EQ(log->lastLocator->kind(), MediaLocator::Kind::securityScopedBookmark);
    // The holder must keep the very locator that was probed. A bookmark made a second time could
    // have other bytes, and then the hash below would not belong to it.
    EXPECT_EQ(holder->locator(), *log->lastLocator);
    EXPECT_EQ(holder->displayName(), "Photo.JPG");
    EXPECT_FALSE(holder->timecode());
    EXPECT_EQ(holder->timecodeAvailability(), TimecodeAvailability::unavailable);
    EXPECT_FALSE(holder->getTimecodeDropFrame());
    ASSERT_TRUE(holder->id().bookmarkHash());
    // The bookmark hash is the first 16 characters of the Base64 text, which stand for the first
    // 12 bytes of the bookmark. It is a prefix and not a digest, so bookmarks that begin alike
    // have equal values.
    EXPECT_EQ(*holder->id().bookmarkHash(),
              holder->locator().bookmarkData().base64EncodedString().substr(0, 16));
    EXPECT_EQ(holder->id().bookmarkHash()->size(), 16u);
    EXPECT_FALSE(holder->id().contentHash());
}

TEST_F(MediaHolderTest, PlainFactoryWithTheAVFoundationProbe)
{
    const auto url = mediaFile("clip.m2ts");
    const auto holder = MediaHolder::create(url, avProbe(log), defaults);
    // Without security scope the locator is the plain path, so there is no bookmark to derive a
    // hash from, and the identity holds nothing but its UUID.
    EXPECT_EQ(holder->locator(), MediaLocator::filePath(url.path()));
    // The fake reports "probed.mov", but the name comes from the URL again.
    EXPECT_EQ(holder->displayName(), "clip.m2ts");
    EXPECT_FALSE(holder->id().bookmarkHash() || holder->id().contentHash());
    EXPECT_EQ(holder->timecodeAvailability(), TimecodeAvailability::inferable);
    EXPECT_EQ(holder->getTimecodeRate(), 24.0);

    // The image probe passed for a video file is used as given.
    auto imageLog = std::make_shared<CallLog>();
    const auto viaImage = MediaHolder::create(
        url, std::make_shared<FakeImageProbe>(imageLog, makeDescriptor(MediaType::image)), defaults);
    // The count shows that the image probe really ran. The .m2ts extension would have led to
    // AVFoundation had no probe been given.
    EXPECT_EQ(imageLog->calls, 1);
    EXPECT_TRUE(viaImage->isImage());

    // Two factory calls on one file give two holders.
    EXPECT_FALSE(*holder == *MediaHolder::create(url, avProbe(log), defaults));
}

TEST_F(MediaHolderTest, AForeignProbeIsReplacedByTheAVFoundationProbe)
{
    const auto url = mediaFile("clip.mov");
    // The foreign probe is set up with the file's own extension, so a mismatch of file types
    // cannot be the reason it is passed over.
    const auto foreign = std::make_shared<ForeignProbe>(log, std::set<std::string> {"mov"});
    for (int securityScoped = 0; securityScoped < 2; ++securityScoped) {
        // The real AVFoundation probe runs on a file that is little more than a header, and
        // whether it succeeds depends on the platform. Both outcomes are accepted, provided the
        // foreign probe was never called.
        try {
            const auto holder = securityScoped ? MediaHolder::createSecurityScoped(url, foreign, defaults)
                                               : MediaHolder::create(url, foreign, defaults);
            EXPECT_EQ(holder->descriptor().probeBackend(), "AVFoundation");
        } catch (const MediaProbeError&) {
            // The AVFoundation probe's own failure: still not the foreign probe.
        }
        EXPECT_EQ(log->calls, 0);
    }

    // The locator factory replaces an image probe as well.
    auto imageLog = std::make_shared<CallLog>();
    try {
        (void)MediaHolder::create(MediaLocator::filePath(url.path()),
                                  std::make_shared<FakeImageProbe>(imageLog, makeDescriptor(MediaType::image)),
                                  std::nullopt);
    } catch (const MediaProbeError&) {
    }
    // The URL factories keep an image probe that is passed to them. The locator factory does not,
    // so a caller cannot use it to force image probing.
    EXPECT_EQ(imageLog->calls, 0);
}

TEST_F(MediaHolderTest, FactoriesValidateFileURLsOnly)
{
    const auto inside = mediaFile("clip.mov");
    // The path leaves the directory through ".." and enters it again, so it names the existing
    // clip.mov. The rejection is therefore due to the path components and not to a missing file.
    const auto unsafe = platform::Url::fromFilePath(dir.path().string() + "/../" + dir.path().filename().string()
                                                    + "/clip.mov");
    for (int securityScoped = 0; securityScoped < 2; ++securityScoped) {
        try {
            (void)(securityScoped ? MediaHolder::createSecurityScoped(unsafe, avProbe(log), defaults)
                                  : MediaHolder::create(unsafe, avProbe(log), defaults));
            ADD_FAILURE() << "validated";
        } catch (const MediaValidationError& e) {
            // Both factories must report the same kind, since the check has to come before a
            // bookmark is made or a probe runs.
            EXPECT_EQ(e.kind(), MediaValidationError::Kind::unsafePathComponents);
        }
    }
    try {
        (void)MediaHolder::create(platform::Url::fromFilePath(dir.file("missing.mov")), avProbe(log), defaults);
        ADD_FAILURE() << "validated";
    } catch (const MediaValidationError& e) {
        EXPECT_EQ(e.kind(), MediaValidationError::Kind::fileNotFound);
    }
    // The log is shared by all the rejected calls above, so zero here proves that validation came
    // first in each of them.
    EXPECT_EQ(log->calls, 0);

    // A remote URL goes straight to the probe as a url locator...
    const auto remote = *platform::Url::fromString("https://example.com/../clip.mov");
    // This URL contains ".." as well but is accepted, because path validation applies to file URLs
    // only.
    const auto holder = MediaHolder::create(remote, avProbe(log), defaults);
    EXPECT_EQ(holder->locator(), MediaLocator::url(remote));
    EXPECT_EQ(holder->displayName(), "clip.mov");
    // ...and to bookmark creation, whose platform error passes unchanged.
    try {
        (void)MediaHolder::createSecurityScoped(remote, avProbe(log), defaults);
        ADD_FAILURE() << "bookmarked a remote URL";
    } catch (const MediaValidationError&) {
        // The two handlers separate the outcomes: a validation error fails the test, while the
        // platform's bookmark error is the expected result and needs no further check.
        ADD_FAILURE() << "validated a remote URL";
    } catch (const platform::Error&) {
    }
    (void)inside;
}

TEST_F(MediaHolderTest, ProbeErrorsPassUnchanged)
{
    const auto url = mediaFile("clip.mov");
    // The return type must be written out, because the body only throws and the type would
    // otherwise be deduced as void.
    const auto failing = std::make_shared<FakeAVProbe>(log, [](const MediaLocator&) -> ExtendedProbeResult {
        throw MediaProbeError::notPlayable("Asset is not playable or readable");
    });
    try {
        (void)MediaHolder::createSecurityScoped(url, failing, defaults);
        ADD_FAILURE();
    } catch (const MediaProbeError& e) {
        EXPECT_EQ(e.kind(), MediaProbeError::Kind::notPlayable);
        // The description puts the kind before the message. The exception type, kind and text must
        // all arrive as the probe threw them, without being wrapped by the factory.
        EXPECT_EQ(e.description(), "Media not playable: Asset is not playable or readable");
    }
}

TEST_F(MediaHolderTest, LocatorFactoryNames)
{
    const auto file = mediaFile("clip.mov");
    struct Row {
        MediaLocator locator;
        std::optional<std::string> fileName;
        std::optional<std::string> given;
        std::string expected;
    };
    const auto bookmark = MediaLocator::fromSecurityScopedURL(file);
    // The rows show the order of choice: the name given, then the descriptor's file name, then the
    // last part of the path or URL, then "Media". In this factory the probed name beats the path,
    // unlike in the URL factories. A bookmark is opaque and has no path to take a name from, so it
    // ends at "Media".
    const Row rows[] = {
        {MediaLocator::filePath(file.path()), "probed.mov", std::nullopt, "probed.mov"},
        {MediaLocator::filePath(file.path()), std::nullopt, std::nullopt, "clip.mov"},
        {MediaLocator::filePath(file.path()), std::nullopt, "Given", "Given"},
        {bookmark, std::nullopt, std::nullopt, "Media"},
        {MediaLocator::url(*platform::Url::fromString("https://h/dir/remote.mp4")), std::nullopt, std::nullopt,
         "remote.mp4"},
    };
    for (const auto& row : rows) {
        const auto holder = MediaHolder::create(row.locator, avProbe(log, row.fileName), row.given);
        EXPECT_EQ(holder->displayName(), row.expected);
        EXPECT_EQ(holder->locator(), row.locator);
        EXPECT_TRUE(holder->timecode());
        // This holds for the bookmark row too: only createSecurityScoped() stores a bookmark hash
        // in the identity.
        EXPECT_FALSE(holder->id().bookmarkHash());
    }
}

TEST(MediaHolderModule, Constants)
{
    EXPECT_STREQ(QVRMediaHolderVersion, "0.1.0");
    // Only the length in bytes is compared, so a change to the text that alters its length needs a
    // new number here.
    EXPECT_EQ(std::string(QVRMediaHolderDescription).size(), 426u);
}
