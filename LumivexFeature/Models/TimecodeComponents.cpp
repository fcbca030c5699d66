/*
 * Converts a timecode between text, its four fields and a running frame count. Both frame
 * conversions take the nominal rate and the skipped labels from counting(), so they stay inverse
 * only while they share it. Their arithmetic runs on optional 64-bit values: one overflow or
 * missing operand empties every result built on it, which lets long expressions be tested once at
 * the end.
 */
#include "LumivexFeature/Models/TimecodeComponents.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/Format.h"

namespace LumivexFeature {

namespace {

using Count = std::optional<std::int64_t>;

// An empty operand or an overflow gives no value, so calls can be nested without a check at each
// step. sub and mul work the same way.
Count add(Count a, Count b)
{
    std::int64_t r;
    if (!a || !b || __builtin_add_overflow(*a, *b, &r))
        return std::nullopt;
    return r;
}

Count sub(Count a, Count b)
{
    std::int64_t r;
    if (!a || !b || __builtin_sub_overflow(*a, *b, &r))
        return std::nullopt;
    return r;
}

Count mul(Count a, Count b)
{
    std::int64_t r;
    if (!a || !b || __builtin_mul_overflow(*a, *b, &r))
        return std::nullopt;
    return r;
}

// Truncating division; no value for a zero divisor or the one quotient that
// does not fit.
Count div(Count a, Count b)
{
    if (!a || !b || *b == 0 || (*a == std::numeric_limits<std::int64_t>::min() && *b == -1))
        return std::nullopt;
    return *a / *b;
}

// How a rate counts: frames per nominal second, and the labels skipped per
// minute when numbering is drop-frame (0 when it is not).
struct Counting {
    std::int64_t fps;
    std::int64_t dropPerMinute;
};

// The flag alone does not turn on drop-frame: 29.97 with it gives 30 and 2, 59.94 gives 60 and 4,
// but 25 gives 25 and 0.
std::optional<Counting> counting(double frameRate, bool dropFrame)
{
    // Rounded half away from zero: 29.97 counts 30, 59.94 counts 60, 23.976 counts 24.
    const auto fps = platform::checkedInt64(std::round(frameRate));
    if (!fps)
        return std::nullopt;
    const bool isDropFrame =
        dropFrame && (std::fabs(frameRate - 29.97) < 0.1 || std::fabs(frameRate - 59.94) < 0.1);
    return Counting{*fps, isDropFrame ? (frameRate > 30 ? 4 : 2) : 0};
}

// A decimal integer: optional sign, then digits only, within 64 bits.
std::optional<std::int64_t> readInteger(std::string_view piece)
{
    std::string_view digits = piece;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    // Read with the sign so that the most negative value fits.
    std::string text = negative ? "-" : "";
    // A plus sign is left out because from_chars accepts only a minus.
    text.append(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

TimecodeComponents TimecodeComponents::parse(std::string_view text)
{
    std::vector<std::int64_t> values;
    std::size_t start = 0;
    // Start may equal the size, which reads an empty last piece; the next start is then past the
    // end and the loop stops.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(":;", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        if (!piece.empty())
            if (const auto value = readInteger(piece))
                values.push_back(*value);
        start = end + 1;
    }
    // Skipped pieces do not count, so "1:x:2:3:4" still yields four integers and is read as
    // 01:02:03:04.
    if (values.size() != 4)
        return TimecodeComponents{};
    return TimecodeComponents{values[0], values[1], values[2], values[3]};
}

std::optional<std::int64_t> TimecodeComponents::toTotalFrames(double frameRate, bool dropFrame) const
{
    const auto how = counting(frameRate, dropFrame);
    if (!how)
        return std::nullopt;
    const Count fps = how->fps;
    Count total = add(add(add(mul(hours, mul(mul(fps, 60), 60)), mul(minutes, mul(fps, 60))), mul(seconds, fps)),
                      frames);
    if (how->dropPerMinute != 0) {
        const Count totalMinutes = add(mul(hours, 60), minutes);
        // Labels are skipped in every minute except each tenth one. 01:00:00:00 at 29.97 is 108000
        // nominal frames less 2 * (60 - 6) = 108, so 107892.
        total = sub(total, mul(how->dropPerMinute, sub(totalMinutes, div(totalMinutes, 10))));
    }
    return total;
}

std::optional<TimecodeComponents> TimecodeComponents::fromTotalFrames(std::int64_t totalFrames, double frameRate,
                                                                      bool dropFrame)
{
    const auto how = counting(frameRate, dropFrame);
    // A zero rate would leave nothing to divide by below, while toTotalFrames only multiplies by
    // it.
    if (!how || how->fps == 0)
        return std::nullopt;
    const Count fps = how->fps;
    Count n = totalFrames;
    if (how->dropPerMinute != 0) {
        // Put the skipped labels back.
        const Count d = how->dropPerMinute;
        const Count framesPerMinute = mul(60, fps);
        // Real frames in ten minutes, nine of which skip labels: 18000 - 18 = 17982 at 29.97.
        const Count framesPer10Minutes = sub(mul(10, framesPerMinute), mul(9, d));
        const Count tens = div(n, framesPer10Minutes);
        const Count rest = sub(n, mul(tens, framesPer10Minutes));
        // Must come before the comparison below, which dereferences it.
        if (!rest)
            return std::nullopt;
        if (*rest > *d) {
            // The first minute of a block is full length, the others are shorter by d. Frame 1800
            // gives 1798 / 1798 = 1 minute, so n becomes 1802, labelled 00:01:00;02.
            const Count minutesIn = div(sub(rest, d), sub(framesPerMinute, d));
            if (!minutesIn)
                return std::nullopt;
            n = add(n, mul(d, add(mul(9, tens), std::min<std::int64_t>(*minutesIn, 9))));
        } else {
            // The first frames of a block need only the labels skipped in earlier blocks: 17982
            // becomes 18000, which is 00:10:00;00.
            n = add(n, mul(mul(9, d), tens));
        }
    }
    const Count framesPerHour = mul(fps, 3600);
    const Count framesPerMinute = mul(fps, 60);
    const Count h = div(n, framesPerHour);
    const Count r = sub(n, mul(h, framesPerHour));
    const Count m = div(r, framesPerMinute);
    const Count r2 = sub(r, mul(m, framesPerMinute));
    const Count s = div(r2, fps);
    const Count f = sub(r2, mul(s, fps));
    // An overflow in any earlier step has emptied at least one of these, so no other check is
    // needed.
    if (!h || !m || !s || !f)
        return std::nullopt;
    return TimecodeComponents{*h, *m, *s, *f};
}

std::string TimecodeComponents::toString(bool dropFrame) const
{
    return platform::format("%02d:%02d:%02d%@%02d", hours, minutes, seconds, dropFrame ? ";" : ":", frames);
}

} // namespace LumivexFeature
