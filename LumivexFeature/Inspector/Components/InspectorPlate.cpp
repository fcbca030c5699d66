/*
 * Fills its rectangle, with the corners rounded by the radius given at construction, and sets no
 * size of its own, so the surrounding layout or owner decides how large it is.
 */
#include "LumivexFeature/Inspector/Components/InspectorPlate.h"

#include <QPainter>
#include <QPainterPath>

#include "LumivexFeature/Inspector/Components/InspectorTheme.h"

namespace LumivexFeature {

InspectorPlate::InspectorPlate(double cornerRadius, QWidget* parent)
    : QWidget(parent)
    , cornerRadius_(cornerRadius)
{
}

void InspectorPlate::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    painter.fillPath(path, InspectorTheme::Colors::trackBackground());
}

} // namespace LumivexFeature
