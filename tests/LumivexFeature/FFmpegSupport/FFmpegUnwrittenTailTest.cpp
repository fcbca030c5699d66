// A Matroska file allocated ahead of its download (its data, then tens of
// gigabytes of zeros) on the FFmpeg route: making an engine for it and
// drawing its waveform stop when the work is given up while the reads are in
// the zeros, instead of reading on through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <unistd.h>

#include "EngineTestSupport.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegEngineState.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegWaveformGenerator.h"
#include "Platform/Foundation/StopScope.h"
#include "QVRMediaHolder/Services/MediaAnalysisError.h"
#include "tests/support/BytesRead.h"

using enginetest::mediaPath;
using LumivexFeature::FFmpegRoute;
using LumivexFeature::MediaPlayerEngine;

namespace {

namespace fs = std::filesystem;

struct TailedFile {
    fs::path dir;
    fs::path path;
    std::int64_t dataBytes = 0;

    explicit TailedFile(const std::string& source)
    {
        std::string pattern = (fs::temp_directory_path() / "ffmpeg-tail-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder");
        dir = fs::canonical(pattern);
        path = dir / fs::path(source).filename();
        fs::copy_file(source, path);
        dataBytes = static_cast<std::int64_t>(fs::file_size(path));
        // Sparse: the zeros take no room on the disk.
        if (::truncate(path.c_str(), static_cast<off_t>(dataBytes + (std::int64_t {64} << 30))) != 0)
            throw std::runtime_error("cannot extend the file");
    }
    ~TailedFile()
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

struct Case {
    const char* name;
    // Runs the work under `stop`; true when it ended as given up.
    std::function<bool(const fs::path&, std::stop_token)> run;
};

TEST(FFmpegUnwrittenTail, WorkGivenUpInTheZerosEndsAtItsNextRead)
{
    LumivexFeature::installFFmpegRoute();
    const Case cases[] = {
        {"engine making",
         [](const fs::path& path, std::stop_token stop) {
             const platform::StopScope scope(std::move(stop));
             enginetest::Harness harness;
             try {
                 auto configuration = LumivexFeature::EngineConfiguration::defaultConfiguration();
                 auto engine = MediaPlayerEngine::makeWithFFmpeg(platform::Url::fromFilePath(path.string()),
                                                                 configuration, harness.environment());
                 engine->stop();
             } catch (const platform::OperationStopped&) {
                 return true;
             }
             return false;
         }},
        {"waveform",
         [](const fs::path& path, std::stop_token stop) {
             LumivexFeature::FFmpegWaveformGeneratorSource source;
             try {
                 source.generateWaveform(platform::Url::fromFilePath(path.string()), 100, {}, std::move(stop));
             } catch (const QVRMediaHolder::CancellationError&) {
                 return true;
             }
             return false;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TailedFile file(mediaPath("e2e_numbered_16s.mkv"));
        // Past what reading the data a few times over (the opening, the
        // analysis, a pass) can take, the work is reading the zeros (the file
        // is held open and read by position: no reading position to watch).
        const std::int64_t start = testsupport::bytesRead();
        const std::int64_t inTheZeros = start + 8 * file.dataBytes;
        std::stop_source stop;
        std::atomic<bool> done {false};
        auto work = std::async(std::launch::async, [&] {
            struct Done {
                std::atomic<bool>& done;
                ~Done() { done = true; }
            } mark {done};
            return c.run(file.path, stop.get_token());
        });
        while (!done && testsupport::bytesRead() <= inTheZeros)
            std::this_thread::yield();
        ASSERT_FALSE(done) << "the work ended before reading past the data";
        stop.request_stop();
        // It reads no further than its next read: far less than the run of
        // zeros a pass over the file gives up after by itself.
        std::int64_t furthest = 0;
        while (!done)
            furthest = std::max(furthest, testsupport::bytesRead());
        EXPECT_TRUE(work.get()) << "the work did not end as given up";
        EXPECT_LT(furthest, inTheZeros + (std::int64_t {64} << 20));
    }
    FFmpegRoute::setFactory({});
}

} // namespace
