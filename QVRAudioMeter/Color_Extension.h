#pragma once

#include <QColor>

// The meter package's four named colours: the panel background and the
// fader knob's bands (the last one also the mute button's face).
namespace QVRAudioMeter {

const QColor& audioSliderBG();
const QColor& audioSliderKnobColor1();
const QColor& audioSliderKnobColor2();
const QColor& audioSliderKnobColor3();

} // namespace QVRAudioMeter
