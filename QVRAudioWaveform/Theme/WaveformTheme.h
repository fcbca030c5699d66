#pragma once

#include <vector>

#include <QColor>
#include <QFont>

namespace QVRAudioWaveform {

// Styling of the waveform display: colours, paddings and the decibel scale.
// A plain value; the presets are built once and copied out.
struct WaveformTheme {
    struct Colors {
        QColor played;        // bars left of the playhead
        QColor unplayed;      // bars from the playhead on
        QColor playhead;      // the playhead line
        QColor background;    // the display view's background
        QColor secondaryText; // centre line (at 0.3 opacity), non-zero dB labels, notes

        // FF9500, 636366, white, 1C1C1E, 8E8E93.
        static Colors defaultColors();
    };

    struct Metrics {
        double horizontalPadding; // left of the canvas without the dB column, and right of it
        double verticalPadding;   // above and below the canvas and the dB column
        double sliderKnobOffset;  // carried for the host; no view here reads it

        // 16, 8, 10.
        static Metrics defaultMetrics();
    };

    struct DBScale {
        bool isEnabled;             // the dB label column, and permission for grid lines
        double labelWidth;          // width of the label column
        QFont font;                 // font of the labels
        std::vector<float> markers; // levels in dB, in drawing order
        bool showGridLines;         // a pair of grid lines per marker while enabled
        QColor gridLineColor;       // grid lines of the non-zero markers
        QColor zeroDBColor;         // the "0" label and the 0 dB grid lines (at 0.3 opacity)

        // Scale off; 32 wide; markers 0, -6, -12, -18, -24, -36, -48; grid on.
        static DBScale defaultScale();
        // As defaultScale(), with the scale on.
        static DBScale professional();
    };

    Colors colors;
    Metrics metrics;
    DBScale dbScale;

    // Default colours and metrics with the scale off.
    static WaveformTheme defaultTheme();
    // Default colours and metrics with the scale on: what the player uses.
    static WaveformTheme professional();
};

// A level in dB as a linear amplitude: 1 for 0 dB and above (nothing is
// amplified), else 10^(level/20), computed in single precision.
float dbToAmplitude(float db);

} // namespace QVRAudioWaveform
