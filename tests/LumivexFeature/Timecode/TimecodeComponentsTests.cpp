/*
 * Tests the conversions between timecode text, its four fields and a total frame count. Text goes
 * through parse() to fields and toTotalFrames() to a count, and fromTotalFrames() and toString()
 * lead back, so most cases are checked in both directions. Drop-frame numbering is also compared,
 * frame by frame over an hour, with labels made by simple counting. The limit cases require that a
 * result outside the 64-bit range comes back as no value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "LumivexFeature/Models/TimecodeComponents.h"

using LumivexFeature::TimecodeComponents;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

TEST(TimecodeComponents, Parse)
{
    struct Case {
        std::string text;
        TimecodeComponents expected;
    };
    // Both separators split the text, and pieces that are empty or unreadable are dropped. Exactly
    // four numbers must remain, otherwise all fields are 0. "01:xx:02:03:04" loses "xx" and reads
    // as 1, 2, 3, 4, while "01: 2:03:04" keeps three numbers and gives zeros. Fields are not
    // normalised: 75 minutes stay 75.
    const std::vector<Case> cases = {
        {"01:02:03:04", {1, 2, 3, 4}},
        {"01;02;03;04", {1, 2, 3, 4}},
        {"01:02:03;04", {1, 2, 3, 4}},
        {"1:2:3", {0, 0, 0, 0}},
        {"01:02:03:04:05", {0, 0, 0, 0}},
        {"01::02:03:04", {1, 2, 3, 4}},
        {":01:02:03:04:", {1, 2, 3, 4}},
        {"01:xx:02:03:04", {1, 2, 3, 4}},
        {"01: 2:03:04", {0, 0, 0, 0}}, // a piece with a space is unreadable
        {"01:02 :03:04:05", {1, 3, 4, 5}},
        {"-1:00:00:00", {-1, 0, 0, 0}},
        {"+1:00:00:00", {1, 0, 0, 0}},
        {"+:-:1:2", {0, 0, 0, 0}},
        {"00:75:00:99", {0, 75, 0, 99}},
        {"", {0, 0, 0, 0}},
        {"::::", {0, 0, 0, 0}},
        {"9223372036854775807:0:0:0", {int64Max, 0, 0, 0}},
        {"-9223372036854775808:0:0:0", {int64Min, 0, 0, 0}},
        {"9223372036854775808:1:2:3:4", {1, 2, 3, 4}}, // out of range: skipped
        {"1e3:1:2:3", {0, 0, 0, 0}},
        {"0x1:1:2:3", {0, 0, 0, 0}},
        {"١:1:2:3", {0, 0, 0, 0}}, // digits of other scripts do not read
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimecodeComponents::parse(c.text), c.expected) << c.text;
}

TEST(TimecodeComponents, TextPadsToTwoDigitsAndKeepsSigns)
{
    EXPECT_EQ((TimecodeComponents{1, 2, 3, 4}).toString(false), "01:02:03:04");
    EXPECT_EQ((TimecodeComponents{1, 2, 3, 4}).toString(true), "01:02:03;04");
    EXPECT_EQ((TimecodeComponents{125, 0, 0, 0}).toString(false), "125:00:00:00");
    // The sign counts towards the two characters, so -5 is written "-5", not "-05".
    EXPECT_EQ((TimecodeComponents{-1, 0, -5, 0}).toString(false), "-1:00:-5:00");
    EXPECT_EQ((TimecodeComponents{5000000000LL, 0, 0, 0}).toString(false), "5000000000:00:00:00");
}

struct FrameCase {
    double rate;
    bool dropFrame;
    std::int64_t frames;
    std::string text;
};

// Labels of the drop-frame and non-drop-frame counts, both ways.
TEST(TimecodeComponents, FrameCountsAndLabels)
{
    // At 29.97 with the flag, labels ;00 and ;01 are skipped at each minute except every tenth, so
    // frame 1800 is called 00:01:00;02. Ten minutes hold 10 × 1800 - 9 × 2 = 17982 frames and an
    // hour 108000 - 54 × 2 = 107892. At 59.94 four labels are skipped: 36000 - 9 × 4 = 35964. No
    // real frame is lost, only numbers.
    const std::vector<FrameCase> cases = {
        {29.97, true, 1799, "00:00:59;29"},
        {29.97, true, 1800, "00:01:00;02"},
        {29.97, true, 3598, "00:02:00;02"},
        {29.97, true, 17982, "00:10:00;00"},
        {29.97, true, 107892, "01:00:00;00"},
        {59.94, true, 3599, "00:00:59;59"},
        {59.94, true, 3600, "00:01:00;04"},
        {59.94, true, 35964, "00:10:00;00"},
        {30.0, true, 1800, "00:01:00;02"}, // exactly 30 with the flag is drop-frame
        {60.0, true, 3600, "00:01:00;04"},
        {23.976, true, 1440, "00:01:00;00"}, // counts at 24 without skipping
        {25.0, true, 1500, "00:01:00;00"},
        {29.97, false, 1800, "00:01:00:00"},
        {25.0, false, 900012, "10:00:00:12"},
        {24.0, false, 2160000, "25:00:00:00"},
    };
    for (const FrameCase& c : cases) {
        const auto components = TimecodeComponents::fromTotalFrames(c.frames, c.rate, c.dropFrame);
        ASSERT_TRUE(components.has_value()) << c.text;
        EXPECT_EQ(components->toString(c.dropFrame), c.text) << c.rate << " " << c.frames;
        // parse() keeps no trace of the separator, so the drop-frame flag has to be passed along
        // with the fields.
        EXPECT_EQ(TimecodeComponents::parse(c.text).toTotalFrames(c.rate, c.dropFrame), c.frames) << c.text;
    }
    EXPECT_EQ(TimecodeComponents::parse("00:01:00;02").toTotalFrames(29.97, true), 1800);
    // Negative counts give negative fields.
    EXPECT_EQ(TimecodeComponents::fromTotalFrames(-25, 25, false), (TimecodeComponents{0, 0, -1, 0}));
}

// Counting labels up one frame at a time: the numbering every drop-frame
// conversion must agree with.
std::vector<TimecodeComponents> dropFrameLabels(std::int64_t count, std::int64_t fps, std::int64_t skipped)
{
    std::vector<TimecodeComponents> labels;
    labels.reserve(static_cast<std::size_t>(count));
    TimecodeComponents t;
    for (std::int64_t i = 0; i < count; ++i) {
        // Stored before advancing, so labels[n] is the label of frame n, starting with zeros at
        // frame 0.
        labels.push_back(t);
        if (++t.frames == fps) {
            t.frames = 0;
            if (++t.seconds == 60) {
                t.seconds = 0;
                if (++t.minutes == 60) {
                    t.minutes = 0;
                    ++t.hours;
                }
                // Reached only when a minute has just begun, so the skip happens once per minute.
                // On an hour change the minutes are 0 and nothing is skipped.
                if (t.minutes % 10 != 0)
                    t.frames = skipped;
            }
        }
    }
    return labels;
}

TEST(TimecodeComponents, DropFrameNumberingOverAnHourIsConsecutive)
{
    struct Rate {
        double rate;
        std::int64_t fps, skipped, framesPerHour;
    };
    // An hour at 60 per second has 216000 labels, less 54 × 4 skipped ones: 215784.
    for (const Rate& r : {Rate{29.97, 30, 2, 107892}, Rate{59.94, 60, 4, 215784}}) {
        // One label more than the hour holds, so that the last must be exactly 01:00:00;00.
        const auto labels = dropFrameLabels(r.framesPerHour + 1, r.fps, r.skipped);
        EXPECT_EQ(labels.back(), (TimecodeComponents{1, 0, 0, 0}));
        for (std::int64_t n = 0; n <= r.framesPerHour; ++n) {
            const auto components = TimecodeComponents::fromTotalFrames(n, r.rate, true);
            ASSERT_TRUE(components.has_value());
            // ASSERT stops at the first wrong frame. One slip shifts every label after it and
            // would otherwise report thousands of failures.
            ASSERT_EQ(*components, labels[static_cast<std::size_t>(n)]) << r.rate << " frame " << n;
            ASSERT_EQ(components->toTotalFrames(r.rate, true), n) << r.rate << " frame " << n;
        }
    }
}

TEST(TimecodeComponents, LimitsGiveNoValueInsteadOfOverflowing)
{
    // 1e19 is finite but beyond the 64-bit maximum of about 9.22e18, so it cannot be turned into a
    // whole frame rate.
    for (const double rate : {nan, inf, -inf, 1e19, -1e19}) {
        EXPECT_FALSE((TimecodeComponents{1, 0, 0, 0}).toTotalFrames(rate, false).has_value()) << rate;
        EXPECT_FALSE(TimecodeComponents::fromTotalFrames(100, rate, false).has_value()) << rate;
    }
    // A rate that rounds to 0 counts nothing and cannot be divided by.
    EXPECT_EQ((TimecodeComponents{1, 2, 3, 4}).toTotalFrames(0.3, false), 4);
    // With a rate of 0, hours, minutes and seconds add nothing, which is why the line above leaves
    // just its 4 frames. In this direction the rate is a divisor, so there is no answer.
    EXPECT_FALSE(TimecodeComponents::fromTotalFrames(100, 0.0, false).has_value());
    EXPECT_FALSE(TimecodeComponents::fromTotalFrames(100, 0.4, false).has_value());

    // Overflows when hours become frames. The next two lines probe the final sum: the maximum
    // alone fits, and one second more adds 25 frames and does not.
    EXPECT_FALSE((TimecodeComponents{int64Max, 0, 0, 0}).toTotalFrames(25, false).has_value());
    EXPECT_EQ((TimecodeComponents{0, 0, 0, int64Max}).toTotalFrames(25, false), int64Max);
    EXPECT_FALSE((TimecodeComponents{0, 0, 1, int64Max}).toTotalFrames(25, false).has_value());
    EXPECT_FALSE((TimecodeComponents{int64Min, 0, 0, 0}).toTotalFrames(29.97, true).has_value());
    // Putting the skipped labels back can leave the range near the top.
    EXPECT_FALSE(TimecodeComponents::fromTotalFrames(int64Max, 29.97, true).has_value());
    // Without skipped labels the count is only split up and nothing is added to it, so even the
    // maximum has a result.
    EXPECT_TRUE(TimecodeComponents::fromTotalFrames(int64Max, 25, false).has_value());
    EXPECT_FALSE(TimecodeComponents::fromTotalFrames(int64Min, 29.97, true).has_value());
}

} // namespace
