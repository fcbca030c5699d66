/*
 * Paints a confidence value as three dots followed by a word. The stored number is turned into a
 * level, and both the word and the colour are derived from that level, so they cannot disagree.
 * Measuring and painting use the same constants and font; a change to one needs the same change in
 * the other, or the word is cut off.
 */
#include "LumivexFeature/Inspector/Sections/ConfidenceIndicator.h"

#include <QPainter>

#include "LumivexFeature/Inspector/Sections/SectionContent.h"
#include "LumivexFeature/Theme/Theme.h"
#include "Platform/UI/TextStyles.h"

namespace LumivexFeature {

namespace {
// Dots start at x = 0, 8 and 16, and the label at 3 * 6 + 3 * 2 + 4 = 28.
constexpr double dotSize = 6;
constexpr double spacing = 2;
constexpr double labelInset = 4;

QFont labelFont()
{
    return platform::ui::font(platform::ui::TextStyle::caption2);
}
} // namespace

ConfidenceIndicator::ConfidenceIndicator(double confidence, QWidget* parent)
    : QWidget(parent)
    , confidence_(confidence)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

int ConfidenceIndicator::level() const
{
    return confidenceLevel(confidence_);
}

QString ConfidenceIndicator::label() const
{
    return QString::fromStdString(confidenceLabel(level()));
}

QColor ConfidenceIndicator::color() const
{
    return confidenceColor(level());
}

QSize ConfidenceIndicator::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    const double width = 3 * dotSize + 3 * spacing + labelInset + metrics.horizontalAdvance(label());
    // A label 30 pixels wide gives a width of 58. The height never falls below one dot.
    return {static_cast<int>(std::ceil(width)), std::max(static_cast<int>(dotSize), metrics.height())};
}

void ConfidenceIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double top = (height() - dotSize) / 2.0;
    for (int index = 0; index < 3; ++index) {
        // At level 2, indexes 0 and 1 take the level's colour and index 2 the background tone.
        painter.setBrush(index < level() ? color() : Theme::Colors::tertiaryBackground());
        painter.drawEllipse(QRectF(index * (dotSize + spacing), top, dotSize, dotSize));
    }
    painter.setFont(labelFont());
    painter.setPen(color());
    const double x = 3 * dotSize + 3 * spacing + labelInset;
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, label());
}

} // namespace LumivexFeature
