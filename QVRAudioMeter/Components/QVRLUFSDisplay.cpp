/*
 * Shows loudness as number read-outs and as a bar around a target level. Free functions turn a
 * value into text, a colour or an indicator offset, with their own results for values that carry
 * no loudness. The read-out widget compares the texts and colours of its old and new values and
 * requests a repaint only when they differ, whereas the bar does so for each new value. Both store
 * the value first and draw from the stored one in paintEvent.
 */
#include "QVRAudioMeter/Components/QVRLUFSDisplay.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "Platform/Foundation/Format.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"
#include "QVRAudioMeter/Color_Extension.h"
#include "QVRAudioMeter/Processing/MeterTypes.h"

namespace QVRAudioMeter {

using platform::ui::FontDesign;
using platform::ui::SystemColors;
using platform::ui::systemFont;

namespace {

// Exactly -99 still counts as loudness. The finite test is there for +∞, which would pass the
// comparison; NaN and -∞ fail either way.
bool hasLoudness(float value)
{
    return std::isfinite(value) && value >= -99.0f;
}

QString caption(const char* key)
{
    return QCoreApplication::translate("Localizable", key);
}

double lineHeight(const QFont& font)
{
    return QFontMetricsF(font).height();
}

// Sets the pen, brush and font it needs itself, since an earlier call leaves its text pen in the
// painter and the box would otherwise get an outline.
void drawBox(QPainter& painter, const QRectF& box, double radius, const QString& text, const QFont& font,
             const QColor& color)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(SystemColors::black());
    painter.drawRoundedRect(box, radius, radius);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(box, Qt::AlignCenter, text);
}

void drawCaption(QPainter& painter, const QRectF& row, const QString& text, const QFont& font, const QColor& color)
{
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(row, Qt::AlignHCenter | Qt::AlignVCenter, text);
}

// Built on the first call, not at program start, and then kept. Measuring and painting the compact
// caption share this one font, so the space reserved matches the text drawn.
const QFont& compactCaptionFont()
{
    static const QFont f = systemFont(7, QFont::Medium);
    return f;
}

} // namespace

QString formatLUFS(float value, int precision)
{
    if (!hasLoudness(value))
        return QStringLiteral("---");
    // Clamping keeps the format string valid: a precision of 1 gives "%.1f", while -3 is raised to
    // 0 and gives "%.0f".
    const std::string spec = "%." + std::to_string(std::clamp(precision, 0, 17)) + "f";
    return QString::fromStdString(platform::format(spec, value));
}

QString formatLU(float value)
{
    if (std::isnan(value) || value < 0)
        return QStringLiteral("---");
    return QString::fromStdString(platform::format("%.1f", value));
}

// A limit belongs to the band below it: exactly 2 is orange, exactly 0 is green and exactly -2 is
// yellow. NaN fails each test and ends as yellow, so callers sort out missing values first.
QColor colorForDifference(float d)
{
    if (d > 2)
        return SystemColors::red();
    if (d > 0)
        return SystemColors::orange();
    if (d > -2)
        return SystemColors::green();
    return SystemColors::yellow();
}

QColor colorForLUFS(float value, float targetLUFS)
{
    // Tested before the subtraction, since -∞ minus the target would otherwise come out yellow
    // like a merely quiet signal.
    if (!hasLoudness(value))
        return SystemColors::gray();
    return colorForDifference(value - targetLUFS);
}

std::optional<double> lufsBarIndicatorOffset(float currentLUFS, float targetLUFS, float range, double width)
{
    // Stricter than hasLoudness at one point: at exactly -99 there is no indicator, though
    // formatLUFS still prints the number.
    if (!std::isfinite(currentLUFS) || currentLUFS <= -99.0f)
        return std::nullopt;
    const float d = currentLUFS - targetLUFS;
    // The bar's ends lie half a range from the target. With -20 against a target of -23 and a
    // range of 18, this is 3 ÷ 9, or a third, which on a bar 120 wide puts the indicator 20 right
    // of the middle. A range of 0 with a non-zero difference gives an infinity, which the next
    // step limits to an end of the bar.
    const float quotient = d / (range * 0.5f);
    // A quotient that is not a number (0 ÷ 0) counts as the right end.
    const float p = (quotient >= 1.0f || std::isnan(quotient)) ? 1.0f : std::max(quotient, -1.0f);
    return width * 0.5 * static_cast<double>(p);
}

// The range starts at 0 and reads "0.0", while the three loudness values start without a reading
// and show "---".
QVRLUFSDisplay::QVRLUFSDisplay(float targetLUFS, bool compact, QWidget* parent)
    : QWidget(parent)
    , targetLUFS_(targetLUFS)
    , compact_(compact)
    , values_{detail::negativeInfinity, detail::negativeInfinity, detail::negativeInfinity, 0.0f}
    , throttle_(this)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

// Decides for setValues whether anything visible changed. The full layout formats its values on
// its own in paintFull, so decimals and colours have to be kept the same in both places, or a
// visible change could go without a repaint.
std::vector<QVRLUFSDisplay::Readout> QVRLUFSDisplay::readouts(const Values& values, float targetLUFS, bool compact)
{
    // Integrated loudness stays first, because paintCompact takes the front entry.
    std::vector<Readout> shown {{formatLUFS(values.integrated, 1), colorForLUFS(values.integrated, targetLUFS)}};
    if (compact)
        return shown;
    shown.push_back({formatLUFS(values.shortTerm, 1), SystemColors::green()});
    shown.push_back({formatLUFS(values.momentary, 1), SystemColors::green()});
    shown.push_back({formatLU(values.loudnessRange), SystemColors::cyan()});
    return shown;
}

void QVRLUFSDisplay::setValues(const Values& values)
{
    // Treats two NaNs as equal; a plain comparison would see a change on each call.
    const auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    if (same(values.integrated, values_.integrated) && same(values.shortTerm, values_.shortTerm) &&
        same(values.momentary, values_.momentary) && same(values.loudnessRange, values_.loudnessRange))
        return;
    // Compares against the old values, so it has to run before they are replaced. With a target of
    // -23, going from -23.04 to -23.01 keeps a green "-23.0" and repaints nothing; going on to
    // -22.99 keeps the text but turns it orange, which does repaint.
    const bool changed = readouts(values, targetLUFS_, compact_) != readouts(values_, targetLUFS_, compact_);
    // Stored even when no repaint follows, so values() and the next paint for any other reason use
    // the latest numbers.
    values_ = values;
    // Loudness moves every reading; the shown tenths much less often.
    if (!changed)
        return;
    if (compact_)
        throttle_.request(compactValueBox().toAlignedRect());
    else
        throttle_.request();
}

// The caption height, the gap of 2 and the box of 36 × 14 are repeated in sizeHint; change them
// together.
QRectF QVRLUFSDisplay::compactValueBox() const
{
    const double captionHeight = lineHeight(compactCaptionFont());
    return {(width() - 36) / 2.0, captionHeight + 2, 36, 14};
}

QSize QVRLUFSDisplay::sizeHint() const
{
    if (compact_)
        return {36, static_cast<int>(std::ceil(lineHeight(compactCaptionFont()) + 2 + 14))};
    const double title = lineHeight(systemFont(7, QFont::Bold));
    const double small = lineHeight(systemFont(5, QFont::Medium));
    const double label = lineHeight(systemFont(6, QFont::Medium));
    // Adds up the rows in the order paintFull draws them, with 4 at the top and bottom and 3
    // between rows. paintFull sizes its panel from this result, so a row or gap changed there has
    // to change here too.
    const double h = 4 + title + 3 + (label + 1 + 16) + 3 + (small + 1 + 12) + 3 + (small + 1 + 12) + 4;
    // 64 is the middle row: two blocks of 30 with 4 between them.
    return {4 + 64 + 4, static_cast<int>(std::ceil(h))};
}

void QVRLUFSDisplay::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (compact_)
        paintCompact(painter, event->rect());
    else
        paintFull(painter);
}

void QVRLUFSDisplay::paintCompact(QPainter& painter, const QRect& area)
{
    const QRectF box = compactValueBox();
    // The box begins 2 below the caption, so taking 2 off its top gives the caption's height back.
    const QRectF captionRow(0, 0, width(), box.top() - 2);
    // A new number repaints its box alone; the caption stays as it is.
    if (area.intersects(captionRow.toAlignedRect()))
        drawCaption(painter, captionRow, caption("LUFS"), compactCaptionFont(),
                    SystemColors::withOpacity(SystemColors::white(), 0.6));
    const Readout integrated = readouts(values_, targetLUFS_, true).front();
    drawBox(painter, box, 2, integrated.text, systemFont(9, QFont::Bold, FontDesign::monospaced), integrated.color);
}

void QVRLUFSDisplay::paintFull(QPainter& painter)
{
    const QSize hint = sizeHint();
    // The panel keeps its hinted size and is centred, however large the widget is.
    const QRectF panel((width() - hint.width()) / 2.0, (height() - hint.height()) / 2.0, hint.width(), hint.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(SystemColors::withOpacity(audioSliderBG(), 0.8));
    painter.drawRoundedRect(panel, 3, 3);

    const double cx = panel.center().x();
    const QColor labelColor = SystemColors::withOpacity(SystemColors::white(), 0.5);
    // Running top edge of the next row; after each row it moves on by what was drawn plus the gap.
    double y = panel.top() + 4;
    const QFont titleFont = systemFont(7, QFont::Bold);
    drawCaption(painter, QRectF(panel.left(), y, panel.width(), lineHeight(titleFont)), caption("LOUDNESS"), titleFont,
                SystemColors::withOpacity(SystemColors::white(), 0.7));
    y += lineHeight(titleFont) + 3;

    const QFont labelFont = systemFont(6, QFont::Medium);
    drawCaption(painter, QRectF(panel.left(), y, panel.width(), lineHeight(labelFont)), caption("I"), labelFont,
                labelColor);
    y += lineHeight(labelFont) + 1;
    drawBox(painter, QRectF(cx - 21, y, 42, 16), 2, formatLUFS(values_.integrated, 1),
            systemFont(10, QFont::Bold, FontDesign::monospaced), colorForLUFS(values_.integrated, targetLUFS_));
    y += 16 + 3;

    const QFont smallFont = systemFont(5, QFont::Medium);
    const QFont valueFont = systemFont(7, QFont::Medium, FontDesign::monospaced);
    const double small = lineHeight(smallFont);
    // Two blocks side by side, each 2 away from the centre line: one from cx - 32 to cx - 2, the
    // other from cx + 2 to cx + 32.
    const struct {
        const char* key;
        float value;
        double x;
    } blocks[] = {{"S", values_.shortTerm, cx - 2 - 30}, {"M", values_.momentary, cx + 2}};
    for (const auto& block : blocks) {
        drawCaption(painter, QRectF(block.x, y, 30, small), caption(block.key), smallFont, labelColor);
        drawBox(painter, QRectF(block.x, y + small + 1, 30, 12), 1, formatLUFS(block.value, 1), valueFont,
                SystemColors::green());
    }
    // Moves on only after the loop, as both blocks share one row.
    y += small + 1 + 12 + 3;

    drawCaption(painter, QRectF(panel.left(), y, panel.width(), small), caption("LRA"), smallFont, labelColor);
    drawBox(painter, QRectF(cx - 15, y + small + 1, 30, 12), 1, formatLU(values_.loudnessRange), valueFont,
            SystemColors::cyan());
}

QVRLUFSMeterBar::QVRLUFSMeterBar(float targetLUFS, float range, double width, double height, QWidget* parent)
    : QWidget(parent)
    , targetLUFS_(targetLUFS)
    , range_(range)
    , width_(width)
    , height_(height)
    , current_(detail::negativeInfinity)
    , throttle_(this)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

// There is no rounding to shown tenths here: the indicator moves with the value, so any change
// repaints the whole bar.
void QVRLUFSMeterBar::setCurrentLUFS(float value)
{
    if (value == current_ || (std::isnan(value) && std::isnan(current_)))
        return;
    current_ = value;
    throttle_.request();
}

QSize QVRLUFSMeterBar::sizeHint() const
{
    return {static_cast<int>(std::ceil(width_)), static_cast<int>(std::ceil(height_))};
}

void QVRLUFSMeterBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF bar((width() - width_) / 2.0, (height() - height_) / 2.0, width_, height_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(SystemColors::black());
    painter.drawRoundedRect(bar, 2, 2);
    const double mid = bar.center().x();
    painter.fillRect(QRectF(mid - 0.5, bar.top(), 1, height_), SystemColors::withOpacity(SystemColors::white(), 0.7));
    // Without a usable value only the empty bar and its target mark are drawn. That case being
    // settled, the colour rule without gray is enough.
    if (const auto offset = lufsBarIndicatorOffset(current_, targetLUFS_, range_, width_)) {
        painter.setBrush(colorForDifference(current_ - targetLUFS_));
        // The indicator is 4 wide and centred on its offset, so at full deflection it reaches 2
        // past the bar's end; it is inset by 1 at the top and bottom.
        painter.drawRoundedRect(QRectF(mid + *offset - 2, bar.top() + 1, 4, height_ - 2), 1, 1);
    }
}

} // namespace QVRAudioMeter
