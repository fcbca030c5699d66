// The keyframe index manager going while its build is held by the kernel: a
// local HLS playlist whose second segment is a FIFO nobody writes to, so the
// build's open of that segment does not return.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LumivexFeature/Engine/Scrubbing/KeyframeIndexManager.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetTrack.h"
#include "tests/support/AdoptedThreads.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Whether one of this process's threads waits in the kernel for a writer to
// open a FIFO it is opening for reading.
bool waitsForAFIFOWriter()
{
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
        std::ifstream wchan(task.path() / "wchan");
        std::string line;
        if (std::getline(wchan, line) && line.starts_with("wait_for_partner"))
            return true;
    }
    return false;
}

class HeldPlaylist : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("keyframe-held-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::copy_file(fs::path(LUMIVEX_TEST_MEDIA_DIR) / "h264_copy.ts", dir_ / "seg1.ts");
        ASSERT_EQ(::mkfifo((dir_ / "seg2.ts").c_str(), 0600), 0);
        std::ofstream(dir_ / "two.m3u8") << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:3,\nseg1.ts\n"
                                            "#EXTINF:10,\nseg2.ts\n#EXT-X-ENDLIST\n";
    }
    void TearDown() override
    {
        release();
        fs::remove_all(dir_);
    }
    // A writer lets the open return; it reads the end of the segment at once.
    void release()
    {
        const int fd = ::open((dir_ / "seg2.ts").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    fs::path playlist() const { return dir_ / "two.m3u8"; }

private:
    fs::path dir_;
};

// The engine drops its scrubbing (and with it the manager) on the main thread
// when another file opens: that must not wait for the held build. The build
// then runs on until the kernel lets it go, and its thread is joined at the
// end of `main`.
TEST_F(HeldPlaylist, AManagerGoesWithoutWaitingForItsHeldBuild)
{
    platform::endAdoptedThreads();
    const int before = testsupport::threadsNamed("keyframeindex");
    auto manager = std::make_unique<LumivexFeature::KeyframeIndexManager>();
    {
        const auto asset = platform::media::Asset::make(playlist().string());
        const auto tracks = asset->tracks(platform::media::MediaType::video);
        ASSERT_FALSE(tracks.empty());
        manager->build(asset, tracks.front());
    }
    ASSERT_TRUE(testsupport::eventually(waitsForAFIFOWriter));

    std::promise<void> destroyed;
    std::thread destroyer([&] {
        manager.reset();
        destroyed.set_value();
    });
    const bool returned = destroyed.get_future().wait_for(60s) == std::future_status::ready;
    if (!returned)
        release();  // the destroyer waits for the build: let it go so the test ends
    destroyer.join();
    ASSERT_TRUE(returned) << "the manager waited for its build held in the open of a FIFO";

    release();
    testsupport::expectJoinedAtTheEnd("keyframeindex", before, [] { return !waitsForAFIFOWriter(); });
}

} // namespace
