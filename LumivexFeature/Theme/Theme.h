#pragma once

#include <QColor>

// The player's fixed dark palette and size constants. Colours are made once on
// first use and never change.
namespace LumivexFeature::Theme {

namespace Colors {
const QColor& background();
const QColor& secondaryBackground();
const QColor& tertiaryBackground();
const QColor& controlBackground();
const QColor& controlForeground();
const QColor& controlAccent();
const QColor& waveformPlayed();
const QColor& waveformUnplayed();
const QColor& waveformPlayhead();
const QColor& primaryText();
const QColor& secondaryText();
const QColor& hdrBadge();
const QColor& errorText();
} // namespace Colors

namespace Metrics {
inline constexpr double controlBarHeight = 60;
inline constexpr double seekSliderHeight = 4;
inline constexpr double cornerRadius = 8;
inline constexpr double iconSize = 20;
inline constexpr double spacing = 12;
inline constexpr double padding = 16;
inline constexpr double sliderKnobOffset = 10;
} // namespace Metrics

} // namespace LumivexFeature::Theme
