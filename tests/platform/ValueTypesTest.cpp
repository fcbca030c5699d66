/*
 * Pins the observable results of the platform's value types: bytes to and from Base64, UUID text,
 * dates as ISO 8601 text, clocks and plane geometry. Most checks are tables or literals compared
 * with exact results; text forms are also parsed back, so writer and parser are held to the same
 * format. Malformed text must come back as an empty optional. Dates count seconds from 2001 and
 * take the current time from a clock, which a manual clock replaces so that a test decides what
 * "now" is.
 */
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/UUID.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>
#include <vector>

namespace {

using platform::Data;

// The lengths from zero to six bytes cover each padding form: "f" needs two '=', "fo" one and
// "foo" none.
TEST(Data, Base64RoundTrip)
{
    struct Case {
        std::string bytes;
        std::string base64;
    };
    // The last row gives its length of 4 explicitly, because the zero byte would otherwise end the
    // string after FF FE. Its text also covers '/', which letters alone do not reach.
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xFE\x00\x01", 4), "//4AAQ=="},
    };
    for (const Case& c : cases) {
        const Data d = Data::fromString(c.bytes);
        EXPECT_EQ(d.base64EncodedString(), c.base64);
        const auto back = Data::fromBase64(c.base64);
        ASSERT_TRUE(back.has_value()) << c.base64;
        EXPECT_EQ(*back, d);
    }
}

TEST(Data, InvalidBase64GivesNoValue)
{
    // Decoding is strict: missing or partial padding, '=' before the end, text after the padding
    // and whitespace, even one trailing newline, each refuse the whole text.
    for (const char* text : {"Zg", "Zg=", "Z===", "Zm9v!", "Zm 9v", "Zg==Zg==", "=Zm9", "Zm=v", "Zm9v\n"})
        EXPECT_FALSE(Data::fromBase64(text).has_value()) << text;
}

TEST(Data, SubdataClampsToTheBytes)
{
    const Data d = Data::fromString("abcdef");
    EXPECT_EQ(d.subdata(2, 3).toString(), "cde");
    // Only two bytes remain from offset 4, so a length of 100 is cut to 2.
    EXPECT_EQ(d.subdata(4, 100).toString(), "ef");
    // Offset 6 equals the size, and 100 lies beyond it; both give empty data rather than an error.
    EXPECT_TRUE(d.subdata(6, 1).empty());
    EXPECT_TRUE(d.subdata(100, 1).empty());
}

TEST(UUID, CanonicalUpperCaseTextRoundTrips)
{
    // A default-constructed UUID is a fresh random one, so two in a row must differ.
    const platform::UUID a;
    const platform::UUID b;
    EXPECT_NE(a, b);
    const std::string text = a.uuidString();
    ASSERT_EQ(text.size(), 36u);
    for (char c : text)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-') << text;
    // Index 14 follows eight digits, a dash, four digits and a dash: it opens the third group,
    // where the version digit stands.
    EXPECT_EQ(text[14], '4'); // random version
    EXPECT_EQ(platform::UUID::fromString(text), a);

    // Lower case is accepted on input but not kept: output is upper case.
    const auto lower = platform::UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(lower->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

    // Dashes are required, a 37th character is refused rather than ignored, and 'G' is no
    // hexadecimal digit.
    for (const char* bad : {"", "not-a-uuid", "E621E1F8C36C495A93FC0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5FX", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F"})
        EXPECT_FALSE(platform::UUID::fromString(bad).has_value()) << bad;
}

TEST(Date, ReferenceDateAndUnixConversions)
{
    const platform::Date reference(0);
    EXPECT_EQ(reference.timeIntervalSince1970(), 978307200.0);
    EXPECT_EQ(reference.iso8601(), "2001-01-01T00:00:00Z");
    EXPECT_EQ(platform::Date::fromTimeT(0).iso8601(), "1970-01-01T00:00:00Z");
    EXPECT_EQ(platform::Date::fromTimeIntervalSince1970(1700000000.25).iso8601WithFractionalSeconds(),
              "2023-11-14T22:13:20.250Z");
    // Half a second before the reference belongs to the previous second: the text rounds down, not
    // towards zero, which would give 2001.
    EXPECT_EQ(platform::Date(-0.5).iso8601(), "2000-12-31T23:59:59Z");
    // NaN names no moment and gives an empty text.
    EXPECT_EQ(platform::Date(std::nan("")).iso8601(), "");

    const timespec ts{1700000000, 500000000};
    EXPECT_DOUBLE_EQ(platform::Date::fromTimespec(ts).timeIntervalSince1970(), 1700000000.5);
}

TEST(Date, IsoTextsRoundToTheNearestMillisecond)
{
    struct Case {
        double sinceReference;
        const char* whole;
        const char* fractional;
    };
    // Rounding to milliseconds comes first, then the split into seconds: 0.9996 becomes 1000 ms
    // and carries into the whole-second text too, while -0.001 becomes second -1 plus 999 ms. Near
    // 1e9 a double moves in steps of about 1.2e-7, so 1e9 + 0.002 is stored just below the
    // millisecond and cutting off would print .001.
    const Case cases[] = {
        {1e9 + 0.002, "2032-09-09T01:46:40Z", "2032-09-09T01:46:40.002Z"},
        {1e9 + 0.009, "2032-09-09T01:46:40Z", "2032-09-09T01:46:40.009Z"},
        {0.0005, "2001-01-01T00:00:00Z", "2001-01-01T00:00:00.001Z"},
        {0.9996, "2001-01-01T00:00:01Z", "2001-01-01T00:00:01.000Z"},
        {-0.0004, "2001-01-01T00:00:00Z", "2001-01-01T00:00:00.000Z"},
        {-0.001, "2000-12-31T23:59:59Z", "2000-12-31T23:59:59.999Z"},
        // Years before 1 keep four digits after the sign.
        {-63145526400.0, "0000-01-01T00:00:00Z", "0000-01-01T00:00:00.000Z"},
        {-63177062400.0, "-0001-01-01T00:00:00Z", "-0001-01-01T00:00:00.000Z"},
    };
    for (const Case& c : cases) {
        const platform::Date d(c.sinceReference);
        EXPECT_EQ(d.iso8601(), c.whole) << c.sinceReference;
        EXPECT_EQ(d.iso8601WithFractionalSeconds(), c.fractional) << c.sinceReference;
    }

    // Every millisecond text reads back to a date that writes the same text.
    for (double base : {0.0, 1e9, -1e9}) {
        for (int ms = 0; ms < 1000; ++ms) {
            const std::string text = platform::Date(base + ms / 1000.0).iso8601WithFractionalSeconds();
            const auto back = platform::Date::fromISO8601(text);
            ASSERT_TRUE(back.has_value()) << text;
            EXPECT_EQ(back->iso8601WithFractionalSeconds(), text);
            // The last five characters are the point, three digits and 'Z'. The bases are whole
            // seconds, so even for -1e9 the digits equal ms.
            EXPECT_EQ(text.substr(text.size() - 5), fmt::format(".{:03}Z", ms)) << base;
        }
    }
}

TEST(Date, ParsesIso8601)
{
    struct Case {
        const char* text;
        double since1970;
    };
    // An offset is subtracted to reach UTC: 23:13:20+01:00 and 21:13:20-0100 both mean 22:13:20Z.
    // The colon in the offset is optional.
    const Case cases[] = {
        {"2001-01-01T00:00:00Z", 978307200.0},
        {"2023-11-14T22:13:20.250Z", 1700000000.25},
        {"2023-11-14T23:13:20+01:00", 1700000000.0},
        {"2023-11-14T21:13:20-0100", 1700000000.0},
    };
    for (const Case& c : cases) {
        const auto d = platform::Date::fromISO8601(c.text);
        ASSERT_TRUE(d.has_value()) << c.text;
        EXPECT_DOUBLE_EQ(d->timeIntervalSince1970(), c.since1970) << c.text;
    }
    // No precision is lost on the way through the 1970 epoch.
    EXPECT_EQ(platform::Date::fromISO8601("2001-01-01T00:00:00.001Z")->timeIntervalSinceReferenceDate(), 0.001);
    // Time and zone are both required, and 30 February is refused instead of rolling over into
    // March.
    for (const char* bad : {"", "2023-11-14", "2023-11-14T22:13:20", "2023-02-30T00:00:00Z", "2023-13-01T00:00:00Z",
                            "2023-11-14T22:13:20Zjunk", "2023-11-14T22:13:20."})
        EXPECT_FALSE(platform::Date::fromISO8601(bad).has_value()) << bad;
}

TEST(Clock, ClocksTellTheirTime)
{
    // The system clock counts from 2001: well past 2020 (599616000 s) now.
    EXPECT_GT(platform::systemClock().now(), 599616000.0);
    // The two sides read the clock at different moments, hence the wide tolerance.
    EXPECT_NEAR(platform::Date::now().timeIntervalSinceReferenceDate(), platform::systemClock().now(), 5.0);
    const double a = platform::steadyClock().now();
    const double b = platform::steadyClock().now();
    // Two quick reads may give the same value, so equality is allowed.
    EXPECT_LE(a, b);

    platform::ManualClock manual(10);
    EXPECT_EQ(manual.now(), 10.0);
    manual.advance(0.5);
    EXPECT_EQ(manual.now(), 10.5);
    // A manual clock may also be set back, here from 10.5 to 3; the date at 5 then lies 2 seconds
    // ahead.
    manual.set(3);
    EXPECT_EQ(platform::Date::now(manual), platform::Date(3));
    EXPECT_EQ(platform::Date(5).timeIntervalSinceNow(manual), 2.0);
}

TEST(Clock, ManualClockAdvancesFromManyThreads)
{
    platform::ManualClock clock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&clock] {
            for (int i = 0; i < 1000; ++i)
                clock.advance(1);
        });
    for (auto& th : threads)
        th.join();
    // Four threads add 1 a thousand times each. Whole numbers this small add exactly in a double,
    // so a lower total could only mean a lost update.
    EXPECT_EQ(clock.now(), 4000.0);
}

TEST(Geometry, TransformsComposeInOrder)
{
    using platform::AffineTransform;
    using platform::Point;
    using platform::Rect;
    using platform::Size;
    // Aspect fit: scale first, then centre.
    const AffineTransform fit = AffineTransform::scale(0.5, 0.5).concatenating(AffineTransform::translation(10, 20));
    // 100 * 0.5 + 10 = 60 and 100 * 0.5 + 20 = 70; translating first would give (55, 60).
    EXPECT_EQ(fit.apply(Point{100, 100}), (Point{60, 70}));
    EXPECT_EQ(fit.inverted().apply(Point{60, 70}), (Point{100, 100}));
    EXPECT_TRUE(fit.concatenating(fit.inverted()).isIdentity());

    // A portrait video's display matrix: 90° rotation with a translation.
    const AffineTransform portrait{0, 1, -1, 0, 1080, 0};
    const Size natural{1920, 1080};
    // A size takes no translation, and the rotation turns its height into a negative width.
    const Size turned = portrait.apply(natural);
    EXPECT_EQ(turned, (Size{-1080, 1920}));
    // A rectangle does take the translation: x runs from 1080 - 1080 to 1080 and y from 0 to 1920,
    // so the result has a positive size.
    const Rect shown = Rect(Point{}, natural).applying(portrait);
    EXPECT_EQ(shown, Rect(0, 0, 1080, 1920));

    const AffineTransform rot = AffineTransform::rotation(M_PI / 2);
    const Point p = rot.apply(Point{1, 0});
    // M_PI / 2 is not exact, so the cosine is tiny but not zero.
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 1, 1e-12);

    // A singular transform is returned unchanged by inversion.
    const AffineTransform flat = AffineTransform::scale(0, 1);
    EXPECT_EQ(flat.inverted(), flat);
}

TEST(Geometry, RectanglesWithNegativeSizes)
{
    // The origin is the corner at (10, 10) and the rectangle extends back to (6, 4). Minimum,
    // maximum and standardized form follow the covered area, and a negative size does not count as
    // empty.
    const platform::Rect r(10, 10, -4, -6);
    EXPECT_EQ(r.minX(), 6);
    EXPECT_EQ(r.maxY(), 10);
    EXPECT_EQ(r.standardized(), platform::Rect(6, 4, 4, 6));
    EXPECT_FALSE(r.isEmpty());
    EXPECT_TRUE(platform::Rect::zero().isEmpty());
    const auto overlap = platform::Rect(0, 0, 10, 10).intersection(platform::Rect(5, 5, 10, 10));
    ASSERT_TRUE(overlap.has_value());
    EXPECT_EQ(*overlap, platform::Rect(5, 5, 5, 5));
    // Rectangles that do not meet give no value, not a rectangle of zero size.
    EXPECT_FALSE(platform::Rect(0, 0, 1, 1).intersection(platform::Rect(2, 2, 1, 1)).has_value());
}

} // namespace
