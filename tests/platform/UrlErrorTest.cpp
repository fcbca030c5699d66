/*
 * Checks two value types: URLs, with their split between decoded paths and percent-encoded text,
 * and errors, with their domain, code and readable message. The URL tests go from path to text and
 * back, and take paths apart and rebuild them. The error tests convert exceptions and errno values
 * into the common platform form and check which message a user would see. One test changes the
 * process locale and restores it before it ends.
 */
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Url.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <filesystem>
#include <stdexcept>

namespace {

using platform::PlatformError;
using platform::Url;

TEST(Url, FileUrlParts)
{
    struct Case {
        const char* path;
        const char* last;
        const char* ext;
        const char* parent;
        const char* withoutExtension;
    };
    // Only the last extension counts, so archive.tar.gz loses just .gz. A trailing slash is
    // dropped before the name is taken. The extension and its removal do not always agree: .hidden
    // reports "hidden" but keeps its name, while "trailing." reports none but loses its dot. The
    // root is its own last component and its own parent.
    const Case cases[] = {
        {"/media/clip.mkv", "clip.mkv", "mkv", "/media", "/media/clip"},
        {"/media/archive.tar.gz", "archive.tar.gz", "gz", "/media", "/media/archive.tar"},
        {"/media/README", "README", "", "/media", "/media/README"},
        {"/media/dir.d/", "dir.d", "d", "/media", "/media/dir"},
        // Removing the extension never leaves an empty name (the parent
        // directory) or turns ".." into ".".
        {"/media/.hidden", ".hidden", "hidden", "/media", "/media/.hidden"},
        {"/media/..", "..", "", "/media", "/media/.."},
        {"/media/.", ".", "", "/media", "/media/."},
        {"/media/trailing.", "trailing.", "", "/media", "/media/trailing"},
        {"/clip.MOV", "clip.MOV", "MOV", "/", "/clip"},
        {"/", "/", "", "/", "/"},
    };
    for (const Case& c : cases) {
        const Url url = Url::fromFilePath(c.path);
        EXPECT_TRUE(url.isFileURL()) << c.path;
        EXPECT_EQ(url.lastPathComponent(), c.last) << c.path;
        EXPECT_EQ(url.pathExtension(), c.ext) << c.path;
        EXPECT_EQ(url.deletingLastPathComponent().path(), c.parent) << c.path;
        EXPECT_EQ(url.deletingPathExtension().path(), c.withoutExtension) << c.path;
    }
}

TEST(Url, FileUrlTextIsPercentEncoded)
{
    const Url url = Url::fromFilePath("/home/me/My Clips/caf\u00E9 #1.mov");
    EXPECT_EQ(url.path(), "/home/me/My Clips/caf\u00E9 #1.mov");
    // The path stays decoded while the text is encoded: a space becomes %20, é becomes its two
    // UTF-8 bytes %C3%A9, and # becomes %23 because it would otherwise start a fragment.
    EXPECT_EQ(url.absoluteString(), "file:///home/me/My%20Clips/caf%C3%A9%20%231.mov");
    EXPECT_EQ(url.scheme(), "file");

    const auto parsed = Url::fromString(url.absoluteString());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->isFileURL());
    EXPECT_EQ(*parsed, url);

    // The trailing slash survives in the text as the mark of a directory, while path() drops it
    // and also merges doubled slashes.
    EXPECT_EQ(Url::fromFilePath("/tmp/dir/").absoluteString(), "file:///tmp/dir/");
    EXPECT_EQ(Url::fromFilePath("/tmp//a/").path(), "/tmp/a");
}

TEST(Url, FileUrlTextRoundTripsEveryPathByte)
{
    // File names are bytes: text that is not UTF-8 must come back unchanged.
    const std::string paths[] = {"/media/clip\xFF\xFE.mov", "/media/100%.mov", "/media/a?b#c;d.mov",
                                 "/media/caf\u00E9/", "/media/%41"};
    // A literal percent sign has to be encoded too, or the file name %41 would come back as the
    // letter A.
    for (const std::string& path : paths) {
        const Url url = Url::fromFilePath(path);
        const auto parsed = Url::fromString(url.absoluteString());
        ASSERT_TRUE(parsed.has_value()) << url.absoluteString();
        EXPECT_EQ(*parsed, url) << url.absoluteString();
        // Compared with url.path() and not with the input, because path() has already dropped the
        // trailing slash of one entry.
        EXPECT_EQ(parsed->path(), url.path()) << url.absoluteString();
    }
    // A NUL byte would cut the path short in every file-system call.
    EXPECT_FALSE(Url::fromString("file:///media/a.mov%00.txt").has_value());
}

TEST(Url, RelativeAndEmptyPathsResolveAgainstTheCurrentDirectory)
{
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(Url::fromFilePath("clip.mkv").path(), cwd + "/clip.mkv");
    // An empty path means the current directory itself and is marked as a directory; only a
    // default-constructed Url is empty.
    const Url empty = Url::fromFilePath("");
    EXPECT_TRUE(empty.isFileURL());
    EXPECT_EQ(empty.path(), cwd);
    EXPECT_TRUE(empty.hasDirectoryPath());
    EXPECT_TRUE(Url().isEmpty());
    EXPECT_FALSE(empty.isEmpty());
}

TEST(Url, AbsoluteUrlTexts)
{
    const auto url = Url::fromString("https://example.com/media/a%20b.mp4?x=1");
    // Stops here on failure, since reading an empty optional below would be undefined.
    ASSERT_TRUE(url.has_value());
    EXPECT_FALSE(url->isFileURL());
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "example.com");
    // The path is decoded and excludes the query, which is why the extension is mp4;
    // absoluteString() keeps both the encoding and the query.
    EXPECT_EQ(url->path(), "/media/a b.mp4");
    EXPECT_EQ(url->lastPathComponent(), "a b.mp4");
    EXPECT_EQ(url->pathExtension(), "mp4");
    EXPECT_EQ(url->absoluteString(), "https://example.com/media/a%20b.mp4?x=1");
    EXPECT_EQ(url->deletingLastPathComponent().path(), "/media");

    const auto s3 = Url::fromString("s3://bucket/key/clip.mxf");
    ASSERT_TRUE(s3.has_value());
    EXPECT_EQ(s3->pathExtension(), "mxf");

    // Text without a scheme is refused even when it is an absolute path, and so is a file URL that
    // names another host.
    for (const char* bad : {"", "relative/path.mov", "/abs/path.mov", "://nothing", "file://remotehost/a.mov"})
        EXPECT_FALSE(Url::fromString(bad).has_value()) << bad;
}

TEST(Url, AppendingAndDeleting)
{
    const Url dir = Url::fromFilePath("/tmp/cache");
    const Url file = dir.appendingPathComponent("entry.plist");
    EXPECT_EQ(file.path(), "/tmp/cache/entry.plist");
    EXPECT_EQ(file.deletingPathExtension().path(), "/tmp/cache/entry");
    // Replacing an extension takes two steps: entry.plist becomes entry, then entry.bin.
    EXPECT_EQ(file.deletingPathExtension().appendingPathExtension("bin").path(), "/tmp/cache/entry.bin");
    // Appending to the root must not double the slash.
    EXPECT_EQ(Url::fromFilePath("/").appendingPathComponent("a").path(), "/a");
    // The flag marks the new component as a directory, which adds the slash. dir still has its
    // first value, since appending returns a new Url.
    EXPECT_EQ(dir.appendingPathComponent("sub", true).absoluteString(), "file:///tmp/cache/sub/");
}

// Overrides all four accessors with distinct values, so a test can tell which one a result came
// from.
class DecoderFailure : public platform::Error {
public:
    std::string description() const override { return "decoder failed"; }
    std::string localizedDescription() const override { return "The decoder failed."; }
    std::string errorDomain() const override { return "com.example.Decoder"; }
    std::int64_t errorCode() const override { return 4; }
};

// Overrides only description(), leaving the localized text and what() to the base class.
class PlainFailure : public platform::Error {
public:
    std::string description() const override { return "plain"; }
};

TEST(Error, DescriptionsAndPlatformView)
{
    const PlainFailure plain;
    EXPECT_EQ(plain.localizedDescription(), "plain");
    EXPECT_STREQ(plain.what(), "plain");

    // Thrown and caught as std::exception to show that what() works through the standard base.
    try {
        throw DecoderFailure();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "decoder failed");
        // current_exception() refers to the object being handled, so the domain and code survive
        // although the handler names only the base type. It has to be called inside the handler.
        const PlatformError viewed = platform::toPlatformError(std::current_exception());
        EXPECT_EQ(viewed.domain(), "com.example.Decoder");
        EXPECT_EQ(viewed.code(), 4);
        EXPECT_EQ(viewed.localizedDescription(), "The decoder failed.");
    }

    // The user-info entry supplies the localized message, which then appears twice in the
    // description: once in quotes and once in the listing.
    const PlatformError engine("MediaPlayerEngine", -1,
                               {{std::string(platform::NSLocalizedDescriptionKey), std::string("FFmpeg could not read media info")}});
    EXPECT_EQ(engine.localizedDescription(), "FFmpeg could not read media info");
    EXPECT_EQ(engine.description(),
              "Error Domain=MediaPlayerEngine Code=-1 \"FFmpeg could not read media info\" "
              "UserInfo={NSLocalizedDescription=FFmpeg could not read media info}");

    const PlatformError bare("MediaPlayerEngine", -1);
    EXPECT_TRUE(bare.userInfo().empty());
    // Without that entry the message is a general sentence built from the domain and code, with a
    // typographic apostrophe.
    EXPECT_EQ(bare.localizedDescription(), "The operation couldn\u2019t be completed. (MediaPlayerEngine error -1.)");

    // For an ordinary standard exception, the what() text becomes the localized message.
    const PlatformError fromStd = platform::toPlatformError(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_EQ(fromStd.localizedDescription(), "boom");
}

TEST(Error, ErrnoMapsToFileErrorCodes)
{
    // The domain and code say what kind of failure it was; the text a user
    // reads is the system's own, the same whatever the locale.
    struct Case {
        int err;
        std::string_view domain;
        std::int64_t code;
        std::string_view text;
    };
    // ENOENT and ENOTDIR share code 260, and EACCES and EPERM share 257, yet each keeps its own
    // text. The other values stay in the POSIX domain with errno itself as the code, including -1,
    // which no system error uses.
    const Case cases[] = {
        {ENOENT, platform::NSCocoaErrorDomain, 260, "No such file or directory"},
        {ENOTDIR, platform::NSCocoaErrorDomain, 260, "Not a directory"},
        {EACCES, platform::NSCocoaErrorDomain, 257, "Permission denied"},
        {EPERM, platform::NSCocoaErrorDomain, 257, "Operation not permitted"},
        {EIO, platform::NSPOSIXErrorDomain, EIO, "Input/output error"},
        {EMFILE, platform::NSPOSIXErrorDomain, EMFILE, "Too many open files"},
        {-1, platform::NSPOSIXErrorDomain, -1, "Unknown error -1"},
    };
    for (const Case& c : cases) {
        const PlatformError e = PlatformError::fromErrno(c.err, "/media/clip.mov");
        EXPECT_EQ(e.domain(), c.domain) << c.err;
        EXPECT_EQ(e.code(), c.code) << c.err;
        // The path is stored in the user info and stays out of the message.
        EXPECT_EQ(e.userInfoString(platform::NSFilePathErrorKey), "/media/clip.mov");
        EXPECT_EQ(e.localizedDescription(), c.text) << c.err;
        EXPECT_EQ(platform::localizedDescription(std::make_exception_ptr(e)), c.text) << c.err;
    }
    const PlatformError missing = PlatformError::fromErrno(ENOENT);
    // Stops before the null pointer would be dereferenced. The underlying error keeps the exact
    // errno, which the shared codes above would lose.
    ASSERT_NE(missing.underlyingError(), nullptr);
    EXPECT_EQ(missing.underlyingError()->domain(), platform::NSPOSIXErrorDomain);
    EXPECT_EQ(missing.underlyingError()->code(), ENOENT);
    // With no path given the key is absent, not present with an empty value.
    EXPECT_FALSE(missing.userInfoString(platform::NSFilePathErrorKey).has_value());
}

// The texts do not follow the locale the environment names (Qt sets it from
// the environment at start-up).
TEST(Error, ErrnoTextsDoNotFollowTheLocale)
{
    // A null locale only queries the current setting. The returned storage may be overwritten by
    // the next setlocale() call, so the name is copied into a string first.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    for (const char* name : {"C.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        // setlocale() returns null for a locale that is not installed and changes nothing; that
        // name is skipped, so how much is checked depends on the machine.
        if (std::setlocale(LC_ALL, name) == nullptr)
            continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(PlatformError::fromErrno(EACCES, "/m/a.mov").localizedDescription(), "Permission denied");
        EXPECT_EQ(PlatformError::posix(EIO).localizedDescription(), "Input/output error");
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow. Failed
    // EXPECT checks do not return early, so this line is still reached.
    std::setlocale(LC_ALL, saved.c_str());
}

} // namespace
