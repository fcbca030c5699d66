/*
 * Checks which probe the registry picks for a media locator and what each built-in probe says it
 * can handle. A probe accepts a file by its extension and the tested non-file locators regardless
 * of theirs, so the registration order decides wherever several probes accept. The registry takes
 * the first registered probe that accepts and falls back to a default that is held apart from that
 * list. Tests that change a registry build their own, which keeps the shared instance as it was.
 */
#include <gtest/gtest.h>

#include "QVRMediaHolder/Services/MediaProbeRegistry.h"
#include "tests/QVRMediaHolder/support/MediaHolderTestSupport.h"

using namespace QVRMediaHolder;
using mhtest::CallLog;
using mhtest::ForeignProbe;

namespace {

platform::Url remote(const char* text)
{
    // The parse result is dereferenced unchecked, so the text passed in has to be a valid URL.
    return *platform::Url::fromString(text);
}

class MediaProbeRegistryTest : public mhtest::ScopeBalancedTest {};

} // namespace

TEST_F(MediaProbeRegistryTest, ProbeIdentities)
{
    const AVFoundationMediaProbe av;
    EXPECT_EQ(av.identifier(), "AVFoundation");
    EXPECT_EQ(av.displayName(), "AVFoundation");
    EXPECT_EQ(av.supportedExtensions(), (std::set<std::string> {"mov", "mp4", "m4v", "3gp", "3g2", "m4a", "aac", "mp3",
                                                                "wav", "aiff", "aif", "caf", "ts", "mts", "m2ts"}));
    EXPECT_EQ(av.supportedUTTypes(), (std::set<std::string> {"public.movie", "public.audio", "com.apple.quicktime-movie",
                                                             "public.mpeg-4", "public.mpeg-4-audio"}));
    const ImageMediaProbe image;
    EXPECT_EQ(image.identifier(), "ImageIO");
    EXPECT_EQ(image.displayName(), "ImageIO");
    EXPECT_EQ(image.supportedExtensions(), (std::set<std::string> {"jpg", "jpeg", "png", "gif", "tiff", "tif", "heic",
                                                                   "heif", "webp", "bmp", "ico"}));
    EXPECT_EQ(image.supportedUTTypes().size(), 8u);
    EXPECT_TRUE(image.supportedUTTypes().contains("org.webmproject.webp"));
}

TEST_F(MediaProbeRegistryTest, DefaultCanHandleRule)
{
    const AVFoundationMediaProbe av;
    const ImageMediaProbe image;
    struct Row {
        MediaLocator locator;
        bool av;
        bool image;
    };
    const Row rows[] = {
        {MediaLocator::filePath("/a/CLIP.MOV"), true, false},
        {MediaLocator::filePath("/a/photo.JpG"), false, true},
        {MediaLocator::filePath("/a/noextension"), false, false},
        {MediaLocator::filePath("/a.mov/noextension"), false, false},
        {MediaLocator::filePath("/a/movie.mkv"), false, false},
        {MediaLocator::url(platform::Url::fromFilePath("/a/b.m2ts")), true, false},
        {MediaLocator::url(remote("https://h/x.unknown")), true, true},
        {MediaLocator::securityScopedBookmark(platform::Data::fromString("b")), true, true},
        {MediaLocator::http(remote("https://h/x.png"), true), true, true},
        {MediaLocator::s3("b", "k.xyz", "r"), true, true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(av.canHandle(row.locator), row.av) << row.locator.description();
        EXPECT_EQ(image.canHandle(row.locator), row.image) << row.locator.description();
    }
}

TEST_F(MediaProbeRegistryTest, CanHandleDoesNotDependOnTheLocale)
{
    mhtest::ScopedCLocale turkish("tr_TR.UTF-8");
    mhtest::ScopedCLocale turkishLatin5("tr_TR");
    if (!turkish.active() && !turkishLatin5.active())
        GTEST_SKIP() << "no Turkish locale installed";
    EXPECT_TRUE(AVFoundationMediaProbe().canHandle(MediaLocator::filePath("/a/SOUND.AIF")));
    EXPECT_TRUE(ImageMediaProbe().canHandle(MediaLocator::filePath("/a/ANIM.GIF")));
}

TEST_F(MediaProbeRegistryTest, SelectionAsCreated)
{
    MediaProbeRegistry registry;
    ASSERT_EQ(registry.registeredProbes().size(), 2u);
    EXPECT_EQ(registry.registeredProbes()[0]->identifier(), "ImageIO");
    EXPECT_EQ(registry.registeredProbes()[1]->identifier(), "AVFoundation");

    struct Row {
        MediaLocator locator;
        const char* expected;
    };
    // ImageIO stands first in the list, so it wins each locator that both probes accept, even the
    // remote v.mp4. AVFoundation gets clip.mov because ImageIO refuses that extension.
    const Row rows[] = {
        {MediaLocator::filePath("/x/photo.heic"), "ImageIO"},
        {MediaLocator::filePath("/x/clip.mov"), "AVFoundation"},
        {MediaLocator::filePath("/x/clip.mkv"), "AVFoundation"}, // the default
        {MediaLocator::securityScopedBookmark(platform::Data::fromString("b")), "ImageIO"},
        {MediaLocator::http(remote("https://h/v.mp4"), false), "ImageIO"},
        {MediaLocator::url(remote("https://h/v.mp4")), "ImageIO"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(registry.probeFor(row.locator)->identifier(), row.expected) << row.locator.description();
    EXPECT_NO_THROW((void)MediaProbeRegistry::shared().probeFor(MediaLocator::filePath("/x.mov")));
}

TEST_F(MediaProbeRegistryTest, RegisteredProbesComeAfterTheBuiltInOnes)
{
    MediaProbeRegistry registry;
    auto log = std::make_shared<CallLog>();
    const auto foreign = std::make_shared<ForeignProbe>(log, std::set<std::string> {"xyz", "mov"});
    registry.registerProbe(foreign);
    // The same object now fills two places, which makes four entries with the two built-in ones.
    registry.registerProbe(foreign); // no duplicate check
    EXPECT_EQ(registry.registeredProbes().size(), 4u);

    // The foreign probe claims "mov" too, but the built-in one is found first.
    EXPECT_EQ(registry.probeFor(MediaLocator::filePath("/a.mov"))->identifier(), "AVFoundation");
    EXPECT_EQ(registry.probeFor(MediaLocator::filePath("/a.xyz")), foreign);

    // probe(locator:) runs the chosen probe.
    const MediaDescriptor d = registry.probe(MediaLocator::filePath("/a.xyz"));
    EXPECT_EQ(d.probeBackend(), "Foreign");
    // Choosing a probe does not run it, and being registered twice does not run it twice, so the
    // one probe call above is all the log holds.
    EXPECT_EQ(log->calls, 1);

    // The default answers for what no registered probe accepts.
    EXPECT_EQ(registry.probeFor(MediaLocator::filePath("/a.qqq"))->identifier(), "AVFoundation");
    // With no extensions of its own this probe accepts no file, so it can be returned for a file
    // path only as the default.
    const auto other = std::make_shared<ForeignProbe>(log, std::set<std::string> {});
    registry.setDefault(other);
    EXPECT_EQ(registry.probeFor(MediaLocator::filePath("/a.qqq")), other);
    // A new default leaves the registered probes ahead of it: ImageIO still takes the PNG.
    EXPECT_EQ(registry.probeFor(MediaLocator::filePath("/a.png"))->identifier(), "ImageIO");
}
