#include "LumivexFeature/Views/AudioPlayerView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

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
        overlayHolder_->show();
    } else if (!timecode && overlayHolder_) {
        delete overlayHolder_;
        overlayHolder_ = nullptr;
        timecodeOverlay_ = nullptr;
    }
    placeOverlay();
}

void AudioPlayerView::placeOverlay()
{
    section_->setGeometry(rect());
    if (overlayHolder_)
        overlayHolder_->raise();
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
