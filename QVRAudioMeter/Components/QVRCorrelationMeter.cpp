/*
 * Paints stereo correlation as a small bar with tinted zones, a centre mark and a moving
 * indicator, lying or standing. Free functions turn a reading into an offset, a rectangle and a
 * colour, and both the painting and the repaint area use the same rectangle function, so the two
 * agree. A setter passes its reading to showReading, which requests a repaint of the changed area
 * and then stores the reading; paintEvent later draws from the stored one. The bar's place is
 * worked out afresh from the widget's current size at each use.
 */
#include "QVRAudioMeter/Components/QVRCorrelationMeter.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"

namespace QVRAudioMeter {

using platform::ui::SystemColors;

namespace {

// The key doubles as the text shown when no translation is loaded.
QString label(const char* key)
{
    return QCoreApplication::translate("Localizable", key);
}

// Background, zone band, centre mark and indicator of one bar.
void drawBar(QPainter& painter, const QRectF& bar, float correlation, bool vertical)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(SystemColors::black());
    painter.drawRoundedRect(bar, 2, 2);

    // The zones are square-cornered, so a rounded clip one point inside the bar trims them. The
    // save and restore pair confines that clip to the zones; otherwise it would also cut the
    // centre mark and the indicator.
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(bar.adjusted(1, 1, -1, -1), 1, 1);
    painter.setClipPath(clip);
    for (const auto& zone : correlationZones(bar.width(), bar.height(), vertical))
        painter.fillRect(zone.rect.translated(bar.topLeft()), zone.color);
    painter.restore();

    // Drawn before the indicator, so at a correlation near 0 the indicator covers the mark.
    const QPointF mid = bar.center();
    const QColor centre = SystemColors::withOpacity(SystemColors::white(), 0.5);
    if (vertical)
        painter.fillRect(QRectF(bar.left(), mid.y() - 0.5, bar.width(), 1), centre);
    else
        painter.fillRect(QRectF(mid.x() - 0.5, bar.top(), 1, bar.height()), centre);
    painter.setBrush(correlationIndicatorColor(correlation));
    painter.drawRoundedRect(correlationIndicatorRect(bar, correlation, vertical), 1, 1);
}

} // namespace

// The indicator is 3 thick and centred on the reading, so at either end half of it reaches past
// the bar. On a horizontal bar from 0 to 100, a correlation of 1 gives x = 50 + 50 and a rectangle
// from 98.5 to 101.5.
QRectF correlationIndicatorRect(const QRectF& bar, float correlation, bool vertical)
{
    const QPointF mid = bar.center();
    if (vertical) {
        const double y = mid.y() + verticalIndicatorOffset(correlation, bar.height());
        return {bar.left(), y - 1.5, bar.width(), 3};
    }
    const double x = mid.x() + horizontalIndicatorOffset(correlation, bar.width());
    return {x - 1.5, bar.top(), 3, bar.height()};
}

QRect correlationChangedRect(const QRectF& bar, float before, float after, bool vertical)
{
    // A correlation that is not a number puts the indicator nowhere: the
    // whole bar then.
    if (!std::isfinite(before) || !std::isfinite(after))
        return bar.adjusted(-1, -1, 1, 1).toAlignedRect();
    const QRectF from = correlationIndicatorRect(bar, before, vertical);
    const QRectF to = correlationIndicatorRect(bar, after, vertical);
    // Colour is compared as well because two readings can share a spot and still differ in colour:
    // -1e-10 and 0 both become 1 once 1 is added in float, yet one is orange and the other yellow.
    if (from == to && correlationIndicatorColor(before) == correlationIndicatorColor(after))
        return {};
    // Going from 0 to 0.5 on a bar 100 wide joins 48.5–51.5 and 73.5–76.5 into 48.5–76.5. Widening
    // makes that 47.5–77.5, and toAlignedRect rounds outwards to whole pixels, 47 to 78.
    const QRectF area = from.united(to);
    return area.adjusted(-1, -1, 1, 1).toAlignedRect();
}

// Each limit belongs to the band above it, so exactly -0.5 is orange and exactly 0 is yellow. NaN
// fails all three tests and comes out green.
QColor correlationIndicatorColor(float c)
{
    if (c < -0.5f)
        return SystemColors::red();
    if (c < 0.0f)
        return SystemColors::orange();
    if (c < 0.5f)
        return SystemColors::yellow();
    return SystemColors::green();
}

// Maps -1..+1 to 0..1 and then measures from the middle: 0.5 on a width of 100 gives 0.75 × 100 -
// 50 = 25. Nothing is clamped, so a reading outside -1..+1 lands beyond the bar.
double horizontalIndicatorOffset(float correlation, double width)
{
    const float position = (correlation + 1.0f) * 0.5f;
    return width * static_cast<double>(position) - width * 0.5;
}

// The factor is negative because y grows downwards, which puts +1 at the top. For 0.5 on a height
// of 100 it is -0.75, giving 100 × (0.5 - 0.75) = -25, that is 25 up.
double verticalIndicatorOffset(float correlation, double height)
{
    const float factor = (correlation + 1.0f) * (-0.5f);
    return height * (0.5 + static_cast<double>(factor));
}

// Rectangles are relative to the bar's own corner, so drawBar has to shift them into place. A
// horizontal bar 100 wide leaves a band of 98, and its zones start at 1, 25.5, 50 and 74.5.
std::array<CorrelationZone, 4> correlationZones(double width, double height, bool vertical)
{
    const QColor colors[4] = {
        SystemColors::withOpacity(SystemColors::red(), 0.3), SystemColors::withOpacity(SystemColors::yellow(), 0.3),
        SystemColors::withOpacity(SystemColors::green(), 0.3), SystemColors::withOpacity(SystemColors::green(), 0.4)};
    const QRectF band(1, 1, width - 2, height - 2);
    std::array<CorrelationZone, 4> zones;
    for (int i = 0; i < 4; ++i) {
        if (vertical) {
            const double len = band.height() / 4;
            // Stacks upwards from the lower edge, since index 0 is the -1 end and that lies at the
            // bottom of a vertical bar.
            zones[i] = {QRectF(band.left(), band.bottom() - len * (i + 1), band.width(), len), colors[i]};
        } else {
            const double len = band.width() / 4;
            zones[i] = {QRectF(band.left() + len * i, band.top(), len, band.height()), colors[i]};
        }
    }
    return zones;
}

QVRCorrelationMeterBase::QVRCorrelationMeterBase(double width, double height, bool showLabels, QWidget* parent)
    : QWidget(parent)
    , width_(width)
    , height_(height)
    , showLabels_(showLabels)
    , throttle_(this)
{
    // The meter only displays: it takes no focus, and mouse events pass through to whatever lies
    // beneath it.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

// The same reading (NaN included) repaints nothing.
void QVRCorrelationMeterBase::showReading(float correlation, const QRectF& bar, bool vertical)
{
    // NaN never equals itself, so without the second test a run of NaN readings would request a
    // repaint each time.
    if (correlation == correlation_ || (std::isnan(correlation) && std::isnan(correlation_)))
        return;
    // Has to come before the assignment, because the area depends on where the old reading stood.
    // The area can be empty when the reading changes but the picture does not.
    throttle_.request(correlationChangedRect(bar, correlation_, correlation, vertical));
    correlation_ = correlation;
}

QVRCorrelationMeter::QVRCorrelationMeter(double width, double height, bool showLabels, QWidget* parent)
    : QVRCorrelationMeterBase(width, height, showLabels, parent)
{
}

// The orientation flag passed here has to match the one paintEvent gives drawBar, or the wrong
// area is repainted.
void QVRCorrelationMeter::setCorrelation(float correlation)
{
    showReading(correlation, barRect(), false);
}

double QVRCorrelationMeter::labelRowHeight()
{
    return QFontMetricsF(platform::ui::systemFont(labelFontSize)).height();
}

// Centred across the widget but fixed to the top, directly under the label row when there is one.
// With a bar of 100 in a widget 120 wide, the left edge is at 10; spare height stays below.
QRectF QVRCorrelationMeter::barRect() const
{
    const double top = showLabels_ ? labelRowHeight() + labelSpacing : 0;
    return {(width() - width_) / 2.0, top, width_, height_};
}

// Rounds up, so a fractional font height does not cut off the bar's last row.
QSize QVRCorrelationMeter::sizeHint() const
{
    const double h = height_ + (showLabels_ ? labelRowHeight() + labelSpacing : 0);
    return {static_cast<int>(std::ceil(width_)), static_cast<int>(std::ceil(h))};
}

void QVRCorrelationMeter::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF bar = barRect();
    // Shares the bar's left edge and width, so "-1" and "+1" line up with its ends and "0" with
    // its middle.
    const QRectF row(bar.left(), 0, width_, labelRowHeight());
    // Labels stay put: a repaint of the indicator leaves them alone.
    if (showLabels_ && event->rect().intersects(row.toAlignedRect())) {
        painter.setFont(platform::ui::systemFont(labelFontSize));
        painter.setPen(SystemColors::withOpacity(SystemColors::white(), 0.6));
        painter.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, label("-1"));
        painter.drawText(row, Qt::AlignHCenter | Qt::AlignVCenter, label("0"));
        painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter, label("+1"));
    }
    drawBar(painter, bar, correlation_, false);
}

QVRVerticalCorrelationMeter::QVRVerticalCorrelationMeter(double width, double height, bool showLabels,
                                                         QWidget* parent)
    : QVRCorrelationMeterBase(width, height, showLabels, parent)
{
}

void QVRVerticalCorrelationMeter::setCorrelation(float correlation)
{
    showReading(correlation, barRect(), true);
}

// The widest of the three labels sets the column, so they can all be centred on one axis.
double QVRVerticalCorrelationMeter::labelColumnWidth() const
{
    const QFontMetricsF fm(platform::ui::systemFont(labelFontSize));
    return std::max({fm.horizontalAdvance(QStringLiteral("+1")), fm.horizontalAdvance(QStringLiteral("-1")),
                     fm.horizontalAdvance(QStringLiteral("0"))});
}

// Fixed to the left edge, which leaves the room on the right to the labels; spare height is split
// above and below.
QRectF QVRVerticalCorrelationMeter::barRect() const
{
    return {0, (height() - height_) / 2.0, width_, height_};
}

QSize QVRVerticalCorrelationMeter::sizeHint() const
{
    const double w = width_ + (showLabels_ ? labelSpacing + labelColumnWidth() : 0);
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(height_))};
}

void QVRVerticalCorrelationMeter::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF bar = barRect();
    drawBar(painter, bar, correlation_, true);
    // Spans exactly the bar's height, so the top, middle and bottom alignments below place the
    // labels level with the bar's ends and centre.
    const QRectF column(bar.right() + labelSpacing, bar.top(), labelColumnWidth(), height_);
    if (showLabels_ && event->rect().intersects(column.toAlignedRect())) {
        painter.setFont(platform::ui::systemFont(labelFontSize));
        painter.setPen(SystemColors::withOpacity(SystemColors::white(), 0.6));
        painter.drawText(column, Qt::AlignHCenter | Qt::AlignTop, label("+1"));
        painter.drawText(column, Qt::AlignHCenter | Qt::AlignVCenter, label("0"));
        painter.drawText(column, Qt::AlignHCenter | Qt::AlignBottom, label("-1"));
    }
}

} // namespace QVRAudioMeter
