// The processor's loudness and true peak against libebur128, fed the same
// 1024-frame buffers.
#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "QVRAudioMeter/Processing/AudioMeterProcessor.h"
#include "tests/QVRAudioMeter/Processing/MeterSignals.h"

using namespace QVRAudioMeter;
using namespace meter_test;

namespace {

// ebur128_destroy takes the address of a pointer and nulls it. Here that is only the parameter's
// copy, which is enough because unique_ptr runs the deleter once and never for null.
struct StateDeleter {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using Oracle = std::unique_ptr<ebur128_state, StateDeleter>;

// libebur128 answers a query only for modes requested at init, so each reading used below needs
// its flag here. The state accumulates from creation on, so every signal needs a fresh one.
Oracle makeOracle(double rate)
{
    return Oracle(ebur128_init(2, static_cast<unsigned long>(rate),
                               EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
                                   EBUR128_MODE_TRUE_PEAK));
}

// libebur128 wants interleaved samples while the buffers are planar: frame 3 lands at positions 6
// and 7. The count passed on is frames per channel, not samples. The ASSERT leaves only this
// function, so the caller carries on after a failure.
void feed(ebur128_state* oracle, const PCMBuffer& b)
{
    std::vector<float> interleaved(2 * b.frameLength());
    for (std::size_t i = 0; i < b.frameLength(); ++i) {
        interleaved[2 * i] = b.floatChannelData()[0][i];
        interleaved[2 * i + 1] = b.floatChannelData()[1][i];
    }
    ASSERT_EQ(ebur128_add_frames_float(oracle, interleaved.data(), b.frameLength()), EBUR128_SUCCESS);
}

// The library reports linear peaks held over everything fed so far. The louder channel is
// converted to decibels, so a peak of 0.5 gives -6.02.
double oracleTruePeakDB(ebur128_state* oracle)
{
    double left = 0, right = 0;
    ebur128_true_peak(oracle, 0, &left);
    ebur128_true_peak(oracle, 1, &right);
    return 20.0 * std::log10(std::max(left, right));
}

struct MeterRun {
    MeterReadings last;
    // A floor below any peak these tests expect, so the first real reading replaces it.
    float maxTruePeak = -100;
};

// Meters the signal with both and compares momentary and short-term loudness
// for every buffer once their windows are full.
MeterRun meterBoth(const Stereo& s, double rate, ebur128_state* oracle)
{
    platform::ManualClock clock;
    AudioMeterProcessor processor{rate, clock};
    MeterRun run;
    // At 48 kHz, 0.4 s is 18.75 buffers, giving index 19, by which time 20 buffers or 20480
    // samples have passed and the 19200-sample window is full. The 3 s window gives index 141 in
    // the same way. Before that the two meters may treat a partly filled window differently.
    const auto momentaryFull = static_cast<std::size_t>(0.4 * rate / bufferFrames) + 1;
    const auto shortTermFull = static_cast<std::size_t>(3.0 * rate / bufferFrames) + 1;
    forEachBuffer(s, rate, [&](const PCMBuffer& b, std::size_t index) {
        run.last = processor.process(b);
        // The maximum is taken over all buffers because the oracle's peak also covers the whole
        // signal.
        run.maxTruePeak = std::max({run.maxTruePeak, run.last.left.truePeakLevel, run.last.right.truePeakLevel});
        feed(oracle, b);
        double momentary = 0, shortTerm = 0;
        ebur128_loudness_momentary(oracle, &momentary);
        ebur128_loudness_shortterm(oracle, &shortTerm);
        // Silence makes the oracle return minus infinity, which a tolerance cannot compare, so
        // values at or below the -70 gate are skipped. A failed ASSERT ends only this callback,
        // and later buffers are still metered.
        if (index >= momentaryFull && momentary > -70) {
            ASSERT_NEAR(run.last.lufsMomentary, momentary, 0.02) << "momentary at buffer " << index;
        }
        if (index >= shortTermFull && shortTerm > -70) {
            ASSERT_NEAR(run.last.lufsShortTerm, shortTerm, 0.02) << "short-term at buffer " << index;
        }
    });
    return run;
}

double oracleIntegrated(ebur128_state* oracle)
{
    double value = 0;
    ebur128_loudness_global(oracle, &value);
    return value;
}

} // namespace

TEST(LoudnessOracleTest, Ebu3341ReferenceToneReadsMinus23)
{
    // 1 kHz stereo sine at -23 dBFS in each channel: -23.0 LUFS.
    const Stereo s = stereoSine(1000, -23, 20, 48000);
    auto oracle = makeOracle(48000);
    const MeterRun run = meterBoth(s, 48000, oracle.get());
    // Each sine has a mean square of half its squared amplitude, so the two channels add up to -23
    // dB. The weighting gain at 1 kHz cancels the -0.691 offset of the loudness formula.
    EXPECT_NEAR(run.last.lufsIntegrated, -23.0, 0.1);
    EXPECT_NEAR(run.last.lufsIntegrated, oracleIntegrated(oracle.get()), 0.05);
    EXPECT_NEAR(run.last.lufsMomentary, -23.0, 0.1);
    EXPECT_NEAR(run.last.lufsShortTerm, -23.0, 0.1);
}

TEST(LoudnessOracleTest, SteadyTonesAndNoise)
{
    struct Case {
        const char* name;
        double rate;
        Stereo signal;
    };
    // One generator feeds every noise signal in this test, so adding or reordering calls changes
    // the samples of all later cases.
    Noise noise(31);
    Stereo mixed = stereoSine(100, -18, 10, 44100);
    {
        const Stereo n = noise.stereo(-30, 10, 44100);
        for (std::size_t i = 0; i < mixed.frames(); ++i) {
            mixed.left[i] += n.left[i];
            mixed.right[i] += 0.5f * n.right[i];
        }
    }
    Stereo uneven = noise.stereo(-20, 10, 48000);
    // A factor of 0.1 is 20 dB down, which makes swapped or dropped channels show up in the sum.
    for (float& x : uneven.right)
        x *= 0.1f;
    const Case cases[] = {
        {"white noise at -20 dBFS", 48000, noise.stereo(-20, 10, 48000)},
        {"white noise, right 20 dB lower", 48000, uneven},
        {"5 kHz tone at -12 dBFS", 48000, stereoSine(5000, -12, 10, 48000)},
        {"60 Hz tone at -6 dBFS", 48000, stereoSine(60, -6, 10, 48000)},
        {"white noise at 44.1 kHz", 44100, noise.stereo(-26, 10, 44100)},
        {"tone and noise at 44.1 kHz", 44100, mixed},
        {"white noise at 96 kHz", 96000, noise.stereo(-20, 6, 96000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto oracle = makeOracle(c.rate);
        const MeterRun run = meterBoth(c.signal, c.rate, oracle.get());
        EXPECT_NEAR(run.last.lufsIntegrated, oracleIntegrated(oracle.get()), 0.05);
    }
}

TEST(LoudnessOracleTest, VaryingProgramMomentaryAndShortTerm)
{
    // Windows are trailing windows at the same sample position in both, so
    // they must agree for any material, not only steady signals.
    Noise noise(5);
    // The 1.3 s segments outlast the 0.4 s window but not the 3 s one, so short-term values always
    // mix several levels once that window is full.
    Stereo s;
    for (double level : {-30.0, -12.0, -45.0, -20.0, -8.0, -36.0})
        s.append(noise.stereo(level, 1.3, 48000));
    s.append(stereoSine(2500, -15, 2, 48000));
    s.append(noise.stereo(-25, 3, 48000));
    auto oracle = makeOracle(48000);
    // Only the checks inside meterBoth matter here; integrated loudness is left out of the
    // comparison.
    meterBoth(s, 48000, oracle.get());
}

TEST(LoudnessOracleTest, TruePeakOfTonesUpToAQuarterOfTheRate)
{
    for (double frequency : {997.0, 3000.0, 7000.0, 10000.0, 11025.0, 12000.0}) {
        for (double phase : {0.0, 0.3, 0.785398}) {
            SCOPED_TRACE(::testing::Message() << frequency << " Hz, phase " << phase);
            // At 12 kHz and phase 0.785398 every sample is about 0.354 in magnitude, or -9.03 dB,
            // while the wave peaks at 0.5, or -6.02 dB. A plain sample maximum would miss the 0.3
            // dB tolerance by far.
            const auto tone = sine(frequency, 0.5, 1.0, 48000, phase);
            auto oracle = makeOracle(48000);
            const MeterRun run = meterBoth(Stereo{tone, tone}, 48000, oracle.get());
            EXPECT_NEAR(run.maxTruePeak, oracleTruePeakDB(oracle.get()), 0.3);
            EXPECT_NEAR(run.maxTruePeak, 20 * std::log10(0.5), 0.3);
        }
    }
}

TEST(LoudnessOracleTest, LoudnessRangeOfATwentyDecibelStep)
{
    // 20 s at -20 dBFS then 20 s at -30 dBFS: a range of 10 LU.
    Stereo s = stereoSine(1000, -20, 20, 48000);
    s.append(stereoSine(1000, -30, 20, 48000));
    auto oracle = makeOracle(48000);
    const MeterRun run = meterBoth(s, 48000, oracle.get());
    // Range is the spread between a low and a high percentile of loudness. With half the time at
    // each level, the 10th falls on the quiet part and the 95th on the loud part.
    EXPECT_NEAR(run.last.loudnessRange, 10.0, 0.5);
    double oracleRange = 0;
    ebur128_loudness_range(oracle.get(), &oracleRange);
    EXPECT_NEAR(run.last.loudnessRange, oracleRange, 0.5);
}
