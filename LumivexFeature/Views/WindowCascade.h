#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

namespace LumivexFeature {

// Where a window (or panel) whose frame is `size` opens after the one whose
// frame is `from`: one title bar lower and to the right, so both stay
// visible. A frame that would leave `available` on the right steps left
// instead; one that would leave it at the bottom starts again at its top; it
// never starts above or left of `available`.
QPoint cascadedPosition(const QRect& from, const QSize& size, const QRect& available, int step);

// The height of a top-level window's title bar: the frame the window
// manager adds above its content, else the style's title-bar height.
int titleBarHeight(const QWidget& window);

// Marks a part of a player window that floating panels should not cover
// (the meters, the transport bar); the parts of a window marked so that are
// shown, in global coordinates.
void setKeptClearOfPanels(QWidget& part);
std::vector<QRect> partsKeptClearOfPanels(const QWidget& window);

} // namespace LumivexFeature
