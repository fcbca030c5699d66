/*
 * Supplies the preset themes and converts decibels to linear amplitude. The whole-theme presets
 * are assembled from the colour, metric and scale presets, so the first request for a theme also
 * builds those. Callers receive copies, so changing one leaves the preset intact.
 */
#include "QVRAudioWaveform/Theme/WaveformTheme.h"

#include <cmath>

#include "QVRAudioWaveform/Theme/HexColor.h"
#include "QVRAudioWaveform/Theme/WaveformFonts.h"

namespace QVRAudioWaveform {

// Function-local statics: built once, on first use, safely from any thread.

WaveformTheme::Colors WaveformTheme::Colors::defaultColors()
{
    static const Colors preset{colorFromHex("FF9500"), colorFromHex("636366"), QColor(Qt::white),
                               colorFromHex("1C1C1E"), colorFromHex("8E8E93")};
    return preset;
}

WaveformTheme::Metrics WaveformTheme::Metrics::defaultMetrics()
{
    static const Metrics preset{16, 8, 10};
    return preset;
}

WaveformTheme::DBScale WaveformTheme::DBScale::defaultScale()
{
    static const DBScale preset = [] {
        QColor grid(Qt::white);
        grid.setAlphaF(0.15f);
        return DBScale{false, 32, WaveformFonts::dbLabel(), {0, -6, -12, -18, -24, -36, -48}, true, grid,
                       colorFromHex("FF3B30")};
    }();
    return preset;
}

WaveformTheme::DBScale WaveformTheme::DBScale::professional()
{
    static const DBScale preset = [] {
        // Starts from a copy of the default scale, so markers or colours changed there carry over
        // here.
        DBScale scale = defaultScale();
        scale.isEnabled = true;
        return scale;
    }();
    return preset;
}

WaveformTheme WaveformTheme::defaultTheme()
{
    static const WaveformTheme preset{Colors::defaultColors(), Metrics::defaultMetrics(), DBScale::defaultScale()};
    return preset;
}

WaveformTheme WaveformTheme::professional()
{
    static const WaveformTheme preset{Colors::defaultColors(), Metrics::defaultMetrics(), DBScale::professional()};
    return preset;
}

float dbToAmplitude(float db)
{
    if (db >= 0.0f)
        return 1.0f;
    // Twenty dB is a factor of ten: -20 gives 0.1 and -6 about 0.501. Negative infinity gives 0;
    // NaN fails the test above and stays NaN.
    return std::pow(10.0f, db / 20.0f);
}

} // namespace QVRAudioWaveform
