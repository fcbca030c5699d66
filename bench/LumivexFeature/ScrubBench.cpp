// Scrub and step latency on realistic clips made at start-up with the ffmpeg
// tool (1080p and 2160p, H.264 with the encoder's 250-frame GOP and B-frames,
// pictures carrying their frame number). Each figure is printed beside the
// cost of decoding one frame of the same clip, measured in the same run; the
// step figures also beside the old accurate BGRA conversion of the same
// pictures and the ffmpeg tool's decode time per picture.
//
//   LumivexFeature_scrub_bench [--keep-media DIR] [google benchmark flags]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Video/VideoImage.h"

extern "C" {
#include <libswscale/swscale.h>
}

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

// The native core's benchmark clip: moving test pattern with fine detail and
// colour (far more bits per picture than the numbered bars), 250-frame GOPs.
std::string makeDetailedClip(const std::string& name)
{
    const fs::path path = mediaDir / name;
    if (fs::exists(path))
        return path.string();
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                                "testsrc2=size=1920x1080:rate=25:duration=12 -c:v libx264 -preset veryfast "
                                "-pix_fmt yuv420p -g 250 -keyint_min 250 -sc_threshold 0 -f mp4 '" + path.string() + "'";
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

double msBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

void putSpread(benchmark::State& st, const std::string& name, const std::vector<double>& v)
{
    st.counters[name + "_p50"] = percentile(v, 0.5);
    st.counters[name + "_p95"] = percentile(v, 0.95);
    st.counters[name + "_max"] = percentile(v, 1.0);
}

// What the display conversion cost before: a scaling context made for each
// picture with exact rounding and full chroma interpolation, into a new
// zeroed buffer. Kept here as the reference the new path is measured against.
std::shared_ptr<platform::media::PixelBuffer> accurateBGRA(const platform::media::PixelBuffer& source)
{
    using namespace platform::media;
    const int w = source.width();
    const int h = source.height();
    auto target = PixelBuffer::make(kPixelFormatBGRA, w, h);
    std::memset(target->baseAddress(), 0, target->dataSize());  // the old buffers were zeroed whole
    SwsContext* context = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA,
                                         SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    sws_setColorspaceDetails(context, sws_getCoefficients(SWS_CS_ITU709), 0, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             0, 1 << 16, 1 << 16);
    const uint8_t* planes[4] = {source.baseAddressOfPlane(0), source.baseAddressOfPlane(1),
                                source.baseAddressOfPlane(2)};
    const int strides[4] = {static_cast<int>(source.bytesPerRowOfPlane(0)),
                            static_cast<int>(source.bytesPerRowOfPlane(1)),
                            static_cast<int>(source.bytesPerRowOfPlane(2))};
    uint8_t* out[4] = {target->baseAddress()};
    const int outStrides[4] = {static_cast<int>(target->bytesPerRow())};
    sws_scale(context, planes, strides, 0, h, out, outStrides);
    sws_freeContext(context);
    return target;
}

// The ffmpeg tool decoding the clip's first `frames` pictures (process start
// included), in milliseconds per picture.
double ffmpegDecodeMsPerFrame(const std::string& path, int frames)
{
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -i '" + path + "' -frames:v "
        + std::to_string(frames) + " -f null -";
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        return 0;
    return msBetween(t0, std::chrono::steady_clock::now()) / frames;
}

// Backward steps after the first, from a cold state at `startFrame`, as the
// player makes them (ScrubState::generateFrameImmediately for each previous
// frame, then the display's BGRA conversion). The first step back decodes
// the GOP up to its target; the following ones should come from the decode
// cache, which the state queue refills from the keyframe between the steps
// before they reach its end. Beside them, in the same run: the old accurate conversion of the
// same pictures, the new conversion alone, and the ffmpeg tool's decode time
// per picture of the same clip.
void backwardSteps(benchmark::State& st, const std::string& path, int startFrame, int stepCount, bool numbered)
{
    const Clip clip = openClip(path);
    int wrong = 0;
    double firstMs = 0;
    std::vector<double> steps, lookups, conversions, accurate;
    for (auto _ : st) {
        platform::ManualExecutor main;
        auto state = makeState(clip, main);
        auto t0 = std::chrono::steady_clock::now();
        auto image = state->generateFrameImmediately(frameTime(startFrame - 1), clip.asset, clip.duration);
        image->prepareBGRA();
        firstMs = msBetween(t0, std::chrono::steady_clock::now());
        wrong += numbered && scrubtest::frameNumber(image) != startFrame - 1;
        for (int frame = startFrame - 2; frame >= startFrame - 1 - stepCount; --frame) {
            const auto s0 = std::chrono::steady_clock::now();
            image = state->generateFrameImmediately(frameTime(frame), clip.asset, clip.duration);
            const auto s1 = std::chrono::steady_clock::now();
            image->prepareBGRA();  // the display's one conversion is part of a step
            const auto s2 = std::chrono::steady_clock::now();
            steps.push_back(msBetween(s0, s2));
            lookups.push_back(msBetween(s0, s1));
            conversions.push_back(msBetween(s1, s2));
            wrong += numbered && scrubtest::frameNumber(image) != frame;
            // Reference: the old conversion of the same picture.
            const auto r0 = std::chrono::steady_clock::now();
            auto old = accurateBGRA(*image->pixelBuffer());
            accurate.push_back(msBetween(r0, std::chrono::steady_clock::now()));
            benchmark::DoNotOptimize(old);
        }
        state->fullCleanup();
    }
    st.counters["first_step_ms"] = firstMs;
    putSpread(st, "step_ms", steps);
    putSpread(st, "of_which_lookup_ms", lookups);
    putSpread(st, "of_which_bgra_ms", conversions);
    putSpread(st, "ref_old_bgra_ms", accurate);
    st.counters["ref_ffmpeg_decode_ms_per_frame"] = ffmpegDecodeMsPerFrame(path, startFrame);
    if (numbered)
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
    const std::string detailed = makeDetailedClip("testsrc2_1080p_gop250.mp4");

    benchmark::RegisterBenchmark("reference/decode_frame/1080p", referenceDecode, hd)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("step_back_after_first/1080p", backwardSteps, hd, 200, 100, true)
        ->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("step_back_after_first/1080p_testsrc2", backwardSteps, detailed, 200, 100, false)
        ->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("random_scrub/1080p", randomScrub, hd, 300)->Unit(benchmark::kMillisecond)->Iterations(20);
    benchmark::RegisterBenchmark("reference/decode_frame/2160p", referenceDecode, uhd)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("step_back_after_first/2160p", backwardSteps, uhd, 90, 30, true)
        ->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("random_scrub/2160p", randomScrub, uhd, 100)->Unit(benchmark::kMillisecond)->Iterations(10);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
