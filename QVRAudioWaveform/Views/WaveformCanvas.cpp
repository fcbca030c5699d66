/*
 * Paints a waveform and turns left-button presses and drags into scrub callbacks. Each paint takes
 * the drawn position, counts the pairs it has passed, fetches the column reduction for the current
 * size, splits it into played and unplayed bars, and merges equal neighbours into rectangles. The
 * reduction is cached by data pointer, width and pixel ratio, so a moving playhead does not
 * rebuild it. Playhead changes, from the host or from a drag, go through playheadMoved(), which
 * needs the position drawn before the change so that it can repaint just the strip between old and
 * new.
 */
#include "QVRAudioWaveform/Views/WaveformCanvas.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "Platform/Foundation/CheckedInt.h"

namespace QVRAudioWaveform {

namespace {

std::span<const float> minsOf(const QVRMediaHolder::WaveformData* data)
{
    // Null data becomes an empty span, which draws no bars. A span owns nothing, so it may be used
    // only while the samples of data are alive.
    return data ? std::span<const float>(data->minSamples()) : std::span<const float>();
}

std::span<const float> maxsOf(const QVRMediaHolder::WaveformData* data)
{
    return data ? std::span<const float>(data->maxSamples()) : std::span<const float>();
}

QColor withOpacity(QColor color, double opacity)
{
    // Scales the alpha the colour already has: a colour at 0.5 with opacity 0.3 ends up at 0.15.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

// Column bars as rectangles in points; neighbouring columns of equal height
// become one rectangle.
void appendRects(const std::vector<WaveformBarColumns::Bar>& bars, double devicePixelRatio, double centre,
                 double amplitude, double height, std::vector<QRectF>& rects)
{
    rects.clear();
    std::size_t i = 0;
    while (i < bars.size()) {
        // A run goes on while the columns are adjacent and the level equals that of the first bar.
        // Columns 4, 5, 6 at level 0.5 followed by 7 at 0.2 give one rectangle from 4 to 7, and
        // the next run starts at 7. A gap between columns also ends a run.
        std::size_t j = i + 1;
        while (j < bars.size() && bars[j].column == bars[j - 1].column + 1 && bars[j].level == bars[i].level)
            ++j;
        const double level = bars[i].level;
        // Rows snapped like the columns. Bars taller than the canvas are cut
        // at its edges (an infinite sample would otherwise reach the
        // rasteriser).
        const double top = WaveformBarColumns::snapToPixel(
            std::max(centre - amplitude * level, -1.0) * devicePixelRatio);
        // With height 100, centre 50, amplitude 42.5 and level 0.5 the edges are 28.75 and 71.25;
        // at ratio 1 they snap to 29 and 71, so rows 29 to 70 are filled.
        const double bottom = WaveformBarColumns::snapToPixel(
            std::min(centre + amplitude * level, height + 1.0) * devicePixelRatio);
        // A silent bar has both edges on the centre, which snap to the same row, so it gets no
        // rectangle.
        if (bottom > top) {
            const double left = static_cast<double>(bars[i].column);
            const double right = static_cast<double>(bars[j - 1].column + 1);
            rects.emplace_back(left / devicePixelRatio, top / devicePixelRatio, (right - left) / devicePixelRatio,
                               (bottom - top) / devicePixelRatio);
        }
        i = j;
    }
}

} // namespace

WaveformCanvas::WaveformCanvas(std::shared_ptr<const QVRMediaHolder::WaveformData> waveformData,
                               double playheadPosition, double duration, bool isScrubbingEnabled,
                               const WaveformTheme& theme, ScrubStart onScrubStart, Scrub onScrub,
                               ScrubEnd onScrubEnd, QWidget* parent)
    : QWidget(parent)
    , waveformData_(std::move(waveformData))
    , playheadPosition_(playheadPosition)
    , duration_(duration)
    , isScrubbingEnabled_(isScrubbingEnabled)
    , theme_(theme)
    , onScrubStart_(std::move(onScrubStart))
    , onScrub_(std::move(onScrub))
    , onScrubEnd_(std::move(onScrubEnd))
{
    setFocusPolicy(Qt::NoFocus);
}

void WaveformCanvas::setWaveformData(std::shared_ptr<const QVRMediaHolder::WaveformData> waveformData)
{
    // The cached pointer has to be dropped along with the columns: new data may be allocated at
    // the address of the old, and columnsFor(), which compares addresses, would then go on using
    // stale columns.
    waveformData_ = std::move(waveformData);
    columns_ = WaveformBarColumns();
    columnsData_ = nullptr;
    update();
}

void WaveformCanvas::setPlayheadPosition(double position)
{
    // Must be read before the assignment. During a drag both readings are the scrub position, so
    // nothing is repainted and the new value shows once the drag has ended.
    const double before = effectivePlayheadPosition();
    playheadPosition_ = position;
    playheadMoved(before);
}

void WaveformCanvas::playheadMoved(double before)
{
    update(playheadChangedRect(before, effectivePlayheadPosition(), width(), height(), pairCount()));
}

void WaveformCanvas::setDuration(double seconds)
{
    // No repaint: drawing works in fractions of the duration. The value only decides whether a
    // drag may act and scales the time given to onScrub_.
    duration_ = seconds;
}

void WaveformCanvas::setScrubbingEnabled(bool enabled)
{
    isScrubbingEnabled_ = enabled;
}

void WaveformCanvas::setTheme(const WaveformTheme& theme)
{
    theme_ = theme;
    update();
}

std::int64_t WaveformCanvas::playedCount(double position, std::int64_t count)
{
    // Half of 5 pairs is 2.5, so 2 are played; position 1.2 gives 6, cut to 5; a negative position
    // gives 0.
    const double product = position * static_cast<double>(count);
    if (std::isnan(product))
        return 0;
    if (const auto truncated = platform::checkedInt64(product))
        return std::clamp<std::int64_t>(*truncated, 0, count);
    // The product does not fit an integer, so its sign alone tells which end it lies beyond.
    return product > 0 ? count : 0;
}

double WaveformCanvas::barStep(double width, std::int64_t count)
{
    return width / static_cast<double>(std::max<std::int64_t>(count, 1));
}

QRect WaveformCanvas::playheadChangedRect(double before, double after, double width, double height,
                                          std::int64_t count)
{
    const QRectF canvas(0, 0, width, height);
    const double from = before * width;
    const double to = after * width;
    if (!std::isfinite(from) || !std::isfinite(to))
        return canvas.toAlignedRect();
    // An empty rectangle makes update() do nothing, so a playhead set to the same place costs no
    // repaint.
    if (from == to && playedCount(before, count) == playedCount(after, count))
        return {};
    // A bar changes side when its pair does: those pairs lie within a bar's
    // step of the two positions. The step covers the bars' own width (at
    // most a step, at least a point wide), the playhead's 2-point line and
    // the snapping of bars to device pixels take a few points more.
    const double margin = barStep(width, count) + 3;
    // Width 200 with 100 pairs has a step of 2 and a margin of 5: moving from 0.25 to 0.5 repaints
    // x from 45 to 105. toAlignedRect() rounds outwards, so partly covered pixels are included.
    const QRectF changed(std::min(from, to) - margin, 0, std::abs(to - from) + 2 * margin, height);
    return changed.intersected(canvas).toAlignedRect();
}

double WaveformCanvas::scrubFraction(double x, double width)
{
    const double fraction = x / width;
    if (fraction > 1)
        return 1;
    // Written as a negation so that not-a-number (0 / 0 on a canvas without width) ends here too,
    // along with negative fractions.
    if (!(fraction >= 0))
        return 0;
    return fraction;
}

std::int64_t WaveformCanvas::pairCount() const
{
    if (!waveformData_)
        return 0;
    // Lists of different lengths are not valid data; draw what both hold.
    return static_cast<std::int64_t>(
        std::min(waveformData_->minSamples().size(), waveformData_->maxSamples().size()));
}

const WaveformBarColumns& WaveformCanvas::columnsFor(double width, double devicePixelRatio)
{
    // Height is not part of the key, because levels are magnitudes that appendRects() scales on
    // each paint. The returned reference is to the member, which the next rebuild overwrites.
    if (columnsData_ != waveformData_.get() || columns_.width() != width
        || columns_.devicePixelRatio() != devicePixelRatio) {
        columns_ = WaveformBarColumns::build(minsOf(waveformData_.get()), maxsOf(waveformData_.get()), width,
                                             devicePixelRatio);
        columnsData_ = waveformData_.get();
    }
    return columns_;
}

void WaveformCanvas::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const double w = width();
    const double h = height();
    const std::int64_t n = pairCount();
    const double position = effectivePlayheadPosition();
    const std::int64_t played = playedCount(position, n);
    const double centre = h * 0.5;
    // Full scale leaves some space at the edges: at height 100 a bar of level 1 runs from 7.5 to
    // 92.5.
    const double amplitude = centre * 0.85;

    // Grid lines: a pair per marker, also for 0 dB. A repaint of part of the
    // canvas strokes only that part of them (a few points beyond it, so that
    // their ends fall outside): the pixels inside come out the same.
    const WaveformTheme::DBScale& scale = theme_.dbScale;
    if (scale.isEnabled && scale.showGridLines) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRect area = event->rect();
        const double left = std::max(0.0, static_cast<double>(area.left()) - 2);
        // QRect::right() is the last pixel inside, so one is added to get the outer edge.
        const double right = std::min(w, static_cast<double>(area.right() + 1) + 2);
        for (const float marker : scale.markers) {
            const double a = static_cast<double>(dbToAmplitude(marker));
            QPainterPath path;
            path.moveTo(left, centre - amplitude * a);
            path.lineTo(right, centre - amplitude * a);
            // A second moveTo() starts a separate subpath, so the mirrored line is not joined to
            // the first.
            path.moveTo(left, centre + amplitude * a);
            path.lineTo(right, centre + amplitude * a);
            const bool zero = marker == 0.0f;
            QPen pen(zero ? withOpacity(scale.zeroDBColor, 0.3) : scale.gridLineColor, zero ? 1.5 : 0.5);
            pen.setCapStyle(Qt::FlatCap);
            painter.strokePath(path, pen);
        }
    }

    // Bars, one per device-pixel column, snapped to whole pixels so that the
    // reduction draws exactly what every pair on its own would.
    const double scaleFactor = painter.deviceTransform().m11();
    // A scale that is zero, negative or not finite would break the divisions in appendRects(), so
    // it falls back to one pixel per point.
    const double devicePixelRatio = std::isfinite(scaleFactor) && scaleFactor > 0 ? scaleFactor : 1.0;
    const WaveformBarColumns& columns = columnsFor(w, devicePixelRatio);
    columns.bars(minsOf(waveformData_.get()), maxsOf(waveformData_.get()), played, played_, unplayed_);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    std::vector<QRectF> rects;
    appendRects(played_, devicePixelRatio, centre, amplitude, h, rects);
    painter.setBrush(theme_.colors.played);
    painter.drawRects(rects.data(), static_cast<int>(rects.size()));
    // appendRects() empties the shared list before filling it, so the played rectangles must have
    // been drawn by now.
    appendRects(unplayed_, devicePixelRatio, centre, amplitude, h, rects);
    painter.setBrush(theme_.colors.unplayed);
    painter.drawRects(rects.data(), static_cast<int>(rects.size()));

    // Playhead (not clamped: it may lie outside), then the centre line.
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double x = position * w;
    // The line is 2 points wide and reaches 1 point to either side of x, so beyond these limits
    // none of it would be visible.
    if (std::isfinite(x) && x >= -2 && x <= w + 2) {
        QPen pen(theme_.colors.playhead, 2);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawLine(QPointF(x, 0), QPointF(x, h));
    }
    QPen centreLine(withOpacity(theme_.colors.secondaryText, 0.3), 1);
    centreLine.setCapStyle(Qt::FlatCap);
    painter.setPen(centreLine);
    painter.drawLine(QPointF(0, centre), QPointF(w, centre));
}

void WaveformCanvas::dragChanged(double x)
{
    // The negated comparison also turns away a duration that is not a number.
    if (!isScrubbingEnabled_ || !(duration_ > 0))
        return;
    // onScrubStart_ may destroy this canvas. The guarded pointer becomes null in that case, and no
    // member may be touched afterwards.
    const QPointer<WaveformCanvas> self(this);
    // Taken before isScrubbing_ is set, since that flag switches effectivePlayheadPosition() to
    // the scrub position.
    const double drawn = effectivePlayheadPosition();
    const bool starting = !isScrubbing_;
    if (starting) {
        isScrubbing_ = true;
        if (onScrubStart_)
            onScrubStart_();
        if (!self)
            return;
    }
    const double fraction = scrubFraction(x, width());
    scrubPosition_ = fraction;
    // The start of a drag may have moved the playhead under it as well.
    if (starting)
        update();
    else
        playheadMoved(drawn);
    // Called last, so nothing here depends on the canvas outliving the callback. At width 400 and
    // duration 60, x = 100 is fraction 0.25 and reports 15 seconds.
    if (onScrub_)
        onScrub_(duration_ * fraction);
}

void WaveformCanvas::dragEnded()
{
    if (!isScrubbingEnabled_)
        return;
    // Read while the flag is still set. Clearing it makes the canvas draw playheadPosition_ again,
    // so the strip between the scrub position and that one is repainted.
    const double before = effectivePlayheadPosition();
    isScrubbing_ = false;
    playheadMoved(before);
    if (onScrubEnd_)
        onScrubEnd_();
}

void WaveformCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    leftButtonDown_ = true;
    event->accept();
    // A press scrubs at once, without waiting for a move. This stays the last statement because
    // the callbacks may destroy the canvas.
    dragChanged(event->position().x());
}

void WaveformCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (!leftButtonDown_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    dragChanged(event->position().x());
}

void WaveformCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing another button during a left drag does not end the drag.
    if (event->button() != Qt::LeftButton || !leftButtonDown_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Cleared before dragEnded(), whose callback may destroy the canvas.
    leftButtonDown_ = false;
    event->accept();
    dragEnded();
}

} // namespace QVRAudioWaveform
