#pragma once

#include "QVRAudioMeter/Processing/MeterTypes.h"

namespace LumivexFeature {

// The simple meter's levels of one measured buffer, as percentages 0 to 100.
struct AudioMeterData {
    double left = 0;
    double right = 0;
};

// The professional meter's readings of one measured buffer.
struct DozAudioMeterData {
    QVRAudioMeter::MeterReadings readings = QVRAudioMeter::MeterReadings::empty;
};

} // namespace LumivexFeature
