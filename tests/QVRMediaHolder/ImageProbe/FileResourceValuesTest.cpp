/*
 * Checks the values read from the file system for a path or an already opened file: size, dates
 * and a content type that follows the name's extension. The tests write small files into a
 * temporary directory, so the expected sizes and times are known. Errors are expected as Cocoa
 * file errors, and a special file as values without a size.
 */
#include "QVRMediaHolder/Services/FileResourceValues.h"

#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/OpenedFile.h"
#include "tests/QVRMediaHolder/support/MediaHolderTestSupport.h"

using QVRMediaHolder::FileResourceValues;

TEST(FileResourceValues, SizeDatesAndTypeOfAFile)
{
    mhtest::TempDir dir;
    const std::string path = dir.write("Clip.MOV", std::string(1234, 'x'));
    // Five seconds of slack on both sides allow for file times that are coarser than, or slightly
    // behind, the clock read here.
    const platform::Date before = platform::Date::now().addingTimeInterval(-5);
    const FileResourceValues values = FileResourceValues::read(platform::Url::fromFilePath(path));
    EXPECT_EQ(values.size, 1234u);
    // This has to be an ASSERT, because the next lines dereference the optional.
    ASSERT_TRUE(values.modificationDate);
    EXPECT_GT(*values.modificationDate, before);
    EXPECT_LT(*values.modificationDate, platform::Date::now().addingTimeInterval(5));
    if (values.creationDate) { // only where the file system keeps birth times
        EXPECT_GT(*values.creationDate, before);
    }
    // The bytes are just the letter x, so the type can come from nothing but the extension,
    // matched without regard to case.
    EXPECT_EQ(values.contentType, "com.apple.quicktime-movie");
}

// A URL read through its held file gives that file's values after its path
// was renamed, with the type its own name says.
TEST(FileResourceValues, AHeldFileIsReadWhereverItsPathWent)
{
    mhtest::TempDir dir;
    const std::string path = dir.write("Clip.mkv", std::string(4321, 'x'));
    // The file must be opened before the rename below; afterwards this path no longer leads to it.
    const auto url = platform::Url::fromFilePath(path).readingThrough(platform::OpenedFile::open(path));
    std::filesystem::rename(path, dir.file("renamed.bin"));
    const FileResourceValues values = FileResourceValues::read(url);
    EXPECT_EQ(values.size, 4321u);
    EXPECT_TRUE(values.modificationDate);
    // The type follows mkv from the URL, not bin from the name the file has now.
    EXPECT_EQ(values.contentType, FileResourceValues::contentTypeForExtension("mkv"));
}

TEST(FileResourceValues, FailuresAreTheFileSystemsErrors)
{
    mhtest::TempDir dir;
    try {
        FileResourceValues::read(platform::Url::fromFilePath(dir.file("missing.png")));
        // FAIL records the failure and returns from the test, so the handler below sees errors
        // from read alone.
        FAIL() << "no error";
    } catch (const platform::PlatformError& error) {
        EXPECT_EQ(error.domain(), platform::NSCocoaErrorDomain);
        EXPECT_EQ(error.code(), platform::NSFileReadNoSuchFileError);
    }
    // Not a regular file: values without a size, and no blocking on a FIFO.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    // Opening a FIFO for plain reading waits for a writer, and none ever comes here, so a blocking
    // open would hang the test.
    EXPECT_EQ(FileResourceValues::read(platform::Url::fromFilePath(dir.file("pipe"))).size, std::nullopt);
}

TEST(FileResourceValues, ContentTypesByExtension)
{
    EXPECT_EQ(FileResourceValues::contentTypeForExtension("jpg"), "public.jpeg");
    EXPECT_EQ(FileResourceValues::contentTypeForExtension("JPEG"), "public.jpeg");
    EXPECT_EQ(FileResourceValues::contentTypeForExtension("heif"), "public.heif");
    EXPECT_EQ(FileResourceValues::contentTypeForExtension("m2ts"), "public.avchd-mpeg-2-transport-stream");
    EXPECT_EQ(FileResourceValues::contentTypeForExtension("Wav"), "com.microsoft.waveform-audio");
    // An empty extension and an unknown one both give no type, rather than a generic one.
    EXPECT_EQ(FileResourceValues::contentTypeForExtension(""), std::nullopt);
    EXPECT_EQ(FileResourceValues::contentTypeForExtension("xyz"), std::nullopt);
}
