/*
 * Lays out, feeds and paints the professional meter panel. The layout function stacks fixed parts
 * from the top and optional readouts from the bottom, then gives the fader and meter the height
 * between them. Each change of the bindings goes through sync, which hands the values to the child
 * widgets and requests a panel repaint only for a new volume or mute state. The stored layout
 * serves child placement, painting and the hit test for clicks on the meter, so it must be
 * refreshed on resize before any of these use it.
 */
#include "QVRAudioMeter/QVRDozAudioInterface.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Format.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"
#include "QVRAudioMeter/Color_Extension.h"
#include "QVRAudioMeter/Components/QVRClipIndicator.h"
#include "QVRAudioMeter/Components/QVRCorrelationMeter.h"
#include "QVRAudioMeter/Components/QVRLUFSDisplay.h"
#include "QVRAudioMeter/Components/QVRMeterScale.h"
#include "QVRAudioMeter/Components/QVRMuteButton.h"
#include "QVRAudioMeter/Components/QVRSegmentMeter.h"
#include "QVRAudioMeter/Components/QVRVerticalSlider.h"
#include "QVRAudioMeter/VolumeControls.h"

namespace QVRAudioMeter {

using platform::ui::SystemColors;

namespace {
constexpr double padding = 5;
constexpr double stackSpacing = 4;
constexpr double readoutWidth = 38;
constexpr double readoutHeight = 16;
constexpr double faderWidth = 28;
constexpr double meterWidth = 12;
constexpr double rowSpacing = 3;
constexpr double scaleSpacing = 2;
constexpr double meterPadding = 2;
constexpr double correlationWidth = 50;
constexpr double lufsWidth = 36;

QFont unitCaptionFont()
{
    return platform::ui::systemFont(6, QFont::Medium);
}

QFont readoutFont()
{
    return platform::ui::systemFont(9, QFont::Bold, platform::ui::FontDesign::monospaced);
}

// Rounds the left edge down to a whole pixel, so a part may sit up to one pixel left of the exact
// centre.
QRectF centred(double centreX, double top, double width, double height)
{
    return {std::floor(centreX - width / 2), top, width, height};
}

SegmentMeterConfig meterConfig(MeterScale scale, const MeterColors& colors)
{
    return SegmentMeterConfig{24, 4, 1, scale, colors};
}
} // namespace

QString formatVolume(float value)
{
    // The plus flag gives positive numbers a sign too, so 3 is shown as +3.0.
    return QString::fromStdString(platform::format("%+.1f", value));
}

DozPanelTextHeights DozPanelTextHeights::measured()
{
    const double clip = QVRStereoClipIndicator::lampHeight + QVRClipIndicator::spacing + QVRClipIndicator::countBoxHeight;
    // The closing 6 is the same number the constructor passes to QVRCorrelationMeter; keep the two
    // equal so that the reserved height fits the widget.
    const double correlation = QVRCorrelationMeter::labelRowHeight() + QVRCorrelationMeter::labelSpacing + 6;
    const double lufs = QFontMetricsF(platform::ui::systemFont(7, QFont::Medium)).height() + 2 + 14;
    return {QFontMetricsF(unitCaptionFont()).height(), clip, correlation, lufs, QVRSegmentMeterScale::preferredWidth()};
}

// Works on plain numbers, with text heights passed in, so the result depends on the arguments
// alone. An optional part that is switched off gets no rectangle and takes no space.
DozPanelLayout layoutDozPanel(QSizeF size, const DozPanelOptions& options, const DozPanelTextHeights& heights)
{
    DozPanelLayout l;
    const double cx = size.width() / 2;
    const double innerWidth = std::max(0.0, size.width() - 2 * padding);
    double y = padding;

    l.unitCaption = QRectF(padding, y, innerWidth, heights.unitCaption);
    y += heights.unitCaption + 2;
    l.readoutBox = centred(cx, y, readoutWidth, readoutHeight);
    y += readoutHeight;
    // The gap is added together with the indicator, so hiding it leaves a single gap between the
    // readout and the mute button.
    if (options.showClipIndicator) {
        y += stackSpacing;
        l.clipIndicator = centred(cx, y, readoutWidth, heights.clipIndicator);
        y += heights.clipIndicator;
    }
    y += stackSpacing;
    l.muteButton = centred(cx, y, QVRMuteButton::side, QVRMuteButton::side);
    y += QVRMuteButton::side + stackSpacing;

    double bottom = size.height() - padding;
    if (options.showLUFS || options.showCorrelation) {
        double bottomHeight = 0;
        if (options.showCorrelation)
            bottomHeight += heights.correlation;
        if (options.showCorrelation && options.showLUFS)
            bottomHeight += stackSpacing;
        if (options.showLUFS)
            bottomHeight += heights.lufs;
        // The block is placed upwards from the bottom edge. With height 420, correlation 16 and
        // loudness 25, bottom is 415 and the block 16 + 4 + 25 = 45, so correlation starts at 370
        // and loudness at 390, ending at 415. The main row then has to end at 415 - 49 = 366.
        double by = bottom - bottomHeight;
        if (options.showCorrelation) {
            l.correlation = centred(cx, by, correlationWidth, heights.correlation);
            by += heights.correlation + stackSpacing;
        }
        if (options.showLUFS)
            l.lufs = centred(cx, by, lufsWidth, heights.lufs);
        bottom -= bottomHeight + stackSpacing;
    }

    // Whatever remains between the mute button and the bottom block; zero when the panel is too
    // short for both.
    const double mainHeight = std::max(0.0, bottom - y);
    // The meter's own scale stands right of the meter, as tall as it, so
    // that its labels line up with the segments; the fader and its scale
    // keep to the left.
    const double rowWidth = faderWidth + rowSpacing + meterWidth + scaleSpacing + heights.meterScaleWidth;
    // In a panel narrower than the row, the row starts at the left edge and runs over on the
    // right, which keeps the fader in view. With a scale width of 20 the row is 65 wide: a panel
    // of 75 gives x0 = 5, while one of 50 would give -8 and is held at 0.
    const double x0 = std::max(0.0, std::floor(cx - rowWidth / 2));
    l.fader = QRectF(x0, y, faderWidth, mainHeight);
    l.meterBackground = QRectF(x0 + faderWidth + rowSpacing, y, meterWidth, mainHeight);
    // The segments are inset from the black background at top and bottom. The scale keeps the full
    // height and is given the same padding in the constructor instead, so a change to the inset
    // has to reach both.
    l.stereoMeter = l.meterBackground.adjusted(0, meterPadding, 0, -meterPadding);
    // A main row of height 3 would leave 3 - 4 = -1 after the inset.
    if (l.stereoMeter.height() < 0)
        l.stereoMeter.setHeight(0);
    l.scale = QRectF(l.meterBackground.right() + scaleSpacing, y, heights.meterScaleWidth, mainHeight);
    return l;
}

QVRDozAudioInterface::QVRDozAudioInterface(QVRDozAudioBindings* bindings, MeterMode mode, MeterScale scale,
                                           MeterColors colors, float targetLUFS, bool showLUFS, bool showCorrelation,
                                           bool showClipIndicator, std::function<void()> onResetClipCount,
                                           std::function<void()> onResetPeakHold, QWidget* parent)
    : QWidget(parent)
    , bindings_(bindings)
    , mode_(mode)
    , scale_(scale)
    , colors_(std::move(colors))
    , targetLUFS_(targetLUFS)
    , options_{showLUFS, showCorrelation, showClipIndicator}
    , onResetClipCount_(std::move(onResetClipCount))
    , onResetPeakHold_(std::move(onResetPeakHold))
    , throttle_(this)
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    fader_ = new QVRVerticalSlider(bindings ? bindings->volumeLevel() : 0.0f, this);
    // Uses the members, not the parameters: `colors` has already been moved from in the
    // initialiser list.
    meter_ = new QVRStereoSegmentMeter(meterConfig(scale_, colors_), 1, this);
    scaleView_ = new QVRSegmentMeterScale(scale_, meterPadding, this);
    if (options_.showClipIndicator) {
        clip_ = new QVRStereoClipIndicator(readoutWidth, true, this);
        // The lambda looks up the member at the time of the click, so a callback set later through
        // setOnResetClipCount takes effect without connecting again, and an empty one is skipped.
        clip_->setOnReset([this] {
            if (onResetClipCount_)
                onResetClipCount_();
        });
    }
    mute_ = new QVRMuteButton(bindings ? bindings->isMuted() : false, this);
    if (options_.showCorrelation)
        correlation_ = new QVRCorrelationMeter(correlationWidth, 6, true, this);
    if (options_.showLUFS)
        lufs_ = new QVRLUFSDisplay(targetLUFS_, true, this);

    bindVolumeControls(this, fader_, mute_, bindings_);
    if (bindings_)
        connect(bindings_, &QVRDozAudioBindings::changed, this, &QVRDozAudioInterface::sync);
    // Brings the children to the current values, since `changed` reports only what happens
    // afterwards.
    sync();
}

QVRDozAudioInterface::~QVRDozAudioInterface() = default;

void QVRDozAudioInterface::setOnResetClipCount(std::function<void()> callback)
{
    onResetClipCount_ = std::move(callback);
}

QSize QVRDozAudioInterface::sizeHint() const
{
    return {static_cast<int>(preferredWidth), 420};
}

void QVRDozAudioInterface::sync()
{
    // Bindings that were never given or have since been destroyed leave the last shown values in
    // place.
    if (!bindings_)
        return;
    const QVRDozAudioBindings& b = *bindings_;
    fader_->setValue(b.volumeLevel());
    mute_->setButtonState(b.isMuted());
    // The segment meter shows peak levels in every mode; RMS markers only in VU mode.
    const bool rms = mode_ == MeterMode::vu;
    // The third field is the optional RMS marker; it stays empty unless the mode is VU.
    SegmentMeterValues left{b.leftPeakDB(), b.leftPeakHoldDB(), std::nullopt, b.leftClipping()};
    SegmentMeterValues right{b.rightPeakDB(), b.rightPeakHoldDB(), std::nullopt, b.rightClipping()};
    if (rms) {
        left.rmsDB = b.leftRmsDB();
        right.rmsDB = b.rightRmsDB();
    }
    meter_->setValues(left, right);
    if (clip_)
        clip_->setState(b.leftClipping(), b.rightClipping(), b.leftClipCount(), b.rightClipCount());
    if (correlation_)
        correlation_->setCorrelation(b.stereoCorrelation());
    if (lufs_)
        lufs_->setValues({b.lufsIntegrated(), b.lufsShortTerm(), b.lufsMomentary(), b.loudnessRange()});
    const float volume = b.volumeLevel();
    // Only the volume number and its colour, which depends on mute, are drawn by the panel itself.
    // Levels, loudness and correlation go to the children above and must not cause a repaint here.
    // Two NaN volumes count as equal, or each signal would request one.
    if (!(volume == shownVolume_ || (std::isnan(volume) && std::isnan(shownVolume_))) || b.isMuted() != shownMuted_) {
        shownVolume_ = volume;
        shownMuted_ = b.isMuted();
        throttle_.request();
    }
}

void QVRDozAudioInterface::resizeEvent(QResizeEvent*)
{
    // Text heights are measured anew at each resize. The result is kept because painting and mouse
    // handling read the same rectangles.
    layout_ = layoutDozPanel(size(), options_, DozPanelTextHeights::measured());
    const auto place = [](QWidget* w, const std::optional<QRectF>& r) {
        // Parts switched off by the options have no widget and no rectangle, so both are checked
        // before placing.
        if (w && r)
            w->setGeometry(r->toRect());
    };
    place(fader_, layout_.fader);
    place(meter_, layout_.stereoMeter);
    place(scaleView_, layout_.scale);
    place(clip_, layout_.clipIndicator);
    place(mute_, layout_.muteButton);
    place(correlation_, layout_.correlation);
    place(lufs_, layout_.lufs);
}

void QVRDozAudioInterface::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The meters above repaint the panel beneath them many times a second:
    // only the parts under the repainted area are drawn again.
    const QRect area = event->rect();
    // Rounds the rectangle outwards to whole pixels, so a part that only partly covers a pixel at
    // the edge of the area is still redrawn.
    const auto touches = [&area](const QRectF& r) { return area.intersects(r.toAlignedRect()); };
    // Qt limits painting to the area being updated, so filling the full rectangle does not wipe
    // the parts skipped below.
    painter.fillRect(rect(), audioSliderBG());

    if (touches(layout_.unitCaption)) {
        painter.setFont(unitCaptionFont());
        painter.setPen(SystemColors::withOpacity(SystemColors::white(), 0.5));
        painter.drawText(layout_.unitCaption, Qt::AlignCenter, QStringLiteral("dB"));
    }

    // The number keeps its natural width even when it is wider than the box.
    painter.setFont(readoutFont());
    const QString text = formatVolume(shownVolume_);
    const double textWidth = QFontMetricsF(painter.font()).horizontalAdvance(text);
    // Centred on the box and one pixel wider than the text on each side, so it can reach past the
    // box when the number is long.
    const QRectF textRect(layout_.readoutBox.center().x() - textWidth / 2 - 1, layout_.readoutBox.top(),
                          textWidth + 2, layout_.readoutBox.height());
    // Tests the box and the text together. With the box alone, an update touching only digits that
    // stick out would fill the background over them and not draw them again.
    if (touches(layout_.readoutBox.united(textRect))) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(SystemColors::black());
        painter.drawRoundedRect(layout_.readoutBox, 2, 2);
        painter.setPen(shownMuted_ ? SystemColors::orange() : SystemColors::green());
        painter.drawText(textRect, Qt::AlignCenter | Qt::TextDontClip, text);
    }

    if (touches(layout_.meterBackground)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(SystemColors::black());
        painter.drawRoundedRect(layout_.meterBackground, 2, 2);
    }
}

void QVRDozAudioInterface::mousePressEvent(QMouseEvent* event)
{
    // Only a left press on the meter background starts a tap; other presses are ignored, which
    // lets Qt offer them to the parent widget.
    if (event->button() == Qt::LeftButton && layout_.meterBackground.contains(event->position())) {
        tap_.press(event->position());
        event->accept();
        return;
    }
    event->ignore();
}

void QVRDozAudioInterface::mouseReleaseEvent(QMouseEvent* event)
{
    // A release without a press recorded here belongs to some other gesture and is passed on.
    if (event->button() != Qt::LeftButton || !tap_.isPressed()) {
        event->ignore();
        return;
    }
    // The release call comes first in the condition so that it runs for each release handled here,
    // even when the pointer has left the meter or no callback is set. Peak hold is reset only if
    // the tap counts and also ends on the meter.
    if (tap_.release(event->position()) && layout_.meterBackground.contains(event->position()) && onResetPeakHold_)
        onResetPeakHold_();
    event->accept();
}

} // namespace QVRAudioMeter
