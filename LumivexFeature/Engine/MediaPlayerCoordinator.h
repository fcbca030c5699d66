#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "LumivexFeature/Engine/EngineConfiguration.h"
#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "LumivexFeature/Models/MediaError.h"
#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/Logger.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

namespace LumivexFeature {

class MediaPlayerCoordinator;

// Listens to a coordinator (held weakly). Calls may come from any thread.
class MediaPlayerCoordinatorDelegate {
public:
    virtual ~MediaPlayerCoordinatorDelegate() = default;
    virtual void coordinatorDidFinishPlaying(MediaPlayerCoordinator& coordinator) = 0;
    // A time in seconds: the position of a scrub frame that was shown.
    virtual void coordinatorDidUpdateTime(MediaPlayerCoordinator& coordinator, double time) = 0;
    virtual void coordinatorDidEncounterError(MediaPlayerCoordinator& coordinator, const MediaError& error) = 0;
};

struct CoordinatorEnvironment {
    // Given to every engine the coordinator makes.
    EngineEnvironment engine;
    // Runs the delegate's scrub-time notifications, off the coordinator's
    // operations; a queue of the coordinator's own when absent. Must outlive
    // the coordinator.
    platform::Executor* taskExecutor = nullptr;
};

// A facade over one playback engine: loads an item into a new engine, keeps a
// plain copy of the playback state, runs the transport and the three steps of
// a drag scrub, and tells its delegate when a scrub frame was shown.
//
// The state is guarded by a lock held only to read or write it; the engine is
// called outside it. load() blocks while the engine is made: call it off the
// main thread. The asynchronous operations (pause, pauseForScrubbing,
// togglePlayPause, seek, beginScrub) return at once and call their completion
// when done: on the engine's main executor after an engine operation, at once
// on the caller's thread when there was nothing to wait for. Between the call
// and the completion other operations may run; each re-reads what it needs.
class MediaPlayerCoordinator final : public std::enable_shared_from_this<MediaPlayerCoordinator> {
public:
    using Completion = std::function<void()>;

    static std::shared_ptr<MediaPlayerCoordinator> make(CoordinatorEnvironment environment = {});
    ~MediaPlayerCoordinator();

    std::shared_ptr<const QVRMediaHolder::MediaHolder> holder() const;
    bool isPlaying() const;
    bool isLooping() const;
    float volume() const;
    double currentTime() const;
    double duration() const;
    bool isReady() const;
    bool isScrubbing() const;
    double scrubTime() const;
    bool hasVideo() const;

    std::shared_ptr<MediaPlayerCoordinatorDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<MediaPlayerCoordinatorDelegate>& delegate);

    // Makes an engine for the item with the default configuration. Throws the
    // engine's error unchanged; the previous engine then stays attached.
    void load(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder);
    void unload();

    void play();
    void pause(Completion completion = {});
    void pauseForScrubbing(Completion completion = {});
    void stop();
    void togglePlayPause(Completion completion = {});
    // Clamped to 0 … duration (a time that is not a number counts as 0).
    void seek(double seconds, Completion completion = {});
    // The loudest volume: +10 dB, as far as the window's volume controls go.
    static constexpr float maximumVolume = 3.1622777f;
    // Clamped to 0 … maximumVolume (not a number counts as 1).
    void setVolume(float volume);
    void setLooping(bool looping);
    void toggleLooping();

    // Sets the position and tells the delegate.
    void updateCurrentTime(double seconds);
    // Marks playback as ended and tells the delegate.
    void notifyPlaybackFinished();
    // Passes an error on to the delegate.
    void notifyError(const MediaError& error);

    void beginScrub(Completion completion = {});
    void updateScrub(double seconds);
    // Without a decision, playback resumes when it was playing at the start.
    void endScrub(std::optional<bool> resumePlayback = std::nullopt);
    void displayFirstFrame();

    std::shared_ptr<MediaPlayerEngine> underlyingEngine() const;

    struct PrivateTag {};
    MediaPlayerCoordinator(PrivateTag, CoordinatorEnvironment environment);

private:
    void pauseEngine(bool forScrubbing, std::function<void()> then);
    double clampToDuration(double seconds) const;  // mutex_ held

    const CoordinatorEnvironment environment_;
    platform::Logger log_ {"Lumivex", "Coordinator"};

    mutable std::mutex mutex_;
    std::shared_ptr<const QVRMediaHolder::MediaHolder> holder_;
    bool isPlaying_ = false;
    bool isLooping_ = false;
    float volume_ = 1.0f;
    double currentTime_ = 0;
    double duration_ = 0;
    bool isReady_ = false;
    bool isScrubbing_ = false;
    double scrubTime_ = 0;
    bool hasVideo_ = false;
    bool wasPlayingBeforeScrub_ = false;
    std::weak_ptr<MediaPlayerCoordinatorDelegate> delegate_;
    std::shared_ptr<MediaPlayerEngine> engine_;

    // Declared last: destroyed first, so no notification outlives the fields.
    std::unique_ptr<platform::Executor> ownTasks_;
    platform::Executor* tasks_ = nullptr;
};

} // namespace LumivexFeature
