/*
 * Puts the application's MediaPlayerEngine behind the WindowEngine interface. Commands from the
 * window go straight through the adapter to the engine. Reports come back the other way, from the
 * engine to a bridge and on to the window's events object, as long as that object exists. Frame
 * times are turned from MediaTime into seconds on the way out. The factory wraps each new engine
 * in an adapter, and the install functions make that factory the default.
 */
#include "LumivexFeature/Models/MediaPlayerEngineAdapter.h"

#include "LumivexFeature/Engine/FFmpegSupport/FFmpegWaveformGenerator.h"

#include "LumivexFeature/Engine/EngineConfiguration.h"
#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "LumivexFeature/Models/States/AnalysisWaveformSource.h"
#include "LumivexFeature/Models/States/WaveformState.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

namespace LumivexFeature {

namespace {

// Receives the engine's three delegate protocols and passes them on to the
// window's events object. The engine holds it weakly; its adapter owns it.
class DelegateBridge final : public MediaPlayerEngineDelegate,
                             public AudioMeterDelegate,
                             public DozAudioMeterDelegate {
public:
    // The mutex is needed because a weak_ptr must not be assigned on one thread while another
    // locks it to pass on a report.
    void setEvents(std::weak_ptr<WindowEngineEvents> events)
    {
        std::lock_guard lock(mutex_);
        events_ = std::move(events);
    }

    void engineDidFinishPlaying(MediaPlayerEngine&) override
    {
        if (auto events = current())
            events->engineDidFinishPlaying();
    }
    void engineDidUpdateTime(MediaPlayerEngine&, double time) override
    {
        if (auto events = current())
            events->engineDidUpdateTime(time);
    }
    void engineDidEncounterError(MediaPlayerEngine&, const MediaError& error) override
    {
        if (auto events = current())
            events->engineDidEncounterError(error);
    }
    void engineDidUpdateAudioLevels(MediaPlayerEngine&, const AudioMeterData& data) override
    {
        if (auto events = current())
            events->engineDidUpdateAudioLevels(data);
    }
    void engineDidUpdateDozAudioMeter(MediaPlayerEngine&, const DozAudioMeterData& data) override
    {
        if (auto events = current())
            events->engineDidUpdateDozAudioMeter(data);
    }

private:
    // Gives a strong pointer, so the events object cannot go away in the middle of a report. The
    // mutex is free again before the report is passed on, so a handler may call setEvents()
    // without locking it twice. The result is null before the first setEvents() or once the object
    // is gone, and the report is then dropped.
    std::shared_ptr<WindowEngineEvents> current() const
    {
        std::lock_guard lock(mutex_);
        return events_.lock();
    }

    mutable std::mutex mutex_;
    std::weak_ptr<WindowEngineEvents> events_;
};

class MediaPlayerEngineAdapter final : public WindowEngine {
public:
    // The engine must not be null, as it is used at once. One bridge serves as all three
    // delegates, so a single setEvents() redirects every kind of report.
    explicit MediaPlayerEngineAdapter(std::shared_ptr<MediaPlayerEngine> engine)
        : engine_(std::move(engine))
        , bridge_(std::make_shared<DelegateBridge>())
    {
        engine_->setDelegate(bridge_);
        engine_->setAudioMeterDelegate(bridge_);
        engine_->setDozAudioMeterDelegate(bridge_);
    }

    ~MediaPlayerEngineAdapter() override
    {
        // An engine let go without a stop would keep its sound running.
        engine_->stop();
    }

    void setEvents(std::weak_ptr<WindowEngineEvents> events) override { bridge_->setEvents(std::move(events)); }

    void play() override { engine_->play(); }
    void pause(Completion completion) override { engine_->pause(std::move(completion)); }
    void pauseForScrubbing(Completion completion) override { engine_->pauseForScrubbing(std::move(completion)); }
    void seek(double seconds, Completion completion) override { engine_->seek(seconds, std::move(completion)); }
    void stop() override { engine_->stop(); }
    void prepareForPlaybackAfterScrub(double seconds) override { engine_->prepareForPlaybackAfterScrub(seconds); }

    double currentTime() const override { return engine_->currentTime(); }
    double firstPictureTime() const override { return engine_->firstPictureTime(); }
    void setIsLooping(bool looping) override { engine_->setIsLooping(looping); }
    void setVolume(float volume) override { engine_->setVolume(volume); }

    bool isAudioMeteringEnabled() const override { return engine_->isAudioMeteringEnabled(); }
    void installAudioMeterTap(std::uint32_t bufferSize) override { engine_->installAudioMeterTap(bufferSize); }
    void resetPeakHold() override { engine_->resetPeakHold(); }
    void resetClipCount() override { engine_->resetClipCount(); }

    std::optional<ZOZEZizaz::FFmpegMediaInfo> ffmpegMediaInfo() const override { return engine_->ffmpegMediaInfo(); }
    bool ffmpegHasAudio() const override { return engine_->ffmpegHasAudio(); }

    bool stepToFrame(const platform::MediaTime& time) override { return engine_->stepToFrame(time); }
    void stepFrames(int count, std::function<void(std::optional<double>)> shown) override
    {
        // Passes on the time in seconds and keeps an empty result empty.
        engine_->stepFrames(count, [shown = std::move(shown)](std::optional<platform::MediaTime> time) {
            // Calling an empty std::function throws, so a caller that wants no answer may pass
            // none. The explicit optional gives both branches of the conditional a common type.
            if (shown)
                shown(time ? std::optional<double>(time->seconds()) : std::nullopt);
        });
    }
    void scrubToTime(const platform::MediaTime& time, std::function<void(double)> shown) override
    {
        // The engine draws the frame itself; the window learns its time.
        engine_->scrubShowingFrame(time, [shown = std::move(shown)](const platform::MediaTime& frameTime) {
            if (shown)
                shown(frameTime.seconds());
        });
    }
    void cleanupScrubbing() override { engine_->cleanupScrubbing(); }
    void buildKeyframeIndex() override { engine_->buildKeyframeIndex(); }
    void whenFirstPictureShown(std::function<void()> shown) override
    {
        engine_->whenFirstPictureShown(std::move(shown));
    }

    // Shares ownership, so the engine may outlive the adapter. It has been stopped by then, and
    // its reports no longer have a bridge to go through.
    std::shared_ptr<MediaPlayerEngine> mediaPlayerEngine() const override { return engine_; }

private:
    std::shared_ptr<MediaPlayerEngine> engine_;
    // This is the bridge's lasting owner: without it the weakly held delegates would expire as
    // soon as the constructor returned. It is still alive while the destructor body stops the
    // engine.
    std::shared_ptr<DelegateBridge> bridge_;
};

class MediaPlayerEngineFactory final : public WindowEngineFactory {
public:
    // Each call makes a new engine. If making it throws, the exception reaches the caller before
    // an adapter exists.
    std::shared_ptr<WindowEngine> makeEngine(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder) override
    {
        return std::make_shared<MediaPlayerEngineAdapter>(
            MediaPlayerEngine::make(std::move(holder), EngineConfiguration::defaultConfiguration()));
    }
    // Works from the url alone, for media opened without a holder.
    std::shared_ptr<WindowEngine> makeFFmpegEngine(const platform::Url& url) override
    {
        return std::make_shared<MediaPlayerEngineAdapter>(
            MediaPlayerEngine::makeWithFFmpeg(url, EngineConfiguration::defaultConfiguration()));
    }
};

} // namespace

std::shared_ptr<WindowEngineFactory> makeMediaPlayerEngineFactory()
{
    return std::make_shared<MediaPlayerEngineFactory>();
}

void installDefaultEngineFactory()
{
    WindowEngineFactory::setDefault(makeMediaPlayerEngineFactory());
}

// Includes installDefaultEngineFactory(), so start-up code that calls this does not need to call
// that one as well.
void installWindowStateServices()
{
    installDefaultEngineFactory();
    WaveformState::setDefaultSources(std::make_shared<AnalysisWaveformSource>(),
                                     std::make_shared<FFmpegWaveformGeneratorSource>());
}

} // namespace LumivexFeature
