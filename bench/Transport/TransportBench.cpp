// The window's main thread while the user clicks and drags on the seek bar,
// on both routes (MP4: the platform's media framework; Matroska: the native
// decoding core), at 1080p and 2160p (H.264, the encoder's 250-frame GOP
// with B-frames, and a tone). A real window model (AppState) with its real
// engine, its real main-thread event loop and the SDL sound output.
//
// Measured: every event the main thread dispatches (the seek bar's calls,
// the engine's hand-overs, the time updates) is timed; the figure is the
// longest single one per scenario (a click, a drag of 60 events over 1 s,
// each paused and playing). Reference in the same run: what the old
// preparation after a scrub did on the main thread on the FFmpeg route, a
// precise seek to the same time with its picture converted for display.
//
// Also: after a seek while playing (the arrow key), when the new position's
// sound is first heard and when its first picture reaches the screen, on
// both routes; the gap is picture minus sound (above 0: the sound ran ahead).
//
//   lumivex_transport_bench MEDIA_DIR [--only 1080p|2160p] [--route mp4|mkv]
//
// Run under SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null (bench/run.sh
// does), so the sound plays at the device's pace without a sound card.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "LumivexFeature/Engine/FFmpegSupport/FFmpegEngineState.h"
#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "LumivexFeature/Engine/MediaPlayerEngineVideo.h"
#include "LumivexFeature/Engine/Scrubbing/FrameAccurateScrubbing.h"
#include "LumivexFeature/Models/AppState.h"
#include "LumivexFeature/Models/MediaPlayerEngineAdapter.h"
#include "Platform/Video/VideoImage.h"
#include "ZOZEZizaz/Public/DecoderConfiguration.h"
#include "ZOZEZizaz/Public/FFmpegDecoder.h"

using namespace LumivexFeature;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Times every event the main thread dispatches (outermost only).
class TimingApplication final : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth_++ > 0) {
            const bool r = QCoreApplication::notify(receiver, event);
            --depth_;
            return r;
        }
        // Named before: the event may delete its receiver.
        const char* what = receiver ? receiver->metaObject()->className() : "?";
        const auto t0 = Clock::now();
        inside.store(t0.time_since_epoch().count());
        const bool r = QCoreApplication::notify(receiver, event);
        inside.store(0);
        --depth_;
        record(msSince(t0), what);
        return r;
    }
    void record(double ms, const char* what)
    {
        if (std::string_view(what) == "nothing") {
            floorMs = std::max(floorMs, ms);
            return;
        }
        if (ms > maxMs) {
            maxMs = ms;
            longest = what;
        }
        ++events;
    }
    void reset()
    {
        maxMs = 0;
        floorMs = 0;
        events = 0;
        longest = "";
    }
    double maxMs = 0;
    double floorMs = 0;  // of the "nothing" events made alongside
    long events = 0;
    std::string longest;  // what the longest event was
    std::atomic<Clock::rep> inside {0};  // when the running event began; 0: none

private:
    int depth_ = 0;
};

TimingApplication* app = nullptr;

// A user event: the seek bar's call, timed as the event that carries it.
template <typename F>
void userEvent(const char* what, F&& f)
{
    const auto t0 = Clock::now();
    f();
    app->record(msSince(t0), what);
}

void pumpFor(double seconds)
{
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

bool pumpUntil(const std::function<bool()>& done, double limitSeconds = 60)
{
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limitSeconds));
    while (!done()) {
        if (Clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

// The screen: takes the picture as drawing would (in BGRA) and notes when.
struct Screen final : RenderView {
    std::mutex mutex;
    std::vector<Clock::time_point> shown;
    void displayImage(std::shared_ptr<const platform::video::VideoImage> image) override
    {
        if (image)
            (void)image->bgraPixelBuffer();
        std::lock_guard lock(mutex);
        shown.push_back(Clock::now());
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return shown.size();
    }
};

// Times reported by the engine (the frames shown while playing, the paused
// position), with when they came.
struct TimeProbe final : MediaPlayerEngineDelegate {
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, double>> times;
    std::weak_ptr<MediaPlayerEngineDelegate> inner;
    void engineDidFinishPlaying(MediaPlayerEngine& e) override
    {
        if (auto d = inner.lock())
            d->engineDidFinishPlaying(e);
    }
    void engineDidEncounterError(MediaPlayerEngine& e, const MediaError& error) override
    {
        std::fprintf(stderr, "engine error: %s\n", error.localizedDescription().c_str());
        if (auto d = inner.lock())
            d->engineDidEncounterError(e, error);
    }
    void engineDidUpdateTime(MediaPlayerEngine& e, double time) override
    {
        {
            std::lock_guard lock(mutex);
            times.emplace_back(Clock::now(), time);
        }
        if (auto d = inner.lock())
            d->engineDidUpdateTime(e, time);
    }
    std::optional<Clock::time_point> firstAtOrAfter(Clock::time_point since, double time)
    {
        std::lock_guard lock(mutex);
        for (const auto& [at, t] : times)
            if (at >= since && t >= time - 0.001 && t < time + 0.5)  // not a frame of the play before
                return at;
        return std::nullopt;
    }
};

struct Window {
    QTemporaryDir dir;
    std::optional<AppState> state;
    std::optional<QCoro::Task<>> load;
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();
    std::shared_ptr<TimeProbe> probe = std::make_shared<TimeProbe>();

    bool open(const std::string& path)
    {
        AppState::Environment environment;
        environment.debugLogPath = dir.filePath(QStringLiteral("debug.log")).toStdString();
        state.emplace(std::move(environment));
        load.emplace(state->loadMedia(platform::Url::fromFilePath(path)));
        if (!pumpUntil([&] { return state->isReadyForPlayback() && state->engine(); }))
            return false;
        auto engine = state->engine();
        engine->setMetalView(screen);
        probe->inner = engine->delegate();
        engine->setDelegate(probe);
        pumpFor(0.5);  // the first picture, the keyframe index, the waveform's start
        return true;
    }
    // Waits until the engine has carried out every transport request.
    void settle()
    {
        bool done = false;
        state->engine()->whenTransportDone([&] { done = true; });
        pumpUntil([&] { return done; });
    }
};

struct Scenario {
    std::string name;
    double maxMs = 0;
    long events = 0;
    std::string longest;
    double floorMs = 0;
};

// A click at `at`, then what follows it until the picture is there.
Scenario click(Window& w, double at, bool playing)
{
    if (playing) {
        w.state->play();
        pumpFor(1.0);
    }
    app->reset();
    userEvent("seek bar: begin", [&] { w.state->beginScrubbing(); });
    userEvent("seek bar: scrub", [&] { w.state->scrubToTime(at); });
    userEvent("seek bar: end", [&] { w.state->endScrubbing(); });
    pumpFor(0.3);
    w.settle();
    pumpFor(playing ? 1.0 : 0.3);
    Scenario s {std::string("click ") + (playing ? "playing" : "paused"), app->maxMs, app->events, app->longest};
    if (playing) {
        w.state->pause();
        w.settle();
        pumpFor(0.2);
    }
    return s;
}

// A drag of 60 events over one second from `from` to `to`.
Scenario drag(Window& w, double from, double to, bool playing)
{
    if (playing) {
        w.state->play();
        pumpFor(1.0);
    }
    app->reset();
    userEvent("seek bar: begin", [&] { w.state->beginScrubbing(); });
    const auto start = Clock::now();
    constexpr int kEvents = 60;
    for (int i = 0; i < kEvents; ++i) {
        const auto due = start + std::chrono::milliseconds(1000 * i / kEvents);
        while (Clock::now() < due)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double t = from + (to - from) * i / (kEvents - 1);
        userEvent("seek bar: scrub", [&] { w.state->scrubToTime(t); });
        // Beside each, an event that does nothing: the floor under the same load.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        userEvent("nothing", [] {});
    }
    userEvent("seek bar: end", [&] { w.state->endScrubbing(); });
    pumpFor(0.3);
    w.settle();
    pumpFor(playing ? 1.0 : 0.3);
    Scenario s {std::string("drag ") + (playing ? "playing" : "paused"), app->maxMs, app->events, app->longest,
                app->floorMs};
    if (playing) {
        w.state->pause();
        w.settle();
        pumpFor(0.2);
    }
    return s;
}

// Reference: the same pattern of 60 events over one second, each doing
// nothing, while the engine plays: what the machine's scheduling alone adds
// to a main-thread event.
Scenario floorWhilePlaying(Window& w)
{
    w.state->play();
    pumpFor(1.0);
    app->reset();
    const auto start = Clock::now();
    for (int i = 0; i < 60; ++i) {
        const auto due = start + std::chrono::milliseconds(1000 * i / 60);
        while (Clock::now() < due)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        userEvent("nothing", [] {});
    }
    pumpFor(1.0);
    Scenario s {"floor playing", app->maxMs, app->events, app->longest, app->floorMs};
    w.state->pause();
    w.settle();
    pumpFor(0.2);
    return s;
}

// A seek while playing: when the sound of the new position is first heard
// and when its first picture is on screen (ms after the request).
struct SeekGap {
    double soundMs = NAN;
    double pictureMs = NAN;
};

SeekGap seekWhilePlaying(Window& w, double target)
{
    w.state->play();
    pumpFor(1.5);
    auto engine = w.state->engine();
    std::atomic<bool> watching {true};
    std::atomic<double> soundMs {NAN};
    const auto t0 = Clock::now();
    const std::int64_t epoch = engine->playbackEpoch();
    // The sound's clock of the play that follows the seek, read every
    // millisecond off the main thread: heard once it passes the target by 5 ms.
    std::thread watcher([&] {
        while (watching.load()) {
            if (engine->playbackEpoch() != epoch) {
                if (const auto heard = engine->audioClockTime(); heard && *heard >= target + 0.005) {
                    soundMs.store(msSince(t0) - 5);
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    w.state->seek(target);
    pumpUntil([&] { return w.probe->firstAtOrAfter(t0, target).has_value() && !std::isnan(soundMs.load()); }, 20);
    watching.store(false);
    watcher.join();
    SeekGap gap;
    gap.soundMs = soundMs.load();
    if (const auto at = w.probe->firstAtOrAfter(t0, target))
        gap.pictureMs = std::chrono::duration<double, std::milli>(*at - t0).count();
    w.state->pause();
    w.settle();
    pumpFor(0.2);
    return gap;
}

// Reference: the precise seek and the conversion of its picture for display,
// on the calling thread (what the preparation after a scrub cost the main
// thread on the FFmpeg route before it moved to the transport thread).
double seekOnTheCaller(const std::string& path, double at)
{
    ZOZEZizaz::FFmpegDecoder decoder(platform::Url::fromFilePath(path), ZOZEZizaz::DecoderConfiguration::defaultConfig());
    decoder.prepare();
    const auto t0 = Clock::now();
    auto frame = decoder.seek(at);
    if (frame && frame->pixelBuffer())
        if (auto image = platform::video::VideoImage::make(frame->pixelBuffer()))
            image->prepareBGRA();
    return msSince(t0);
}

void makeClip(const fs::path& mp4, const fs::path& mkv, const std::string& size)
{
    if (!fs::exists(mp4)) {
        const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=" + size
            + ":rate=25:duration=12 -f lavfi -i sine=f=440:d=12:r=48000 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
              "-c:a aac -b:a 96k -ac 2 -f mp4 '" + mp4.string() + ".part' && mv '" + mp4.string() + ".part' '"
            + mp4.string() + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "could not make %s\n", mp4.c_str());
            std::exit(1);
        }
    }
    if (!fs::exists(mkv)) {
        const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + mp4.string()
            + "' -c copy -f matroska '" + mkv.string() + "'";
        if (std::system(command.c_str()) != 0)
            std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    TimingApplication application(argc, argv);
    app = &application;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MEDIA_DIR [--only 1080p|2160p]\n", argv[0]);
        return 2;
    }
    const fs::path dir = argv[1];
    std::string only, onlyRoute;
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--only")
            only = argv[i + 1];
        if (std::string(argv[i]) == "--route")
            onlyRoute = argv[i + 1];
    }
    fs::create_directories(dir);
    // LUMIVEX_BENCH_STALL_TRACE=1: the first main-thread event that runs past
    // 200 ms has the main thread's stack printed (by gdb) to standard error.
    std::thread stallTracer;
    std::atomic<bool> tracing {std::getenv("LUMIVEX_BENCH_STALL_TRACE") != nullptr};
    if (tracing.load())
        stallTracer = std::thread([&] {
            while (tracing.load()) {
                const auto began = application.inside.load();
                if (began != 0 && Clock::now().time_since_epoch().count() - began > 200'000'000) {
                    const std::string command = "gdb -p " + std::to_string(::getpid())
                        + " -batch -ex 'thread 1' -ex 'bt 30' 1>&2 2>/dev/null";
                    (void)std::system(command.c_str());
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    installWindowStateServices();
    installVideoPath();
    installFFmpegRoute();
    installFrameAccurateScrubbing();

    struct Size {
        const char* name;
        const char* size;
    };
    for (const Size size : {Size {"1080p", "1920x1080"}, Size {"2160p", "3840x2160"}}) {
        if (!only.empty() && only != size.name)
            continue;
        const fs::path mp4 = dir / (std::string("transport_") + size.name + "_gop250.mp4");
        const fs::path mkv = dir / (std::string("transport_") + size.name + "_gop250.mkv");
        makeClip(mp4, mkv, size.size);
        // Clicks and drags land mid-GOP (the key frames are at 0 s and 10 s).
        const double reference = seekOnTheCaller(mkv.string(), 7.0);
        std::printf("RESULT %s reference_seek_on_caller_ms %.1f\n", size.name, reference);
        for (const auto& [route, path] : {std::pair {"mp4", mp4}, std::pair {"mkv", mkv}}) {
            if (!onlyRoute.empty() && onlyRoute != route)
                continue;
            Window w;
            if (!w.open(path.string())) {
                std::printf("RESULT %s %s open_failed 1\n", size.name, route);
                continue;
            }
            std::vector<Scenario> scenarios;
            scenarios.push_back(click(w, 7.0, false));
            scenarios.push_back(drag(w, 2.0, 8.5, false));
            scenarios.push_back(click(w, 3.5, true));
            scenarios.push_back(drag(w, 8.5, 2.5, true));
            scenarios.push_back(floorWhilePlaying(w));
            for (const auto& s : scenarios) {
                std::printf("%s %s %-13s main thread: longest event %.1f ms (%s; %ld events; nothing-event "
                            "beside it %.1f ms)\n", size.name, route, s.name.c_str(), s.maxMs, s.longest.c_str(),
                            s.events, s.floorMs);
            }
            std::printf("RESULT %s %s main_max_ms_click %.1f\n", size.name, route,
                        std::max(scenarios[0].maxMs, scenarios[2].maxMs));
            std::printf("RESULT %s %s main_max_ms_drag %.1f\n", size.name, route,
                        std::max(scenarios[1].maxMs, scenarios[3].maxMs));
            std::printf("RESULT %s %s main_max_ms_floor %.1f\n", size.name, route,
                        std::max({scenarios[1].floorMs, scenarios[3].floorMs, scenarios[4].floorMs}));
            const auto gap = seekWhilePlaying(w, 6.52);
            std::printf("RESULT %s %s seek_sound_ms %.1f\n", size.name, route, gap.soundMs);
            std::printf("RESULT %s %s seek_picture_ms %.1f\n", size.name, route, gap.pictureMs);
            std::printf("RESULT %s %s seek_gap_ms %.1f\n", size.name, route, gap.pictureMs - gap.soundMs);
            std::fflush(stdout);
        }
    }
    tracing.store(false);
    if (stallTracer.joinable())
        stallTracer.join();
    return 0;
}
