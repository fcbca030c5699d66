#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace LumivexFeature {

// One timecode: hours, minutes, seconds and frames, with the frame
// arithmetic of SMPTE timecode including drop-frame numbering at 29.97 and
// 59.94 frames per second. No field is limited or wrapped: hours grow past 23
// and a negative frame count gives negative fields.
struct TimecodeComponents {
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;
    std::int64_t frames = 0;

    // "HH:MM:SS:FF" or "HH:MM:SS;FF" to components; never fails. ";" counts
    // as ":", empty pieces are dropped, pieces that are not a decimal integer
    // (optional sign, digits only) are skipped; anything but exactly four
    // integers gives 00:00:00:00. No range check.
    static TimecodeComponents parse(std::string_view text);

    // Frames since 00:00:00:00 at the rate's nominal frame count, with drop-
    // frame numbering where it applies. No value when the rate is not finite,
    // its rounded value does not fit 64 bits, or the arithmetic leaves the
    // 64-bit range.
    std::optional<std::int64_t> toTotalFrames(double frameRate, bool dropFrame) const;

    // The timecode of a frame count; the inverse of toTotalFrames. Also no
    // value for a rate that rounds to 0.
    static std::optional<TimecodeComponents> fromTotalFrames(std::int64_t totalFrames, double frameRate,
                                                             bool dropFrame);

    // "HH:MM:SS:FF", with ";" before the frames when dropFrame is set (the
    // flag alone decides the separator). At least two digits per field; a sign
    // and longer numbers are printed whole.
    std::string toString(bool dropFrame) const;

    friend bool operator==(const TimecodeComponents&, const TimecodeComponents&) = default;
};

} // namespace LumivexFeature
