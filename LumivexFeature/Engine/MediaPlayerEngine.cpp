#include "LumivexFeature/Engine/MediaPlayerEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "LumivexFeature/Engine/FFmpegSupport/FFmpegDecoderBridge.h"
#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/OpenedFile.h"
#include "Platform/Foundation/StopScope.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetReaderTrackOutput.h"
#include "Platform/Media/SampleBuffer.h"
#include "QVRMediaHolder/Services/MediaProbeError.h"
#include "Platform/Video/VideoImage.h"

namespace LumivexFeature {

using platform::MediaTime;
using platform::MediaTimeRange;

namespace {

constexpr std::int32_t kTimescale = 600;
const MediaTime kNearEnd {60, kTimescale};  // 0.1 s
// The platform's code for a file whose content cannot be read as it was.
constexpr std::int64_t kFileReadCorruptFile = 259;

// Raw elementary streams carry no index to seek in.
bool isRawElementaryStreamExtension(const platform::Url& url)
{
    std::string ext = url.pathExtension();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == "hevc" || ext == "h265" || ext == "265" || ext == "h264" || ext == "264";
}

platform::PlatformError domainError(std::string domain)
{
    return platform::PlatformError(std::move(domain), -1);
}

// What a seek says when the file was cut shorter than it was when opened and
// holds nothing at the target any more.
platform::PlatformError shorterThanOpenedError(const platform::Url& url)
{
    platform::UserInfo info;
    info.emplace(std::string(platform::NSLocalizedDescriptionKey), std::string(MediaPlayerEngine::shorterThanOpenedText));
    info.emplace(std::string(platform::NSFilePathErrorKey), url.path());
    return platform::PlatformError(std::string(platform::NSCocoaErrorDomain), kFileReadCorruptFile, std::move(info));
}

// Whether the first video track gives one decoded picture: a file whose index
// is whole but whose data was cut short may hold none.
bool firstPictureDecodes(const platform::Url& url)
{
    namespace media = platform::media;
    try {
        auto asset = media::Asset::make(url);
        const auto tracks = asset->tracks(media::MediaType::video);
        if (tracks.empty())
            return false;
        auto reader = media::AssetReader::make(asset);
        auto output = media::AssetReaderTrackOutput::make(tracks.front(),
                                                          media::VideoOutputSettings {media::kPixelFormat420v});
        if (!reader->canAddOutput(output))
            return false;
        reader->addOutput(output);
        if (!reader->startReading())
            return false;
        const bool decoded = output->copyNextSampleBuffer() != nullptr;
        reader->cancelReading();
        return decoded;
    } catch (const std::exception&) {
        return false;
    }
}

// Waits until the blocks queued on `queue` before now have run; false when
// `deadline` came first. On the queue's own thread there is nothing to wait
// for that could run meanwhile.
bool passedQueuedWork(platform::DispatchQueue& queue, std::chrono::steady_clock::time_point deadline)
{
    if (queue.isCurrent())
        return true;
    struct Barrier {
        std::mutex mutex;
        std::condition_variable passed;
        bool reached = false;
    };
    auto barrier = std::make_shared<Barrier>();
    queue.async([barrier] {
        {
            std::lock_guard lock(barrier->mutex);
            barrier->reached = true;
        }
        barrier->passed.notify_all();
    });
    std::unique_lock lock(barrier->mutex);
    return barrier->passed.wait_until(lock, deadline, [&] { return barrier->reached; });
}

// Times of decoded frames keep the decoder's microseconds: a coarser scale
// would move a frame's time off the frame it names.
constexpr std::int32_t kFrameTimescale = 1'000'000;

} // namespace

// The engine's transport requests in the order they were made; `busy` while
// one runs (on the transport thread, or on a caller's thread).
struct MediaPlayerEngine::TransportSequence {
    struct Request {
        TransportWork work;
        Completion completion;
    };
    std::mutex mutex;
    std::deque<Request> pending;
    bool busy = false;
    std::condition_variable idle;  // busy became false
    // Set once the engine stops for good: a request waiting for the main
    // thread gives up (after the event loop has ended nothing posted there
    // runs), and stop() waits for the request under way.
    std::atomic<bool> closing {false};
    // A pass through the main thread came back, or `closing` was set (both
    // under `mutex`, so a waiter cannot miss either); also ends the drain
    // wait.
    std::condition_variable mainPassed;
    // Stopped with `closing`: the request under way gives up what it reads
    // or opens (a reader's first 4K picture) at its next read, and so does
    // every request after it.
    std::stop_source stop;
    // Until when the first stop() waits for the work under way: a later
    // stop() (the owner's clean-up after its own) does not wait again for
    // what the first gave up.
    std::optional<std::chrono::steady_clock::time_point> stopDeadline;
};

MediaPlayerEngine::MediaPlayerEngine(PrivateTag, std::shared_ptr<const QVRMediaHolder::MediaHolder> holder,
                                     const EngineConfiguration& configuration, EngineEnvironment environment)
    : holder_(std::move(holder))
    , configuration_(configuration)
    , mainExecutor_(environment.mainExecutor ? environment.mainExecutor : &platform::mainExecutor())
    , hostClock_(environment.hostClock ? environment.hostClock : &platform::steadyClock())
    , audioOutputFactory_(std::move(environment.audioOutputFactory))
    , run_(std::make_shared<PlayerRun>())
    , transport_(std::make_shared<TransportSequence>())
{
}

std::shared_ptr<MediaPlayerEngine> MediaPlayerEngine::make(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder,
                                                           const EngineConfiguration& configuration,
                                                           EngineEnvironment environment)
{
    if (!holder)
        throw MediaError::noMediaLoaded();
    auto engine = std::make_shared<MediaPlayerEngine>(PrivateTag {}, holder, configuration, std::move(environment));
    std::weak_ptr<MediaPlayerEngine> weak = engine;
    if (auto factory = FFmpegRoute::factory())
        engine->ffmpegState_ = factory(weak);

    // A making given up ends at each step below (and in the reads of the
    // file within them); the half-made engine goes with the exception, on
    // this thread.
    platform::StopScope::throwIfStopRequested();
    engine->resolvedResource_ = holder->locator().resolve();
    // Every reader reads the file the item opened, even once it is renamed
    // or deleted.
    engine->resolvedURL_ = engine->resolvedResource_->url().readingThrough(holder->openedFile());
    const auto& url = *engine->resolvedURL_;
    const auto& descriptor = holder->descriptor();
    // The sound's set-up reads the file on its own: it runs beside the
    // picture's instead of after it, and is let go should the picture fall
    // back to the native decoder (whose sound then plays).
    std::future<void> sound;
    if (descriptor.mediaType() == QVRMediaHolder::MediaType::video && descriptor.hasAudio() && VideoPath::factory()
        && !FFmpegDecoderBridge::requiresFFmpeg(url))
        sound = std::async(std::launch::async, [engine, url, stop = platform::StopScope::current()] {
            const platform::StopScope scope(stop);
            engine->setupAudioPlayback(url);
        });
    if (descriptor.mediaType() == QVRMediaHolder::MediaType::video) {
        if (auto factory = VideoPath::factory()) {
            engine->videoPath_ = factory(weak);
            platform::StopScope::throwIfStopRequested();
            engine->videoPath_->setupVideoPlayback(url);
        } else {
            // No video path in this build: the item plays its sound and keeps
            // its position through transport calls.
            engine->log_.error("No video path available for: %s", holder->displayName());
            if (descriptor.duration().isNumeric())
                engine->setTimeRange(MediaTimeRange {MediaTime::zero, descriptor.duration()});
        }
    }
    const bool soundAlongside = sound.valid();
    if (soundAlongside) {
        sound.get();
        platform::StopScope::throwIfStopRequested();
        if (engine->isFFmpegActive())
            engine->releaseAudioPlayback();
    }
    if (engine->isFFmpegActive()) {
        // The video fell back to the native decoder: its sound comes from the
        // same decoder, in step with the pictures.
        if (engine->ffmpegState_->hasAudio())
            engine->ffmpegState_->setupFFmpegAudioPlayback();
    } else if (descriptor.hasAudio() && !soundAlongside) {
        engine->setupAudioPlayback(url);
    }
    if (!engine->isFFmpegActive() && (descriptor.mediaType() == QVRMediaHolder::MediaType::video || descriptor.hasAudio())) {
        // Play what decodes; a file of which nothing does is refused now,
        // not left to a play that never starts.
        const bool sound = engine->audioEngine_ != nullptr;
        const bool video = descriptor.mediaType() == QVRMediaHolder::MediaType::video;
        // Trying a picture costs a decoder's start-up before the first one is
        // shown: only a file without sound needs it.
        if (!sound && !(video && (!engine->videoPath_ || firstPictureDecodes(url)))) {
            engine->log_.error("No picture or sound can be decoded from: %s", holder->displayName());
            engine->stopPlaybackInternal();
            throw MediaError::loadFailed(url, std::make_exception_ptr(QVRMediaHolder::MediaProbeError::notPlayable(
                                                  "none of its pictures or sound can be decoded (the file may be incomplete)")));
        }
    }
    platform::StopScope::throwIfStopRequested();
    engine->log_.info("MediaPlayerEngine initialized for: %s", holder->displayName());
    return engine;
}

std::shared_ptr<MediaPlayerEngine> MediaPlayerEngine::makeWithFFmpeg(const platform::Url& url,
                                                                     const EngineConfiguration& configuration,
                                                                     EngineEnvironment environment)
{
    auto factory = FFmpegRoute::factory();
    if (!factory)
        throw MediaError::engineCreationFailed(MediaError::wrap(domainError("FFmpeg route not available")));
    auto engine = std::make_shared<MediaPlayerEngine>(PrivateTag {}, nullptr, configuration, std::move(environment));
    // Held open from here on: every reader (playback, steps, the waveform)
    // reads this file, even once it is renamed or deleted.
    engine->resolvedURL_ = url.openedFile() ? url : url.readingThrough(platform::OpenedFile::open(url.path()));
    engine->ffmpegState_ = factory(engine);
    platform::StopScope::throwIfStopRequested();
    engine->ffmpegState_->setupFFmpegDecoding();
    platform::StopScope::throwIfStopRequested();
    auto info = engine->ffmpegState_->mediaInfo();
    if (!info) {
        platform::UserInfo userInfo;
        userInfo.emplace(std::string(platform::NSLocalizedDescriptionKey), std::string("FFmpeg could not read media info"));
        throw MediaError::loadFailed(url, MediaError::wrap(platform::PlatformError("MediaPlayerEngine", -1, userInfo)));
    }
    if (info->hasVideo) {
        // Sound alone gets no frame clock: its position follows the host clock.
        if (auto videoFactory = VideoPath::factory()) {
            // The frame clock of the FFmpeg route runs on the video path's link.
            engine->videoPath_ = videoFactory(engine);
            engine->videoPath_->setupDisplayLink();
        }
        if (!engine->displayLink_)
            engine->displayLink_ = platform::video::DisplayLink::makeForMainDisplay();
        engine->frameDuration_ = frameDurationForRate(info->frameRate);
        engine->setTimeRange(MediaTimeRange {MediaTime::zero, MediaTime::fromSeconds(info->duration, kTimescale)});
    }
    if (engine->ffmpegState_->hasAudio()) {
        engine->ffmpegState_->setupFFmpegAudioPlayback();
        engine->log_.info("FFmpeg audio setup complete");
    }
    platform::StopScope::throwIfStopRequested();
    engine->log_.info("MediaPlayerEngine initialized with FFmpeg for: %s", url.lastPathComponent());
    return engine;
}

MediaPlayerEngine::~MediaPlayerEngine()
{
    // Also after a stop whose turn in the transport never came.
    if (!tornDown_.load())
        stopPlaybackInternal();
    if (resolvedResource_ && resolvedResource_->isSecurityScoped())
        resolvedResource_->stopAccessing();
    // The queues go first (declared last); their blocks hold the engine
    // weakly and find it gone.
}

// MARK: - Locked state

bool MediaPlayerEngine::isPlaying() const
{
    std::lock_guard lock(stateLock_);
    return isPlaying_;
}

void MediaPlayerEngine::setIsPlaying(bool value)
{
    std::lock_guard lock(stateLock_);
    isPlaying_ = value;
}

bool MediaPlayerEngine::isLooping() const
{
    std::lock_guard lock(stateLock_);
    return isLooping_;
}

void MediaPlayerEngine::setIsLooping(bool value)
{
    std::lock_guard lock(stateLock_);
    isLooping_ = value;
}

float MediaPlayerEngine::volume() const
{
    std::lock_guard lock(stateLock_);
    return volume_;
}

void MediaPlayerEngine::setVolume(float value)
{
    {
        std::lock_guard lock(stateLock_);
        volume_ = value;
    }
    if (audioEngine_)
        audioEngine_->mainMixerNode()->setOutputVolume(value);
}

bool MediaPlayerEngine::isActive() const
{
    std::lock_guard lock(internalStateLock_);
    return isActive_;
}

void MediaPlayerEngine::setActive(bool value)
{
    std::lock_guard lock(internalStateLock_);
    isActive_ = value;
}

std::int64_t MediaPlayerEngine::readerGeneration() const
{
    std::lock_guard lock(internalStateLock_);
    return readerGeneration_;
}

std::optional<std::int64_t> MediaPlayerEngine::drawingGeneration(std::int64_t generation) const
{
    std::lock_guard lock(internalStateLock_);
    if (generation == readerGeneration_)
        return generation;
    if (generation == loopFollowedFrom_ && readerGeneration_ == loopFollowedInto_)
        return readerGeneration_;
    return std::nullopt;
}

std::int64_t MediaPlayerEngine::advanceReaderGeneration()
{
    std::lock_guard lock(internalStateLock_);
    return ++readerGeneration_;
}

// MARK: - References

std::shared_ptr<MediaPlayerEngineDelegate> MediaPlayerEngine::delegate() const
{
    std::lock_guard lock(referencesMutex_);
    return delegate_.lock();
}

void MediaPlayerEngine::setDelegate(const std::shared_ptr<MediaPlayerEngineDelegate>& delegate)
{
    std::lock_guard lock(referencesMutex_);
    delegate_ = delegate;
}

std::shared_ptr<RenderView> MediaPlayerEngine::metalView() const
{
    std::lock_guard lock(referencesMutex_);
    return metalView_.lock();
}

void MediaPlayerEngine::setMetalView(const std::shared_ptr<RenderView>& view)
{
    std::lock_guard lock(referencesMutex_);
    metalView_ = view;
}

const std::shared_ptr<EngineScrubbing>& MediaPlayerEngine::scrubState()
{
    std::lock_guard lock(referencesMutex_);
    if (!scrubState_)
        scrubState_ = EngineScrubbing::make();
    return scrubState_;
}

// MARK: - Position

std::optional<MediaTimeRange> MediaPlayerEngine::timeRange() const
{
    std::lock_guard lock(positionMutex_);
    return timeRange_;
}

void MediaPlayerEngine::setTimeRange(const std::optional<MediaTimeRange>& range)
{
    std::lock_guard lock(positionMutex_);
    timeRange_ = range;
}

double MediaPlayerEngine::firstPictureTime() const
{
    if (isFFmpegActive())
        return 0;
    std::lock_guard lock(positionMutex_);
    const double seconds = firstPictureTime_.seconds();
    return std::isfinite(seconds) ? seconds : 0;
}

void MediaPlayerEngine::setFirstPictureTime(const MediaTime& time)
{
    std::lock_guard lock(positionMutex_);
    firstPictureTime_ = time;
}

void MediaPlayerEngine::setPicturesEnd(const MediaTime& time)
{
    std::lock_guard lock(positionMutex_);
    picturesEnd_ = time;
}

MediaTime MediaPlayerEngine::frameDuration() const
{
    std::lock_guard lock(positionMutex_);
    return frameDuration_;
}

void MediaPlayerEngine::setFrameDuration(const MediaTime& duration)
{
    std::lock_guard lock(positionMutex_);
    frameDuration_ = duration;
}

MediaTime MediaPlayerEngine::nominalFrameDuration() const
{
    std::lock_guard lock(positionMutex_);
    return nominalFrameDuration_;
}

void MediaPlayerEngine::setNominalFrameDuration(const MediaTime& duration)
{
    std::lock_guard lock(positionMutex_);
    nominalFrameDuration_ = duration;
}

MediaTime MediaPlayerEngine::lastVideoTimestamp() const
{
    std::lock_guard lock(positionMutex_);
    return lastVideoTimestamp_;
}

void MediaPlayerEngine::setLastVideoTimestamp(const MediaTime& time)
{
    std::lock_guard lock(positionMutex_);
    lastVideoTimestamp_ = time;
}

void MediaPlayerEngine::setSteppedPosition(const MediaTime& time)
{
    std::lock_guard lock(positionMutex_);
    // The same picture may come named a little differently (a coarse time
    // base, the container's rounding): within half a frame it has not moved.
    const double frame = frameDuration_.seconds();
    const double half = std::isfinite(frame) && frame > 0 ? frame / 2 : 0.001;
    if (!(std::abs(time.seconds() - lastVideoTimestamp_.seconds()) < half))
        reachedEnd_ = false;
    lastVideoTimestamp_ = time;
}

MediaTime MediaPlayerEngine::readerStartTime() const
{
    std::lock_guard lock(positionMutex_);
    return readerStartTime_;
}

MediaTime MediaPlayerEngine::runStartPosition() const
{
    std::lock_guard lock(positionMutex_);
    return playbackStartPTS_;
}

double MediaPlayerEngine::audioLoopOffset() const
{
    std::lock_guard lock(positionMutex_);
    return audioLoopOffset_;
}

std::uint64_t MediaPlayerEngine::hostTimeNow() const
{
    const auto ns = platform::checkedInt64(std::floor(hostClock_->now() * 1e9));
    return ns && *ns > 0 ? static_cast<std::uint64_t>(*ns) : 0;
}

bool MediaPlayerEngine::isVideoMedia() const
{
    return holder_ && holder_->descriptor().mediaType() == QVRMediaHolder::MediaType::video;
}

bool MediaPlayerEngine::isAudioOnlyPosition() const
{
    if (isVideoMedia())
        return false;
    if (!isFFmpegActive())
        return true;
    // An FFmpeg file without pictures has no frame clock to move the position.
    const auto info = ffmpegState_->mediaInfo();
    return info && !info->hasVideo;
}

std::optional<MediaPlayerEngine::RunClock> MediaPlayerEngine::runClock() const
{
    std::uint64_t start;
    MediaTime startPTS;
    {
        std::lock_guard lock(positionMutex_);
        start = playbackStartHostTime_;
        startPTS = playbackStartPTS_;
    }
    if (start == 0)
        return std::nullopt;  // no run under way
    RunClock clock;
    if (const auto heard = audioClockTime()) {
        clock.time = *heard;
        clock.fromSound = true;
    } else {
        const std::uint64_t now = hostTimeNow();
        clock.time = startPTS.seconds() + (now > start ? static_cast<double>(now - start) / 1e9 : 0.0);
    }
    // Past a loop point the clock goes on growing: one pass of the file
    // later it stands at the pass's start again.
    const double pass = passLength();
    if (pass > 0 && std::isfinite(pass) && clock.time >= pass)
        clock.time = isLooping() ? std::fmod(clock.time, pass) : pass;
    return clock;
}

double MediaPlayerEngine::currentTime() const
{
    if (!isAudioOnlyPosition()) {
        // While playing, the position is the clock, not the last picture's
        // time: between pictures far apart (a still stretch of a screen
        // recording) it goes on while the picture stays. A picture put up a
        // little before its time, or pictures that go on after the sound
        // ended, carry it along.
        const double last = lastVideoTimestamp().seconds();
        if (!isPlaying())
            return last;
        const auto clock = runClock();
        return clock ? std::max(clock->time, last) : last;
    }
    const bool playing = isPlaying();
    const double end = duration();
    const std::uint64_t now = hostTimeNow();
    std::lock_guard lock(positionMutex_);
    if (!playing || playbackStartHostTime_ == 0)
        return lastVideoTimestamp_.seconds();
    // The run may start in the future: after a loop point the clock starts
    // when the queued end of the previous pass has been heard.
    const double elapsed = (static_cast<double>(now) - static_cast<double>(playbackStartHostTime_)) / 1e9;
    double position = elapsed >= 0 ? playbackStartPTS_.seconds() + elapsed : end + elapsed;
    if (std::isfinite(end) && end > 0)
        position = std::min(position, end);
    return std::max(position, 0.0);
}

double MediaPlayerEngine::duration() const
{
    if (ffmpegState_)
        if (auto info = ffmpegState_->mediaInfo())
            return info->duration;
    if (holder_) {
        const double seconds = holder_->descriptor().durationSeconds();
        return std::isfinite(seconds) ? seconds : 0;
    }
    return 0;
}

double MediaPlayerEngine::passLength() const
{
    if (const auto range = timeRange(); range && range->duration.isNumeric())
        return std::max(range->end().seconds(), 0.0);
    return std::max(duration(), 0.0);
}

MediaTime MediaPlayerEngine::frameDurationForRate(double framesPerSecond)
{
    const double rate = framesPerSecond > 0 && std::isfinite(framesPerSecond) ? framesPerSecond : 30;
    // A rate told as a double holds 30000/1001 only nearly: the nearest
    // whole or n*1000/1001 rate is taken when it lies that near.
    constexpr double kNear = 1e-5;
    constexpr double kMaxScale = 2'000'000'000;
    const double whole = std::round(rate);
    if (whole >= 1 && whole <= kMaxScale && std::abs(rate - whole) <= kNear * rate)
        return MediaTime(1, static_cast<std::int32_t>(whole));
    const double ntsc = std::round(rate * 1.001);
    if (ntsc >= 1 && ntsc * 1000 <= kMaxScale && std::abs(rate * 1.001 - ntsc) <= kNear * rate)
        return MediaTime(1001, static_cast<std::int32_t>(ntsc) * 1000);
    return MediaTime::fromSeconds(1.0 / rate, 1'000'000'000);
}

void MediaPlayerEngine::resetClock(const MediaTime& t)
{
    const std::uint64_t now = hostTimeNow();
    {
        std::lock_guard lock(positionMutex_);
        playbackStartPTS_ = t;
        playbackStartHostTime_ = now;
        lastVideoTimestamp_ = t;
        audioLoopOffset_ = 0;
    }
    if (videoPath_)
        videoPath_->resetFrameClock();
}

namespace {

// Half a frame of `frameSeconds` when that is less than the 0.1 s margin.
MediaTime nearEndMarginFor(double frameSeconds)
{
    if (std::isfinite(frameSeconds) && frameSeconds > 0 && frameSeconds / 2 < kNearEnd.seconds())
        return MediaTime::fromSeconds(frameSeconds / 2, 1'000'000);
    return kNearEnd;
}

} // namespace

MediaTime MediaPlayerEngine::nearEndMargin() const
{
    if (isFFmpegActive()) {
        const auto info = ffmpegState_->mediaInfo();
        return info && info->hasVideo ? nearEndMarginFor(info->frameRate > 0 ? 1 / info->frameRate : 0) : kNearEnd;
    }
    return isVideoMedia() ? nearEndMarginFor(frameDuration().seconds()) : kNearEnd;
}

MediaTime MediaPlayerEngine::clampPlatform(const MediaTime& target) const
{
    const auto range = timeRange();
    if (!range)
        return target;
    // Never before the start, even for media shorter than the margin.
    const MediaTime latest = platform::max(range->start, range->end() - nearEndMargin());
    return platform::max(range->start, platform::min(target, latest));
}

MediaTime MediaPlayerEngine::clampPausedPlatform(const MediaTime& target) const
{
    const MediaTime t = clampPlatform(target);
    const auto range = timeRange();
    if (!range || !isVideoMedia())
        return t;
    MediaTime end;
    {
        std::lock_guard lock(positionMutex_);
        end = picturesEnd_;
    }
    // A reader started past the last picture gives none, and the picture on
    // screen would stay under the new position. The last picture may last
    // less than the hold-back from the media's end (a slideshow's last one a
    // tenth of a second): held back only a little from its end instead.
    if (!end.isNumeric() || end >= range->end()) {
        // An edit list may present the track a little past its last
        // picture's own end (a stream copy cut inside a group of pictures:
        // 35 ms at 23.976 fps), where a reader gives a black picture. A
        // target at or past the end goes back a frame at a time until a
        // picture starts within the frame before it: it then lies within
        // the last picture's own frame.
        const MediaTime frame = frameDuration();
        if (!(t < target) || !videoPath_ || !frame.isNumeric() || !(frame > MediaTime::zero))
            return t;
        constexpr int framesBack = 4;
        MediaTime at = t;
        for (int i = 0; i < framesBack && range->start < at; ++i) {
            if (videoPath_->filePictureBetween(at - frame, at) != false)
                return at;
            at = at - frame;
        }
        return t;
    }
    const MediaTime inside = platform::min(nearEndMargin(), MediaTime(1, 100));
    return platform::max(range->start, platform::min(t, end - inside));
}

MediaTime MediaPlayerEngine::clampFFmpeg(const MediaTime& target) const
{
    if (ffmpegState_)
        if (auto info = ffmpegState_->mediaInfo(); info && std::isfinite(info->duration))
            return platform::max(MediaTime::zero,
                                 platform::min(target, platform::max(MediaTime::zero,
                                                                     MediaTime::fromSeconds(info->duration, 1'000'000)
                                                                         - nearEndMargin())));
    return platform::max(MediaTime::zero, target);
}

void MediaPlayerEngine::captureAudioOnlyPosition()
{
    if (!isAudioOnlyPosition())
        return;
    const MediaTime position = MediaTime::fromSeconds(currentTime(), kTimescale);
    // The position holds from here on: the rest of the pause (the fade, the
    // readers made again) takes a while, during which the run's clock would
    // carry the read-out ahead of where playing goes on from.
    std::lock_guard lock(positionMutex_);
    lastVideoTimestamp_ = position;
    playbackStartHostTime_ = 0;
}

// MARK: - Reporting

void MediaPlayerEngine::report(const MediaError& error)
{
    if (auto d = delegate())
        d->engineDidEncounterError(*this, error);
}

bool MediaPlayerEngine::claimEndReport(std::int64_t generation)
{
    if (!isActive() || readerGeneration() != generation)
        return false;
    std::int64_t expected = endReportedGeneration_.load();
    do {
        if (expected == generation)
            return false;  // reported already
    } while (!endReportedGeneration_.compare_exchange_weak(expected, generation));
    return true;
}

void MediaPlayerEngine::reportEnd(std::int64_t generation)
{
    std::weak_ptr<MediaPlayerEngine> weak = weak_from_this();
    mainExecutor_->post([weak, generation] {
        auto self = weak.lock();
        if (!self || !self->claimEndReport(generation))
            return;
        self->setIsPlaying(false);
        {
            std::lock_guard lock(self->positionMutex_);
            self->reachedEnd_ = true;
        }
        if (self->isAudioOnlyPosition()) {
            const double end = self->duration();
            self->setLastVideoTimestamp(MediaTime::fromSeconds(std::max(end, 0.0), kTimescale));
        }
        if (auto d = self->delegate())
            d->engineDidFinishPlaying(*self);
    });
}

void MediaPlayerEngine::reportReadingFailure(std::int64_t generation, const platform::PlatformError& failure)
{
    const std::string reason = failure.userInfoString(platform::NSLocalizedFailureReasonErrorKey)
                                   .value_or(failure.localizedDescription());
    std::weak_ptr<MediaPlayerEngine> weak = weak_from_this();
    mainExecutor_->post([weak, generation, reason, code = failure.code()] {
        auto self = weak.lock();
        if (!self || !self->claimEndReport(generation))
            return;
        const double at = self->currentTime();
        self->log_.error("Reading stopped at %f seconds: %s", at, reason);
        // The sound read ahead of the failure is not heard on its own.
        self->advanceReaderGeneration();
        self->stopPlayerNode();
        self->setIsPlaying(false);
        {
            std::lock_guard lock(self->positionMutex_);
            self->reachedEnd_ = true;
        }
        platform::UserInfo info;
        info.emplace(std::string(platform::NSLocalizedDescriptionKey),
                     platform::format("The file cannot be read past %.2f s: %s", std::max(at, 0.0), reason));
        self->report(MediaError::playbackFailed(
                          MediaError::wrap(platform::PlatformError("MediaPlayerEngine", code, std::move(info)))));
    });
}

void MediaPlayerEngine::videoDidReachEnd(std::int64_t generation)
{
    if (readerGeneration() != generation || endReportedGeneration_.load() == generation)
        return;
    // A reader that failed ended short of the file's end: that is told, not
    // taken for the end. A file cut short under the player has simply ended
    // where its data now ends.
    const auto failure = videoPath_ && !fileCutShort() ? videoPath_->readingFailure() : std::nullopt;
    if (displayLink_)
        displayLink_->stop();
    if (videoPath_)
        videoPath_->cancelReading();
    // The native decoder's pictures decoded ahead stop as at a pause: left
    // running, a seek before the next play would start them again, and that
    // play's own start would throw away what they had decoded.
    if (isFFmpegActive())
        ffmpegState_->stopDecoding();
    if (failure)
        reportReadingFailure(generation, *failure);
    else
        reportEnd(generation);
}

bool MediaPlayerEngine::loopsAfter(const platform::media::AssetReader& reader) const
{
    if (!isLooping())
        return false;
    return reader.status() != platform::media::AssetReader::Status::failed || fileCutShort();
}

void MediaPlayerEngine::frameWasDisplayed(std::int64_t generation, const MediaTime& time)
{
    std::lock_guard lock(positionMutex_);
    displayedGeneration_ = generation;
    displayedTime_ = time;
}

platform::Executor::Work MediaPlayerEngine::pictureHandOver(std::shared_ptr<const platform::video::VideoImage> image,
                                                            std::int64_t generation, const MediaTime& shown,
                                                            std::optional<MediaTime> position)
{
    std::weak_ptr<MediaPlayerEngine> weak = weak_from_this();
    const MediaTime reported = position.value_or(shown);
    return [weak, image = std::move(image), generation, shown, reported] {
        auto self = weak.lock();
        if (!self || self->readerGeneration() != generation)
            return;  // a newer request moved on
        if (image) {
            if (auto view = self->metalView()) {
                view->displayImage(image);
                self->frameWasDisplayed(generation, shown);
            }
        }
        if (auto d = self->delegate())
            d->engineDidUpdateTime(*self, reported.seconds());
    };
}

void MediaPlayerEngine::showSeekPictureAndWait()
{
    std::shared_ptr<platform::media::PixelBuffer> picture;
    MediaTime shown;
    if (isFFmpegActive()) {
        auto landed = ffmpegState_->seekPictureAndTime();
        picture = std::move(landed.picture);
        shown = MediaTime::fromSeconds(landed.time, kFrameTimescale);
    } else if (videoPath_) {
        // Seconds without decoding progress before the wait is given up on.
        constexpr double progressLimit = 2.0;
        if (const auto sample = videoPath_->waitForFirstPicture(progressLimit)) {
            picture = sample->imageBuffer();
            shown = sample->pictureTime();
        }
    }
    if (!picture || !metalView())
        return;
    auto image = platform::video::VideoImage::make(std::move(picture));
    if (!image)
        return;
    image->prepareBGRA();  // here, never on the main thread
    runOnMainThreadAndWait(pictureHandOver(std::move(image), readerGeneration(), shown));
}

void MediaPlayerEngine::waitForPicturesAhead()
{
    // A sound started before any picture is decoded ahead outruns the
    // pictures from its first buffer, and those that fall behind are left
    // out. The bound keeps a machine that cannot decode them from holding
    // the start.
    const std::uint64_t bound = configuration_.prerollWaitMs * 1'000'000;
    const std::uint64_t start = hostTimeNow();
    log_.debug("play() - waiting for pictures decoded ahead");
    while (!ffmpegState_->waitForPicturesAhead(FFmpegRoute::picturesBeforeSound, std::chrono::milliseconds(5))) {
        if (!isActive() || hostTimeNow() - start >= bound) {
            log_.debug("play() - the sound starts before the pictures are decoded ahead");
            return;
        }
    }
}

double MediaPlayerEngine::pictureReach() const
{
    const double frame = frameDuration().seconds();
    return std::isfinite(frame) && frame > 0 ? std::min(frame, 1.0) : 0.0;
}

bool MediaPlayerEngine::isFarPast(const MediaTime& position, const MediaTime& picture) const
{
    // A microsecond's slack keeps a position one frame on from counting
    // short of it through rounding.
    return position.isNumeric() && picture.isNumeric()
        && (position - picture).seconds() >= pictureReach() - 1e-6;
}

void MediaPlayerEngine::keepClockPosition(const RunClock& clock, const MediaTime& taken,
                                          std::optional<MediaTime> next)
{
    const MediaTime shown = lastVideoTimestamp();
    const MediaTime reached = MediaTime::fromSeconds(clock.time, kFrameTimescale);
    if (!isFarPast(reached, shown))
        return;  // within the picture's own frame: the position names it
    // The screen is behind the clock (a later picture was taken but not
    // drawn, or the next one read was already due): the position stays the
    // picture's, so that it names what is seen.
    if (taken.isNumeric() && taken > shown)
        return;
    if (!videoPath_)
        return;
    // The pictures of a constant-rate stream stray up to 40 % of a frame
    // either way around their slots (a phone's): one timed early and the
    // next one timed late lie up to 1.8 frames of the stream's rate apart
    // (its shortest gap, the frame duration, is then well under a frame),
    // and a clock between them is still within the turn of the one on
    // screen, not in a stretch without pictures. The next picture is looked
    // for up to there. (Pictures far apart, a slideshow's or a timelapse's,
    // keep the position the clock reached between them.)
    constexpr double strayedGap = 1.8;
    constexpr double movingPictures = 0.1;  // 10 pictures a second or more
    const double nominal = nominalFrameDuration().seconds();
    const double spacing = std::isfinite(nominal) && nominal > 0 ? std::max(pictureReach(), nominal) : pictureReach();
    const MediaTime until = spacing <= movingPictures
        ? std::max(reached, MediaTime::fromSeconds(shown.seconds() + strayedGap * spacing, kFrameTimescale))
        : reached;
    if (next && next->isNumeric() && *next > shown && *next <= until)
        return;
    // The native decoder's pictures are decoded ahead: one it read after the
    // picture shown and by the clock (late, or waiting to be taken) is there.
    constexpr double sameMicrosecond = 1e-6;
    if (isFFmpegActive()
        && ffmpegState_->readPictureBetween(shown.seconds() + sameMicrosecond, until.seconds()))
        return;
    // Nothing read tells a stretch without pictures from pictures that are
    // merely late (decoding behind the clock, skipping to a key frame ahead
    // of it): the file does. Only where it holds no picture between the one
    // on screen and the clock does the position move on to the clock.
    if (videoPath_->filePictureBetween(shown, until) != false)
        return;
    setLastVideoTimestamp(reached);
}

void MediaPlayerEngine::keepDisplayedPosition(std::int64_t runGeneration)
{
    // Without a render view no frame is drawn: the position is the clock's.
    if (isAudioOnlyPosition() || !metalView())
        return;
    std::lock_guard lock(positionMutex_);
    // A later generation's picture (a step that landed as the pause halted
    // the run) was put on screen after the run's.
    if (displayedGeneration_ >= runGeneration && displayedTime_.isNumeric())
        lastVideoTimestamp_ = displayedTime_;
    else if (playbackStartPTS_.isNumeric())
        lastVideoTimestamp_ = playbackStartPTS_;  // nothing new was drawn: the frame it started from
}

// MARK: - Transport

void MediaPlayerEngine::stopPlayerNode()
{
    // The caller has advanced the generation: a refill still handing over a
    // buffer of the old one finishes first (and is emptied here) or finds
    // the generation moved and drops it.
    std::lock_guard lock(playerQueueMutex_);
    startNewRun();
    if (playerNode_)
        playerNode_->stop();
    scheduledBufferCount_.store(0);
}

void MediaPlayerEngine::play(Completion completion)
{
    // The sound output starts here, so that a meter tap installed right after
    // play() finds it running (it plays silence until the player node has
    // buffers); a failure is left to the transport, which reports it.
    // Seeking, reading and decoding wait their turn on the transport thread.
    if (audioEngine_ && isActive()) {
        try {
            startAudioEngine();
        } catch (const std::exception&) {
        }
    }
    // Decoding the steps do ahead of the next press would hold up the first
    // pictures played on a slow machine.
    {
        std::shared_ptr<EngineScrubbing> scrub;
        {
            std::lock_guard lock(referencesMutex_);
            scrub = scrubState_;
        }
        if (scrub)
            scrub->playbackStarting();
    }
    const std::uint64_t pausesBefore = pausesAsked_.load();
    runTransport([pausesBefore](const std::shared_ptr<MediaPlayerEngine>& self) {
        self->playInternal(false, pausesBefore);
    },
                 std::move(completion));
}

void MediaPlayerEngine::whenTransportDone(Completion completion)
{
    runTransport([](const std::shared_ptr<MediaPlayerEngine>&) {}, std::move(completion));
}

bool MediaPlayerEngine::playInternal(bool resuming, std::uint64_t pausesBefore)
{
    const auto overtaken = [&] { return pausesAsked_.load() != pausesBefore; };
    if (!isActive() || overtaken())
        return false;
    if (!resuming && isPlaying()) {
        log_.debug("play() - already playing");
        return true;
    }
    bool restart = false;
    MediaTime last;
    MediaTime readerStart;
    {
        std::lock_guard lock(positionMutex_);
        if (reachedEnd_) {
            // Played again after the natural end: from the beginning.
            reachedEnd_ = false;
            restart = true;
            lastVideoTimestamp_ = timeRange_ ? timeRange_->start : MediaTime::zero;
        }
        last = lastVideoTimestamp_;
        readerStart = readerStartTime_;
    }
    endOfDataGeneration_.store(-1);
    const double positionDiff = (last - readerStart).seconds();
    log_.debug("play() - lastVideoTimestamp=%fs, readerStartTime=%fs, positionDiff=%fs", last.seconds(),
               readerStart.seconds(), positionDiff);
    const bool moved = readersAtSteppedFrame_.load() ? last != readerStart : std::abs(positionDiff) > 0.1;
    bool readersMade = false;
    if ((restart || readersReleased_.load() || moved) && resolvedURL_ && !isFFmpegActive()) {
        advanceReaderGeneration();
        try {
            // Straight after steps forward (before the window's clean-up
            // after them), the video reader they read from stands at the
            // picture on screen: playing goes on from it.
            if (!restart && keepReaderAtSteppedPicture(last)) {
                log_.debug("play() - the video reader stands at the picture stepped to, kept");
            } else {
                log_.debug("play() - position changed by %fs since readers created, recreating", positionDiff);
                recreateReaders(last, *resolvedURL_);
                readersMade = true;
            }
        } catch (const std::exception& e) {
            const auto error = std::current_exception();
            log_.error("play() - failed to recreate readers: %s", platform::localizedDescription(error));
            setIsPlaying(false);
            report(MediaError::readerCreationFailed(error));
            return false;
        }
    }
    if (!isActive())
        return false;  // stopped meanwhile: the stop's teardown comes next
    {
        const std::uint64_t now = hostTimeNow();
        std::lock_guard lock(positionMutex_);
        playbackStartHostTime_ = now;
        playbackStartPTS_ = lastVideoTimestamp_;
        // The platform route's sound starts where its reader does.
        audioClockOrigin_ = isFFmpegActive() ? lastVideoTimestamp_ : readerStartTime_;
        ++playbackEpoch_;
    }

    auto startAudio = [this] {
        if (!isActive())
            return;
        try {
            startAudioEngine();
            log_.debug("play() - audioEngine started, now calling playerNode.play()");
            if (playerNode_) {
                playerNode_->play();
                log_.debug("play() - playerNode.play() called, isPlaying: %{bool}d", playerNode_->isPlaying());
            }
        } catch (const std::exception&) {
            const auto e = MediaError::audioEngineFailed(std::current_exception());
            log_.error("play() - ERROR: %s", platform::localizedDescription(e.underlyingError()));
            if (e.severity() == ErrorSeverity::critical)
                report(e);
        }
    };

    const bool ffmpeg = isFFmpegActive();
    if (ffmpeg) {
        log_.debug("play() - Starting FFmpeg decoding from %fs", last.seconds());
        // The generation moves first, so completions flushed by the stop
        // belong to the old position and are ignored.
        advanceReaderGeneration();
        stopPlayerNode();
        ffmpegState_->seek(last.seconds());
        if (ffmpegState_->hasAudio())
            log_.debug("play() - FFmpeg: primed %ld audio packets after seek", ffmpegState_->primeAudioAfterSeek());
        ffmpegState_->startDecoding();
        if (audioEngine_ && ffmpegState_->hasAudio()) {
            log_.debug("play() - FFmpeg: pre-scheduling audio buffers before DisplayLink");
            markNeedsFadeIn();
            ffmpegState_->preScheduleFFmpegAudioBuffers();
            // After a seek the screen still shows the old position: the sound
            // of the new one waits for its first picture.
            if (resuming) {
                showSeekPictureAndWait();
                // A stop can land while the picture is waited for: it has
                // torn down what was set up above, and nothing may restart.
                if (!isActive())
                    return false;
            }
            waitForPicturesAhead();
        }
    }
    if (readersMade && videoPath_ && isVideoMedia()) {
        // A reader made just now decodes its first picture from here on (a
        // large one takes a good part of a second), where one a pause made
        // had it decoded while paused. Sound started meanwhile runs ahead
        // of the pictures from its first buffer, and those that fall behind
        // it are left out: the run starts once that picture is there.
        constexpr double progressLimit = 2.0;  // seconds without decoding progress
        if (!videoPath_->hasFirstPicture(progressLimit))
            log_.debug("play() - the sound starts before the first picture is decoded");
    }
    // From the check to the start, no pause halts the run: it finds the run
    // started and halts it, or this finds it asked for and starts nothing
    // (the pause that overtook this play is carried out next).
    std::lock_guard halting(haltMutex_);
    if (!isActive())
        return false;
    if (overtaken()) {
        log_.debug("play() - a pause asked for meanwhile: not starting");
        return false;
    }
    if (ffmpeg && audioEngine_ && ffmpegState_->hasAudio())
        startAudio();
    if (!ffmpeg && playerNode_ && playerNode_->isPlaying()) {
        // The player still runs the sound of an earlier play that ended with
        // the media (a pause or a seek would have stopped it), and the
        // sound's clock counts the frames of the player's run: that run ends
        // here, so that the clock counts from where this play starts, as the
        // FFmpeg route's plays do.
        advanceReaderGeneration();
        stopPlayerNode();
    }
    {
        // The steady clock starts with the pictures, after any wait above
        // for the first ones.
        const std::uint64_t now = hostTimeNow();
        std::lock_guard lock(positionMutex_);
        playbackStartHostTime_ = now;
    }
    if (displayLink_)
        displayLink_->start();
    if (!audioEngine_) {
        log_.debug("play() - NO audioEngine!");
    } else if (!ffmpeg) {
        log_.debug("play() - audioEngine exists (non-FFmpeg), starting audio setup");
        markNeedsFadeIn();
        preScheduleInitialBuffers();
        startAudio();
    }
    setIsPlaying(true);
    log_.debug("play() - Playback started, volume: %f", static_cast<double>(volume()));
    return true;
}

void MediaPlayerEngine::runTransport(TransportWork work, Completion completion)
{
    const std::shared_ptr<TransportSequence> sequence = transport_;
    {
        std::lock_guard lock(sequence->mutex);
        sequence->pending.push_back({std::move(work), std::move(completion)});
        if (sequence->busy)
            return;  // the running drain takes it in turn
        sequence->busy = true;
    }
    std::weak_ptr<MediaPlayerEngine> weak = weak_from_this();
    platform::Executor* executor = mainExecutor_;
    // Runs the requests queued meanwhile, in order, on the transport thread.
    transportQueue_.async([sequence, weak, executor] {
        const platform::StopScope scope(sequence->stop.get_token());
        for (;;) {
            TransportSequence::Request request;
            {
                std::lock_guard lock(sequence->mutex);
                if (sequence->pending.empty()) {
                    sequence->busy = false;
                    sequence->idle.notify_all();
                    return;
                }
                request = std::move(sequence->pending.front());
                sequence->pending.pop_front();
            }
            if (auto self = weak.lock())
                request.work(self);
            if (request.completion)
                executor->post(std::move(request.completion));
        }
    });
}

void MediaPlayerEngine::waitForDisplayLinkDrain()
{
    const std::uint64_t ms = configuration_.displayLinkDrainWaitMs;
    if (ms > 0) {
        // Cut short by stop(): nothing is drawn any more.
        const std::shared_ptr<TransportSequence> sequence = transport_;
        std::unique_lock lock(sequence->mutex);
        sequence->mainPassed.wait_for(lock, std::chrono::milliseconds(std::min<std::uint64_t>(ms, 3'600'000)),
                                      [&] { return sequence->closing.load(); });
    }
    // One pass through the main thread: frame hand-overs queued there before
    // now run first and find the generation changed.
    runOnMainThreadAndWait({});
}

void MediaPlayerEngine::runOnMainThreadAndWait(platform::Executor::Work work)
{
    const std::shared_ptr<TransportSequence> sequence = transport_;
    auto passed = std::make_shared<bool>(false);  // guarded by the sequence's mutex
    mainExecutor_->post([sequence, passed, work = std::move(work)] {
        if (work)
            work();
        {
            std::lock_guard lock(sequence->mutex);
            *passed = true;
        }
        sequence->mainPassed.notify_all();
    });
    // Woken by the pass, or by stop(): after the event loop has ended the
    // pass never comes.
    std::unique_lock lock(sequence->mutex);
    sequence->mainPassed.wait(lock, [&] { return *passed || sequence->closing.load(); });
}

void MediaPlayerEngine::pause(Completion completion)
{
    haltNow(false);
    runTransport([](const std::shared_ptr<MediaPlayerEngine>& self) { self->pauseNow(false); }, std::move(completion));
}

void MediaPlayerEngine::pauseForScrubbing(Completion completion)
{
    haltNow(true);
    runTransport([](const std::shared_ptr<MediaPlayerEngine>& self) { self->pauseNow(true); }, std::move(completion));
}

void MediaPlayerEngine::haltNow(bool forScrubbing)
{
    // A play (or a seek that resumes playing) asked for before this pause
    // and still under way starts nothing from now on.
    ++pausesAsked_;
    std::lock_guard halting(haltMutex_);
    if (!isActive() || !isPlaying() || halted_.load())
        return;
    Halt halt;
    captureAudioOnlyPosition();
    if (!isAudioOnlyPosition())
        halt.clock = runClock();
    // The frame clock takes no more pictures: a tick under way finds this
    // before it reads, or its picture finds the generation moved on below.
    halted_.store(true);
    if (halt.clock) {
        // The run ends here: the rest of the pause takes a while, during
        // which the position holds.
        std::lock_guard lock(positionMutex_);
        playbackStartHostTime_ = 0;
    }
    halt.runGeneration = readerGeneration();
    advanceReaderGeneration();
    // The sound ends at the press; a pause's short fade keeps it from
    // clicking (a drag has no time to lose).
    if (!forScrubbing)
        fadeOutAudio();
    else if (audioEngine_)
        audioEngine_->mainMixerNode()->setOutputVolume(0);
    stopPlayerNode();
    restoreAudioVolume();
    bool transportBusy = false;
    {
        std::lock_guard lock(transport_->mutex);
        transportBusy = transport_->busy;
    }
    halt.next = videoPath_ ? videoPath_->nextPictureTime() : std::nullopt;
    // Only the readers of a run under way, not those a request (a seek)
    // is making meanwhile.
    if (videoPath_ && isVideoMedia() && !isFFmpegActive() && !transportBusy) {
        // A picture being decoded for the frame clock (the first of a
        // reader decodes from its key frame: seconds of a 4K picture group
        // on a slow machine) ends at its next packet instead of holding up
        // the rest of the pause; the pause makes the readers again where
        // the picture on screen is.
        videoPath_->cancelReading();
        readersReleased_.store(true);
    }
    halt_ = halt;
}

void MediaPlayerEngine::pauseNow(bool forScrubbing)
{
    if (!isActive())
        return;
    std::optional<Halt> halt;
    {
        std::lock_guard halting(haltMutex_);
        halt = std::exchange(halt_, std::nullopt);
    }
    // The run the call halted, unless a seek that was to resume it has
    // given up resuming (it had not started again when the pause came).
    const bool wasPlaying = halt && isPlaying();
    if (displayLink_)
        displayLink_->stop();
    halted_.store(false);
    // The frame clock has stopped: this is the last picture it took.
    const MediaTime taken = lastVideoTimestamp();
    // A halted run's work was let go at the call already.
    if (!halt)
        advanceReaderGeneration();
    if (!forScrubbing)
        log_.debug("pause: before drain, lastVideoTimestamp=%fs", lastVideoTimestamp().seconds());
    waitForDisplayLinkDrain();
    // Every frame of the run has now been drawn or dropped.
    if (wasPlaying) {
        keepDisplayedPosition(halt->runGeneration);
        if (halt->clock)
            keepClockPosition(*halt->clock, taken, halt->next);
    }
    if (forScrubbing) {
        stopPlayerNode();
        if (isFFmpegActive())
            ffmpegState_->stopDecoding();
        setIsPlaying(false);
        return;
    }
    log_.debug("pause: after drain, lastVideoTimestamp=%fs", lastVideoTimestamp().seconds());
    // The sound stopped at the call (a pause that found nothing playing
    // may still meet buffers a play that it overtook queued).
    stopPlayerNode();
    if (audioEngine_)
        restoreAudioVolume();
    if (isFFmpegActive()) {
        log_.debug("pause() - Stopping FFmpeg decoding at %fs", lastVideoTimestamp().seconds());
        ffmpegState_->stopDecoding();
        setIsPlaying(false);
        log_.info("Playback paused (FFmpeg)");
        return;
    }
    const std::int64_t g = readerGeneration();
    readerIOQueue_.sync([&] {
        if (readerGeneration() != g || !isActive()) {
            log_.debug("pause: skipping reader recreation (generation changed)");
            return;
        }
        if (!resolvedURL_)
            return;
        try {
            recreateReaders(lastVideoTimestamp(), *resolvedURL_);
        } catch (const std::exception&) {
            const auto error = std::current_exception();
            log_.error("Failed to recreate readers: %s", platform::localizedDescription(error));
            report(MediaError::readerCreationFailed(error));
        }
    });
    setIsPlaying(false);
    log_.info("Playback paused");
    // The last pictures shown answer the first steps back.
    if (wasPlaying)
        scrubState()->playbackPaused(*this);
}

void MediaPlayerEngine::seek(double seconds, Completion completion)
{
    const std::uint64_t asked = ++seeksAsked_;
    const std::uint64_t pausesBefore = pausesAsked_.load();
    runTransport(
        [seconds, asked, pausesBefore](const std::shared_ptr<MediaPlayerEngine>& self) {
            // A seek asked for after this one takes the engine on from where
            // this one would only pass through: it is left out.
            if (self->seeksAsked_.load() != asked)
                return;
            self->seekNow(seconds, pausesBefore);
        },
        std::move(completion));
}

void MediaPlayerEngine::seekNow(double seconds, std::uint64_t pausesBefore)
{
    if (!isActive())
        return;
    if (resolvedURL_ && isRawElementaryStreamExtension(*resolvedURL_)) {
        log_.info("Seek disabled for raw elementary stream: %s", resolvedURL_->lastPathComponent());
        return;
    }
    const MediaTime target = MediaTime::fromSeconds(seconds, kTimescale);
    const bool wasPlaying = isPlaying();
    // While paused, the position is the frame on screen.
    const MediaTime onScreen = lastVideoTimestamp();
    if (wasPlaying) {
        if (displayLink_)
            displayLink_->stop();
        waitForDisplayLinkDrain();
        fadeOutAudio();
    }
    // Before the player node is stopped: its flushed completions
    // carry the old generation and are ignored.
    advanceReaderGeneration();
    if (wasPlaying) {
        stopPlayerNode();
        if (audioEngine_)
            restoreAudioVolume();
        if (isFFmpegActive())
            ffmpegState_->stopDecoding();
    }
    {
        std::lock_guard lock(positionMutex_);
        reachedEnd_ = false;
    }
    if (isFFmpegActive()) {
        MediaTime t = clampFFmpeg(target);
        const bool pastTheEnd = t < target;
        ffmpegState_->seek(t.seconds());
        // A file cut short under the player holds nothing from where its
        // data now ends: the decoder lands on no picture, or on the last one
        // it still finds, well before the target.
        if (const auto info = ffmpegState_->mediaInfo(); info && info->hasVideo && fileCutShort()) {
            const auto landed = ffmpegState_->seekPictureAndTime();
            const double reach = std::max(2 * frameDuration().seconds(), 0.5);
            if (!landed.picture || landed.time + reach < t.seconds())
                return failSeek(wasPlaying, std::make_exception_ptr(shorterThanOpenedError(*resolvedURL_)));
        }
        // Held back from the end, a target a whole frame or more past the
        // picture it landed on lies beyond the last picture (the file ends
        // with its sound): the position is that picture's, not a frame after
        // it. (Between pictures far apart the target stays the position.)
        if (const auto info = ffmpegState_->mediaInfo(); pastTheEnd && info && info->hasVideo && info->frameRate > 0) {
            const double landed = ffmpegState_->currentTime();
            if (std::isfinite(landed) && landed >= 0 && t.seconds() - landed >= 1 / info->frameRate)
                t = MediaTime::fromSeconds(landed, 1'000'000);
        }
        resetClock(t);
        resumeOrPresent(wasPlaying, pausesBefore, t, onScreen);
        log_.info("FFmpeg seeked to %f seconds", t.seconds());
        return;
    }
    if (!timeRange() || !resolvedURL_) {
        if (wasPlaying)
            setIsPlaying(false);
        return;
    }
    const MediaTime t = wasPlaying ? clampPlatform(target) : clampPausedPlatform(target);
    if (!isActive())
        return;  // stopped while the frame clock drained
    std::exception_ptr failure;
    readerIOQueue_.sync([&] {
        try {
            recreateReaders(t, *resolvedURL_);
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
    });
    // A file cut short under the player holds nothing from where its data
    // now ends, and no reader opens it at all once its index went with its
    // end: a seek there says so, as a failed seek does.
    if (fileCutShort() && (failure || (isVideoMedia() && videoPath_ && !videoPath_->hasFirstPicture(2.0))))
        failure = std::make_exception_ptr(shorterThanOpenedError(*resolvedURL_));
    if (failure)
        return failSeek(wasPlaying, failure);
    // The sound waits for the first picture of the new position.
    if (wasPlaying)
        showSeekPictureAndWait();
    resetClock(t);
    resumeOrPresent(wasPlaying, pausesBefore, t, onScreen);
    log_.info("Seeked to %f seconds", t.seconds());
}

void MediaPlayerEngine::failSeek(bool wasPlaying, const std::exception_ptr& failure)
{
    log_.error("Seek failed: %s", platform::localizedDescription(failure));
    // Stopped, so not playing.
    if (wasPlaying)
        setIsPlaying(false);
    report(MediaError::seekFailed(failure));
}

bool MediaPlayerEngine::fileCutShort() const
{
    const auto opened = resolvedURL_ ? resolvedURL_->openedFile() : nullptr;
    return opened && opened->isShorterThanOpened();
}

void MediaPlayerEngine::resumeOrPresent(bool wasPlaying, std::uint64_t pausesBefore, const MediaTime& position,
                                        std::optional<MediaTime> onScreen)
{
    if (!wasPlaying)
        presentPausedPosition(position, onScreen, true);
    else if (!playInternal(true, pausesBefore))
        setIsPlaying(false);
}

void MediaPlayerEngine::presentPausedPosition(const MediaTime& position, std::optional<MediaTime> onScreen,
                                              bool keepPosition)
{
    const std::int64_t generation = readerGeneration();
    std::shared_ptr<platform::media::PixelBuffer> picture;
    MediaTime shown = position;
    // Nothing decodes at the position: the picture on screen stays, and the
    // engine goes back to it, so that it, the position and what the window
    // names agree (and playback starts from there).
    const auto keepOnScreen = [&] {
        if (!onScreen || !onScreen->isNumeric() || MediaTime::compare(*onScreen, position) == 0)
            return;
        log_.info("Nothing to show at %f seconds; staying at %f seconds", position.seconds(), onScreen->seconds());
        if (isFFmpegActive()) {
            ffmpegState_->seek(onScreen->seconds());
        } else if (resolvedURL_) {
            bool failed = false;
            readerIOQueue_.sync([&] {
                try {
                    recreateReaders(*onScreen, *resolvedURL_);
                } catch (const std::exception&) {
                    failed = true;
                }
            });
            if (failed)
                return;
        }
        resetClock(*onScreen);
        presentPausedPosition(*onScreen);
    };
    if (isFFmpegActive()) {
        const auto info = ffmpegState_->mediaInfo();
        if (info && info->hasVideo) {
            // The picture the decoder landed on; playback starts from it.
            picture = ffmpegState_->seekPicture();
            if (!picture)
                return keepOnScreen();
            shown = MediaTime::fromSeconds(ffmpegState_->currentTime(), kFrameTimescale);
        }
    } else if (isVideoMedia()) {
        // The reader's first frame is the picture covering the position;
        // playback goes on from the frame after it.
        auto sample = videoPath_ ? videoPath_->takeNextFrame() : nullptr;
        if (!sample || !sample->imageBuffer())
            return keepOnScreen();
        picture = sample->imageBuffer();
        if (sample->pictureTime().isNumeric())
            shown = sample->pictureTime();
    }
    // A seek's position is its target, the picture the latest one at or
    // before it: between pictures far apart the position moves on while the
    // picture stays, so that the next relative seek counts from the target.
    // Within the picture's own frame the seek lands on the picture's time,
    // and a picture after the target (before the first one) names itself.
    const bool named = keepPosition && picture && shown <= position && isFarPast(position, shown);
    std::shared_ptr<const platform::video::VideoImage> image;
    if (picture) {
        if (!named)
            setLastVideoTimestamp(shown);
        image = platform::video::VideoImage::make(std::move(picture));
        if (!image)
            return;
        // Converted here, on the transport thread, so that drawing finds it ready.
        image->prepareBGRA();
    }
    mainExecutor_->post(pictureHandOver(std::move(image), generation, shown, named ? position : shown));
}

void MediaPlayerEngine::prepareForPlaybackAfterScrub(double seconds, Completion completion)
{
    // The precise seek and the picture it lands on are made on the transport
    // thread, after a pause still on its way.
    const std::uint64_t pausesBefore = pausesAsked_.load();
    runTransport([seconds, pausesBefore](const std::shared_ptr<MediaPlayerEngine>& self) {
        self->prepareNow(seconds, pausesBefore);
    },
                 std::move(completion));
}

void MediaPlayerEngine::prepareNow(double seconds, std::uint64_t pausesBefore)
{
    if (!isActive())
        return;
    if (isPlaying()) {
        // The pause for the scrub never came: reposition the playing engine.
        seekNow(seconds, pausesBefore);
        return;
    }
    const MediaTime target = MediaTime::fromSeconds(seconds, kTimescale);
    {
        std::lock_guard lock(positionMutex_);
        reachedEnd_ = false;
    }
    if (isFFmpegActive()) {
        const MediaTime t = clampFFmpeg(target);
        advanceReaderGeneration();
        ffmpegState_->seek(t.seconds());
        resetClock(t);
        // A drag that ended while its last frame was still being decoded
        // left an older frame on screen: show the one playback starts from,
        // so the picture, the timecode and the position agree.
        presentPausedPosition(t);
        log_.info("Prepared FFmpeg for playback after scrub at %f seconds", t.seconds());
        return;
    }
    if (!resolvedURL_ || !timeRange())
        return;
    const MediaTime t = clampPausedPlatform(target);
    advanceReaderGeneration();
    readerIOQueue_.sync([&] {
        try {
            recreateReaders(t, *resolvedURL_);
        } catch (const std::exception&) {
            const auto error = std::current_exception();
            log_.error("Failed to prepare for playback: %s", platform::localizedDescription(error));
            report(MediaError::scrubbingFailed(error));
        }
    });
    resetClock(t);
    // As on the FFmpeg route: the drag's last frame may have been dropped
    // unshown, so show the one playback starts from.
    presentPausedPosition(t);
    log_.info("Prepared for playback after scrub at %f seconds", t.seconds());
}

void MediaPlayerEngine::stop()
{
    // For good: waits for the main thread give up, and every request carried
    // out from now on finds the engine stopped and starts nothing.
    const std::shared_ptr<TransportSequence> sequence = transport_;
    log_.debug("stop: stopping for good");
    // Whatever of the engine is still under way is waited for this long in
    // all: a read of the file that the kernel holds (a FIFO, a share that no
    // longer answers) is given up, never waited on without end.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    {
        std::lock_guard lock(sequence->mutex);
        sequence->closing.store(true);
        if (sequence->stopDeadline)
            deadline = std::min(deadline, *sequence->stopDeadline);
        else
            sequence->stopDeadline = deadline;
    }
    sequence->mainPassed.notify_all();
    sequence->stop.request_stop();
    // A scrub or step decode under way stops now, not once the engine is let
    // go: it ends while the transport and the sound end below, instead of
    // after them.
    std::shared_ptr<EngineScrubbing> scrubbing;
    {
        std::lock_guard lock(referencesMutex_);
        scrubbing = scrubState_;
    }
    if (scrubbing)
        scrubbing->cancel();
    // At once, what plays goes quiet.
    setActive(false);
    advanceReaderGeneration();
    // A read of the FFmpeg route under way (a run of bytes without packets
    // takes seconds) ends now: what waits for it below need not.
    if (ffmpegState_)
        ffmpegState_->giveUp();
    // A picture still being read (the first one of a reader, a 4K frame)
    // ends at its next packet, and with it a tick of the frame clock that
    // waits for it, which stopping the display link waits for.
    if (videoPath_)
        videoPath_->cancelReading();
    // A tick may be held in a read all the same: it is given up, and finds
    // the engine stopped should it ever return.
    if (displayLink_ && !displayLink_->stopWithin(deadline))
        log_.error("stop: a display link tick is still under way");
    if (audioEngine_)
        audioEngine_->stop();
    log_.debug("stop: the display link and the sound are stopped");
    setLastVideoTimestamp(MediaTime::zero);
    setIsPlaying(false);
    // The rest in turn with the transport: a request still being carried out
    // may start the sound or the display link, or make readers, after the
    // lines above; this ends whatever it started once it is done.
    runTransport(
        [](const std::shared_ptr<MediaPlayerEngine>& self) {
            self->stopPlaybackInternal();
            self->setLastVideoTimestamp(MediaTime::zero);
            self->setIsPlaying(false);
        },
        {});
    if (!transportQueue_.isCurrent()) {
        // The request under way ends after its current step, the teardown
        // above runs after it; both are waited for (a bounded time), so
        // nothing of the engine runs on after its owner let it go.
        {
            std::unique_lock lock(sequence->mutex);
            if (!sequence->idle.wait_until(lock, deadline, [&] { return !sequence->busy; }))
                log_.error("stop: a transport request is still under way");
        }
        log_.debug("stop: the transport is done");
        // A refill or read that a request queued holds the engine while it
        // runs: it finds the engine stopped and ends at once, and is waited
        // for too, so that none of it holds the engine once stop() returns.
        // The refills first: they read through the reader queue.
        for (platform::DispatchQueue* queue : {&bufferSchedulingQueue_, &readerIOQueue_})
            if (!passedQueuedWork(*queue, deadline))
                log_.error("stop: work on %s is still under way", queue->label());
    }
}

void MediaPlayerEngine::stopPlaybackInternal()
{
    tornDown_.store(true);
    setActive(false);
    advanceReaderGeneration();
    if (displayLink_)
        displayLink_->stop();
    stopPlayerNode();
    if (audioEngine_)
        audioEngine_->stop();
    clearAudioReader(true);
    if (videoPath_) {
        videoPath_->cancelReading();
        videoPath_->resetFrameClock();
    }
    {
        std::lock_guard lock(positionMutex_);
        audioLoopOffset_ = 0;
    }
    if (isFFmpegActive())
        ffmpegState_->stopDecoding();
    letGoOfHeldPictures();
    log_.info("Playback stopped");
}

void MediaPlayerEngine::letGoOfHeldPictures()
{
    std::vector<VideoPath::HeldPicture> held;
    std::lock_guard lock(positionMutex_);
    steppedBackTo_ = MediaTime::invalid;
    pictureAfterStepBack_ = MediaTime::invalid;
    held.swap(heldAfterStepBack_);
}

void MediaPlayerEngine::recreateReaders(const MediaTime& startTime, const platform::Url& url)
{
    // The pictures a step back held come before the reader let go here: a
    // new one (a seek, a drag's end, a play from elsewhere) has no use for
    // them, and they are up to 96 MB.
    letGoOfHeldPictures();
    {
        std::lock_guard lock(positionMutex_);
        readerStartTime_ = startTime;
    }
    readersReleased_.store(false);
    readersAtSteppedFrame_.store(false);
    if (videoPath_)
        videoPath_->cancelReading();
    clearAudioReader(true);
    if (!holder_)
        return;
    if (isVideoMedia() && videoPath_)
        videoPath_->createVideoReaderSync(url, startTime);
    if (holder_->descriptor().hasAudio())
        createAudioReader(url, startTime);
}

void MediaPlayerEngine::displayFirstFrame()
{
    if (hasDisplayedFirstFrame_.load())
        return;
    if (!metalView()) {
        log_.debug("displayFirstFrame: metalView is nil, skipping");
        return;
    }
    if (isVideoMedia() || isFFmpegActive()) {
        hasDisplayedFirstFrame_.store(true);
        const bool ffmpeg = isFFmpegActive();
        log_.debug("displayFirstFrame: displaying first frame, isUsingFFmpeg=%{bool}d, ffmpegState.isActive=%{bool}d",
                   ffmpeg, ffmpeg);
        std::weak_ptr<MediaPlayerEngine> weak = weak_from_this();
        auto shown = [weak] {
            if (auto self = weak.lock())
                self->firstPictureWasShown();
        };
        // The playback reader decodes its first picture ahead anyway: shown
        // from there, no second decoder starts for it.
        if (!ffmpeg && videoPath_ && videoPath_->showFirstPicture(shown))
            return;
        platform::Logger log = log_;
        scrubToTime(MediaTime::fromSeconds(0, kTimescale),
                    [log, shown](std::shared_ptr<const platform::video::VideoImage>) {
                        log.debug("displayFirstFrame: first frame displayed");
                        shown();
                    });
    } else {
        log_.debug("displayFirstFrame: not video and not using FFmpeg, skipping");
    }
}

void MediaPlayerEngine::whenFirstPictureShown(Completion shown)
{
    {
        std::lock_guard lock(firstPictureMutex_);
        if (!firstPictureShown_ && (isVideoMedia() || isFFmpegActive())) {
            firstPictureWaiters_.push_back(std::move(shown));
            return;
        }
    }
    mainExecutor_->post(std::move(shown));
}

void MediaPlayerEngine::firstPictureWasShown()
{
    std::vector<Completion> waiters;
    {
        std::lock_guard lock(firstPictureMutex_);
        firstPictureShown_ = true;
        waiters.swap(firstPictureWaiters_);
    }
    for (auto& waiter : waiters)
        mainExecutor_->post(std::move(waiter));
}

void MediaPlayerEngine::scrubToTime(const MediaTime& time, EngineScrubbing::Completion completion)
{
    log_.debug("scrubToTime called: %fs", time.seconds());
    if (!resolvedURL_) {
        log_.error("scrubToTime: resolvedURL is nil");
        if (completion)
            completion(nullptr);
        return;
    }
    scrubState()->scrubToTime(*this, time, std::move(completion));
}

} // namespace LumivexFeature
