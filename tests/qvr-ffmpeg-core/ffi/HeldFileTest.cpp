// A decoder of a file its caller holds open reads that file, whatever becomes
// of its name.
#include "qvr_ffmpeg_core.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"
#include "tests/support/PlainUser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace qvr_ffmpeg_core::testing {
namespace {

namespace fs = std::filesystem;

// Renamed or deleted once the decoder is made, or its read permission taken
// (by a plain user: root reads it whatever its permissions), its caller's
// descriptor closed: the decoder opens, reads, seeks and prefetches the held
// file, never opening a path to reach it. A playlist held so finds its
// segments beside the name it was opened with.
TEST(CInterfaceHeldFile, ReadsTheHeldFileWhateverBecomesOfItsName)
{
    enum class Then { renamed, deleted, unreadable };
    const struct {
        const char* name;
        bool playlist;
        Then then;
    } cases[] = {
        {"file renamed", false, Then::renamed},
        {"file deleted", false, Then::deleted},
        {"file made unreadable", false, Then::unreadable},
        {"playlist made unreadable", true, Then::unreadable},
        {"playlist renamed", true, Then::renamed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = fs::temp_directory_path() / ("qvr-held-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::path path;
        if (c.playlist) {
            fs::copy_file(mediaPath("h264_copy.ts"), dir / "seg.ts");
            path = dir / "list.m3u8";
            std::ofstream(path) << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2,\nseg.ts\n#EXT-X-ENDLIST\n";
        } else {
            path = dir / "clip.mkv";
            fs::copy_file(mediaPath("h264_vorbis.mkv"), path);
        }

        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        QvrDecoder* d = qvr_decoder_create_held(path.c_str(), fd, nullptr);
        ::close(fd);
        ASSERT_NE(d, nullptr) << qvr_get_last_error();
        if (c.then == Then::renamed)
            fs::rename(path, dir / "renamed");
        else if (c.then == Then::deleted)
            fs::remove(path);
        else
            fs::permissions(path, fs::perms::none);
        std::optional<testsupport::ActingAsPlainUser> plainUser(std::in_place);
        ASSERT_EQ(plainUser->failure(), "");
        if (c.then == Then::unreadable)
            ASSERT_NE(::access(path.c_str(), R_OK), 0) << "the file is still readable by its name";

        EXPECT_EQ(qvr_decoder_prepare(d), QvrResult::Success) << qvr_get_last_error();
        QvrFrame* frame = nullptr;
        EXPECT_EQ(qvr_decoder_get_frame_at(d, 1000000, 40000, &frame), QvrResult::Success) << qvr_get_last_error();
        EXPECT_NE(frame, nullptr);
        qvr_frame_release(frame);
        frame = nullptr;
        EXPECT_EQ(qvr_decoder_seek_precise(d, 500000, &frame), QvrResult::Success) << qvr_get_last_error();
        EXPECT_NE(frame, nullptr);
        qvr_frame_release(frame);
        // The prefetch workers open the file themselves.
        EXPECT_EQ(qvr_decoder_start_prefetch(d, 1, 1.0), QvrResult::Success) << qvr_get_last_error();
        EXPECT_EQ(qvr_decoder_stop_prefetch(d), QvrResult::Success);
        qvr_decoder_destroy(d);
        plainUser.reset();
        fs::remove_all(dir);
    }
}

TEST(CInterfaceHeldFile, ABadDescriptorIsRefused)
{
    std::thread([] {
        EXPECT_EQ(qvr_decoder_create_held(mediaPath("h264_vorbis.mkv").c_str(), -1, nullptr), nullptr);
        EXPECT_STREQ(qvr_get_last_error(), "Invalid file descriptor");
        EXPECT_EQ(qvr_decoder_create_held(nullptr, 0, nullptr), nullptr);
    }).join();
}

} // namespace
} // namespace qvr_ffmpeg_core::testing
