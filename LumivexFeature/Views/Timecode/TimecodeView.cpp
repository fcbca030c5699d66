/*
 * Draws a timecode with QPainter, followed by a smaller raised asterisk when the value is
 * estimated. The state is looked up through shownState whenever the widget is measured, painted or
 * refreshed, so no text or colour is cached between calls. Signals from a followed model merely
 * trigger a refresh, which renews the tooltip and asks for layout and repaint. Measuring and
 * painting use the same fonts and spacing constants and have to stay in step, since painting
 * centres its content by the size hint.
 */
#include "LumivexFeature/Views/Timecode/TimecodeView.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "LumivexFeature/Theme/Theme.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"

namespace LumivexFeature {

using platform::ui::SystemColors;

TimecodeView::Look TimecodeView::look(const TimecodeDisplayState& state)
{
    Look look;
    look.visible = state.isVisible();
    // An invisible state keeps the default look, with no text, mark or tooltip.
    if (!look.visible)
        return look;
    look.text = QString::fromStdString(state.displayString());
    switch (state.kind()) {
    case TimecodeDisplayState::Kind::ready:
        look.color = Theme::Colors::controlForeground();
        break;
    case TimecodeDisplayState::Kind::inferred:
        look.color = Theme::Colors::secondaryText();
        look.showsMark = true;
        look.toolTip = QString::fromUtf8(estimatedTimecodeToolTip);
        break;
    case TimecodeDisplayState::Kind::loading:
        look.color = SystemColors::withOpacity(Theme::Colors::secondaryText(), 0.5);
        break;
    case TimecodeDisplayState::Kind::hidden:
        break;
    }
    return look;
}

// The flag is set even for a null model, so such a view shows the hidden state. The copy in
// displayState_ is not what gets shown in this mode.
TimecodeView::TimecodeView(TimecodeViewModel* viewModel, QWidget* parent)
    : QWidget(parent)
    , displayState_(viewModel ? viewModel->displayState() : TimecodeDisplayState::hidden())
    , viewModel_(viewModel)
    , usesViewModel_(true)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (viewModel) {
        // Both signals lead to the same refresh, which reads the model again and ignores the
        // values they carry.
        connect(viewModel, &TimecodeViewModel::displayStateChanged, this, &TimecodeView::refresh);
        connect(viewModel, &TimecodeViewModel::currentTimecodeChanged, this, &TimecodeView::refresh);
    }
    refresh();
}

TimecodeView::TimecodeView(TimecodeDisplayState state, QWidget* parent)
    : QWidget(parent)
    , displayState_(std::move(state))
    , viewModel_(new TimecodeViewModel(this))
    , usesViewModel_(false)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    refresh();
}

TimecodeDisplayState TimecodeView::shownState() const
{
    if (!usesViewModel_)
        return displayState_;
    // The QPointer turns null when the model is destroyed, and the read-out then counts as hidden.
    return viewModel_ ? viewModel_->displayState() : TimecodeDisplayState::hidden();
}

QFont TimecodeView::timecodeFont()
{
    return platform::ui::font(platform::ui::TextStyle::caption,
                              platform::ui::defaultWeight(platform::ui::TextStyle::caption),
                              platform::ui::FontDesign::monospaced);
}

QFont TimecodeView::markFont()
{
    return platform::ui::font(platform::ui::TextStyle::caption2);
}

void TimecodeView::refresh()
{
    setToolTip(look(shownState()).toolTip);
    // The size policy is fixed, so the layout has to be told that the hint may have changed;
    // otherwise a longer text would keep the old width.
    updateGeometry();
    update();
}

QSize TimecodeView::sizeHint() const
{
    const Look current = look(shownState());
    // A hidden read-out asks for no room in the layout.
    if (!current.visible)
        return {0, 0};
    const QFontMetricsF text(timecodeFont());
    double width = text.horizontalAdvance(current.text);
    double height = text.height();
    if (current.showsMark) {
        const QFontMetricsF mark(markFont());
        width += markSpacing + mark.horizontalAdvance(QStringLiteral("*"));
        // The offset counts towards the mark's height: with a text 14 high and a mark 12 high, the
        // mark needs 12 + 6 = 18, so the result is 18.
        height = std::max(height, mark.height() + markBaselineOffset);
    }
    // Rounding up keeps the last fraction of a pixel from being cut off, so 70.2 becomes 71.
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void TimecodeView::paintEvent(QPaintEvent*)
{
    const Look current = look(shownState());
    if (!current.visible)
        return;
    const QSizeF size = sizeHint();
    // Centres the content when the widget is larger than its hint: 80 wide in a widget of 100
    // starts at x = 10.
    const QPointF origin((width() - size.width()) / 2, (height() - size.height()) / 2);

    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(current.color);
    const QFont textFont = timecodeFont();
    const QFontMetricsF text(textFont);
    // The text and the mark stand centred vertically.
    const double textTop = origin.y() + (size.height() - text.height()) / 2;
    painter.setFont(textFont);
    // drawText takes the baseline, not the top edge, hence the added ascent.
    painter.drawText(QPointF(origin.x(), textTop + text.ascent()), current.text);
    if (current.showsMark) {
        const QFont mark = markFont();
        const QFontMetricsF markMetrics(mark);
        // The raised mark's box is its line plus the offset below it.
        const double boxHeight = markMetrics.height() + markBaselineOffset;
        // With the heights 14 and 12 from above and a total of 18, the text starts 2 below the
        // origin and the mark's box at 0, which leaves the mark raised.
        const double boxTop = origin.y() + (size.height() - boxHeight) / 2;
        painter.setFont(mark);
        painter.drawText(QPointF(origin.x() + text.horizontalAdvance(current.text) + markSpacing,
                                 boxTop + markMetrics.ascent()),
                         QStringLiteral("*"));
    }
}

} // namespace LumivexFeature
