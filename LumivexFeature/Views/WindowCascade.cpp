#include "LumivexFeature/Views/WindowCascade.h"

#include <algorithm>

#include <QStyle>
#include <QWidget>

namespace LumivexFeature {

QPoint cascadedPosition(const QRect& from, const QSize& size, const QRect& available, int step)
{
    QPoint p = from.topLeft() + QPoint(step, step);
    // Past the right edge the cascade steps left instead (a panel at the
    // screen's right stays there), never left of the screen.
    if (p.x() + size.width() > available.x() + available.width())
        p.setX(from.x() - step);
    if (p.x() < available.x())
        p.setX(available.x());
    if (p.y() + size.height() > available.y() + available.height() || p.y() < available.y())
        p.setY(available.y());
    return p;
}

int titleBarHeight(const QWidget& window)
{
    // Without a window manager (or with a bare border) the frame is thinner
    // than any title bar; the style's height stands in then.
    const int decorated = window.geometry().y() - window.frameGeometry().y();
    return std::max(decorated, window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window));
}

namespace {
constexpr const char* keptClearProperty = "lumivexKeptClearOfPanels";
}

void setKeptClearOfPanels(QWidget& part)
{
    part.setProperty(keptClearProperty, true);
}

std::vector<QRect> partsKeptClearOfPanels(const QWidget& window)
{
    std::vector<QRect> parts;
    for (const QWidget* part : window.findChildren<QWidget*>()) {
        if (part->property(keptClearProperty).toBool() && !part->isWindow() && part->isVisibleTo(&window))
            parts.emplace_back(part->mapToGlobal(QPoint(0, 0)), part->size());
    }
    return parts;
}

} // namespace LumivexFeature
