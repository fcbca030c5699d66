#include "LumivexFeature/Engine/MediaPlayerEngineVideo.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "LumivexFeature/Engine/AVProbe.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegDecoderBridge.h"
#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetReaderTrackOutput.h"
#include "Platform/Media/DecompressionSession.h"
#include "Platform/Media/VideoComposition.h"
#include "Platform/Video/DisplayLink.h"
#include "Platform/Video/VideoImage.h"

namespace LumivexFeature {

using platform::MediaTime;
using platform::MediaTimeRange;
namespace media = platform::media;

namespace {

constexpr std::int32_t kTimescale = 600;

// Codes the media framework here cannot decode, or decodes in ways playback
// should not rely on: these files take the native decoding core.
constexpr std::array<const char*, 12> kFallbackCodecs {"vp08", "vp09", "av01", "mp1v", "mp2v", "divx",
                                                        "xvid", "dx50", "dnxh", "dnxr", "theo", "ffv1"};

std::exception_ptr domainError(std::string domain, std::int64_t code = -1)
{
    return MediaError::wrap(platform::PlatformError(std::move(domain), code));
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

bool isPositive(const MediaTime& t)
{
    return t.isNumeric() && t > MediaTime::zero;
}

// The length of one pass of the media, for the clock time of a loop's frames.
double passLength(const MediaPlayerEngine& engine)
{
    return engine.passLength();
}

// The first slot of a reader's grid (`step` apart from `start`) at or after
// `picture`, when that lies after `start`; none otherwise.
std::optional<MediaTime> firstSlotShowing(const MediaTime& start, const MediaTime& step, const MediaTime& picture)
{
    if (!start.isNumeric() || !picture.isNumeric() || !(picture > start) || !isPositive(step))
        return std::nullopt;
    const auto slots = platform::checkedInt64(std::ceil((picture - start).seconds() / step.seconds() - 1e-9));
    __extension__ typedef __int128 Wide;
    const Wide value = slots ? static_cast<Wide>(step.value) * *slots : 0;
    if (!slots || *slots < 1 || value > std::numeric_limits<std::int64_t>::max())
        return std::nullopt;
    MediaTime slot = start + MediaTime(static_cast<std::int64_t>(value), step.timescale);
    if (slot < picture)
        slot = slot + step;  // the division rounded down
    return slot.isNumeric() ? std::optional<MediaTime>(slot) : std::nullopt;
}

// Pictures are made no larger than the view shows them.
void fitPicturesToView(const MediaPlayerEngine& engine, media::AssetReaderVideoCompositionOutput& output)
{
    const auto view = engine.metalView();
    const RenderView::PictureSize size = view ? view->pictureSize() : RenderView::PictureSize {};
    output.setMaximumPictureSize(size.width, size.height);
}

} // namespace

void installVideoPath()
{
    VideoPath::setFactory([](const std::weak_ptr<MediaPlayerEngine>& engine) {
        return std::make_shared<MediaPlayerEngineVideo>(engine);
    });
}

MediaPlayerEngineVideo::MediaPlayerEngineVideo(std::weak_ptr<MediaPlayerEngine> engine)
    : engine_(std::move(engine))
{
}

MediaPlayerEngineVideo::~MediaPlayerEngineVideo()
{
    if (auto reader = currentReader().reader)
        reader->cancelReading();
}

std::string MediaPlayerEngineVideo::fourCCToString(std::uint32_t code)
{
    // Each byte becomes the character of the same code point (Latin-1), most
    // significant byte first; UTF-8 encoded.
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((code >> shift) & 0xFF);
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
        } else {
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

std::string MediaPlayerEngineVideo::rawElementaryStreamMessage(const platform::Url& url)
{
    return "Raw " + upper(url.pathExtension())
        + " elementary streams are not supported. Please convert to a container format (MP4, MKV) using: ffmpeg -i \""
        + url.lastPathComponent() + "\" -c copy output.mp4";
}

// MARK: - Set-up

void MediaPlayerEngineVideo::setupVideoPlayback(const platform::Url& url)
{
    const std::string fileName = url.lastPathComponent();
    if (FFmpegDecoderBridge::isRawElementaryStream(url)) {
        log_.error("Raw elementary stream not supported: %s", fileName);
        throw MediaError::unsupportedFormat(rawElementaryStreamMessage(url));
    }
    auto engine = engine_.lock();
    if (!engine)
        return;
    auto asset = media::Asset::make(url);
    if (FFmpegDecoderBridge::requiresFFmpeg(url)) {
        log_.info("File requires FFmpeg decoding: %s", fileName);
        setupFFmpegVideoPlayback(url);
        return;
    }
    const auto tracks = asset->tracks(media::MediaType::video);
    if (tracks.empty())
        throw MediaError::loadFailed(url, domainError("No video track"));
    // Started first: it needs nothing of what follows.
    decodePoster(tracks.front());
    if (!checkAVFoundationCodecSupport(tracks.front())) {
        log_.info("Codec not supported by AVFoundation, falling back to FFmpeg: %s", fileName);
        setupFFmpegVideoPlayback(url);
        return;
    }
    engine->setFrameDuration(tracks.front()->minFrameDuration());
    if (const float rate = tracks.front()->nominalFrameRate(); rate > 0 && std::isfinite(rate))
        engine->setNominalFrameDuration(MediaPlayerEngine::frameDurationForRate(rate));
    engine->setTimeRange(MediaTimeRange {MediaTime::zero, asset->duration()});
    // A track that starts after the media's zero (a copy whose sound's
    // priming moved the pictures on) has its pictures' frame grid there.
    engine->setFirstPictureTime(tracks.front()->timeRange().start);
    engine->setPicturesEnd(tracks.front()->timeRange().end());
    // The playback reader is the trial of the decoder: no second decoder is
    // opened just to find out whether one opens.
    try {
        createVideoReader(url, MediaTime::zero);
    } catch (const std::exception&) {
        log_.info("Codec not supported by AVFoundation, falling back to FFmpeg: %s", fileName);
        setupFFmpegVideoPlayback(url);
        return;
    }
    setupDisplayLink();
    log_.info("Video setup complete (AVFoundation): %s fps",
              platform::format("%.2f", 1.0 / engine->frameDuration().seconds()));
}

void MediaPlayerEngineVideo::setupFFmpegVideoPlayback(const platform::Url& url)
{
    auto engine = engine_.lock();
    if (!engine)
        return;
    {
        // The native decoder shows its own first picture.
        std::lock_guard lock(posterMutex_);
        posterWanted_ = false;
        poster_.reset();
    }
    FFmpegRoute* route = engine->ffmpegState();
    if (!route)
        throw MediaError::engineCreationFailed(domainError("FFmpeg route not available"));
    route->setupFFmpegDecoding();
    const auto info = route->mediaInfo();
    if (!info || !info->hasVideo)
        throw MediaError::loadFailed(url, domainError("FFmpeg: No video track"));
    const double fps = info->frameRate > 0 ? info->frameRate : 30;
    engine->setFrameDuration(MediaPlayerEngine::frameDurationForRate(fps));
    engine->setTimeRange(MediaTimeRange {MediaTime::zero, MediaTime::fromSeconds(info->duration, kTimescale)});
    setupDisplayLink();
    log_.info("Video setup complete (FFmpeg): %s fps, codec: %s", platform::format("%.2f", fps), info->videoCodec);
}

bool MediaPlayerEngineVideo::checkAVFoundationCodecSupport(const std::shared_ptr<media::AssetTrack>& track) const
{
    if (!track)
        return false;
    try {
        const auto& descriptions = track->formatDescriptions();
        if (descriptions.empty() || !descriptions.front())
            return false;
        const std::string code = fourCCToString(descriptions.front()->mediaSubType);
        const std::string key = lower(code);
        for (const char* refused : kFallbackCodecs)
            if (key == refused) {
                log_.info("Unsupported codec detected: %s", code);
                return false;
            }
        // Whether a decoder opens is left to the playback reader, which
        // falls back to FFmpeg when its own does not.
        return descriptions.front()->codecConfiguration.has_value();
    } catch (const std::exception&) {
        log_.error("Failed to check codec support: %s", platform::localizedDescription(std::current_exception()));
        return false;
    }
}

void MediaPlayerEngineVideo::createVideoReader(const platform::Url& url, const MediaTime& startTime)
{
    auto engine = engine_.lock();
    if (!engine)
        return;
    auto asset = media::Asset::make(url);
    const auto tracks = asset->tracks(media::MediaType::video);
    if (tracks.empty())
        throw MediaError::engineCreationFailed(domainError("No video track found"));
    const auto& track = tracks.front();
    {
        std::lock_guard lock(readerMutex_);
        videoTrackForReader_ = track;
    }
    engine->setCachedNaturalSize(track->naturalSize());
    engine->setCachedPreferredTransform(track->preferredTransform());
    engine->setCachedAssetDuration(asset->duration());
    createVideoReaderSync(url, startTime);
}

void MediaPlayerEngineVideo::createVideoReaderSync(const platform::Url& url, const MediaTime& startTime)
{
    ReaderPair pair = buildReader(url, startTime);
    if (!pair.output)
        return;
    {
        std::lock_guard lock(readerMutex_);
        reader_ = pair;
        primedOutput_.reset();
        primedSample_.reset();
        heldFirst_.clear();
        firstPictureOf_.reset();
        steppedSample_.reset();
    }
    primeReader(pair);
}

MediaPlayerEngineVideo::ReaderPair MediaPlayerEngineVideo::buildReader(const platform::Url& url,
                                                                       const MediaTime& startTime)
{
    auto engine = engine_.lock();
    if (!engine)
        return {};
    auto asset = media::Asset::make(url);
    auto reader = media::AssetReader::make(asset);
    const auto tracks = asset->tracks(media::MediaType::video);
    if (tracks.empty())
        throw MediaError::engineCreationFailed(domainError("No video track found"));
    if (const auto range = engine->timeRange()) {
        // Pictures that start after the media's zero (behind an empty edit,
        // or moved on by the priming of the sound they were copied with)
        // have none before the first: the reader starts at the first slot
        // of its frame grid that shows it, so that the first picture shown
        // is the track's own and not a black one, and the time before it
        // keeps that picture up.
        MediaTime from = startTime;
        if (const MediaTime first = tracks.front()->timeRange().start; first < range->end())
            if (const auto slot = firstSlotShowing(startTime, engine->frameDuration(), first))
                from = *slot;
        reader->setTimeRange(MediaTimeRange::fromTimeToTime(from, range->end()));
    }
    auto output = media::AssetReaderVideoCompositionOutput::make(tracks, media::VideoOutputSettings {media::kPixelFormatBGRA});
    output->setAlwaysCopiesSampleData(false);

    const platform::Size natural = engine->cachedNaturalSize();
    const platform::AffineTransform t = engine->cachedPreferredTransform();
    const platform::Rect turned = platform::Rect(0, 0, natural.width, natural.height).applying(t);
    const platform::Size renderSize {turned.width(), turned.height()};
    log_.info("Video orientation: naturalSize=%fx%f, transform=[%f, %f, %f, %f, %f, %f], renderSize=%fx%f",
              natural.width, natural.height, t.a, t.b, t.c, t.d, t.tx, t.ty, renderSize.width, renderSize.height);

    media::VideoComposition composition;
    composition.renderSize = renderSize;
    composition.frameDuration = engine->frameDuration();
    media::VideoCompositionInstruction instruction;
    // Only as far as the picture track goes: past its end a composition
    // makes black pictures, where the last picture is to stay on screen
    // until the file (its sound) ends.
    MediaTime picturesEnd = engine->cachedAssetDuration();
    if (const MediaTimeRange track = tracks.front()->timeRange();
        track.isValid() && track.end().isNumeric() && track.end() > MediaTime::zero
        && (!picturesEnd.isNumeric() || track.end() < picturesEnd))
        picturesEnd = track.end();
    instruction.timeRange = MediaTimeRange {MediaTime::zero, picturesEnd};
    instruction.layerInstructions.push_back(media::VideoCompositionLayerInstruction {tracks.front()->trackID(), t});
    log_.info("Applied transform: [%f, %f, %f, %f, %f, %f]", t.a, t.b, t.c, t.d, t.tx, t.ty);
    composition.instructions.push_back(std::move(instruction));
    output->setVideoComposition(std::move(composition));

    if (!reader->canAddOutput(output))
        throw MediaError::engineCreationFailed(domainError("Cannot add video output"));
    reader->addOutput(output);
    if (!reader->startReading()) {
        if (auto error = reader->error())
            throw MediaError::engineCreationFailed(MediaError::wrap(*error));
        throw MediaError::engineCreationFailed(domainError("Reader start failed"));
    }
    ++readersMade_;
    return ReaderPair {std::move(reader), std::move(output)};
}

void MediaPlayerEngineVideo::prepareNextPass(MediaPlayerEngine& engine, const MediaTime& taken)
{
    const auto url = engine.resolvedURL();
    if (!url || !engine.isLooping() || !taken.isNumeric() || taken.seconds() < passLength(engine) - nextPassLead)
        return;
    auto pass = std::make_shared<NextPass>();
    {
        std::lock_guard lock(readerMutex_);
        if (nextPass_)
            return;
        nextPass_ = pass;
    }
    // Off the frame clock's thread: the reader of the next pass and its first
    // picture are ready when this pass ends, so that the picture wraps when
    // the sound does instead of waiting for a decoder to start.
    std::weak_ptr<MediaPlayerEngineVideo> weak = weak_from_this();
    loopQueue_.async([weak, pass, url = *url] {
        auto self = weak.lock();
        if (!self)
            return;
        ReaderPair pair;
        std::shared_ptr<media::SampleBuffer> first;
        try {
            pair = self->buildReader(url, MediaTime::zero);
            if (pair.output) {
                if (auto engine = self->engine_.lock())
                    fitPicturesToView(*engine, *pair.output);
                first = pair.output->copyNextSampleBuffer();
            }
        } catch (const std::exception&) {
            self->log_.error("Failed to make the video reader of the next pass: %s",
                             platform::localizedDescription(std::current_exception()));
        }
        bool kept = false;
        {
            std::lock_guard lock(self->readerMutex_);
            if (self->nextPass_ == pass) {
                pass->done = true;
                if (pair.output && first) {
                    pass->pair = pair;
                    pass->first = std::move(first);
                    kept = true;
                }
            }
        }
        self->primed_.notify_all();
        if (!kept && pair.reader)
            pair.reader->cancelReading();  // let go meanwhile, or no picture
    });
}

std::shared_ptr<media::SampleBuffer> MediaPlayerEngineVideo::startNextPass(MediaPlayerEngine& engine,
                                                                           const platform::Url& url)
{
    std::shared_ptr<NextPass> pass;
    ReaderPair ended;
    {
        std::unique_lock lock(readerMutex_);
        // Still being made: it is further on than a reader made from scratch.
        const auto made = nextPass_;
        if (made)
            primed_.wait_for(lock, std::chrono::seconds(2), [&] { return made->done || nextPass_ != made; });
        pass = std::exchange(nextPass_, nullptr);
        if (pass && pass->first) {
            ended = std::exchange(reader_, pass->pair);
            primedOutput_ = pass->pair.output;  // its first picture is taken
            primedSample_.reset();
            heldFirst_.clear();
            firstPictureOf_ = pass->pair.output;
        }
    }
    if (pass && pass->first) {
        if (ended.reader)
            ended.reader->cancelReading();
        return std::move(pass->first);
    }
    // Not made ahead (or not ready yet): made now.
    createVideoReaderSync(url, MediaTime::zero);
    const ReaderPair pair = currentReader();
    if (!pair.output)
        return nullptr;
    fitPicturesToView(engine, *pair.output);
    return nextSample(pair);
}

void MediaPlayerEngineVideo::primeReader(const ReaderPair& pair)
{
    // A frame-threaded decoder gives its first picture only after several
    // packets are in: started here while paused, its first picture and the
    // ones behind it are ready when playing starts.
    std::weak_ptr<MediaPlayerEngineVideo> weak = weak_from_this();
    primeQueue_.async([weak, output = pair.output] {
        auto self = weak.lock();
        if (!self)
            return;
        std::lock_guard read(self->readMutex_);
        {
            std::lock_guard lock(self->readerMutex_);
            if (self->reader_.output != output)
                return;  // replaced
            if (self->primedOutput_ == output) {
                self->firstPictureOf_ = output;  // already read from
                self->primed_.notify_all();
                return;
            }
            self->primedOutput_ = output;
        }
        if (auto engine = self->engine_.lock())
            fitPicturesToView(*engine, *output);
        auto sample = output->copyNextSampleBuffer();
        {
            std::lock_guard lock(self->readerMutex_);
            if (self->primedOutput_ == output)
                self->primedSample_ = std::move(sample);
            self->firstPictureOf_ = output;
        }
        self->primed_.notify_all();
    });
}

std::shared_ptr<media::SampleBuffer> MediaPlayerEngineVideo::waitForFirstPicture(double limitSeconds)
{
    std::unique_lock lock(readerMutex_);
    const auto output = reader_.output;
    if (!output)
        return nullptr;
    const auto ready = [&] { return reader_.output != output || firstPictureOf_ == output; };
    // However long decoding up to the picture takes (a key frame far back,
    // a large picture, a loaded machine), the sound waits; only a reader
    // that stops getting on is given up on.
    std::int64_t progress = output->decodeProgress();
    while (!primed_.wait_for(lock, std::chrono::duration<double>(limitSeconds), ready)) {
        const std::int64_t now = output->decodeProgress();
        if (now == progress) {
            log_.error("No first picture after %f seconds without progress; playing on without it", limitSeconds);
            return nullptr;
        }
        progress = now;
    }
    if (reader_.output != output || primedOutput_ != output || !primedSample_)
        return nullptr;
    // On screen before the sound is heard; the frame clock goes on from
    // the picture after it.
    auto sample = std::exchange(primedSample_, nullptr);
    lock.unlock();
    auto engine = engine_.lock();
    if (!engine || !sample->imageBuffer() || !engine->metalView())
        return nullptr;
    ++framesTaken_;
    engine->setLastVideoTimestamp(sample->pictureTime());
    return sample;
}

bool MediaPlayerEngineVideo::hasFirstPicture(double limitSeconds)
{
    std::unique_lock lock(readerMutex_);
    const auto output = reader_.output;
    if (!output)
        return false;
    const auto ready = [&] { return reader_.output != output || firstPictureOf_ == output; };
    std::int64_t progress = output->decodeProgress();
    while (!primed_.wait_for(lock, std::chrono::duration<double>(limitSeconds), ready)) {
        const std::int64_t now = output->decodeProgress();
        if (now == progress)
            return false;
        progress = now;
    }
    return reader_.output == output && primedOutput_ == output && primedSample_;
}

void MediaPlayerEngineVideo::decodePoster(const std::shared_ptr<media::AssetTrack>& track)
{
    std::weak_ptr<MediaPlayerEngineVideo> weak = weak_from_this();
    // The track names its asset weakly: the job keeps it.
    posterQueue_.async([weak, track, asset = track ? track->asset() : nullptr] {
        // Only looked at: held through the decoding, the path (and its
        // engine) would be let go here when their owner drops them meanwhile,
        // their queues with them, on this queue's own thread.
        if (auto self = weak.lock(); !self || self->engine_.expired())
            return;
        if (!asset || track->formatDescriptions().empty() || !track->formatDescriptions().front())
            return;
        try {
            auto reader = media::AssetReader::make(asset);
            auto output = media::AssetReaderTrackOutput::make(track);
            if (!reader->canAddOutput(output))
                return;
            reader->addOutput(output);
            if (!reader->startReading())
                return;
            auto sample = output->copyNextSampleBuffer();
            reader->cancelReading();
            if (!sample)
                return;
            auto session = media::DecompressionSession::make(*track->formatDescriptions().front(),
                                                              {media::kPixelFormatY420, 0, 0, false, 0});
            auto frames = session->decode(*sample).frames;
            if (frames.empty())
                frames = session->finishDelayedFrames();
            if (frames.empty() || !frames.front().imageBuffer)
                return;
            // Only the picture the reader starts with: a file whose first key
            // frame is not at zero (an edit, an open GOP) waits for the reader.
            const MediaTime pts = frames.front().presentationTimeStamp;
            const MediaTime frame = track->minFrameDuration();
            const double halfFrame = frame.isNumeric() && frame.seconds() > 0 ? frame.seconds() / 2 : 0.001;
            if (!pts.isNumeric() || std::abs(pts.seconds()) >= halfFrame)
                return;
            auto image = platform::video::VideoImage::make(frames.front().imageBuffer);
            if (!image)
                return;
            image->prepareBGRA();
            // Upright, as the reader's composition makes its pictures (the
            // engine's own transform is not known yet).
            if (const auto t = track->preferredTransform(); !t.isIdentity()) {
                image = image->transformed(t.inverted());
                const platform::Rect extent = image->extent();
                if (extent.minX() != 0 || extent.minY() != 0)
                    image = image->transformed(platform::AffineTransform::translation(-extent.minX(), -extent.minY()));
            }
            auto self = weak.lock();
            if (!self)
                return;
            std::lock_guard lock(self->posterMutex_);
            if (self->posterWanted_)
                self->poster_ = std::move(image);
        } catch (const std::exception&) {
            // No poster: the reader's own first picture is shown.
        }
    });
}

bool MediaPlayerEngineVideo::showFirstPicture(std::function<void()> done)
{
    const ReaderPair pair = currentReader();
    if (!pair.output)
        return false;
    // The poster when there is one (queued behind its decoding), else the
    // reader's own first picture, left to the reader (queued behind its
    // priming).
    std::weak_ptr<MediaPlayerEngineVideo> weak = weak_from_this();
    posterQueue_.async([weak, output = pair.output, done = std::move(done)] {
        auto self = weak.lock();
        if (!self) {
            if (done)
                done();
            return;
        }
        std::shared_ptr<const platform::video::VideoImage> poster;
        {
            std::lock_guard lock(self->posterMutex_);
            poster = std::exchange(self->poster_, nullptr);
        }
        if (poster) {
            self->displayFirstPicture(std::move(poster), done);
            return;
        }
        self->primeQueue_.async([weak, output, done] {
            auto self = weak.lock();
            if (!self) {
                if (done)
                    done();
                return;
            }
            std::shared_ptr<media::SampleBuffer> sample;
            {
                std::lock_guard lock(self->readerMutex_);
                if (self->reader_.output == output && self->primedOutput_ == output)
                    sample = self->primedSample_;
            }
            auto image = sample && sample->imageBuffer() ? platform::video::VideoImage::make(sample->imageBuffer())
                                                         : nullptr;
            if (image)
                image->prepareBGRA();
            self->displayFirstPicture(std::move(image), done);
        });
    });
    return true;
}

void MediaPlayerEngineVideo::displayFirstPicture(std::shared_ptr<const platform::video::VideoImage> image,
                                                 const std::function<void()>& done)
{
    auto engine = engine_.lock();
    auto view = engine ? engine->metalView() : nullptr;
    if (!image || !view) {
        if (done)
            done();
        return;
    }
    const std::int64_t generation = engine->readerGeneration();
    std::weak_ptr<MediaPlayerEngine> weakEngine = engine;
    engine->mainExecutor().post([weakEngine, view = std::move(view), image = std::move(image), generation, done] {
        // A play, seek or stop since then shows its own picture.
        auto engine = weakEngine.lock();
        if (engine && engine->readerGeneration() == generation)
            view->displayImage(image);
        if (done)
            done();
    });
}

std::shared_ptr<media::SampleBuffer> MediaPlayerEngineVideo::nextSample(const ReaderPair& pair)
{
    std::lock_guard read(readMutex_);
    bool warm = false;
    {
        std::lock_guard lock(readerMutex_);
        // Read on from here, the reader no longer stands where the steps
        // (or a paused seek) left it.
        if (steppedOutput_ == pair.output) {
            steppedOutput_.reset();
            steppedTo_ = MediaTime::invalid;
            steppedSample_.reset();
        }
        if (primedOutput_ == pair.output) {
            if (!heldFirst_.empty()) {
                auto held = std::move(heldFirst_.front());
                heldFirst_.pop_front();
                return held;
            }
            if (primedSample_)
                return std::exchange(primedSample_, nullptr);
            warm = true;
        }
        primedOutput_ = pair.output;  // read from now on: nothing to decode ahead
    }
    if (warm)
        return pair.output->copyNextSampleBuffer();
    // The first picture of this reader, decoded only now.
    ++coldStarts_;
    auto sample = pair.output->copyNextSampleBuffer();
    {
        std::lock_guard lock(readerMutex_);
        firstPictureOf_ = pair.output;
    }
    primed_.notify_all();
    return sample;
}

void MediaPlayerEngineVideo::cancelReading()
{
    resetSoundFollowing();
    {
        // The picture at zero is for a reader that starts there.
        std::lock_guard lock(posterMutex_);
        poster_.reset();
    }
    ReaderPair old;
    std::shared_ptr<NextPass> pass;
    {
        std::lock_guard lock(readerMutex_);
        old = std::move(reader_);
        reader_ = {};
        primedOutput_.reset();
        primedSample_.reset();
        heldFirst_.clear();
        firstPictureOf_.reset();
        steppedOutput_.reset();
        steppedTo_ = MediaTime::invalid;
        steppedSample_.reset();
        pass = std::exchange(nextPass_, nullptr);
    }
    primed_.notify_all();  // a wait for the next pass ends
    if (old.reader)
        old.reader->cancelReading();
    if (pass && pass->pair.reader)
        pass->pair.reader->cancelReading();
}

std::shared_ptr<media::SampleBuffer> MediaPlayerEngineVideo::takeNextFrame()
{
    ReaderPair pair = currentReader();
    if (!pair.reader || !pair.output || pair.reader->status() != media::AssetReader::Status::reading)
        return nullptr;
    if (auto engine = engine_.lock())
        fitPicturesToView(*engine, *pair.output);
    auto sample = nextSample(pair);
    // Its next picture is the one after this: a step forward from the
    // picture shown goes on from here instead of decoding its GOP again.
    if (sample && sample->imageBuffer() && sample->pictureTime().isNumeric()) {
        std::lock_guard lock(readerMutex_);
        if (reader_.output == pair.output) {
            steppedOutput_ = pair.output;
            steppedTo_ = sample->pictureTime();
            steppedSample_ = sample;
        }
    }
    return sample;
}

std::shared_ptr<media::PixelBuffer> MediaPlayerEngineVideo::takePictureAt(const MediaTime& from,
                                                                         const MediaTime& target)
{
    // Times reach here rounded to coarser time bases than the file's.
    const MediaTime slack = MediaTime::make(1, 1000);
    if (!from.isNumeric() || !target.isNumeric() || !(target > from + slack))
        return nullptr;
    // After a read under way (the priming of a new reader): one reader of an
    // output at a time.
    std::lock_guard read(readMutex_);
    ReaderPair pair;
    std::shared_ptr<media::SampleBuffer> first;
    bool fresh = false;
    {
        std::lock_guard lock(readerMutex_);
        pair = reader_;
        if (!pair.reader || !pair.output || pair.reader->status() != media::AssetReader::Status::reading)
            return nullptr;
        // Pictures decoded elsewhere go first: the reader itself stands
        // further on than the picture on screen.
        if (primedOutput_ == pair.output && !heldFirst_.empty())
            return nullptr;
        if (steppedOutput_ == pair.output) {
            // Left by the steps before: only at the picture they showed.
            if (!steppedTo_.isNumeric() || (steppedTo_ - from).absoluteValue() >= slack)
                return nullptr;
        } else {
            // Made where the picture on screen is (a pause makes it there),
            // and read no further than its first picture.
            const MediaTime start = pair.reader->timeRange().start;
            const bool readPast = primedOutput_ == pair.output && !primedSample_;
            if (readPast || !start.isNumeric() || (start - from).absoluteValue() >= slack)
                return nullptr;
            fresh = true;
            first = std::exchange(primedSample_, nullptr);
            primedOutput_ = pair.output;  // read from now on
        }
        steppedOutput_ = pair.output;
        steppedTo_ = MediaTime::invalid;  // until a picture is found below
        steppedSample_.reset();
    }
    if (auto engine = engine_.lock())
        fitPicturesToView(*engine, *pair.output);
    if (fresh) {
        if (!first) {
            ++coldStarts_;
            first = pair.output->copyNextSampleBuffer();
        }
        {
            std::lock_guard lock(readerMutex_);
            firstPictureOf_ = pair.output;
        }
        primed_.notify_all();
        // Its first picture is the one on screen.
        if (!first || !first->imageBuffer() || first->pictureTime() > from + slack)
            return nullptr;
    }
    // The slots of the reader's grid repeat a picture until the next one
    // starts; each new one is decoded as its slot comes. Once a slot lies
    // past the target, so does every picture after it.
    while (auto sample = pair.output->copyNextSampleBuffer()) {
        const MediaTime picture = sample->pictureTime();
        if (!picture.isNumeric() || picture <= from + slack)
            continue;
        if ((picture - target).absoluteValue() < slack) {
            if (!sample->imageBuffer())
                return nullptr;
            std::lock_guard lock(readerMutex_);
            if (steppedOutput_ == pair.output) {
                steppedTo_ = picture;
                steppedSample_ = sample;
            }
            return sample->imageBuffer();
        }
        if (picture > target || sample->presentationTimeStamp() > target + slack)
            return nullptr;  // the target is not a picture of this reader
    }
    return nullptr;
}

bool MediaPlayerEngineVideo::steppedTo(const MediaTime& at) const
{
    std::lock_guard lock(readerMutex_);
    return reader_.output && steppedOutput_ == reader_.output && steppedTo_.isNumeric() && at.isNumeric()
        && (steppedTo_ - at).absoluteValue() < MediaTime::make(1, 1000);
}

bool MediaPlayerEngineVideo::standsBefore(const MediaTime& next, bool goOn)
{
    std::lock_guard lock(readerMutex_);
    return standsBeforeLocked(next, goOn);
}

bool MediaPlayerEngineVideo::standsBeforeLocked(const MediaTime& next, bool goOn)
{
    // Times reach here rounded to coarser time bases than the file's.
    const MediaTime slack = MediaTime::make(1, 1000);
    if (!next.isNumeric())
        return false;
    const ReaderPair& pair = reader_;
    if (!pair.reader || !pair.output || pair.reader->status() != media::AssetReader::Status::reading)
        return false;
    // Pictures handed to it to go first: the first of them is its next.
    if (primedOutput_ == pair.output && !heldFirst_.empty())
        return (heldFirst_.front()->pictureTime() - next).absoluteValue() < slack;
    if (steppedOutput_ == pair.output) {
        // Its last picture taken is the next one: handed out again, the
        // reader reads on after it as before.
        if (!steppedSample_ || !steppedTo_.isNumeric() || (steppedTo_ - next).absoluteValue() >= slack)
            return false;
        if (goOn) {
            primedOutput_ = pair.output;
            primedSample_ = std::exchange(steppedSample_, nullptr);
            firstPictureOf_ = pair.output;
            steppedOutput_.reset();
            steppedTo_ = MediaTime::invalid;
        }
        return true;
    }
    // A picture it hands out next, decoded already: the steps' last one
    // after the clean-up or a play kept the reader for it, or its first.
    const bool decoded = primedOutput_ == pair.output && primedSample_;
    if (decoded)
        return primedSample_->pictureTime().isNumeric() && (primedSample_->pictureTime() - next).absoluteValue() < slack;
    // Made there (a pause makes it at the picture on screen) and its first
    // picture not taken yet (it may still be being decoded ahead).
    const MediaTime start = pair.reader->timeRange().start;
    const bool taken = primedOutput_ == pair.output && firstPictureOf_ == pair.output;
    return !taken && start.isNumeric() && (start - next).absoluteValue() < slack;
}

std::optional<MediaTime> MediaPlayerEngineVideo::pausedNextPicture() const
{
    std::lock_guard lock(readerMutex_);
    const ReaderPair& pair = reader_;
    if (!pair.reader || !pair.output || pair.reader->status() != media::AssetReader::Status::reading)
        return std::nullopt;
    if (primedOutput_ == pair.output && !heldFirst_.empty())
        return heldFirst_.front()->pictureTime();
    if (steppedOutput_ == pair.output) {
        if (steppedSample_ && steppedTo_.isNumeric())
            return steppedTo_;
        return std::nullopt;
    }
    if (primedOutput_ == pair.output && primedSample_)
        return primedSample_->pictureTime();
    // Made at a time and its first picture not taken yet: that picture (a
    // reader starts at the picture showing at its start time).
    const bool taken = primedOutput_ == pair.output && firstPictureOf_ == pair.output;
    const MediaTime start = pair.reader->timeRange().start;
    if (taken || !start.isNumeric())
        return std::nullopt;
    return start;
}

bool MediaPlayerEngineVideo::goesOnAfter(const std::vector<HeldPicture>& first, const MediaTime& next)
{
    // Made into samples as the reader's own: each names its frame's start.
    std::deque<std::shared_ptr<media::SampleBuffer>> samples;
    MediaTime previous = MediaTime::invalid;
    for (const auto& held : first) {
        if (!held.picture || !held.time.isNumeric() || (previous.isNumeric() && !(held.time > previous)))
            return false;
        media::SampleBuffer::Contents contents;
        contents.presentationTimeStamp = held.time;
        contents.imageBuffer = held.picture;
        samples.push_back(std::make_shared<media::SampleBuffer>(std::move(contents)));
        previous = held.time;
    }
    if (previous.isNumeric() && !(next > previous))
        return false;
    std::lock_guard lock(readerMutex_);
    if (!standsBeforeLocked(next, true))
        return false;
    if (samples.empty())
        return true;
    // Handed out by the reader's next read, ahead of its own next picture
    // (kept by standsBeforeLocked(), or still to be decoded).
    primedOutput_ = reader_.output;
    heldFirst_.insert(heldFirst_.begin(), std::make_move_iterator(samples.begin()),
                      std::make_move_iterator(samples.end()));
    return true;
}

std::optional<MediaTime> MediaPlayerEngineVideo::nextPictureTime() const
{
    std::lock_guard lock(followMutex_);
    if (!pending_)
        return std::nullopt;
    return pending_.sample ? pending_.sample->pictureTime() : pending_.pts;
}

std::optional<bool> MediaPlayerEngineVideo::filePictureBetween(const MediaTime& after, const MediaTime& until)
{
    if (!after.isNumeric() || !until.isNumeric())
        return std::nullopt;
    if (until <= after)
        return false;
    auto engine = engine_.lock();
    if (!engine)
        return std::nullopt;
    std::shared_ptr<const media::Asset> asset;
    {
        std::lock_guard lock(readerMutex_);
        if (reader_.reader)
            asset = reader_.reader->asset();
        else if (pictureTimesAsset_)
            asset = pictureTimesAsset_;
    }
    try {
        if (!asset) {
            const auto url = engine->resolvedURL();
            if (!url)
                return std::nullopt;
            auto made = media::Asset::make(*url);
            std::lock_guard lock(readerMutex_);
            if (!pictureTimesAsset_)
                pictureTimesAsset_ = std::move(made);
            asset = pictureTimesAsset_;
        }
        const auto tracks = asset->tracks(media::MediaType::video);
        if (tracks.empty())
            return std::nullopt;
        // The native decoder's times count from its first picture.
        MediaTime from = after;
        MediaTime to = until;
        if (const FFmpegRoute* route = engine->isFFmpegActive() ? engine->ffmpegState() : nullptr) {
            const MediaTime origin = MediaTime::fromSeconds(route->videoOrigin(), 1'000'000);
            from = from + origin;
            to = to + origin;
        }
        // The packets as stored, from the key frame at or before `after`:
        // their times are the pictures' own, and reading them decodes
        // nothing. A picture reordered behind a later one (B-frames) is
        // still met within this margin past `until`.
        constexpr double reorderMargin = 1.0;
        auto reader = media::AssetReader::make(asset);
        reader->setTimeRange(
            MediaTimeRange::fromTimeToTime(from, to + MediaTime::fromSeconds(reorderMargin, 1'000'000)));
        auto output = media::AssetReaderTrackOutput::make(tracks.front());
        if (!reader->canAddOutput(output))
            return std::nullopt;
        reader->addOutput(output);
        if (!reader->startReading())
            return std::nullopt;
        // Times that name the picture shown (on the native decoder's road to
        // the microsecond) are that picture, not a later one.
        const MediaTime later = from + MediaTime(1, 1000);
        std::optional<bool> found = false;
        // The read is bounded: a pause (and the play or seek after it) waits
        // for it, and a long group of pictures would have it read most of
        // the file. A file that cannot tell within the bound counts as one
        // that cannot tell at all.
        std::int64_t bytes = 0;
        while (auto sample = output->copyNextSampleBuffer()) {
            if (const auto& data = sample->dataBuffer())
                bytes += static_cast<std::int64_t>(data->dataLength());
            const MediaTime pts = sample->presentationTimeStamp();
            if (pts.isNumeric() && pts > later && pts <= to) {
                found = true;
                break;
            }
            // Every picture after this one is presented after it is decoded.
            if (const MediaTime dts = sample->decodeTimeStamp(); dts.isNumeric() && dts > to)
                break;
            if (bytes >= pictureTimeReadBound) {
                log_.debug("Picture times: nothing told within %ld bytes", static_cast<long>(pictureTimeReadBound));
                found = std::nullopt;
                break;
            }
        }
        if (reader->status() == media::AssetReader::Status::failed && found == false)
            found = std::nullopt;
        reader->cancelReading();
        return found;
    } catch (const std::exception&) {
        log_.error("Cannot read the times of the pictures: %s", platform::localizedDescription(std::current_exception()));
        return std::nullopt;
    }
}

std::optional<platform::PlatformError> MediaPlayerEngineVideo::readingFailure() const
{
    std::lock_guard lock(readerMutex_);
    if (!reader_.reader || reader_.reader->status() != media::AssetReader::Status::failed)
        return std::nullopt;
    return reader_.reader->error();
}

void MediaPlayerEngineVideo::resetFrameClock()
{
    {
        std::lock_guard lock(clockMutex_);
        videoDisplayTimingDuration_ = MediaTime::zero;
    }
    resetSoundFollowing();
}

void MediaPlayerEngineVideo::resetSoundFollowing()
{
    std::lock_guard lock(followMutex_);
    clearPassState();
    catchUp_.reset();
    skipping_.store(false);
}

void MediaPlayerEngineVideo::clearPassState()
{
    pending_ = {};
    passOffset_ = 0;
    displayGathered_ = 0;
    newPassPending_ = false;
    lastHeard_.reset();
    stalledFor_ = 0;
    lastShownClock_.reset();
    catchUp_.restartClock();
}

void MediaPlayerEngineVideo::setupDisplayLink()
{
    auto engine = engine_.lock();
    if (!engine)
        return;
    auto link = platform::video::DisplayLink::makeForMainDisplay();
    if (!link)
        throw MediaError::engineCreationFailed(domainError("Failed to create display link"));
    std::weak_ptr<MediaPlayerEngineVideo> weakSelf = weak_from_this();
    link->setOutputHandler([weakSelf](const MediaTime& period, const platform::video::DisplayLinkTimeStamp&,
                                      const platform::video::DisplayLinkTimeStamp& output) {
        auto self = weakSelf.lock();
        if (!self)
            return;
        // The refresh period as the output stamp gives it.
        MediaTime refresh = output.videoTimeScale > 0 ? MediaTime(output.videoRefreshPeriod, output.videoTimeScale)
                                                      : period;
        if (!isPositive(refresh))
            refresh = period;
        self->displayLinkCallback(refresh);
    });
    engine->setDisplayLink(std::move(link));
    log_.info("Display link setup complete");
}

// MARK: - Frame clock

MediaTime MediaPlayerEngineVideo::accumulatedDisplayTime() const
{
    std::lock_guard lock(clockMutex_);
    return videoDisplayTimingDuration_;
}

MediaPlayerEngineVideo::Statistics MediaPlayerEngineVideo::statistics() const
{
    const auto output = currentReader().output;
    return Statistics {framesTaken_.load(), framesDropped_.load(), coldStarts_.load(), keyFrameJumps_.load(),
                       output ? output->decodeProgress() : 0, readersMade_.load()};
}

bool MediaPlayerEngineVideo::hasReader() const
{
    std::lock_guard lock(readerMutex_);
    return reader_.reader != nullptr;
}

bool MediaPlayerEngineVideo::firstPictureReady() const
{
    std::lock_guard lock(readerMutex_);
    return reader_.output && firstPictureOf_ == reader_.output;
}

MediaPlayerEngineVideo::ReaderPair MediaPlayerEngineVideo::currentReader() const
{
    std::lock_guard lock(readerMutex_);
    return reader_;
}

std::int64_t MediaPlayerEngineVideo::dueFrameCount(const MediaTime& frameDuration) const
{
    std::lock_guard lock(clockMutex_);
    MediaTime gathered = videoDisplayTimingDuration_;
    if (gathered < frameDuration)
        return 0;
    if (!isPositive(frameDuration))
        return 1;
    // Every whole frame duration gathered is a frame due now. The gathered
    // time grows by one refresh per tick at most, so this stays small.
    std::int64_t due = 0;
    while (gathered >= frameDuration) {
        gathered -= frameDuration;
        ++due;
    }
    return due;
}

void MediaPlayerEngineVideo::consumeFrames(std::int64_t taken, const MediaTime& frameDuration,
                                           const MediaTime& refreshPeriod)
{
    std::lock_guard lock(clockMutex_);
    for (std::int64_t i = 0; i < taken; ++i)
        videoDisplayTimingDuration_ -= frameDuration;
    videoDisplayTimingDuration_ += refreshPeriod;
}

// MARK: - Following the sound

std::optional<double> MediaPlayerEngineVideo::soundClock(const MediaPlayerEngine& engine, const MediaTime& refreshPeriod)
{
    const auto heard = engine.audioClockTime();
    std::lock_guard lock(followMutex_);
    if (!heard) {
        lastHeard_.reset();
        stalledFor_ = 0;
        return std::nullopt;
    }
    const std::int64_t epoch = engine.playbackEpoch();
    if (epoch != followEpoch_) {
        // A new play: the clock has a new origin and the reading a new start.
        followEpoch_ = epoch;
        clearPassState();
    }
    if (!lastHeard_ || *heard > *lastHeard_) {
        lastHeard_ = heard;
        stalledFor_ = 0;
        return heard;
    }
    // A device that stalls holds the picture with the sound; a player out
    // of buffers (the sound ended first) lets the picture go on.
    if (!engine.isAudioStarved()) {
        stalledFor_ = 0;
        return *lastHeard_;
    }
    stalledFor_ += refreshPeriod.seconds();
    if (stalledFor_ <= soundStallLimit)
        return *lastHeard_;
    return *lastHeard_ + stalledFor_;
}

MediaPlayerEngineVideo::Pending MediaPlayerEngineVideo::readNextFrame(MediaPlayerEngine& engine, bool& ended)
{
    ended = false;
    if (!engine.isActive())
        return {};
    Pending next;
    if (engine.isFFmpegActive()) {
        FFmpegRoute* route = engine.ffmpegState();
        if (!route)
            return {};
        // Decoded ahead off this thread: a picture not ready yet is waited for
        // on a later tick.
        auto taken = route->takeNextPicture();
        if (taken.pending)
            return {};
        next.picture = std::move(taken.picture);
        if (!next.picture) {
            if (!engine.isLooping()) {
                ended = true;
                return {};
            }
            // The route starts the pass again once its sound has ended too.
            route->restartVideoForLoop();
            std::lock_guard lock(followMutex_);
            newPassPending_ = true;
            return {};
        }
        next.pts = MediaTime::fromSeconds(taken.time, kTimescale);
        std::lock_guard lock(followMutex_);
        if (newPassPending_) {
            newPassPending_ = false;
            passOffset_ += passLength(engine);
        }
        next.clockTime = passOffset_ + next.pts.seconds();
        return next;
    }

    ReaderPair pair = currentReader();
    if (!pair.reader || !pair.output)
        return {};
    const auto status = pair.reader->status();
    if (status != media::AssetReader::Status::reading) {
        // A reader that finished with looping off, or that failed, is the end.
        ended = !engine.loopsAfter(*pair.reader)
            && (status == media::AssetReader::Status::completed || status == media::AssetReader::Status::failed);
        return {};
    }
    fitPicturesToView(engine, *pair.output);
    next.sample = nextSample(pair);
    bool newPass = false;
    if (!next.sample) {
        const auto url = engine.resolvedURL();
        if (!engine.isActive())
            return {};
        // A reader that failed short of the end is told, not looped over.
        if (!engine.loopsAfter(*pair.reader) || !url) {
            ended = true;
            return {};
        }
        try {
            next.sample = startNextPass(engine, *url);
        } catch (const std::exception&) {
            log_.error("Failed to recreate video reader for loop: %s",
                       platform::localizedDescription(std::current_exception()));
            return {};
        }
        if (!next.sample) {
            log_.error("Failed to get sample buffer after recreating reader");
            return {};
        }
        newPass = true;
    }
    next.pts = next.sample->presentationTimeStamp();
    prepareNextPass(engine, next.pts);
    // The composition's grid runs from where the reader started, not from
    // the pictures' times: a slot that brings a picture starting within
    // the slot before it is due at that picture's own time, so that
    // pictures far apart go on screen at their times and not up to a frame
    // later. A slot repeating an earlier picture keeps its own time.
    double due = next.pts.seconds();
    const MediaTime picture = next.sample->pictureTime();
    const MediaTime frame = engine.frameDuration();
    if (picture.isNumeric() && isPositive(frame) && picture < next.pts && picture > next.pts - frame)
        due = picture.seconds();
    std::lock_guard lock(followMutex_);
    if (newPass)
        passOffset_ += passLength(engine);
    next.clockTime = passOffset_ + due;
    return next;
}

MediaPlayerEngineVideo::DueFrames MediaPlayerEngineVideo::takeDueFrames(MediaPlayerEngine& engine,
                                                                          std::unique_lock<std::mutex>& lock, double due,
                                                                          double lateBefore,
                                                                          const std::function<bool()>& afterRead)
{
    DueFrames taken;
    // The platform route's slots that a later due slot follows are passed
    // over: they come without a picture, and only the one shown is
    // converted. The last read a tick may make is never passed over.
    std::shared_ptr<media::AssetReaderVideoCompositionOutput> passing;
    bool spent = false;      // the tick's time for reading is up
    bool lastDone = false;   // the read that was to be the last was made
    for (int reads = 0;;) {
        if (!pending_) {
            if (reads >= maxReadsPerTick || taken.ended || lastDone)
                break;
            // A transport request stopping the link waits for this tick:
            // it gets no more slow reads.
            if (const auto& link = engine.displayLink(); reads > 0 && link && !link->isRunning())
                break;
            const bool last = spent || reads + 1 >= maxReadsPerTick;
            if (!engine.isFFmpegActive()) {
                passing = currentReader().output;
                if (passing)
                    passing->setPassesOverUntil(last ? MediaTime::invalid
                                                     : MediaTime::fromSeconds(due - passOffset_, 1'000'000));
            }
            lock.unlock();
            ++reads;
            Pending next = readNextFrame(engine, taken.ended);
            lastDone = last;
            if (afterRead && afterRead())
                spent = true;
            lock.lock();
            if (!next)
                break;
            pending_ = std::move(next);
        }
        if (pending_.clockTime > due)
            break;  // early: it waits for its time
        if (taken.shown) {
            ++taken.passedOver;
            if (taken.shown.clockTime < lateBefore)
                ++taken.passedOverLate;
        }
        taken.shown = std::exchange(pending_, Pending {});
    }
    if (passing)
        passing->setPassesOverUntil(MediaTime::invalid);
    if (taken.shown.sample && !taken.shown.sample->imageBuffer()) {
        // The reads stopped on a slot read to be passed over (the link is
        // stopping): the picture on screen stays, and so does its name.
        ++taken.passedOver;
        taken.shown = {};
    }
    return taken;
}

void MediaPlayerEngineVideo::followSound(MediaPlayerEngine& engine, double clock, const MediaTime& refreshPeriod)
{
    const std::int64_t generation = engine.readerGeneration();
    // The frame to show is the one current in the middle of the coming
    // refresh (a microsecond's slack keeps rounding from deferring a frame
    // that is due exactly).
    const double due = clock + refreshPeriod.seconds() / 2 + 1e-6;
    // Where the sound is after the reads (it goes on while pictures are
    // decoded): what the picture's lag is measured against.
    double heardNow = clock;
    std::unique_lock lock(followMutex_);
    // A picture due before the middle of the last refresh that is passed
    // over now was not read in time; two pictures due within one refresh
    // (a grid finer than the refresh, pictures timed off their slots) leave
    // one out whatever the decoding speed.
    const double lateBefore = clock - refreshPeriod.seconds() / 2;
    auto [shown, passedOver, passedOverLate, ended] = takeDueFrames(engine, lock, due, lateBefore, [&] {
        if (const auto heard = engine.audioClockTime(); heard && *heard > heardNow)
            heardNow = *heard;
        return heardNow - clock >= tickReadBudget;
    });
    const bool waiting = static_cast<bool>(pending_);
    std::optional<double> lastShown = lastShownClock_;
    const double passEnd = passOffset_ + passLength(engine);
    if (shown)
        lastShownClock_ = shown.clockTime;
    std::optional<MediaTime> skipTo;
    std::shared_ptr<media::AssetReaderVideoCompositionOutput> output;
    if (!waiting && !ended && !engine.isFFmpegActive()) {
        // Every frame read was already due: the picture lags the sound.
        const std::optional<double> onScreen = shown ? std::optional<double>(shown.clockTime) : lastShown;
        output = currentReader().output;
        if (onScreen && output) {
            catchUp_.setFrameDuration(engine.frameDuration().seconds());
            // The reader's key frames, in the clock's time; the one looked
            // up last is the one jumped to, named as the reader names it.
            std::optional<MediaTime> keyFrame;
            const double offset = passOffset_;
            const auto keyFrameFrom = [&keyFrame, &output, offset](double time) -> std::optional<double> {
                keyFrame = output->keyFrameFrom(MediaTime::fromSeconds(time - offset, 1'000'000));
                return keyFrame ? std::optional<double>(offset + keyFrame->seconds()) : std::nullopt;
            };
            if (catchUp_.lagTarget(heardNow, heardNow - *onScreen, keyFrameFrom))
                skipTo = keyFrame;
        }
    }
    if (shown)
        catchUp_.shownAtTick(passedOverLate > 0);
    const bool skipping = catchUp_.skipsNonReference();
    lock.unlock();
    if (skipTo) {
        ++keyFrameJumps_;
        log_.info("Picture %f seconds behind the sound; going on from the key frame at %f seconds",
                  heardNow - (shown ? shown.clockTime : lastShown.value_or(heardNow)), skipTo->seconds());
        output->skipToKeyFrameFrom(*skipTo);
    }

    if (shown) {
        framesDropped_ += passedOver;
        hurry(skipping);
        engine.setLastVideoTimestamp(shown.sample ? shown.sample->pictureTime() : shown.pts);
        avprobe::pictureTaken(shown.clockTime, clock);
        if (shown.sample)
            renderFrame(engine, shown.sample);
        else
            renderFFmpegFrame(engine, std::move(shown.picture), shown.pts);
        return;
    }
    // The end is reported once the last frame has had its time on screen,
    // and once the sound has too: pictures that end before the file does
    // leave their last one up until the sound runs out (or the file's end
    // is reached, whichever comes first). On the FFmpeg route the picture
    // read shares the sound's decoder and may keep it busy: a player out of
    // buffers is the sound's end only once the sound's data has ended.
    if (ended && !waiting) {
        const double frame = engine.frameDuration().seconds();
        const FFmpegRoute* route = engine.isFFmpegActive() ? engine.ffmpegState() : nullptr;
        const bool soundOver = !std::isfinite(frame) || due >= passEnd - frame
            || (engine.isAudioStarved() && (!route || route->soundEnded(generation)));
        if ((!lastShown || !std::isfinite(frame) || due >= *lastShown + frame) && soundOver)
            engine.videoDidReachEnd(generation);
    }
}

void MediaPlayerEngineVideo::followDisplayTime(MediaPlayerEngine& engine, const MediaTime& refreshPeriod)
{
    const std::int64_t generation = engine.readerGeneration();
    std::unique_lock lock(followMutex_);
    if (const std::int64_t epoch = engine.playbackEpoch(); epoch != followEpoch_) {
        // A new play: its clock starts at the position playing starts from.
        followEpoch_ = epoch;
        clearPassState();
    }
    // The time this refresh shows: the position playing started from and
    // the refreshes gathered since (a microsecond's slack keeps rounding
    // from deferring a picture that is due exactly).
    const double now = engine.runStartPosition().seconds() + displayGathered_ + 1e-6;
    displayGathered_ += refreshPeriod.seconds();
    auto [shown, passedOver, passedOverLate, ended] = takeDueFrames(engine, lock, now, now, {});
    const bool waiting = static_cast<bool>(pending_);
    const std::optional<double> lastShown = lastShownClock_;
    if (shown)
        lastShownClock_ = shown.clockTime;
    lock.unlock();
    if (shown) {
        framesDropped_ += passedOver;
        engine.setLastVideoTimestamp(shown.sample ? shown.sample->pictureTime() : shown.pts);
        if (shown.sample)
            renderFrame(engine, shown.sample);
        else
            renderFFmpegFrame(engine, std::move(shown.picture), shown.pts);
        return;
    }
    // The end once the last picture has had its frame on screen.
    const double frame = engine.frameDuration().seconds();
    if (ended && !waiting && (!lastShown || now >= *lastShown + frame))
        engine.videoDidReachEnd(generation);
}

void MediaPlayerEngineVideo::hurry(bool skip)
{
    skipping_.store(skip);
    if (auto output = currentReader().output)
        output->setSkipsNonReferencePictures(skip);
}

bool MediaPlayerEngineVideo::skipsNonReferencePictures() const
{
    return skipping_.load();
}

// MARK: - Counting refreshes (no sound)

void MediaPlayerEngineVideo::displayLinkCallback(const MediaTime& refreshPeriod)
{
    auto engine = engine_.lock();
    // Halted by a pause: the picture on screen stays, its link stops next.
    if (!engine || !engine->isActive() || engine->isHalted())
        return;
    if (const auto clock = soundClock(*engine, refreshPeriod)) {
        followSound(*engine, *clock, refreshPeriod);
        return;
    }
    if (const MediaTime frame = engine->frameDuration(); isPositive(frame) && frame.seconds() > longFrame) {
        followDisplayTime(*engine, refreshPeriod);
        return;
    }
    const std::int64_t generation = engine->readerGeneration();
    if (engine->isFFmpegActive()) {
        displayLinkCallbackFFmpeg(*engine, refreshPeriod);
        return;
    }
    const MediaTime frameDuration = engine->frameDuration();
    const std::int64_t due = dueFrameCount(frameDuration);
    if (due == 0) {
        std::lock_guard lock(clockMutex_);
        videoDisplayTimingDuration_ += refreshPeriod;
        return;
    }
    if (!engine->isActive())
        return;
    ReaderPair pair = currentReader();
    if (!pair.reader || !pair.output || pair.reader->status() != media::AssetReader::Status::reading)
        return;

    // One frame per due frame duration; only the latest is shown.
    fitPicturesToView(*engine, *pair.output);
    std::shared_ptr<media::SampleBuffer> latest;
    std::int64_t taken = 0;
    while (taken < due) {
        auto sample = nextSample(pair);
        if (!sample)
            break;
        latest = std::move(sample);
        ++taken;
    }
    if (latest) {
        framesDropped_ += taken - 1;
        engine->setLastVideoTimestamp(latest->pictureTime());
        prepareNextPass(*engine, latest->presentationTimeStamp());
        renderFrame(*engine, latest);
        consumeFrames(taken, frameDuration, refreshPeriod);
        return;
    }

    // The end of the stream (or a reader that failed while reading, or that
    // a pause cancelled under this tick).
    if (!engine->isActive() || engine->isHalted())
        return;
    const auto url = engine->resolvedURL();
    if (engine->loopsAfter(*pair.reader) && url) {
        std::shared_ptr<media::SampleBuffer> sample;
        try {
            sample = startNextPass(*engine, *url);
        } catch (const std::exception&) {
            log_.error("Failed to recreate video reader for loop: %s",
                       platform::localizedDescription(std::current_exception()));
            return;
        }
        if (!sample) {
            log_.error("Failed to get sample buffer after recreating reader");
            return;
        }
        engine->setLastVideoTimestamp(sample->pictureTime());
        renderFrame(*engine, sample);
        consumeFrames(1, frameDuration, refreshPeriod);
        return;
    }
    // Stops the link and the reading and tells the delegate once (the end,
    // or why reading stopped).
    engine->videoDidReachEnd(generation);
}

void MediaPlayerEngineVideo::displayLinkCallbackFFmpeg(MediaPlayerEngine& engine, const MediaTime& refreshPeriod)
{
    const std::int64_t generation = engine.readerGeneration();
    const MediaTime frameDuration = engine.frameDuration();
    const std::int64_t due = dueFrameCount(frameDuration);
    if (due == 0) {
        std::lock_guard lock(clockMutex_);
        videoDisplayTimingDuration_ += refreshPeriod;
        return;
    }
    if (!engine.isActive())
        return;
    FFmpegRoute* route = engine.ffmpegState();
    if (!route)
        return;
    std::shared_ptr<media::PixelBuffer> latest;
    double latestTime = 0;
    std::int64_t taken = 0;
    bool pending = false;
    while (taken < due) {
        auto next = route->takeNextPicture();
        pending = next.pending;
        if (!next.picture)
            break;
        latest = std::move(next.picture);
        latestTime = next.time;
        ++taken;
    }
    if (latest) {
        framesDropped_ += taken - 1;
        // The decoder's microseconds: a coarser scale moves the time off the frame.
        const MediaTime pts = MediaTime::fromSeconds(latestTime, 1'000'000);
        engine.setLastVideoTimestamp(pts);
        renderFFmpegFrame(engine, std::move(latest), pts);
        consumeFrames(taken, frameDuration, refreshPeriod);
        return;
    }
    if (pending)
        return;  // still being decoded: a later tick takes it
    if (engine.isLooping()) {
        // The next due tick reads on from the start.
        route->restartVideoForLoop();
        return;
    }
    engine.videoDidReachEnd(generation);
}

// MARK: - Hand-over

void MediaPlayerEngineVideo::renderFrame(MediaPlayerEngine& engine, const std::shared_ptr<media::SampleBuffer>& sample)
{
    ++framesTaken_;
    if (!sample->imageBuffer())
        return;
    // The picture is named by its own start, not by the slot that repeats it.
    handOver(engine, sample->imageBuffer(), sample->pictureTime());
}

void MediaPlayerEngineVideo::renderFFmpegFrame(MediaPlayerEngine& engine, std::shared_ptr<media::PixelBuffer> pixelBuffer,
                                               const MediaTime& pts)
{
    ++framesTaken_;
    handOver(engine, std::move(pixelBuffer), pts);
}

void MediaPlayerEngineVideo::handOver(MediaPlayerEngine& engine, std::shared_ptr<media::PixelBuffer> pixelBuffer,
                                      const MediaTime& pts)
{
    auto view = engine.metalView();
    if (!view)
        return;  // no render view: the frame is taken but not shown
    auto image = platform::video::VideoImage::make(std::move(pixelBuffer));
    // Stopped since the frame was taken: a 4K conversion would only hold up
    // the stop, which waits for this tick.
    if (!image || !engine.isActive())
        return;
    // Decoder pictures may be YUV: convert here, never on the main thread.
    image->prepareBGRA();
    // A picture standing in for one that was not decoded (catching up) is
    // the same buffer again.
    const bool repeated = image->pixelBuffer().get() == lastHandedOver_;
    lastHandedOver_ = image->pixelBuffer().get();
    const std::int64_t generation = engine.readerGeneration();
    // Taken by a tick that a pause halted while it decoded: the pause moved
    // the generation on after halting, so one read before is the run's (and
    // is dropped on the main thread) and one read after finds the halt.
    if (engine.isHalted())
        return;
    // The first picture of a run that starts between pictures far apart is
    // the one before its start, on screen already: the position it would
    // name lies behind where playing starts.
    const bool first = generation != lastReportedGeneration_;
    const bool report = first ? !(pts < engine.runStartPosition()) : pts != lastReportedTime_;
    if (report || !first) {
        lastReportedGeneration_ = generation;
        lastReportedTime_ = pts;
    }
    std::weak_ptr<MediaPlayerEngine> weak = engine.weak_from_this();
    const double seconds = pts.seconds();
    engine.mainExecutor().post([weak, view = std::move(view), image = std::move(image), generation, seconds, pts,
                                repeated, report] {
        auto self = weak.lock();
        // A pause, seek or stop since the frame was taken drops it.
        const auto drawnAs = self ? self->drawingGeneration(generation) : std::nullopt;
        if (!drawnAs)
            return;
        view->displayImage(image);
        self->frameWasDisplayed(*drawnAs, pts);
        // Kept for the steps back after a pause.
        if (!self->isFFmpegActive())
            self->scrubState()->pictureShown(*self, image, pts);
        if (avprobe::enabled())  // where the sound is as the picture goes on screen
            avprobe::pictureShown(seconds, self->audioClockTime().value_or(-1.0), repeated);
        if (!report)
            return;
        if (auto delegate = self->delegate())
            delegate->engineDidUpdateTime(*self, seconds);
    });
}

} // namespace LumivexFeature
