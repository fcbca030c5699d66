#pragma once

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <qcoro/qcorotask.h>

#include "LumivexFeature/Models/DebugLog.h"
#include "LumivexFeature/Models/PreparedLoad.h"
#include "LumivexFeature/Models/DozFeatures/DozFeaturesImpl.h"
#include "LumivexFeature/Models/States/DisplayPreferencesState.h"
#include "LumivexFeature/Models/States/EngineState.h"
#include "LumivexFeature/Models/States/InspectorState.h"
#include "LumivexFeature/Models/States/MediaState.h"
#include "LumivexFeature/Models/States/PlaybackState.h"
#include "LumivexFeature/Models/States/ScrubbingState.h"
#include "LumivexFeature/Models/States/VolumeState.h"
#include "LumivexFeature/Models/TimecodeViewModel.h"
#include "LumivexFeature/Models/WindowEngine.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/TimerFactory.h"
#include "Platform/Foundation/Url.h"

namespace platform {
class UserDefaults;
}

namespace QVRMediaHolder {
class MediaHolder;
}

namespace LumivexFeature {

class ScrubCoordinating;
class MediaPlayerEngine;

// The model of one player window: its state objects, its engine, and the
// window's operations (loading a file, transport, time updates, engine
// callbacks, frame stepping and scrub control). Main thread only.
//
// Every load carries a generation: a load that resumes after a newer one has
// begun stops and drops what it made, and events of an engine that is no
// longer the window's engine are dropped.
class AppState final : public QObject {
    Q_OBJECT

public:
    // Builds a media item for a file URL (validation and probing). Blocks;
    // runs off the main thread. Throws what fails.
    using HolderFactory = PreparedLoad::HolderFactory;

    // What the window is built with; every member is optional.
    struct Environment {
        platform::Executor* mainExecutor = nullptr;   // platform::mainExecutor()
        platform::TimerFactory* timers = nullptr;     // platform::systemTimerFactory()
        std::shared_ptr<WindowEngineFactory> engineFactory;  // WindowEngineFactory::defaultFactory()
        HolderFactory holderFactory;                  // security-scoped holder, default validation
        std::string debugLogPath = std::string(DebugLog::defaultPath);
        const platform::Clock* clock = nullptr;       // wall clock of the debug log
        platform::UserDefaults* userDefaults = nullptr;  // the standard user defaults
        std::shared_ptr<WaveformAnalysisSource> waveformAnalysis;  // the process's defaults
        std::shared_ptr<FFmpegWaveformSource> ffmpegWaveform;
        std::shared_ptr<ScrubCoordinating> coordinator;  // none in the player
    };

    explicit AppState(QObject* parent = nullptr);
    explicit AppState(Environment environment, QObject* parent = nullptr);
    // Closing the window: the engine stops and everything is let go.
    ~AppState() override;

    // The nine state objects (owned, fixed for the window's life).
    DisplayPreferencesState& displayPreferences() const { return *displayPreferences_; }
    InspectorState& inspector() const { return *inspector_; }
    MediaState& media() const { return *media_; }
    PlaybackState& playback() const { return *playback_; }
    VolumeState& volumeState() const { return *volumeState_; }
    DozFeaturesImpl& dozFeatures() const { return *dozFeatures_; }
    ScrubbingState& scrubbing() const { return *scrubbing_; }
    EngineState& engineState() const { return *engineState_; }
    TimecodeViewModel& timecodeViewModel() const { return *timecodeViewModel_; }

    // Facade.
    MediaMode mediaMode() const { return media_->mediaMode(); }
    double currentTime() const { return playback_->currentTime(); }
    void setCurrentTime(double seconds) { playback_->setCurrentTime(seconds); }
    double duration() const { return media_->duration(); }
    VolumeState::Levels audioMeterLevels() const { return volumeState_->audioMeterLevels(); }
    void setAudioMeterLevels(VolumeState::Levels levels) { volumeState_->setAudioMeterLevels(levels); }
    float volumeDisplayDB() const { return volumeState_->volumeDisplayDB(); }
    void setVolumeDisplayDB(float value) { volumeState_->setVolumeDisplayDB(value); }
    bool isMuted() const { return volumeState_->isMuted(); }
    void setIsMuted(bool value) { volumeState_->setIsMuted(value); }
    bool showTimecodeOverlay() const { return displayPreferences_->showTimecodeOverlay(); }
    void setShowTimecodeOverlay(bool value) { displayPreferences_->setShowTimecodeOverlay(value); }
    bool showAudioWaveform() const { return displayPreferences_->showAudioWaveform(); }
    void setShowAudioWaveform(bool value) { displayPreferences_->setShowAudioWaveform(value); }
    bool showAudioMeter() const { return displayPreferences_->showAudioMeter(); }
    void setShowAudioMeter(bool value) { displayPreferences_->setShowAudioMeter(value); }
    bool hasAudio() const;
    const std::shared_ptr<QVRMediaHolder::MediaHolder>& currentHolder() const { return media_->currentHolder(); }
    bool isLoading() const { return media_->isLoading(); }
    bool isPreparing() const { return media_->isPreparing(); }
    const std::string& preparationStatus() const { return media_->preparationStatus(); }
    bool isReadyForPlayback() const { return media_->isReadyForPlayback(); }
    const std::optional<MediaError>& error() const { return media_->error(); }
    void setError(std::optional<MediaError> error);
    bool isInspectorVisible() const { return inspector_->isInspectorVisible(); }
    bool isPlaying() const { return playback_->isPlaying(); }
    void setIsPlaying(bool value) { playback_->setIsPlaying(value); }
    bool isLooping() const { return playback_->isLooping(); }
    void setIsLooping(bool value) { playback_->setIsLooping(value); }
    float volume() const { return volumeState_->volume(); }
    void setVolume(float value) { volumeState_->setVolume(value); }
    const std::optional<QVRMediaHolder::WaveformData>& waveformData() const { return dozFeatures_->waveformData(); }
    double waveformProgress() const { return dozFeatures_->waveformProgress(); }
    bool isGeneratingWaveform() const { return dozFeatures_->isGeneratingWaveform(); }
    bool isScrubbing() const { return scrubbing_->isScrubbing(); }
    // The playback engine the views draw (none while nothing playable is loaded).
    const std::shared_ptr<MediaPlayerEngine>& engine() const { return engineState_->engine(); }
    // The engine the window drives.
    const std::shared_ptr<WindowEngine>& windowEngine() const { return engine_; }
    const std::shared_ptr<ScrubCoordinating>& coordinator() const { return engineState_->coordinator(); }
    float leftPeakDB() const { return dozFeatures_->leftPeakDB(); }
    float rightPeakDB() const { return dozFeatures_->rightPeakDB(); }
    float leftPeakHoldDB() const { return dozFeatures_->leftPeakHoldDB(); }
    float rightPeakHoldDB() const { return dozFeatures_->rightPeakHoldDB(); }
    float leftRmsDB() const { return dozFeatures_->leftRmsDB(); }
    float rightRmsDB() const { return dozFeatures_->rightRmsDB(); }
    bool leftClipping() const { return dozFeatures_->leftClipping(); }
    bool rightClipping() const { return dozFeatures_->rightClipping(); }
    qint64 leftClipCount() const { return dozFeatures_->leftClipCount(); }
    qint64 rightClipCount() const { return dozFeatures_->rightClipCount(); }
    float stereoCorrelation() const { return dozFeatures_->stereoCorrelation(); }
    float lufsIntegrated() const { return dozFeatures_->lufsIntegrated(); }
    float lufsShortTerm() const { return dozFeatures_->lufsShortTerm(); }
    float lufsMomentary() const { return dozFeatures_->lufsMomentary(); }
    float loudnessRange() const { return dozFeatures_->loudnessRange(); }
    void resetPeakHold() { dozFeatures_->resetPeakHold(); }
    void resetClipCount() { dozFeatures_->resetClipCount(); }

    // Loading. Never throws: every failure ends as the media state's error.
    QCoro::Task<> loadMedia(platform::Url url);
    // Begins loading `url` before a window exists, made as a window built
    // with `environment` would make it (nothing for a raw elementary stream,
    // which the load refuses).
    static std::shared_ptr<PreparedLoad> prepareLoad(const Environment& environment, platform::Url url);
    // The next loadMedia of the same file takes over `load` instead of
    // starting again; a load of another file, or the window closing, lets it go.
    void offerPreparedLoad(std::shared_ptr<PreparedLoad> load);
    // Final stop of the current engine; the engine stays held.
    void stop();

    // Transport.
    void play();
    void pause();
    void togglePlayPause();
    void seek(double seconds);
    // From the position, or from the target of a seek still under way: every
    // press counts, and none counts from a position not yet left.
    void seekBackward(double seconds) { seekBy(-seconds); }
    void seekForward(double seconds) { seekBy(seconds); }
    void seekBy(double seconds);
    void toggleLoop();
    void volumeUp() { volumeState_->volumeUp(); }
    void volumeDown() { volumeState_->volumeDown(); }
    void toggleMute();
    void toggleInspector() { inspector_->toggleInspector(); }
    void showInspector() { inspector_->showInspector(); }
    void hideInspector() { inspector_->hideInspector(); }
    // Back to the state of a new window: engine stopped and released, media,
    // playback, meters, waveform, scrubbing, volume and timecode reset.
    void cleanup();

    // Frame stepping and scrub control.
    void seekBackwardOneFrame();
    void seekForwardOneFrame();
    void beginScrubbing();
    void scrubToTime(double seconds);
    void endScrubbing();
    // The pending one-shot timer that releases the scrub resources after the
    // last step (a spent timer stays until the next step replaces it).
    const platform::Timer* frameSteppingCleanupTimer() const { return frameSteppingCleanupTimer_.get(); }

    static constexpr double defaultFrameRate = 24.0;
    static constexpr std::int32_t engineTimescale = 600;
    static constexpr double frameSteppingCleanupDelay = 0.5;
    static constexpr std::uint32_t meterTapBufferSize = 1024;
    // How long the keyframe index and the waveform of a video wait for its
    // first picture before they start without it.
    static constexpr double firstPictureWait = 3.0;

Q_SIGNALS:
    void frameSteppingCleanupTimerChanged();

private:
    class EngineEvents;

    void setupBindings();
    void applyEffectiveVolume();
    bool isCurrentLoad(std::uint64_t generation) const { return loadGeneration_ == generation; }
    QCoro::Task<> loadMediaWithFFmpeg(platform::Url url, std::uint64_t generation,
                                      std::shared_ptr<PreparedLoad> prepared, std::stop_token given);
    static platform::Executor& executorOf(const Environment& environment);
    static std::shared_ptr<WindowEngineFactory> engineFactoryOf(const Environment& environment);
    static HolderFactory holderFactoryOf(const Environment& environment);
    // Wires a new engine to the window and makes it the window's engine.
    void attachEngine(std::shared_ptr<WindowEngine> engine);
    void discardEngine();
    void handleLoadFailure(const platform::Url& url, std::exception_ptr error);
    void startVideoWaveform(std::shared_ptr<QVRMediaHolder::MediaHolder> holder, std::uint64_t generation);
    void startFFmpegWaveform(platform::Url url, MediaMode mode, std::uint64_t generation);
    // Runs `work` once, on the main thread, when the engine's first picture
    // is on screen, or after `firstPictureWait` seconds without one; not at
    // all once another load owns the window.
    void afterFirstPicture(std::uint64_t generation, std::function<void()> work);

    // A seek asked for has not been carried out yet: the engine's position
    // and the times it reports are still those of before it.
    bool seekUnderWay() const { return seeksLanded_ < seeksAsked_; }
    void seekLanded(std::uint64_t asked);
    // A frame step handed to the engine has not been shown yet.
    bool stepUnderWay() const { return stepsLanded_ < stepsAsked_; }
    // Key presses (frame steps and seeks by an amount) in the order made: a
    // seek waits for the steps under way to land and a step for the seeks,
    // so that each counts from where the one before it lands. A play waits
    // for the steps, so that it starts from the picture they land on.
    struct Press {
        bool step = false;
        // Frames (±1) for a step, seconds for a seek.
        double amount = 0;
        bool play = false;
    };
    void press(Press press);
    void runWaitingPresses();
    void askStep(bool forward);
    // Starts the engine playing (the play that no step holds back).
    void startPlaying();
    // Drops a play still waiting for steps to land; true when there was one.
    bool dropWaitingPlay();
    // A new engine has no step or seek under way, and presses made for the
    // old one are dropped.
    void forgetPresses();

    void startTimeUpdates();
    void stopTimeUpdates() { engineState_->stopTimeUpdates(); }
    // Shows the window paused at once; `pauseEngine` runs on the executor
    // unless the engine is gone or a newer play or pause was asked first.
    void pauseUnlessOvertaken(std::function<void(AppState&)> pauseEngine);
    void updateCurrentTime();
    // The engine put the picture of `time` on screen (played to it, paused
    // or landed on it, stepped or scrubbed to it, or stopped at the end):
    // the read-out takes its time and the timecode names it, by the one rule
    // every picture is named by, whichever way it came. A pause between
    // pictures far apart rests on the clock's position instead, which is
    // named by the nearest slot just the same. Without video, `time` is a
    // plain position.
    void namePicture(double time);
    // A position that is no picture's own time (between pictures, held
    // back from the end): named as the frame slot it lies in.
    void showPlainPosition(double time);

    bool isCurrentEngine(std::uint64_t serial) const { return engine_ && serial == engineSerial_; }
    void handleDidFinishPlaying(std::uint64_t serial);
    void handleDidUpdateTime(std::uint64_t serial, double seconds);
    void handleDidEncounterError(std::uint64_t serial, const MediaError& error);
    void handleDidUpdateAudioLevels(std::uint64_t serial, const AudioMeterData& data);
    void handleDidUpdateDozAudioMeter(std::uint64_t serial, const DozAudioMeterData& data);

    double frameDuration() const;
    void stepOneFrame(bool forward);
    void handleScrubToTime(double seconds);
    void handleEndScrub(bool shouldResume);
    void scheduleFrameSteppingCleanup(double delay);
    void cancelFrameSteppingCleanup();
    void setFrameSteppingCleanupTimer(std::unique_ptr<platform::Timer> timer);

    platform::Executor& executor_;
    platform::TimerFactory& timers_;
    std::shared_ptr<WindowEngineFactory> engineFactory_;
    HolderFactory holderFactory_;
    DebugLog debugLog_;

    DisplayPreferencesState* displayPreferences_;
    InspectorState* inspector_;
    MediaState* media_;
    PlaybackState* playback_;
    VolumeState* volumeState_;
    DozFeaturesImpl* dozFeatures_;
    ScrubbingState* scrubbing_;
    EngineState* engineState_;
    TimecodeViewModel* timecodeViewModel_;
    std::unique_ptr<platform::Timer> frameSteppingCleanupTimer_;
    std::unique_ptr<platform::Timer> firstPictureWaitTimer_;
    // The last drag position handed to the engine (its frame may still be on
    // its way when the drag ends).
    std::optional<double> lastScrubTime_;
    // The time of the picture last named (namePicture), while the engine
    // stays.
    std::optional<double> namedPicture_;
    // The position last named as no picture's (showPlainPosition).
    std::optional<double> plainPosition_;

    std::shared_ptr<WindowEngine> engine_;
    std::shared_ptr<EngineEvents> engineEvents_;
    // Offered before the window's first load (see offerPreparedLoad).
    std::shared_ptr<PreparedLoad> preparedLoad_;
    std::uint64_t engineSerial_ = 0;
    std::uint64_t loadGeneration_ = 0;
    // Stops the making of the current load's item and engine when a newer
    // load or the window's end leaves it.
    std::stop_source loadStop_;
    // Advanced by play() and pause(): a queued pause yields to a later play.
    std::uint64_t transportSequence_ = 0;
    // Seeks asked for and carried out (counted in order), and the target of
    // the last one asked.
    std::uint64_t seeksAsked_ = 0;
    std::uint64_t seeksLanded_ = 0;
    double seekTarget_ = 0;
    // Frame steps handed to the engine and shown (each is told once), and
    // the presses waiting their turn.
    std::uint64_t stepsAsked_ = 0;
    std::uint64_t stepsLanded_ = 0;
    std::deque<Press> waitingPresses_;
    // Lets queued work and events find out the window is gone.
    std::shared_ptr<AppState*> alive_;
    platform::Logger logger_ {"Lumivex", "AppState"};
};

} // namespace LumivexFeature
