#pragma once

#include <compare>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Clock;

// A point in time: seconds since 2001-01-01 00:00:00 UTC.
class Date {
public:
    // Seconds between the Unix epoch (1970) and the reference date (2001).
    static constexpr double timeIntervalBetween1970AndReferenceDate = 978307200.0;

    constexpr Date() = default;
    constexpr explicit Date(double timeIntervalSinceReferenceDate)
        : seconds_(timeIntervalSinceReferenceDate)
    {
    }

    // The current time of the given clock (the system clock by default).
    static Date now();
    static Date now(const Clock& clock);

    static constexpr Date fromTimeIntervalSince1970(double seconds)
    {
        return Date(seconds - timeIntervalBetween1970AndReferenceDate);
    }
    static constexpr Date fromTimeT(std::time_t t)
    {
        return fromTimeIntervalSince1970(static_cast<double>(t));
    }
    // A POSIX timespec (stat times) with nanosecond precision.
    static Date fromTimespec(const struct timespec& ts);

    constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
    constexpr double timeIntervalSince1970() const { return seconds_ + timeIntervalBetween1970AndReferenceDate; }
    constexpr double timeIntervalSince(Date other) const { return seconds_ - other.seconds_; }
    double timeIntervalSinceNow(const Clock& clock) const;
    constexpr Date addingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

    // ISO-8601 text in UTC, "yyyy-MM-dd'T'HH:mm:ssZ" (whole seconds, as the
    // platform's default ISO-8601 formatter writes it), e.g. "2001-01-01T00:00:00Z".
    std::string iso8601() const;
    // Same, with milliseconds: "2001-01-01T00:00:00.000Z". Both texts round the
    // date to the nearest millisecond first.
    std::string iso8601WithFractionalSeconds() const;
    // Parses "yyyy-MM-ddTHH:mm:ss[.fff](Z|±HH:MM|±HHMM)"; nullopt for anything else.
    static std::optional<Date> fromISO8601(std::string_view text);

    friend constexpr bool operator==(Date a, Date b) { return a.seconds_ == b.seconds_; }
    friend constexpr auto operator<=>(Date a, Date b) { return a.seconds_ <=> b.seconds_; }

private:
    double seconds_ = 0;
};

} // namespace platform
