/*
 * Each call builds a new QFont by value, sized in pixels rather than points.
 */
#include "QVRAudioWaveform/Theme/WaveformFonts.h"

#include <QStringList>

namespace QVRAudioWaveform::WaveformFonts {

QFont caption()
{
    QFont font;
    font.setFamilies(QStringList{QStringLiteral("Inter"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(10);
    return font;
}

QFont dbLabel()
{
    QFont font;
    font.setFamilies(QStringList{QStringLiteral("DejaVu Sans Mono")});
    // Steers font matching to another monospaced family when DejaVu Sans Mono is absent.
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(9);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace QVRAudioWaveform::WaveformFonts
