/*
 * Draws the model's timecode as a clock symbol, the text and, for an inferred state, a tilde. The
 * model's signals lead to refresh(), which asks for a new layout and a repaint. sizeHint() and
 * paintEvent() both read the state afresh through look() and add up the same widths, so a change
 * to one of them needs the same change in the other.
 */
#include "LumivexFeature/Views/Timecode/CompactTimecodeView.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "LumivexFeature/Theme/Theme.h"
#include "Platform/UI/Symbol.h"
#include "Platform/UI/TextStyles.h"

namespace LumivexFeature {

CompactTimecodeView::Look CompactTimecodeView::look(const TimecodeDisplayState& state)
{
    Look look;
    look.visible = state.isVisible();
    // A hidden state returns with invalid colours and no text, so callers check `visible` before
    // using the rest.
    if (!look.visible)
        return look;
    look.text = QString::fromStdString(state.displayString());
    if (state.isInferred()) {
        look.symbolColor = Theme::Colors::secondaryText();
        look.textColor = Theme::Colors::secondaryText();
        look.showsTilde = true;
    } else {
        look.symbolColor = Theme::Colors::controlAccent();
        look.textColor = Theme::Colors::controlForeground();
    }
    return look;
}

CompactTimecodeView::CompactTimecodeView(TimecodeViewModel* viewModel, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A null model is accepted: nothing is connected and state() reports hidden.
    if (viewModel) {
        connect(viewModel, &TimecodeViewModel::displayStateChanged, this, &CompactTimecodeView::refresh);
        connect(viewModel, &TimecodeViewModel::currentTimecodeChanged, this, &CompactTimecodeView::refresh);
    }
}

// The QPointer turns null when the model is destroyed, and the view then falls back to hidden
// instead of reading a dead object.
TimecodeDisplayState CompactTimecodeView::state() const
{
    return viewModel_ ? viewModel_->displayState() : TimecodeDisplayState::hidden();
}

QFont CompactTimecodeView::timecodeFont()
{
    return platform::ui::systemFont(textSize, QFont::Normal, platform::ui::FontDesign::monospaced);
}

QFont CompactTimecodeView::captionFont()
{
    return platform::ui::font(platform::ui::TextStyle::caption2);
}

double CompactTimecodeView::symbolSize()
{
    return platform::ui::pixelSize(platform::ui::TextStyle::caption2);
}

// The text's width can change with the time, so the layout has to ask for sizeHint() again;
// update() covers the case where the size stays the same.
void CompactTimecodeView::refresh()
{
    updateGeometry();
    update();
}

QSize CompactTimecodeView::sizeHint() const
{
    const Look current = look(state());
    if (!current.visible)
        return {0, 0};
    const QFontMetricsF text(timecodeFont());
    // With a symbol of 10 and a text 66 wide this is 10 + 4 + 66 = 80; the tilde adds another 4
    // and its own width.
    double width = symbolSize() + spacing + text.horizontalAdvance(current.text);
    double height = std::max(symbolSize(), text.height());
    if (current.showsTilde) {
        const QFontMetricsF caption(captionFont());
        width += spacing + caption.horizontalAdvance(QStringLiteral("~"));
        height = std::max(height, caption.height());
    }
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void CompactTimecodeView::paintEvent(QPaintEvent*)
{
    const Look current = look(state());
    if (!current.visible)
        return;
    // The content is centred by its own size, so extra room given by a parent is split evenly on
    // both sides.
    const QSizeF size = sizeHint();
    double x = (width() - size.width()) / 2;
    const double centreY = height() / 2.0;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Built at the first paint and shared by all instances; the colour is passed with each paint
    // call.
    static const platform::ui::Symbol clock(QStringLiteral("clock"));
    clock.paint(painter, QRectF(x, centreY - symbolSize() / 2, symbolSize(), symbolSize()), current.symbolColor);
    x += symbolSize() + spacing;

    const QFont textFont = timecodeFont();
    const QFontMetricsF text(textFont);
    painter.setFont(textFont);
    painter.setPen(current.textColor);
    // Drawing at a point places the baseline, so the ascent is added to the line's top: centre 10,
    // height 12 and ascent 9 give a baseline at 13.
    painter.drawText(QPointF(x, centreY - text.height() / 2 + text.ascent()), current.text);
    x += text.horizontalAdvance(current.text) + spacing;

    if (current.showsTilde) {
        const QFont caption = captionFont();
        const QFontMetricsF metrics(caption);
        painter.setFont(caption);
        // Only the font changes here; the tilde keeps the pen colour of the timecode.
        painter.drawText(QPointF(x, centreY - metrics.height() / 2 + metrics.ascent()), QStringLiteral("~"));
    }
}

} // namespace LumivexFeature
