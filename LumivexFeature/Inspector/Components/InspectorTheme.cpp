/*
 * Defines the inspector's colour accessors, each generated by one macro from a function name and a
 * hex string. Callers get a reference to a constant colour that lives until the program ends, so
 * they may keep it without copying.
 */
#include "LumivexFeature/Inspector/Components/InspectorTheme.h"

#include "QVRAudioWaveform/Theme/HexColor.h"

namespace LumivexFeature::InspectorTheme::Colors {

// Function-local statics: made once, thread-safely, on first use.
#define LUMIVEX_INSPECTOR_COLOR(name, hex)                                                                             \
    const QColor& name()                                                                                               \
    {                                                                                                                  \
        static const QColor color = QVRAudioWaveform::colorFromHex(hex);                                               \
        return color;                                                                                                  \
    }

// Each name must match a declaration in the header: a new colour needs both a line here and one
// there.
LUMIVEX_INSPECTOR_COLOR(panelBackground, "1E1E1E")
LUMIVEX_INSPECTOR_COLOR(sectionHeader, "252525")
LUMIVEX_INSPECTOR_COLOR(trackBackground, "2A2A2A")
LUMIVEX_INSPECTOR_COLOR(rowHover, "303030")
LUMIVEX_INSPECTOR_COLOR(separator, "3A3A3A")
LUMIVEX_INSPECTOR_COLOR(success, "34C759")
LUMIVEX_INSPECTOR_COLOR(warning, "FF9500")
LUMIVEX_INSPECTOR_COLOR(infoBadge, "5856D6")

#undef LUMIVEX_INSPECTOR_COLOR

} // namespace LumivexFeature::InspectorTheme::Colors
