/*
 * Keeps a local copy of the playback state beside the engine it steers, so that readers of
 * position, volume or flags get an answer without asking the engine. load() builds the engine and
 * then sets isReady_, which play, seek and beginScrub check before they act. Pauses come back
 * through completions that hold the coordinator alive and update the copy. A drag goes through
 * beginScrub, updateScrub and endScrub in that order, tied together by isScrubbing_. Nothing here
 * subscribes to the engine: the running position and the end of playback are fed in through
 * updateCurrentTime and notifyPlaybackFinished.
 */
#include "LumivexFeature/Engine/MediaPlayerCoordinator.h"

#include <cmath>
#include <utility>

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/MediaTime.h"

namespace LumivexFeature {

namespace {

// The coordinator's own place for its delegate notifications.
class QueueExecutor final : public platform::Executor {
public:
    void post(Work work) override { queue_.async(std::move(work)); }

private:
    platform::DispatchQueue queue_ {"coordinator.tasks"};
};

// The engine's scrub machinery (created with the engine on first use).
void cleanupScrubbing(MediaPlayerEngine& engine)
{
    if (const auto& scrub = engine.scrubState())
        scrub->cleanup();
}

} // namespace

std::shared_ptr<MediaPlayerCoordinator> MediaPlayerCoordinator::make(CoordinatorEnvironment environment)
{
    // Pausing, seeking and starting a scrub call shared_from_this(), which throws unless a
    // shared_ptr already owns the object, so instances have to be made this way.
    return std::make_shared<MediaPlayerCoordinator>(PrivateTag {}, std::move(environment));
}

MediaPlayerCoordinator::MediaPlayerCoordinator(PrivateTag, CoordinatorEnvironment environment)
    : environment_(std::move(environment))
{
    // tasks_ does not own what it points to: either the caller's executor, or the queue kept alive
    // by ownTasks_. One of the two is set here, so later code posts without a null check.
    if (environment_.taskExecutor) {
        tasks_ = environment_.taskExecutor;
    } else {
        ownTasks_ = std::make_unique<QueueExecutor>();
        tasks_ = ownTasks_.get();
    }
}

MediaPlayerCoordinator::~MediaPlayerCoordinator() = default;

std::shared_ptr<const QVRMediaHolder::MediaHolder> MediaPlayerCoordinator::holder() const
{
    std::lock_guard lock(mutex_);
    return holder_;
}

bool MediaPlayerCoordinator::isPlaying() const
{
    std::lock_guard lock(mutex_);
    return isPlaying_;
}

bool MediaPlayerCoordinator::isLooping() const
{
    std::lock_guard lock(mutex_);
    return isLooping_;
}

float MediaPlayerCoordinator::volume() const
{
    std::lock_guard lock(mutex_);
    return volume_;
}

double MediaPlayerCoordinator::currentTime() const
{
    std::lock_guard lock(mutex_);
    return currentTime_;
}

double MediaPlayerCoordinator::duration() const
{
    std::lock_guard lock(mutex_);
    return duration_;
}

bool MediaPlayerCoordinator::isReady() const
{
    std::lock_guard lock(mutex_);
    return isReady_;
}

bool MediaPlayerCoordinator::isScrubbing() const
{
    std::lock_guard lock(mutex_);
    return isScrubbing_;
}

double MediaPlayerCoordinator::scrubTime() const
{
    std::lock_guard lock(mutex_);
    return scrubTime_;
}

bool MediaPlayerCoordinator::hasVideo() const
{
    std::lock_guard lock(mutex_);
    return hasVideo_;
}

std::shared_ptr<MediaPlayerCoordinatorDelegate> MediaPlayerCoordinator::delegate() const
{
    std::lock_guard lock(mutex_);
    // The listener comes back as a strong pointer, so it cannot be destroyed while it is being
    // called; the result is null once it has gone.
    return delegate_.lock();
}

void MediaPlayerCoordinator::setDelegate(const std::shared_ptr<MediaPlayerCoordinatorDelegate>& delegate)
{
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

std::shared_ptr<MediaPlayerEngine> MediaPlayerCoordinator::underlyingEngine() const
{
    std::lock_guard lock(mutex_);
    // The returned copy keeps the engine alive for the caller even if load() or unload() replaces
    // it meanwhile.
    return engine_;
}

double MediaPlayerCoordinator::clampToDuration(double seconds) const
{
    // A NaN would pass through min and max unchanged, since comparisons with it are false, so it
    // is caught first. With a duration of 10, 12 becomes 10 and -3 becomes 0; with a duration of 0
    // the result is 0.
    if (std::isnan(seconds))
        return 0;
    return std::max(std::min(seconds, duration_), 0.0);
}

void MediaPlayerCoordinator::load(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder)
{
    // The holder must not be null: it is used here before the engine's own check for a missing
    // item.
    log_.info("Loading media: %s", holder->displayName());
    {
        std::lock_guard lock(mutex_);
        holder_ = holder;
        isPlaying_ = false;
        isScrubbing_ = false;
        scrubTime_ = 0;
        currentTime_ = 0;
        duration_ = holder->descriptor().durationSeconds();
        // An infinite or NaN length counts as 0, which makes clampToDuration() answer 0 for any
        // time until another item is loaded.
        if (!std::isfinite(duration_))
            duration_ = 0;
        hasVideo_ = holder->descriptor().hasVideo();
        // Closed before the slow engine set-up, so that play, seek and beginScrub do nothing to an
        // engine while its replacement is being made.
        isReady_ = false;
    }
    auto engine = MediaPlayerEngine::make(holder, EngineConfiguration::defaultConfiguration(), environment_.engine);

    std::shared_ptr<MediaPlayerEngine> previous;
    float volume;
    bool looping;
    bool video;
    {
        // Volume and looping are read in the same locked step as the swap, so a change made while
        // the engine was being built still reaches it.
        std::lock_guard lock(mutex_);
        previous = std::exchange(engine_, engine);
        volume = volume_;
        looping = isLooping_;
        video = hasVideo_;
    }
    engine->setVolume(volume);
    engine->setIsLooping(looping);
    if (video && engine->resolvedURL())
        engine->scrubState()->buildKeyframeIndex(*engine->resolvedURL());
    {
        std::lock_guard lock(mutex_);
        isReady_ = true;
    }
    log_.info("Media loaded successfully");
    // The previous engine goes here, outside the lock; it stops itself.
}

void MediaPlayerCoordinator::unload()
{
    std::shared_ptr<MediaPlayerEngine> engine;
    bool scrubbing;
    {
        // isLooping_ and volume_ are left alone further down: they are settings that carry over to
        // the next item.
        std::lock_guard lock(mutex_);
        engine = engine_;
        scrubbing = isScrubbing_;
    }
    if (engine) {
        // Scrubbing is cleaned up while the engine is still running, before its final stop.
        if (scrubbing)
            cleanupScrubbing(*engine);
        engine->stop();
    }
    {
        std::lock_guard lock(mutex_);
        engine_.reset();
        holder_.reset();
        isPlaying_ = false;
        isScrubbing_ = false;
        scrubTime_ = 0;
        wasPlayingBeforeScrub_ = false;
        currentTime_ = 0;
        duration_ = 0;
        hasVideo_ = false;
        isReady_ = false;
    }
    // The local reference outlives the reset of engine_ above, so if it is the last one the
    // engine's teardown runs here and not with mutex_ held.
    engine.reset();
    log_.info("Media unloaded");
}

void MediaPlayerCoordinator::play()
{
    std::shared_ptr<MediaPlayerEngine> engine;
    {
        std::lock_guard lock(mutex_);
        if (!isReady_ || !engine_)
            return;
        engine = engine_;
    }
    engine->play();
    {
        std::lock_guard lock(mutex_);
        // Records that playback was asked for: the engine queues the start on its transport thread
        // and may still be reading or decoding at this point.
        isPlaying_ = true;
    }
    log_.debug("Playback started");
}

void MediaPlayerCoordinator::pauseEngine(bool forScrubbing, std::function<void()> then)
{
    const auto engine = underlyingEngine();
    if (!engine) {
        // With no engine the continuation runs inline, so callers must not hold mutex_, which
        // their continuations lock.
        then();
        return;
    }
    if (forScrubbing)
        engine->pauseForScrubbing(std::move(then));
    else
        engine->pause(std::move(then));
}

void MediaPlayerCoordinator::pause(Completion completion)
{
    // The captured shared pointer keeps the coordinator alive until the engine has paused. The
    // lock ends before the completion runs, so the completion may call back into the coordinator.
    pauseEngine(false, [self = shared_from_this(), completion = std::move(completion)] {
        {
            std::lock_guard lock(self->mutex_);
            self->isPlaying_ = false;
        }
        self->log_.debug("Playback paused");
        if (completion)
            completion();
    });
}

void MediaPlayerCoordinator::pauseForScrubbing(Completion completion)
{
    pauseEngine(true, [self = shared_from_this(), completion = std::move(completion)] {
        {
            std::lock_guard lock(self->mutex_);
            self->isPlaying_ = false;
        }
        if (completion)
            completion();
    });
}

void MediaPlayerCoordinator::stop()
{
    // The engine's stop is final: it starts nothing afterwards, so playing again takes a load()
    // that makes a new engine.
    if (const auto engine = underlyingEngine())
        engine->stop();
    {
        std::lock_guard lock(mutex_);
        isPlaying_ = false;
        currentTime_ = 0;
    }
    log_.debug("Playback stopped");
}

void MediaPlayerCoordinator::togglePlayPause(Completion completion)
{
    if (isPlaying()) {
        pause(std::move(completion));
        return;
    }
    play();
    // On the play side the completion does not wait for the engine to start, unlike the pause
    // side, where it follows the finished pause.
    if (completion)
        completion();
}

void MediaPlayerCoordinator::seek(double seconds, Completion completion)
{
    double target;
    std::shared_ptr<MediaPlayerEngine> engine;
    {
        std::lock_guard lock(mutex_);
        if (!isReady_) {
            if (completion)
                completion();
            return;
        }
        target = clampToDuration(seconds);
        // Readers see the target at once, before the engine has moved there.
        currentTime_ = target;
        engine = engine_;
    }
    // The engine also calls this for a seek it left out because a newer one was asked for, so
    // completion means the request was dealt with, not that its picture was reached.
    auto finish = [self = shared_from_this(), target, completion = std::move(completion)] {
        self->log_.debug("Seeked to %fs", target);
        if (completion)
            completion();
    };
    if (engine)
        engine->seek(target, std::move(finish));
    else
        finish();
}

void MediaPlayerCoordinator::setVolume(float volume)
{
    // NaN is tested first because min and max would let it through. A volume of 5 becomes
    // 3.1622777, and -1 becomes 0.
    const float clamped = std::isnan(volume) ? 1.0f : std::max(std::min(volume, maximumVolume), 0.0f);
    std::shared_ptr<MediaPlayerEngine> engine;
    {
        std::lock_guard lock(mutex_);
        volume_ = clamped;
        engine = engine_;
    }
    if (engine)
        engine->setVolume(clamped);
}

void MediaPlayerCoordinator::setLooping(bool looping)
{
    std::shared_ptr<MediaPlayerEngine> engine;
    {
        std::lock_guard lock(mutex_);
        isLooping_ = looping;
        engine = engine_;
    }
    if (engine)
        engine->setIsLooping(looping);
}

void MediaPlayerCoordinator::toggleLooping()
{
    std::shared_ptr<MediaPlayerEngine> engine;
    bool looping;
    {
        std::lock_guard lock(mutex_);
        isLooping_ = !isLooping_;
        looping = isLooping_;
        engine = engine_;
    }
    if (engine)
        engine->setIsLooping(looping);
}

void MediaPlayerCoordinator::updateCurrentTime(double seconds)
{
    {
        std::lock_guard lock(mutex_);
        currentTime_ = seconds;
    }
    // delegate() locks mutex_ itself and the mutex is not recursive, so the block above has to end
    // first.
    if (auto delegate = this->delegate())
        delegate->coordinatorDidUpdateTime(*this, seconds);
}

void MediaPlayerCoordinator::notifyPlaybackFinished()
{
    {
        std::lock_guard lock(mutex_);
        // Cleared before the delegate is told, so a listener that asks isPlaying() sees false.
        isPlaying_ = false;
    }
    if (auto delegate = this->delegate())
        delegate->coordinatorDidFinishPlaying(*this);
}

void MediaPlayerCoordinator::notifyError(const MediaError& error)
{
    if (auto delegate = this->delegate())
        delegate->coordinatorDidEncounterError(*this, error);
}

void MediaPlayerCoordinator::beginScrub(Completion completion)
{
    bool scrubbable;
    bool playing = false;
    {
        std::lock_guard lock(mutex_);
        // Items without video are not scrubbed here.
        scrubbable = isReady_ && hasVideo_;
        if (scrubbable) {
            playing = isPlaying_;
            // Must be noted before the pause, whose continuation clears isPlaying_; endScrub()
            // later decides from it whether to resume.
            wasPlayingBeforeScrub_ = playing;
        }
    }
    if (!scrubbable) {
        if (completion)
            completion();
        return;
    }
    auto start = [self = shared_from_this(), completion = std::move(completion)] {
        {
            std::lock_guard lock(self->mutex_);
            // Set only once the engine has paused, so updateScrub() calls that arrive earlier are
            // ignored. Starting scrubTime_ at the current position lets a drag that never moves
            // end where it began.
            self->isScrubbing_ = true;
            self->scrubTime_ = self->currentTime_;
        }
        self->log_.debug("Scrubbing started");
        if (completion)
            completion();
    };
    if (playing)
        pauseForScrubbing(std::move(start));
    else
        start();
}

void MediaPlayerCoordinator::updateScrub(double seconds)
{
    double time;
    std::shared_ptr<MediaPlayerEngine> engine;
    {
        std::lock_guard lock(mutex_);
        if (!isScrubbing_ || !engine_)
            return;
        scrubTime_ = clampToDuration(seconds);
        time = scrubTime_;
        engine = engine_;
    }
    // A weak reference, so a frame still being decoded does not keep the coordinator alive.
    std::weak_ptr<MediaPlayerCoordinator> weak = weak_from_this();
    platform::Executor* tasks = tasks_;
    // The engine gets the time in 600ths of a second (1.5 s is 900/600), while the delegate is
    // later told the unrounded value.
    engine->scrubToTime(platform::MediaTime::fromSeconds(time, 600),
                        [weak, tasks, time](std::shared_ptr<const platform::video::VideoImage>) {
                            // The frame is shown; the delegate hears of it from a separate task.
                            tasks->post([weak, time] {
                                auto self = weak.lock();
                                if (!self)
                                    return;
                                if (auto delegate = self->delegate())
                                    delegate->coordinatorDidUpdateTime(*self, time);
                            });
                        });
}

void MediaPlayerCoordinator::endScrub(std::optional<bool> resumePlayback)
{
    std::shared_ptr<MediaPlayerEngine> engine;
    double time;
    bool wasPlaying;
    {
        std::lock_guard lock(mutex_);
        if (!isScrubbing_)
            return;
        // Cleared in the same locked step as the check, so a second endScrub() returns early and a
        // late updateScrub() cannot move the position any more.
        isScrubbing_ = false;
        currentTime_ = scrubTime_;
        time = currentTime_;
        wasPlaying = wasPlayingBeforeScrub_;
        engine = engine_;
    }
    if (engine) {
        cleanupScrubbing(*engine);
        // Queued on the engine's transport ahead of the play() below, so playback starts from the
        // position the drag ended at.
        engine->prepareForPlaybackAfterScrub(time);
    }
    // An explicit choice wins: false keeps the item paused even if it was playing before the drag.
    const bool resume = resumePlayback.value_or(wasPlaying);
    if (resume)
        play();
    log_.debug("Scrubbing ended at %fs, resuming=%{bool}d", time, resume);
}

void MediaPlayerCoordinator::displayFirstFrame()
{
    std::shared_ptr<MediaPlayerEngine> engine;
    {
        std::lock_guard lock(mutex_);
        if (!hasVideo_ || !engine_)
            return;
        engine = engine_;
    }
    // Borrows the scrub path to show the picture at zero without touching isScrubbing_ or
    // currentTime_, and without telling the delegate.
    engine->scrubToTime(platform::MediaTime::zero, [](std::shared_ptr<const platform::video::VideoImage>) {});
}

} // namespace LumivexFeature
