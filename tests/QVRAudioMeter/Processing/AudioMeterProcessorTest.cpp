/*
 * Drives the meter processor with synthetic buffers and compares the readings with values worked
 * out by hand or with a second processor. Each call to process takes one buffer and returns
 * levels, peak hold, clip count, correlation and loudness; smoothing, hold times and loudness
 * windows carry over from call to call, so the order of buffers matters. Time for the peak hold
 * and timestamps comes from a manual clock, which stands still until a test sets it. Where whole
 * readings are compared, both processors need equal clock times and the same relevant history.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <thread>

#include "Platform/Foundation/Clock.h"
#include "QVRAudioMeter/Processing/AudioMeterProcessor.h"
#include "tests/QVRAudioMeter/Processing/MeterSignals.h"

using namespace QVRAudioMeter;
using namespace meter_test;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr double rate = 48000;
// With 1024 frames at 48 kHz a buffer lasts about 21.33 ms. The ballistics and hold tests count
// time in this unit.
constexpr double bufferSeconds = bufferFrames / rate;

class AudioMeterProcessorTest : public ::testing::Test {
protected:
    // The clock has to be declared before the processor: members are built in declaration order,
    // and the processor is constructed with the clock.
    platform::ManualClock clock{100.0};
    AudioMeterProcessor processor{rate, clock};
};

// Converts a linear amplitude to dB, so 0.5 gives -6.02 and 0.05 gives -26.02. The argument must
// be positive, since 0 would give negative infinity rather than the -100 floor that the processor
// reports.
float db(float amplitude) { return 20.0f * std::log10(amplitude); }

} // namespace

// Two notions of silence meet here: levels stop at -100 dB, while loudness has no floor and reads
// negative infinity. Correlation reads 1 for silence, not 0.
TEST_F(AudioMeterProcessorTest, ZerosOnAFreshProcessorSitAtTheFloor)
{
    const MeterReadings r = processor.process(*constantStereo(0, 0));
    for (const ChannelReading& c : {r.left, r.right}) {
        EXPECT_EQ(c.peakLevel, -100);
        EXPECT_EQ(c.rmsLevel, -100);
        EXPECT_EQ(c.truePeakLevel, -100);
        EXPECT_EQ(c.peakHold, -100);
        EXPECT_FALSE(c.isClipping);
        EXPECT_EQ(c.clipCount, 0);
    }
    EXPECT_EQ(r.stereoCorrelation, 1.0f);
    EXPECT_EQ(r.lufsMomentary, -inf);
    EXPECT_EQ(r.lufsShortTerm, -inf);
    EXPECT_EQ(r.lufsIntegrated, -inf);
    EXPECT_EQ(r.loudnessRange, 0);
    EXPECT_EQ(r.timestamp, 100.0);
}

TEST_F(AudioMeterProcessorTest, TimestampComesFromTheClock)
{
    clock.set(12.5);
    EXPECT_EQ(processor.process(*constantStereo(0.1f, 0.1f)).timestamp, 12.5);
}

// Two processors get the same valid buffers, but only one also gets the unusable ones. If any of
// those left a trace in the smoothing, hold or loudness state, the last comparison of complete
// readings would differ. The second clock stands at the same 100.0, so the timestamps agree too.
TEST_F(AudioMeterProcessorTest, BuffersWithoutFloatDataOrFramesReturnEmptyAndChangeNothing)
{
    platform::ManualClock otherClock{100.0};
    AudioMeterProcessor untouched{rate, otherClock};
    processor.process(*constantStereo(0.5f, 0.5f));
    untouched.process(*constantStereo(0.5f, 0.5f));

    auto noFrames = floatBuffer(bufferFrames, 2);
    noFrames->setFrameLength(0);
    EXPECT_EQ(processor.process(*noFrames), MeterReadings::empty);

    auto int16 = PCMBuffer::make(*AudioFormat::make(CommonFormat::pcmFormatInt16, rate, 2, false), 1024);
    int16->setFrameLength(1024);
    // A near full-scale sample makes the buffer loud, so metering it by mistake would leave a
    // visible level behind.
    int16->int16ChannelData()[0][0] = 32767;
    EXPECT_EQ(processor.process(*int16), MeterReadings::empty);

    // Another rate on an unusable buffer must not restart the loudness either.
    auto otherRate = floatBuffer(bufferFrames, 2, 44100);
    otherRate->setFrameLength(0);
    EXPECT_EQ(processor.process(*otherRate), MeterReadings::empty);

    EXPECT_EQ(processor.process(*constantStereo(0.05f, 0.05f)), untouched.process(*constantStereo(0.05f, 0.05f)));
}

TEST_F(AudioMeterProcessorTest, ClippingCountsOncePerBuffer)
{
    struct Case {
        float largest;
        bool clips;
    };
    // The limit lies above 0.999 and includes 1.0 itself, and it applies to the absolute value, as
    // -1.0 shows. A fresh processor for each case keeps the expected count at 0 or 1.
    for (const Case c : {Case{1.0f, true}, Case{0.999f, false}, Case{-1.0f, true}, Case{1.5f, true}}) {
        AudioMeterProcessor fresh{rate, clock};
        std::vector<float> samples(bufferFrames, 0.1f);
        samples[500] = c.largest;
        const MeterReadings r = fresh.process(*monoBuffer(samples));
        EXPECT_EQ(r.left.isClipping, c.clips) << c.largest;
        EXPECT_EQ(r.left.clipCount, c.clips ? 1 : 0) << c.largest;
    }

    // Three clipping buffers with 1, 10 and 1024 clipping samples count three.
    for (std::size_t clipped : {1u, 10u, 1024u}) {
        // Counting samples instead of buffers would give 1 + 10 + 1024 = 1035 here.
        std::vector<float> samples(bufferFrames, 0.2f);
        std::fill(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(clipped), 1.0f);
        processor.process(*monoBuffer(samples));
    }
    // The clipping flag describes the current buffer only, while the count stays until it is
    // reset. The right count is 3 as well because the mono buffers were metered as both channels.
    MeterReadings r = processor.process(*constantStereo(0.2f, 0.2f));
    EXPECT_FALSE(r.left.isClipping);
    EXPECT_EQ(r.left.clipCount, 3);
    EXPECT_EQ(r.right.clipCount, 3);

    // Channels count separately.
    r = processor.process(*constantStereo(0.2f, 1.0f));
    EXPECT_FALSE(r.left.isClipping);
    EXPECT_TRUE(r.right.isClipping);
    EXPECT_EQ(r.left.clipCount, 3);
    EXPECT_EQ(r.right.clipCount, 4);
}

// The count was 2 before the reset, so reading 1 afterwards shows that counting restarts with the
// next buffer and does not continue to 3.
TEST_F(AudioMeterProcessorTest, ResetClipCountStartsTheCountAgain)
{
    processor.process(*constantStereo(1.0f, 1.0f));
    processor.process(*constantStereo(1.0f, 1.0f));
    processor.resetClipCount();
    EXPECT_EQ(processor.process(*constantStereo(1.0f, 1.0f)).left.clipCount, 1);
    processor.resetClipCount();
    EXPECT_EQ(processor.process(*constantStereo(0.5f, 0.5f)).right.clipCount, 0);
}

TEST_F(AudioMeterProcessorTest, MonoIsMeteredAsBothChannels)
{
    const auto tone = sine(440, 0.5, bufferSeconds, rate);
    const MeterReadings r = processor.process(*monoBuffer(tone));
    EXPECT_EQ(r.left, r.right);
    EXPECT_EQ(r.stereoCorrelation, 1.0f);
    EXPECT_NEAR(r.left.peakLevel, db(0.5f), 0.01);
}

TEST_F(AudioMeterProcessorTest, StereoCorrelation)
{
    // 750 Hz fits 16 whole cycles into a buffer, so sine and cosine are orthogonal.
    const auto s = sine(750, 1.0, bufferSeconds, rate);
    // A quarter-cycle phase shift turns the sine into a cosine.
    const auto c = sine(750, 1.0, bufferSeconds, rate, std::numbers::pi / 2);
    auto scaled = [](std::vector<float> v, double gain) {
        for (float& x : v)
            x = static_cast<float>(x * gain);
        return v;
    };
    struct Case {
        const char* name;
        std::vector<float> left;
        std::vector<float> right;
        float expected;
        float tolerance;
    };
    const std::vector<float> zeros(bufferFrames, 0.0f);
    const std::vector<float> constant(bufferFrames, 0.5f);
    // Both channels share an offset of 0.5 but swing in opposite directions. Without removing the
    // means the result would be (0.25 - 0.03125) / (0.25 + 0.03125), about +0.78; with them
    // removed it is -1.
    std::vector<float> offsetLeft = s, offsetRight = s;
    for (std::size_t i = 0; i < bufferFrames; ++i) {
        offsetLeft[i] = 0.5f + 0.25f * s[i];
        offsetRight[i] = 0.5f - 0.25f * s[i];
    }
    // A constant or silent channel has no variance, so the correlation quotient would be 0 / 0;
    // the expected answer for those rows is 1. Rows with tolerance 0 demand the exact value, so
    // rounding must not push identical or opposite signals off the limits.
    const Case cases[] = {
        {"identical", s, s, 1.0f, 0},
        {"opposite", s, scaled(s, -1), -1.0f, 0},
        {"constant left", constant, s, 1.0f, 0},
        {"silence", zeros, zeros, 1.0f, 0},
        {"one silent channel", s, zeros, 1.0f, 0},
        {"orthogonal", s, c, 0.0f, 1e-4f},
        {"offsets do not count", offsetLeft, offsetRight, -1.0f, 1e-5f},
        // Quiet material keeps its phase relation; a fixed threshold on the
        // product of the variances would report +1 for all of these.
        {"opposite at -60 dBFS", scaled(s, 1e-3), scaled(s, -1e-3), -1.0f, 1e-6f},
        {"opposite at -120 dBFS", scaled(s, 1e-6), scaled(s, -1e-6), -1.0f, 1e-6f},
        {"orthogonal at -80 dBFS", scaled(s, 1e-4), scaled(c, 1e-4), 0.0f, 1e-4f},
    };
    for (const Case& k : cases) {
        AudioMeterProcessor fresh{rate, clock};
        const MeterReadings r = fresh.process(*stereoBuffer({k.left, k.right}, 0, bufferFrames));
        EXPECT_NEAR(r.stereoCorrelation, k.expected, k.tolerance) << k.name;
    }
}

// Smoothing works on dB values: each buffer moves the level by a fixed share of its remaining
// distance to the target. For a constant signal the RMS equals the peak, so both head for the same
// target and differ only in where they start.
TEST_F(AudioMeterProcessorTest, DefaultBallisticsAt1024FramesAnd48kHz)
{
    const float loud = db(0.5f);
    const float quiet = db(0.05f);
    // The share for one buffer is 1 - exp(-0.02133 / 0.3), about 0.0686. The first RMS is
    // therefore -100 + 0.0686 * 93.98, about -93.55 dB.
    const float release = 1.0f - static_cast<float>(std::exp(-bufferSeconds / 0.3));
    EXPECT_NEAR(release, 0.0686, 1e-4);

    // Attack: the level reaches the new peak within one buffer.
    MeterReadings r = processor.process(*constantStereo(0.5f, 0.5f));
    EXPECT_NEAR(r.left.peakLevel, loud, 1e-4);
    // Integration acts both ways: the RMS covers 6.86 % of the way up.
    EXPECT_NEAR(r.left.rmsLevel, -100 + release * (loud + 100), 1e-3);

    // The expected values start from the first reading and follow the recurrence in step with the
    // processor. The first falling peak is -6.02 - 0.0686 * 20, about -7.39 dB.
    float expectedPeak = r.left.peakLevel;
    float expectedRMS = r.left.rmsLevel;
    for (int i = 0; i < 20; ++i) {
        r = processor.process(*constantStereo(0.05f, 0.05f));
        expectedPeak += release * (quiet - expectedPeak);
        expectedRMS += release * (quiet - expectedRMS);
        ASSERT_NEAR(r.left.peakLevel, expectedPeak, 1e-3) << i;
        ASSERT_NEAR(r.right.peakLevel, expectedPeak, 1e-3) << i;
        ASSERT_NEAR(r.left.rmsLevel, expectedRMS, 1e-3) << i;
    }
}

TEST_F(AudioMeterProcessorTest, BallisticsEdgeTimes)
{
    // A release time of 0 drops the level at once; attack below 0.1 ms acts as 0.1 ms.
    processor.setBallistics(MeterBallistics::peakFast);
    // The second value is the release time and the third the integration time; at 0 both peak and
    // RMS must land on the new level in one buffer. Even the 0.1 ms attack limit is some 213 times
    // shorter than a buffer, so the rise is complete too.
    processor.setBallistics(MeterBallistics{0, 0, 0, 2.0});
    processor.process(*constantStereo(0.5f, 0.5f));
    MeterReadings r = processor.process(*constantStereo(0.05f, 0.05f));
    EXPECT_NEAR(r.left.peakLevel, db(0.05f), 1e-4);
    EXPECT_NEAR(r.left.rmsLevel, db(0.05f), 1e-4);

    // A negative release time is treated as 0 instead of diverging.
    processor.setBallistics(MeterBallistics{0.001, -1, 0.3, 2.0});
    processor.process(*constantStereo(0.5f, 0.5f));
    r = processor.process(*constantStereo(0.05f, 0.05f));
    EXPECT_NEAR(r.left.peakLevel, db(0.05f), 1e-4);

    // The getter returns the value as it was set. The limit applies where the time is used: a raw
    // -1 would give the share 1 - exp(0.0213), about -0.02, and push the level away from its
    // target.
    EXPECT_EQ(processor.ballistics().releaseTime, -1);
}

TEST_F(AudioMeterProcessorTest, PeakHoldFollowsTheSmoothedPeakAndExpiresAfterItsTime)
{
    clock.set(0);
    // Each time is computed from the buffer number rather than added up, so rounding does not
    // accumulate towards the 2.0 s limit.
    auto at = [&](int buffer) { clock.set(buffer * bufferSeconds); };
    at(0);
    const float held = processor.process(*constantStereo(0.5f, 0.5f)).left.peakHold;
    EXPECT_NEAR(held, db(0.5f), 1e-4);

    // Held while the level falls, up to 2.0 s (buffer 93 is at 1.984 s).
    MeterReadings r;
    // The hold must stay exactly equal to its first value, while the level below it has to fall
    // from the first buffer on.
    for (int i = 1; i <= 93; ++i) {
        at(i);
        r = processor.process(*constantStereo(0.05f, 0.05f));
        ASSERT_EQ(r.left.peakHold, held) << i;
        ASSERT_LT(r.left.peakLevel, held);
    }
    // First buffer after 2.0 s: the hold drops to the current smoothed peak...
    at(94);
    r = processor.process(*constantStereo(0.05f, 0.05f));
    // Buffer 94 is at 2.005 s, the first beyond the limit. The new hold is timed from there, so it
    // lasts through buffer 187 (1.984 s later) and gives way at 188.
    const float second = r.left.peakLevel;
    EXPECT_EQ(r.left.peakHold, second);
    EXPECT_EQ(r.right.peakHold, second);
    // ... and a new hold period begins there, though the level keeps falling.
    for (int i = 95; i <= 187; ++i) {
        at(i);
        r = processor.process(*constantStereo(0.05f, 0.05f));
        ASSERT_EQ(r.left.peakHold, second) << i;
        ASSERT_LT(r.left.peakLevel, second);
    }
    at(188);
    r = processor.process(*constantStereo(0.05f, 0.05f));
    EXPECT_EQ(r.left.peakHold, r.left.peakLevel);
    EXPECT_LT(r.left.peakHold, second);

    // A rising level takes the hold with it at once.
    at(189);
    // The second hold period has only just begun, so this shows that a higher peak replaces the
    // hold without waiting for it to expire.
    r = processor.process(*constantStereo(0.25f, 0.25f));
    EXPECT_NEAR(r.left.peakHold, db(0.25f), 1e-4);
}

TEST_F(AudioMeterProcessorTest, PeakHoldLastsExactlyItsTime)
{
    // The hold is replaced only once more than its time has passed.
    clock.set(10.0);
    const float held = processor.process(*constantStereo(0.5f, 0.5f)).left.peakHold;
    // 10.0, 12.0 and their difference are exact in binary, so this really tests a difference equal
    // to the hold time; the comparison has to be strictly greater.
    clock.set(12.0);
    EXPECT_EQ(processor.process(*constantStereo(0.05f, 0.05f)).left.peakHold, held);
    clock.set(12.001);
    const MeterReadings r = processor.process(*constantStereo(0.05f, 0.05f));
    EXPECT_EQ(r.left.peakHold, r.left.peakLevel);
    EXPECT_LT(r.left.peakHold, held);
}

TEST_F(AudioMeterProcessorTest, ResetPeakHoldTakesTheNextSmoothedPeak)
{
    processor.process(*constantStereo(0.9f, 0.9f));
    // The clock does not move in this test, so the hold near -0.92 dB could not have expired by
    // itself. Only the hold is cleared: the smoothed peak goes on falling from its old level, to
    // about -2.64 dB, and the hold takes that value.
    processor.resetPeakHold();
    const MeterReadings r = processor.process(*constantStereo(0.05f, 0.05f));
    EXPECT_EQ(r.left.peakHold, r.left.peakLevel);
    EXPECT_EQ(r.right.peakHold, r.right.peakLevel);
    EXPECT_LT(r.left.peakHold, db(0.9f));
}

// The tone and the clipping buffer fill the levels, hold, clip count and loudness history before
// the reset. A different signal then has to give readings equal in each field and each buffer, so
// any state that reset forgets shows up as a difference.
TEST_F(AudioMeterProcessorTest, ResetReturnsToTheFreshState)
{
    const Stereo tone = stereoSine(1000, -10, 1.0, rate);
    forEachBuffer(tone, rate, [&](const PCMBuffer& b, std::size_t) { processor.process(b); });
    processor.process(*constantStereo(1.0f, 1.0f));
    processor.reset();

    AudioMeterProcessor fresh{rate, clock};
    forEachBuffer(stereoSine(300, -20, 0.5, rate), rate, [&](const PCMBuffer& b, std::size_t i) {
        ASSERT_EQ(processor.process(b), fresh.process(b)) << i;
    });
}

TEST_F(AudioMeterProcessorTest, SettingsAreKeptForTheOwner)
{
    EXPECT_EQ(processor.mode(), MeterMode::peak);
    EXPECT_EQ(processor.scale(), MeterScale::extended);
    EXPECT_EQ(processor.ballistics().integrationTime, MeterBallistics::default_.integrationTime);
    processor.setMode(MeterMode::lufs);
    processor.setScale(MeterScale::k14);
    EXPECT_EQ(processor.mode(), MeterMode::lufs);
    EXPECT_EQ(processor.scale(), MeterScale::k14);
}

TEST_F(AudioMeterProcessorTest, InvalidSampleRateIsRefused)
{
    // NaN needs its own care in the range check, since any ordered comparison with it is false.
    // The upper limit is inclusive: 768001 is refused here, while 768000 is accepted in the test
    // of unusual rates.
    for (double bad : {0.0, -48000.0, std::nan(""), std::numeric_limits<double>::infinity(), 768001.0, 1e300})
        EXPECT_THROW(AudioMeterProcessor(bad, clock), std::invalid_argument) << bad;

    // A buffer beyond the supported rates is not metered and changes nothing.
    processor.process(*constantStereo(0.5f, 0.5f));
    auto huge = floatBuffer(bufferFrames, 2, 1e12);
    // A clipping sample serves as a marker: had the buffer been metered, the clip count in the
    // last line would be 1. Unlike the constructor, process answers a bad rate with empty readings
    // and does not throw.
    huge->floatChannelData()[0][0] = 1.0f;
    EXPECT_EQ(processor.process(*huge), MeterReadings::empty);
    EXPECT_EQ(processor.process(*constantStereo(0.5f, 0.5f)).left.clipCount, 0);
}

TEST_F(AudioMeterProcessorTest, UnusualSampleRatesStayDefined)
{
    // From rates too low for any window to rates far above audio: readings are
    // numbers or negative infinity, never NaN, and nothing crashes.
    for (double r : {1.0, 100.0, 8000.0, 22050.0, 192000.0, 768000.0}) {
        AudioMeterProcessor meter{r, clock};
        Noise noise;
        // The duration is derived from the rate to give about four buffers in each case; at 1 Hz
        // that means 4096 seconds of signal.
        const Stereo s = noise.stereo(-20, 4.0 * bufferFrames / r, r);
        for (std::size_t offset = 0; offset + bufferFrames <= s.frames(); offset += bufferFrames) {
            const MeterReadings m = meter.process(*stereoBuffer(s, offset, bufferFrames, r));
            for (float v : {m.lufsMomentary, m.lufsShortTerm, m.lufsIntegrated, m.loudnessRange, m.stereoCorrelation,
                            m.left.truePeakLevel, m.left.rmsLevel})
                EXPECT_FALSE(std::isnan(v)) << r;
        }
    }
}

TEST_F(AudioMeterProcessorTest, LowSampleRatesStillGiveFiniteLoudness)
{
    // Below about 3.4 kHz the weighting's shelf corner lies above the Nyquist
    // frequency. White noise at -20 dBFS in both channels has an unweighted
    // loudness of -22.45 LUFS; the weighting may lift it by a few LU at most,
    // but it must not turn it into an infinity.
    for (double r : {1000.0, 2000.0, 3000.0, 3300.0}) {
        AudioMeterProcessor meter{r, clock};
        Noise noise;
        const Stereo s = noise.stereo(-20, 8.0, r);
        MeterReadings m;
        // Only the last reading is kept, when the windows have had time to fill. At 1000 Hz the 8
        // s of noise give seven whole buffers, or 7.168 s.
        for (std::size_t offset = 0; offset + bufferFrames <= s.frames(); offset += bufferFrames)
            m = meter.process(*stereoBuffer(s, offset, bufferFrames, r));
        for (float v : {m.lufsMomentary, m.lufsShortTerm, m.lufsIntegrated})
            EXPECT_NEAR(v, -22.45, 3.0) << r;
    }
}

TEST_F(AudioMeterProcessorTest, SampleRateChangeRestartsLoudnessButNotLevels)
{
    const Stereo tone = stereoSine(1000, -6, 2.0, rate);
    MeterReadings last;
    forEachBuffer(tone, rate, [&](const PCMBuffer& b, std::size_t) { last = processor.process(b); });

    const Stereo other = stereoSine(1000, -6, 0.1, 44100);
    AudioMeterProcessor fresh{44100, clock};
    // A new processor fed the same buffer supplies the loudness expected after the rate change. It
    // also shows the contrast in levels: its RMS is still climbing from -100, while the first
    // processor's RMS stays near the tone.
    const MeterReadings reference = fresh.process(*stereoBuffer(other, 0, bufferFrames, 44100));
    const MeterReadings r = processor.process(*stereoBuffer(other, 0, bufferFrames, 44100));

    // Levels continue: the smoothed peak and RMS stay where the tone had them.
    EXPECT_NEAR(r.left.peakLevel, last.left.peakLevel, 0.01);
    EXPECT_NEAR(r.left.rmsLevel, last.left.rmsLevel, 0.05);
    EXPECT_NE(r.left.rmsLevel, reference.left.rmsLevel);
    // Loudness starts over as if the processor were new at 44.1 kHz.
    EXPECT_EQ(r.lufsMomentary, reference.lufsMomentary);
    EXPECT_EQ(r.lufsShortTerm, reference.lufsShortTerm);
    EXPECT_EQ(r.lufsIntegrated, reference.lufsIntegrated);
    EXPECT_EQ(r.loudnessRange, 0);
}

TEST_F(AudioMeterProcessorTest, LoudnessRangeNeedsElevenGatingValues)
{
    // Silence enters no gating value.
    processor.process(*constantStereo(0, 0));
    // The buffers rise from -40 to -10 dB in steps of 3, so a range exists as soon as it may be
    // reported. Each buffer adds one gating value: i = 9 brings the tenth and i = 10 the eleventh.
    // If the silent buffer had counted, the range would appear one buffer early.
    Noise noise;
    for (int i = 0; i < 11; ++i) {
        const Stereo s = noise.stereo(-40 + 3.0 * i, bufferSeconds, rate);
        const MeterReadings r = processor.process(*stereoBuffer(s, 0, bufferFrames));
        // Values at or below -70 LUFS fall to the absolute gate, so this makes sure that the
        // buffer really enters the count.
        ASSERT_GT(r.lufsMomentary, -70);
        if (i < 10)
            EXPECT_EQ(r.loudnessRange, 0) << i;
        else
            EXPECT_GT(r.loudnessRange, 1) << i;
    }
}

// A full-scale sine has a mean square of 0.5, or -3.01 dB. Two such channels sum to 0 dB, and near
// 1 kHz the gain of the K-weighting cancels the -0.691 offset in the loudness formula. With one
// channel silent, -3.01 remains.
TEST_F(AudioMeterProcessorTest, FullScaleSineReadsZeroLufsMomentary)
{
    struct Case {
        const char* name;
        bool rightToo;
        float expected;
    };
    for (const Case c : {Case{"both channels", true, 0.0f}, Case{"left only", false, -3.01f}}) {
        AudioMeterProcessor fresh{rate, clock};
        Stereo s;
        // 0.6 s is longer than the 400 ms momentary window, so the last reading no longer includes
        // the silence before the start.
        s.left = sine(997, 1.0, 0.6, rate);
        s.right = c.rightToo ? s.left : std::vector<float>(s.left.size(), 0.0f);
        MeterReadings r;
        forEachBuffer(s, rate, [&](const PCMBuffer& b, std::size_t) { r = fresh.process(b); });
        EXPECT_NEAR(r.lufsMomentary, c.expected, 0.05) << c.name;
    }
}

TEST_F(AudioMeterProcessorTest, TruePeakOfAQuarterRateSineBetweenSamples)
{
    // Samples fall at ±0.7071, midway between the waveform's peaks of 1.0.
    const auto s = sine(rate / 4, 1.0, 0.2, rate, std::numbers::pi / 4);
    // At 48 kHz this is a 12 kHz tone with four samples per cycle. The sample peak is 20 *
    // log10(0.7071) = -3.01 dB, and the true peak has to recover the missing 3 dB by
    // interpolation.
    MeterReadings r;
    forEachBuffer(Stereo{s, s}, rate, [&](const PCMBuffer& b, std::size_t) { r = processor.process(b); });
    EXPECT_NEAR(r.left.truePeakLevel, 0.0, 0.2);
    EXPECT_NEAR(r.left.peakLevel, -3.01, 0.01);
    // Clipping is judged on the samples, here 0.7071, and not on the true peak, which reads about
    // 0 dB.
    EXPECT_FALSE(r.left.isClipping);
}

TEST_F(AudioMeterProcessorTest, TruePeakIsContinuousAcrossBufferBoundaries)
{
    // A steady tone reads the same true peak in every buffer, including its
    // first samples: the filter sees the previous buffer's tail, not zeros.
    const Stereo tone = stereoSine(1000, -6, 1.0, rate);
    std::vector<float> peaks;
    forEachBuffer(tone, rate, [&](const PCMBuffer& b, std::size_t) {
        peaks.push_back(processor.process(b).left.truePeakLevel);
    });
    // The first two buffers are left out because the filter starts without any history there; from
    // then on each reading must match the steady tone.
    for (std::size_t i = 2; i < peaks.size(); ++i)
        ASSERT_NEAR(peaks[i], -6.0, 0.05) << i;
}

TEST_F(AudioMeterProcessorTest, InterleavedBuffersReadLikePlanarOnes)
{
    Noise noise;
    const Stereo s = noise.stereo(-12, bufferSeconds * 3, rate);
    platform::ManualClock otherClock{100.0};
    AudioMeterProcessor planar{rate, otherClock};
    for (std::size_t offset = 0; offset + bufferFrames <= s.frames(); offset += bufferFrames) {
        // An interleaved buffer keeps both channels behind the first channel pointer, with frame i
        // at positions 2i and 2i + 1.
        auto interleaved = floatBuffer(bufferFrames, 2, rate, true);
        for (std::size_t i = 0; i < bufferFrames; ++i) {
            interleaved->floatChannelData()[0][2 * i] = s.left[offset + i];
            interleaved->floatChannelData()[0][2 * i + 1] = s.right[offset + i];
        }
        // Both processors advance together over three buffers, so a misread sample would also
        // disturb the later comparisons through the carried state.
        EXPECT_EQ(processor.process(*interleaved), planar.process(*stereoBuffer(s, offset, bufferFrames)));
    }
}

// A recursive filter feeds its output back, so one NaN or infinity that enters its state would
// stay there for good. The bad buffer goes first, then 5 s of tone, long enough to move it out of
// the 3 s short-term window.
TEST_F(AudioMeterProcessorTest, CorruptSamplesDoNotPoisonLoudnessForGood)
{
    const Stereo tone = stereoSine(1000, -20, 5.0, rate);
    Stereo bad = stereoSine(1000, -20, bufferSeconds, rate);
    bad.left[10] = std::numeric_limits<float>::quiet_NaN();
    bad.right[20] = inf;
    processor.process(*stereoBuffer(bad, 0, bufferFrames));

    AudioMeterProcessor clean{rate, clock};
    MeterReadings r, reference;
    forEachBuffer(tone, rate, [&](const PCMBuffer& b, std::size_t) {
        r = processor.process(b);
        reference = clean.process(b);
    });
    EXPECT_NEAR(r.lufsMomentary, reference.lufsMomentary, 0.01);
    EXPECT_NEAR(r.lufsShortTerm, reference.lufsShortTerm, 0.01);
    // Integrated loudness looks back over the whole run and not over a sliding window, so the time
    // around the bad buffer may still weigh in; the tolerance is wider for that reason.
    EXPECT_NEAR(r.lufsIntegrated, reference.lufsIntegrated, 0.05);
}

TEST_F(AudioMeterProcessorTest, ResetsFromAnotherThreadWhileMetering)
{
    const Stereo tone = stereoSine(1000, -3, 1.0, rate);
    // The thread uses the processor by reference, so it has to be joined before the test body ends
    // and the fixture is destroyed. The full reset runs four times, at i = 0, 50, 100 and 150,
    // among the lighter ones.
    std::thread resetter([&] {
        for (int i = 0; i < 200; ++i) {
            processor.resetPeakHold();
            processor.resetClipCount();
            if (i % 50 == 0)
                processor.reset();
            processor.setMode(MeterMode::vu);
        }
    });
    forEachBuffer(tone, rate, [&](const PCMBuffer& b, std::size_t) {
        const MeterReadings r = processor.process(b);
        // Wherever a reset falls between or during buffers, the hold must not drop below the -100
        // floor. A failing ASSERT returns from this lambda only, so the join below is still
        // reached; placed directly in the test body it would leave a joinable thread behind, whose
        // destructor ends the program.
        ASSERT_GE(r.left.peakHold, -100);
    });
    resetter.join();
}
