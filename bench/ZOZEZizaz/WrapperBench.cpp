// What the wrapper adds on top of the native core, measured side by side in
// one run:
//  - copying a native 1080p picture into a pooled pixel buffer, next to a
//    plain memcpy of the same bytes (the least any copy costs);
//  - sequential decoding of a 1080p H.264 clip through FFmpegDecoder, next to
//    the same decoding through the C interface alone.
//
//   ZOZEZizaz_bench [google benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZOZEZizaz/Internal/PixelBufferConverter.h"
#include "ZOZEZizaz/Public/FFmpegDecoder.h"
#include "qvr_ffmpeg_core.h"

namespace {

using ZOZEZizaz::PixelBufferConverter;
using ZOZEZizaz::PixelFormat;

// The script runs on the first call only, since the static's initialiser runs once; later calls
// return the stored path. A nonzero exit status aborts the whole run, so no decoding figure can
// come from a clip that failed to build.
const std::string& clip()
{
    static const std::string path = [] {
        const std::string command = std::string("bash '") + ZOZEZIZAZ_BENCH_CLIP_SCRIPT + "' '" + ZOZEZIZAZ_BENCH_CLIP + "'";
        if (std::system(command.c_str()) != 0)
            std::abort();
        return std::string(ZOZEZIZAZ_BENCH_CLIP);
    }();
    return path;
}

struct Picture {
    std::size_t stride;
    std::size_t size;
    std::vector<std::uint8_t> bytes;
};

// Builds a source picture with rows padded to a multiple of 32 bytes. BGRA at width 1279 needs
// 5116 bytes a row and gets a stride of 5120; NV12 at width 1920 stays at 1920.
Picture picture(PixelFormat format, std::size_t width, std::size_t height)
{
    Picture p {};
    const std::size_t luma = format == PixelFormat::bgra ? width * 4 : width;
    p.stride = (luma + 31) / 32 * 32;
    p.size = p.stride * height;
    // The interleaved chroma plane has half the rows, rounded up for an odd height, at the luma
    // stride: 1920x1080 gives 1920 * (1080 + 540) = 3110400 bytes.
    if (format != PixelFormat::bgra)
        p.size += p.stride * ((height + 1) / 2);
    p.bytes.assign(p.size, 0x5a);
    return p;
}

void BM_Convert(benchmark::State& state, PixelFormat format, std::size_t width, std::size_t height)
{
    const Picture p = picture(format, width, height);
    for (auto _ : state) {
        // The buffer is obtained and let go inside the loop, so the time covers both as well as
        // the copy.
        auto buffer = PixelBufferConverter::convert(p.bytes.data(), static_cast<std::int64_t>(width),
                                                    static_cast<std::int64_t>(height),
                                                    static_cast<std::int64_t>(p.stride), format, p.size);
        benchmark::DoNotOptimize(buffer.get());
    }
    // Counts source bytes, row padding included, exactly as the memcpy reference does, so the two
    // rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.size));
}

void BM_MemcpyReference(benchmark::State& state, PixelFormat format, std::size_t width, std::size_t height)
{
    const Picture p = picture(format, width, height);
    // Allocated once outside the loop, so that only the copy is timed.
    std::vector<std::uint8_t> target(p.size);
    for (auto _ : state) {
        std::memcpy(target.data(), p.bytes.data(), p.size);
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.size));
}

BENCHMARK_CAPTURE(BM_Convert, bgra_1080p, PixelFormat::bgra, 1920, 1080);
BENCHMARK_CAPTURE(BM_MemcpyReference, bgra_1080p, PixelFormat::bgra, 1920, 1080);
BENCHMARK_CAPTURE(BM_Convert, nv12_1080p, PixelFormat::nv12, 1920, 1080);
BENCHMARK_CAPTURE(BM_MemcpyReference, nv12_1080p, PixelFormat::nv12, 1920, 1080);
// Here the stride exceeds the row's own bytes by 4, unlike in the 1920-wide cases.
BENCHMARK_CAPTURE(BM_Convert, bgra_odd_1279x719, PixelFormat::bgra, 1279, 719);
BENCHMARK_CAPTURE(BM_MemcpyReference, bgra_odd_1279x719, PixelFormat::bgra, 1279, 719);

constexpr int kFrames = 100;

void BM_DecoderSequential(benchmark::State& state)
{
    for (auto _ : state) {
        ZOZEZizaz::FFmpegDecoder decoder(platform::Url::fromFilePath(clip()));
        decoder.prepare();
        decoder.seek(0);
        decoder.startDecoding();
        for (int i = 0; i < kFrames; ++i)
            benchmark::DoNotOptimize(decoder.getNextFrame());
    }
    // Items are frames, but creating, preparing and seeking are timed too, spread over the 100
    // frames of each iteration.
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// Keep these steps matched to BM_DecoderSequential; the difference between the two is read as the
// wrapper's cost.
void BM_NativeSequentialReference(benchmark::State& state)
{
    qvr_init();
    for (auto _ : state) {
        QvrDecoder* d = qvr_decoder_create(clip().c_str(), nullptr);
        qvr_decoder_prepare(d);
        QvrFrame* f = nullptr;
        qvr_decoder_seek_precise(d, 0, &f);
        // Each frame handed out is released before the next request, so frames don't pile up
        // during the run.
        qvr_frame_release(f);
        qvr_decoder_start(d);
        for (int i = 0; i < kFrames; ++i) {
            f = nullptr;
            qvr_decoder_get_next_frame(d, &f);
            benchmark::DoNotOptimize(f);
            qvr_frame_release(f);
        }
        qvr_decoder_destroy(d);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(BM_DecoderSequential)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NativeSequentialReference)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // The core logs every picture at info level; keep the timing quiet.
    ::setenv("NATIVE_CORE_LOG", "warn", 0);
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows from argv, so a mistyped one ends the run
    // here.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
