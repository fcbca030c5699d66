#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Foundation/OpenedFile.h"
#include "Platform/Foundation/Url.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetReader.h"
#include "Platform/Media/AssetReaderTrackOutput.h"
#include "tests/support/PlainUser.h"

using namespace platform::media;
namespace fs = std::filesystem;

namespace {

std::string media(const std::string& name)
{
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

class HeldFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("held-file-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

// Only a regular file is held; anything else is left to the readers' own
// checks, and a FIFO does not hold the opening.
TEST_F(HeldFileTest, OnlyARegularFileIsHeld)
{
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::copy_file(media("h264_copy.ts"), dir_ / "clip.ts");
    EXPECT_FALSE(platform::OpenedFile::open((dir_ / "fifo").string()));
    EXPECT_FALSE(platform::OpenedFile::open(dir_.string()));
    EXPECT_FALSE(platform::OpenedFile::open((dir_ / "missing.ts").string()));

    const auto held = platform::OpenedFile::open((dir_ / "clip.ts").string());
    ASSERT_TRUE(held);
    EXPECT_EQ(held->path(), (dir_ / "clip.ts").string());
    EXPECT_EQ(platform::OpenedFile::openedPathOf(held->readerPath()), held->path());
    EXPECT_FALSE(platform::OpenedFile::openedPathOf(held->path()));
}

// An asset of a URL read through its held file reads that file after the
// path was renamed or deleted, or its read permission taken (by a plain user:
// root reads it whatever its permissions), and reports the path it was
// opened with: nothing opens a path to reach the file again. A playlist finds
// its segments beside that path (FFmpeg resolves them against the name it
// opens), and a playlist's entries are still limited to local files.
TEST_F(HeldFileTest, AnAssetReadsTheHeldFileAfterItsPathIsRenamedOrDeletedOrItsPermissionTaken)
{
    enum class Then { renamed, deleted, unreadable };
    const struct {
        const char* name;
        const char* playlist;  // the segment line; none: a plain file
        Then then;
        bool reads;
    } cases[] = {
        {"file renamed", nullptr, Then::renamed, true},
        {"file deleted", nullptr, Then::deleted, true},
        {"file made unreadable", nullptr, Then::unreadable, true},
        {"playlist renamed", "seg.ts", Then::renamed, true},
        {"playlist deleted", "seg.ts", Then::deleted, true},
        {"playlist made unreadable", "seg.ts", Then::unreadable, true},
        {"playlist naming a segment over the network", "http://127.0.0.1:9/seg.ts", Then::renamed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::path path;
        if (c.playlist != nullptr) {
            fs::copy_file(media("h264_copy.ts"), dir_ / "seg.ts");
            path = dir_ / "list.m3u8";
            std::ofstream(path) << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2,\n" << c.playlist << "\n#EXT-X-ENDLIST\n";
        } else {
            path = dir_ / "clip.mp4";
            fs::copy_file(media("h264_aac_25fps_tc.mp4"), path);
        }
        auto held = platform::OpenedFile::open(path.string());
        ASSERT_TRUE(held);
        const auto url = platform::Url::fromFilePath(path.string()).readingThrough(held);
        held.reset();  // the URL keeps it open
        if (c.then == Then::renamed)
            fs::rename(path, dir_ / "renamed");
        else if (c.then == Then::deleted)
            fs::remove(path);
        else
            fs::permissions(path, fs::perms::none);
        testsupport::ActingAsPlainUser plainUser;
        ASSERT_EQ(plainUser.failure(), "");
        if (c.then == Then::unreadable)
            ASSERT_NE(::access(path.c_str(), R_OK), 0) << "the file is still readable by its name";

        auto asset = Asset::make(url);
        EXPECT_EQ(asset->url().path(), path.string());
        const auto tracks = asset->tracks(MediaType::video);
        if (!c.reads) {
            EXPECT_TRUE(tracks.empty());
            continue;
        }
        ASSERT_FALSE(tracks.empty());
        auto reader = AssetReader::make(asset);
        auto output = AssetReaderTrackOutput::make(tracks.at(0), {});
        reader->addOutput(output);
        ASSERT_TRUE(reader->startReading());
        int samples = 0;
        while (output->copyNextSampleBuffer())
            ++samples;
        EXPECT_GT(samples, 10);
        EXPECT_EQ(reader->status(), AssetReader::Status::completed);
    }
}

} // namespace
