#include "LumivexFeature/Views/AudioPlayerView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

#include "LumivexFeature/Theme/Theme.h"
#include "LumivexFeature/Views/PlayerLayoutModel.h"
#include "LumivexFeature/Views/Timecode/LargeTimecodeView.h"
#include "LumivexFeature/Views/WaveformSectionView.h"

namespace LumivexFeature {

AudioPlayerView::AudioPlayerView(Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , inputs_(std::move(inputs))
    , section_(new WaveformSectionView(WaveformSectionView::Style::audioOnly, inputs_.waveform, inputs_.currentTime,
                                       inputs_.duration, inputs_.scrub, this))
{
    syncSwitches();
}

void AudioPlayerView::setWaveform(WaveformValues waveform)
{
    inputs_.waveform = std::move(waveform);
    section_->setWaveform(inputs_.waveform);
}

void AudioPlayerView::setPlayback(double currentTime, double duration)
{
    inputs_.currentTime = currentTime;
    inputs_.duration = duration;
    section_->setPlayback(currentTime, duration);
}

void AudioPlayerView::syncSwitches()
{
    const bool timecode = inputs_.showTimecodeOverlay();
    if (timecode && !overlayHolder_ && inputs_.timecodeViewModel) {
        // Pointer input passes through the overlay's holder to the waveform.
        overlayHolder_ = new QWidget(this);
        overlayHolder_->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* box = new QVBoxLayout(overlayHolder_);
        box->setContentsMargins(12, 12, 12, 12);
        box->setSizeConstraint(QLayout::SetFixedSize);
        timecodeOverlay_ = new LargeTimecodeView(inputs_.timecodeViewModel, 16, overlayHolder_);
        box->addWidget(timecodeOverlay_);
        overlayHolder_->move(0, 0);
        overlayHolder_->installEventFilter(this);
        overlayHolder_->show();
        overlayHolder_->adjustSize();
    } else if (!timecode && overlayHolder_) {
        delete overlayHolder_;
        overlayHolder_ = nullptr;
        timecodeOverlay_ = nullptr;
    }
    placeOverlay();
}

int AudioPlayerView::timecodeBandHeight() const
{
    // A hidden timecode draws nothing and takes no band.
    if (!timecodeOverlay_ || timecodeOverlay_->sizeHint().isEmpty())
        return 0;
    // The band ends at the overlay's box; the waveform display's own top
    // padding keeps the canvas clear of it.
    const int margin = overlayHolder_->layout()->contentsMargins().top();
    return margin + timecodeOverlay_->sizeHint().height();
}

void AudioPlayerView::placeOverlay()
{
    // The timecode stands in a band of its own above the waveform: laid over
    // it, it would hide the 0 dB label and the playhead at the start.
    const int band = std::min(timecodeBandHeight(), height());
    section_->setGeometry(0, band, width(), height() - band);
    if (overlayHolder_)
        overlayHolder_->raise();
}

bool AudioPlayerView::eventFilter(QObject* watched, QEvent* event)
{
    // The overlay grows a line while the timecode is estimated.
    if (watched == overlayHolder_ && event->type() == QEvent::Resize)
        placeOverlay();
    return QWidget::eventFilter(watched, event);
}

void AudioPlayerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::Colors::background());
}

void AudioPlayerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeOverlay();
}

QMenu* AudioPlayerView::makeContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const auto entries = audioContextMenu(inputs_.showTimecodeOverlay(), inputs_.showAudioMeter());
    const Binding<bool> bindings[] = {inputs_.showTimecodeOverlay, inputs_.showAudioMeter};
    QPointer<AudioPlayerView> self(this);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        QAction* action = menu->addAction(entries[i].title);
        action->setCheckable(true);
        action->setChecked(entries[i].checked);
        action->setEnabled(entries[i].enabled);
        const Binding<bool> binding = bindings[i];
        connect(action, &QAction::triggered, menu, [self, binding] {
            binding.write(!binding());
            if (self)
                self->syncSwitches();
        });
    }
    return menu;
}

void AudioPlayerView::contextMenuEvent(QContextMenuEvent* event)
{
    // The whole view takes the menu, empty areas included.
    QMenu* menu = makeContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

} // namespace LumivexFeature
