/*
 * Defines the palette's accessor functions through two macros, one parsing hex text and one using
 * Qt's white. Each accessor returns a reference to its own static, so callers share one object per
 * colour and need not copy it. The macros are undefined at the end and do not leak into other
 * code.
 */
#include "LumivexFeature/Theme/Theme.h"

#include "QVRAudioWaveform/Theme/HexColor.h"

namespace LumivexFeature::Theme::Colors {

// Function-local statics: each colour is parsed once, thread-safely, on first use.
#define LUMIVEX_HEX_COLOR(name, text)                                        \
    const QColor& name()                                                     \
    {                                                                        \
        static const QColor color = QVRAudioWaveform::colorFromHex(text);    \
        return color;                                                        \
    }
// White comes from Qt's predefined constant, so these colours need no parsing.
#define LUMIVEX_WHITE(name)                                                  \
    const QColor& name()                                                     \
    {                                                                        \
        static const QColor color(Qt::white);                                \
        return color;                                                        \
    }

// Names must match the declarations in Theme.h: a colour declared there without an entry here
// compiles, but fails to link once it is used.
LUMIVEX_HEX_COLOR(background, "1C1C1E")
LUMIVEX_HEX_COLOR(secondaryBackground, "2C2C2E")
LUMIVEX_HEX_COLOR(tertiaryBackground, "3A3A3C")
LUMIVEX_HEX_COLOR(controlBackground, "48484A")
LUMIVEX_WHITE(controlForeground)
LUMIVEX_HEX_COLOR(controlAccent, "0A84FF")
LUMIVEX_HEX_COLOR(waveformPlayed, "FF9500")
LUMIVEX_HEX_COLOR(waveformUnplayed, "636366")
LUMIVEX_WHITE(waveformPlayhead)
LUMIVEX_WHITE(primaryText)
LUMIVEX_HEX_COLOR(secondaryText, "8E8E93")
LUMIVEX_HEX_COLOR(hdrBadge, "BF5AF2")
LUMIVEX_HEX_COLOR(errorText, "FF453A")

#undef LUMIVEX_HEX_COLOR
#undef LUMIVEX_WHITE

} // namespace LumivexFeature::Theme::Colors
