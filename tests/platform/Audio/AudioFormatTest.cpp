/*
 * Checks that AudioFormat::make returns a format that reports back what it was given, or an empty
 * optional when the values cannot describe PCM. Equality is compared through those optionals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/Audio/AudioFormat.h"

using platform::audio::AudioFormat;
using platform::audio::CommonFormat;

TEST(AudioFormatTest, KeepsWhatItWasMadeWith)
{
    const auto format = AudioFormat::make(CommonFormat::pcmFormatFloat32, 44100, 2, false);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->commonFormat(), CommonFormat::pcmFormatFloat32);
    EXPECT_EQ(format->sampleRate(), 44100);
    EXPECT_EQ(format->channelCount(), 2u);
    EXPECT_FALSE(format->isInterleaved());
    // Counts one sample of one channel, so it is 4 for Float32 although the format has two
    // channels.
    EXPECT_EQ(format->bytesPerSample(), 4u);
    EXPECT_EQ(format->description(), "<AudioFormat: 2 ch, 44100 Hz, Float32, deinterleaved>");

    // The rate is fractional on purpose: it must be kept and printed as 22050.5, while the whole
    // 44100 above prints without decimals.
    const auto int16 = AudioFormat::make(CommonFormat::pcmFormatInt16, 22050.5, 1, true);
    ASSERT_TRUE(int16);
    EXPECT_EQ(int16->bytesPerSample(), 2u);
    EXPECT_EQ(int16->description(), "<AudioFormat: 1 ch, 22050.5 Hz, Int16, interleaved>");
}

TEST(AudioFormatTest, RefusesWhatCannotDescribePcm)
{
    struct Case {
        const char* name;
        CommonFormat format;
        double rate;
        unsigned channels;
    };
    // Each row breaks one property and keeps the others valid. NaN has its own row because a check
    // such as rate <= 0 is false for it.
    const Case cases[] = {
        {"other format", CommonFormat::otherFormat, 48000, 2},
        {"zero rate", CommonFormat::pcmFormatFloat32, 0, 2},
        {"negative rate", CommonFormat::pcmFormatFloat32, -48000, 2},
        {"NaN rate", CommonFormat::pcmFormatFloat32, std::nan(""), 2},
        {"infinite rate", CommonFormat::pcmFormatFloat32, std::numeric_limits<double>::infinity(), 2},
        {"no channels", CommonFormat::pcmFormatFloat32, 48000, 0},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(AudioFormat::make(c.format, c.rate, c.channels, false)) << c.name;
}

TEST(AudioFormatTest, EqualityComparesEveryProperty)
{
    // Each unequal case changes one property. These would fail if make returned empty throughout,
    // as two empty optionals are equal.
    const auto a = AudioFormat::make(CommonFormat::pcmFormatFloat32, 48000, 2, false);
    EXPECT_EQ(a, AudioFormat::make(CommonFormat::pcmFormatFloat32, 48000, 2, false));
    EXPECT_NE(a, AudioFormat::make(CommonFormat::pcmFormatFloat32, 48000, 2, true));
    EXPECT_NE(a, AudioFormat::make(CommonFormat::pcmFormatFloat32, 44100, 2, false));
    EXPECT_NE(a, AudioFormat::make(CommonFormat::pcmFormatFloat32, 48000, 1, false));
    EXPECT_NE(a, AudioFormat::make(CommonFormat::pcmFormatInt16, 48000, 2, false));
}
