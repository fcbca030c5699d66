// The waveform analysis of a generated one-hour AAC file (48 kHz stereo)
// against `ffmpeg -i file -f null -` decoding the same file, in the same run.
// The ratio ffmpeg time ÷ analysis time is printed at the end (1.0 = as fast
// as ffmpeg's own decode pass; the aim is at least 0.8). The file is made
// once into the system's temporary folder and reused by later runs.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetTrack.h"
#include "Platform/Media/FormatDescription.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "QVRMediaHolder/Services/MediaAnalyzers.h"

// Times an in-process waveform analysis and a child ffmpeg process on the same audio file, so the
// two can be compared. Both benchmarks get the file's path from one function, which creates the
// file if needed before either timing loop starts. Each leaves its mean seconds per iteration in a
// namespace variable, and main reads the two after the benchmarks have run.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace QVRMediaHolder;

// Runs a program found through PATH and blocks until it ends. Returns its exit code, or -1 when it
// could not be started, could not be waited for, or did not exit normally, so a test against 0
// covers every failure.
int run(std::vector<std::string> args)
{
    std::vector<char*> argv;
    // The pointers refer into args, which must stay unchanged until the spawn; the list has to end
    // with a null pointer.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string& hourFile()
{
    // The static initialiser runs once per process. If it throws, the path stays unset and the
    // next call tries again.
    static const std::string path = [] {
        const fs::path file = fs::temp_directory_path() / "lumivex-analysis-bench-1h.m4a";
        if (!fs::exists(file)) {
            // Encoding goes to a separate name and is renamed only on success, so an interrupted
            // run can't leave a partial file that the exists check would accept.
            const fs::path part = file.string() + ".part.m4a";
            std::fprintf(stderr, "Generating %s (about a minute, once)...\n", file.c_str());
            const int rc = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=3600:sample_rate=48000", "-f", "lavfi", "-i",
                                "anoisesrc=duration=3600:sample_rate=48000:amplitude=0.1", "-filter_complex",
                                "[0][1]amerge=inputs=2", "-c:a", "aac", "-b:a", "128k", "-f", "mp4", part.string()});
            if (rc != 0)
                throw std::runtime_error("ffmpeg could not make the benchmark file");
            fs::rename(part, file);
        }
        return file.string();
    }();
    return path;
}

// Builds the descriptor by hand: codec and container are fixed to match the generated file, while
// duration, sample rate and channel count are read from the asset.
std::shared_ptr<MediaHolder> holderFor(const std::string& path)
{
    namespace media = platform::media;
    auto asset = media::Asset::make(path);
    std::vector<AudioTrackDescriptor> audio;
    for (const auto& track : asset->tracks(media::MediaType::audio)) {
        const auto& basic = track->formatDescriptions().front()->audioBasicDescription;
        audio.emplace_back(track->trackID(), 0, CodecInfo("aac ", "AAC"), basic->sampleRate, basic->channelCount,
                           std::nullopt, std::nullopt, std::nullopt, track->timeRange(), std::nullopt);
    }
    MediaDescriptor descriptor(MediaType::audio, ContainerInfo("mp4", "m4a", std::nullopt, false), asset->duration(),
                               600, {}, std::move(audio), KeyframeHint::unknown, std::nullopt, std::nullopt,
                               std::nullopt, "bench.m4a", "bench");
    return std::make_shared<MediaHolder>(MediaID(), MediaLocator::filePath(path), std::move(descriptor));
}

// Mean seconds per iteration; 0 means that benchmark has not run.
double analysisSeconds = 0;
double ffmpegSeconds = 0;

void BM_WaveformAnalyzerOneHourAAC(benchmark::State& state)
{
    auto holder = holderFor(hourFile());
    WaveformAnalyzer analyzer;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto data = analyzer.analyze(holder, 20, {}, {});
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(data.minSamples().data());
        state.counters["buckets"] = static_cast<double>(data.count());
    }
    analysisSeconds = total / static_cast<double>(state.iterations());
}
// The iteration count is fixed, so two runs of 3.0 s and 3.2 s give a mean of 3.1 s.
BENCHMARK(BM_WaveformAnalyzerOneHourAAC)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_FfmpegNullOneHourAAC(benchmark::State& state)
{
    const auto& file = hourFile();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", file, "-f", "null", "-"}) != 0)
            state.SkipWithError("ffmpeg failed");
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ffmpegSeconds = total / static_cast<double>(state.iterations());
}
// Wall time matters here because the decoding happens in a child process, whose CPU time is not
// this process's own.
BENCHMARK(BM_FfmpegNullOneHourAAC)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A filter may leave one benchmark out; its time is then 0 and no ratio is printed. With 8 s
    // for ffmpeg and 10 s for the analysis, the ratio is 0.80.
    if (analysisSeconds > 0 && ffmpegSeconds > 0) {
        std::printf("Waveform analysis %.3f s, ffmpeg decode %.3f s: speed ratio %.2f of ffmpeg (target >= 0.80)\n",
                    analysisSeconds, ffmpegSeconds, ffmpegSeconds / analysisSeconds);
    }
    return 0;
}
