#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QString>

#include "Platform/Foundation/Date.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreValue.h"
#include "QVRMediaHolder/Core/VideoTrackDescriptor.h"

// The inspector's texts for numbers, sizes, times and dates. Every number is
// written without a locale: a full stop as decimal separator, no grouping.
namespace LumivexFeature {

// A normalized value as the inspector shows it: integers in decimal, doubles
// with no decimals when whole and two otherwise ("-" when not finite),
// "Yes"/"No", texts unchanged.
std::string displayString(const QVRMediaHolder::CoreValue& value);

// Seconds as "HH:MM:SS:FF" with frames counted at `frameRate` (24 when the
// rate is absent, not finite or not above 0). "-" for a duration that is not
// above 0 or not finite, or whose parts do not fit 64 bits. Hours are not
// wrapped.
std::string formatInspectorDuration(double seconds, std::optional<double> frameRate);

// Seconds to the millisecond ("%.3f"): the Container section's "Duration (s)"
// and the normalized duration show one fact with one text.
std::string formatSeconds(double seconds);

// A byte count in the file style of the platform's byte-count formatter
// (decimal units): "Zero KB", "1 byte", "999 bytes", "1 KB", "1.5 MB", "1.23 GB".
std::string formatFileByteCount(std::uint64_t bytes);

// "-" for none; otherwise a medium date with a short time in the current locale.
std::string formatInspectorDate(const std::optional<platform::Date>& date);

// Bits per second of a descriptor (32-bit float): "%.1f Mbps" from 1,000,000,
// "%.0f Kbps" from 1,000, else "%.0f bps".
std::string formatBitrate(float bitsPerSecond);
// Bits per second of an FFmpeg track: the same units, but below 1,000 the
// integer itself followed by " bps".
std::string formatBitrate(std::int64_t bitsPerSecond);
// Hertz of a descriptor: "%.1f kHz" from 1,000, else "%.0f Hz".
std::string formatSampleRate(double hertz);
// Hertz of an FFmpeg track: "%.1f kHz" from 1,000, else the integer and " Hz".
std::string formatSampleRate(int hertz);
// The track's duration times its nominal rate, rounded half away from zero;
// "-" when either is not a finite positive number or the result does not fit
// 64 bits.
std::string formatFrameCount(const QVRMediaHolder::VideoTrackDescriptor& track);
// A pixel dimension's whole-number part (truncated); "-" when it is not finite
// or does not fit 64 bits.
std::string formatPixelDimension(double value);

// Each word's first letter in upper case and the rest in lower case, as the
// platform's capitalisation does ("imageSequence" gives "Imagesequence").
QString capitalizedWords(const QString& text);

} // namespace LumivexFeature
