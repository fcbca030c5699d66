/*
 * Shows a clip lamp with an optional count below it, and reports a click on the lamp through a
 * callback. State set from outside is compared, stored and painted on a throttled request; the
 * colours and count text are derived afresh at each paint. The stereo widget folds two channels
 * into one state and hands it to a single child indicator, which does the drawing and mouse
 * handling.
 */
#include "QVRAudioMeter/Components/QVRClipIndicator.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <limits>

#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"

namespace QVRAudioMeter {

using platform::ui::SystemColors;

QString formatCount(std::int64_t count)
{
    // 999 is still shown in full; 1000 is the first count to become "999+", which keeps the text
    // short enough for a narrow box.
    if (count > 999)
        return QStringLiteral("999+");
    return QString::number(static_cast<qlonglong>(count));
}

ClipIndicatorColors clipIndicatorColors(bool isClipping, std::int64_t clipCount)
{
    ClipIndicatorColors colors;
    // Clipping now outranks clips counted earlier, so the faint red lamp appears only once
    // clipping has stopped with a count of at least 1.
    if (isClipping) {
        colors.lamp = SystemColors::red();
        colors.caption = SystemColors::white();
    } else if (clipCount >= 1) {
        colors.lamp = SystemColors::withOpacity(SystemColors::red(), 0.3);
        colors.caption = SystemColors::red();
    } else {
        colors.lamp = SystemColors::black();
        colors.caption = SystemColors::gray();
    }
    // Chosen from the count alone: a lamp lit red with a count of 0 still has a grey number.
    colors.count = clipCount >= 1 ? SystemColors::red() : SystemColors::gray();
    return colors;
}

ClipState foldStereo(bool leftClipping, bool rightClipping, std::int64_t leftCount, std::int64_t rightCount)
{
    std::int64_t sum = 0;
    // A sum can overflow only when both counts have the same sign, so the left one tells which
    // limit to saturate to.
    if (__builtin_add_overflow(leftCount, rightCount, &sum))
        sum = leftCount > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return {leftClipping || rightClipping, sum};
}

QVRClipIndicator::QVRClipIndicator(double width, double height, bool showCount, QWidget* parent)
    : QWidget(parent)
    , width_(width)
    , height_(height)
    , showCount_(showCount)
    , throttle_(this)
{
    setFocusPolicy(Qt::NoFocus);
}

void QVRClipIndicator::setState(bool isClipping, std::int64_t clipCount)
{
    if (isClipping == isClipping_ && clipCount == clipCount_)
        return;
    isClipping_ = isClipping;
    clipCount_ = clipCount;
    throttle_.request();
}

QRectF QVRClipIndicator::lampRect() const
{
    // The lamp keeps its given size and is centred across the top: 30 wide in a widget of 40, it
    // starts at x 5.
    return {(width() - width_) / 2.0, 0, width_, height_};
}

QSize QVRClipIndicator::sizeHint() const
{
    // Spacing and count box are added only when the count is shown; rounding up keeps a fractional
    // size from being cut off.
    const double h = height_ + (showCount_ ? spacing + countBoxHeight : 0);
    return {static_cast<int>(std::ceil(width_)), static_cast<int>(std::ceil(h))};
}

void QVRClipIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const ClipIndicatorColors colors = clipIndicatorColors(isClipping_, clipCount_);
    const QRectF lamp = lampRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.lamp);
    painter.drawRoundedRect(lamp, 2, 2);
    painter.setFont(platform::ui::systemFont(6, QFont::Bold));
    painter.setPen(colors.caption);
    painter.drawText(lamp, Qt::AlignCenter, QCoreApplication::translate("Localizable", "CLIP"));
    if (showCount_) {
        const QRectF box(lamp.left(), lamp.bottom() + spacing, width_, countBoxHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(SystemColors::black());
        painter.drawRoundedRect(box, 1, 1);
        painter.setFont(platform::ui::systemFont(6, QFont::Medium, platform::ui::FontDesign::monospaced));
        painter.setPen(colors.count);
        painter.drawText(box, Qt::AlignCenter, formatCount(clipCount_));
    }
}

void QVRClipIndicator::mousePressEvent(QMouseEvent* event)
{
    // A press outside the lamp, the count box included, is ignored so that it can go on to the
    // parent widget.
    if (event->button() == Qt::LeftButton && lampRect().contains(event->position())) {
        tap_.press(event->position());
        event->accept();
        return;
    }
    event->ignore();
}

void QVRClipIndicator::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !tap_.isPressed()) {
        event->ignore();
        return;
    }
    // The release must also land on the lamp. The state is not cleared here: the lamp and count
    // change only with the next setState().
    if (tap_.release(event->position()) && lampRect().contains(event->position()) && onReset_)
        onReset_();
    event->accept();
}

QVRStereoClipIndicator::QVRStereoClipIndicator(double width, bool showCount, QWidget* parent)
    : QWidget(parent)
    , indicator_(new QVRClipIndicator(width, lampHeight, showCount, this))
{
    setFocusPolicy(Qt::NoFocus);
}

void QVRStereoClipIndicator::setState(bool leftClipping, bool rightClipping, std::int64_t leftClipCount,
                                      std::int64_t rightClipCount)
{
    const ClipState folded = foldStereo(leftClipping, rightClipping, leftClipCount, rightClipCount);
    indicator_->setState(folded.isClipping, folded.clipCount);
}

void QVRStereoClipIndicator::resizeEvent(QResizeEvent*)
{
    // The child fills the whole widget and centres its own lamp, so clicks reach it directly.
    indicator_->setGeometry(rect());
}

} // namespace QVRAudioMeter
