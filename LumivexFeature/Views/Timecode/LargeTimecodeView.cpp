#include "LumivexFeature/Views/Timecode/LargeTimecodeView.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"

namespace LumivexFeature {

using platform::ui::SystemColors;

namespace {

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
    updateGeometry();
    update();
}

QSize LargeTimecodeView::sizeHint() const
{
    const Look current = look(state());
    if (!current.visible)
        return {0, 0};
    const QFontMetricsF main(timecodeFont());
    double width = main.horizontalAdvance(current.text);
    double height = main.height();
    if (current.showsEstimated) {
        const QFontMetricsF caption(estimatedFont());
        width = std::max(width, caption.horizontalAdvance(estimatedText()));
        height += lineSpacing + caption.height();
    }
    return {static_cast<int>(std::ceil(width + 2 * horizontalPadding)),
            static_cast<int>(std::ceil(height + 2 * verticalPadding))};
}

void LargeTimecodeView::paintEvent(QPaintEvent*)
{
    const Look current = look(state());
    if (!current.visible)
        return;

    // The plate keeps its own size and stands centred in whatever space it is given.
    const QSizeF plateSize = sizeHint();
    const QRectF plate(QPointF((width() - plateSize.width()) / 2, (height() - plateSize.height()) / 2), plateSize);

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
    painter.drawText(QRectF(content.left(), content.top(), content.width(), main.height()), Qt::AlignCenter,
                     current.text);
    if (current.showsEstimated) {
        const QFont captionFont = estimatedFont();
        const QFontMetricsF caption(captionFont);
        painter.setFont(captionFont);
        painter.setPen(SystemColors::withOpacity(Qt::white, 0.5));
        painter.drawText(
            QRectF(content.left(), content.top() + main.height() + lineSpacing, content.width(), caption.height()),
            Qt::AlignCenter, estimatedText());
    }
}

} // namespace LumivexFeature
