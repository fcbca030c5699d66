/*
 * Draws the timecode on a dark rounded plate and keeps repaints small while it runs. The model's
 * signals reach refresh(), which compares the new look and size with those of the last refresh and
 * then asks for a new layout, a full repaint, or a repaint of the changed characters alone.
 * paintEvent() reads the state again and draws from it. Both take their positions from plateRect()
 * and timecodeLine(), so the area marked for repainting matches where the text is drawn.
 */
#include "LumivexFeature/Views/Timecode/LargeTimecodeView.h"

#include <cmath>
#include <utility>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"

namespace LumivexFeature {

using platform::ui::SystemColors;

namespace {

// Measuring and painting share this one string, so the cached width belongs to the text that is
// drawn.
const QString& estimatedText()
{
    static const QString text = QStringLiteral("(estimated)");
    return text;
}

} // namespace

LargeTimecodeView::Look LargeTimecodeView::look(const TimecodeDisplayState& state)
{
    Look look;
    look.visible = state.isVisible();
    if (!look.visible)
        return look;
    look.text = QString::fromStdString(state.displayString());
    look.showsEstimated = state.isInferred();
    look.textColor = look.showsEstimated ? SystemColors::withOpacity(Qt::white, 0.7) : QColor(Qt::white);
    return look;
}

LargeTimecodeView::LargeTimecodeView(TimecodeViewModel* viewModel, double fontSize, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
    , fontSize_(fontSize)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    if (viewModel) {
        // Every published assignment redraws, as the model publishes on each time update.
        connect(viewModel, &TimecodeViewModel::displayStateChanged, this, &LargeTimecodeView::refresh);
        connect(viewModel, &TimecodeViewModel::currentTimecodeChanged, this, &LargeTimecodeView::refresh);
    }
    // Records the starting look and size, so the first refresh compares with the state at
    // construction and not with an empty look. It needs fontSize_ and viewModel_ to be set
    // already.
    shown_ = look(state());
    shownSize_ = sizeHint();
}

TimecodeDisplayState LargeTimecodeView::state() const
{
    return viewModel_ ? viewModel_->displayState() : TimecodeDisplayState::hidden();
}

QFont LargeTimecodeView::timecodeFont() const
{
    return platform::ui::systemFont(fontSize_, QFont::Medium, platform::ui::FontDesign::monospaced);
}

QFont LargeTimecodeView::estimatedFont()
{
    return platform::ui::font(platform::ui::TextStyle::caption2);
}

void LargeTimecodeView::refresh()
{
    const Look now = look(state());
    const QSize size = sizeHint();
    // The new look is stored before any of the returns below, so the next refresh compares with
    // this one whichever branch is taken.
    const Look before = std::exchange(shown_, now);
    // Another size moves the plate and all in it, so both a layout and a full repaint are needed.
    if (size != std::exchange(shownSize_, size)) {
        updateGeometry();
        update();
        return;
    }
    // These changes reach beyond the characters that differ: a new colour, for example, touches
    // unchanged digits too.
    if (now.visible != before.visible || now.textColor != before.textColor
        || now.showsEstimated != before.showsEstimated) {
        update();
        return;
    }
    // While hidden both before and after, nothing is repainted.
    if (now.visible)
        update(changedTextArea(before.text, now.text, timecodeFont(), timecodeLine(plateRect(size))));
}

QRect LargeTimecodeView::changedTextArea(const QString& before, const QString& after, const QFont& font,
                                         const QRectF& line)
{
    if (before == after)
        return {};
    // Glyphs may reach a little past their advance, and text snaps to whole
    // pixels.
    constexpr double margin = 2;
    // Equal lengths are also what the two loops below rely on, as they index both texts with one
    // position.
    if (before.size() != after.size())
        return line.adjusted(-margin, -margin, margin, margin).toAlignedRect();
    // The loops need no bounds check: the texts are as long and differ somewhere, so both stop at
    // a differing character. From "01:00:09:24" to "01:00:10:24" first is 6 and last is 7.
    qsizetype first = 0;
    while (before[first] == after[first])
        ++first;
    qsizetype last = before.size() - 1;
    while (before[last] == after[last])
        --last;
    const QFontMetricsF metrics(font);
    // Centred, as drawn: the same start for both texts only when they are
    // as wide; otherwise the whole line moves.
    const double width = metrics.horizontalAdvance(after);
    if (metrics.horizontalAdvance(before) != width)
        return line.adjusted(-margin, -margin, margin, margin).toAlignedRect();
    // Repeats the centring of the paint code. With characters 10 wide, first 6 and last 7, the
    // changed part runs from start + 60 to start + 80, and the margin widens it to 58 and 82.
    const double start = line.left() + (line.width() - width) / 2;
    const double left = start + metrics.horizontalAdvance(after.left(first));
    const double right = start + metrics.horizontalAdvance(after.left(last + 1));
    return QRectF(left - margin, line.top() - margin, right - left + 2 * margin, line.height() + 2 * margin)
        .toAlignedRect();
}

QRectF LargeTimecodeView::plateRect(const QSizeF& plateSize) const
{
    // The plate keeps its own size and stands centred in whatever space it is given.
    return {QPointF((width() - plateSize.width()) / 2, (height() - plateSize.height()) / 2), plateSize};
}

// The timecode takes the top line of the padded content at its font's height; a caption line, when
// shown, lies below it.
QRectF LargeTimecodeView::timecodeLine(const QRectF& plate) const
{
    const QRectF content = plate.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    return {content.left(), content.top(), content.width(), QFontMetricsF(timecodeFont()).height()};
}

QSize LargeTimecodeView::sizeHint() const
{
    const Look current = look(state());
    if (!current.visible)
        return {0, 0};
    const QFontMetricsF main(timecodeFont());
    double width = timecodeWidth(current.text);
    double height = main.height();
    if (current.showsEstimated) {
        const QFont captionFont = estimatedFont();
        const QFontMetricsF caption(captionFont);
        // The same line whatever the time: measured once per font.
        if (estimatedFont_ != captionFont) {
            estimatedFont_ = captionFont;
            estimatedWidth_ = caption.horizontalAdvance(estimatedText());
        }
        width = std::max(width, estimatedWidth_);
        height += lineSpacing + caption.height();
    }
    // Padding is added on both sides before rounding up: a text 150 by 29 gives a plate of 174 by
    // 41.
    return {static_cast<int>(std::ceil(width + 2 * horizontalPadding)),
            static_cast<int>(std::ceil(height + 2 * verticalPadding))};
}

double LargeTimecodeView::timecodeWidth(const QString& text) const
{
    // Measuring shapes the text, which costs more than drawing it, and the
    // read-out asks for its size on every new time while playing. Where the
    // font's digits are all as wide (tabular, as timecode fonts have them),
    // a text's width depends only on where its digits stand: one measure
    // serves every time of the same form.
    const QFont font = timecodeFont();
    const QFontMetricsF metrics(font);
    // The cache is filled on first use and renewed when the font changes. Clearing the form drops
    // the width measured in the old font.
    if (measuredFont_ != font) {
        measuredFont_ = font;
        measuredForm_.clear();
        const double zero = metrics.horizontalAdvance(QStringLiteral("0"));
        digitsAlike_ = true;
        for (char digit = '1'; digit <= '9'; ++digit)
            digitsAlike_ = digitsAlike_ && metrics.horizontalAdvance(QChar(digit)) == zero;
    }
    // With digits of unequal width the form says nothing about the width, so each text is measured
    // itself.
    if (!digitsAlike_)
        return metrics.horizontalAdvance(text);
    // Digits become '0' and separators stay: "01:23:45:12" and "01:23:45:13" both give
    // "00:00:00:00" and share one measurement.
    QString form = text;
    for (QChar& c : form)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            c = QLatin1Char('0');
    // The empty check matters because a cleared cache equals an empty text; without it, an empty
    // text after a font change would get the old font's width.
    if (form != measuredForm_ || measuredForm_.isEmpty()) {
        measuredForm_ = form;
        measuredWidth_ = metrics.horizontalAdvance(form);
    }
    return measuredWidth_;
}

void LargeTimecodeView::paintEvent(QPaintEvent*)
{
    const Look current = look(state());
    if (!current.visible)
        return;

    // The plate is placed by its own size hint and not by the widget's rectangle, just as
    // refresh() does.
    const QRectF plate = plateRect(sizeHint());

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QPainterPath background;
    background.addRoundedRect(plate, cornerRadius, cornerRadius);
    painter.fillPath(background, SystemColors::withOpacity(Qt::black, backgroundOpacity));

    const QFont mainFont = timecodeFont();
    const QFontMetricsF main(mainFont);
    const QRectF content = plate.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    painter.setFont(mainFont);
    painter.setPen(current.textColor);
    // Centred in the same line rectangle that changedTextArea() is given; another alignment here
    // would leave stale digits outside the repainted area.
    painter.drawText(timecodeLine(plate), Qt::AlignCenter, current.text);
    if (current.showsEstimated) {
        const QFont captionFont = estimatedFont();
        const QFontMetricsF caption(captionFont);
        painter.setFont(captionFont);
        painter.setPen(SystemColors::withOpacity(Qt::white, 0.5));
        // The caption starts below the timecode by its line height and the line spacing, the same
        // sum sizeHint() reserves.
        painter.drawText(
            QRectF(content.left(), content.top() + main.height() + lineSpacing, content.width(), caption.height()),
            Qt::AlignCenter, estimatedText());
    }
}

} // namespace LumivexFeature
