#pragma once

#include <QIcon>
#include <QImage>

#include <vector>

namespace LumivexFeature::Theme {

// The application's icon, drawn from the vector picture built into the
// program, at the sizes desktops ask for. Null when the picture cannot be read.
QIcon applicationIcon();

// The same icon in two halves: the pictures, drawn on any thread (start-up
// draws them on a helper thread while the window is being made), and the
// icon made of them, on the main thread. No pictures make a null icon.
std::vector<QImage> applicationIconImages();
QIcon applicationIcon(const std::vector<QImage>& images);

} // namespace LumivexFeature::Theme
