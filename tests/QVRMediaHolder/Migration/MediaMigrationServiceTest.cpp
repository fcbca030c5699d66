/*
 * Migrates stored media records into holders, singly and in batches, and builds holders directly
 * from paths, URLs and bookmarks. Small files with an MP4 header stand in a temporary directory,
 * and a fake probe answers with one fixed video descriptor, so outcomes depend on how locations
 * are resolved and errors mapped rather than on media content. The fixture and the fake share a
 * call log, which shows whether the probe was reached and so fixes the order of the checks. One
 * case goes through the shared service and its real probe instead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "QVRMediaHolder/Migration/MediaHolderFactory.h"
#include "QVRMediaHolder/Migration/MediaMigrationService.h"
#include "QVRMediaHolder/Validation/MediaValidationError.h"
#include "tests/QVRMediaHolder/support/MediaHolderTestSupport.h"

using namespace QVRMediaHolder;
using mhtest::CallLog;
using mhtest::FakeAVProbe;
using mhtest::makeDescriptor;

namespace {

class MediaMigrationServiceTest : public mhtest::ScopeBalancedTest {
protected:
    mhtest::TempDir dir;
    // Default member initializers run in declaration order: log has to exist before probe takes
    // it, and probe before service does.
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    // Answers any locator alike, and with an inferred timecode at 25, so a holder without a
    // timecode below shows that migration leaves the probe's timecode out.
    std::shared_ptr<FakeAVProbe> probe = std::make_shared<FakeAVProbe>(log, [](const MediaLocator&) {
        return ExtendedProbeResult(makeDescriptor(MediaType::video, "probed.mov"),
                                   TimecodeExtractionResult::inferred(25));
    });
    MediaMigrationService service {probe};

    std::string file(const std::string& name) const { return dir.write(name, mhtest::mp4Header()); }
    platform::Data bookmarkOf(const std::string& path) const
    {
        return platform::Bookmark::create(platform::Url::fromFilePath(path));
    }
    // By default an online record with a path and no bookmark. The UUID is made here, so a test
    // that checks the holder's id must keep the context and compare with its originalID.
    static QVRMediaMigrationContext context(std::string path, std::optional<platform::Data> bookmark = std::nullopt,
                                            bool offline = false, std::string name = "Legacy name")
    {
        return QVRMediaMigrationContext {platform::UUID(), std::move(path), std::move(name), std::move(bookmark),
                                         offline, std::string("public.movie")};
    }
    // Hands back the error for inspection. Exceptions of other types pass through and fail the
    // calling test.
    MigrationError migrationErrorOf(const QVRMediaMigrationContext& c) const
    {
        try {
            (void)service.migrate(c);
        } catch (const MigrationError& e) {
            return e;
        }
        // There is no error to return when migration succeeds, so the test ends with this
        // exception instead of checking a made-up value.
        throw std::runtime_error("migration did not fail");
    }
};

} // namespace

TEST_F(MediaMigrationServiceTest, ErrorTexts)
{
    EXPECT_EQ(MigrationError::sourceOffline().description(), "Source media is in offline state");
    EXPECT_EQ(MigrationError::locationResolutionFailed().description(), "Failed to resolve file location");
    EXPECT_EQ(MigrationError::missingData("uuid").description(), "Missing required data: uuid");
    EXPECT_EQ(MigrationError::unsupportedMediaType().description(), "Unsupported media type");
    // The wrapped exception's own text follows the fixed prefix.
    EXPECT_EQ(MigrationError::probeFailed(std::make_exception_ptr(MediaProbeError::noTracksFound())).description(),
              "Media probe failed: No media tracks found in file");
}

TEST_F(MediaMigrationServiceTest, OfflineFailsBeforeAnythingElse)
{
    // Path and bookmark are both good, which leaves the offline flag as the sole reason to fail. A
    // call count of 0 shows the probe was not reached.
    const auto path = file("clip.mov");
    const auto e = migrationErrorOf(context(path, bookmarkOf(path), true));
    EXPECT_EQ(e.kind(), MigrationError::Kind::sourceOffline);
    EXPECT_EQ(e.description(), "Source media is in offline state");
    EXPECT_EQ(log->calls, 0);
}

TEST_F(MediaMigrationServiceTest, BookmarkWinsOverThePath)
{
    const auto path = file("clip.mov");
    // The path names a file that was not written, so success can come from the bookmark alone. The
    // empty name must survive as it is, not be replaced by a file name.
    const auto c = context(dir.file("not-there.mov"), bookmarkOf(path), false, "");
    const auto holder = service.migrate(c);
    EXPECT_EQ(holder->locator(), MediaLocator::securityScopedBookmark(*c.bookmark));
    EXPECT_EQ(holder->id().uuid(), c.originalID);
    EXPECT_FALSE(holder->id().contentHash());
    // Sixteen Base64 characters encode the first 12 bytes of the bookmark, so bookmarks that share
    // those bytes get the same value.
    EXPECT_EQ(holder->id().bookmarkHash(), c.bookmark->base64EncodedString().substr(0, 16));
    EXPECT_FALSE(holder->timecode());
    EXPECT_EQ(holder->displayName(), "");
    EXPECT_EQ(log->calls, 1);
}

TEST_F(MediaMigrationServiceTest, PathWithoutBookmark)
{
    const auto path = file("clip.mov");
    const auto holder = service.migrate(context(path));
    EXPECT_EQ(holder->locator(), MediaLocator::filePath(path));
    EXPECT_FALSE(holder->id().bookmarkHash());
    EXPECT_EQ(holder->displayName(), "Legacy name");

    // Without a bookmark a missing file is reported as a location failure, not as a failed probe.
    const auto e = migrationErrorOf(context(dir.file("missing.mov")));
    EXPECT_EQ(e.kind(), MigrationError::Kind::locationResolutionFailed);
    EXPECT_EQ(e.description(), "Failed to resolve file location");
}

TEST_F(MediaMigrationServiceTest, StaleBookmarkFailsAsProbeFailure)
{
    const auto path = file("clip.mov");
    const auto bookmark = bookmarkOf(path);
    // Another file with the same bytes takes over the path. The path in the context is valid
    // again, yet migration does not fall back to it: the stale bookmark decides, and its error
    // arrives wrapped as probeFailed.
    std::filesystem::rename(file("replacement.mov"), path);
    const auto e = migrationErrorOf(context(path, bookmark));
    EXPECT_EQ(e.kind(), MigrationError::Kind::probeFailed);
    EXPECT_EQ(e.description(),
              "Media probe failed: Locator resolution failed: Bookmark is stale (original path: "
                  + platform::Url::fromFilePath(path).path() + ")");
}

TEST_F(MediaMigrationServiceTest, BatchKeepsOrderAndGoesOnAfterFailures)
{
    const auto a = file("a.mov");
    const auto b = file("b.mov");
    // The failing record sits in the middle, so the third result shows both that the batch went on
    // and that results stay at the index of their input.
    const auto results = service.migrateBatch({context(a), context(b, std::nullopt, true), context(b)});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].isSuccess());
    EXPECT_EQ(results[0].holder()->locator(), MediaLocator::filePath(a));
    ASSERT_FALSE(results[1].isSuccess());
    EXPECT_EQ(results[1].error()->kind(), MigrationError::Kind::sourceOffline);
    EXPECT_TRUE(results[2].isSuccess());
    EXPECT_TRUE(service.migrateBatch({}).empty());

    // Any error of the probe becomes probeFailed.
    MediaMigrationService throwing(std::make_shared<FakeAVProbe>(log, [](const MediaLocator&) -> ExtendedProbeResult {
        throw std::runtime_error("boom");
    }));
    const auto failed = throwing.migrateBatch({context(a)});
    ASSERT_EQ(failed.size(), 1u);
    ASSERT_FALSE(failed[0].isSuccess());
    EXPECT_EQ(failed[0].error()->kind(), MigrationError::Kind::probeFailed);
    EXPECT_EQ(failed[0].error()->description(), "Media probe failed: boom");
}

TEST_F(MediaMigrationServiceTest, SharedServiceUsesTheAVFoundationProbe)
{
    // Whatever the probe answers, the shared service migrates through it.
    const auto path = file("clip.mov");
    // The file holds no more than a header, so both outcomes are accepted. What is checked is that
    // a failure arrives as probeFailed; any other exception type fails the test.
    try {
        const auto holder = MediaMigrationService::shared().migrate(context(path));
        EXPECT_EQ(holder->descriptor().probeBackend(), "AVFoundation");
    } catch (const MigrationError& e) {
        EXPECT_EQ(e.kind(), MigrationError::Kind::probeFailed);
    }
}

TEST_F(MediaMigrationServiceTest, HolderFactory)
{
    const auto path = file("clip.mov");
    try {
        (void)MediaHolderFactory::createFromPath(dir.file("missing.mov"));
        ADD_FAILURE();
    } catch (const MediaValidationError& e) {
        EXPECT_EQ(e.kind(), MediaValidationError::Kind::fileNotFound);
    }
    // No test creates this file, yet the expected kind is not fileNotFound: the ".." component is
    // refused before existence matters, with scoped access or without.
    const auto unsafe = platform::Url::fromFilePath(dir.path().string() + "/../x/clip.mov");
    for (bool scoped : {true, false}) {
        try {
            (void)MediaHolderFactory::create(unsafe, scoped);
            ADD_FAILURE();
        } catch (const MediaValidationError& e) {
            EXPECT_EQ(e.kind(), MediaValidationError::Kind::unsafePathComponents);
        }
    }

    // From a bookmark: named after the file it resolves to, no timecode, and
    // no access left open.
    const auto bookmark = bookmarkOf(path);
    const auto holder = MediaHolderFactory::createFromBookmark(bookmark, *probe);
    // The fake probe's descriptor says probed.mov, so this name must come from resolving the
    // bookmark.
    EXPECT_EQ(holder->displayName(), "clip.mov");
    EXPECT_FALSE(holder->timecode());
    EXPECT_EQ(holder->id().bookmarkHash(), bookmark.base64EncodedString().substr(0, 16));
    EXPECT_EQ(holder->locator(), MediaLocator::securityScopedBookmark(bookmark));

    // Unresolvable data fails in the probe, before the second resolution.
    const int before = log->calls;
    try {
        (void)MediaHolderFactory::createFromBookmark(platform::Data::fromString("garbage"), *probe);
        ADD_FAILURE();
    } catch (const MediaProbeError& e) {
        EXPECT_EQ(e.kind(), MediaProbeError::Kind::locatorResolutionFailed);
    }
    EXPECT_EQ(log->calls, before + 1);
}
