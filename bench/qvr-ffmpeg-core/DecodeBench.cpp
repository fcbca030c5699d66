// Decoding throughput and seek latency of the native core next to FFmpeg's
// own command-line tool on the same 1080p H.264 clip, in one run.
//
//   qvr_ffmpeg_core_bench [--threads=N] [google benchmark flags]
#include "qvr_ffmpeg_core.h"
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using qvr_ffmpeg_core::testing::runTool;
using Clock = std::chrono::steady_clock;

int g_threads = 4;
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
    const std::string threads = std::to_string(g_threads);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        runTool({"ffmpeg", "-v", "error", "-nostdin", "-threads", threads, "-i", clip(), "-map", "0:v:0", "-pix_fmt",
                 "bgra", "-f", "null", "-"});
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
    const auto t0 = Clock::now();
    runTool({"ffmpeg", "-v", "error", "-nostdin", "-threads", std::to_string(g_threads), "-ss", ss, "-i", clip(),
             "-map", "0:v:0", "-frames:v", "1", "-pix_fmt", "bgra", "-f", "null", "-"});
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

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--threads=", 10) == 0)
            g_threads = std::max(1, std::atoi(argv[i] + 10));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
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
    return 0;
}
