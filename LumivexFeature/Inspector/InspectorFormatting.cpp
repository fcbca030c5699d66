/*
 * Turns raw media facts into the short texts a reader sees. Each formatter checks its input first
 * and falls back to "-" where a value is absent, not finite or too large for 64 bits, though the
 * rate formatters and formatSeconds have no such fallback. The functions keep no state of their
 * own, so they can be called in any order. Dates depend on the current locale and the system time
 * zone, while the numbers go through fixed patterns or std::to_string.
 */
#include "LumivexFeature/Inspector/InspectorFormatting.h"

#include <cmath>
#include <cstdio>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/Format.h"

namespace LumivexFeature {

// The kind picks which optional accessor is dereferenced, so each case must read the accessor that
// holds a value for that kind. Both integer kinds are read through int64Value().
std::string displayString(const QVRMediaHolder::CoreValue& value)
{
    using Kind = QVRMediaHolder::CoreValue::Kind;
    switch (value.kind()) {
    case Kind::int_:
    case Kind::int64:
        return std::to_string(*value.int64Value());
    case Kind::double_: {
        const double x = *value.doubleValue();
        if (!std::isfinite(x)) {
            return "-";
        }
        // Whole values lose their decimals: 24.0 gives "24", while 23.976 gives "23.98". The
        // finite check has to come first, because an infinity equals its own truncation and would
        // be printed as a number.
        if (x == std::trunc(x)) {
            return platform::format("%.0f", x);
        }
        return platform::format("%.2f", x);
    }
    case Kind::bool_:
        return *value.boolValue() ? "Yes" : "No";
    case Kind::string:
        return *value.stringValue();
    }
    // Reached for a kind with no case above.
    return "-";
}

std::string formatSeconds(double seconds)
{
    return platform::format("%.3f", seconds);
}

std::string formatInspectorDuration(double seconds, std::optional<double> frameRate)
{
    // Written as !(seconds > 0), so zero and negative durations leave here and the divisions below
    // only see positive values.
    if (!std::isfinite(seconds) || !(seconds > 0)) {
        return "-";
    }
    double rate = 24;
    if (frameRate && std::isfinite(*frameRate) && *frameRate > 0) {
        rate = *frameRate;
    }
    // The conversion is checked because a finite double can still exceed 64 bits.
    const auto whole = platform::checkedInt64(std::trunc(seconds));
    if (!whole) {
        return "-";
    }
    // Only the fraction of a second is counted in frames, and a started frame is dropped. 3661.5
    // seconds at 24 gives 3661 whole seconds and 12 frames, so the text is "01:01:01:12".
    const auto frames = platform::checkedInt64(std::trunc((seconds - std::trunc(seconds)) * rate));
    if (!frames) {
        return "-";
    }
    const std::int64_t hours = *whole / 3600;
    const std::int64_t minutes = (*whole % 3600) / 60;
    const std::int64_t secs = *whole % 60;
    return platform::format("%02lld:%02lld:%02lld:%02lld", hours, minutes, secs, *frames);
}

namespace {

// A number with at most `digits` decimals and no trailing zeros ("1.5", "1").
std::string trimmedFixed(double value, int digits)
{
    std::string text = platform::format("%.*f", digits, value);
    // Without a decimal point the zeros are significant: "100" must not shrink to "1".
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') {
            text.pop_back();
        }
        if (!text.empty() && text.back() == '.') {
            text.pop_back();
        }
    }
    return text;
}

} // namespace

// Zero, one and counts below 1000 have their own wording; larger counts are scaled from KB upwards
// by the loop.
std::string formatFileByteCount(std::uint64_t bytes)
{
    if (bytes == 0) {
        return "Zero KB";
    }
    if (bytes == 1) {
        return "1 byte";
    }
    if (bytes < 1000) {
        return std::to_string(bytes) + " bytes";
    }
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    // Decimals allowed per unit, index for index with the units above; a new unit needs an entry
    // in both arrays.
    static constexpr int digits[] = {0, 1, 2, 2, 2, 2};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // Move up a unit when the rounded figure would read 1000 or more.
    while (unit + 1 < std::size(units)) {
        // The test rounds to the same decimals the text will have. 999,600 bytes is 999.6 KB,
        // which rounds to 1000, so it moves on to 0.9996 MB and reads "1 MB" and not "1000 KB".
        const double scale = std::pow(10.0, digits[unit]);
        if (std::round(value * scale) / scale < 1000.0) {
            break;
        }
        value /= 1000.0;
        ++unit;
    }
    return trimmedFixed(value, digits[unit]) + " " + units[unit];
}

std::string formatInspectorDate(const std::optional<platform::Date>& date)
{
    if (!date) {
        return "-";
    }
    const double ms = date->timeIntervalSince1970() * 1000.0;
    // Rounding down keeps times before 1970 in the right millisecond: -0.5 becomes -1, not 0.
    const auto msecs = platform::checkedInt64(std::floor(ms));
    if (!msecs) {
        return "-";
    }
    const QDateTime dateTime = QDateTime::fromMSecsSinceEpoch(*msecs, QTimeZone::systemTimeZone());
    const QLocale locale;
    // A medium date names the month in short form; the time is the locale's short time.
    // The locale's short time, without seconds where it has them.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // Turns a format such as "HH:mm:ss" into "HH:mm"; a format without ":ss" stays as it is.
    timeFormat.remove(QStringLiteral(":ss"));
    // The order of day, month and year is fixed, but the locale supplies the month's name.
    const QString text = locale.toString(dateTime.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ")
        + locale.toString(dateTime.time(), timeFormat);
    return text.toStdString();
}

std::string formatBitrate(float bitsPerSecond)
{
    if (bitsPerSecond >= 1'000'000.0f) {
        return platform::format("%.1f Mbps", bitsPerSecond / 1'000'000.0f);
    }
    if (bitsPerSecond >= 1'000.0f) {
        return platform::format("%.0f Kbps", bitsPerSecond / 1'000.0f);
    }
    return platform::format("%.0f bps", bitsPerSecond);
}

std::string formatBitrate(std::int64_t bitsPerSecond)
{
    // For integers this is the same limit as "from 1,000,000" in the float overload.
    if (bitsPerSecond > 999'999) {
        return platform::format("%.1f Mbps", static_cast<double>(bitsPerSecond) / 1'000'000.0);
    }
    if (bitsPerSecond >= 1'000) {
        return platform::format("%.0f Kbps", static_cast<double>(bitsPerSecond) / 1'000.0);
    }
    return std::to_string(bitsPerSecond) + " bps";
}

std::string formatSampleRate(double hertz)
{
    if (hertz >= 1'000.0) {
        return platform::format("%.1f kHz", hertz / 1'000.0);
    }
    return platform::format("%.0f Hz", hertz);
}

std::string formatSampleRate(int hertz)
{
    if (hertz < 1'000) {
        return std::to_string(hertz) + " Hz";
    }
    return platform::format("%.1f kHz", static_cast<double>(hertz) / 1'000.0);
}

std::string formatFrameCount(const QVRMediaHolder::VideoTrackDescriptor& track)
{
    const double rate = static_cast<double>(track.nominalFrameRate());
    if (!std::isfinite(rate) || rate <= 0) {
        return "-";
    }
    const double seconds = track.timeRange().duration.seconds();
    if (!std::isfinite(seconds) || seconds <= 0) {
        return "-";
    }
    // Rounding absorbs the small error of fractional rates: 10.01 seconds at 29.97 is about
    // 299.9997, which gives 300 where truncation would give 299.
    const auto frames = platform::checkedInt64(std::round(seconds * rate));
    return frames ? std::to_string(*frames) : "-";
}

std::string formatPixelDimension(double value)
{
    const auto whole = platform::checkedInt64(std::trunc(value));
    return whole ? std::to_string(*whole) : "-";
}

QString capitalizedWords(const QString& text)
{
    QString result;
    result.reserve(text.size());
    // Any character that is neither letter nor digit is copied and starts a new word, so
    // "image-sequence" becomes "Image-Sequence". A digit counts as part of a word, so "hdr10"
    // becomes "Hdr10".
    bool atWordStart = true;
    for (const QChar c : text) {
        if (c.isLetterOrNumber()) {
            result.append(atWordStart ? c.toUpper() : c.toLower());
            atWordStart = false;
        } else {
            result.append(c);
            atWordStart = true;
        }
    }
    return result;
}

} // namespace LumivexFeature
