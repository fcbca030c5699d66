/*
 * Builds a player window's state objects, wires their callbacks to the current engine, and handles
 * attaching, stopping and discarding that engine. Volume changes, meter resets and scrub requests
 * go from the state objects to the engine; engine events come back through the executor. Two
 * counters guard against late arrivals: the engine serial for events and the load generation for
 * suspended loads. A load discards the old engine before it attaches a new one, and cleanup does
 * the same before it resets the state objects.
 */
#include "LumivexFeature/Models/AppState.h"

#include <QPointer>

#include "LumivexFeature/Engine/FFmpegSupport/FFmpegDecoderBridge.h"
#include "LumivexFeature/Models/ScrubCoordinating.h"
#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "Platform/Foundation/UserDefaults.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "QVRMediaHolder/Validation/MediaValidationConfig.h"

namespace LumivexFeature {

// Receives one engine's events on whatever thread the engine uses and hands
// each to the window on the main thread, tagged with the engine's serial, so
// the window can drop what an engine it no longer holds says.
class AppState::EngineEvents final : public WindowEngineEvents {
public:
    EngineEvents(platform::Executor& executor, std::weak_ptr<AppState*> alive, std::uint64_t serial)
        : executor_(executor)
        , alive_(std::move(alive))
        , serial_(serial)
    {
    }

    void engineDidFinishPlaying() override
    {
        deliver([](AppState& s, std::uint64_t serial) { s.handleDidFinishPlaying(serial); });
    }
    void engineDidUpdateTime(double seconds) override
    {
        deliver([seconds](AppState& s, std::uint64_t serial) { s.handleDidUpdateTime(serial, seconds); });
    }
    void engineDidEncounterError(const MediaError& error) override
    {
        // The error is copied into the closure, because the caller's reference may be dead by the
        // time the posted work runs.
        deliver([error](AppState& s, std::uint64_t serial) { s.handleDidEncounterError(serial, error); });
    }
    void engineDidUpdateAudioLevels(const AudioMeterData& data) override
    {
        deliver([data](AppState& s, std::uint64_t serial) { s.handleDidUpdateAudioLevels(serial, data); });
    }
    void engineDidUpdateDozAudioMeter(const DozAudioMeterData& data) override
    {
        deliver([data](AppState& s, std::uint64_t serial) { s.handleDidUpdateDozAudioMeter(serial, data); });
    }

private:
    template <class Work>
    void deliver(Work work)
    {
        // Captures copies of the members rather than this, so work already posted stays valid
        // after the events object is replaced or released.
        executor_.post([alive = alive_, serial = serial_, work = std::move(work)] {
            // The lock is taken when the work runs, not when it is posted: a window closed in
            // between has reset its alive_, so lock() returns null and the event is dropped.
            if (auto self = alive.lock()) {
                work(**self, serial);
            }
        });
    }

    platform::Executor& executor_;
    std::weak_ptr<AppState*> alive_;
    const std::uint64_t serial_;
};

namespace {

std::shared_ptr<QVRMediaHolder::MediaHolder> makeSecurityScopedHolder(const platform::Url& url)
{
    return QVRMediaHolder::MediaHolder::createSecurityScoped(url, nullptr,
                                                             QVRMediaHolder::MediaValidationConfig::defaultConfig());
}

} // namespace

AppState::AppState(QObject* parent)
    : AppState(Environment {}, parent)
{
}

// The three fallback helpers are static because prepareLoad also uses them, before any window
// exists.
platform::Executor& AppState::executorOf(const Environment& environment)
{
    return environment.mainExecutor ? *environment.mainExecutor : platform::mainExecutor();
}

std::shared_ptr<WindowEngineFactory> AppState::engineFactoryOf(const Environment& environment)
{
    return environment.engineFactory ? environment.engineFactory : WindowEngineFactory::defaultFactory();
}

AppState::HolderFactory AppState::holderFactoryOf(const Environment& environment)
{
    return environment.holderFactory ? environment.holderFactory : HolderFactory(makeSecurityScopedHolder);
}

// The executor and timer factory are kept by reference, so those passed in must outlive the
// window. Both are declared ahead of the state objects, which matters because engineState_ and
// dozFeatures_ are built from them.
AppState::AppState(Environment environment, QObject* parent)
    : QObject(parent)
    , executor_(executorOf(environment))
    , timers_(environment.timers ? *environment.timers : platform::systemTimerFactory())
    , engineFactory_(engineFactoryOf(environment))
    , holderFactory_(holderFactoryOf(environment))
    , debugLog_(environment.debugLogPath, environment.clock ? *environment.clock : platform::systemClock())
    , displayPreferences_(environment.userDefaults ? new DisplayPreferencesState(*environment.userDefaults, this)
                                                   : new DisplayPreferencesState(this))
    , inspector_(new InspectorState(this))
    , media_(new MediaState(this))
    , playback_(new PlaybackState(this))
    , volumeState_(new VolumeState(this))
    , dozFeatures_(new DozFeaturesImpl(environment.waveformAnalysis, environment.ffmpegWaveform, executor_, this))
    , scrubbing_(new ScrubbingState(this))
    , engineState_(new EngineState(timers_, executor_, this))
    , timecodeViewModel_(new TimecodeViewModel(this))
    , alive_(std::make_shared<AppState*>(this))
{
    if (environment.coordinator) {
        engineState_->setCoordinator(std::move(environment.coordinator));
    }
    setupBindings();
}

AppState::~AppState()
{
    // Queued work and engine events that still arrive find the window gone.
    alive_.reset();
    // A load begun ahead for this window leaves no engine behind.
    if (preparedLoad_) {
        preparedLoad_->release();
    }
    // A closed window leaves no engine playing behind it.
    cleanup();
}

void AppState::setupBindings()
{
    inspector_->configure(this);

    QPointer<AppState> self(this);
    // Without an engine the change is only held in the volume state; attachEngine hands it over
    // later through applyEffectiveVolume.
    volumeState_->setOnVolumeChanged([self](float volume, bool isMuted) {
        if (self && self->engine_) {
            self->engine_->setVolume(isMuted ? 0.0f : volume);
        }
    });
    dozFeatures_->setOnResetPeakHold([self] {
        if (self && self->engine_) {
            self->engine_->resetPeakHold();
        }
    });
    dozFeatures_->setOnResetClipCount([self] {
        if (self && self->engine_) {
            self->engine_->resetClipCount();
        }
    });
    scrubbing_->setOnBeginScrub([] {});
    scrubbing_->setOnScrubToTime([self](double seconds) {
        if (self) {
            self->handleScrubToTime(seconds);
        }
    });
    scrubbing_->setOnEndScrub([self](bool shouldResume) {
        if (self) {
            self->handleEndScrub(shouldResume);
        }
    });
}

// The first source present decides, even when its answer is no. The engine is asked last, which
// covers the moment in an FFmpeg load after attachEngine but before the media info is set.
bool AppState::hasAudio() const
{
    if (const auto& holder = media_->currentHolder()) {
        return holder->descriptor().hasAudio();
    }
    if (const auto& info = media_->ffmpegMediaInfo()) {
        return !info->audioTracks().empty();
    }
    if (engine_) {
        return engine_->ffmpegHasAudio();
    }
    return false;
}

void AppState::setError(std::optional<MediaError> error)
{
    if (error) {
        media_->setError(std::move(*error));
    } else {
        media_->clearError();
    }
}

void AppState::applyEffectiveVolume()
{
    if (engine_) {
        // Muting sends 0 to the engine and leaves the stored volume alone, so unmuting can restore
        // it.
        engine_->setVolume(volumeState_->isMuted() ? 0.0f : volumeState_->volume());
    }
}

// The engine must not be null. The serial is raised before the events object is made, so the new
// events carry the current value. For example, a first load discards (serial 1) and attaches (2);
// the next load's discard makes it 3, and a late event tagged 2 no longer matches.
void AppState::attachEngine(std::shared_ptr<WindowEngine> engine)
{
    engine_ = std::move(engine);
    forgetPresses();
    engineEvents_ = std::make_shared<EngineEvents>(executor_, alive_, ++engineSerial_);
    engine_->setEvents(engineEvents_);
    namedPicture_.reset();
    plainPosition_.reset();
    // Pictures are named on their own stream's frame grid.
    timecodeViewModel_->setPictureOrigin(engine_->firstPictureTime());
    applyEffectiveVolume();
    engineState_->setEngine(engine_->mediaPlayerEngine());
}

void AppState::discardEngine()
{
    // Work waiting for the old engine's first picture is for a file gone.
    firstPictureWaitTimer_.reset();
    engineState_->cleanup();
    if (engine_) {
        // loadMedia and cleanup have already called stop() by this point, so an engine must accept
        // being stopped twice.
        engine_->stop();
    }
    engine_.reset();
    engineEvents_.reset();
    // Raised here as well as on attach, so the old engine's queued events are stale even if no new
    // engine follows.
    ++engineSerial_;
    forgetPresses();
}

void AppState::stop()
{
    if (engine_) {
        engine_->stop();
    }
    playback_->setIsPlaying(false);
    playback_->setCurrentTime(0);
    stopTimeUpdates();
}

void AppState::cleanup()
{
    // A load still under way belongs to the window as it was.
    ++loadGeneration_;
    // The stop request only asks the making to end early; one that finishes anyway is caught by
    // the generation check when the load resumes. The source stays stopped until loadMedia
    // replaces it.
    loadStop_.request_stop();
    stop();
    cancelFrameSteppingCleanup();
    discardEngine();
    media_->clear();
    playback_->reset();
    dozFeatures_->reset();
    scrubbing_->reset();
    // Runs after the engine is gone, so a volume change reported by this reset reaches no engine.
    volumeState_->reset();
    timecodeViewModel_->clearTimecode();
}

} // namespace LumivexFeature
