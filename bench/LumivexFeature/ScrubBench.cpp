// Scrub and step latency on realistic clips made at start-up with the ffmpeg
// tool (1080p and 2160p, H.264 with the encoder's 250-frame GOP and B-frames,
// pictures carrying their frame number). Each figure is printed beside the
// cost of decoding one frame of the same clip, measured in the same run.
//
//   LumivexFeature_scrub_bench [--keep-media DIR] [google benchmark flags]

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "LumivexFeature/Engine/Scrubbing/ScrubState.h"
#include "NumberedFrame.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetReader.h"
#include "Platform/Media/AssetReaderTrackOutput.h"
#include "Platform/Media/AssetTrack.h"
#include "Platform/Media/DecompressionSession.h"

using namespace LumivexFeature;
using platform::MediaTime;
namespace fs = std::filesystem;

namespace {

fs::path mediaDir;

std::string makeClip(const std::string& name, const std::string& size, int frames)
{
    const fs::path path = mediaDir / name;
    if (fs::exists(path))
        return path.string();
    // Bars of the frame number as in the test clips, scaled to the width.
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                                "\"color=c=black:size=" + size + ":rate=25:duration=" + std::to_string(frames / 25.0)
        + ",format=gray,geq=lum='if(lt(Y\\,H*2/3)\\,255*mod(floor(N/pow(2\\,floor(X*16/W)))\\,2)\\,60)'\""
          " -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 23 -f mp4 '" + path.string() + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "could not make %s\n", path.c_str());
        std::exit(1);
    }
    return path.string();
}

MediaTime frameTime(int frame)
{
    return MediaTime::make(frame, 25);
}

struct Clip {
    std::shared_ptr<const platform::media::Asset> asset;
    double duration = 0;
    platform::Url url;
};

Clip openClip(const std::string& path)
{
    Clip c {platform::media::Asset::make(path), 0, platform::Url::fromFilePath(path)};
    c.duration = c.asset->duration().seconds();
    return c;
}

std::shared_ptr<ScrubState> makeState(const Clip& clip, platform::ManualExecutor& main)
{
    ScrubState::Dependencies deps;
    deps.mainExecutor = &main;
    auto state = ScrubState::make(std::move(deps));
    state->buildKeyframeIndex(clip.asset, clip.asset->tracks(platform::media::MediaType::video).at(0));
    state->keyframeIndexManager().waitForBuilds();
    return state;
}

// Reference: decoding every frame of the first 50 with one session, per frame.
void referenceDecode(benchmark::State& st, const std::string& path)
{
    using namespace platform::media;
    auto asset = Asset::make(path);
    auto track = asset->tracks(MediaType::video).at(0);
    for (auto _ : st) {
        auto reader = AssetReader::make(asset);
        auto output = AssetReaderTrackOutput::make(track);
        reader->addOutput(output);
        reader->startReading();
        std::unique_ptr<DecompressionSession> session;
        int frames = 0;
        while (frames < 50) {
            auto sample = output->copyNextSampleBuffer();
            if (!sample)
                break;
            if (!session)
                session = DecompressionSession::make(*sample->formatDescription(), {kPixelFormatY420, 0, 0});
            frames += static_cast<int>(session->decode(*sample).frames.size());
        }
        st.SetItemsProcessed(st.items_processed() + frames);
    }
}

// Backward steps after the first, from a cold state at `startFrame`: the
// first step back decodes the GOP up to its target; the following ones should
// come from the decode cache. The picture's conversion for display is timed
// with each step and also shown on its own.
void backwardSteps(benchmark::State& st, const std::string& path, int startFrame)
{
    const Clip clip = openClip(path);
    int wrong = 0;
    double worstMs = 0;
    double totalMs = 0;
    double firstMs = 0;
    double convertMs = 0;
    long steps = 0;
    for (auto _ : st) {
        st.PauseTiming();
        platform::ManualExecutor main;
        auto state = makeState(clip, main);
        // Cold: the first step back decodes from the keyframe to the target.
        auto t0 = std::chrono::steady_clock::now();
        auto image = state->generateFrameImmediately(frameTime(startFrame - 1), clip.asset, clip.duration);
        firstMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        wrong += scrubtest::frameNumber(image) != startFrame - 1;
        st.ResumeTiming();
        for (int frame = startFrame - 2; frame > startFrame - 31; --frame) {
            const auto s0 = std::chrono::steady_clock::now();
            image = state->generateFrameImmediately(frameTime(frame), clip.asset, clip.duration);
            const auto s1 = std::chrono::steady_clock::now();
            image->prepareBGRA();  // the display's one conversion is part of a step
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s0).count();
            convertMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s1).count();
            worstMs = std::max(worstMs, ms);
            totalMs += ms;
            ++steps;
            wrong += scrubtest::frameNumber(image) != frame;
        }
        st.PauseTiming();
        state->fullCleanup();
        state.reset();
        st.ResumeTiming();
    }
    st.counters["first_step_ms"] = firstMs;
    st.counters["step_ms_mean"] = steps ? totalMs / static_cast<double>(steps) : 0;
    st.counters["step_ms_worst"] = worstMs;
    st.counters["of_which_bgra_ms_mean"] = steps ? convertMs / static_cast<double>(steps) : 0;
    st.counters["wrong_frames"] = wrong;
}

// A random scrub request from rest, through the whole pipeline (queue,
// decode, conversion for display, delivery).
void randomScrub(benchmark::State& st, const std::string& path, int frameCount)
{
    const Clip clip = openClip(path);
    platform::ManualExecutor main;
    auto state = makeState(clip, main);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, frameCount - 1);
    int wrong = 0;
    for (auto _ : st) {
        st.PauseTiming();
        state->cleanup();
        const int frame = pick(random);
        st.ResumeTiming();
        ScrubImage result;
        bool done = false;
        state->scrubWithDebounce(frameTime(frame), clip.url, clip.duration, [&](ScrubImage image) {
            result = std::move(image);
            done = true;
        });
        while (!done) {
            if (!main.runOne())
                std::this_thread::yield();
        }
        wrong += scrubtest::frameNumber(result) != frame;
    }
    st.counters["wrong_frames"] = wrong;
}

} // namespace

int main(int argc, char** argv)
{
    mediaDir = fs::temp_directory_path() / "lumivex-scrub-bench";
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--keep-media")
            mediaDir = argv[i + 1];
    fs::create_directories(mediaDir);
    const std::string hd = makeClip("numbered_1080p_gop250.mp4", "1920x1080", 300);
    const std::string uhd = makeClip("numbered_2160p_gop250.mp4", "3840x2160", 100);

    benchmark::RegisterBenchmark("reference/decode_frame/1080p", referenceDecode, hd)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("step_back_after_first/1080p", backwardSteps, hd, 200)
        ->Unit(benchmark::kMillisecond)->Iterations(2);
    benchmark::RegisterBenchmark("random_scrub/1080p", randomScrub, hd, 300)->Unit(benchmark::kMillisecond)->Iterations(20);
    benchmark::RegisterBenchmark("reference/decode_frame/2160p", referenceDecode, uhd)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("step_back_after_first/2160p", backwardSteps, uhd, 90)
        ->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("random_scrub/2160p", randomScrub, uhd, 100)->Unit(benchmark::kMillisecond)->Iterations(10);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
