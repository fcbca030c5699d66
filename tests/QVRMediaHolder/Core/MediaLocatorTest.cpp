/*
 * A locator says where media is to be found, and these tests follow it through comparison, coding
 * and resolve(), which turns it into a usable URL or throws a typed error. One list with a sample
 * of each form feeds the equality and round-trip tests, and tables of rows fix the exact
 * properties and JSON. The resolve tests use real files, since bookmarks and existence checks
 * depend on the file system. Resolving a bookmark starts a counted access that stopAccessing()
 * must end, so the open count is checked after success and after failure.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unordered_set>

#include "Platform/Foundation/Bookmark.h"
#include "Platform/Foundation/JSONCoder.h"
#include "Platform/Foundation/PropertyListCoder.h"
#include "QVRMediaHolder/Core/MediaLocator.h"
#include "tests/QVRMediaHolder/support/MediaHolderTestSupport.h"

using namespace QVRMediaHolder;
namespace coding = platform::coding;
using ResolutionKind = MediaLocator::ResolutionError::Kind;

namespace {

// Throws with the text itself, so a mistyped URL in a test is reported by name and an empty
// optional is not dereferenced.
platform::Url url(const char* text)
{
    auto u = platform::Url::fromString(text);
    if (!u)
        throw std::runtime_error(std::string("bad test URL ") + text);
    return *u;
}

// Returns the error so that a test can examine it in detail. If resolve() succeeds unexpectedly,
// the access it may have started is ended before the helper reports the failure, so the open count
// stays balanced for later tests.
MediaLocator::ResolutionError resolutionErrorOf(const MediaLocator& locator)
{
    try {
        const auto r = locator.resolve();
        r.stopAccessing();
    } catch (const MediaLocator::ResolutionError& e) {
        return e;
    }
    throw std::runtime_error("resolve() did not fail");
}

// The url form appears twice, with a remote and a file URL, because the two behave differently.
// All entries must differ from one another, as the equality test compares every pair. The bookmark
// bytes include control characters, to test coding of data that is not text.
std::vector<MediaLocator> oneOfEach()
{
    return {
        MediaLocator::filePath("/media/clip one.mov"),
        MediaLocator::securityScopedBookmark(platform::Data::fromString("bookmark\x01\x02")),
        MediaLocator::url(url("https://example.com/a/b.mp4?x=1")),
        MediaLocator::url(platform::Url::fromFilePath("/media/local file.mp4")),
        MediaLocator::http(url("http://example.com/v.mp4"), true),
        MediaLocator::s3("bucket", "dir/key.mov", "eu-west-1"),
    };
}

class MediaLocatorTest : public mhtest::ScopeBalancedTest {
protected:
    mhtest::TempDir dir;
};

} // namespace

TEST_F(MediaLocatorTest, PropertiesPerCase)
{
    struct Row {
        MediaLocator locator;
        bool isLocal;
        std::optional<std::string> filePath;
        std::string description;
    };
    // An http locator counts as remote even around a file URL, since its form decides and not its
    // scheme. For the url form the scheme does decide. A bookmark is local but has no path until
    // it is resolved.
    const Row rows[] = {
        {MediaLocator::filePath("/a/b.mov"), true, "/a/b.mov", "file:/a/b.mov"},
        {MediaLocator::securityScopedBookmark(platform::Data::fromString("xyz")), true, std::nullopt,
         "bookmark:<data>"},
        {MediaLocator::url(platform::Url::fromFilePath("/a/c.mp4")), true, "/a/c.mp4", "url:file:///a/c.mp4"},
        {MediaLocator::url(url("https://h/x.mp4")), false, std::nullopt, "url:https://h/x.mp4"},
        {MediaLocator::http(url("https://h/x.mp4"), false), false, std::nullopt, "http:https://h/x.mp4 (range:false)"},
        {MediaLocator::http(platform::Url::fromFilePath("/a/f.mp4"), true), false, std::nullopt,
         "http:file:///a/f.mp4 (range:true)"},
        {MediaLocator::s3("b", "k/x.mov", "us-east-1"), false, std::nullopt, "s3://b/k/x.mov (us-east-1)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.locator.isLocal(), row.isLocal) << row.description;
        // Local and network are exact opposites, so no locator is both or neither.
        EXPECT_EQ(row.locator.requiresNetwork(), !row.isLocal) << row.description;
        EXPECT_EQ(row.locator.filePath(), row.filePath) << row.description;
        EXPECT_EQ(row.locator.description(), row.description);
    }
}

TEST_F(MediaLocatorTest, EqualityAndHashing)
{
    const auto all = oneOfEach();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Each pair is compared in both directions and with itself, which covers symmetry as well.
        for (std::size_t j = 0; j < all.size(); ++j)
            EXPECT_EQ(all[i] == all[j], i == j) << i << " " << j;
    }
    EXPECT_EQ(MediaLocator::s3("b", "k", "r"), MediaLocator::s3("b", "k", "r"));
    // Region and range support take part in equality, although the region is left out of the error
    // text for an S3 locator.
    EXPECT_NE(MediaLocator::s3("b", "k", "r"), MediaLocator::s3("b", "k", "other"));
    EXPECT_NE(MediaLocator::http(url("http://h/x"), true), MediaLocator::http(url("http://h/x"), false));
    // The same text in two cases is two locators.
    EXPECT_NE(MediaLocator::filePath("/x"), MediaLocator::url(platform::Url::fromFilePath("/x")));

    std::unordered_set<MediaLocator> set(all.begin(), all.end());
    const auto again = oneOfEach();
    // The second batch is built anew. It adds nothing only if equal locators also have equal
    // hashes, so the size stays that of the first batch.
    set.insert(again.begin(), again.end());
    EXPECT_EQ(set.size(), all.size());
    EXPECT_EQ(std::hash<MediaLocator>()(MediaLocator::filePath("/a")),
              std::hash<MediaLocator>()(MediaLocator::filePath("/a")));
}

TEST_F(MediaLocatorTest, FromFileURL)
{
    EXPECT_EQ(MediaLocator::fromFileURL(platform::Url::fromFilePath("/x/y.mov")), MediaLocator::filePath("/x/y.mov"));
    // A remote URL gives an empty result and not an exception.
    EXPECT_FALSE(MediaLocator::fromFileURL(url("https://example.com/y.mov")));
}

TEST_F(MediaLocatorTest, CodedFormRoundTripsInBothFormats)
{
    for (const auto& locator : oneOfEach()) {
        const auto json = coding::JSONEncoder().encode(locator);
        EXPECT_EQ(coding::JSONDecoder().decode<MediaLocator>(json), locator) << json.toString();
        const auto plist = coding::PropertyListEncoder().encode(locator);
        EXPECT_EQ(coding::PropertyListDecoder().decode<MediaLocator>(plist), locator) << locator.description();
    }
}

TEST_F(MediaLocatorTest, CodedFormShape)
{
    struct Row {
        MediaLocator locator;
        const char* json;
    };
    // The form's name is the single outer key. Forms with one unnamed value store it under "_0",
    // the others use named fields, and bookmark bytes become Base64: "abc" turns into "YWJj".
    // Stored locators depend on these spellings, so changing one makes old data unreadable.
    const Row rows[] = {
        {MediaLocator::filePath("/a.mov"), R"({"filePath":{"_0":"/a.mov"}})"},
        {MediaLocator::securityScopedBookmark(platform::Data::fromString("abc")),
         R"({"securityScopedBookmark":{"_0":"YWJj"}})"},
        {MediaLocator::url(url("https://h/x.mp4")), R"({"url":{"_0":"https://h/x.mp4"}})"},
        {MediaLocator::http(url("https://h/x.mp4"), true),
         R"({"http":{"url":"https://h/x.mp4","supportsRangeRequests":true}})"},
        {MediaLocator::s3("b", "k", "r"), R"({"s3":{"bucket":"b","key":"k","region":"r"}})"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(coding::JSONEncoder().encodeToString(row.locator), row.json);
}

TEST_F(MediaLocatorTest, DecodingRules)
{
    auto decode = [](const char* json) { return coding::JSONDecoder().decode<MediaLocator>(std::string_view(json)); };
    // Unknown keys beside one case key, and unknown nested keys, are ignored.
    EXPECT_EQ(decode(R"({"other":1,"filePath":{"_0":"/x","more":2}})"), MediaLocator::filePath("/x"));

    struct Row {
        const char* json;
        coding::DecodingError::Kind kind;
        std::string debugDescription;
    };
    // Exactly one known form key must be present; none and two are both errors. Once the form is
    // known, each of its fields is required. An empty debug text in a row means that the text is
    // not compared.
    const Row rows[] = {
        {"{}", coding::DecodingError::Kind::typeMismatch, "Invalid number of keys found, expected one."},
        {R"({"filePath":{"_0":"/x"},"url":{"_0":"https://h/"}})", coding::DecodingError::Kind::typeMismatch,
         "Invalid number of keys found, expected one."},
        {R"({"filePath":{}})", coding::DecodingError::Kind::keyNotFound, ""},
        {R"({"filePath":{"_0":5}})", coding::DecodingError::Kind::typeMismatch, ""},
        {R"({"http":{"url":"https://h/"}})", coding::DecodingError::Kind::keyNotFound, ""},
        {R"({"s3":{"bucket":"b","key":"k"}})", coding::DecodingError::Kind::keyNotFound, ""},
    };
    for (const auto& row : rows) {
        try {
            decode(row.json);
            ADD_FAILURE() << "decoded " << row.json;
        } catch (const coding::DecodingError& e) {
            EXPECT_EQ(e.kind(), row.kind) << row.json;
            if (!row.debugDescription.empty()) {
                EXPECT_EQ(e.debugDescription(), row.debugDescription);
                // The key count is judged at the top level, before a nested container is entered,
                // so the path has no elements yet.
                EXPECT_TRUE(e.codingPath().empty());
            }
        }
    }
    try {
        decode(R"({"filePath":{}})");
    } catch (const coding::DecodingError& e) {
        // The same input must already throw in the table above, and this block looks only at which
        // key is named. The assertion guards the dereference that follows.
        ASSERT_TRUE(e.key());
        EXPECT_EQ(e.key()->stringValue, "_0");
    }
}

TEST_F(MediaLocatorTest, ResolveFilePathAndUrl)
{
    const auto file = dir.write("clip.mov", "data");
    const auto r = MediaLocator::filePath(file).resolve();
    EXPECT_EQ(r.url(), platform::Url::fromFilePath(file));
    EXPECT_FALSE(r.isSecurityScoped());
    // Callers may call stopAccessing() on each result without first asking whether it is security
    // scoped.
    r.stopAccessing(); // harmless

    const auto missing = dir.file("missing.mov");
    auto e = resolutionErrorOf(MediaLocator::filePath(missing));
    EXPECT_EQ(e.kind(), ResolutionKind::fileNotFound);
    EXPECT_EQ(e.description(), "File not found: " + missing);

    // A file URL is checked for existence just as a plain path is, and reports the same kind of
    // error.
    e = resolutionErrorOf(MediaLocator::url(platform::Url::fromFilePath(missing)));
    EXPECT_EQ(e.kind(), ResolutionKind::fileNotFound);
    EXPECT_EQ(e.path(), missing);

    // A remote URL resolves to itself, and no check is made that anything exists there.
    const auto remote = MediaLocator::url(url("https://example.com/nowhere.mp4")).resolve();
    EXPECT_EQ(remote.url(), url("https://example.com/nowhere.mp4"));
    EXPECT_FALSE(remote.isSecurityScoped());
    remote.stopAccessing();
    // Stopping a result that never started an access must not push the count below zero.
    EXPECT_EQ(platform::SecurityScope::openAccessCount(), 0);
}

TEST_F(MediaLocatorTest, ResolveNetworkCases)
{
    auto e = resolutionErrorOf(MediaLocator::http(url("https://h/x.mp4"), true));
    EXPECT_EQ(e.kind(), ResolutionKind::networkNotImplemented);
    EXPECT_EQ(e.description(), "Network access not implemented for: https://h/x.mp4");

    e = resolutionErrorOf(MediaLocator::s3("bucket", "dir/key.mov", "eu-west-1"));
    EXPECT_EQ(e.description(), "Network access not implemented for: s3://bucket/dir/key.mov");
    // The error shows the locator as an s3 URL of bucket and key, which has no place for the
    // region.
    EXPECT_EQ(e.description().find("eu-west-1"), std::string::npos);

    // A space in the bucket name prevents a valid URL. The error must still be of the network
    // kind, only without a URL in its text, and not turn into a different failure.
    e = resolutionErrorOf(MediaLocator::s3("bad bucket", "k", "r"));
    EXPECT_EQ(e.kind(), ResolutionKind::networkNotImplemented);
    EXPECT_EQ(e.description(), "Network access not implemented");
}

TEST_F(MediaLocatorTest, ResolveBookmarks)
{
    const auto file = dir.write("movie.mov", "data");
    const MediaLocator locator = MediaLocator::fromSecurityScopedURL(platform::Url::fromFilePath(file));
    ASSERT_EQ(locator.kind(), MediaLocator::Kind::securityScopedBookmark);
    EXPECT_FALSE(locator.filePath());

    const auto resolved = locator.resolve();
    EXPECT_TRUE(resolved.isSecurityScoped());
    EXPECT_EQ(resolved.url().path(), platform::Url::fromFilePath(file).path());
    // The access is open from resolve() until stopAccessing(), so whoever resolves a bookmark has
    // to end it.
    EXPECT_EQ(platform::SecurityScope::openAccessCount(), 1);
    resolved.stopAccessing();
    EXPECT_EQ(platform::SecurityScope::openAccessCount(), 0);

    // Access refused: no access is left started.
    platform::SecurityScope::setAccessPolicyForTesting([](const platform::Url&) { return false; });
    auto denied = resolutionErrorOf(locator);
    // The policy is global, so it is reset before the checks. Otherwise bookmarks resolved later
    // would be refused too.
    platform::SecurityScope::setAccessPolicyForTesting({});
    EXPECT_EQ(denied.kind(), ResolutionKind::securityScopeAccessDenied);
    EXPECT_EQ(denied.description(), "Security scope access denied for: " + platform::Url::fromFilePath(file).path());
    EXPECT_EQ(platform::SecurityScope::openAccessCount(), 0);

    // Replaced by another file at the same path: stale, and no access started.
    // (The new file exists before the old one goes, so its inode differs.)
    std::filesystem::rename(dir.write("replacement.mov", "other data"), file);
    auto e = resolutionErrorOf(locator);
    EXPECT_EQ(e.kind(), ResolutionKind::bookmarkStale);
    EXPECT_EQ(e.description(), "Bookmark is stale (original path: " + platform::Url::fromFilePath(file).path() + ")");
    // The error has room for a creation date, but resolve() leaves it empty.
    EXPECT_FALSE(e.createdAt());
    EXPECT_EQ(platform::SecurityScope::openAccessCount(), 0);

    // Gone: the platform's resolution error, wrapped.
    std::filesystem::remove(file);
    // A missing file and bytes that were never a bookmark both end in this kind, unlike a replaced
    // file, which is reported as stale.
    e = resolutionErrorOf(locator);
    EXPECT_EQ(e.kind(), ResolutionKind::bookmarkResolutionFailed);
    EXPECT_TRUE(e.description().starts_with("Bookmark resolution failed: ")) << e.description();

    e = resolutionErrorOf(MediaLocator::securityScopedBookmark(platform::Data::fromString("not a bookmark")));
    EXPECT_EQ(e.kind(), ResolutionKind::bookmarkResolutionFailed);

    // Bookmarks exist only for files that exist.
    EXPECT_THROW(MediaLocator::fromSecurityScopedURL(platform::Url::fromFilePath(dir.file("none.mov"))),
                 platform::Error);
}

TEST_F(MediaLocatorTest, ResolutionErrorTexts)
{
    using E = MediaLocator::ResolutionError;
    // Each optional part is added only when it is known, so with neither there are no empty
    // parentheses.
    EXPECT_EQ(E::bookmarkStale(std::nullopt, std::nullopt).description(), "Bookmark is stale");
    // 1714564800 seconds after the start of 1970 are noon on 1 May 2024 in UTC. The text has a
    // fixed zero offset, so the result does not depend on the time zone of the machine.
    EXPECT_EQ(E::bookmarkStale("/a/b.mov", platform::Date::fromTimeIntervalSince1970(1714564800)).description(),
              "Bookmark is stale (original path: /a/b.mov) (created: 2024-05-01 12:00:00 +0000)");
    // The path is printed as plain text, so the space is not percent-encoded.
    EXPECT_EQ(E::securityScopeAccessDenied(platform::Url::fromFilePath("/a/b c.mov")).description(),
              "Security scope access denied for: /a/b c.mov");
    EXPECT_EQ(E::networkNotImplemented(std::nullopt).description(), "Network access not implemented");
    EXPECT_EQ(E::unsupportedLocatorType().description(), "Unsupported locator type");
    // The wrapped error's localized description supplies the text after the colon. Its domain "D"
    // and code 7 are not shown.
    const platform::PlatformError inner("D", 7, {{std::string(platform::NSLocalizedDescriptionKey),
                                                  std::string("inner text")}});
    EXPECT_EQ(E::bookmarkResolutionFailed(inner).description(), "Bookmark resolution failed: inner text");

    // Dates far outside the calendar's range still give a text.
    for (double seconds : {1e300, -1e300, 9.3e18}) {
        const auto text = E::bookmarkStale(std::nullopt, platform::Date::fromTimeIntervalSince1970(seconds))
                              .description();
        // Only the start is compared, because what matters is that a text comes back at all.
        // 9.3e18 lies just above the largest signed 64-bit integer, about 9.22e18, so even a
        // conversion to whole seconds in that type would overflow.
        EXPECT_TRUE(text.starts_with("Bookmark is stale (created: ")) << text;
    }
}
