#pragma once

#include <QColor>
#include <QStringView>

#include <cstdint>

namespace LumivexFeature {

// A colour from hexadecimal text, as the palette is written: "RGB",
// "RRGGBB" or "AARRGGBB" (alpha first). Non-alphanumeric characters at either
// end are trimmed ("#FF9500", blanks, line breaks); the number of remaining
// characters alone picks the form, and any other count gives opaque black.
// Never fails.
QColor colorFromHex(QStringView hex);

namespace detail {
// The unsigned value read from the start of `text`: hex digits of either case,
// after an optional 0x/0X prefix, up to the first other character; 0 when
// none; saturated when it does not fit in 64 bits.
std::uint64_t scanHex(QStringView text);
// `text` without the non-alphanumeric characters (letters, marks, numbers
// count as alphanumeric) at both ends.
QStringView trimNonAlphanumerics(QStringView text);
// The number of user-perceived characters (grapheme clusters).
int characterCount(QStringView text);
} // namespace detail

} // namespace LumivexFeature
