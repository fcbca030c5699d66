#pragma once

#include <QFont>

namespace QVRAudioWaveform {

// The text styles the waveform package draws with, kept in one place so they
// can follow the application's shared text styles. Sizes are logical pixels.
namespace WaveformFonts {

// Caption style: the progress and "no data" notes.
QFont caption();
// The dB labels: small monospaced digits of medium weight.
QFont dbLabel();

} // namespace WaveformFonts

} // namespace QVRAudioWaveform
