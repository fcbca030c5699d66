// Decoding throughput, seek latency and frame-step latency of the native core
// next to FFmpeg's own command-line tool on the same 1080p H.264 clip (250-
// picture GOPs with B-frames), in one run.
//
//   qvr_ffmpeg_core_bench [--threads=N] [google benchmark flags]
//
// Without --threads both sides run with their default thread count (the
// core's default configuration against the ffmpeg tool's default).
#include "qvr_ffmpeg_core.h"
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using qvr_ffmpeg_core::testing::runTool;
using Clock = std::chrono::steady_clock;

int g_threads = 0; // 0: each side's default
std::vector<double> g_stepBack, g_stepForward, g_cliStep;
double g_firstStepBack = 0;
// The same steps paced as a held arrow key repeats them (kStepGapMs apart).
std::vector<double> g_stepBackPaced, g_stepForwardPaced;
double g_firstStepBackPaced = 0;
constexpr int kStepGapMs = 40;
long g_stepPeakGrowthKb = 0;
size_t g_maxKeptBytes = 0;
size_t g_maxKeptPictures = 0;

// ffmpeg's thread option, or nothing for its default.
std::vector<std::string> cliThreads()
{
    if (g_threads == 0)
        return {};
    return {"-threads", std::to_string(g_threads)};
}

// The process's resident-set high-water mark in kB, and resetting it.
long peakRssKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}
long rssKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}
void resetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}
std::map<std::string, double> g_seconds; // best time per iteration of each benchmark
std::vector<double> g_ourSeek, g_cliSeek;

const std::string& clip()
{
    static const std::string path = [] {
        runTool({"bash", QVR_BENCH_CLIP_SCRIPT, QVR_BENCH_CLIP});
        return std::string(QVR_BENCH_CLIP);
    }();
    return path;
}

void record(const std::string& name, double seconds)
{
    auto it = g_seconds.find(name);
    if (it == g_seconds.end() || seconds < it->second)
        g_seconds[name] = seconds;
}

void BM_CoreDecodeToBgra(benchmark::State& state)
{
    qvr_ffmpeg_core::decoder::DecoderConfig config;
    config.threadCount = static_cast<uint32_t>(g_threads);
    int64_t frames = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto ctx = qvr_ffmpeg_core::decoder::FFmpegContext::open(clip(), config);
        int64_t n = 0;
        while (auto f = ctx->decode_next_frame()) {
            benchmark::DoNotOptimize(f->data.data());
            ++n;
        }
        frames = n;
        record("core", std::chrono::duration<double>(Clock::now() - t0).count());
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames) * state.iterations(),
                                               benchmark::Counter::kIsRate);
}

void BM_FfmpegCliDecodeToBgra(benchmark::State& state)
{
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-nostdin"};
        for (const auto& a : cliThreads())
            argv.push_back(a);
        for (const char* a : {"-i"})
            argv.push_back(a);
        argv.push_back(clip());
        for (const char* a : {"-map", "0:v:0", "-pix_fmt", "bgra", "-f", "null", "-"})
            argv.push_back(a);
        runTool(argv);
        record("ffmpeg", std::chrono::duration<double>(Clock::now() - t0).count());
    }
}

std::vector<int64_t> seekTargets()
{
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<int64_t> pick(0, 19900000);
    std::vector<int64_t> t(30);
    for (auto& v : t)
        v = pick(rng);
    return t;
}

// Runs ffmpeg's accurate seek to `t` (process start included) and returns
// its wall time in milliseconds.
double ffmpegSeekMs(int64_t t)
{
    char ss[32];
    std::snprintf(ss, sizeof ss, "%.6f", static_cast<double>(t) / 1e6);
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-nostdin"};
    for (const auto& a : cliThreads())
        argv.push_back(a);
    argv.push_back("-ss");
    argv.push_back(ss);
    argv.push_back("-i");
    argv.push_back(clip());
    for (const char* a : {"-map", "0:v:0", "-frames:v", "1", "-pix_fmt", "bgra", "-f", "null", "-"})
        argv.push_back(a);
    const auto t0 = Clock::now();
    runTool(argv);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Our precise seek and ffmpeg's, alternating target by target so that both
// see the same machine load (the build machine is shared and its load drifts).
void BM_SeekPreciseVsFfmpegCli(benchmark::State& state)
{
    const auto targets = seekTargets();
    QvrDecoderConfig config{true, {30, 100, 500, false}, static_cast<uint32_t>(g_threads), 0};
    QvrDecoder* d = qvr_decoder_create(clip().c_str(), &config);
    if (!d || qvr_decoder_prepare(d) != QvrResult::Success) {
        state.SkipWithError("cannot prepare the clip");
        qvr_decoder_destroy(d);
        return;
    }
    for (auto _ : state) {
        g_ourSeek.clear();
        qvr_decoder_clear_cache(d);
        g_cliSeek.clear();
        for (int64_t t : targets) {
            const auto t0 = Clock::now();
            QvrFrame* f = nullptr;
            qvr_decoder_seek_precise(d, t, &f);
            g_ourSeek.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            qvr_frame_release(f);
            g_cliSeek.push_back(ffmpegSeekMs(t));
        }
    }
    qvr_decoder_destroy(d);
}

constexpr int64_t kFrameUs = 40000; // the clip's 25 fps
// The picture times of the steps: back from 9.8 s (the end of the first
// GOP) and forward from 10.4 s (a few pictures into the second).
constexpr int kSteps = 100;
constexpr int64_t kBackFrom = 245 * kFrameUs;
constexpr int64_t kForwardFrom = 260 * kFrameUs;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Frame steps as the player makes them: frame requests one picture apart
// with half a picture's tolerance, through the C interface with the default
// configuration (its cache tiers included). The first step back lands after
// a precise seek, as after scrubbing or a pause. Argument: the pause between
// steps in milliseconds (0: back to back).
void BM_FrameStepsBackAndForward(benchmark::State& state)
{
    const int gapMs = static_cast<int>(state.range(0));
    auto& stepBack = gapMs ? g_stepBackPaced : g_stepBack;
    auto& stepForward = gapMs ? g_stepForwardPaced : g_stepForward;
    auto& firstStepBack = gapMs ? g_firstStepBackPaced : g_firstStepBack;
    const auto pause = [gapMs] {
        if (gapMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    };
    QvrDecoderConfig config{true, {30, 100, 500, true}, static_cast<uint32_t>(g_threads), 0};
    QvrDecoder* d = qvr_decoder_create(clip().c_str(), &config);
    if (!d || qvr_decoder_prepare(d) != QvrResult::Success) {
        state.SkipWithError("cannot prepare the clip");
        qvr_decoder_destroy(d);
        return;
    }
    for (auto _ : state) {
        stepBack.clear();
        stepForward.clear();
        qvr_decoder_clear_cache(d);
        const long rssBefore = rssKb();
        resetPeakRss();
        QvrFrame* f = nullptr;
        qvr_decoder_seek_precise(d, kBackFrom + kFrameUs, &f);
        qvr_frame_release(f);
        for (int i = 0; i < kSteps; ++i) {
            pause();
            const auto t0 = Clock::now();
            f = nullptr;
            qvr_decoder_get_frame_at(d, kBackFrom - i * kFrameUs, kFrameUs / 2, &f);
            const double ms = msSince(t0);
            if (!f) {
                state.SkipWithError("no picture for a step back");
                break;
            }
            qvr_frame_release(f);
            if (i == 0)
                firstStepBack = ms;
            else
                stepBack.push_back(ms);
        }
        f = nullptr;
        qvr_decoder_seek_precise(d, kForwardFrom, &f);
        qvr_frame_release(f);
        for (int i = 1; i <= kSteps; ++i) {
            pause();
            const auto t0 = Clock::now();
            f = nullptr;
            qvr_decoder_get_frame_at(d, kForwardFrom + i * kFrameUs, kFrameUs / 2, &f);
            const double ms = msSince(t0);
            if (!f) {
                state.SkipWithError("no picture for a step forward");
                break;
            }
            qvr_frame_release(f);
            stepForward.push_back(ms);
        }
        if (!gapMs)
            g_stepPeakGrowthKb = peakRssKb() - rssBefore;
    }
    qvr_decoder_destroy(d);
    if (gapMs)
        return;

    // The same steps on a bare decoding context, to read how many decoded
    // pictures it keeps and their bytes.
    qvr_ffmpeg_core::decoder::DecoderConfig bare;
    bare.threadCount = static_cast<uint32_t>(g_threads);
    auto ctx = qvr_ffmpeg_core::decoder::FFmpegContext::open(clip(), bare);
    ctx->build_keyframe_index();
    ctx->seek_precise(kBackFrom + kFrameUs);
    for (int i = 0; i < kSteps; ++i) {
        ctx->frame_at(kBackFrom - i * kFrameUs, kFrameUs / 2);
        g_maxKeptBytes = std::max(g_maxKeptBytes, ctx->kept_picture_bytes());
        g_maxKeptPictures = std::max(g_maxKeptPictures, ctx->kept_pictures());
    }
}

// ffmpeg's accurate seek to a sample of the same step targets.
void BM_FfmpegCliStepTargets(benchmark::State& state)
{
    for (auto _ : state) {
        g_cliStep.clear();
        for (int i = 0; i < kSteps; i += 10) {
            g_cliStep.push_back(ffmpegSeekMs(kBackFrom - i * kFrameUs));
            g_cliStep.push_back(ffmpegSeekMs(kForwardFrom + (i + 1) * kFrameUs));
        }
    }
}

// The first step into a cold GOP: a decoder just opened (its opening picture
// decoded, as the player shows it) asked for the frame before one late in a
// GOP, as a step back from there asks, beside the ffmpeg tool decoding from
// the GOP's key frame to the same picture (in its own pixel format, and
// converted to BGRA as the core hands pictures out). Alternating case by
// case, so both see the same load.
struct ColdStepCase {
    int keyframe; // frame numbers at 25 fps
    int target;
};
constexpr ColdStepCase kColdSteps[] = {{0, 239}, {250, 489}};
std::vector<double> g_coldStep, g_coldStepCli, g_coldStepCliBgra;

double ffmpegFromKeyframeMs(const ColdStepCase& c, bool bgra)
{
    char ss[32];
    std::snprintf(ss, sizeof ss, "%.6f", c.keyframe * (kFrameUs / 1e6));
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-nostdin"};
    for (const auto& a : cliThreads())
        argv.push_back(a);
    argv.insert(argv.end(), {"-ss", ss, "-i", clip(), "-map", "0:v:0", "-frames:v",
                             std::to_string(c.target - c.keyframe + 1)});
    if (bgra) {
        argv.push_back("-pix_fmt");
        argv.push_back("bgra");
    }
    for (const char* a : {"-f", "null", "-"})
        argv.push_back(a);
    const auto t0 = Clock::now();
    runTool(argv);
    return msSince(t0);
}

void BM_ColdStepVsFfmpegCli(benchmark::State& state)
{
    QvrDecoderConfig config{true, {30, 100, 500, true}, static_cast<uint32_t>(g_threads), 0};
    for (auto _ : state) {
        g_coldStep.clear();
        g_coldStepCli.clear();
        g_coldStepCliBgra.clear();
        for (int round = 0; round < 3; ++round) {
            for (const ColdStepCase& c : kColdSteps) {
                QvrDecoder* d = qvr_decoder_create(clip().c_str(), &config);
                if (!d || qvr_decoder_prepare(d) != QvrResult::Success) {
                    state.SkipWithError("cannot prepare the clip");
                    qvr_decoder_destroy(d);
                    return;
                }
                QvrFrame* f = nullptr;
                qvr_decoder_seek_precise(d, 0, &f);
                qvr_frame_release(f);
                f = nullptr;
                const auto t0 = Clock::now();
                qvr_decoder_get_frame_at(d, c.target * kFrameUs, kFrameUs / 2, &f);
                g_coldStep.push_back(msSince(t0));
                QvrFrameData data{};
                // The clip's pictures start 21 ms after its sound: the
                // picture within half a frame of the time is the answer.
                if (!f || (qvr_frame_get_data(f, &data), std::abs(data.pts_us - c.target * kFrameUs) > kFrameUs / 2))
                    state.SkipWithError("the cold step found the wrong picture");
                qvr_frame_release(f);
                qvr_decoder_destroy(d);
                g_coldStepCli.push_back(ffmpegFromKeyframeMs(c, false));
                g_coldStepCliBgra.push_back(ffmpegFromKeyframeMs(c, true));
            }
        }
    }
}

std::vector<double> g_prefetchStop, g_prefetchRestart;

// Prefetching forward from inside the first GOP: how long a stop and a
// restart hold the caller (and the decoder's lock) while a worker decodes.
void BM_PrefetchStopAndRestart(benchmark::State& state)
{
    QvrDecoderConfig config{true, {30, 100, 500, true}, static_cast<uint32_t>(g_threads), 0};
    QvrDecoder* d = qvr_decoder_create(clip().c_str(), &config);
    if (!d || qvr_decoder_prepare(d) != QvrResult::Success) {
        state.SkipWithError("cannot prepare the clip");
        qvr_decoder_destroy(d);
        return;
    }
    for (auto _ : state) {
        g_prefetchStop.clear();
        g_prefetchRestart.clear();
        QvrFrame* f = nullptr;
        qvr_decoder_seek_precise(d, 6000000, &f);
        qvr_frame_release(f);
        for (int i = 0; i < 20; ++i) {
            auto t0 = Clock::now();
            qvr_decoder_start_prefetch(d, 1, 1.0);
            g_prefetchRestart.push_back(msSince(t0));
            // Let the worker get into its decoding.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            t0 = Clock::now();
            qvr_decoder_stop_prefetch(d);
            g_prefetchStop.push_back(msSince(t0));
        }
    }
    qvr_decoder_destroy(d);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

} // namespace

BENCHMARK(BM_CoreDecodeToBgra)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegCliDecodeToBgra)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SeekPreciseVsFfmpegCli)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FrameStepsBackAndForward)->Arg(0)->Arg(kStepGapMs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ColdStepVsFfmpegCli)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FfmpegCliStepTargets)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PrefetchStopAndRestart)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--threads=", 10) == 0)
            g_threads = std::max(0, std::atoi(argv[i] + 10));
    qvr_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_threads == 0)
        std::printf("\nthreads: each side's default (core: automatic, ffmpeg: its default)\n");
    else
        std::printf("\nthreads: %d\n", g_threads);
    if (g_seconds.count("core") && g_seconds.count("ffmpeg"))
        std::printf("decode throughput, core / ffmpeg: %.3f (best of runs: core %.3f s, ffmpeg %.3f s)\n",
                    g_seconds["ffmpeg"] / g_seconds["core"], g_seconds["core"], g_seconds["ffmpeg"]);
    if (!g_ourSeek.empty())
        std::printf("seek_precise latency: median %.1f ms, p95 %.1f ms (%zu targets, alternating with ffmpeg)\n",
                    percentile(g_ourSeek, 0.5), percentile(g_ourSeek, 0.95), g_ourSeek.size());
    if (!g_cliSeek.empty())
        std::printf("ffmpeg -ss latency:   median %.1f ms, p95 %.1f ms (process start included)\n",
                    percentile(g_cliSeek, 0.5), percentile(g_cliSeek, 0.95));
    if (!g_stepBack.empty())
        std::printf("step back:    first %.1f ms; then median %.1f ms, p95 %.1f ms, max %.1f ms (%zu steps)\n",
                    g_firstStepBack, percentile(g_stepBack, 0.5), percentile(g_stepBack, 0.95),
                    percentile(g_stepBack, 1.0), g_stepBack.size());
    if (!g_stepForward.empty())
        std::printf("step forward: median %.1f ms, p95 %.1f ms, max %.1f ms (%zu steps)\n",
                    percentile(g_stepForward, 0.5), percentile(g_stepForward, 0.95), percentile(g_stepForward, 1.0),
                    g_stepForward.size());
    if (!g_stepBackPaced.empty())
        std::printf("paced %d ms apart: step back first %.1f ms; then median %.1f ms, p95 %.1f ms, max %.1f ms; "
                    "step forward median %.1f ms, p95 %.1f ms, max %.1f ms\n",
                    kStepGapMs, g_firstStepBackPaced, percentile(g_stepBackPaced, 0.5),
                    percentile(g_stepBackPaced, 0.95), percentile(g_stepBackPaced, 1.0),
                    percentile(g_stepForwardPaced, 0.5), percentile(g_stepForwardPaced, 0.95),
                    percentile(g_stepForwardPaced, 1.0));
    if (!g_cliStep.empty())
        std::printf("ffmpeg -ss T -frames:v 1 on the step targets: median %.1f ms, p95 %.1f ms (%zu targets)\n",
                    percentile(g_cliStep, 0.5), percentile(g_cliStep, 0.95), g_cliStep.size());
    if (!g_coldStep.empty())
        std::printf("cold step into a GOP (frames 239 and 489): core median %.1f ms, max %.1f ms; ffmpeg from the "
                    "key frame median %.1f ms, with -pix_fmt bgra median %.1f ms (%zu each, process start "
                    "included)\n",
                    percentile(g_coldStep, 0.5), percentile(g_coldStep, 1.0), percentile(g_coldStepCli, 0.5),
                    percentile(g_coldStepCliBgra, 0.5), g_coldStep.size());
    if (!g_prefetchStop.empty())
        std::printf("prefetch: start median %.1f ms, max %.1f ms; stop median %.1f ms, max %.1f ms (%zu restarts)\n",
                    percentile(g_prefetchRestart, 0.5), percentile(g_prefetchRestart, 1.0),
                    percentile(g_prefetchStop, 0.5), percentile(g_prefetchStop, 1.0), g_prefetchStop.size());
    if (std::getenv("QVR_BENCH_STEPS")) {
        std::printf("steps back (ms):");
        for (double v : g_stepBack)
            std::printf(" %.1f", v);
        std::printf("\nsteps forward (ms):");
        for (double v : g_stepForward)
            std::printf(" %.1f", v);
        std::printf("\npaced steps back (ms):");
        for (double v : g_stepBackPaced)
            std::printf(" %.1f", v);
        std::printf("\n");
    }
    if (g_maxKeptPictures)
        std::printf("steps: peak resident growth %.1f MB (cache tiers included); decoded pictures kept: at most "
                    "%zu, %.1f MB\n",
                    static_cast<double>(g_stepPeakGrowthKb) / 1024.0, g_maxKeptPictures,
                    static_cast<double>(g_maxKeptBytes) / (1024.0 * 1024.0));
    return 0;
}
