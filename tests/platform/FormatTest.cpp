/*
 * Pins the exact text that format, formatDouble and formatFloat return, by comparing table rows
 * with literal strings, so a change in rounding, padding or exponent style fails a row. Printf
 * conversions come first, along with the %@ and %{...} forms, then the shortest texts that still
 * tell one double or float from its neighbours. The last test repeats a few of these under a
 * comma-decimal C locale and a German QLocale default. It changes process-wide state, which has to
 * be reset before other tests run.
 */
#include "Platform/Foundation/Format.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using platform::format;
using platform::formatDouble;
using platform::formatFloat;

TEST(Format, PrintfConversions)
{
    struct Case {
        std::string got;
        std::string want;
    };
    const std::string name = "clip.mkv";
    // Each row's format call runs while the table is built, before any comparison. Some rows hold
    // rules: -1 under %u wraps at 32 bits to 4294967295, %08.2f counts the sign in its width and
    // puts the zeros after it, %.*f takes 1 as precision and rounds the exact tie 2.25 to the even
    // 2.2, a missing argument leaves nothing, and an unknown conversion stays as written.
    const Case cases[] = {
        {format("%.2f", 29.97), "29.97"},
        {format("Seek failed at %.2fs", 12.5), "Seek failed at 12.50s"},
        {format("%.2f", 0.0), "0.00"},
        {format("%.0f", 2.5), "2"}, // round half to even, as C does
        {format("%.1f%%", 99.95), "100.0%"},
        {format("%+.1f", 3.0), "+3.0"},
        {format("%+.1f", -3.04), "-3.0"},
        {format("%f", 1.5), "1.500000"},
        {format("%.6g", 29.97002997), "29.97"},
        {format("%g", 0.00001), "1e-05"},
        {format("%e", 12345.678), "1.234568e+04"},
        {format("%d", -42), "-42"},
        {format("%ld", std::int64_t{9000000000}), "9000000000"},
        {format("%02d:%02d:%02d;%02d", 0, 10, 0, 0), "00:10:00;00"},
        {format("%03d", -5), "-05"},
        {format("%5d|%-5d|", 42, 42), "   42|42   |"},
        {format("%u", -1), "4294967295"},
        {format("%llu", std::uint64_t{18446744073709551615u}), "18446744073709551615"},
        {format("%x %X %#x", 255, 255, 255), "ff FF 0xff"},
        {format("%ldx%ld", 1920L, 1080L), "1920x1080"},
        {format("%s: %@", "File", name), "File: clip.mkv"},
        {format("%.4s|%6s|%-6s|", "abcdef", "ab", "ab"), "abcd|    ab|ab    |"},
        {format("%{public}@ %{public}f %{private}s", "x", 1.0, "y"), "x 1.000000 y"},
        {format("flag=%{bool}d other=%{bool}d", true, 0), "flag=true other=false"},
        {format("%2$s %1$s", "world", "hello"), "hello world"},
        {format("%*d|%.*f", 4, 7, 1, 2.25), "   7|2.2"},
        {format("%c%c", 'o', 'k'), "ok"},
        {format("100%% done"), "100% done"},
        {format("%f", std::numeric_limits<double>::infinity()), "inf"},
        {format("%5.1f", -std::numeric_limits<double>::infinity()), " -inf"},
        {format("%08.2f", -3.14159), "-0003.14"},
        {format("%.2f", 2.0f), "2.00"},
        {format("missing %d and %s"), "missing  and "},
        {format("odd %y stays"), "odd %y stays"},
        {format("%@", 2.0), "2.0"},
        {format("%@ fps", 29.97f), "29.97 fps"}, // a Float reads as its own shortest text
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(Format, StarWidthFromAnExtremeArgumentIsCapped)
{
    // A negative width means left-justified; the most negative one must not overflow.
    const std::string wide = format("%*d|", std::numeric_limits<std::int64_t>::min(), 7);
    // The field is capped at 2^20 = 1048576 characters; the one extra is the literal bar after it.
    EXPECT_EQ(wide.size(), (std::size_t{1} << 20) + 1);
    // A space right after the 7 shows that the padding went to the right, so the sign of the width
    // survived the cap.
    EXPECT_EQ(wide.substr(0, 2), "7 ");
}

TEST(Format, SwiftShortestDoubleText)
{
    struct Case {
        double value;
        const char* want;
    };
    // The switch to exponent form is pinned from both sides. 2^53 = 9007199254740992 is still
    // written out, and the next double, ending in 994, is not; 0.0001 is written out and 0.00001
    // becomes 1e-05, with at least two exponent digits.
    const Case cases[] = {
        {2.0, "2.0"},
        {30.0, "30.0"},
        {12.5, "12.5"},
        {0.1, "0.1"},
        {-0.5, "-0.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0 / 3.0, "0.3333333333333333"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {1e15, "1000000000000000.0"},
        {9007199254740994.0, "9.007199254740994e+15"},
        {1e16, "1e+16"},
        {18014398509481984.0, "1.8014398509481984e+16"},
        {9007199254740992.0, "9007199254740992.0"},
        {1e300, "1e+300"},
        {100.0, "100.0"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {123456789.125, "123456789.125"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    // Comparing texts makes the NaN row work, as NaN never equals itself, and separates -0.0 from
    // 0.0, which are equal as numbers.
    for (const Case& c : cases)
        EXPECT_EQ(formatDouble(c.value), c.want) << c.want;
}

TEST(Format, SwiftShortestFloatText)
{
    struct Case {
        float value;
        const char* want;
    };
    // For float the limit is 2^24: 16777216 is written out, while the next float, 16777218, and
    // 1e8 take an exponent.
    const Case cases[] = {
        {29.97f, "29.97"}, {23.976f, "23.976"}, {25.0f, "25.0"}, {0.1f, "0.1"},
        {1e8f, "1e+08"},   {16777216.0f, "16777216.0"}, {-100.0f, "-100.0"},
        {16777218.0f, "1.6777218e+07"}, {1e-45f, "1e-45"}, {-0.0f, "-0.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatFloat(c.value), c.want) << c.want;
    // The float text is not the double text of the widened value.
    EXPECT_NE(formatDouble(static_cast<double>(29.97f)), "29.97");
}

// Restores the process locale after a test changed it.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With a null name setlocale only asks for the current locale. The answer is copied
        // because later calls may overwrite the returned string.
        saved_ = std::setlocale(LC_ALL, nullptr);
        // Stops at the first locale that is installed. If none is, the process locale is unchanged
        // and applied_ stays empty, which makes the test skip itself.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "it_IT.UTF-8", "nl_NL.UTF-8", "ru_RU.UTF-8"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) {
                applied_ = name;
                break;
            }
        }
    }
    // GoogleTest calls this after a skipped or failed body too, so the comma locale does not leak
    // into later tests.
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

    std::string saved_;
    std::string applied_;
};

TEST_F(CommaLocale, NumberTextsIgnoreTheCLocale)
{
    if (applied_.empty())
        GTEST_SKIP() << "no comma-decimal locale is installed (install locales-all)";
    // The C library now writes a comma; our texts must not.
    char probe[16];
    // A control: if the C library still wrote a point here, the checks below would prove nothing.
    std::snprintf(probe, sizeof probe, "%.2f", 29.97);
    ASSERT_STREQ(probe, "29,97") << applied_;

    // No test here creates the application object, so the test program has to hold one while this
    // runs.
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(format("%.2f", 29.97), "29.97");
    EXPECT_EQ(format("%.6g", 29.97), "29.97");
    EXPECT_EQ(format("%f", 0.5), "0.500000");
    EXPECT_EQ(format("%@", 1.5), "1.5");
    EXPECT_EQ(formatFloat(29.97f), "29.97");
    EXPECT_EQ(formatDouble(12.5), "12.5");
    // TearDown resets only the C library's locale, so Qt's process-wide default is set here. The
    // checks after setDefault are EXPECT, so a failed one still reaches this line.
    QLocale::setDefault(QLocale::c());
}

} // namespace
