// Time from opening a video file to its first picture handed to the render
// view, as the window does it: the engine is made off the main thread, a
// player view is attached and asks for the first frame. Beside it, in the same
// run and alternating open by open: the ffmpeg tool decoding the file's first
// picture (process start included).
//
//   lumivex_first_picture_bench <file> [opens]
//
// Prints the median and worst of each and a machine-readable line per figure:
//   RESULT first_picture_ms <median>
//   RESULT ffmpeg_first_frame_ms <median>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "LumivexFeature/Engine/MediaPlayerEngineVideo.h"
#include "LumivexFeature/Engine/Scrubbing/FrameAccurateScrubbing.h"
#include "LumivexFeature/Views/PlayerView.h"
#include "Platform/Media/Asset.h"
#include "QVRMediaHolder/Core/MediaDescriptor.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

extern char** environ;

using namespace LumivexFeature;
using Clock = std::chrono::steady_clock;

namespace {

std::shared_ptr<const QVRMediaHolder::MediaHolder> videoHolder(const std::string& path)
{
    using namespace QVRMediaHolder;
    auto asset = platform::media::Asset::make(path);
    const auto url = platform::Url::fromFilePath(path);
    MediaDescriptor descriptor(MediaType::video, ContainerInfo("MPEG-4", url.pathExtension(), std::nullopt, false),
                               asset->duration(), 600, {}, {}, KeyframeHint::unknown, std::nullopt, std::nullopt,
                               std::nullopt, url.lastPathComponent(), "AVFoundation");
    return std::make_shared<MediaHolder>(MediaID(), MediaLocator::filePath(path), std::move(descriptor));
}

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// One open: from the start of loading to the first picture in the view, in
// milliseconds; negative when no picture came within 10 s.
double openToFirstPicture(const std::string& path)
{
    const auto t0 = Clock::now();
    std::shared_ptr<MediaPlayerEngine> engine;
    std::atomic<bool> made {false};
    std::thread maker([&] {
        try {
            engine = MediaPlayerEngine::make(videoHolder(path), EngineConfiguration::defaultConfiguration());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "engine creation failed: %s\n", e.what());
        }
        made = true;
    });
    // The window keeps its event loop running while the engine is made.
    while (!made) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    maker.join();
    if (!engine)
        return -1;
    PlayerView player(engine);
    player.resize(960, 600);
    player.show();
    // A short timer keeps the wait waking even when the delivery arrives
    // through a queue the event loop does not watch.
    QTimer tick;
    tick.start(1);
    double ms = -1;
    while (msSince(t0) < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (player.metalView()->currentFrame()) {
            ms = msSince(t0);
            break;
        }
    }
    engine->stop();
    return ms;
}

double ffmpegFirstFrameMs(const std::string& path)
{
    std::vector<std::string> args{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", path,
                                  "-frames:v", "1", "-f", "null", "-"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return msSince(t0);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file> [opens]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int opens = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    installVideoPath();
    installFrameAccurateScrubbing();

    std::vector<double> ours, reference;
    for (int i = 0; i < opens; ++i) {
        const double a = openToFirstPicture(path);
        const double b = ffmpegFirstFrameMs(path);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "open %d: %s\n", i, a < 0 ? "no first picture within 10 s" : "ffmpeg failed");
            return 1;
        }
        std::printf("open %d: first picture %.1f ms, ffmpeg first frame %.1f ms\n", i, a, b);
        ours.push_back(a);
        reference.push_back(b);
    }
    std::printf("RESULT first_picture_ms %.1f\n", median(ours));
    std::printf("RESULT first_picture_max_ms %.1f\n", *std::max_element(ours.begin(), ours.end()));
    std::printf("RESULT ffmpeg_first_frame_ms %.1f\n", median(reference));
    return 0;
}
