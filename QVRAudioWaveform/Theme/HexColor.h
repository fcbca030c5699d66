#pragma once

#include <string_view>

#include <QColor>

namespace QVRAudioWaveform {

// A colour from hexadecimal text; never fails. Non-alphanumeric characters
// are trimmed from both ends; the number of characters left chooses the form:
// 3 = RGB (each digit doubled), 6 = RRGGBB, 8 = AARRGGBB (alpha first); any
// other count gives opaque black. Digits are read as far as they go (an
// optional 0x prefix is skipped); no digit at all reads as 0. sRGB.
QColor colorFromHex(std::string_view hex);

} // namespace QVRAudioWaveform
