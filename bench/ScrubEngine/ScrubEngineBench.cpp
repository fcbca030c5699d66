// A simulated drag through the engine: 120 scrub requests over 2 s across a
// 1080p clip (H.264, the encoder's 250-frame GOP with B-frames), on the
// platform route (MP4) and the FFmpeg route (the same stream in Matroska).
// Reported per drag: frames shown, and the main thread's busy time per drag
// event (the request plus the deliveries it ran before the next event).
// Reference in the same run: the FFmpeg route decoding each request on the
// main thread (seek and frame-at-time per event).
//
// Also: the latency from a "," press to its picture for a back step across a
// keyframe (from the keyframe at frame 250 to frame 249, which needs the whole
// GOP before it decoded), on both routes. Reference in the same run: the
// ffmpeg tool decoding the 250 frames from the keyframe before it.
//
//   LumivexFeature_scrubengine_bench [--keep-media DIR] [google benchmark flags]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NumberedFrame.h"
#include "ScrubEngineSupport.h"

using namespace LumivexFeature;
using platform::MediaTime;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path mediaDir;
constexpr int kEvents = 120;
constexpr double kDragSeconds = 2.0;
constexpr int kFrames = 300;  // 25 fps, 12 s

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::pair<std::string, std::string> makeClips()
{
    const fs::path mp4 = mediaDir / "drag_1080p_gop250.mp4";
    const fs::path mkv = mediaDir / "drag_1080p_gop250.mkv";
    if (!fs::exists(mp4))
        run("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
            "\"color=c=black:size=1920x1080:rate=25,format=gray,"
            "geq=lum='if(lt(Y\\,H*2/3)\\,255*mod(floor(N/pow(2\\,floor(X*16/W)))\\,2)\\,60)'\" -frames:v "
            + std::to_string(kFrames) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 23 -f mp4 '"
            + mp4.string() + "'");
    if (!fs::exists(mkv))
        run("ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + mp4.string() + "' -c copy -f matroska '"
            + mkv.string() + "'");
    return {mp4.string(), mkv.string()};
}

// A view that draws what it is given: the BGRA picture is fetched (converted
// there when the scrub machinery has not done it already).
struct DrawingView final : RenderView {
    int shown = 0;
    std::optional<int> lastFrame;
    void displayImage(std::shared_ptr<const platform::video::VideoImage> image) override
    {
        ++shown;
        if (image)
            (void)image->bgraPixelBuffer();
        lastFrame = scrubtest::frameNumber(image);
    }
};

struct DragResult {
    int shown = 0;
    double maxMs = 0;
    double meanMs = 0;
    double requestMaxMs = 0;   // the scrub call alone
    double laterRequestMaxMs = 0;  // the same without the drag's first event
    int requestMaxEvent = -1;
    double deliveryMaxMs = 0;  // one delivery (drawing included)
    std::optional<int> lastFrame;
};

// Drag from frame 0 to frame 240 in 120 evenly timed events; between events
// the "main thread" runs what was delivered to it. After the last event the
// drag rests until the last frame is shown.
DragResult drag(const std::function<void(const MediaTime&)>& request, platform::ManualExecutor& main,
    DrawingView& view)
{
    DragResult result;
    const auto start = Clock::now();
    double totalMs = 0;
    for (int event = 0; event < kEvents; ++event) {
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(kDragSeconds * event / kEvents));
        // Deliveries that arrive before the event are part of its slot.
        double busy = 0;
        while (Clock::now() < due) {
            const auto t0 = Clock::now();
            if (main.runOne()) {
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                busy += ms;
                result.deliveryMaxMs = std::max(result.deliveryMaxMs, ms);
            }
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto t0 = Clock::now();
        request(MediaTime::make(2 * event, 25));
        const double requestMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (requestMs > result.requestMaxMs)
            result.requestMaxEvent = event;
        result.requestMaxMs = std::max(result.requestMaxMs, requestMs);
        if (event > 0)
            result.laterRequestMaxMs = std::max(result.laterRequestMaxMs, requestMs);
        busy += requestMs;
        result.maxMs = std::max(result.maxMs, busy);
        totalMs += busy;
    }
    const auto settle = Clock::now() + std::chrono::seconds(30);
    while (view.lastFrame != 2 * (kEvents - 1) && Clock::now() < settle)
        if (!main.runOne())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    result.meanMs = totalMs / kEvents;
    result.shown = view.shown;
    result.lastFrame = view.lastFrame;
    return result;
}

// Over all drags of a benchmark: the worst event, the mean of the means,
// the fewest frames shown.
struct Summary {
    double maxMs = 0;
    double meanSum = 0;
    double requestMaxMs = 0;
    double laterRequestMaxMs = 0;
    double deliveryMaxMs = 0;
    int drags = 0;
    int minShown = 1 << 30;
    bool lastOk = true;
};

void report(benchmark::State& st, Summary& s, const DragResult& r)
{
    s.maxMs = std::max(s.maxMs, r.maxMs);
    s.meanSum += r.meanMs;
    s.requestMaxMs = std::max(s.requestMaxMs, r.requestMaxMs);
    s.deliveryMaxMs = std::max(s.deliveryMaxMs, r.deliveryMaxMs);
    s.laterRequestMaxMs = std::max(s.laterRequestMaxMs, r.laterRequestMaxMs);
    ++s.drags;
    s.minShown = std::min(s.minShown, r.shown);
    s.lastOk = s.lastOk && r.lastFrame == 2 * (kEvents - 1);
    st.counters["frames_shown_min"] = s.minShown;
    st.counters["main_ms_max_per_event"] = s.maxMs;
    st.counters["main_ms_mean_per_event"] = s.meanSum / s.drags;
    st.counters["last_frame_ok"] = s.lastOk;
    st.counters["request_ms_max"] = s.requestMaxMs;
    st.counters["delivery_ms_max"] = s.deliveryMaxMs;
    st.counters["request_ms_max_after_first"] = s.laterRequestMaxMs;
}

// What the player does once at load: the first frame, through the same
// request path (this also makes the engine's scrub machinery).
void showFirstFrame(scrubengine::EngineFixture& f, DrawingView& view)
{
    f.engine->displayFirstFrame();
    scrubengine::pumpUntil(f.executor, [&] { return view.shown > 0; });
    view.shown = 0;
    view.lastFrame.reset();
}

void platformRoute(benchmark::State& st, const std::string& path)
{
    Summary summary;
    for (auto _ : st) {
        scrubengine::EngineFixture f;
        f.open(fs::path(path).filename().string());
        auto view = std::make_shared<DrawingView>();
        f.engine->setMetalView(view);
        f.engine->buildKeyframeIndexAsync();
        showFirstFrame(f, *view);
        const auto r = drag([&](const MediaTime& t) { f.engine->scrubToTime(t, [](auto) {}); }, f.executor, *view);
        report(st, summary, r);
    }
}

void ffmpegRoute(benchmark::State& st, const std::string& path)
{
    Summary summary;
    for (auto _ : st) {
        scrubengine::EngineFixture f;
        f.openWithFFmpeg(fs::path(path).filename().string());
        auto view = std::make_shared<DrawingView>();
        f.engine->setMetalView(view);
        showFirstFrame(f, *view);
        const auto r = drag([&](const MediaTime& t) { f.engine->scrubToTime(t, [](auto) {}); }, f.executor, *view);
        report(st, summary, r);
    }
}

// Reference: every drag event seeks and decodes on the calling thread.
void ffmpegOnTheCaller(benchmark::State& st, const std::string& path)
{
    Summary summary;
    for (auto _ : st) {
        scrubengine::EngineFixture f;
        f.openWithFFmpeg(fs::path(path).filename().string());
        auto view = std::make_shared<DrawingView>();
        auto* route = f.route.get();
        const auto r = drag(
            [&](const MediaTime& t) {
                auto buffer = route->seekFrame(t.seconds());
                if (!buffer)
                    buffer = route->getFrame(t.seconds(), 0.5);
                if (buffer)
                    view->displayImage(platform::video::VideoImage::make(buffer));
            },
            f.executor, *view);
        report(st, summary, r);
    }
}

// Reference: the same drag whose request only stores the time under a lock,
// the floor of what the machine's scheduling adds to a main-thread event.
void noiseFloor(benchmark::State& st)
{
    Summary summary;
    for (auto _ : st) {
        platform::ManualExecutor main;
        DrawingView view;
        std::mutex mutex;
        MediaTime stored;
        const auto r = drag(
            [&](const MediaTime& t) {
                std::lock_guard guard(mutex);
                stored = t;
                main.post([&view, t] { view.lastFrame = static_cast<int>(t.value); });
            },
            main, view);
        report(st, summary, r);
    }
}

// Median and worst of the latencies measured so far, as counters.
void latencyCounters(benchmark::State& st, std::vector<double> ms, const char* prefix = "")
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    st.counters[std::string(prefix) + "latency_ms_p50"] = ms[ms.size() / 2];
    st.counters[std::string(prefix) + "latency_ms_max"] = ms.back();
}

// One "," press on the keyframe at frame 250 until frame 249 is on screen.
// Each iteration opens the file afresh and first shows frame 250 by a step
// (as a user who stepped there), then presses.
void stepBackAcrossKeyframe(benchmark::State& st, const std::string& path, bool ffmpeg)
{
    std::vector<double> latencies;
    int wrong = 0;
    for (auto _ : st) {
        scrubengine::EngineFixture f;
        if (ffmpeg)
            f.openWithFFmpeg(fs::path(path).filename().string());
        else
            f.open(fs::path(path).filename().string());
        f.engine->buildKeyframeIndexAsync();
        if (f.step(stepTarget(10.0, 25, 0)) != 250)
            ++wrong;
        const std::size_t before = f.view->shown.size();
        const auto t0 = Clock::now();
        f.engine->stepFrames(-1, [](auto) {});
        scrubengine::pumpUntil(f.executor, [&] { return f.view->shown.size() > before; });
        // The picture as the screen would draw it.
        if (auto image = f.view->last())
            (void)image->bgraPixelBuffer();
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        st.SetIterationTime(seconds);
        latencies.push_back(seconds * 1000);
        if (f.view->shown.size() <= before || scrubtest::frameNumber(f.view->last()) != 249)
            ++wrong;
    }
    latencyCounters(st, latencies);
    st.counters["wrong_frames"] = wrong;
}

// Reference: the ffmpeg tool decoding frames 0 to 249 (the GOP before the
// keyframe), process start included.
void ffmpegDecodeFromKeyframe(benchmark::State& st, const std::string& path)
{
    std::vector<double> latencies;
    for (auto _ : st) {
        const auto t0 = Clock::now();
        run("ffmpeg -hide_banner -loglevel error -nostdin -threads 0 -i '" + path + "' -frames:v 250 -f null -");
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        st.SetIterationTime(seconds);
        latencies.push_back(seconds * 1000);
    }
    latencyCounters(st, latencies);
}

} // namespace

int main(int argc, char** argv)
{
    mediaDir = fs::temp_directory_path() / "lumivex-scrubengine-bench";
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--keep-media")
            mediaDir = argv[i + 1];
    fs::create_directories(mediaDir);
    const auto [mp4, mkv] = makeClips();
    // The fixture finds clips by name under the media folder.
    setenv("LUMIVEX_SCRUBENGINE_MEDIA", mediaDir.c_str(), 1);

    benchmark::RegisterBenchmark("drag/platform_route/1080p", platformRoute, mp4)
        ->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("drag/ffmpeg_route_pipeline/1080p", ffmpegRoute, mkv)
        ->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("reference/drag/store_request_only", noiseFloor)
        ->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("reference/drag/ffmpeg_decode_on_caller/1080p", ffmpegOnTheCaller, mkv)
        ->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("step_back_across_keyframe/platform_route/1080p", stepBackAcrossKeyframe, mp4, false)
        ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
    benchmark::RegisterBenchmark("step_back_across_keyframe/ffmpeg_route/1080p", stepBackAcrossKeyframe, mkv, true)
        ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
    benchmark::RegisterBenchmark("reference/ffmpeg_decode_from_keyframe/250_frames/1080p", ffmpegDecodeFromKeyframe, mp4)
        ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
