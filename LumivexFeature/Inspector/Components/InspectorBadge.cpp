/*
 * Draws a short text in white, centred on a rounded plate that fits it. The size is measured with
 * the same font that painting uses, and the fixed size policy makes layouts keep to it. Text and
 * colour come in through the constructor and have no setters, so a different tag needs a new
 * widget.
 */
#include "LumivexFeature/Inspector/Components/InspectorBadge.h"

#include <QPainter>
#include <QPainterPath>

#include "LumivexFeature/Inspector/Components/InspectorTheme.h"
#include "Platform/UI/TextStyles.h"

namespace LumivexFeature {

namespace {
QFont badgeFont()
{
    return platform::ui::font(platform::ui::TextStyle::caption2, QFont::Medium);
}
} // namespace

InspectorBadge::InspectorBadge(const QString& text, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , text_(text)
    , color_(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize InspectorBadge::sizeHint() const
{
    const QFontMetrics metrics(badgeFont());
    // The padding counts twice, once for each side: text 40 wide and 13 high gives 40 + 12 = 52 by
    // 13 + 4 = 17.
    return {metrics.horizontalAdvance(text_) + 2 * static_cast<int>(InspectorTheme::Metrics::badgeHorizontalPadding),
            metrics.height() + 2 * static_cast<int>(InspectorTheme::Metrics::badgeVerticalPadding)};
}

void InspectorBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), InspectorTheme::Metrics::badgeCornerRadius,
                         InspectorTheme::Metrics::badgeCornerRadius);
    painter.fillPath(plate, color_);
    painter.setFont(badgeFont());
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, text_);
}

} // namespace LumivexFeature
