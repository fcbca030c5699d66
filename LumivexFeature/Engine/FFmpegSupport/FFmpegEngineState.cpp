#include "LumivexFeature/Engine/FFmpegSupport/FFmpegEngineState.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>

#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Video/VideoImage.h"
#include "ZOZEZizaz/Public/FFmpegError.h"

namespace LumivexFeature {

using platform::MediaTime;
using platform::media::PixelBuffer;
namespace audio = platform::audio;

namespace {

// Frame requests are passed on in microseconds, the decoder's own unit.
constexpr std::int32_t kRequestTimescale = 1'000'000;
constexpr std::int32_t kTimescale = 600;

MediaTime requestTime(double seconds)
{
    return MediaTime::fromSeconds(seconds, kRequestTimescale);
}

} // namespace

void installFFmpegRoute()
{
    installFFmpegRoute(nullptr);
}

void installFFmpegRoute(std::shared_ptr<ZOZEZizaz::NativeCoreApi> nativeCore)
{
    FFmpegRoute::setFactory([nativeCore](const std::weak_ptr<MediaPlayerEngine>& engine) {
        return std::make_shared<FFmpegEngineState>(engine, nativeCore);
    });
}

FFmpegEngineState::FFmpegEngineState(std::weak_ptr<MediaPlayerEngine> engine,
                                     std::shared_ptr<ZOZEZizaz::NativeCoreApi> nativeCore)
    : engine_(std::move(engine))
    , nativeCore_(std::move(nativeCore))
{
}

FFmpegEngineState::~FFmpegEngineState()
{
    // The feed's thread is gone before anything it reads is.
    feed_.stop();
}

std::shared_ptr<MediaPlayerEngine> FFmpegEngineState::engine() const
{
    return engine_.lock();
}

// MARK: - State

void FFmpegEngineState::initialize(const platform::Url& url, const ZOZEZizaz::DecoderConfiguration& configuration)
{
    std::lock_guard lock(lock_);
    if (bridge_)
        bridge_->invalidate();
    bridge_ = std::make_shared<FFmpegDecoderBridge>(url, configuration, nativeCore_);
    log_.info("FFmpegEngineState initialized for: %s", url.lastPathComponent());
}

void FFmpegEngineState::prepare()
{
    const auto b = bridge();
    if (!b)
        throw ZOZEZizaz::FFmpegError::invalidHandle();
    b->prepare();
    {
        std::lock_guard lock(lock_);
        isActive_.store(true);
    }
    log_.info("FFmpegEngineState prepared");
}

void FFmpegEngineState::giveUp()
{
    if (const auto current = bridge())
        current->interrupt();
}

void FFmpegEngineState::invalidate()
{
    feed_.stop();
    {
        std::lock_guard lock(frameMutex_);
        seekPicture_.reset();
    }
    {
        std::lock_guard lock(lock_);
        isActive_.store(false);
        if (bridge_)
            bridge_->invalidate();
        bridge_.reset();
    }
    log_.info("FFmpegEngineState invalidated");
}

std::shared_ptr<FFmpegDecoderBridge> FFmpegEngineState::bridge() const
{
    std::lock_guard lock(lock_);
    return bridge_;
}

bool FFmpegEngineState::isActive() const
{
    return isActive_.load();
}

std::optional<FFmpegRoute::MediaInfo> FFmpegEngineState::mediaInfo() const
{
    const auto info = ffmpegMediaInfo();
    if (!info)
        return std::nullopt;
    MediaInfo out;
    out.duration = info->duration();
    if (!info->videoTracks().empty()) {
        const auto& track = info->videoTracks().front();
        out.hasVideo = true;
        out.frameRate = track.frameRate();
        out.videoCodec = track.codec().name();
    }
    return out;
}

// The queries below copy the bridge under the lock and ask it outside: the
// main thread asks them, and a decode on another thread may hold the
// decoder for seconds.
std::optional<ZOZEZizaz::FFmpegMediaInfo> FFmpegEngineState::ffmpegMediaInfo() const
{
    const auto b = bridge();
    return b ? b->mediaInfo() : std::nullopt;
}

bool FFmpegEngineState::hasVideo() const
{
    const auto info = ffmpegMediaInfo();
    return info && !info->videoTracks().empty();
}

bool FFmpegEngineState::hasAudio() const
{
    const auto b = bridge();
    return b && b->hasAudio();
}

std::int64_t FFmpegEngineState::audioSampleRate() const
{
    const auto b = bridge();
    return b ? b->audioSampleRate() : 0;
}

std::int64_t FFmpegEngineState::audioChannels() const
{
    const auto b = bridge();
    return b ? b->audioChannels() : 0;
}

double FFmpegEngineState::currentTime() const
{
    if (feed_.isRunning())
        return handedOutTime_.load();  // the decoder itself is ahead
    const auto b = bridge();
    return b ? b->currentTime() - videoOrigin_.load() : 0;
}

std::optional<ZOZEZizaz::FFmpegAudioFrame> FFmpegEngineState::getNextAudioFrame()
{
    const auto b = bridge();
    return b ? b->getNextAudioFrame() : std::nullopt;
}

std::shared_ptr<PixelBuffer> FFmpegEngineState::getFrame(double seconds, double tolerance)
{
    return pictureAt(seconds, tolerance).picture;
}

template <class Request>
auto FFmpegEngineState::moveDecoder(Request&& request)
{
    // The frame request moves the decoder: pictures decoded ahead from the
    // old position go, and (while playing) the feed goes on from the new one.
    const bool feeding = feed_.isRunning();
    feed_.stop();
    {
        std::lock_guard lock(frameMutex_);
        seekPicture_.reset();  // the decoder moves away from it
        dropPreparedPassLocked();
    }
    auto result = request(bridge(), videoOrigin_.load());
    if (feeding)
        startFeed();
    return result;
}

FFmpegRoute::NextPicture FFmpegEngineState::pictureAt(double seconds, double tolerance)
{
    return moveDecoder([&](const std::shared_ptr<FFmpegDecoderBridge>& b, double origin) {
        auto picture = b ? b->getPicture(requestTime(seconds + origin), requestTime(tolerance)) : std::nullopt;
        NextPicture found;
        if (picture && picture->buffer) {
            found.picture = std::move(picture->buffer);
            found.time = picture->time - origin;
        }
        return found;
    });
}

std::optional<double> FFmpegEngineState::pictureTimeAt(double seconds, double tolerance)
{
    return moveDecoder([&](const std::shared_ptr<FFmpegDecoderBridge>& b, double origin) -> std::optional<double> {
        const auto time = b ? b->getPictureTime(requestTime(seconds + origin), requestTime(tolerance)) : std::nullopt;
        if (!time)
            return std::nullopt;
        return *time - origin;
    });
}

bool FFmpegEngineState::prefetchBehind()
{
    // The playback feed owns the decoder's read while it runs.
    if (feed_.isRunning())
        return false;
    const auto b = bridge();
    return b && b->prefetchBehind();
}

std::shared_ptr<PixelBuffer> FFmpegEngineState::seekFrame(double seconds)
{
    return seekFrameAndTime(seconds).picture;
}

FFmpegRoute::NextPicture FFmpegEngineState::seekFrameAndTime(double seconds)
{
    feed_.stop();
    {
        std::lock_guard lock(frameMutex_);
        seekPicture_.reset();
        dropPreparedPassLocked();
    }
    const auto b = bridge();
    const double origin = videoOrigin_.load();
    auto picture = b ? b->seekToPicture(requestTime(seconds + origin)) : std::nullopt;
    NextPicture landed;
    if (picture && picture->buffer) {
        landed.picture = std::move(picture->buffer);
        landed.time = picture->time - origin;
    }
    return landed;
}

void FFmpegEngineState::seek(double seconds)
{
    // The decoder's sequential read continues after the picture the seek
    // returns (and its time is the decoder's current time now): that picture
    // comes first, or playback would start one picture ahead of its sound.
    // A loop restart seeks while the pictures are decoded ahead: the feed
    // goes on from the new position.
    const bool feeding = feed_.isRunning();
    auto picture = seekFrame(seconds);
    const auto b = bridge();
    const double at = b ? b->currentTime() - videoOrigin_.load() : 0;
    {
        std::lock_guard lock(frameMutex_);
        seekPicture_ = std::move(picture);
        seekPictureTime_ = at;
    }
    handedOutTime_.store(at);
    if (feeding)
        startFeed();
}

std::shared_ptr<PixelBuffer> FFmpegEngineState::seekPicture()
{
    std::lock_guard lock(frameMutex_);
    return seekPicture_;
}

FFmpegRoute::NextPicture FFmpegEngineState::seekPictureAndTime()
{
    std::lock_guard lock(frameMutex_);
    NextPicture landed;
    landed.picture = seekPicture_;
    landed.time = seekPictureTime_;
    return landed;
}

long FFmpegEngineState::primeAudioAfterSeek()
{
    const auto b = bridge();
    if (!b) {
        log_.error("primeAudioAfterSeek: no bridge");
        return 0;
    }
    const long queued = b->primeAudioAfterSeek();
    log_.info("FFmpegEngineState.primeAudioAfterSeek: queued %ld audio packets", queued);
    return queued;
}

void FFmpegEngineState::startDecoding()
{
    const auto b = bridge();
    if (!b)
        return;
    b->startDecoding();
    soundPassOffset_.store(0);  // play() starts the sound's clock afresh
    if (hasVideo())
        startFeed();
}

void FFmpegEngineState::stopDecoding()
{
    // Before the decoder stops, and so that no picture is decoded after the
    // transport moves the position.
    if (feed_.isRunning())
        log_.info("Pictures decoded ahead: %ld left unmade (too late), %ld jumps to a key frame",
                  static_cast<long>(feed_.picturesLeftUnmade()), static_cast<long>(feed_.jumps()));
    // A read running through a long stretch without packets (zeros after
    // the data) would hold the transport until the decoder's bound: it
    // ends now, as at the end of the data. The position moves next anyway.
    const auto b = bridge();
    if (b)
        b->cutLongReads(true);
    feed_.stop();
    {
        std::lock_guard lock(frameMutex_);
        dropPreparedPassLocked();
    }
    if (b) {
        b->stopDecoding();
        b->cutLongReads(false);
    }
}

void FFmpegEngineState::startFeed()
{
    const auto b = bridge();
    const auto e = engine();
    if (!b || !e)
        return;
    const double origin = videoOrigin_.load();
    std::weak_ptr<MediaPlayerEngine> weak = e;
    std::weak_ptr<FFmpegEngineState> weakSelf = weak_from_this();
    FFmpegPictureFeed::Source source;
    source.next = [b, origin, weakSelf]() -> std::optional<FFmpegPictureFeed::Picture> {
        auto picture = b->getNextPicture();
        if (!picture) {
            if (const auto self = weakSelf.lock())
                self->pictureReadEnded();
            return std::nullopt;
        }
        return FFmpegPictureFeed::Picture {std::move(picture->buffer), picture->time - origin};
    };
    source.skip = [b, origin]() -> std::optional<double> {
        const auto time = b->skipNextPicture();
        return time ? std::optional<double>(*time - origin) : std::nullopt;
    };
    source.skipNonReference = [b](bool skip) { b->setSkipsNonReferencePictures(skip); };
    source.jumpToKeyFrame = [b, origin](double time) -> std::optional<double> {
        const auto key = b->skipToKeyFrame(time + origin);
        return key ? std::optional<double>(*key - origin) : std::nullopt;
    };
    source.keyFrameFrom = [b, origin](double time) -> std::optional<double> {
        const auto key = b->keyFrameFrom(time + origin);
        return key ? std::optional<double>(*key - origin) : std::nullopt;
    };
    source.setPictureSize = [b](int width, int height) { b->setPlaybackPictureSize(width, height); };
    FFmpegPictureFeed::Timing timing;
    timing.soundTime = [weak, weakSelf]() -> std::optional<double> {
        const auto engine = weak.lock();
        const auto self = weakSelf.lock();
        if (!engine || !self || self->decodingNextPass_.load())
            return std::nullopt;
        const auto heard = engine->audioClockTime();
        if (!heard)
            return std::nullopt;
        return *heard - self->soundPassOffset_.load();
    };
    // Where playing is, for how far ahead pictures are decoded: the picture
    // on screen, or the sound when it is further on. Without a sound to go
    // by, the picture handed out last (the frame clock takes each as it
    // comes due); with one, that picture may be one far ahead, taken only to
    // wait for its time.
    timing.position = [weak, weakSelf]() -> std::optional<double> {
        const auto engine = weak.lock();
        const auto self = weakSelf.lock();
        if (!engine || !self)
            return std::nullopt;
        double at = engine->lastVideoTimestamp().seconds();
        const auto heard = self->decodingNextPass_.load() ? std::nullopt : engine->audioClockTime();
        if (heard)
            at = std::max(at, *heard - self->soundPassOffset_.load());
        else
            at = std::max(at, self->handedOutTime_.load());
        return std::isfinite(at) ? std::optional<double>(at) : std::nullopt;
    };
    timing.pictureSize = [weak]() -> std::pair<int, int> {
        const auto engine = weak.lock();
        const auto view = engine ? engine->metalView() : nullptr;
        if (!view)
            return {0, 0};
        const auto size = view->pictureSize();
        return {size.width, size.height};
    };
    const double frame = e->frameDuration().seconds();
    timing.frameDuration = std::isfinite(frame) && frame > 0 ? frame : 0.04;
    feed_.start(std::move(source), std::move(timing));
}

void FFmpegEngineState::startPrefetch(std::int64_t direction, double velocity)
{
    if (const auto b = bridge())
        b->startPrefetch(direction, velocity);
}

void FFmpegEngineState::stopPrefetch()
{
    if (const auto b = bridge())
        b->stopPrefetch();
}

ZOZEZizaz::CacheStatistics FFmpegEngineState::cacheStatistics() const
{
    const auto b = bridge();
    return b ? b->cacheStatistics() : ZOZEZizaz::CacheStatistics::empty();
}

void FFmpegEngineState::clearCache()
{
    const auto b = bridge();
    if (!b)
        throw ZOZEZizaz::FFmpegError::invalidHandle();
    b->clearCache();
}

// MARK: - Set-up

void FFmpegEngineState::setupFFmpegDecoding()
{
    const auto e = engine();
    if (!e)
        return;
    const auto& url = e->resolvedURL_;
    if (!url)
        throw MediaError::loadFailed(platform::Url::fromFilePath(""),
                                     MediaError::wrap(platform::PlatformError("MediaPlayerEngine", -1)));
    initialize(*url, ZOZEZizaz::DecoderConfiguration::defaultConfig());
    prepare();
    if (hasVideo()) {
        // Where the first picture lies on the decoder's clock: sound that
        // starts earlier (an encoder's delay) would otherwise put every
        // picture a fraction of a frame after its frame's time.
        if (const auto b = bridge(); b && b->seek(requestTime(0))) {
            const double first = b->currentTime();
            if (std::isfinite(first) && first > 0) {
                videoOrigin_.store(first);
                log_.info("Pictures start at %fs: playback counts from there", first);
            }
        }
    }
    log_.info("FFmpeg decoding enabled for: %s", e->holder_ ? e->holder_->displayName() : url->lastPathComponent());
}

void FFmpegEngineState::setupFFmpegAudioPlayback()
{
    const auto e = engine();
    if (!e)
        return;
    if (!hasAudio()) {
        log_.info("FFmpeg content has no audio");
        return;
    }
    const std::int64_t rate = audioSampleRate();
    const std::int64_t channels = audioChannels();
    if (!(rate > 0 && channels != 0)) {
        log_.error("Invalid FFmpeg audio format: %fHz, %uch", static_cast<double>(rate),
                   static_cast<std::uint32_t>(channels));
        return;
    }
    std::optional<audio::AudioFormat> format;
    if (channels > 0 && channels <= std::numeric_limits<std::uint32_t>::max())
        format = audio::AudioFormat::make(audio::CommonFormat::pcmFormatFloat32, static_cast<double>(rate),
                                          static_cast<std::uint32_t>(channels), false);
    if (!format) {
        log_.error("Failed to create FFmpeg audio format");
        return;
    }
    e->ffmpegAudioFormat_ = format;
    if (!e->audioEngine_) {
        e->audioEngine_ = e->audioOutputFactory_ ? std::make_shared<audio::AudioEngine>(e->audioOutputFactory_())
                                                 : std::make_shared<audio::AudioEngine>();
        e->playerNode_ = audio::AudioPlayerNode::make();
        e->timePitchNode_ = audio::AudioUnitTimePitch::make();
    }
    if (!e->audioEngine_ || !e->playerNode_ || !e->timePitchNode_)
        return;
    // An existing graph is reused: attach() leaves attached nodes alone and
    // connect() replaces the connections in the new format.
    e->audioEngine_->attach(e->playerNode_);
    e->audioEngine_->attach(e->timePitchNode_);
    e->audioEngine_->connect(e->playerNode_, e->timePitchNode_, *format);
    e->audioEngine_->connect(e->timePitchNode_, e->audioEngine_->mainMixerNode(), *format);
    e->audioEngine_->mainMixerNode()->setOutputVolume(e->volume());
    e->timePitchNode_->setRate(1.0f);
    e->timePitchNode_->setPitch(0.0f);
    e->audioEngine_->prepare();
    log_.info("FFmpeg audio setup: %fHz, %u channels", format->sampleRate(), format->channelCount());
}

// MARK: - Audio pipeline

bool FFmpegEngineState::audioPipelineReady(const MediaPlayerEngine& e) const
{
    // Only sound that an output takes comes to its end: without a device
    // (none could be opened) no buffer is ever heard, and the pass ends
    // and restarts with its pictures alone, on the frame clock.
    return e.ffmpegAudioFormat_ && e.audioEngine_ && e.playerNode_ && hasAudio() && e.audioEngine_->isRunning();
}

std::shared_ptr<audio::PCMBuffer> FFmpegEngineState::readNextFFmpegAudioBuffer(std::int64_t expectedGeneration)
{
    const auto e = engine();
    if (!e)
        return nullptr;
    bool active = false;
    std::int64_t current = 0;
    {
        std::lock_guard lock(e->internalStateLock_);
        active = e->isActive_;
        current = e->readerGeneration_;
    }
    if (!active || current != expectedGeneration) {
        log_.error("readNextFFmpegAudioBuffer: guard failed, isActive=%{bool}d, expected=%ld, current=%ld", active,
                   static_cast<long>(expectedGeneration), static_cast<long>(current));
        return nullptr;
    }
    {
        // The decoder already reads the next pass, made ready ahead: its
        // sound belongs to the generation the restart starts.
        std::lock_guard lock(loopMutex_);
        if (preparedGeneration_ == expectedGeneration)
            return nullptr;
    }
    const auto& format = e->ffmpegAudioFormat_;
    if (!format) {
        log_.error("readNextFFmpegAudioBuffer: ffmpegAudioFormat is nil");
        return nullptr;
    }
    bool soundEnded = false;
    {
        std::lock_guard lock(soundPassMutex_);
        soundEnded = soundPass_.generation == expectedGeneration && soundPass_.dataEnded;
    }
    const auto frame = soundEnded ? std::nullopt : getNextAudioFrame();
    if (!frame) {
        if (!soundEnded)
            log_.error("readNextFFmpegAudioBuffer: getNextAudioFrame returned nil");
        // A looping video's pass goes on in silence to its end.
        if (!e->isLooping() || !hasVideo())
            return nullptr;
        std::lock_guard lock(soundPassMutex_);
        if (soundPass_.generation != expectedGeneration)
            return nullptr;
        soundPass_.dataEnded = true;
        auto silence = e->silenceToPassEnd(soundPass_.start, soundPass_.frames, *format);
        if (silence)
            soundPass_.frames += silence->frameLength();
        return silence;
    }
    if (frame->sampleCount() <= 0)
        return nullptr;
    const auto count = static_cast<std::uint32_t>(frame->sampleCount());
    {
        std::lock_guard lock(soundPassMutex_);
        if (soundPass_.generation == expectedGeneration)
            soundPass_.frames += count;
    }
    std::shared_ptr<audio::PCMBuffer> buffer = audio::PCMBuffer::make(*format, count);
    if (!buffer || !buffer->floatChannelData()) {
        log_.error("Failed to create audio buffer");
        return nullptr;
    }
    buffer->setFrameLength(count);
    // The frame's own channel count is its interleaving stride (the decoder
    // gives the format's count); channels it lacks stay silent and nothing
    // past its samples is read.
    const std::size_t planes = format->channelCount();
    const std::size_t stride = frame->channels() > 0 ? static_cast<std::size_t>(frame->channels()) : planes;
    const std::vector<float>& samples = frame->samples();
    float* const* out = buffer->floatChannelData();
    for (std::size_t c = 0; c < planes; ++c) {
        float* plane = out[c];
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t index = i * stride + c;
            plane[i] = (c < stride && index < samples.size()) ? samples[index] : 0.0f;
        }
    }
    return buffer;
}

void FFmpegEngineState::scheduleOnPlayer(MediaPlayerEngine& e, std::shared_ptr<audio::PCMBuffer> buffer,
                                         std::int64_t generation)
{
    std::weak_ptr<FFmpegEngineState> weak = weak_from_this();
    e.queueOnPlayerNode(std::move(buffer), generation, [weak, generation] {
        if (auto self = weak.lock())
            self->bufferConsumed(generation);
    });
}

void FFmpegEngineState::bufferConsumed(std::int64_t generation)
{
    const auto e = engine();
    if (!e || !e->isActive() || e->readerGeneration() != generation)
        return;
    const std::int64_t left = --e->scheduledBufferCount_;
    if (left <= 1)
        log_.error("⚠️ Audio buffer low: %ld buffers remaining", static_cast<long>(left));
    // An audio-only file ends when the last buffer of its data was heard.
    if (left <= 0 && e->endOfDataGeneration_.load() == generation)
        e->reportEnd(generation);
    maintainFFmpegAudioBufferQueue();
}

void FFmpegEngineState::preScheduleFFmpegAudioBuffers()
{
    const auto e = engine();
    if (!e)
        return;
    std::weak_ptr<MediaPlayerEngine> weakEngine = e;
    std::weak_ptr<FFmpegEngineState> weak = weak_from_this();
    e->bufferSchedulingQueue_.sync([weakEngine, weak] {
        auto self = weak.lock();
        auto engine = weakEngine.lock();
        if (!self || !engine)
            return;
        const std::int64_t g = engine->readerGeneration();
        engine->scheduledBufferCount_.store(0);
        double origin = 0;
        {
            std::lock_guard lock(engine->positionMutex_);
            origin = engine->audioClockOrigin_.seconds();
        }
        self->beginSoundPass(g, origin);
        self->log_.info("Pre-scheduling FFmpeg audio buffers, generation=%ld, hasAudio=%{bool}d, format=%s",
                        static_cast<long>(g), self->hasAudio(),
                        engine->ffmpegAudioFormat_ ? engine->ffmpegAudioFormat_->description() : std::string("nil"));
        for (long i = 0; i < targetBuffers; ++i) {
            auto buffer = self->readNextFFmpegAudioBuffer(g);
            if (!buffer) {
                self->log_.error("Could not read FFmpeg audio buffer %ld, isActive=%{bool}d, genMatch=%{bool}d", i,
                                 engine->isActive(), engine->readerGeneration() == g);
                break;
            }
            if (i == 0 && engine->takeNeedsFadeIn())
                MediaPlayerEngine::applyFadeInToBuffer(*buffer);
            self->log_.debug("Got FFmpeg audio buffer %ld with %u frames", i, buffer->frameLength());
            self->scheduleOnPlayer(*engine, std::move(buffer), g);
        }
        self->log_.debug("Pre-scheduled %ld FFmpeg audio buffers",
                         static_cast<long>(engine->scheduledBufferCount_.load()));
        // Started at or past the end of the sound: no completion will come
        // to find the end, so it is found here.
        if (engine->scheduledBufferCount_.load() == 0 && engine->isActive() && engine->readerGeneration() == g)
            self->handleFFmpegAudioLoopPoint(*engine, g);
    });
}

void FFmpegEngineState::maintainFFmpegAudioBufferQueue()
{
    const auto e = engine();
    if (!e)
        return;
    const std::int64_t g = e->readerGeneration();
    std::weak_ptr<MediaPlayerEngine> weakEngine = e;
    std::weak_ptr<FFmpegEngineState> weak = weak_from_this();
    e->bufferSchedulingQueue_.async([weakEngine, weak, g] {
        auto self = weak.lock();
        auto engine = weakEngine.lock();
        if (!self || !engine || !engine->isActive() || engine->readerGeneration() != g)
            return;
        if (engine->scheduledBufferCount_.load() >= targetBuffers)
            return;
        for (;;) {
            if (!engine->isActive() || engine->readerGeneration() != g)
                return;
            auto buffer = self->readNextFFmpegAudioBuffer(g);
            if (!buffer)
                break;
            self->scheduleOnPlayer(*engine, std::move(buffer), g);
            if (engine->scheduledBufferCount_.load() >= targetBuffers)
                return;
        }
        if (engine->isActive() && engine->readerGeneration() == g)
            self->handleFFmpegAudioLoopPoint(*engine, g);
    });
}

void FFmpegEngineState::handleFFmpegAudioLoopPoint(MediaPlayerEngine& e, std::int64_t generation)
{
    if (!e.isLooping()) {
        log_.info("FFmpeg audio playback ended");
        // Pictures that ended before the sound wait for its last buffer.
        soundEndGeneration_.store(generation);
        if (!hasVideo()) {
            // Without a picture there is no frame clock to report the end:
            // the sound does, once its last buffer was heard.
            e.endOfDataGeneration_.store(generation);
            if (e.scheduledBufferCount_.load() <= 0)
                e.reportEnd(generation);
        }
        return;
    }
    log_.info("FFmpeg audio loop point reached");
    // The decoder is shared with the picture: it goes back to zero only when
    // the picture has reached its end too, so the video's tail is shown.
    if (!markPassEnd(e, Side::audio, generation)) {
        prepareNextPass(e, generation);
        return;
    }
    restartPass(e, generation);
}

bool FFmpegEngineState::markPassEnd(MediaPlayerEngine& e, Side side, std::int64_t generation)
{
    const bool needAudio = audioPipelineReady(e);
    const bool needVideo = hasVideo();
    std::lock_guard lock(loopMutex_);
    if (passGeneration_ != generation) {
        passGeneration_ = generation;
        audioEnded_ = false;
        videoEnded_ = false;
    }
    // The picture's end counts once the next pass made ready has taken
    // over the decoder.
    if (side == Side::video && preparing_ && preparedGeneration_ == generation)
        return false;
    (side == Side::audio ? audioEnded_ : videoEnded_) = true;
    if ((needAudio && !audioEnded_) || (needVideo && !videoEnded_))
        return false;
    passGeneration_ = -1;  // this pass restarts once
    return true;
}

void FFmpegEngineState::restartPass(MediaPlayerEngine& e, std::int64_t generation)
{
    if (!takePreparedPass(generation)) {
        // Run from the scheduling queue (the sound ended last), the seek
        // races the frame clock: between the feed's stop and the landed
        // picture, a read of the decoder itself would give the picture after
        // it, which would then go on screen before the pass's first.
        restarting_.store(true);
        seek(0);
        restarting_.store(false);
    }
    if (!audioPipelineReady(e)) {
        decodingNextPass_.store(false);
        return;  // a picture alone: the frame clock reads on from zero
    }
    std::optional<std::int64_t> newGeneration;
    {
        // Only when no transport call moved the position in the meantime.
        std::lock_guard lock(e.internalStateLock_);
        if (e.isActive_ && e.readerGeneration_ == generation) {
            newGeneration = ++e.readerGeneration_;
            // The old pass's last pictures may still wait for the main
            // thread (a busy window): they are drawn before the new pass's.
            e.loopFollowedFrom_ = generation;
            e.loopFollowedInto_ = *newGeneration;
        }
    }
    if (!newGeneration)
        return;
    beginSoundPass(*newGeneration, 0);
    // The new pass is heard after the sound of the old one still queued.
    double queuedSeconds = 0;
    if (e.ffmpegAudioFormat_ && e.ffmpegAudioFormat_->sampleRate() > 0)
        queuedSeconds = static_cast<double>(std::max<std::int64_t>(e.currentRun()->frames.load(), 0)) /
                        e.ffmpegAudioFormat_->sampleRate();
    const std::uint64_t now = e.hostTimeNow();
    const std::uint64_t start =
        now + static_cast<std::uint64_t>(std::max<std::int64_t>(platform::checkedInt64(queuedSeconds * 1e9).value_or(0), 0));
    {
        std::lock_guard lock(e.positionMutex_);
        e.playbackStartHostTime_ = start;
        e.playbackStartPTS_ = MediaTime::zero;
    }
    // The frame clock puts the new pass's pictures one pass length on, on
    // the sound's clock: its first picture goes on screen as the new pass
    // is heard, after the old pass's sound still queued (which makes up the
    // pass to that length), at the refresh it is due like any other.
    soundPassOffset_.store(soundPassOffset_.load() + e.passLength());
    decodingNextPass_.store(false);  // the new pass's pictures follow its sound from here
    e.scheduledBufferCount_.store(0);
    if (e.bufferSchedulingQueue_.isCurrent()) {
        scheduleLoopBuffers(e, *newGeneration);
        return;
    }
    std::weak_ptr<MediaPlayerEngine> weakEngine = e.weak_from_this();
    std::weak_ptr<FFmpegEngineState> weak = weak_from_this();
    const std::int64_t g = *newGeneration;
    e.bufferSchedulingQueue_.async([weakEngine, weak, g] {
        auto self = weak.lock();
        auto engine = weakEngine.lock();
        if (self && engine)
            self->scheduleLoopBuffers(*engine, g);
    });
}

void FFmpegEngineState::pictureReadEnded()
{
    const auto e = engine();
    if (!e || !e->isLooping())
        return;
    const std::int64_t g = e->readerGeneration();
    {
        std::lock_guard lock(loopMutex_);
        pictureReadEndGeneration_ = g;
    }
    // Off the feed's thread: making the next pass ready stops the feed.
    std::weak_ptr<MediaPlayerEngine> weakEngine = e;
    std::weak_ptr<FFmpegEngineState> weak = weak_from_this();
    e->bufferSchedulingQueue_.async([weakEngine, weak, g] {
        auto self = weak.lock();
        auto engine = weakEngine.lock();
        if (self && engine)
            self->prepareNextPass(*engine, g);
    });
}

void FFmpegEngineState::prepareNextPass(MediaPlayerEngine& e, std::int64_t generation)
{
    if (!e.isActive() || !e.isLooping() || e.readerGeneration() != generation || !hasVideo())
        return;
    const bool needAudio = audioPipelineReady(e);
    {
        std::lock_guard lock(loopMutex_);
        const bool pass = passGeneration_ == generation;
        // Once the picture's end was shown, the pass restarts as soon as the
        // sound ends: nothing to make ready then.
        if (pictureReadEndGeneration_ != generation || (needAudio && !(pass && audioEnded_)) ||
            (pass && videoEnded_) || preparedGeneration_ == generation)
            return;
        preparedGeneration_ = generation;
        preparing_ = true;
    }
    {
        std::lock_guard lock(frameMutex_);
        preparedPass_ = {};
        preparedPass_.generation = generation;
        for (auto taken = feed_.take(); taken.status == FFmpegPictureFeed::Status::picture; taken = feed_.take())
            preparedPass_.tail.push_back(std::move(taken.picture));
    }
    feed_.stop();
    const auto b = bridge();
    auto first = b ? b->seek(requestTime(videoOrigin_.load())) : nullptr;
    const double at = b ? b->currentTime() - videoOrigin_.load() : 0;
    bool ready = false;
    {
        std::lock_guard lock(frameMutex_);
        // Unless a transport call moved the decoder since.
        if (preparedPass_.generation == generation) {
            decodingNextPass_.store(true);
            startFeed();
            preparedPass_.first = std::move(first);
            preparedPass_.firstTime = at;
            preparedPass_.ready = ready = true;
        }
    }
    std::lock_guard lock(loopMutex_);
    preparing_ = false;
    if (!ready)
        preparedGeneration_ = -1;
    else
        log_.info("Loop: next pass ready ahead");
}

bool FFmpegEngineState::takePreparedPass(std::int64_t generation)
{
    std::lock_guard lock(frameMutex_);
    if (preparedPass_.generation != generation || !preparedPass_.ready) {
        preparedPass_ = {};
        return false;
    }
    seekPicture_ = std::move(preparedPass_.first);
    seekPictureTime_ = preparedPass_.firstTime;
    handedOutTime_.store(seekPictureTime_);
    preparedPass_ = {};
    return true;
}

void FFmpegEngineState::dropPreparedPassLocked()
{
    preparedPass_ = {};
    decodingNextPass_.store(false);
}

void FFmpegEngineState::beginSoundPass(std::int64_t generation, double start)
{
    std::lock_guard lock(soundPassMutex_);
    soundPass_ = SoundPassState {generation, start, 0, false};
}

void FFmpegEngineState::scheduleLoopBuffers(MediaPlayerEngine& e, std::int64_t generation)
{
    long scheduled = 0;
    for (long i = 0; i < targetBuffers; ++i) {
        auto buffer = readNextFFmpegAudioBuffer(generation);
        if (!buffer) {
            log_.error("Loop: could not read FFmpeg audio buffer %ld", i);
            break;
        }
        scheduleOnPlayer(e, std::move(buffer), generation);
        ++scheduled;
    }
    log_.info("Loop: scheduled %ld FFmpeg audio buffers", static_cast<long>(e.scheduledBufferCount_.load()));
}

// MARK: - Video

std::shared_ptr<PixelBuffer> FFmpegEngineState::getNextFrame()
{
    return takeNextPicture().picture;
}

FFmpegRoute::NextPicture FFmpegEngineState::takeNextPicture()
{
    NextPicture next;
    if (restarting_.load()) {
        next.pending = true;  // the new pass's first picture is on its way
        return next;
    }
    {
        std::lock_guard lock(frameMutex_);
        if (seekPicture_) {
            next.picture = std::move(seekPicture_);
            next.time = seekPictureTime_;
            return next;
        }
        if (preparedPass_.generation >= 0) {
            // The old pass's last pictures, then its end once the new
            // pass is ready.
            if (!preparedPass_.tail.empty()) {
                next.picture = std::move(preparedPass_.tail.front().buffer);
                next.time = preparedPass_.tail.front().time;
                preparedPass_.tail.pop_front();
                handedOutTime_.store(next.time);
            } else {
                next.pending = !preparedPass_.ready;
            }
            return next;
        }
    }
    if (!feed_.isRunning()) {
        const auto b = bridge();
        next.picture = b ? b->getNextFrame() : nullptr;
        next.time = currentTime();
        return next;
    }
    auto taken = feed_.take();
    if (taken.status == FFmpegPictureFeed::Status::pending) {
        next.pending = true;
    } else if (taken.status == FFmpegPictureFeed::Status::picture) {
        next.picture = std::move(taken.picture.buffer);
        next.time = taken.picture.time;
        handedOutTime_.store(next.time);
    }
    return next;
}

void FFmpegEngineState::restartVideoForLoop()
{
    const auto e = engine();
    if (!e)
        return;
    const std::int64_t g = e->readerGeneration();
    if (!markPassEnd(*e, Side::video, g))
        return;  // the sound still plays the end of this pass
    restartPass(*e, g);
}

void FFmpegEngineState::scrubToTimeFFmpeg(const MediaTime& time,
                                          const std::function<void(std::shared_ptr<PixelBuffer>)>& completion)
{
    if (!isActive()) {
        log_.error("scrubToTimeFFmpeg: FFmpeg not active");
        if (completion)
            completion(nullptr);
        return;
    }
    auto buffer = getFrame(time.seconds(), MediaTime::fromSeconds(0.033, kTimescale).seconds());
    if (buffer) {
        if (const auto e = engine()) {
            auto image = platform::video::VideoImage::make(buffer);
            std::weak_ptr<MediaPlayerEngine> weakEngine = e;
            e->mainExecutor().post([weakEngine, image] {
                if (auto engine = weakEngine.lock())
                    if (auto view = engine->metalView())
                        view->displayImage(image);
            });
        }
    }
    if (completion)
        completion(buffer);
}

} // namespace LumivexFeature
