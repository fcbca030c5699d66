#include "LumivexFeature/Models/AppState.h"

#include <QPointer>
#include <QString>

#include <QtConcurrent/QtConcurrentRun>

#include <optional>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "LumivexFeature/Engine/FFmpegSupport/FFmpegDecoderBridge.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegStartTimecode.h"
#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Media/AllocatorTrim.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

namespace LumivexFeature {

namespace {

using HolderOutcome = PreparedLoad::HolderOutcome;
using EngineOutcome = PreparedLoad::EngineOutcome;

// Lets a load begun ahead go when the load that could take it over ends
// without its engine.
struct ReleaseOnExit {
    std::shared_ptr<PreparedLoad> load;
    ~ReleaseOnExit()
    {
        if (load) {
            load->release();
        }
    }
};

// The advice shown for a bare H.264/HEVC stream.
std::string rawStreamMessage(const platform::Url& url)
{
    const std::string extension = QString::fromStdString(url.pathExtension()).toUpper().toStdString();
    return "Raw " + extension + " elementary streams are not supported.\n"
           + "Please convert to a container format using:\n"
           + "ffmpeg -i \"" + url.lastPathComponent() + "\" -c copy output.mp4";
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// A file's engine, readers and decoders allocate on many threads, and what
// they free stays with the allocator's per-thread arenas: without handing it
// back, the resident size grows by megabytes with every file opened. Once a
// load has ended (the previous file's engine is gone by then), the free
// memory goes back to the system, on the shared worker pool (whose threads
// are joined when the application ends), off the main thread.
struct ReturnFreedMemoryOnExit {
    ~ReturnFreedMemoryOnExit()
    {
        (void)QtConcurrent::run([] { platform::media::returnFreedMemoryToSystem(); });
    }
};

} // namespace

QCoro::Task<> AppState::loadMedia(platform::Url url)
{
    const std::uint64_t generation = ++loadGeneration_;
    // The previous load's making is not wanted any more.
    loadStop_.request_stop();
    loadStop_ = std::stop_source();
    const std::stop_token given = loadStop_.get_token();
    QPointer<AppState> self(this);
    const ReturnFreedMemoryOnExit returnFreedMemory;

    debugLog_.write("[AppState] loadMedia called with: " + url.path());

    media_->setLoading();
    dozFeatures_->reset();
    timecodeViewModel_->setLoading();
    stop();
    discardEngine();
    media_->setEngineAvailable(false);

    // A load begun ahead for this file is taken over; one for another file is
    // let go.
    ReleaseOnExit prepared {std::exchange(preparedLoad_, nullptr)};
    if (prepared.load && !(prepared.load->url() == url)) {
        prepared.load->release();
        prepared.load.reset();
    }

    try {
        if (FFmpegDecoderBridge::isRawElementaryStream(url)) {
            throw MediaError::unsupportedFormat(rawStreamMessage(url));
        }

        const bool requiresFFmpeg = FFmpegDecoderBridge::requiresFFmpeg(url);
        debugLog_.write("[AppState] loadMedia: url=" + url.lastPathComponent()
                        + ", requiresFFmpeg=" + boolText(requiresFFmpeg));
        if (requiresFFmpeg) {
            logger_.info("loadMedia: Using FFmpeg for %s", url.lastPathComponent());
            co_await loadMediaWithFFmpeg(url, generation, prepared.load, given);
            co_return;
        }

        media_->setPreparing("Loading media...");
        QFuture<HolderOutcome> probing =
            prepared.load ? prepared.load->takeHolder() : PreparedLoad::makeHolder(holderFactory_, url, given);
        HolderOutcome created = co_await probing;
        if (!self || !self->isCurrentLoad(generation)) {
            co_return; // a newer load owns the window
        }
        if (created.error) {
            std::rethrow_exception(created.error);
        }
        std::shared_ptr<QVRMediaHolder::MediaHolder> holder = std::move(created.value);

        const MediaMode mode = MediaMode::from(*holder);
        media_->setHolder(holder, mode, holder->duration());
        playback_->setCurrentTime(0);
        logger_.info("loadMedia: hasAudio=%{bool}d, audioTracks=%ld", holder->descriptor().hasAudio(),
                     static_cast<long>(holder->descriptor().audioTracks().size()));
        timecodeViewModel_->setHolder(holder);

        if (!mode.showsPlaybackControls()) {
            // A still image, or media the player does not present: no engine.
            media_->setReady();
            co_return;
        }

        media_->setPreparing("Creating playback engine...");
        QFuture<EngineOutcome> making =
            prepared.load ? prepared.load->takeEngine() : PreparedLoad::makeEngine(engineFactory_, holder, given);
        EngineOutcome made = co_await making;
        if (!self || !self->isCurrentLoad(generation)) {
            if (made.value) {
                made.value->stop(); // made for a file the window no longer shows
            }
            co_return;
        }
        if (made.error) {
            std::rethrow_exception(made.error);
        }
        attachEngine(std::move(made.value));
        media_->setEngineAvailable(true);
        media_->setReady();

        if (mode == MediaMode::audioOnly) {
            co_await dozFeatures_->generateWaveform(holder, MediaMode::audioOnly);
        } else {
            // The keyframe index and the waveform read the whole file: they
            // start once the first picture is on screen, not against it.
            const bool hasAudio = holder->descriptor().hasAudio();
            afterFirstPicture(generation, [this, holder, generation, hasAudio] {
                engine_->buildKeyframeIndex();
                if (hasAudio) {
                    startVideoWaveform(holder, generation);
                }
            });
        }
    } catch (...) {
        if (self && self->isCurrentLoad(generation)) {
            self->handleLoadFailure(url, std::current_exception());
        }
    }
}

QCoro::Task<> AppState::loadMediaWithFFmpeg(platform::Url url, std::uint64_t generation,
                                             std::shared_ptr<PreparedLoad> prepared, std::stop_token given)
{
    QPointer<AppState> self(this);

    media_->setPreparing("Loading with FFmpeg...");
    media_->setPreparing("Creating playback engine...");
    QFuture<EngineOutcome> making =
        prepared ? prepared->takeEngine() : PreparedLoad::makeFFmpegEngine(engineFactory_, url, given);
    EngineOutcome made = co_await making;
    if (!self || !self->isCurrentLoad(generation)) {
        if (made.value) {
            made.value->stop();
        }
        co_return;
    }
    if (made.error) {
        std::rethrow_exception(made.error);
    }
    attachEngine(std::move(made.value));
    media_->setEngineAvailable(true);

    const auto info = engine_->ffmpegMediaInfo();
    if (!info) {
        throw MediaError::unsupportedFormat("FFmpeg could not read media info");
    }
    // Whatever reads the file later (the waveform, the inspector's file
    // attributes) reads the file the engine holds open, should its path be
    // renamed or deleted meanwhile; the path stays the one opened.
    const auto player = engine_->mediaPlayerEngine();
    const platform::Url read = player && player->resolvedURL() ? *player->resolvedURL() : url;
    media_->setFFmpegMedia(read, info->duration(), *info);
    playback_->setCurrentTime(0);
    timecodeViewModel_->setFFmpegMedia(info->duration(), extractStartTimecode(*info));
    media_->setReady();

    const bool ffmpegHasAudio = engine_->ffmpegHasAudio();
    debugLog_.write(std::string("[AppState] loadMediaWithFFmpeg - ffmpegHasAudio: ") + boolText(ffmpegHasAudio));
    if (ffmpegHasAudio) {
        const MediaMode mode = info->videoTracks().empty() ? MediaMode::audioOnly : MediaMode::video;
        debugLog_.write("[AppState] Starting waveform generation with mode: " + std::string(mode.name()));
        if (mode == MediaMode::video) {
            afterFirstPicture(generation, [this, read, mode, generation] { startFFmpegWaveform(read, mode, generation); });
        } else {
            startFFmpegWaveform(read, mode, generation);
        }
    } else {
        debugLog_.write("[AppState] Skipping waveform generation - no FFmpeg audio");
    }

    debugLog_.write("[AppState] loadMediaWithFFmpeg: Loaded " + url.lastPathComponent() + ", duration: "
                    + platform::formatDouble(info->duration()) + "s, hasAudio: " + boolText(ffmpegHasAudio));
    logger_.info("loadMediaWithFFmpeg: Loaded %s, duration: %fs, hasAudio: %{bool}d", url.lastPathComponent(),
                 info->duration(), ffmpegHasAudio);
}

std::shared_ptr<PreparedLoad> AppState::prepareLoad(const Environment& environment, platform::Url url)
{
    // Refused by the load itself, with its advice.
    if (FFmpegDecoderBridge::isRawElementaryStream(url)) {
        return nullptr;
    }
    return PreparedLoad::start(std::move(url), holderFactoryOf(environment), engineFactoryOf(environment),
                               executorOf(environment));
}

void AppState::offerPreparedLoad(std::shared_ptr<PreparedLoad> load)
{
    if (preparedLoad_) {
        preparedLoad_->release();
    }
    preparedLoad_ = std::move(load);
}

void AppState::handleLoadFailure(const platform::Url& url, std::exception_ptr error)
{
    // Neither the earlier file nor the one that failed is described any more:
    // the title and the inspector must not name a file the window does not show.
    media_->clearMedia();
    std::optional<MediaError> shown;
    try {
        std::rethrow_exception(error);
    } catch (const MediaError& mediaError) {
        shown = mediaError;
    } catch (...) {
        shown = MediaError::loadFailed(url, error);
    }
    // The alert is gone once dismissed, and a player started from a script or
    // a launcher has no one to see it: the failure is also logged, once, with
    // the file and the alert's own text.
    logger_.error("loadMedia: Failed to load %s: %s", url.path(), shown->errorDescription());
    media_->setError(std::move(*shown));
}

void AppState::afterFirstPicture(std::uint64_t generation, std::function<void()> work)
{
    // Whichever comes first runs the work; the other finds it gone. Both
    // run on the main thread.
    auto pending = std::make_shared<std::function<void()>>(std::move(work));
    std::weak_ptr<AppState*> alive = alive_;
    auto run = [alive, generation, pending] {
        auto self = alive.lock();
        if (!self || !*pending || !(*self)->isCurrentLoad(generation) || !(*self)->engine_) {
            return;
        }
        auto work = std::exchange(*pending, nullptr);
        (*self)->firstPictureWaitTimer_.reset();
        work();
    };
    firstPictureWaitTimer_ = timers_.scheduledTimer(firstPictureWait, false, run);
    engine_->whenFirstPictureShown(run);
}

void AppState::startVideoWaveform(std::shared_ptr<QVRMediaHolder::MediaHolder> holder, std::uint64_t generation)
{
    std::weak_ptr<AppState*> alive = alive_;
    executor_.post([alive, holder = std::move(holder), generation] {
        auto self = alive.lock();
        if (self && (*self)->isCurrentLoad(generation)) {
            // Runs on by itself; the waveform state drops it when a new file comes.
            auto task = (*self)->dozFeatures_->generateWaveform(holder, MediaMode::video);
            (void)task;
        }
    });
}

void AppState::startFFmpegWaveform(platform::Url url, MediaMode mode, std::uint64_t generation)
{
    std::weak_ptr<AppState*> alive = alive_;
    executor_.post([alive, url = std::move(url), mode, generation] {
        auto self = alive.lock();
        if (self && (*self)->isCurrentLoad(generation)) {
            auto task = (*self)->dozFeatures_->generateWaveformFFmpeg(url, mode);
            (void)task;
        }
    });
}

} // namespace LumivexFeature
