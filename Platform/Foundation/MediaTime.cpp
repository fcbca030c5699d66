/*
 * Does arithmetic and comparison on times held as a 64-bit value over a 32-bit timescale, and on
 * ranges made of a start and a duration. Operations on times first classify their operands with
 * kindOf, settle the invalid, indefinite and infinite ones by rule, and work out numeric ones in
 * 128 bits. fromRational brings such results back to 64 bits, marking any rounding and, where
 * allowed, halving the timescale until the value fits. The range methods rest on these operations
 * and on compare.
 */
#include "Platform/Foundation/MediaTime.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace platform {

namespace {

__extension__ typedef __int128 Int128;

constexpr Int128 kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr Int128 kInt64Min = std::numeric_limits<std::int64_t>::min();

// The order here is not the sort order; rank() gives that.
enum class Kind { Invalid, NegativeInfinity, Numeric, PositiveInfinity, Indefinite };

// Classifies a time, treating odd field combinations (several special flags,
// a numeric time without a positive timescale) safely.
Kind kindOf(const MediaTime& t)
{
    // The order of the tests decides odd combinations: an invalid time stays invalid whatever else
    // is set, and Indefinite wins over an infinity.
    if (!t.isValid())
        return Kind::Invalid;
    if (t.flags & MediaTime::Indefinite)
        return Kind::Indefinite;
    const bool pos = (t.flags & MediaTime::PositiveInfinity) != 0;
    const bool neg = (t.flags & MediaTime::NegativeInfinity) != 0;
    if (pos && neg)
        return Kind::Invalid;
    if (pos)
        return Kind::PositiveInfinity;
    if (neg)
        return Kind::NegativeInfinity;
    // Numeric therefore implies a positive timescale, which the divisions and the
    // cross-multiplication below rely on.
    if (t.timescale <= 0)
        return Kind::Invalid;
    return Kind::Numeric;
}

// Sort position for compare(): indefinite comes after positive infinity, and invalid comes last.
int rank(Kind k)
{
    switch (k) {
    case Kind::NegativeInfinity: return 0;
    case Kind::Numeric: return 1;
    case Kind::PositiveInfinity: return 2;
    case Kind::Indefinite: return 3;
    case Kind::Invalid: return 4;
    }
    return 4;
}

Int128 abs128(Int128 v)
{
    return v < 0 ? -v : v;
}

// num / den rounded half away from zero (den > 0). Sets inexact when the
// division had a remainder.
Int128 divRound(Int128 num, Int128 den, bool& inexact)
{
    Int128 q = num / den;
    const Int128 r = num % den;
    if (r != 0) {
        inexact = true;
        // The direction comes from num because q may be 0 and carry no sign: -1/2 gives q = 0, r =
        // -1 and ends as -1. 5/3 gives q = 1, r = 2 and ends as 2.
        if (2 * abs128(r) >= den)
            q += num < 0 ? -1 : 1;
    }
    return q;
}

// The rational num/den expressed in `scale` (and, if allowed, a halved scale
// when the value does not fit in 64 bits); ±infinity when nothing fits.
MediaTime fromRational(Int128 num, Int128 den, std::int64_t scale, bool allowHalving, std::int64_t epoch,
                       bool alreadyRounded)
{
    while (true) {
        // Each pass starts again from the exact num/den, so rounding does not build up over
        // several halvings.
        bool inexact = alreadyRounded;
        // num * scale / den without overflowing: split num into quotient and remainder.
        const Int128 q = num / den;
        const Int128 r = num % den;
        const Int128 whole = q * scale;
        // For 7/3 at scale 10: q = 2, r = 1, whole = 20, and 10/3 rounds to 3, giving 23, marked
        // as rounded.
        const Int128 value = whole + divRound(r * scale, den, inexact);
        if (value >= kInt64Min && value <= kInt64Max) {
            std::uint32_t flags = MediaTime::Valid | (inexact ? MediaTime::HasBeenRounded : 0u);
            return MediaTime(static_cast<std::int64_t>(value), static_cast<std::int32_t>(scale), flags, epoch);
        }
        if (!allowHalving || scale <= 1)
            return num < 0 ? MediaTime::negativeInfinity : MediaTime::positiveInfinity;
        // Integer halving, so 5 becomes 2 and then 1. A result at a reduced scale is marked as
        // rounded even when the division leaves no remainder.
        scale /= 2;
        alreadyRounded = true;
    }
}

MediaTime negated(const MediaTime& t)
{
    switch (kindOf(t)) {
    case Kind::PositiveInfinity: return MediaTime::negativeInfinity;
    case Kind::NegativeInfinity: return MediaTime::positiveInfinity;
    case Kind::Numeric:
        if (t.value == std::numeric_limits<std::int64_t>::min()) {
            // -INT64_MIN does not fit; express it at half the timescale.
            if (t.timescale == 1)
                return MediaTime::positiveInfinity;
            // At timescale 2 the value 2^63 does not fit, so the scale drops to 1 and the result
            // is 2^62.
            return fromRational(-static_cast<Int128>(t.value), t.timescale, t.timescale, true, t.epoch,
                                t.hasBeenRounded());
        }
        return MediaTime(-t.value, t.timescale, t.flags, t.epoch);
    default:
        return t;
    }
}

} // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t preferredTimescale)
{
    // Infinite input gives an invalid time; only a finite number too large even at timescale 1
    // becomes an infinity.
    if (std::isnan(seconds) || std::isinf(seconds) || preferredTimescale <= 0)
        return invalid;
    std::int64_t scale = preferredTimescale;
    constexpr double limit = 9223372036854775808.0; // 2^63
    while (true) {
        const double scaled = std::round(seconds * static_cast<double>(scale));
        // The upper bound is exclusive because 2^63 is a double but one too large for int64;
        // INT64_MAX itself has no exact double.
        if (scaled >= -limit && scaled < limit) {
            const auto v = static_cast<std::int64_t>(scaled);
            // Exact means that dividing back yields the same double. 0.1 at 600 becomes 60 and
            // counts as exact; 0.33 at 10 becomes 3, reads back as 0.3 and is marked as rounded.
            const bool exact = static_cast<double>(v) / static_cast<double>(scale) == seconds
                && scale == preferredTimescale;
            return MediaTime(v, static_cast<std::int32_t>(scale), Valid | (exact ? 0u : HasBeenRounded), 0);
        }
        if (scale == 1)
            return seconds < 0 ? negativeInfinity : positiveInfinity;
        scale /= 2;
    }
}

double MediaTime::seconds() const
{
    switch (kindOf(*this)) {
    case Kind::PositiveInfinity: return std::numeric_limits<double>::infinity();
    case Kind::NegativeInfinity: return -std::numeric_limits<double>::infinity();
    case Kind::Numeric: return static_cast<double>(value) / static_cast<double>(timescale);
    default: return std::numeric_limits<double>::quiet_NaN();
    }
}

MediaTime MediaTime::convertScale(std::int32_t newTimescale) const
{
    const Kind k = kindOf(*this);
    if (k == Kind::Invalid || newTimescale <= 0)
        return invalid;
    if (k != Kind::Numeric || newTimescale == timescale)
        return *this;
    // No halving: the caller gets the timescale it asked for, or an infinity when the value does
    // not fit.
    return fromRational(value, timescale, newTimescale, false, epoch, hasBeenRounded());
}

int MediaTime::compare(const MediaTime& a, const MediaTime& b)
{
    const Kind ka = kindOf(a);
    const Kind kb = kindOf(b);
    // Special times compare by rank alone, so two infinities of the same sign are equal, as are
    // two invalid times.
    if (ka != kb || ka != Kind::Numeric) {
        const int ra = rank(ka);
        const int rb = rank(kb);
        return ra < rb ? -1 : ra > rb ? 1 : 0;
    }
    if (a.epoch != b.epoch)
        return a.epoch < b.epoch ? -1 : 1;
    // Cross-multiplying avoids any rounding: 1/2 against 2/3 compares 3 with 4, and 1/2 equals
    // 300/600. The products need more than 64 bits.
    const Int128 lhs = static_cast<Int128>(a.value) * b.timescale;
    const Int128 rhs = static_cast<Int128>(b.value) * a.timescale;
    return lhs < rhs ? -1 : lhs > rhs ? 1 : 0;
}

MediaTime operator+(const MediaTime& a, const MediaTime& b)
{
    const Kind ka = kindOf(a);
    const Kind kb = kindOf(b);
    if (ka == Kind::Invalid || kb == Kind::Invalid)
        return MediaTime::invalid;
    if (ka == Kind::Indefinite || kb == Kind::Indefinite)
        return MediaTime::indefinite;
    const bool posInf = ka == Kind::PositiveInfinity || kb == Kind::PositiveInfinity;
    const bool negInf = ka == Kind::NegativeInfinity || kb == Kind::NegativeInfinity;
    if (posInf && negInf)
        return MediaTime::invalid;
    if (posInf)
        return MediaTime::positiveInfinity;
    if (negInf)
        return MediaTime::negativeInfinity;
    if (a.epoch != b.epoch)
        return MediaTime::invalid;

    // A rounded operand marks the result as rounded even if this addition is exact.
    const bool rounded = a.hasBeenRounded() || b.hasBeenRounded();
    if (a.timescale == b.timescale) {
        const Int128 sum = static_cast<Int128>(a.value) + b.value;
        return fromRational(sum, a.timescale, a.timescale, true, a.epoch, rounded);
    }
    // 1/4 + 1/6 has the common scale 12 and becomes 3 + 2 = 5/12. The product of two 32-bit
    // timescales fits in 64 bits, so the lcm does too.
    const std::int64_t lcm = std::lcm(static_cast<std::int64_t>(a.timescale), static_cast<std::int64_t>(b.timescale));
    const Int128 sum = static_cast<Int128>(a.value) * (lcm / a.timescale) + static_cast<Int128>(b.value) * (lcm / b.timescale);
    // The sum stays exact over lcm; only the result's timescale is capped, and fromRational rounds
    // to it.
    const std::int64_t scale = lcm > MediaTime::maxTimescale ? MediaTime::maxTimescale : lcm;
    return fromRational(sum, lcm, scale, true, a.epoch, rounded);
}

MediaTime operator-(const MediaTime& a, const MediaTime& b)
{
    // Infinity minus the same infinity adds opposite infinities, which gives an invalid time.
    return a + negated(b);
}

MediaTime MediaTime::multipliedBy(std::int32_t multiplier) const
{
    switch (kindOf(*this)) {
    case Kind::Numeric:
        return fromRational(static_cast<Int128>(value) * multiplier, timescale, timescale, true, epoch,
                            hasBeenRounded());
    case Kind::PositiveInfinity:
    case Kind::NegativeInfinity:
        // Zero times an infinity has no meaningful value.
        if (multiplier == 0)
            return invalid;
        return multiplier < 0 ? negated(*this) : *this;
    case Kind::Indefinite: return indefinite;
    case Kind::Invalid: return invalid;
    }
    return invalid;
}

MediaTime MediaTime::absoluteValue() const
{
    if (kindOf(*this) == Kind::NegativeInfinity || (kindOf(*this) == Kind::Numeric && value < 0))
        return negated(*this);
    return *this;
}

MediaTimeRange MediaTimeRange::fromTimeToTime(const MediaTime& start, const MediaTime& end)
{
    // An end before the start gives a negative duration, which isValid() rejects.
    return MediaTimeRange{start, end - start};
}

bool MediaTimeRange::isValid() const
{
    // Indefinite needs its own test, since it ranks above zero in compare(). A duration of
    // positive infinity is allowed.
    return start.isValid() && duration.isValid() && duration.epoch == 0
        && MediaTime::compare(duration, MediaTime::zero) >= 0 && !duration.isIndefinite()
        && !duration.isNegativeInfinity();
}

bool MediaTimeRange::isEmpty() const
{
    return isValid() && duration == MediaTime::zero;
}

MediaTime MediaTimeRange::end() const
{
    if (!isValid())
        return MediaTime::invalid;
    return start + duration;
}

bool MediaTimeRange::containsTime(const MediaTime& time) const
{
    if (!isValid() || !time.isValid() || time.isIndefinite())
        return false;
    // Half-open: a range from 0 lasting 10 contains 0 but not 10, and an empty range contains
    // nothing.
    return MediaTime::compare(start, time) <= 0 && MediaTime::compare(time, end()) < 0;
}

bool MediaTimeRange::containsTimeRange(const MediaTimeRange& other) const
{
    if (!isValid() || !other.isValid())
        return false;
    // The ends may coincide, so an empty range lying exactly at this range's end counts as
    // contained, although containsTime rejects that point.
    return MediaTime::compare(start, other.start) <= 0 && MediaTime::compare(other.end(), end()) <= 0;
}

MediaTimeRange MediaTimeRange::intersection(const MediaTimeRange& other) const
{
    if (!isValid() || !other.isValid())
        return invalid;
    const MediaTime s = max(start, other.start);
    const MediaTime e = min(end(), other.end());
    // Ranges that are apart or only touch give an empty but valid range at the later start: 0 to 5
    // and 8 to 10 give s = 8, e = 5 and a zero duration at 8.
    if (MediaTime::compare(e, s) <= 0)
        return MediaTimeRange{s, MediaTime::zero};
    return fromTimeToTime(s, e);
}

} // namespace platform
