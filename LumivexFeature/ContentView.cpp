/*
 * Turns the window's state into one widget tree and keeps it current along three paths. Most state
 * signals end in scheduleRefresh, whose queued refresh compares structureNow with the structure
 * last built, then calls build or updateInPlace, and finally syncOverlays. Time changes skip that
 * queue and go straight to updatePlayback, and meter and volume changes go straight to
 * syncMeterBindings. Edits made in the meter panel return through writeBackMeterBindings. The part
 * pointers are null whenever their part is absent from the current layout, and every path tests
 * them before use.
 */
#include "LumivexFeature/ContentView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "LumivexFeature/Models/AppState.h"
#include "LumivexFeature/Theme/Theme.h"
#include "LumivexFeature/Views/AudioPlayerView.h"
#include "LumivexFeature/Views/ContentOverlays.h"
#include "LumivexFeature/Views/ControlsView.h"
#include "LumivexFeature/Views/DropZoneView.h"
#include "LumivexFeature/Views/ImageDisplayView.h"
#include "LumivexFeature/Views/ImageMetadataBar.h"
#include "LumivexFeature/Views/LayoutFill.h"
#include "LumivexFeature/Views/PlayerLayoutModel.h"
#include "LumivexFeature/Views/VideoWithWaveformView.h"
#include "LumivexFeature/Views/WindowInput.h"
#include "LumivexFeature/Views/WindowCascade.h"
#include "Platform/Foundation/UserDefaults.h"
#include "QVRAudioMeter/QVRDozAudioBindings.h"
#include "QVRAudioMeter/QVRDozAudioInterface.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

namespace LumivexFeature {

namespace {

// Layers every child over the whole area, in the order they are raised.
class LayerStack : public QWidget {
public:
    using QWidget::QWidget;

    // Takes ownership through setParent, which also hides the widget; that is why show() has to
    // follow. The geometry is set first, so a layer added to a visible stack does not appear at
    // its default size.
    void addLayer(QWidget* layer)
    {
        layer->setParent(this);
        layer->setGeometry(rect());
        layer->raise();
        layer->show();
    }

protected:
    // There is no layout manager here, so each resize is handed on by hand. children() also holds
    // plain QObjects, which the cast filters out, and child windows such as dialogs keep their own
    // geometry.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        for (QObject* child : children()) {
            if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
                widget->setGeometry(rect());
        }
    }
};

} // namespace

// An empty factory is replaced by the standard one. The bindings belong to the view, not to the
// layout, so they outlive every rebuild and each new meter panel attaches to the same object.
ContentView::ContentView(AppState& appState, TransportBarFactory makeTransportBar, QWidget* parent)
    : QWidget(parent)
    , appState_(appState)
    , makeTransportBar_(makeTransportBar ? std::move(makeTransportBar) : TransportBarFactory(&ContentView::standardTransportBar))
    , meterBindings_(new QVRAudioMeter::QVRDozAudioBindings(this))
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    MediaState& media = appState_.media();
    // The braced list deduces a single pointer type, so only signals of MediaState with the same
    // signature fit in it; one with other parameters needs its own connect. The same holds for the
    // lists below.
    for (auto signal : {&MediaState::mediaModeChanged, &MediaState::currentHolderChanged,
                        &MediaState::currentURLChanged, &MediaState::ffmpegMediaInfoChanged,
                        &MediaState::durationChanged, &MediaState::isLoadingChanged, &MediaState::isPreparingChanged,
                        &MediaState::preparationStatusChanged, &MediaState::hasEngineChanged})
        connect(&media, signal, this, &ContentView::scheduleRefresh);
    connect(&appState_.engineState(), &EngineState::engineChanged, this, &ContentView::scheduleRefresh);
    DisplayPreferencesState& preferences = appState_.displayPreferences();
    for (auto signal : {&DisplayPreferencesState::showTimecodeOverlayChanged,
                        &DisplayPreferencesState::showAudioWaveformChanged,
                        &DisplayPreferencesState::showAudioMeterChanged})
        connect(&preferences, signal, this, &ContentView::scheduleRefresh);
    WaveformState& waveform = appState_.dozFeatures().waveform();
    // Only marks the data as stale. The copy is made in refresh, so several data changes within
    // one turn of the event loop cost a single copy.
    connect(&waveform, &WaveformState::waveformDataChanged, this, [this] {
        waveformDirty_ = true;
        scheduleRefresh();
    });
    connect(&waveform, &WaveformState::isGeneratingWaveformChanged, this, &ContentView::scheduleRefresh);
    connect(&waveform, &WaveformState::waveformProgressChanged, this, &ContentView::scheduleRefresh);
    connect(&waveform, &WaveformState::waveformErrorChanged, this, &ContentView::scheduleRefresh);
    // The playhead follows the time at once, without touching the layout.
    connect(&appState_.playback(), &PlaybackState::currentTimeChanged, this, &ContentView::updatePlayback);

    DozAudioMeterState& meter = appState_.dozFeatures().dozAudioMeter();
    for (auto signal :
         {&DozAudioMeterState::leftPeakDBChanged, &DozAudioMeterState::rightPeakDBChanged,
          &DozAudioMeterState::leftPeakHoldDBChanged, &DozAudioMeterState::rightPeakHoldDBChanged,
          &DozAudioMeterState::leftRmsDBChanged, &DozAudioMeterState::rightRmsDBChanged,
          &DozAudioMeterState::leftClippingChanged, &DozAudioMeterState::rightClippingChanged,
          &DozAudioMeterState::leftClipCountChanged, &DozAudioMeterState::rightClipCountChanged,
          &DozAudioMeterState::stereoCorrelationChanged, &DozAudioMeterState::lufsIntegratedChanged,
          &DozAudioMeterState::lufsShortTermChanged, &DozAudioMeterState::lufsMomentaryChanged,
          &DozAudioMeterState::loudnessRangeChanged})
        connect(&meter, signal, this, &ContentView::syncMeterBindings);
    connect(&appState_.volumeState(), &VolumeState::volumeDisplayDBChanged, this, &ContentView::syncMeterBindings);
    connect(&appState_.volumeState(), &VolumeState::isMutedChanged, this, &ContentView::syncMeterBindings);
    connect(meterBindings_, &QVRAudioMeter::QVRDozAudioBindings::changed, this,
            &ContentView::writeBackMeterBindings);

    // The bindings are filled before the first refresh, so a meter panel built there starts with
    // the current levels. That first refresh runs directly, which means the parts exist before any
    // input is connected.
    syncMeterBindings();
    refresh();

    windowInput_ = WindowInput::apply(appState_, this);
    windowInput_->dropTargetedChanged = [this](bool targeted) { setDropTargeted(targeted); };
}

QWidget* ContentView::standardTransportBar(AppState& appState, bool showAudioMeter, QWidget* parent)
{
    return new ControlsView(appState, showAudioMeter, parent);
}

ContentView::~ContentView() = default;

// Acts at once instead of waiting for the queued refresh, so the overlay keeps up with the drag.
// Repeated reports of the same value end here.
void ContentView::setDropTargeted(bool targeted)
{
    if (isDropTargeted_ == targeted)
        return;
    isDropTargeted_ = targeted;
    syncOverlays();
}

// Does not withdraw the call already queued: that one still arrives and runs refresh again,
// normally finding the same structure and updating in place.
void ContentView::refreshNow()
{
    if (refreshPending_)
        refresh();
}

// The first change of a turn queues one refresh and later ones find the flag set, so opening a
// file that changes URL, holder and duration together leads to one pass. Qt drops the queued call
// if the view is destroyed first.
void ContentView::scheduleRefresh()
{
    if (refreshPending_)
        return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, &ContentView::refresh, Qt::QueuedConnection);
}

std::string ContentView::videoIdentity() const
{
    std::optional<std::string> url;
    if (const auto& current = appState_.media().currentURL())
        url = current->absoluteString();
    std::optional<std::string> holderID;
    if (const auto& holder = appState_.currentHolder())
        holderID = holder->id().description();
    return videoLayoutIdentity(url, holderID);
}

// Whatever is put in here forces a rebuild when it changes; whatever is left at its default does
// not. Going from video A to video B changes the identity and rebuilds, while going from image A
// to image B gives equal structures and only hands the new holder to the existing view. The meter
// switch counts only in the audio-only layout, where it adds or removes a column.
ContentView::Structure ContentView::structureNow() const
{
    Structure s;
    s.mode = appState_.mediaMode();
    s.layout = s.mode == MediaMode::audioOnly ? Layout::audioOnly : Layout::standard;
    if (s.mode == MediaMode::video)
        s.identity = videoIdentity();
    if (s.layout == Layout::audioOnly)
        s.meterColumn = appState_.showAudioMeter();
    return s;
}

void ContentView::refresh()
{
    // Cleared before any work, so a change signalled while the refresh runs queues another one
    // instead of being lost.
    refreshPending_ = false;
    // The flag starts out true, so the first refresh takes over data that was there before the
    // view. The copy is shared and const: the views receive the pointer, and later refreshes reuse
    // it until the data changes again.
    if (waveformDirty_) {
        const auto& data = appState_.waveformData();
        waveform_ = data ? std::make_shared<const QVRMediaHolder::WaveformData>(*data) : nullptr;
        waveformDirty_ = false;
    }
    const Structure structure = structureNow();
    if (!built_ || structure != structure_)
        build(structure);
    else
        updateInPlace();
    syncOverlays();
}

WaveformValues ContentView::waveformValues()
{
    const auto& error = appState_.dozFeatures().waveform().waveformError();
    return {waveform_, appState_.isGeneratingWaveform(), appState_.waveformProgress(),
            error ? std::optional<QString>(QString::fromStdString(error->errorDescription())) : std::nullopt};
}

// Pairs of getter and setter that work on the preferences themselves, so no view keeps the only
// record of a switch. A change made elsewhere comes back through scheduleRefresh and syncSwitches.
// The captured pointer requires the preferences to outlive the views.
DisplaySwitches ContentView::switches()
{
    DisplayPreferencesState* p = &appState_.displayPreferences();
    return {{[p] { return p->showTimecodeOverlay(); }, [p](bool v) { p->setShowTimecodeOverlay(v); }},
            {[p] { return p->showAudioWaveform(); }, [p](bool v) { p->setShowAudioWaveform(v); }},
            {[p] { return p->showAudioMeter(); }, [p](bool v) { p->setShowAudioMeter(v); }}};
}

WaveformScrubCallbacks ContentView::scrubCallbacks()
{
    AppState* s = &appState_;
    return {[s] { s->beginScrubbing(); }, [s](double seconds) { s->scrubToTime(seconds); },
            [s] { s->endScrubbing(); }};
}

// Starts from nothing each time. Must be followed by syncOverlays, as refresh does, because the
// old overlays are deleted with the old media area.
void ContentView::build(const Structure& structure)
{
    // Deletes the whole tree below it, so each pointer to a part would dangle; all are cleared
    // before anything new is made, since the update methods take non-null to mean alive.
    delete root_;
    root_ = nullptr;
    mediaArea_ = nullptr;
    transportColumn_ = nullptr;
    dropZone_ = nullptr;
    video_ = nullptr;
    imageView_ = nullptr;
    metadataBar_ = nullptr;
    audioPlayer_ = nullptr;
    audioMeter_ = nullptr;
    loadingOverlay_ = nullptr;
    dropOverlay_ = nullptr;
    // The bar normally went with root_, which cleared this QPointer. Only a bar that has since
    // been moved to another parent is still alive here and needs its own delete.
    if (transportBar_)
        delete transportBar_.data();

    // Stored before the layout is made, because buildAudioOnly reads the meter column from
    // structure_ and not from a parameter.
    structure_ = structure;
    built_ = true;
    layoutKind_ = structure.layout;
    ++buildCount_;

    root_ = new QWidget(this);
    layout()->addWidget(root_);
    if (structure.layout == Layout::audioOnly)
        buildAudioOnly();
    else
        buildStandard(structure);
    // A widget created under a parent that is already visible starts out hidden, so a rebuild has
    // to show the new root, here with its contents complete.
    root_->show();
}

// Remembers the column and the meter setting the bar was made with; updateInPlace needs both to
// notice a change and to put a replacement in the same place. A factory may return null, and the
// column then has no bar.
void ContentView::placeTransportBar(QVBoxLayout* column)
{
    transportColumn_ = column;
    transportShowsMeter_ = appState_.showAudioMeter();
    if (!makeTransportBar_)
        return;
    transportBar_ = makeTransportBar_(appState_, transportShowsMeter_, root_);
    if (transportBar_) {
        setKeptClearOfPanels(*transportBar_);
        column->addWidget(transportBar_);
    }
}

void ContentView::buildStandard(const Structure& structure)
{
    auto* column = new QVBoxLayout(root_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* area = new LayerStack(root_);
    area->setMinimumHeight(minimumMediaHeight);
    mediaArea_ = area;
    // Stretch 1 gives the media area all spare height, while the bar below it, added without
    // stretch, keeps its own.
    column->addWidget(area, 1);
    // Added first so that it stays at the bottom; the content goes above it, and the overlays of
    // syncOverlays above that.
    area->addLayer(new LayoutFill(Theme::Colors::background()));

    switch (structure.mode) {
    case MediaMode::empty:
        dropZone_ = new DropZoneView();
        area->addLayer(dropZone_);
        break;
    case MediaMode::video: {
        VideoWithWaveformView::Inputs inputs;
        inputs.engine = appState_.engine();
        inputs.waveform = waveformValues();
        inputs.currentTime = appState_.currentTime();
        inputs.duration = appState_.duration();
        inputs.timecodeViewModel = &appState_.timecodeViewModel();
        inputs.meterBindings = meterBindings_;
        AppState* s = &appState_;
        inputs.onResetClipCount = [s] { s->resetClipCount(); };
        inputs.onResetPeakHold = [s] { s->resetPeakHold(); };
        inputs.scrub = scrubCallbacks();
        inputs.switches = switches();
        inputs.hasAudio = appState_.hasAudio();
        video_ = new VideoWithWaveformView(std::move(inputs), platform::UserDefaults::standard());
        area->addLayer(video_);
        break;
    }
    case MediaMode::image:
        imageView_ = new ImageDisplayView(appState_.currentHolder());
        area->addLayer(imageView_);
        break;
    case MediaMode::audioOnly:
        break;
    }

    if (structure.mode.showsPlaybackControls()) {
        placeTransportBar(column);
    } else if (structure.mode == MediaMode::image) {
        metadataBar_ = new ImageMetadataBar(appState_.currentHolder(), root_);
        column->addWidget(metadataBar_);
        // A picture that could not be read has no size or primaries to state.
        if (imageView_) {
            auto* bar = metadataBar_;
            const auto tell = [bar](ImageDisplayView::Phase phase) {
                bar->setPictureRead(phase != ImageDisplayView::Phase::failed);
            };
            // The picture may already have been read or failed before the connection exists, so
            // the present phase is reported once by hand. With the bar as context, the connection
            // ends when the bar is deleted, and the captured pointer is not used after that.
            tell(imageView_->phase());
            connect(imageView_, &ImageDisplayView::phaseChanged, bar, tell);
        }
    }
}

void ContentView::buildAudioOnly()
{
    auto* row = new QHBoxLayout(root_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The column with the player and the transport bar takes the spare width. The meter panel is
    // added to the row, not the column, so it stands beside both at its fixed width of 70.
    row->addLayout(column, 1);

    // No fill of its own: the window background shows through.
    auto* area = new LayerStack(root_);
    area->setMinimumHeight(minimumMediaHeight);
    mediaArea_ = area;
    column->addWidget(area, 1);
    AudioPlayerView::Inputs inputs;
    inputs.waveform = waveformValues();
    inputs.currentTime = appState_.currentTime();
    inputs.duration = appState_.duration();
    inputs.timecodeViewModel = &appState_.timecodeViewModel();
    inputs.scrub = scrubCallbacks();
    const DisplaySwitches all = switches();
    inputs.showTimecodeOverlay = all.showTimecodeOverlay;
    inputs.showAudioMeter = all.showAudioMeter;
    audioPlayer_ = new AudioPlayerView(std::move(inputs));
    area->addLayer(audioPlayer_);
    placeTransportBar(column);

    if (structure_.meterColumn) {
        AppState* s = &appState_;
        audioMeter_ = new QVRAudioMeter::QVRDozAudioInterface(
            meterBindings_, QVRAudioMeter::MeterMode::peak, QVRAudioMeter::MeterScale::extended,
            QVRAudioMeter::MeterColors::ebu(), -14.0f, true, true, true, [s] { s->resetClipCount(); },
            [s] { s->resetPeakHold(); }, root_);
        audioMeter_->setFixedWidth(audioMeterWidth);
        setKeptClearOfPanels(*audioMeter_);
        row->addWidget(audioMeter_);
    }
}

// Runs only while the structure is unchanged, so the parts that exist are the right ones and just
// need fresh values.
void ContentView::updateInPlace()
{
    if (video_) {
        video_->setEngine(appState_.engine());
        video_->setWaveform(waveformValues());
        video_->setHasAudio(appState_.hasAudio());
        video_->syncSwitches();
    }
    if (audioPlayer_) {
        audioPlayer_->setWaveform(waveformValues());
        audioPlayer_->syncSwitches();
    }
    if (imageView_)
        imageView_->setHolder(appState_.currentHolder());
    if (metadataBar_)
        metadataBar_->setHolder(appState_.currentHolder());
    // The transport bar is told whether the meter panel carries the fader.
    if (transportColumn_ && transportShowsMeter_ != appState_.showAudioMeter()) {
        transportShowsMeter_ = appState_.showAudioMeter();
        // The standard bar can switch in place and keeps its own state. A bar from another factory
        // has no such call and is replaced by a newly made one.
        if (auto* controls = qobject_cast<ControlsView*>(transportBar_.data())) {
            controls->setShowAudioMeter(transportShowsMeter_);
            updatePlayback();
            return;
        }
        // The position is read before the delete, which takes the bar out of the column. With the
        // media area at 0 and the bar at 1, the new bar goes back to 1; without an old bar the
        // index is -1 and the new one is appended at count().
        const int index = transportBar_ ? transportColumn_->indexOf(transportBar_.data()) : -1;
        delete transportBar_.data();
        transportShowsMeter_ = appState_.showAudioMeter();
        if (makeTransportBar_) {
            transportBar_ = makeTransportBar_(appState_, transportShowsMeter_, root_);
            if (transportBar_)
                setKeptClearOfPanels(*transportBar_);
            if (transportBar_)
                transportColumn_->insertWidget(index < 0 ? transportColumn_->count() : index, transportBar_);
        }
    }
    // Duration changes arrive by way of refresh, so this passes on a new duration even while the
    // time stands still.
    updatePlayback();
}

void ContentView::updatePlayback()
{
    if (video_)
        video_->setPlayback(appState_.currentTime(), appState_.duration());
    if (audioPlayer_)
        audioPlayer_->setPlayback(appState_.currentTime(), appState_.duration());
}

void ContentView::syncOverlays()
{
    // Both build functions store a LayerStack here, which the cast relies on. LayerStack has no
    // Q_OBJECT, so qobject_cast is not available for it.
    auto* area = static_cast<LayerStack*>(mediaArea_);
    if (!area)
        return;
    // One overlay serves both states, so passing from loading to preparing keeps the same widget
    // and only its status text changes.
    const bool loading = appState_.isLoading() || appState_.isPreparing();
    if (loading && !loadingOverlay_) {
        loadingOverlay_ = new LoadingOverlay();
        area->addLayer(loadingOverlay_);
    } else if (!loading && loadingOverlay_) {
        delete loadingOverlay_;
        loadingOverlay_ = nullptr;
    }
    if (loadingOverlay_)
        loadingOverlay_->setStatus(QString::fromStdString(appState_.preparationStatus()));
    // The drop zone's invitation would show through the spinner and the
    // status text; while a file loads it has nothing to offer.
    if (dropZone_)
        dropZone_->setVisible(!loading);

    if (isDropTargeted_ && !dropOverlay_) {
        dropOverlay_ = new DropTargetOverlay();
        area->addLayer(dropOverlay_);
    } else if (!isDropTargeted_ && dropOverlay_) {
        delete dropOverlay_;
        dropOverlay_ = nullptr;
    }
    // The drop target lies above everything, the loading overlay included.
    if (dropOverlay_)
        dropOverlay_->raise();
}

// Copies every value on each call, whichever signal caused it. The flag holds off
// writeBackMeterBindings meanwhile, because the bindings are half updated: if the state was just
// unmuted and setting the volume emitted changed, the write-back would find the old mute still in
// the bindings and mute the window again.
void ContentView::syncMeterBindings()
{
    syncingBindings_ = true;
    const AppState& s = appState_;
    auto* b = meterBindings_;
    b->setVolumeLevel(s.volumeDisplayDB());
    b->setIsMuted(s.isMuted());
    b->setLeftPeakDB(s.leftPeakDB());
    b->setRightPeakDB(s.rightPeakDB());
    b->setLeftPeakHoldDB(s.leftPeakHoldDB());
    b->setRightPeakHoldDB(s.rightPeakHoldDB());
    b->setLeftRmsDB(s.leftRmsDB());
    b->setRightRmsDB(s.rightRmsDB());
    b->setLeftClipping(s.leftClipping());
    b->setRightClipping(s.rightClipping());
    b->setLeftClipCount(s.leftClipCount());
    b->setRightClipCount(s.rightClipCount());
    b->setStereoCorrelation(s.stereoCorrelation());
    b->setLufsIntegrated(s.lufsIntegrated());
    b->setLufsShortTerm(s.lufsShortTerm());
    b->setLufsMomentary(s.lufsMomentary());
    b->setLoudnessRange(s.loudnessRange());
    syncingBindings_ = false;
}

// Runs for any change of the bindings, but only volume and mute flow back; the levels are
// read-only here. Comparing first means that a value already equal to the state is not written,
// which ends the round trip.
void ContentView::writeBackMeterBindings()
{
    if (syncingBindings_)
        return;
    // The panel writes the fader (dB) and the mute switch; both go to the
    // window's volume state, which brings the engine's gain into line.
    if (meterBindings_->volumeLevel() != appState_.volumeDisplayDB())
        appState_.setVolumeDisplayDB(meterBindings_->volumeLevel());
    if (meterBindings_->isMuted() != appState_.isMuted())
        appState_.setIsMuted(meterBindings_->isMuted());
}

void ContentView::paintEvent(QPaintEvent*)
{
    // The window background, behind the audio-only layout.
    QPainter painter(this);
    painter.fillRect(rect(), Theme::Colors::background());
}

} // namespace LumivexFeature
