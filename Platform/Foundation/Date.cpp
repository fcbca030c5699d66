/*
 * Converts dates to and from clock readings, POSIX times and ISO 8601 text. Formatting rounds to
 * milliseconds, splits off the whole seconds and breaks those into UTC fields; parsing reads
 * fields at fixed positions, turns them into Unix seconds, removes the zone offset and shifts to
 * the 2001 reference. Both directions work in UTC, so the process's time zone has no influence.
 * Failure shows as an empty string when formatting and as nullopt when parsing.
 */
#include "Platform/Foundation/Date.h"

#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/Clock.h"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

namespace platform {

Date Date::now()
{
    return now(systemClock());
}

Date Date::now(const Clock& clock)
{
    // The clock's reading is taken as seconds since the 2001 reference date, with no epoch shift.
    return Date(clock.now());
}

Date Date::fromTimespec(const struct timespec& ts)
{
    return fromTimeIntervalSince1970(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

double Date::timeIntervalSinceNow(const Clock& clock) const
{
    return seconds_ - clock.now();
}

namespace {

// Breaks whole Unix seconds into UTC fields; false when out of range.
bool utcFields(std::int64_t unixSeconds, std::tm& out)
{
    const auto t = static_cast<std::time_t>(unixSeconds);
    // gmtime_r fills the caller's struct rather than a shared buffer, and returns null when the
    // year does not fit its field.
    return gmtime_r(&t, &out) != nullptr;
}

std::string formatFields(const std::tm& tm)
{
    // A year before 1 keeps four digits after its sign ("-0001"); the width
    // of "{:04}" would count the sign.
    const long long year = static_cast<long long>(tm.tm_year) + 1900;
    return fmt::format("{}{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year < 0 ? "-" : "", year < 0 ? -year : year,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The date as whole Unix seconds and milliseconds (0...999), rounded to the
// nearest millisecond: a double rarely holds a millisecond exactly, and
// truncating would turn 40.002 s, stored as 40.0019999…, into ".001".
bool unixMilliseconds(double since1970, std::int64_t& secs, std::int64_t& ms)
{
    const auto millis = checkedInt64(std::floor(since1970 * 1000.0 + 0.5));
    if (!millis)
        return false;
    secs = *millis / 1000;
    ms = *millis % 1000;
    // Division truncates toward zero, so times before 1970 can leave a negative remainder. For -1
    // ms, secs 0 and ms -1 become secs -1 and ms 999, which prints as 23:59:59.999 of the day
    // before.
    if (ms < 0) {
        ms += 1000;
        secs -= 1;
    }
    return true;
}

} // namespace

std::string Date::iso8601() const
{
    std::int64_t secs = 0, ms = 0;
    std::tm tm{};
    // The milliseconds are dropped only after rounding, so 40.9996 s prints as second 41 while
    // 40.9 s stays 40. Both text forms thus agree on the second.
    if (!unixMilliseconds(timeIntervalSince1970(), secs, ms) || !utcFields(secs, tm))
        return {};
    return formatFields(tm) + "Z";
}

std::string Date::iso8601WithFractionalSeconds() const
{
    std::int64_t secs = 0, ms = 0;
    std::tm tm{};
    if (!unixMilliseconds(timeIntervalSince1970(), secs, ms) || !utcFields(secs, tm))
        return {};
    return formatFields(tm) + fmt::format(".{:03}Z", ms);
}

namespace {

// Reads exactly count decimal digits, accepting no sign or space, and leaves out untouched on
// failure. It checks its own bounds, so callers may pass a position at the end of the text.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out)
{
    if (pos + count > text.size())
        return false;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

} // namespace

std::optional<Date> Date::fromISO8601(std::string_view text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test has to stay ahead of the direct indexing, which reaches up to text[16].
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month)
        || text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't')
        || !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':'
        || !digits(text, 17, 2, second))
        return std::nullopt;
    // Day 31 passes here for every month; the comparison after timegm catches dates the month does
    // not have.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;

    std::size_t pos = 19;
    double fraction = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        double scale = 0.1;
        const std::size_t start = pos;
        // Takes any number of digits, each weighing a tenth of the one before: ".25" adds 2 * 0.1
        // and 5 * 0.01.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            fraction += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
    }

    int offsetSeconds = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!digits(text, pos, 2, oh))
            return std::nullopt;
        pos += 2;
        // The colon is optional, so "+0530" and "+05:30" both give 19800 seconds.
        if (pos < text.size() && text[pos] == ':')
            ++pos;
        if (!digits(text, pos, 2, om))
            return std::nullopt;
        pos += 2;
        if (oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = sign * (oh * 3600 + om * 60);
    } else {
        // A time without a zone is refused instead of being taken as local or UTC.
        return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;

    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, unlike mktime, and writes the normalized date back into tm,
    // which the next check relies on.
    const std::time_t t = timegm(&tm);
    // timegm normalizes impossible dates (February 30th); refuse them instead.
    if (tm.tm_mday != day || tm.tm_mon != month - 1)
        return std::nullopt;
    // Whole seconds relative to the reference date are exact; adding the
    // fraction last rounds only once.
    const auto since1970 = static_cast<std::int64_t>(t) - offsetSeconds;
    // Local time is ahead of UTC by the offset, hence the subtraction above:
    // "2001-01-01T02:00:00+02:00" gives 978314400 - 7200 = 978307200, which is 0 from the
    // reference.
    const auto reference = static_cast<std::int64_t>(timeIntervalBetween1970AndReferenceDate);
    return Date(static_cast<double>(since1970 - reference) + fraction);
}

} // namespace platform
