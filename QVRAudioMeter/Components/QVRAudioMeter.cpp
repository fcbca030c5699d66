/*
 * Paints a two-channel level meter. A changed pair of levels is stored and a repaint requested
 * through the throttle; the paint handler then turns each percentage into a lit height and clips
 * the colour bands to it. The geometry helpers hold no state of their own.
 */
#include "QVRAudioMeter/Components/QVRAudioMeter.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Platform/UI/SystemColors.h"

namespace QVRAudioMeter {

using platform::ui::SystemColors;

std::array<LevelBand, 3> levelMeterBands(double height)
{
    return {LevelBand{QRectF(0, 0, QVRAudioMeter::barWidth, height / 6), SystemColors::red()},
            LevelBand{QRectF(0, height / 6, QVRAudioMeter::barWidth, height / 6), SystemColors::yellow()},
            LevelBand{QRectF(0, 2 * height / 6, QVRAudioMeter::barWidth, 2 * height / 3), SystemColors::green()}};
}

double litHeight(double meterHeight, double percent, double barHeight)
{
    // With a meter height of 120, 75 percent gives 90; the sign is dropped, so -75 lights as much.
    const double lit = std::abs(meterHeight / 100.0 * percent);
    // NaN would pass through the clamp and the painter's `lit <= 0` test.
    if (std::isnan(lit))
        return 0;
    // The inner max keeps the upper bound from going below zero, which std::clamp requires.
    return std::clamp(lit, 0.0, std::max(0.0, std::min(barHeight, meterHeight)));
}

QVRAudioMeter::QVRAudioMeter(QWidget* parent)
    : QWidget(parent)
    , throttle_(this)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void QVRAudioMeter::setLeftRightVolumePercents(const LeftRightVolumePercents& percents)
{
    if (percents == percents_)
        return;
    percents_ = percents;
    throttle_.request();
}

void QVRAudioMeter::setMeterHeight(std::optional<double> meterHeight)
{
    meterHeight_ = meterHeight;
    update();
}

double QVRAudioMeter::meterHeight() const
{
    return meterHeight_ ? *meterHeight_ : height();
}

std::pair<QRectF, QRectF> QVRAudioMeter::barRects(QSizeF size)
{
    // Rounded down to a whole point: a width of 10 gives 1.5, so the bars start at 1 and 5.
    const double x = std::floor((size.width() - meterWidth) / 2.0);
    return {QRectF(x, 0, barWidth, size.height()), QRectF(x + barWidth + barGap, 0, barWidth, size.height())};
}

void QVRAudioMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const auto [leftBar, rightBar] = barRects(size());
    const double bars[2][2] = {{leftBar.left(), percents_.left}, {rightBar.left(), percents_.right}};
    for (const auto& bar : bars) {
        // At height 120, 75 percent lights 90 points: the clip starts at y 30, halfway down the
        // yellow band.
        const double lit = litHeight(meterHeight(), bar[1], height());
        if (lit <= 0)
            continue;
        painter.save();
        painter.translate(bar[0], 0);
        // Bands stay put; the level uncovers them from the bottom.
        painter.setClipRect(QRectF(0, height() - lit, barWidth, lit));
        for (const auto& band : levelMeterBands(height()))
            painter.fillRect(band.rect, band.color);
        painter.restore();
    }
}

} // namespace QVRAudioMeter
