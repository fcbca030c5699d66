/*
 * Builds the simple meter panel from three child widgets and paints what lies behind and above
 * them. A pure layout function turns the panel size into rectangles, which resizing stores for
 * both child placement and painting. Each change of the bindings runs sync, which pushes the
 * values into the children and requests a repaint only when the volume number differs.
 */
#include "QVRAudioMeter/QVRAudioInterface.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"
#include "QVRAudioMeter/Color_Extension.h"
#include "QVRAudioMeter/Components/QVRAudioMeter.h"
#include "QVRAudioMeter/Components/QVRMuteButton.h"
#include "QVRAudioMeter/Components/QVRVerticalSlider.h"
#include "QVRAudioMeter/QVRDozAudioInterface.h"
#include "QVRAudioMeter/VolumeControls.h"

namespace QVRAudioMeter {

using platform::ui::SystemColors;

namespace {
constexpr double verticalPadding = 7;
constexpr double stackSpacing = 5;
// The read-out group's spacing between the number and the mute button.
constexpr double groupSpacing = 8;
constexpr double readoutWidth = 38;
constexpr double readoutHeight = 20;
constexpr double faderWidth = 28;
constexpr double rowSpacing = 3;
constexpr double meterBackgroundWidth = 9;
} // namespace

SimplePanelLayout layoutSimplePanel(QSizeF size)
{
    SimplePanelLayout l;
    const double cx = size.width() / 2;
    l.background = QRectF(std::floor(cx - QVRAudioInterface::panelWidth / 2), 0, QVRAudioInterface::panelWidth,
                          size.height());
    double y = verticalPadding;
    l.readoutBox = QRectF(std::floor(cx - readoutWidth / 2), y, readoutWidth, readoutHeight);
    y += readoutHeight + groupSpacing;
    l.muteButton = QRectF(std::floor(cx - QVRMuteButton::side / 2), y, QVRMuteButton::side, QVRMuteButton::side);
    y += QVRMuteButton::side + stackSpacing;
    // The row takes the height left under the mute button, less the bottom padding. A panel too
    // short for the stack gets a row of height zero instead of a negative one.
    const double rowHeight = std::max(0.0, size.height() - verticalPadding - y);
    const double rowWidth = faderWidth + rowSpacing + meterBackgroundWidth;
    // Rounding down keeps the row on whole pixels. At width 45 the row is 28 + 3 + 9 = 40 wide, so
    // x0 is floor(22.5 - 20) = 2, the fader spans 2 to 30 and the meter background 33 to 42.
    const double x0 = std::floor(cx - rowWidth / 2);
    l.fader = QRectF(x0, y, faderWidth, rowHeight);
    l.meterBackground = QRectF(x0 + faderWidth + rowSpacing, y, meterBackgroundWidth, rowHeight);
    l.levelMeter = QRectF(l.meterBackground.left() + 1, y, QVRAudioMeter::meterWidth, rowHeight);
    return l;
}

QVRAudioInterface::QVRAudioInterface(QVRAudioBindings* bindings, QWidget* parent)
    : QWidget(parent)
    , bindings_(bindings)
    , fader_(new QVRVerticalSlider(bindings ? bindings->volumeLevel() : 0.0f, this))
    , mute_(new QVRMuteButton(bindings ? bindings->isMuted() : false, this))
    , meter_(new QVRAudioMeter(this))
    , throttle_(this)
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    bindVolumeControls(this, fader_, mute_, bindings_);
    if (bindings_)
        connect(bindings_, &QVRAudioBindings::changed, this, &QVRAudioInterface::sync);
    // The signal reports later changes only, so the first values have to be fetched here.
    sync();
}

QVRAudioInterface::~QVRAudioInterface() = default;

void QVRAudioInterface::sync()
{
    // The QPointer turns null when the bindings object is destroyed; the panel then keeps showing
    // its last values.
    if (!bindings_)
        return;
    fader_->setValue(bindings_->volumeLevel());
    mute_->setButtonState(bindings_->isMuted());
    meter_->setLeftRightVolumePercents(bindings_->leftRightVolumePercents());
    const float volume = bindings_->volumeLevel();
    // The panel itself draws no level, so a change of levels alone needs no repaint here. The NaN
    // test stops an unchanged NaN volume from requesting one at every signal.
    if (!(volume == shownVolume_ || (std::isnan(volume) && std::isnan(shownVolume_)))) {
        shownVolume_ = volume;
        throttle_.request();
    }
}

void QVRAudioInterface::resizeEvent(QResizeEvent*)
{
    layout_ = layoutSimplePanel(size());
    fader_->setGeometry(layout_.fader.toRect());
    mute_->setGeometry(layout_.muteButton.toRect());
    meter_->setGeometry(layout_.levelMeter.toRect());
}

void QVRAudioInterface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(layout_.background, audioSliderBG());
    painter.fillRect(layout_.readoutBox, SystemColors::black());
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // Digits of equal width keep the number from jittering as it changes.
    painter.setFont(platform::ui::systemFont(9, QFont::Normal, platform::ui::FontDesign::monospaced));
    painter.setPen(SystemColors::green());
    painter.drawText(layout_.readoutBox, Qt::AlignCenter | Qt::TextDontClip, formatVolume(shownVolume_));
    // Qt paints child widgets after their parent, so the level meter appears on top of this black
    // strip.
    painter.fillRect(layout_.meterBackground, SystemColors::black());
}

} // namespace QVRAudioMeter
