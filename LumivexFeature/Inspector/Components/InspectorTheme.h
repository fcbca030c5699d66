#pragma once

#include <QColor>

// The inspector's own surfaces and sizes; texts take their colours from the
// player theme.
namespace LumivexFeature::InspectorTheme {

namespace Colors {
const QColor& panelBackground();
const QColor& sectionHeader();
const QColor& trackBackground();
const QColor& rowHover();
const QColor& separator();
const QColor& success();
const QColor& warning();
const QColor& infoBadge();
} // namespace Colors

namespace Metrics {
inline constexpr double labelWidth = 100;
inline constexpr double sectionHeaderPadding = 8;
inline constexpr double rowPadding = 2;
inline constexpr double trackCornerRadius = 6;
inline constexpr double badgeCornerRadius = 4;
inline constexpr double badgeHorizontalPadding = 6;
inline constexpr double badgeVerticalPadding = 2;
} // namespace Metrics

} // namespace LumivexFeature::InspectorTheme
