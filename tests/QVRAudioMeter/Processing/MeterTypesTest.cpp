/*
 * Pins down the value types behind an audio meter: modes, scales, channel readings, colour zones,
 * the empty reading and the ballistics presets. Most tests walk a table of inputs and expected
 * results, so a new mode, scale or preset needs a row here as well. The percent tests feed
 * hand-made readings through a scale and a mode, which together decide what a meter bar shows. The
 * tests share no changing state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "QVRAudioMeter/Processing/MeterTypes.h"

using namespace QVRAudioMeter;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

// The peak goes in twice, as the first and the fourth field, so a test sets three levels and gets
// a consistent reading; the last two fields stay at false and 0.
ChannelReading reading(float peak, float rms, float truePeak)
{
    return ChannelReading{peak, rms, truePeak, peak, false, 0};
}

} // namespace

// Raw values must match to the letter: a different case, a trailing space or an empty string gives
// no mode. The order of allCases() is fixed here too, because the list is compared by index.
TEST(MeterTypesTest, ModeRawValuesRoundTripExactly)
{
    const char* raw[] = {"peak", "vu", "ppm", "truePeak", "lufs"};
    // An ASSERT, not an EXPECT: the loop below indexes five entries and would read past the end of
    // a shorter list.
    ASSERT_EQ(MeterMode::allCases().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(MeterMode::allCases()[i].rawValue(), raw[i]);
        EXPECT_EQ(MeterMode::fromRawValue(raw[i]), MeterMode::allCases()[i]);
    }
    for (const char* bad : {"Peak", "truepeak", "VU", "", "peak "})
        EXPECT_FALSE(MeterMode::fromRawValue(bad)) << bad;
    // Needs a hash that agrees with ==. The set keeps five entries only if no two modes compare
    // equal.
    std::unordered_set<MeterMode> set(MeterMode::allCases().begin(), MeterMode::allCases().end());
    EXPECT_EQ(set.size(), 5u);
}

TEST(MeterTypesTest, ScaleTable)
{
    // Rows must follow the order of allCases(), since row i is compared with case i. The range is
    // the distance between the ends, for example 9 - (-18) = 27 for ebu.
    struct Row {
        MeterScale scale;
        const char* raw;
        float minDB, maxDB, referenceDB, range;
    };
    const Row rows[] = {
        {MeterScale::ebu, "ebu", -18, 9, 0, 27},       {MeterScale::bbc, "bbc", -12, 12, 0, 24},
        {MeterScale::nordic, "nordic", -42, 9, 0, 51}, {MeterScale::k20, "k20", -20, 0, -20, 20},
        {MeterScale::k14, "k14", -14, 0, -14, 14},     {MeterScale::k12, "k12", -12, 0, -12, 12},
        {MeterScale::extended, "extended", -60, 10, 0, 70},
    };
    ASSERT_EQ(MeterScale::allCases().size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(MeterScale::allCases()[i], row.scale);
        EXPECT_EQ(row.scale.rawValue(), row.raw);
        EXPECT_EQ(MeterScale::fromRawValue(row.raw), row.scale);
        EXPECT_EQ(row.scale.minDB(), row.minDB);
        EXPECT_EQ(row.scale.maxDB(), row.maxDB);
        EXPECT_EQ(row.scale.referenceDB(), row.referenceDB);
        EXPECT_EQ(row.scale.range(), row.range);
    }
    EXPECT_FALSE(MeterScale::fromRawValue("K20"));
    EXPECT_FALSE(MeterScale::fromRawValue("Extended"));
}

// The percentage is the level's distance from the bottom of the scale divided by its range: -25 on
// extended is 35 of 70 dB, so 50, and -7 on k14 is 7 of 14, also 50. Results beyond either end
// stop at 0 or 100, infinities included. RMS and true peak are held at -100, so reading the wrong
// measure would give 0 where a higher value is expected.
TEST(MeterTypesTest, LevelPercentClampsToTheScale)
{
    struct Case {
        float level;
        MeterScale scale;
        double percent;
    };
    const Case cases[] = {
        {-60, MeterScale::extended, 0},   {-25, MeterScale::extended, 50}, {10, MeterScale::extended, 100},
        {40, MeterScale::extended, 100},  {-inf, MeterScale::extended, 0}, {-200, MeterScale::extended, 0},
        {inf, MeterScale::extended, 100}, {-7, MeterScale::k14, 50},       {0, MeterScale::k14, 100},
        {3, MeterScale::k14, 100},        {-18, MeterScale::ebu, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(reading(c.level, -100, -100).levelPercent(c.scale, MeterMode::peak), c.percent)
            << c.level << " on " << c.scale.rawValue();
}

// NaN needs its own case because ordered comparisons with it are false, so a clamp built from
// comparisons can hand it back unchanged.
TEST(MeterTypesTest, LevelPercentOfNaNIsTheBottomOfTheScale)
{
    // Out of range values are clamped, and a value that is not a number must
    // not escape the 0…100 promise either.
    EXPECT_EQ(reading(std::nanf(""), 0, 0).levelPercent(MeterScale::extended, MeterMode::peak), 0.0);
}

// Three different levels show which measure a mode picks: peak and ppm share the peak, vu and lufs
// share the RMS, and truePeak has its own.
TEST(MeterTypesTest, LevelPercentReadsTheModesMeasure)
{
    // Peak -60 (0 %), RMS -25 (50 %), true peak +10 (100 %) on the extended scale.
    const ChannelReading r = reading(-60, -25, 10);
    EXPECT_EQ(r.levelPercent(MeterScale::extended, MeterMode::peak), 0.0);
    EXPECT_EQ(r.levelPercent(MeterScale::extended, MeterMode::ppm), 0.0);
    EXPECT_EQ(r.levelPercent(MeterScale::extended, MeterMode::vu), 50.0);
    EXPECT_EQ(r.levelPercent(MeterScale::extended, MeterMode::lufs), 50.0);
    EXPECT_EQ(r.levelPercent(MeterScale::extended, MeterMode::truePeak), 100.0);
}

TEST(MeterTypesTest, ColorZones)
{
    using C = MeterColors::MeterColor;
    // Holds the address of a palette, so the palette functions must return references to objects
    // that outlive the table.
    struct Case {
        const MeterColors* colors;
        float level;
        C expected;
    };
    // A zone begins at its threshold, inclusive: on the ebu palette -3.5 is still yellow while -3
    // is orange. Clip is reached by infinity, not by 12, and NaN falls back to green.
    const Case cases[] = {
        {&MeterColors::ebu(), -40, C::green},    {&MeterColors::ebu(), -18, C::green},
        {&MeterColors::ebu(), -9, C::yellow},    {&MeterColors::ebu(), -3.5f, C::yellow},
        {&MeterColors::ebu(), -3, C::orange},    {&MeterColors::ebu(), 0, C::red},
        {&MeterColors::ebu(), 12, C::red},       {&MeterColors::ebu(), inf, C::clip},
        {&MeterColors::ebu(), std::nanf(""), C::green},
        {&MeterColors::kSystem(), -12.5f, C::green}, {&MeterColors::kSystem(), -4, C::yellow},
        {&MeterColors::kSystem(), -2, C::orange},    {&MeterColors::kSystem(), 0, C::red},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.colors->color(c.level), c.expected) << c.level;

    // With no zones at all there is no threshold to reach, so even infinity stays green.
    const MeterColors none{{}};
    for (float level : {-inf, -50.0f, 0.0f, inf})
        EXPECT_EQ(none.color(level), C::green);

    // A level below every threshold is green even when the lowest zone is not.
    const MeterColors redOnly{{{C::red, -10}}};
    EXPECT_EQ(redOnly.color(-20), C::green);
    EXPECT_EQ(redOnly.color(-10), C::red);

    EXPECT_EQ(MeterColors::default_(), MeterColors::ebu());
}

TEST(MeterTypesTest, ColorRgbValues)
{
    using C = MeterColors::MeterColor;
    EXPECT_EQ(C(C::green).rgb(), (C::RGB{0.0, 0.8, 0.2}));
    EXPECT_EQ(C(C::yellow).rgb(), (C::RGB{0.9, 0.8, 0.0}));
    EXPECT_EQ(C(C::orange).rgb(), (C::RGB{1.0, 0.5, 0.0}));
    EXPECT_EQ(C(C::red).rgb(), (C::RGB{1.0, 0.15, 0.0}));
    EXPECT_EQ(C(C::clip).rgb(), (C::RGB{1.0, 0.0, 0.0}));
}

TEST(MeterTypesTest, EmptyReadings)
{
    // Silence is -inf for levels and loudness, but the correlation starts at 1, not 0. Infinity
    // equals itself, so plain equality works on these fields.
    const MeterReadings& e = MeterReadings::empty;
    EXPECT_EQ(e.timestamp, 0);
    EXPECT_EQ(e.stereoCorrelation, 1.0f);
    EXPECT_EQ(e.lufsIntegrated, -inf);
    EXPECT_EQ(e.lufsShortTerm, -inf);
    EXPECT_EQ(e.lufsMomentary, -inf);
    EXPECT_EQ(e.loudnessRange, 0.0f);
    const ChannelReading silent{-inf, -inf, -inf, -inf, false, 0};
    EXPECT_EQ(e.left, silent);
    EXPECT_EQ(e.right, silent);
    EXPECT_EQ(e, (MeterReadings{0, silent, silent, 1.0f, -inf, -inf, -inf, 0.0f}));
    // Differs from the line above in the correlation alone, which proves that == looks at that
    // field.
    EXPECT_NE(e, (MeterReadings{0, silent, silent, 0.0f, -inf, -inf, -inf, 0.0f}));
}

TEST(MeterTypesTest, BallisticsPresets)
{
    struct Row {
        // A reference, so the row checks the preset object itself and not a copy.
        const MeterBallistics& preset;
        double attack, release, integration, hold;
    };
    const Row rows[] = {
        {MeterBallistics::ppmTypeI, 0.005, 1.7, 0.005, 2.0}, {MeterBallistics::ppmTypeII, 0.01, 2.8, 0.01, 2.0},
        {MeterBallistics::vu, 0.3, 0.3, 0.3, 2.0},           {MeterBallistics::truePeak, 0, 0.3, 0, 2.0},
        {MeterBallistics::peakFast, 0, 0.2, 0, 2.0},         {MeterBallistics::default_, 0.001, 0.3, 0.3, 2.0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.preset.attackTime, row.attack);
        EXPECT_EQ(row.preset.releaseTime, row.release);
        EXPECT_EQ(row.preset.integrationTime, row.integration);
        EXPECT_EQ(row.preset.peakHoldTime, row.hold);
    }
}
