#pragma once

#include <compare>
#include <cstdint>

namespace platform {

// A rational media time: value / timescale seconds, with flags for the
// special times and an epoch. Comparison and arithmetic across timescales are
// exact (128-bit intermediates); results are rounded half away from zero only
// when the exact value does not fit.
struct MediaTime {
    enum Flags : std::uint32_t {
        Valid = 1,
        HasBeenRounded = 2,
        PositiveInfinity = 4,
        NegativeInfinity = 8,
        Indefinite = 16,
    };

    // Largest timescale a result may get.
    static constexpr std::int32_t maxTimescale = 0x7fffffff;

    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;
    std::int64_t epoch = 0;

    // The invalid time (all zero).
    constexpr MediaTime() = default;
    constexpr MediaTime(std::int64_t v, std::int32_t ts, std::uint32_t f = Valid, std::int64_t e = 0)
        : value(v)
        , timescale(ts)
        , flags(f)
        , epoch(e)
    {
    }

    static const MediaTime zero;
    static const MediaTime invalid;
    static const MediaTime positiveInfinity;
    static const MediaTime negativeInfinity;
    static const MediaTime indefinite;

    // The time value/timescale; invalid when timescale is not positive.
    static constexpr MediaTime make(std::int64_t v, std::int32_t ts)
    {
        return ts > 0 ? MediaTime(v, ts) : MediaTime();
    }
    // The seconds expressed in the preferred timescale, rounded half away from
    // zero (HasBeenRounded set when inexact). NaN or infinite seconds, or a
    // non-positive timescale, give the invalid time. When the value would not
    // fit in 64 bits the timescale is halved until it does.
    static MediaTime fromSeconds(double seconds, std::int32_t preferredTimescale);

    constexpr bool isValid() const { return (flags & Valid) != 0; }
    constexpr bool isPositiveInfinity() const { return isValid() && (flags & PositiveInfinity) != 0; }
    constexpr bool isNegativeInfinity() const { return isValid() && (flags & NegativeInfinity) != 0; }
    constexpr bool isIndefinite() const { return isValid() && (flags & Indefinite) != 0; }
    // Valid and neither infinite nor indefinite.
    constexpr bool isNumeric() const
    {
        return isValid() && (flags & (PositiveInfinity | NegativeInfinity | Indefinite)) == 0;
    }
    constexpr bool hasBeenRounded() const { return (flags & HasBeenRounded) != 0; }

    // value / timescale; NaN when invalid or indefinite (or the timescale is not
    // positive), ±infinity for the infinite times.
    double seconds() const;

    // The time in another timescale, rounded half away from zero; special
    // times stay as they are. Overflow gives ±infinity.
    MediaTime convertScale(std::int32_t newTimescale) const;

    // Three-way comparison: -1, 0 or 1. Negative infinity < numeric times
    // (ordered by epoch, then value) < positive infinity < indefinite < invalid;
    // invalid equals invalid.
    static int compare(const MediaTime& a, const MediaTime& b);

    // Sum and difference. Invalid when either operand is invalid, the epochs
    // differ, or opposite infinities meet; indefinite when either is; the
    // result timescale is the operands' common one (least common multiple,
    // capped at maxTimescale with rounding).
    friend MediaTime operator+(const MediaTime& a, const MediaTime& b);
    friend MediaTime operator-(const MediaTime& a, const MediaTime& b);
    MediaTime& operator+=(const MediaTime& o) { return *this = *this + o; }
    MediaTime& operator-=(const MediaTime& o) { return *this = *this - o; }
    // The time times an integer, in the same timescale.
    MediaTime multipliedBy(std::int32_t multiplier) const;
    MediaTime absoluteValue() const;

    friend bool operator==(const MediaTime& a, const MediaTime& b) { return compare(a, b) == 0; }
    friend std::weak_ordering operator<=>(const MediaTime& a, const MediaTime& b)
    {
        const int c = compare(a, b);
        return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
    }

    // Exactly the same four fields (unlike ==, which compares the times).
    constexpr bool isIdenticalTo(const MediaTime& o) const
    {
        return value == o.value && timescale == o.timescale && flags == o.flags && epoch == o.epoch;
    }
};

inline constexpr MediaTime MediaTime::zero{0, 1, MediaTime::Valid, 0};
inline constexpr MediaTime MediaTime::invalid{0, 0, 0, 0};
inline constexpr MediaTime MediaTime::positiveInfinity{0, 0, MediaTime::Valid | MediaTime::PositiveInfinity, 0};
inline constexpr MediaTime MediaTime::negativeInfinity{0, 0, MediaTime::Valid | MediaTime::NegativeInfinity, 0};
inline constexpr MediaTime MediaTime::indefinite{0, 0, MediaTime::Valid | MediaTime::Indefinite, 0};

inline const MediaTime& min(const MediaTime& a, const MediaTime& b)
{
    return MediaTime::compare(b, a) < 0 ? b : a;
}
inline const MediaTime& max(const MediaTime& a, const MediaTime& b)
{
    return MediaTime::compare(b, a) > 0 ? b : a;
}

// A span of media time: a start and a duration.
struct MediaTimeRange {
    MediaTime start;
    MediaTime duration;

    static const MediaTimeRange zero;
    static const MediaTimeRange invalid;

    // The range from start to end (duration = end - start).
    static MediaTimeRange fromTimeToTime(const MediaTime& start, const MediaTime& end);

    // Start and duration valid, duration not negative and with epoch 0.
    bool isValid() const;
    // Valid with a zero duration.
    bool isEmpty() const;
    // start + duration.
    MediaTime end() const;
    // start <= time < end.
    bool containsTime(const MediaTime& time) const;
    // The other range lies within this one.
    bool containsTimeRange(const MediaTimeRange& other) const;
    // The overlap of two ranges; an empty range at the later start when they
    // do not overlap.
    MediaTimeRange intersection(const MediaTimeRange& other) const;

    friend bool operator==(const MediaTimeRange& a, const MediaTimeRange& b)
    {
        return a.start == b.start && a.duration == b.duration;
    }
};

inline constexpr MediaTimeRange MediaTimeRange::zero{MediaTime::zero, MediaTime::zero};
inline constexpr MediaTimeRange MediaTimeRange::invalid{MediaTime::invalid, MediaTime::invalid};

} // namespace platform
