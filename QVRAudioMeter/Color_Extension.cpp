#include "QVRAudioMeter/Color_Extension.h"

namespace QVRAudioMeter {

// Dark graphite for the panels; three greys for the knob, light to dark, so
// the knob reads as a lit top edge over a body with a shadowed base.
const QColor& audioSliderBG()
{
    static const QColor color(0x26, 0x26, 0x2A);
    return color;
}

const QColor& audioSliderKnobColor1()
{
    static const QColor color(0xD8, 0xD8, 0xDC);
    return color;
}

const QColor& audioSliderKnobColor2()
{
    static const QColor color(0x8E, 0x8E, 0x93);
    return color;
}

const QColor& audioSliderKnobColor3()
{
    static const QColor color(0x5C, 0x5C, 0x61);
    return color;
}

} // namespace QVRAudioMeter
