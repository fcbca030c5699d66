/*
 * Fills its whole rectangle with the separator colour; the height is fixed at 1 while the width
 * expands to whatever the layout has to give.
 */
#include "LumivexFeature/Inspector/Components/InspectorDivider.h"

#include <QPainter>

#include "LumivexFeature/Inspector/Components/InspectorTheme.h"

namespace LumivexFeature {

InspectorDivider::InspectorDivider(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void InspectorDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), InspectorTheme::Colors::separator());
}

} // namespace LumivexFeature
