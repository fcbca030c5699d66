/*
 * Works out where decibel levels lie on a vertical scale and draws their labels in three styles.
 * Free functions build lists of labels or marks, and the widgets' paint events turn these into
 * text and ticks. Higher levels lie nearer the top, so positions grow as decibels fall. The
 * compact and segment scales rebuild their lists at each paint from the current height; the full
 * scale builds its marks once and only places them when painting.
 */
#include "QVRAudioMeter/Components/QVRMeterScale.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"

namespace QVRAudioMeter {

using platform::ui::SystemColors;

namespace {
constexpr double tickSpacing = 2;
constexpr double compactTickWidth = 3;
// Bounds the mark list when the tick interval is tiny: 0.001 over 60 dB would otherwise ask for
// about 60,000 marks.
constexpr std::size_t maxMarks = 10000;

// Draws `text` followed by a tick, the pair centred on (centreX, centreY).
void drawCompactLabel(QPainter& painter, const QString& text, double centreX, double centreY)
{
    const QFontMetricsF fm(painter.font());
    const double textWidth = fm.horizontalAdvance(text);
    // Text, gap and tick are centred as one unit. Text 10 wide around x = 20 makes a total of 15,
    // so the text starts at 12.5 and the tick at 24.5.
    const double total = textWidth + tickSpacing + compactTickWidth;
    const double left = centreX - total / 2;
    painter.setPen(SystemColors::withOpacity(SystemColors::white(), 0.7));
    // The extra point of width is slack for the last glyph; the tick's place is taken from the
    // measured width without it.
    painter.drawText(QRectF(left, centreY - fm.height() / 2, textWidth + 1, fm.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.fillRect(QRectF(left + textWidth + tickSpacing, centreY - 0.5, compactTickWidth, 1),
                     SystemColors::withOpacity(SystemColors::white(), 0.5));
}
} // namespace

QString formatDB(float value)
{
    if (std::isnan(value))
        return QStringLiteral("0");
    // Cuts towards zero, so -6.7 reads "-6", and going through an integer turns -0.5 into a plain
    // "0". The clamp comes before the cast because converting an infinity or a huge double to an
    // integer is undefined.
    const double whole = std::trunc(static_cast<double>(value));
    const QString digits = QString::number(static_cast<long long>(std::clamp(whole, -1e15, 1e15)));
    return value > 0 ? QStringLiteral("+") + digits : digits;
}

// Measured from the middle of the column, negative being up. On a scale from +6 to -60 and 132
// high, 0 dB has the ratio 6 ÷ 66, so 12 - 66 = -54. The scale's two ends have to differ, as their
// distance is the divisor.
double yOffsetForDB(MeterScale scale, float db, double totalHeight)
{
    const float ratio = (scale.maxDB() - db) / (scale.maxDB() - scale.minDB());
    return static_cast<double>(ratio) * totalHeight - totalHeight * 0.5;
}

std::vector<ScaleLabel> compactScaleLabels(MeterScale scale, double height, double labelHeight)
{
    std::vector<ScaleLabel> labels;
    // The end labels are moved in by half their height, so they lie wholly inside the column
    // instead of being cut at its edges.
    labels.push_back({formatDB(scale.maxDB()), labelHeight / 2});
    // Strict on both sides, so a scale that ends at 0 does not get a second "0" on top of its end
    // label.
    if (scale.minDB() < 0 && 0 < scale.maxDB()) {
        // The offset is measured from the middle of the column, so the "0"
        // lines up with where 0 dB lies on the scale.
        labels.push_back({QStringLiteral("0"), height * 0.5 + yOffsetForDB(scale, 0, height)});
    }
    labels.push_back({formatDB(scale.minDB()), height - labelHeight / 2});
    return labels;
}

QVRCompactMeterScale::QVRCompactMeterScale(MeterScale scale, double width, double fontSize, QWidget* parent)
    : QWidget(parent)
    , scale_(scale)
    , width_(width)
    , fontSize_(fontSize)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

QSize QVRCompactMeterScale::sizeHint() const
{
    return {static_cast<int>(std::ceil(width_)), 120};
}

void QVRCompactMeterScale::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(platform::ui::systemFont(fontSize_));
    // Measured after the font is set, so the label height belongs to the font the labels are drawn
    // in.
    const double labelHeight = QFontMetricsF(painter.font()).height();
    for (const auto& label : compactScaleLabels(scale_, height(), labelHeight))
        drawCompactLabel(painter, label.text, width() / 2.0, label.centreY);
}

// Tries sets of levels from dense to sparse and returns the first whose labels do not crowd each
// other. With a scale of 0 to -60, a column of 100, no inset, labels 10 high and a gap of 2, the
// first set fails because 0 and -6 are centred at 5 and 10; the second has its closest centres 15
// apart and is used.
std::vector<SegmentScaleMark> segmentScaleMarks(MeterScale scale, double columnHeight, double meterInset,
                                                double labelHeight, double labelGap)
{
    static const std::vector<std::vector<float>> choices = {
        {0, -6, -12, -18, -24, -36, -48, -60}, {0, -12, -24, -36, -48, -60}, {0, -24, -48}, {0, -60}, {0}};
    // Written as negated comparisons so that NaN is turned away too. A column at least one label
    // high also keeps the lower limit of the clamp below from exceeding its upper one, which
    // std::clamp requires.
    if (!(columnHeight >= labelHeight) || !(labelHeight > 0))
        return {};
    const double meterHeight = std::max(0.0, columnHeight - 2 * meterInset);
    const double half = labelHeight / 2;
    for (const auto& levels : choices) {
        std::vector<SegmentScaleMark> marks;
        for (float db : levels) {
            // Levels off the scale are left out, so a set may shrink to a single mark or none, and
            // then it fits without any comparison.
            if (db > scale.maxDB() || db < scale.minDB())
                continue;
            const double level = meterInset + yPositionForDB(scale, db, meterHeight);
            // Keeps both the true level and a label centre moved inside the column, since at the
            // ends the two can differ.
            marks.push_back({db, level, std::clamp(level, half, columnHeight - half)});
        }
        bool fits = true;
        // Levels fall within a set, so centres run downwards and checking neighbours is enough.
        // The moved centres are compared, because shifting an end label inwards brings it closer
        // to the next one.
        for (std::size_t i = 1; i < marks.size() && fits; ++i)
            fits = marks[i].labelCentreY - marks[i - 1].labelCentreY >= labelHeight + labelGap;
        if (fits)
            return marks;
    }
    return {};
}

QVRSegmentMeterScale::QVRSegmentMeterScale(MeterScale scale, double meterInset, QWidget* parent)
    : QWidget(parent)
    , scale_(scale)
    , meterInset_(meterInset)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

// Width, mark spacing and painting all use this font; a different one in any of them would make
// labels overlap or be cut.
QFont QVRSegmentMeterScale::labelFont()
{
    return platform::ui::systemFont(fontSize, QFont::Medium);
}

double QVRSegmentMeterScale::preferredWidth()
{
    const QFontMetricsF fm(labelFont());
    return std::ceil(labelInset + fm.horizontalAdvance(QStringLiteral("-48")) + 1);
}

// Works from the current height, so resizing the widget can switch to a denser or sparser set.
std::vector<SegmentScaleMark> QVRSegmentMeterScale::marks() const
{
    return segmentScaleMarks(scale_, height(), meterInset_, QFontMetricsF(labelFont()).height());
}

QSize QVRSegmentMeterScale::sizeHint() const
{
    return {static_cast<int>(preferredWidth()), 200};
}

void QVRSegmentMeterScale::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(labelFont());
    const QFontMetricsF fm(painter.font());
    for (const auto& mark : marks()) {
        painter.setPen(SystemColors::label());
        painter.drawText(QRectF(labelInset, mark.labelCentreY - fm.height() / 2, width() - labelInset, fm.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, formatDB(mark.db));
    }
}

// Steps down from the top of the scale. From 0 to -60 with intervals of 12 and 6 it yields 11
// marks, of which 0, -12, -24, -36, -48 and -60 are major. The lower end gets a mark only if the
// steps land on it: with a step of 7 the last one is -56.
std::vector<ScaleMark> scaleMarks(MeterScale scale, float majorTickInterval, float minorTickInterval)
{
    std::vector<ScaleMark> marks;
    // A zero, negative, infinite or NaN step gives an empty list, and the scale then draws
    // nothing.
    if (!(minorTickInterval > 0) || !std::isfinite(minorTickInterval))
        return marks;
    for (float x = scale.maxDB(); x >= scale.minDB() && marks.size() < maxMarks;) {
        // A major interval of 0 makes fmod return NaN, leaving just 0 dB and the scale's ends as
        // major marks.
        const bool onMajor = std::fmod(x, majorTickInterval) == 0.0f;
        marks.push_back({x, onMajor || x == 0 || x == scale.maxDB() || x == scale.minDB()});
        const float next = x - minorTickInterval;
        // When the step is too small for float precision, the subtraction gives x back; stopping
        // here avoids repeating one mark up to the cap.
        if (!(next < x))
            break;
        x = next;
    }
    return marks;
}

// Measured from the top edge: on a scale from 0 to -60 and 200 high, -15 lies at 50. As in
// yOffsetForDB, the scale's ends have to differ.
double yPositionForDB(MeterScale scale, float db, double height)
{
    const float ratio = (scale.maxDB() - db) / (scale.maxDB() - scale.minDB());
    return static_cast<double>(ratio) * height;
}

// Marks hold decibels, not pixels, so they stay valid when the widget is resized.
QVRMeterScale::QVRMeterScale(MeterScale scale, double width, double fontSize, bool showTicks, float majorTickInterval,
                             float minorTickInterval, QWidget* parent)
    : QWidget(parent)
    , scale_(scale)
    , width_(width)
    , fontSize_(fontSize)
    , showTicks_(showTicks)
    , marks_(scaleMarks(scale, majorTickInterval, minorTickInterval))
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

QSize QVRMeterScale::sizeHint() const
{
    return {static_cast<int>(std::ceil(width_)), 200};
}

void QVRMeterScale::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setFont(platform::ui::systemFont(fontSize_));
    const QFontMetricsF fm(painter.font());
    // The 6 held back is the gap of 2 plus a major tick of 4. With a width of 30 the text gets 24,
    // so a major row fills the width exactly, while a minor row of 28 starts 1 further right; the
    // short ticks are thus centred on the long ones.
    const double textBox = std::max(0.0, width_ - 6);
    const double left = (width() - width_) / 2.0;
    for (const auto& mark : marks_) {
        const double tickWidth = showTicks_ ? (mark.isMajor ? 4 : 2) : 0;
        const double rowWidth = textBox + (showTicks_ ? tickSpacing + tickWidth : 0);
        // The row is centred at x = width × 0.5 and y = the mark's position.
        const double rowLeft = left + width_ * 0.5 - rowWidth / 2;
        // Placed by the widget's current height, so the marks spread over whatever space the
        // layout gives.
        const double y = yPositionForDB(scale_, mark.db, height());
        painter.setPen(SystemColors::withOpacity(SystemColors::white(), 0.8));
        painter.drawText(QRectF(rowLeft, y - fm.height() / 2, textBox, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                         formatDB(mark.db));
        if (showTicks_)
            painter.fillRect(QRectF(rowLeft + textBox + tickSpacing, y - 0.5, tickWidth, 1),
                             SystemColors::withOpacity(SystemColors::white(), mark.isMajor ? 0.8 : 0.4));
    }
}

} // namespace QVRAudioMeter
