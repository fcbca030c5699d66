/*
 * Turns level, peak-hold, RMS and clip values into a column of coloured segments, singly or as a
 * stereo pair. layoutSegmentMeter does the work as a pure function of settings, values and height.
 * Painting fills what it returns, and segmentMeterChangedRect compares two of its results to find
 * the area to repaint, so both follow the same geometry and colours. New values pass from
 * setValues through that comparison to the redraw throttle; the stereo widget just forwards them
 * to its two children.
 */
#include "QVRAudioMeter/Components/QVRSegmentMeter.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Platform/UI/SystemColors.h"

namespace QVRAudioMeter {

using platform::ui::SystemColors;

int effectiveSegmentCount(const SegmentMeterConfig& config)
{
    // At least one segment keeps the divisions by this count in dbPerSegment and
    // layoutSegmentMeter away from zero.
    return std::max(1, config.segmentCount);
}

float dbPerSegment(const SegmentMeterConfig& config)
{
    return config.scale.range() / static_cast<float>(effectiveSegmentCount(config));
}

float dbForSegment(const SegmentMeterConfig& config, int index)
{
    // Index 0 stands at minDB itself. With 24 segments over a range of 60 dB a step is 2.5 dB, so
    // index 4 stands 10 dB above minDB.
    return config.scale.minDB() + dbPerSegment(config) * static_cast<float>(index);
}

QColor colorForDB(const MeterColors& colors, float db)
{
    const auto rgb = colors.color(db).rgb();
    return QColor::fromRgbF(static_cast<float>(rgb.r), static_cast<float>(rgb.g), static_cast<float>(rgb.b), 1.0f);
}

SegmentMeterDrawing layoutSegmentMeter(const SegmentMeterConfig& config, const SegmentMeterValues& values,
                                       double height)
{
    const int count = effectiveSegmentCount(config);
    const float step = dbPerSegment(config);
    // A level that is not finite is replaced by one 10 dB below minDB, under the lowest segment,
    // so it lights none.
    const float floorDB = config.scale.minDB() - 10;
    const float level = std::isfinite(values.levelDB) ? values.levelDB : floorDB;
    const float hold = std::isfinite(values.peakHoldDB) ? values.peakHoldDB : floorDB;
    const bool rmsShown = values.rmsDB && std::isfinite(*values.rmsDB);

    // The segments share what the gaps leave: 24 segments with gaps of 1 in a height of 120 get 97
    // / 24, about 4.04 each.
    const double h = (height - config.segmentGap * (count - 1)) / count;
    SegmentMeterDrawing drawing;
    drawing.segments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const float d = dbForSegment(config, i);
        const QRectF rect(0, height - (h + config.segmentGap) * (i + 1), config.segmentWidth, h);
        const QColor zone = colorForDB(config.colors, d);
        SegmentFill fill{d, SegmentLook::unlit, rect, SystemColors::withOpacity(zone, 0.15)};
        // The hold test comes before the lit test, or a hold at or below the level would vanish
        // among the lit segments. With segments every 2.5 dB, a hold of -11 marks the one at -10,
        // which is 1 dB away and within the half step of 1.25.
        if (std::abs(hold - d) < step * 0.5f) {
            fill.look = SegmentLook::hold;
            fill.color = SystemColors::white();
        } else if (d <= level) {
            fill.look = SegmentLook::lit;
            fill.color = zone;
        } else if (rmsShown && std::abs(*values.rmsDB - d) < step * 0.5f) {
            // Reached only for segments above the level, so an RMS value down among the lit
            // segments leaves no mark.
            fill.look = SegmentLook::rms;
            fill.color = SystemColors::withOpacity(zone, 0.5);
        }
        drawing.segments.push_back(fill);
    }
    if (values.isClipping)
        drawing.clipCap = QRectF(0, 0, config.segmentWidth, h);
    return drawing;
}

QRectF segmentMeterChangedRect(const SegmentMeterConfig& config, const SegmentMeterValues& before,
                               const SegmentMeterValues& after, double height)
{
    const SegmentMeterDrawing a = layoutSegmentMeter(config, before, height);
    const SegmentMeterDrawing b = layoutSegmentMeter(config, after, height);
    QRectF changed;
    // Colours are compared, not levels: with segments at -12.5 and -10, a level moving from -11 to
    // -10.5 changes nothing. The union is one rectangle, so unchanged segments between two changed
    // ones are included.
    for (std::size_t i = 0; i < a.segments.size() && i < b.segments.size(); ++i)
        if (a.segments[i].color != b.segments[i].color)
            changed = changed.united(b.segments[i].rect);
    // The cap's rectangle depends on settings and height alone, so its coming or going is the only
    // change to look for.
    if (a.clipCap.has_value() != b.clipCap.has_value())
        changed = changed.united(a.clipCap ? *a.clipCap : *b.clipCap);
    return changed;
}

QVRSegmentMeter::QVRSegmentMeter(const SegmentMeterConfig& config, QWidget* parent)
    : QWidget(parent)
    , config_(config)
    , throttle_(this)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void QVRSegmentMeter::setValues(const SegmentMeterValues& values)
{
    // NaN never equals itself; without the second test a repeated NaN would count as a new value
    // each time.
    const auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    if (same(values.levelDB, values_.levelDB) && same(values.peakHoldDB, values_.peakHoldDB) &&
        values.rmsDB.has_value() == values_.rmsDB.has_value() &&
        (!values.rmsDB || same(*values.rmsDB, *values_.rmsDB)) && values.isClipping == values_.isClipping)
        return;
    // Must run before values_ is overwritten, since it compares the old values with the new.
    const QRectF changed = segmentMeterChangedRect(config_, values_, values, height());
    values_ = values;
    // Edges fall between pixels: whole pixels around them, as drawn.
    throttle_.request(changed.translated(columnLeft(), 0).toAlignedRect());
}

double QVRSegmentMeter::columnLeft() const
{
    // A column 4 wide in a widget 9 wide starts at 2, not 2.5. setValues shifts its repaint area
    // by the same amount as paintEvent shifts the drawing.
    return std::floor((width() - config_.segmentWidth) / 2.0);
}

QSize QVRSegmentMeter::sizeHint() const
{
    return {static_cast<int>(std::ceil(config_.segmentWidth)), 120};
}

void QVRSegmentMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    // The column is segmentWidth wide, centred in whatever width it is given.
    painter.translate(columnLeft(), 0);
    const SegmentMeterDrawing drawing = layoutSegmentMeter(config_, values_, height());
    for (const auto& segment : drawing.segments)
        painter.fillRect(segment.rect, segment.color);
    if (drawing.clipCap)
        painter.fillRect(*drawing.clipCap, SystemColors::red());
}

QVRStereoSegmentMeter::QVRStereoSegmentMeter(const SegmentMeterConfig& config, double channelGap, QWidget* parent)
    : QWidget(parent)
    , config_(config)
    , channelGap_(channelGap)
    , left_(new QVRSegmentMeter(config, this))
    , right_(new QVRSegmentMeter(config, this))
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void QVRStereoSegmentMeter::setValues(const SegmentMeterValues& left, const SegmentMeterValues& right)
{
    left_->setValues(left);
    right_->setValues(right);
}

std::pair<QRectF, QRectF> QVRStereoSegmentMeter::columnRects(const SegmentMeterConfig& config, double channelGap,
                                                             QSizeF size)
{
    // In a width of 20, columns 4 wide with a gap of 2 take 10, so they start at x = 5 and x = 11.
    const double total = config.segmentWidth * 2 + channelGap;
    // Whole points keep the columns' edges sharp.
    const double x = std::floor((size.width() - total) / 2.0);
    return {QRectF(x, 0, config.segmentWidth, size.height()),
            QRectF(x + config.segmentWidth + channelGap, 0, config.segmentWidth, size.height())};
}

QSize QVRStereoSegmentMeter::sizeHint() const
{
    return {static_cast<int>(std::ceil(config_.segmentWidth * 2 + channelGap_)), 120};
}

void QVRStereoSegmentMeter::resizeEvent(QResizeEvent*)
{
    const auto [l, r] = columnRects(config_, channelGap_, size());
    // Widgets sit on whole pixels; the columns draw their exact width inside.
    left_->setGeometry(l.toAlignedRect());
    right_->setGeometry(r.toAlignedRect());
}

} // namespace QVRAudioMeter
