// One hour of 48 kHz stereo in 1024-frame buffers, metered by our processor and
// by libebur128 (momentary, short-term, integrated, range and true peak after
// every buffer) in the same run. Prints both times, their ratio and the mean
// cost of a buffer in the first and in the last minute: metering must not slow
// down as a session grows.
//
// libebur128 runs in its histogram mode: without it, its integrated loudness
// and range walk and sort every block for each query, and an hour would take
// far longer than the audio itself.
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "Platform/Audio/PCMBuffer.h"
#include "Platform/Foundation/Clock.h"
#include "QVRAudioMeter/Processing/AudioMeterProcessor.h"

namespace {

using platform::audio::AudioFormat;
using platform::audio::CommonFormat;
using platform::audio::PCMBuffer;
using SteadyTime = std::chrono::steady_clock;

constexpr double rate = 48000;
constexpr std::size_t frames = 1024;
// 60 * 48000 / 1024 is 2812.5, and the cast drops the half buffer, so a "minute" here is about
// 59.99 s.
constexpr std::size_t buffersPerMinute = static_cast<std::size_t>(60 * rate / frames); // 2812
// This division is exact, but 60 minutes of 2812 buffers make only 168720, so the hour ends with
// 30 buffers of a 61st pass over the programme.
constexpr std::size_t buffersPerHour = static_cast<std::size_t>(3600 * rate / frames); // 168750

// A minute of programme: noise and tones whose level changes every 0.7 s.
// Each pass over it gets a slightly different gain, so the loudness values of
// the hour do not simply repeat.
struct Programme {
    std::vector<float> left;
    std::vector<float> right;

    // The signal is computed once for a whole number of buffers, so fill() can copy a full buffer
    // from any buffer offset without wrapping inside it.
    Programme()
    {
        const std::size_t n = buffersPerMinute * frames;
        left.resize(n);
        right.resize(n);
        // The fixed seed makes every run meter the same samples. It must not be zero, since the
        // shifts and xors below would then yield zero for ever.
        std::uint64_t state = 0x9e3779b97f4a7c15ull;
        auto noise = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // The shift keeps the top 53 bits, which a double holds exactly; scaling by 2^-52
            // gives [0, 2), and subtracting 1 gives [-1, 1).
            return static_cast<double>(state >> 11) * 0x1.0p-52 - 1.0;
        };
        const double levels[] = {-18, -24, -12, -40, -30, -9, -21, -60, -15, -27};
        for (std::size_t i = 0; i < n; ++i) {
            // Sample 48000 (1.0 s) falls in segment 1, which gets level -24 and a 330 Hz tone.
            // Levels cycle over 10 segments and tones over 7, so a pairing returns only after 70
            // segments, or 49 s.
            const auto segment = static_cast<std::size_t>(static_cast<double>(i) / (0.7 * rate));
            // Decibels to linear amplitude: -18 becomes about 0.126 and -60 becomes 0.001.
            const double gain = std::pow(10.0, levels[segment % 10] / 20.0);
            const double t = static_cast<double>(i) / rate;
            const double tone = std::sin(2 * M_PI * (220.0 + 110.0 * static_cast<double>(segment % 7)) * t);
            // The weights of tone and noise add up to 1, so a sample never exceeds its segment's
            // gain, at most about 0.355 for -9 dB. Each channel draws its own noise value, so left
            // and right are not copies of each other.
            left[i] = static_cast<float>(gain * (0.6 * tone + 0.4 * noise()));
            right[i] = static_cast<float>(gain * (0.5 * tone + 0.5 * noise()));
        }
    }
};

const Programme& programme()
{
    // Built on the first call and shared from then on, so all the benchmarks meter the same
    // signal.
    static const Programme p;
    return p;
}

// Fills buffer number `index` of the hour, planar and interleaved.
void fill(std::size_t index, PCMBuffer& planar, std::vector<float>& interleaved)
{
    const Programme& p = programme();
    const std::size_t offset = (index % buffersPerMinute) * frames;
    // The integer division gives the number of the pass: buffer 2812 starts again at offset 0 with
    // gain 1.0137. The last pass, number 60, reaches 1.822, which still keeps the loudest segment
    // below full scale.
    const auto gain = static_cast<float>(1.0 + 0.0137 * static_cast<double>(index / buffersPerMinute));
    float* l = planar.floatChannelData()[0];
    float* r = planar.floatChannelData()[1];
    for (std::size_t i = 0; i < frames; ++i) {
        l[i] = gain * p.left[offset + i];
        r[i] = gain * p.right[offset + i];
        // Copied from the scaled planar samples, so both meters get identical values and differ
        // only in layout. The vector must already hold 2 * frames elements.
        interleaved[2 * i] = l[i];
        interleaved[2 * i + 1] = r[i];
    }
}

struct HourResult {
    // Sum of the timed meter calls alone; the making of the signal is not in it.
    double seconds = 0;
    double firstMinuteMicros = 0; // mean per buffer
    double lastMinuteMicros = 0;
};

// Kept outside the benchmarks so that main() can compare them after the run. A benchmark that was
// filtered out leaves its seconds at 0, which main() tests before dividing.
HourResult ours;
HourResult reference;
HourResult referenceStreamingOnly;

// Runs `meter` for every buffer of the hour, timing only the metering.
template <typename Meter>
HourResult meterHour(Meter&& meter)
{
    auto planar = PCMBuffer::make(*AudioFormat::make(CommonFormat::pcmFormatFloat32, rate, 2, false), frames);
    planar->setFrameLength(frames);
    std::vector<float> interleaved(2 * frames);
    HourResult result;
    double first = 0, last = 0;
    for (std::size_t index = 0; index < buffersPerHour; ++index) {
        // Filled before the clock starts, so copying and scaling the signal does not count towards
        // either meter.
        fill(index, *planar, interleaved);
        const auto start = SteadyTime::now();
        meter(*planar, interleaved);
        const double elapsed = std::chrono::duration<double>(SteadyTime::now() - start).count();
        result.seconds += elapsed;
        if (index < buffersPerMinute)
            first += elapsed;
        // The last 2812 buffers, from index 165938 on: as many as in the first minute, so both
        // sums are divided by the same count.
        if (index >= buffersPerHour - buffersPerMinute)
            last += elapsed;
    }
    result.firstMinuteMicros = first / buffersPerMinute * 1e6;
    result.lastMinuteMicros = last / buffersPerMinute * 1e6;
    return result;
}

void report(benchmark::State& state, const HourResult& r)
{
    // The benchmarks are registered with UseManualTime, so this value is the time they report, and
    // each iteration has to set it.
    state.SetIterationTime(r.seconds);
    state.counters["first_min_us_per_buffer"] = r.firstMinuteMicros;
    state.counters["last_min_us_per_buffer"] = r.lastMinuteMicros;
    // Near 1 when a buffer costs the same at the end of the hour as at its start; 2 would mean
    // that the cost had doubled.
    state.counters["last_vs_first"] = r.lastMinuteMicros / r.firstMinuteMicros;
}

void BM_AudioMeterProcessor_Hour(benchmark::State& state)
{
    programme();
    for (auto _ : state) {
        // A new processor for each iteration, so the first minute is measured without history from
        // an earlier hour.
        QVRAudioMeter::AudioMeterProcessor processor{rate};
        QVRAudioMeter::MeterReadings readings;
        ours = meterHour([&](const PCMBuffer& buffer, const std::vector<float>&) {
            readings = processor.process(buffer);
            // Keeps the compiler from dropping readings that nothing else uses.
            benchmark::DoNotOptimize(readings);
        });
        report(state, ours);
    }
}

void BM_Libebur128_Hour(benchmark::State& state)
{
    programme();
    for (auto _ : state) {
        ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(rate),
                                         EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
                                             EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
        reference = meterHour([&](const PCMBuffer&, const std::vector<float>& interleaved) {
            double momentary, shortTerm, integrated, range, peakLeft, peakRight;
            // The count is in frames per channel, not in samples: 1024 here for 2048 interleaved
            // floats.
            ebur128_add_frames_float(st, interleaved.data(), frames);
            ebur128_loudness_momentary(st, &momentary);
            ebur128_loudness_shortterm(st, &shortTerm);
            ebur128_loudness_global(st, &integrated);
            ebur128_loudness_range(st, &range);
            // Gives the true peak of the frames added last, not of the whole session, so it is
            // asked once per channel after each buffer.
            ebur128_prev_true_peak(st, 0, &peakLeft);
            ebur128_prev_true_peak(st, 1, &peakRight);
            benchmark::DoNotOptimize(momentary + shortTerm + integrated + range + peakLeft + peakRight);
        });
        ebur128_destroy(&st);
        report(state, reference);
    }
}

// libebur128's bare analysis cost: momentary, short-term and true peak after
// every buffer, integrated loudness and range only once at the end.
void BM_Libebur128_Hour_GatedAtEnd(benchmark::State& state)
{
    programme();
    for (auto _ : state) {
        // The mode flags are those of the full run, so the data for integrated loudness and range
        // is still gathered with each buffer; only the queries move to the end.
        ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(rate),
                                         EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
                                             EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
        referenceStreamingOnly = meterHour([&](const PCMBuffer&, const std::vector<float>& interleaved) {
            double momentary, shortTerm, peakLeft, peakRight;
            ebur128_add_frames_float(st, interleaved.data(), frames);
            ebur128_loudness_momentary(st, &momentary);
            ebur128_loudness_shortterm(st, &shortTerm);
            ebur128_prev_true_peak(st, 0, &peakLeft);
            ebur128_prev_true_peak(st, 1, &peakRight);
            benchmark::DoNotOptimize(momentary + shortTerm + peakLeft + peakRight);
        });
        // meterHour() has already returned, so these two queries are timed here and added to the
        // total. The first and last minute means do not include them.
        const auto start = SteadyTime::now();
        double integrated, range;
        ebur128_loudness_global(st, &integrated);
        ebur128_loudness_range(st, &range);
        benchmark::DoNotOptimize(integrated + range);
        referenceStreamingOnly.seconds += std::chrono::duration<double>(SteadyTime::now() - start).count();
        ebur128_destroy(&st);
        report(state, referenceStreamingOnly);
    }
}

// One iteration is already a full hour of audio, so the library is kept from choosing a count of
// its own. Manual time leaves out the filling of the buffers.
BENCHMARK(BM_AudioMeterProcessor_Hour)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libebur128_Hour)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libebur128_Hour_GatedAtEnd)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize() has removed the flags it knows, so whatever remains besides the program name is
    // an error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratio needs both runs; with a benchmark filter one of them may be missing, and its zero
    // time would end up in the division.
    if (ours.seconds > 0 && reference.seconds > 0) {
        std::printf("one hour of 48 kHz stereo, 1024-frame buffers\n");
        std::printf("  AudioMeterProcessor: %.3f s (first minute %.2f us/buffer, last minute %.2f us/buffer, "
                    "last/first %.3f)\n",
                    ours.seconds, ours.firstMinuteMicros, ours.lastMinuteMicros,
                    ours.lastMinuteMicros / ours.firstMinuteMicros);
        std::printf("  libebur128:          %.3f s (first minute %.2f us/buffer, last minute %.2f us/buffer, "
                    "last/first %.3f)\n",
                    reference.seconds, reference.firstMinuteMicros, reference.lastMinuteMicros,
                    reference.lastMinuteMicros / reference.firstMinuteMicros);
        // Below 1 means that our processor took less time: 2 s against 4 s prints 0.500.
        std::printf("  ratio ours/libebur128: %.3f\n", ours.seconds / reference.seconds);
    }
    if (ours.seconds > 0 && referenceStreamingOnly.seconds > 0) {
        std::printf("  libebur128, integrated and range only at the end: %.3f s; ratio ours/that: %.3f\n",
                    referenceStreamingOnly.seconds, ours.seconds / referenceStreamingOnly.seconds);
    }
    return 0;
}
