/*
 * Builds and arranges the video picture, its timecode overlay, the meter column and the waveform
 * strip under a draggable divider. syncParts compares the display switches and the audio flag with
 * the widgets that exist, creates or deletes the difference and ends in relayout, which places
 * everything by hand from geometryNow. The owner's setters store their values in inputs_ even
 * while a part is absent, so a part created later starts with current data. During a drag the
 * handle reports a live share that overrides the stored one; on release the share is stored and
 * the override dropped.
 */
#include "LumivexFeature/Views/VideoWithWaveformView.h"

#include <QContextMenuEvent>
#include <QGridLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include "LumivexFeature/Theme/Theme.h"
#include "LumivexFeature/Views/LayoutFill.h"
#include "LumivexFeature/Views/PlayerView.h"
#include "LumivexFeature/Views/Timecode/LargeTimecodeView.h"
#include "LumivexFeature/Views/WaveformSectionView.h"
#include "LumivexFeature/Views/WindowCascade.h"
#include "Platform/Foundation/UserDefaults.h"
#include "QVRAudioMeter/QVRDozAudioInterface.h"

namespace LumivexFeature {

namespace {

// Compares ownership rather than addresses. The weak pointer keeps the control block alive, so a
// new engine is not mistaken for a destroyed one even if it lands at the same address. Two empty
// pointers count as equal.
bool sameEngine(const std::weak_ptr<MediaPlayerEngine>& shown, const std::shared_ptr<MediaPlayerEngine>& engine)
{
    return !shown.owner_before(engine) && !engine.owner_before(shown);
}

} // namespace

// --- DividerDragHandle -------------------------------------------------------

DividerDragHandle::DividerDragHandle(std::function<double()> totalHeight, std::function<double()> persistedRatio,
                                     std::function<void(std::optional<double>)> onDragRatio,
                                     std::function<void(double)> onStore, QWidget* parent)
    : QWidget(parent)
    , totalHeight_(std::move(totalHeight))
    , persistedRatio_(std::move(persistedRatio))
    , onDragRatio_(std::move(onDragRatio))
    , onStore_(std::move(onStore))
{
    setCursor(Qt::SizeVerCursor);
    setAttribute(Qt::WA_NoSystemBackground);
}

void DividerDragHandle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = Theme::Colors::secondaryText();
    if (drag_.isDragging())
        color = Theme::Colors::controlAccent();
    else
        color.setAlphaF(0.5);
    // The grip is 40 by 4 and centred: in a strip 200 wide it runs from x = 80 to 120.
    const QRectF grip(width() / 2.0 - 20, height() / 2.0 - 2, 40, 4);
    QPainterPath pill;
    pill.addRoundedRect(grip, 2, 2);
    painter.fillPath(pill, color);
}

void DividerDragHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Translations are measured in screen coordinates: the strip itself moves
    // with the divider, so its own coordinates would shift under the pointer.
    pressY_ = event->globalPosition().y();
    event->accept();
}

void DividerDragHandle::mouseMoveEvent(QMouseEvent* event)
{
    // pressY_ is set only between a left press and its release, so other moves go to the base
    // class.
    if (!pressY_)
        return QWidget::mouseMoveEvent(event);
    const bool wasDragging = drag_.isDragging();
    // Passes the whole distance since the press, not the step since the last move. drag_ decides
    // when this counts as a drag, and until then nothing is reported.
    drag_.changed(totalHeight_(), persistedRatio_(), event->globalPosition().y() - *pressY_);
    if (drag_.isDragging()) {
        onDragRatio_(drag_.dragRatio());
        // The grip's colour changes only when the drag begins, so later moves need no repaint of
        // it.
        if (!wasDragging)
            update();
    }
    event->accept();
}

void DividerDragHandle::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pressY_ || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    pressY_.reset();
    const auto stored = drag_.ended();
    if (stored) {
        // Store first, then clear the live share: clearing triggers a layout that reads the stored
        // share, and in the reverse order the divider would jump back to the old position.
        onStore_(*stored);
        onDragRatio_(std::nullopt);
    }
    update();
    event->accept();
}

// --- VideoWithWaveformView ---------------------------------------------------

VideoWithWaveformView::VideoWithWaveformView(Inputs inputs, platform::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent)
    , inputs_(std::move(inputs))
    , defaults_(defaults)
    , playerArea_(new QWidget(this))
{
    // The filter lets this view open its display menu for context menu events sent to the player
    // area.
    playerArea_->installEventFilter(this);
    auto* grid = new QGridLayout(playerArea_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // The render surface has to exist before the overlay is created, so that the overlay is
    // stacked above it in the shared grid cell.
    setEngine(inputs_.engine);
    syncParts();
}

VideoWithWaveformView::~VideoWithWaveformView() = default;

double VideoWithWaveformView::persistedRatio() const
{
    return readWaveformHeightRatio(defaults_);
}

VideoLayoutGeometry VideoWithWaveformView::geometryNow() const
{
    return videoLayoutGeometry(height(), effectiveRatio(), inputs_.switches.showAudioWaveform(),
                               inputs_.switches.showAudioMeter(), inputs_.hasAudio);
}

void VideoWithWaveformView::setEngine(const std::shared_ptr<MediaPlayerEngine>& engine)
{
    // The check on playerView_ matters for the first call: a null engine equals the empty
    // shownEngine_, and without the check no surface would be built.
    if (playerView_ && sameEngine(shownEngine_, engine)) {
        playerView_->updateEngine();
        return;
    }
    // A new engine instance always gets a fresh render surface.
    inputs_.engine = engine;
    shownEngine_ = engine;
    delete playerView_;
    playerView_ = new PlayerView(engine, playerArea_);
    static_cast<QGridLayout*>(playerArea_->layout())->addWidget(playerView_, 0, 0);
    // The new surface is stacked above its older siblings and would cover the timecode. The
    // overlay's holder is what gets raised, because it is the sibling of the surface.
    if (timecodeOverlay_)
        timecodeOverlay_->parentWidget()->raise();
    playerView_->show();
}

void VideoWithWaveformView::setWaveform(WaveformValues waveform)
{
    inputs_.waveform = std::move(waveform);
    if (section_) {
        // Without a strip the waveform just waits in inputs_ until syncParts builds a section from
        // it.
        section_->setWaveform(inputs_.waveform);
        relayout();
    }
}

void VideoWithWaveformView::setPlayback(double currentTime, double duration)
{
    inputs_.currentTime = currentTime;
    inputs_.duration = duration;
    if (section_)
        section_->setPlayback(currentTime, duration);
}

void VideoWithWaveformView::setHasAudio(bool hasAudio)
{
    if (inputs_.hasAudio == hasAudio)
        return;
    inputs_.hasAudio = hasAudio;
    syncParts();
}

void VideoWithWaveformView::syncSwitches()
{
    syncParts();
}

// Safe to repeat: a part is touched only when its wanted and actual presence differ, so existing
// widgets keep their state.
void VideoWithWaveformView::syncParts()
{
    const bool timecode = inputs_.switches.showTimecodeOverlay();
    const bool strip = inputs_.switches.showAudioWaveform() && inputs_.hasAudio;
    const bool meter = inputs_.switches.showAudioMeter() && inputs_.hasAudio;

    if (timecode && !timecodeOverlay_ && inputs_.timecodeViewModel) {
        // The overlay sits 12 points from the top and left; its holder lets
        // pointer input through to the picture.
        auto* holder = new QWidget(playerArea_);
        holder->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* box = new QVBoxLayout(holder);
        box->setContentsMargins(12, 12, 12, 12);
        timecodeOverlay_ = new LargeTimecodeView(inputs_.timecodeViewModel, 16, holder);
        box->addWidget(timecodeOverlay_);
        static_cast<QGridLayout*>(playerArea_->layout())->addWidget(holder, 0, 0, Qt::AlignTop | Qt::AlignLeft);
        holder->raise();
        holder->show();
    } else if (!timecode && timecodeOverlay_) {
        // Deleting the holder also deletes the overlay, its child; the pointer then has to be
        // cleared by hand.
        delete timecodeOverlay_->parentWidget();
        timecodeOverlay_ = nullptr;
    }

    if (meter && !meterPanel_) {
        meterPanel_ = new QVRAudioMeter::QVRDozAudioInterface(
            inputs_.meterBindings, QVRAudioMeter::MeterMode::peak, QVRAudioMeter::MeterScale::extended,
            QVRAudioMeter::MeterColors::ebu(), -14.0f, true, true, true, inputs_.onResetClipCount,
            inputs_.onResetPeakHold, this);
        setKeptClearOfPanels(*meterPanel_);
        meterPanel_->show();
    } else if (!meter && meterPanel_) {
        delete meterPanel_;
        meterPanel_ = nullptr;
    }

    // Divider, strip, section and handle are created and deleted together, so strip_ alone tells
    // whether all four exist.
    if (strip && !strip_) {
        divider_ = new LayoutFill(Theme::Colors::tertiaryBackground(), this);
        strip_ = new LayoutFill(Theme::Colors::secondaryBackground(), this);
        auto* box = new QVBoxLayout(strip_);
        box->setContentsMargins(0, 0, 0, 0);
        section_ = new WaveformSectionView(WaveformSectionView::Style::strip, inputs_.waveform, inputs_.currentTime,
                                           inputs_.duration, inputs_.scrub, strip_);
        box->addWidget(section_);
        handle_ = new DividerDragHandle(
            [this] { return static_cast<double>(height()); }, [this] { return persistedRatio(); },
            [this](std::optional<double> ratio) {
                // effectiveRatio prefers this live share while it is set, so the parts follow the
                // pointer without a write to the defaults on every move.
                dragRatio_ = ratio;
                relayout();
            },
            [this](double ratio) { defaults_.setDouble(kWaveformHeightRatioKey, ratio); }, this);
        divider_->show();
        strip_->show();
        handle_->show();
    } else if (!strip && strip_) {
        delete handle_;
        // The section is a child of the strip and goes with it, which is why it is only set to
        // null below.
        delete strip_;
        delete divider_;
        handle_ = nullptr;
        strip_ = nullptr;
        section_ = nullptr;
        divider_ = nullptr;
        // If the strip vanishes in mid-drag, no release will clear the live share. Left set, it
        // would override the stored share when the strip returns.
        dragRatio_.reset();
    }
    relayout();
}

void VideoWithWaveformView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

// The top row is rounded to whole pixels and the strip takes what remains, so no gap opens at the
// bottom. With a divider 8 high, a view 500 high and a top row of 300.4, the divider starts at 300
// and the strip at 308 with a height of 192.
void VideoWithWaveformView::relayout()
{
    const auto g = geometryNow();
    const int w = width();
    const int top = static_cast<int>(std::lround(g.topRowHeight));
    const int meterWidth = static_cast<int>(g.meterWidth);
    playerArea_->setGeometry(0, 0, std::max(0, w - meterWidth), std::max(0, top));
    if (meterPanel_)
        meterPanel_->setGeometry(w - meterWidth, 0, meterWidth, std::max(0, top));
    if (strip_) {
        const int dividerTop = top;
        const int stripTop = dividerTop + static_cast<int>(kDividerHeight);
        const int stripHeight = std::max(0, height() - stripTop);
        divider_->setGeometry(0, dividerTop, w, static_cast<int>(kDividerHeight));
        // The strip spans the width whatever it shows, its note centred in it.
        strip_->setGeometry(0, stripTop, w, stripHeight);
        const int hit = static_cast<int>(DividerDragHandle::hitHeight);
        const int centre = dividerTop + static_cast<int>(kDividerHeight) / 2;
        // The hit area is higher than the visible divider and centred on it: for a divider 8 high
        // at 300 the centre is 304, and the 24 high handle spans 292 to 316.
        handle_->setGeometry(0, centre - hit / 2, w, hit);
        // The handle overlaps the player area above and the strip below, so it has to be on top to
        // receive the mouse there.
        handle_->raise();
    }
}

QMenu* VideoWithWaveformView::makeContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const auto entries = videoContextMenu(inputs_.switches.showTimecodeOverlay(), inputs_.switches.showAudioWaveform(),
                                          inputs_.switches.showAudioMeter(), inputs_.hasAudio);
    // Paired with the entries by index, so this order has to match that of videoContextMenu, and a
    // further entry there needs a further binding here.
    const Binding<bool>* bindings[] = {&inputs_.switches.showTimecodeOverlay, &inputs_.switches.showAudioWaveform,
                                       &inputs_.switches.showAudioMeter};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        QAction* action = menu->addAction(entries[i].title);
        action->setCheckable(true);
        action->setChecked(entries[i].checked);
        action->setEnabled(entries[i].enabled);
        // The menu can have another parent and outlive this view. The guarded pointer covers that
        // case, and the copied binding does not depend on inputs_ still existing.
        QPointer<VideoWithWaveformView> self(this);
        const Binding<bool> binding = *bindings[i];
        connect(action, &QAction::triggered, menu, [self, binding] {
            // Inverts the switch's value at the time of the click, which may differ from the check
            // mark set when the menu was built.
            binding.write(!binding());
            if (self)
                self->syncParts();
        });
    }
    return menu;
}

bool VideoWithWaveformView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == playerArea_ && event->type() == QEvent::ContextMenu) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        QMenu* menu = makeContextMenu(this);
        // popup returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(menuEvent->globalPos());
        // Returning true ends the handling here, so the player area does not process the event as
        // well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace LumivexFeature
