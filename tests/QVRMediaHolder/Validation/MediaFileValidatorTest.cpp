/*
 * Checks that a media file is accepted or refused for the right reason before it is loaded. Real
 * files, links, pipes and sparse files in a temporary folder go through the validator under a
 * strict and a relaxed configuration, and a helper turns the thrown error into a comparable kind.
 * Several cases break more than one rule on purpose, so the kind reported also fixes the order of
 * the checks. Failures that are hard to produce on a real disk come from a file system object with
 * switches, handed to the validator.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Foundation/Error.h"
#include "QVRMediaHolder/Validation/MediaValidationError.h"
#include "QVRMediaHolder/Validation/MediaFileValidator.h"
#include "tests/QVRMediaHolder/support/MediaHolderTestSupport.h"

using namespace QVRMediaHolder;
using ErrorKind = MediaValidationError::Kind;
using mhtest::TempDir;

namespace {

// Runs the validation and gives the error kind, or nothing when it passed.
std::optional<ErrorKind> failureOf(const std::function<void()>& validate, std::string* text = nullptr)
{
    // Only validation errors are turned into a result; another exception type leaves this helper
    // and fails the test. On success the text is not touched, so a string reused between calls
    // still holds the earlier message.
    try {
        validate();
    } catch (const MediaValidationError& e) {
        if (text)
            *text = e.description();
        return e.kind();
    }
    return std::nullopt;
}

std::optional<ErrorKind> failureOf(const MediaValidationConfig& config, const std::string& path,
                                   std::string* text = nullptr)
{
    // The inner call takes a callable and so picks the other overload. A new validator is built
    // for each check, so nothing carries over between configurations.
    return failureOf([&] { MediaFileValidator(config).validate(path); }, text);
}

// As the tests below show, the defaults refuse unsafe paths and symbolic links and read the
// header, while the relaxed preset does none of these and allows larger files. Both still refuse
// missing, empty and non-regular files.
const MediaValidationConfig defaults = MediaValidationConfig::defaultConfig();
const MediaValidationConfig relaxed = MediaValidationConfig::relaxed();

class MediaFileValidatorTest : public mhtest::ScopeBalancedTest {
protected:
    // GoogleTest builds a new fixture for each test, so each one gets its own folder object and
    // file names can be used again.
    TempDir dir;
};

} // namespace

TEST_F(MediaFileValidatorTest, AcceptsAPlainMediaFileUnderBothPresets)
{
    const auto path = dir.write("clip.mp4", mhtest::mp4Header());
    EXPECT_EQ(failureOf(defaults, path), std::nullopt);
    EXPECT_EQ(failureOf(relaxed, path), std::nullopt);
}

TEST_F(MediaFileValidatorTest, PathSafetyRules)
{
    // This file has to exist, because the last row expects success and must get past the existence
    // check as well as the path check.
    const auto good = dir.write("a..b.mp4", mhtest::mp4Header());
    std::string text;
    struct Row {
        std::string path;
        std::optional<ErrorKind> expected;
    };
    // The third path leads back to the existing file, so its refusal comes from the ".." component
    // and not from a missing file. A component that starts with two dots is refused as well, as
    // "..hidden" and "..." show, while "a..b.mp4" passes because its dots are inside the name.
    const Row rows[] = {
        {"relative/missing.mp4", ErrorKind::unsafePathComponents}, // before the existence test
        {"", ErrorKind::unsafePathComponents},
        {dir.path().string() + "/../" + dir.path().filename().string() + "/a..b.mp4", ErrorKind::unsafePathComponents},
        {dir.path().string() + "/..hidden/x.mp4", ErrorKind::unsafePathComponents},
        {dir.path().string() + "/.../x.mp4", ErrorKind::unsafePathComponents},
        {good, std::nullopt}, // two dots inside a name pass
    };
    for (const auto& row : rows)
        EXPECT_EQ(failureOf(defaults, row.path), row.expected) << row.path;

    EXPECT_EQ(failureOf(defaults, "rel/x.mp4", &text), ErrorKind::unsafePathComponents);
    EXPECT_EQ(text, "Unsafe path components detected: rel/x.mp4");
    // Without the path check a relative path only fails when nothing is there.
    EXPECT_EQ(failureOf(relaxed, "relative/missing.mp4", &text), ErrorKind::fileNotFound);
    EXPECT_EQ(text, "File not found: relative/missing.mp4");
}

TEST_F(MediaFileValidatorTest, MissingFile)
{
    std::string text;
    const auto path = dir.file("nothing.mov");
    EXPECT_EQ(failureOf(defaults, path, &text), ErrorKind::fileNotFound);
    EXPECT_EQ(text, "File not found: " + path);
}

TEST_F(MediaFileValidatorTest, SymbolicLinks)
{
    const auto target = dir.write("target.mp4", mhtest::mp4Header());
    const auto link = dir.file("link.mp4");
    std::filesystem::create_symlink(target, link);
    std::string text;
    // The target is a valid file that would pass by itself, which leaves the link as the only
    // ground for refusal.
    EXPECT_EQ(failureOf(defaults, link, &text), ErrorKind::symbolicLinkNotAllowed);
    EXPECT_EQ(text, "Symbolic links are not allowed: " + link);
    EXPECT_EQ(failureOf(relaxed, link), std::nullopt);

    // The size is that of the file the link points to, not of the link.
    const auto empty = dir.write("empty.mp4", "");
    const auto emptyLink = dir.file("empty-link.mp4");
    std::filesystem::create_symlink(empty, emptyLink);
    // The relaxed preset is used so that the link check does not answer first and hide the size
    // result.
    EXPECT_EQ(failureOf(relaxed, emptyLink), ErrorKind::emptyFile);

    // A link to a directory is no media file, even when links are allowed.
    const auto dirLink = dir.file("dir-link.mp4");
    std::filesystem::create_directory(dir.file("folder"));
    std::filesystem::create_symlink(dir.file("folder"), dirLink);
    EXPECT_EQ(failureOf(relaxed, dirLink), ErrorKind::readError);

    // A dangling link names nothing.
    const auto dangling = dir.file("dangling.mp4");
    std::filesystem::create_symlink(dir.file("gone.mp4"), dangling);
    // The defaults forbid links, yet the answer is fileNotFound and not symbolicLinkNotAllowed, so
    // existence, judged through the link, is tested before the link itself.
    EXPECT_EQ(failureOf(defaults, dangling), ErrorKind::fileNotFound);
}

TEST_F(MediaFileValidatorTest, OnlyRegularFilesAreAccepted)
{
    // The directory has a media extension, so its type and not its name must cause the refusal.
    std::filesystem::create_directory(dir.file("movie.mov"));
    std::string text;
    EXPECT_EQ(failureOf(defaults, dir.file("movie.mov"), &text), ErrorKind::readError);
    EXPECT_TRUE(text.starts_with("Unable to read file: ")) << text;
    EXPECT_EQ(failureOf(relaxed, dir.file("movie.mov")), ErrorKind::readError);

    // A FIFO would block a header read forever; it is refused before that.
    const auto fifo = dir.file("pipe.wav");
    // Mode 0600 normally lets the owner read the pipe, so permissions are not what stops it. The
    // pipe is also empty, so readError instead of emptyFile shows that the file type is checked
    // before the size.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(failureOf(defaults, fifo, &text), ErrorKind::readError);
    EXPECT_EQ(text, "Unable to read file: " + fifo + " is not a regular file");
    EXPECT_EQ(failureOf(relaxed, fifo), ErrorKind::readError);
    // A device likewise says what is wrong with it.
    EXPECT_EQ(failureOf(relaxed, "/dev/null", &text), ErrorKind::readError);
    EXPECT_EQ(text, "Unable to read file: /dev/null is not a regular file");
}

TEST_F(MediaFileValidatorTest, EmptyFileFailsEvenWithoutSignatureChecks)
{
    const auto path = dir.write("empty.wav", "");
    std::string text;
    EXPECT_EQ(failureOf(defaults, path, &text), ErrorKind::emptyFile);
    EXPECT_EQ(text, "File is empty: " + path);
    EXPECT_EQ(failureOf(relaxed, path), ErrorKind::emptyFile);
}

TEST_F(MediaFileValidatorTest, SizeLimitOnSparseFiles)
{
    // This is 100 * 1024^3 bytes; the relaxed limit below is 500 * 1024^3.
    constexpr std::uint64_t limit = 107'374'182'400ULL;
    EXPECT_EQ(defaults.maxFileSize, limit);
    EXPECT_EQ(relaxed.maxFileSize, 536'870'912'000ULL);

    const auto atLimit = dir.write("at-limit.mp4", mhtest::mp4Header());
    // Growing a file with truncate writes no data, so on a file system with sparse files the 100
    // GB take up almost no disk space. The MP4 header at the start stays in place, which lets the
    // signature check read it.
    ASSERT_EQ(::truncate(atLimit.c_str(), static_cast<off_t>(limit)), 0) << errno;
    EXPECT_EQ(failureOf(defaults, atLimit), std::nullopt);

    const auto over = dir.write("over.mp4", mhtest::mp4Header());
    // A single byte more is refused while the exact limit passes, so the limit is inclusive.
    ASSERT_EQ(::truncate(over.c_str(), static_cast<off_t>(limit + 1)), 0) << errno;
    std::string text;
    EXPECT_EQ(failureOf(defaults, over, &text), ErrorKind::fileTooLarge);
    // Both figures read 100.00 because one byte in 1024^3 is lost when rounding to two decimals.
    EXPECT_EQ(text, "File too large: 100.00 GB (max: 100.00 GB)");
    EXPECT_EQ(failureOf(relaxed, over), std::nullopt);
}

TEST_F(MediaFileValidatorTest, SignatureCheckReadsTheHeaderButRejectsNoMismatch)
{
    struct Row {
        const char* name;
        std::string bytes;
    };
    // Binary contents are given with an explicit length, since a string made from a bare literal
    // would stop at the first NUL. The WAV row would shrink from 12 bytes to the 5 of "RIFF\x10".
    const Row rows[] = {
        {"three.mp4", "abc"},                                               // too short: unknown, passes
        {"tone.wav", std::string("RIFF\x10\0\0\0WAVE", 12)},                 // matching category
        {"song.mp4", std::string("\0\0\0\x18" "ftypM4A \0\0\0\0", 16)},     // audio header, video extension
        {"photo.mov", std::string("\xFF\xD8\xFF\xE0", 4)},                   // image header, video extension
        {"noext", mhtest::mp4Header()},                                      // unknown extension category
    };
    for (const auto& row : rows)
        EXPECT_EQ(failureOf(defaults, dir.write(row.name, row.bytes)), std::nullopt) << row.name;

    const MediaFileValidator validator(defaults);
    // These two files were written by the loop above, so the lines have to stay after it. song.mp4
    // is reported as M4A, which shows that the header decides and not the extension.
    EXPECT_EQ(validator.detectSignature(dir.file("tone.wav")), MediaFileSignature::Kind::wav);
    EXPECT_EQ(validator.detectSignature(dir.file("song.mp4")), MediaFileSignature::Kind::m4a);
}

TEST_F(MediaFileValidatorTest, DetectsEachSignatureRuleFromAFilesHeader)
{
    using Kind = MediaFileSignature::Kind;
    // The eight trailing NULs keep the file longer than the 12 header bytes even without a brand:
    // "moov" gives 4 + 4 + 8 = 16 bytes, and "ftyp" with a brand gives 20.
    auto box = [](const std::string& tag, const std::string& brand) {
        return std::string("\0\0\0\x18", 4) + tag + brand + std::string(8, '\0');
    };
    struct Row {
        const char* name;
        std::string bytes;
        Kind expected;
    };
    const Row rows[] = {
        {"a.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01", 12), Kind::jpeg},
        {"a.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\x0D", 12), Kind::png},
        {"a.gif", "GIF89a\x01\x00\x01\x00\x80\x00", Kind::gif},
        {"a.bmp", std::string("BM\x36\0\0\0\0\0\0\0\x36\0", 12), Kind::bmp},
        {"a.tif", std::string("II*\0\x08\0\0\0\0\0\0\0", 12), Kind::tiff},
        {"b.tif", std::string("MM\0*\0\0\0\x08\0\0\0\0", 12), Kind::tiff},
        {"a.flac", std::string("fLaC\0\0\0\x22\x10\0\x10\0", 12), Kind::flac},
        {"a.mp3", std::string("ID3\x04\0\0\0\0\0\0\0\0", 12), Kind::mp3},
        {"b.mp3", std::string("\xFF\xFB\x90\x64\0\0\0\0\0\0\0\0", 12), Kind::mp3},
        {"a.aac", std::string("\xFF\xF1\x50\x80\0\0\0\0\0\0\0\0", 12), Kind::mp3},
        {"a.webm", std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81", 12), Kind::mkv},
        {"a.avi", std::string("RIFF\x10\0\0\0AVI LIST", 16), Kind::avi},
        {"a.wav", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), Kind::wav},
        {"a.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), Kind::webp},
        {"a.aiff", std::string("FORM\0\0\0\x10" "AIFFCOMM", 16), Kind::aiff},
        {"a.mov", box("ftyp", "qt  "), Kind::mov},
        {"a.m4a", box("ftyp", "M4A "), Kind::m4a},
        {"a.heic", box("ftyp", "heic"), Kind::heic},
        {"a.mp4", box("ftyp", "isom"), Kind::mp4},
        {"b.mov", box("moov", ""), Kind::mov},
        {"c.mov", box("mdat", ""), Kind::mov},
        {"eight.mp4", std::string("\0\0\0\x18" "ftyp", 8), Kind::mp4},
        {"three.mp4", "abc", Kind::unknown},
        {"riff.wav", std::string("RIFF\x10\0\0\0ABCD", 12), Kind::unknown},
    };
    const MediaFileValidator validator(defaults);
    for (const auto& row : rows) {
        const auto path = dir.write(row.name, row.bytes);
        // Detection is asked for separately because validation reports no kind: a wrongly detected
        // file could still pass the check that follows.
        EXPECT_EQ(validator.detectSignature(path).kind(), row.expected) << row.name;
        // Mismatching categories are let through; every one of these files passes.
        EXPECT_EQ(failureOf(defaults, path), std::nullopt) << row.name;
    }
}

TEST_F(MediaFileValidatorTest, UrlsThatAreNotFilesAreNotValidated)
{
    // The path holds a ".." component that the defaults would refuse in a file path, so passing
    // shows that no path check is applied to a remote URL.
    const auto remote = platform::Url::fromString("https://example.com/../x.mp4");
    ASSERT_TRUE(remote);
    const MediaFileValidator validator(defaults);
    EXPECT_NO_THROW(validator.validate(*remote));
    EXPECT_EQ(validator.detectSignature(*remote), MediaFileSignature::Kind::unknown);
    // A file URL does go through the checks, so the missing file is reported, and the free
    // function below must give the same answer.
    EXPECT_EQ(failureOf([&] { validator.validate(platform::Url::fromFilePath(dir.file("none.mp4"))); }),
              ErrorKind::fileNotFound);
    EXPECT_EQ(failureOf([&] { validateForMediaLoading(platform::Url::fromFilePath(dir.file("none.mp4"))); }),
              ErrorKind::fileNotFound);
}

// MARK: failures staged through the file-system seam

namespace {

// Each switch makes one file system call fail, and the calls not switched go to the real
// implementation. A test can so fail a single step while the others see the actual file. With all
// switches off it behaves like its base class.
class StagedFileSystem : public MediaFileSystem {
public:
    bool unreadable = false;
    bool cannotOpen = false;
    bool readFails = false;
    bool attributesFail = false;
    bool linkUnknown = false;

    std::optional<bool> isSymbolicLink(const std::string& path) const override
    {
        // An empty optional means that the link state is unknown, which differs from a plain
        // false.
        if (linkUnknown)
            return std::nullopt;
        return MediaFileSystem::isSymbolicLink(path);
    }
    bool isReadable(const std::string& path) const override
    {
        return !unreadable && MediaFileSystem::isReadable(path);
    }
    Attributes attributes(const std::string& path) const override
    {
        if (attributesFail)
            throw platform::PlatformError::fromErrno(EACCES, path);
        return MediaFileSystem::attributes(path);
    }
    std::optional<platform::Data> readHeader(const std::string& path, std::size_t maxBytes) const override
    {
        // Failing to open is an empty optional and failing to read is an exception. The validator
        // tells them apart, as permissionDenied and readError, so the two must not be merged.
        if (cannotOpen)
            return std::nullopt;
        if (readFails)
            throw platform::PlatformError::fromErrno(EIO, path);
        return MediaFileSystem::readHeader(path, maxBytes);
    }
};

} // namespace

TEST_F(MediaFileValidatorTest, PermissionAndReadFailuresThroughTheSeam)
{
    const auto path = dir.write("clip.mp4", mhtest::mp4Header());
    // Each call gets a new file system object, so a switch set for one case does not reach the
    // next. The file itself is valid, which leaves the switch as the only possible cause of an
    // error.
    auto run = [&](const std::function<void(StagedFileSystem&)>& stage, const MediaValidationConfig& config,
                   std::string* text = nullptr) {
        auto fs = std::make_shared<StagedFileSystem>();
        stage(*fs);
        return failureOf([&] { MediaFileValidator(config, fs).validate(path); }, text);
    };
    std::string text;

    EXPECT_EQ(run([](auto& fs) { fs.unreadable = true; }, defaults, &text), ErrorKind::permissionDenied);
    EXPECT_EQ(text, "Permission denied: " + path);
    EXPECT_EQ(run([](auto& fs) { fs.unreadable = true; }, relaxed), ErrorKind::permissionDenied);

    // The header cannot be opened: permission denied; cannot be read: read error.
    EXPECT_EQ(run([](auto& fs) { fs.cannotOpen = true; }, defaults), ErrorKind::permissionDenied);
    EXPECT_EQ(run([](auto& fs) { fs.readFails = true; }, defaults, &text), ErrorKind::readError);
    EXPECT_TRUE(text.starts_with("Unable to read file: ")) << text;
    // Without signature checks the header is never read.
    EXPECT_EQ(run([](auto& fs) { fs.cannotOpen = true; }, relaxed), std::nullopt);

    // The relaxed preset does not read the header, so this error can only come from the
    // attributes.
    EXPECT_EQ(run([](auto& fs) { fs.attributesFail = true; }, relaxed, &text), ErrorKind::readError);
    // The expected text is built from the same error number and path, so the test does not depend
    // on how the system words the error.
    EXPECT_EQ(text, "Unable to read file: " + platform::PlatformError::fromErrno(EACCES, path).localizedDescription());

    // A link value that cannot be read lets the link check pass.
    EXPECT_EQ(run([](auto& fs) { fs.linkUnknown = true; }, defaults), std::nullopt);
}
