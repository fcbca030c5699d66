/*
 * Tests the path of meter values from stored readings and raw audio buffers to the numbers a
 * display uses. Readings go into an AudioMeterState and come out at a limited rate, and mode and
 * scale settings pass through it to a processor. Two separate conversions to percent are checked,
 * one from peak readings and one from the samples of a buffer, and their scales differ. The last
 * test covers the check that turns down formats which cannot be metered.
 */
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "LumivexFeature/Engine/AudioMeterState.h"

using LumivexFeature::AudioMeterState;
using QVRAudioMeter::MeterMode;
using QVRAudioMeter::MeterReadings;
using QVRAudioMeter::MeterScale;
namespace audio = platform::audio;

namespace {

// Makes a float buffer whose samples come from a function of channel and frame, so a test
// describes its signal once for both memory layouts.
std::unique_ptr<audio::PCMBuffer> bufferOf(std::uint32_t channels, bool interleaved, std::uint32_t frames,
                                           const std::function<float(std::uint32_t channel, std::uint32_t frame)>& sample)
{
    auto format = audio::AudioFormat::make(audio::CommonFormat::pcmFormatFloat32, 48000, channels, interleaved);
    auto buffer = audio::PCMBuffer::make(*format, frames);
    buffer->setFrameLength(frames);
    for (std::uint32_t c = 0; c < channels; ++c)
        for (std::uint32_t i = 0; i < frames; ++i) {
            // Interleaved samples share the first pointer: in stereo, channel 1 of frame 3 is at 3
            // * 2 + 1 = 7. Otherwise each channel has its own pointer, indexed by frame.
            if (interleaved)
                buffer->floatChannelData()[0][i * channels + c] = sample(c, i);
            else
                buffer->floatChannelData()[c][i] = sample(c, i);
        }
    return buffer;
}

// Only the left side is changed; the right keeps its empty values, so a test that needs it must
// set it itself.
MeterReadings readingsWithLeftPeak(float peak)
{
    MeterReadings r = MeterReadings::empty;
    r.left.peakLevel = peak;
    r.left.rmsLevel = -100;  // the professional levels read the peak, not the RMS
    return r;
}

} // namespace

// The caller passes the time in, so the test needs no waiting. The first call finds nothing and
// must not use up the interval, as the next call at the same time succeeds.
TEST(AudioMeterStateTest, ReadingsAreHandedOnAtMostOnceAThirtiethOfASecond)
{
    AudioMeterState state;
    EXPECT_FALSE(state.getReadingsIfReady(100.0)) << "nothing stored yet";
    state.storeReadings(readingsWithLeftPeak(-1));
    ASSERT_TRUE(state.getReadingsIfReady(100.0));
    state.storeReadings(readingsWithLeftPeak(-2));
    // A thirtieth of a second is about 0.0333. At 0.02 after the last hand-over the readings are
    // held back, at 0.034 they are given out.
    EXPECT_FALSE(state.getReadingsIfReady(100.02));
    const auto next = state.getReadingsIfReady(100.034);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->left.peakLevel, -2) << "the newest readings";
    // The readings stay after a hand-over.
    EXPECT_EQ(state.latestReadings()->left.peakLevel, -2);
}

TEST(AudioMeterStateTest, ModeAndScaleReachTheProcessorOnceThereIsOne)
{
    AudioMeterState state;
    EXPECT_EQ(state.mode(), MeterMode::peak);
    EXPECT_EQ(state.scale(), MeterScale::extended);
    state.setMode(MeterMode::vu);
    // The test keeps its own pointer to the processor, so it can see what the state passes on to
    // it.
    auto processor = std::make_shared<QVRAudioMeter::AudioMeterProcessor>(48000);
    EXPECT_EQ(processor->mode(), MeterMode::peak);
    state.setProcessor(processor);
    state.setMode(MeterMode::truePeak);
    state.setScale(MeterScale::k14);
    EXPECT_EQ(processor->mode(), MeterMode::truePeak);
    EXPECT_EQ(processor->scale(), MeterScale::k14);
    EXPECT_EQ(state.mode(), MeterMode::truePeak);
}

// The expected values lie on a straight line from -60 to 10: a peak of -25 gives (-25 + 60) / 70,
// or 50 percent. Peaks beyond the ends, such as 12 and minus infinity, stop at 100 and 0.
TEST(AudioMeterStateTest, ProfessionalLevelsReadTheSmoothedPeakOnTheExtendedScale)
{
    struct Case {
        float peak;
        double percent;
    };
    for (const Case c : {Case {-25, 50.0}, Case {12, 100.0}, Case {-std::numeric_limits<float>::infinity(), 0.0},
                         Case {-60, 0.0}, Case {10, 100.0}}) {
        LumivexFeature::DozAudioMeterData data {readingsWithLeftPeak(c.peak)};
        data.readings.right.peakLevel = c.peak;
        EXPECT_NEAR(data.left(), c.percent, 1e-4) << c.peak;
        EXPECT_NEAR(data.right(), c.percent, 1e-4) << c.peak;
    }
}

// Here the scale runs from -60 to 0 dBFS. An amplitude of 0.1 is -20 dBFS, and (-20 + 60) / 60
// gives 66.7 percent, written as 200 / 3. An amplitude of 0.0001 is -80 dBFS and stops at 0.
TEST(AudioMeterStateTest, LevelPathWithoutAProcessorGivesRMSPercentages)
{
    struct Case {
        const char* name;
        std::uint32_t channels;
        bool interleaved;
        float leftAmplitude;   // square wave: the RMS equals the amplitude
        float rightAmplitude;
        double left;
        double right;
    };
    const Case cases[] = {
        {"full scale", 2, false, 1.0f, 1.0f, 100, 100},
        {"-20 dBFS left, -60 dBFS right", 2, false, 0.1f, 0.001f, 200.0 / 3.0, 0},
        {"below -60 dBFS", 2, false, 0.0001f, 0.0f, 0, 0},
        {"interleaved", 2, true, 0.1f, 1.0f, 200.0 / 3.0, 100},
        {"mono gives the left level on both sides", 1, false, 0.1f, 0.0f, 200.0 / 3.0, 200.0 / 3.0},
        {"third channel ignored", 3, false, 1.0f, 0.1f, 100, 200.0 / 3.0},
    };
    for (const auto& c : cases) {
        auto buffer = bufferOf(c.channels, c.interleaved, 1024, [&](std::uint32_t channel, std::uint32_t i) {
            // Channels after the second get 0.5, about 90 percent, so mixing them in would change
            // the expected levels. With one channel, rightAmplitude is not used.
            const float amplitude = channel == 0 ? c.leftAmplitude : channel == 1 ? c.rightAmplitude : 0.5f;
            // The sign alternates from frame to frame, which leaves the square of each sample, and
            // so the RMS, unaffected.
            return (i % 2 ? -1.0f : 1.0f) * amplitude;
        });
        const auto levels = LumivexFeature::legacyAudioLevels(*buffer);
        ASSERT_TRUE(levels) << c.name;
        EXPECT_NEAR(levels->left, c.left, 1e-3) << c.name;
        EXPECT_NEAR(levels->right, c.right, 1e-3) << c.name;
    }
}

// No result and a level of zero mean different things: integer samples give no levels at all,
// while a float buffer without frames gives two zeros.
TEST(AudioMeterStateTest, LevelPathIgnoresBuffersWithoutFloatData)
{
    auto format = audio::AudioFormat::make(audio::CommonFormat::pcmFormatInt16, 48000, 2, false);
    auto buffer = audio::PCMBuffer::make(*format, 64);
    buffer->setFrameLength(64);
    EXPECT_FALSE(LumivexFeature::legacyAudioLevels(*buffer));
    // An empty float buffer is silence, not a division by zero.
    auto empty = bufferOf(2, false, 16, [](std::uint32_t, std::uint32_t) { return 1.0f; });
    // The 16 samples of 1.0 were written before the length was set to 0, so code that went by the
    // capacity would report full scale.
    empty->setFrameLength(0);
    const auto levels = LumivexFeature::legacyAudioLevels(*empty);
    ASSERT_TRUE(levels);
    EXPECT_EQ(levels->left, 0);
    EXPECT_EQ(levels->right, 0);
}

// The check returns an error for a format that cannot be metered and nothing for one that can.
TEST(AudioMeterStateTest, FormatCheckNamesWhatCannotBeMetered)
{
    using LumivexFeature::AudioMeterError;
    EXPECT_EQ(LumivexFeature::checkMeterFormat(0, 2), AudioMeterError::incompatibleAudioFormat("Sample rate is zero"));
    // NaN compares false with every number, so a plain test for zero or less would let it through.
    // It is reported with the same reason as a zero rate.
    EXPECT_EQ(LumivexFeature::checkMeterFormat(std::nan(""), 2),
              AudioMeterError::incompatibleAudioFormat("Sample rate is zero"));
    EXPECT_EQ(LumivexFeature::checkMeterFormat(48000, 0),
              AudioMeterError::incompatibleAudioFormat("No audio channels available"));
    EXPECT_FALSE(LumivexFeature::checkMeterFormat(44100, 1));
    const auto zero = *LumivexFeature::checkMeterFormat(0, 2);
    EXPECT_EQ(zero.errorDescription(), "Incompatible audio format: Sample rate is zero");
    EXPECT_EQ(zero.failureReason(), "Sample rate is zero");
}
