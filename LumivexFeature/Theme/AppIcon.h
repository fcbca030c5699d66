#pragma once

#include <QIcon>

namespace LumivexFeature::Theme {

// The application's icon, drawn from the vector picture built into the
// program, at the sizes desktops ask for. Null when the picture cannot be read.
QIcon applicationIcon();

} // namespace LumivexFeature::Theme
