#include "LumivexFeature/Engine/Scrubbing/ScrubFrameDecoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "LumivexFeature/Engine/Scrubbing/ScrubState.h"
#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Media/DecompressionSession.h"

namespace LumivexFeature {

using platform::MediaTime;
using DecodeMode = ScrubVideoDecoder::DecodeMode;

namespace {

// Samples a decoder with frame threads may take before the picture of the
// first one comes out (one per thread, at most 16 threads).
constexpr int decoderDelaySamples = 24;

MediaTime secondsTime(double seconds)
{
    return MediaTime::fromSeconds(seconds, 600);
}

// Requests past the end are served 1 ms before it, negative ones at zero.
MediaTime clampRequest(const MediaTime& time, std::optional<double> duration, const char* name)
{
    if (!duration)
        return time;
    const MediaTime limit = secondsTime(std::max(*duration - 0.001, 0.0));
    const MediaTime clamped = platform::max(MediaTime::zero, platform::min(time, limit));
    if (MediaTime::compare(clamped, time) != 0)
        scrubbingLogger().debug("%s: clamped time from %fs to %fs", name, time.seconds(), clamped.seconds());
    return clamped;
}

// The image handed out for display: the cached picture in an image of its
// own. Its BGRA conversion then belongs to the display and goes (its memory
// back to the conversion pool) when the display lets the image go, instead of
// staying with the cache entry: the decode cache holds up to 300 pictures,
// and a BGRA copy of each one shown would pin 8 MB apiece at 1080p.
ScrubImage forDisplay(const ScrubImage& image)
{
    return image ? platform::video::VideoImage::make(image->pixelBuffer()) : nullptr;
}

} // namespace

ScrubFrameDecoder::ScrubFrameDecoder(std::shared_ptr<ScrubMediaSource> media, Context context)
    : media_(std::move(media))
    , context_(std::move(context))
{
}

double ScrubFrameDecoder::fuzzyWindowMs() const
{
    if (!frameDuration_.isNumeric() || frameDuration_ <= MediaTime::zero)
        return GOPDecodeCache::maxFuzzyWindowMs;
    return std::min(GOPDecodeCache::maxFuzzyWindowMs, frameDuration_.seconds() * 1000 / 2);
}

bool ScrubFrameDecoder::withinHalfFrame(const MediaTime& a, const MediaTime& b) const
{
    const double distanceMs = std::abs((a - b).seconds()) * 1000;
    return distanceMs < fuzzyWindowMs();
}

bool ScrubFrameDecoder::isNearKeyframe(const MediaTime& time) const
{
    const auto keyframe = keyframeIndex_.nearestKeyframeBefore(time);
    return keyframe && std::abs((time - *keyframe).seconds()) < 0.016;
}

void ScrubFrameDecoder::raiseMaxRead(const MediaTime& pts)
{
    if (pts.isNumeric() && (!readerMaxReadPTS_.isValid() || pts > readerMaxReadPTS_))
        readerMaxReadPTS_ = pts;
}

void ScrubFrameDecoder::clearGOPDecodeCache()
{
    gopDecodeCache_.clear();
    currentGOPStartTime_ = MediaTime::invalid;
    currentGOPEndTime_ = MediaTime::invalid;
}

std::optional<GOPDecodeCache::Hit> ScrubFrameDecoder::getGOPCachedFrame(const MediaTime& time, double windowMs)
{
    auto hit = gopDecodeCache_.lookup(time, windowMs);
    if (!hit)
        return std::nullopt;
    const auto key = GOPDecodeCache::key(time).value_or(0);
    if (hit->exact)
        scrubbingLogger().debug("GOP decode cache hit at %fs (exact)", time.seconds());
    else
        scrubbingLogger().debug("GOP decode cache hit at %fs (fuzzy, distance=%lldms, cachedKey=%lldms)",
            time.seconds(), static_cast<long long>(std::llabs(hit->key - key)), static_cast<long long>(hit->key));
    return hit;
}

void ScrubFrameDecoder::cacheGOPDecodedFrame(const ScrubImage& image, const MediaTime& time)
{
    if (image && image->pixelBuffer() && pictureBytes_ == 0)
        pictureBytes_ = image->pixelBuffer()->dataSize();
    gopDecodeCache_.store(image, time, maxGOPCacheFrames_, context_.velocity ? context_.velocity() : 0.0,
        budget_.gopDecodeCacheBytes, focus_);
}

int ScrubFrameDecoder::passedShare(int direction) const
{
    // A forward walk keeps half the pictures behind it, so a walk back over
    // the same frames finds them; a backward walk, whose pictures behind cost
    // a decode from the keyframe, keeps a quarter ahead.
    const int frames = budgetFrames();
    return direction > 0 ? std::max(2, frames / 2) : std::max(2, frames / 4);
}

int ScrubFrameDecoder::budgetFrames() const
{
    // Before the first picture, one of the size pictures are kept at.
    const std::size_t picture = pictureBytes_ > 0 ? pictureBytes_
        : outputWidth_ > 0                       ? ScrubMemoryBudget::pictureBytes(outputWidth_, outputHeight_)
                                                 : ScrubMemoryBudget::pictureBytes(poolWidth_, poolHeight_);
    if (picture == 0)
        return 32;
    return static_cast<int>(std::clamp<std::size_t>(budget_.gopDecodeCacheBytes / picture, 6, 300));
}

MediaTime ScrubFrameDecoder::framesFrom(const MediaTime& time, double frames) const
{
    return MediaTime::fromSeconds(time.seconds() + frames * frameDuration_.seconds(), 90000);
}

MediaTime ScrubFrameDecoder::cachedFloorBelow(const MediaTime& time) const
{
    const auto at = GOPDecodeCache::key(time);
    if (!at)
        return time;
    auto keys = gopDecodeCache_.keys();
    std::sort(keys.begin(), keys.end());
    // Frames lie one frame period apart; a gap of more than one and a half
    // periods breaks the run.
    const double gapMs = frameDuration_.seconds() * 1000 * 1.5;
    std::int64_t floor = *at;
    auto it = std::upper_bound(keys.begin(), keys.end(), *at + 1);
    while (it != keys.begin()) {
        --it;
        if (*it > floor)
            continue;
        if (static_cast<double>(floor - *it) > gapMs)
            break;
        floor = *it;
    }
    return MediaTime::make(floor, 1000);
}

void ScrubFrameDecoder::planFill(const MediaTime& time, int direction,
    const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration)
{
    if (!frameDuration_.isNumeric() || frameDuration_ <= MediaTime::zero || !time.isNumeric()) {
        fill_ = Fill {};
        return;
    }
    const int frames = budgetFrames();
    if (direction >= 0) {
        // Ahead of the step, on the reader that brought it: the share kept
        // behind (the frames a walk back retraces) stays.
        const int behind = passedShare(1);
        const MediaTime goal = framesFrom(time, frames - behind - 2);
        if (!reader_ || !reader_->isReading() || (readerMaxReadPTS_.isNumeric() && readerMaxReadPTS_ >= goal)) {
            fill_ = Fill {};
            return;
        }
        fill_ = Fill {true, 1, false, MediaTime::invalid, framesFrom(time, -behind), goal, asset, duration};
        return;
    }
    // Backward: a refill already under way still serves this step.
    if (fill_.active && fill_.direction < 0 && fill_.floor < time)
        return;
    fill_ = Fill {};
    const MediaTime cachedFloor = cachedFloorBelow(time);
    if (!(cachedFloor > framesFrom(MediaTime::zero, 0.5)))
        return;  // the first frame is cached: nothing lies before it
    // A refill decodes from the keyframe, which takes as long as a first
    // step: it starts once a quarter of the pictures behind have been used.
    // A budget of many pictures (kept at the view's size) lets half of them
    // go first, so each refill brings half the budget and refills are rare.
    const int left = frames >= 32 ? frames / 2 : frames - std::max(2, frames / 4);
    if ((time - cachedFloor).seconds() > left * frameDuration_.seconds())
        return;  // enough pictures left behind the step for now
    // As many as fit beside the share kept ahead for a walk forward again.
    const MediaTime newFloor = platform::max(MediaTime::zero, framesFrom(time, -(frames - passedShare(-1) - 1)));
    if (!(newFloor < cachedFloor))
        return;
    scrubbingLogger().debug("planFill: refilling %fs to %fs behind the step at %fs", newFloor.seconds(),
        cachedFloor.seconds(), time.seconds());
    fill_ = Fill {true, -1, true, newFloor, newFloor, framesFrom(cachedFloor, -0.5), asset, duration};
}

bool ScrubFrameDecoder::continueFill(double maxSeconds)
{
    if (!fill_.active)
        return false;
    if (isCancelled()) {
        fill_ = Fill {};
        return false;
    }
    if (fill_.newReader) {
        fill_.newReader = false;
        setupNewReader(fill_.from, fill_.asset, fill_.duration);
        if (!reader_) {
            fill_ = Fill {};
            return false;
        }
    }
    if (!reader_ || !reader_->isReading()) {
        fill_ = Fill {};
        return false;
    }
    floor_ = fill_.floor;
    const auto started = std::chrono::steady_clock::now();
    bool done = false;
    const auto consume = [&](const std::vector<ScrubVideoDecoder::Frame>& frames) {
        for (const auto& frame : frames) {
            const auto accepted = acceptDecoded(frame);
            if (!accepted)
                continue;
            const MediaTime p = *accepted;
            cacheGOPDecodedFrame(platform::video::VideoImage::make(frame.imageBuffer), p);
            if (p >= fill_.goal)
                done = true;
        }
    };
    while (!done) {
        if (isCancelled())
            break;
        auto sample = reader_->copyNextSampleBuffer();
        if (!sample) {
            if (session_)
                consume(session_->finishDelayedFrames());
            fill_ = Fill {};
            return false;
        }
        const MediaTime pts = sample->presentationTimeStamp();
        if (!firstSampleTime_.isValid())
            firstSampleTime_ = pts;
        if (!sample->formatDescription() || !ensureDecompressionSession(sample->formatDescription()))
            continue;
        const bool wanted = !floor_.isNumeric() || !pts.isNumeric() || pts >= floor_;
        consume(session_->decode(*sample, wanted ? DecodeMode::full : DecodeMode::referenceOnly));
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >= maxSeconds)
            break;
    }
    if (done || isCancelled()) {
        fill_ = Fill {};
        return false;
    }
    return true;
}

void ScrubFrameDecoder::releaseMemory()
{
    fill_ = Fill {};
    played_.clear();
    resetReader();
    session_.reset();
    scrubFormatDescription_.reset();
    gopCache_.clear();
    clearGOPDecodeCache();
    pixelBufferPool_.reset();
    poolWidth_ = 0;
    poolHeight_ = 0;
    focus_.reset();
    floor_ = MediaTime::invalid;
    floorDirection_ = 0;
    frameTimes_.clear();
}

void ScrubFrameDecoder::releaseAllButPosition()
{
    const auto at = GOPDecodeCache::key(lastDecodedTime_);
    if (!reader_ || !reader_->isReading() || !session_ || !lastDecodedImage_ || !lastDecodedTime_.isNumeric() || !at) {
        if (session_ && scrubFormatDescription_
            && platform::media::DecompressionSession::samplesStandAlone(*scrubFormatDescription_)) {
            releaseAllButSession();
            return;
        }
        releaseMemory();
        return;
    }
    fill_ = Fill {};
    played_.clear();
    gopCache_.clear();
    // The pictures behind the position go; those from it on are the ones
    // the reader has passed already, which the next steps forward need.
    gopDecodeCache_.eraseBefore(*at);
    focus_ = GOPDecodeCache::Focus {*at, 1, 0};
    floor_ = MediaTime::invalid;
    floorDirection_ = 0;
    std::erase_if(frameTimes_, [](const auto& entry) { return entry.second.buffer.expired(); });
    scrubbingLogger().debug("releaseAllButPosition: decoder kept at %fs, read to %fs, %ld pictures kept",
        lastDecodedTime_.seconds(), readerMaxReadPTS_.seconds(), static_cast<long>(gopDecodeCache_.size()));
}

void ScrubFrameDecoder::releaseAllButSession()
{
    // A new session's first pictures fault in the decoder's frame buffers
    // again, once the clean-up has handed them back to the system: that costs
    // an intra-frame step several times its own decode. Flushed, the session
    // holds no picture; it is used again only for samples of the same format.
    fill_ = Fill {};
    played_.clear();
    resetReader();
    session_->flush();
    gopCache_.clear();
    clearGOPDecodeCache();
    focus_.reset();
    floor_ = MediaTime::invalid;
    floorDirection_ = 0;
    frameTimes_.clear();
    scrubbingLogger().debug("releaseAllButPosition: intra-frame session kept, no pictures held");
}

void ScrubFrameDecoder::keepPlayedPictures(const std::vector<PlayedPicture>& pictures, int sourceWidth,
    int sourceHeight, const MediaTime& frameDuration)
{
    if (pictures.empty() || !pictures.back().time.isNumeric())
        return;
    for (const auto& [time, weakPicture] : std::exchange(played_, {}))
        if (const auto key = GOPDecodeCache::key(time); key && !weakPicture.expired())
            gopDecodeCache_.eraseIfHolds(*key, weakPicture.lock().get());
    // Before the first session the source's size is not known: the size the
    // step pictures are kept at is set from the size given here, so that the
    // session made later (of the same size) keeps these pictures instead of
    // dropping them as pictures of another size.
    if (!session_ && (sourceWidth_ <= 0 || sourceHeight_ <= 0) && sourceWidth > 0 && sourceHeight > 0) {
        sourceWidth_ = sourceWidth;
        sourceHeight_ = sourceHeight;
    }
    applyDisplaySize();
    if ((!frameDuration_.isNumeric() || frameDuration_ <= MediaTime::zero) && frameDuration.isNumeric()
        && frameDuration > MediaTime::zero)
        frameDuration_ = frameDuration;
    const auto last = GOPDecodeCache::key(pictures.back().time);
    if (!last)
        return;
    // The steps start from the paused picture and go back: the pictures
    // behind it are the ones kept.
    focus_ = GOPDecodeCache::Focus {*last, -1, passedShare(-1)};
    long kept = 0;
    for (const auto& played : pictures) {
        if (!played.picture || !played.time.isNumeric())
            continue;
        recordFrameTime(played.picture, played.time);
        // Stored as they are: the byte count of the decoder's own pictures,
        // which sizes the budget in pictures, is taken from those.
        gopDecodeCache_.store(platform::video::VideoImage::make(played.picture), played.time, maxGOPCacheFrames_,
            0.0, budget_.gopDecodeCacheBytes, focus_);
        played_.emplace_back(played.time, played.picture);
        ++kept;
    }
    scrubbingLogger().debug("keepPlayedPictures: %ld pictures playback showed, up to %fs", kept,
        pictures.back().time.seconds());
}

ScrubImage ScrubFrameDecoder::generateScrubFrameInternal(
    MediaTime time, const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration)
{
    const auto& log = scrubbingLogger();
    time = clampRequest(time, duration, "generateScrubFrameInternal");
    log.debug("generateScrubFrameInternal START: %fs", time.seconds());
    applyDisplaySize();
    fill_ = Fill {};
    focus_.reset();
    floor_ = MediaTime::invalid;
    floorDirection_ = 0;

    ScrubImage hit;
    if (auto cached = getGOPCachedFrame(time, fuzzyWindowMs())) {
        log.debug("generateScrubFrameInternal: GOP decode cache hit!");
        hit = cached->image;
    } else if ((context_.direction && context_.direction() == -1) || isNearKeyframe(time)) {
        if (auto image = gopCache_.get(time, std::min(0.016, fuzzyWindowMs() / 1000))) {
            log.debug("GOP cache hit near %fs", time.seconds());
            log.debug("generateScrubFrameInternal: GOP keyframe cache hit!");
            hit = std::move(image);
        }
    }
    if (hit) {
        lastDecodedImage_ = hit;
        lastDecodedTime_ = time;
        if (context_.direction && context_.direction() > 0)
            planFill(time, 1, asset, duration);
        return forDisplay(hit);
    }

    const auto keyframe = keyframeIndex_.nearestKeyframeBefore(time);
    const bool sameGOP = keyframe && currentGOPStartTime_.isValid() && *keyframe == currentGOPStartTime_;
    const bool canReuse = canReuseExistingReader(time);
    log.debug("generateScrubFrameInternal: canReuse=%{bool}d, sameGOP=%{bool}d", canReuse, sameGOP);
    if (!canReuse) {
        if (!sameGOP) {
            clearGOPDecodeCache();
            if (keyframe) {
                currentGOPStartTime_ = *keyframe;
                currentGOPEndTime_ = MediaTime::invalid;
            }
        }
        log.debug("generateScrubFrameInternal: setting up new reader");
        setupNewReader(time, asset, duration);
        log.debug("generateScrubFrameInternal: reader setup complete");
    }
    log.debug("generateScrubFrameInternal: calling decodeUntilTime");
    ScrubImage image = decodeUntilTime(time);
    // A drag moving forward (a lone request, such as the picture shown on
    // opening, does not): the decoding goes on ahead of it, as one stream,
    // until a newer request takes the decoder over.
    if (image && context_.direction && context_.direction() > 0)
        planFill(time, 1, asset, duration);
    if (image) {
        // A picture is filed under the request only when it is that
        // request's frame; a fallback or distant frame keeps its own time, so
        // a later exact lookup never returns the wrong picture.
        const MediaTime key = withinHalfFrame(lastDecodedTime_, time) ? time : lastDecodedTime_;
        if (key.isNumeric()) {
            cacheGOPDecodedFrame(image, key);
            if (isNearKeyframe(key))
                gopCache_.put(image, key);
        }
    }
    log.debug("generateScrubFrameInternal END: result=%{bool}d", image != nullptr);
    return forDisplay(image);
}

bool ScrubFrameDecoder::canReuseExistingReader(const MediaTime& t) const
{
    if (!reader_ || !reader_->isReading() || !session_)
        return false;
    if (readerMaxReadPTS_.isValid() && readerMaxReadPTS_.seconds() > 0) {
        if (t.seconds() < readerMaxReadPTS_.seconds()) {
            scrubbingLogger().debug("canReuseExistingReader: NO - reader already at %fs, target=%fs",
                readerMaxReadPTS_.seconds(), t.seconds());
            return false;
        }
        if ((t - readerMaxReadPTS_).seconds() < 2.0)
            return true;
        // Further ahead in the GOP the reader is in: a new reader would start
        // at the same keyframe and decode again what this one already did.
        const auto keyframe = keyframeIndex_.nearestKeyframeBefore(t);
        const auto readerKeyframe = keyframeIndex_.nearestKeyframeBefore(readerMaxReadPTS_);
        return keyframe && readerKeyframe && *keyframe == *readerKeyframe;
    }
    if (!lastDecodedTime_.isValid())
        return false;
    const double d = (t - lastDecodedTime_).seconds();
    return d >= 0 && d < 5.0;
}

bool ScrubFrameDecoder::canReuseExistingReaderForStepping(const MediaTime& t) const
{
    if (!reader_ || !reader_->isReading() || !session_)
        return false;
    if (!(t > lastDecodedTime_) || !((t - lastDecodedTime_).seconds() < 2.0))
        return false;
    return !readerMaxReadPTS_.isValid() || !(readerMaxReadPTS_.seconds() > t.seconds());
}

void ScrubFrameDecoder::resetReader()
{
    if (reader_)
        reader_->cancelReading();
    reader_.reset();
    firstSampleTime_ = MediaTime::invalid;
    lastDecodedTime_ = MediaTime::zero;
    lastDecodedImage_.reset();
    readerMaxReadPTS_ = MediaTime::zero;
}

void ScrubFrameDecoder::dropSession()
{
    if (session_)
        scrubbingLogger().info("VTDecompressionSession invalidated");
    session_.reset();
    scrubFormatDescription_.reset();
    keyframeIndex_.clear();
    gopCache_.clear();
    clearGOPDecodeCache();
    pixelBufferPool_.reset();
    poolWidth_ = 0;
    poolHeight_ = 0;
}

void ScrubFrameDecoder::setupNewReader(
    const MediaTime& t, const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration)
{
    resetReader();
    // The session may still hold pictures of the previous reader's stream.
    if (session_)
        session_->flush();
    MediaTime start;
    const auto hint = std::exchange(keyframeHint_, std::nullopt);
    if (hint && *hint <= t) {
        start = *hint;
        scrubbingLogger().debug("Using keyframe index: start at %fs for target %fs", start.seconds(), t.seconds());
    } else if (const auto keyframe = keyframeIndex_.nearestKeyframeBefore(t)) {
        start = *keyframe;
        scrubbingLogger().debug("Using keyframe index: start at %fs for target %fs", start.seconds(), t.seconds());
    } else {
        start = platform::max(MediaTime::zero, t - secondsTime(3));
    }
    platform::MediaTimeRange range {start, secondsTime(60)};
    if (duration)
        range = platform::MediaTimeRange::fromTimeToTime(start, secondsTime(*duration));
    auto reader = media_->makeReader(asset, range);
    if (!reader)
        return;
    reader_ = std::move(reader);
    readerStart_ = start;
    if (const MediaTime fd = reader_->frameDuration(); fd.isNumeric() && fd > MediaTime::zero)
        frameDuration_ = fd;
}

ScrubFrameDecoder::Rules ScrubFrameDecoder::rulesFor(double velocity) const
{
    const bool fast = std::abs(velocity) > 50;
    const bool large = poolWidth_ >= 3840;
    if (!fast && large) {
        scrubbingLogger().debug("4K normal scrub: skipInterval=4, skipUntil=0.5s");
        return {4, 0.5, 10, 2, false};
    }
    if (!fast)
        return {2, 0.2, 20, 5, false};
    if (large) {
        scrubbingLogger().debug("4K high-speed scrub: skipInterval=8, skipUntil=0.3s");
        return {8, 0.3, 5, 1, true};
    }
    return {3, 0.3, 15, 3, true};
}

int ScrubFrameDecoder::sampleLimit(const Rules& rules, const MediaTime& t) const
{
    if (rules.fast)
        return std::min(currentMaxDecodeFrames_, poolWidth_ >= 3840 ? 30 : 45);
    // When the drag is not fast, the limit must still let the decoder reach a
    // target deep in a long GOP (the chase checks keep it responsive);
    // otherwise such a frame could never be shown. The count runs from the
    // reader's first sample, its keyframe, which may lie well before the
    // time the reader was asked to start at.
    int needed = 0;
    const MediaTime from = firstSampleTime_.isNumeric() ? platform::min(firstSampleTime_, readerStart_) : readerStart_;
    if (frameDuration_.isNumeric() && frameDuration_ > MediaTime::zero) {
        const auto frames = platform::checkedInt64(std::ceil((t - from).seconds() / frameDuration_.seconds()));
        if (frames && *frames > 0 && *frames < 100000)
            needed = static_cast<int>(*frames) + 16;
    }
    return std::max(currentMaxDecodeFrames_, needed);
}

ScrubImage ScrubFrameDecoder::decodeUntilTime(const MediaTime& t)
{
    const auto& log = scrubbingLogger();
    if (!reader_ || !reader_->isReading())
        return lastDecodedImage_;
    const double velocity = context_.velocity ? context_.velocity() : 0.0;
    const Rules rules = rulesFor(velocity);

    Counts counts;
    ScrubImage best;
    MediaTime bestTime = MediaTime::zero;
    double bestDistance = std::numeric_limits<double>::max();
    bool reached = false;
    int after = 0;
    bool stop = false;
    bool endOfSamples = false;

    const auto consume = [&](const ScrubVideoDecoder::Frame& frame) {
        if (stop || !frame.imageBuffer || !frame.presentationTimeStamp.isNumeric())
            return;
        const MediaTime p = frame.presentationTimeStamp;
        auto image = platform::video::VideoImage::make(frame.imageBuffer);
        if (context_.setLatestFrame)
            context_.setLatestFrame(frame.imageBuffer);
        recordFrameTime(frame.imageBuffer, p);
        raiseMaxRead(p);
        cacheGOPDecodedFrame(image, p);
        const double distance = std::abs((p - t).seconds());
        if (distance < bestDistance) {
            best = image;
            bestTime = p;
            bestDistance = distance;
        }
        if (MediaTime::compare(p, t) >= 0 || reached) {
            reached = true;
            ++after;
            if (after >= 2) {
                const MediaTime chase = context_.chaseTime ? context_.chaseTime() : t;
                if (MediaTime::compare(chase, t) != 0) {
                    log.debug("decodeUntilTime: early exit after passing target, newer request at %fs",
                        chase.seconds());
                    stop = true;
                    return;
                }
            }
            if (after >= 6)
                stop = true;
        }
    };
    const auto consumeAll = [&](const std::vector<ScrubVideoDecoder::Frame>& frames) {
        for (const auto& frame : frames)
            consume(frame);
    };

    while (!stop) {
        // Its owner has gone (the engine is released, the application
        // quits): the decode ends at this sample, not at the target.
        if (isCancelled())
            break;
        auto sample = reader_->copyNextSampleBuffer();
        if (!sample) {
            // End of the reader's range: hand out what the decoder still holds.
            if (session_)
                consumeAll(session_->finishDelayedFrames());
            endOfSamples = true;
            break;
        }
        ++counts.samples;
        if (!firstSampleTime_.isValid())
            firstSampleTime_ = sample->presentationTimeStamp();
        if (!sample->formatDescription() || !ensureDecompressionSession(sample->formatDescription()))
            continue;
        const int limit = sampleLimit(rules, t);
        if (counts.samples >= limit) {
            log.error("Max decode frames (%ld) reached at frame %ld", static_cast<long>(limit), counts.samples);
            break;
        }
        if (!reached && counts.samples % rules.chaseCheckInterval == 0) {
            const MediaTime chase = context_.chaseTime ? context_.chaseTime() : t;
            const double moved = std::abs(chase.seconds() - t.seconds());
            if (moved > rules.abortDistance) {
                log.debug("decodeUntilTime: EARLY ABORT at frame %ld, chase moved %fs (target=%fs, chase=%fs)",
                    counts.samples, moved, t.seconds(), chase.seconds());
                break;
            }
        }
        const MediaTime pts = sample->presentationTimeStamp();
        if (!reached && t.seconds() - pts.seconds() > rules.skipZone && counts.samples > 2) {
            if (counts.samples % rules.skipInterval == 0) {
                consumeAll(session_->decode(*sample, DecodeMode::withoutOutput));
                ++counts.fast;
            } else {
                // Passed over, but a reference picture must still be decoded
                // or the frames after it would decode from missing data.
                consumeAll(session_->decode(*sample, DecodeMode::discardIfNonReference));
                ++counts.skipped;
            }
            raiseMaxRead(pts);
            continue;
        }
        consumeAll(session_->decode(*sample, DecodeMode::full));
    }

    counts.full = counts.samples - counts.skipped - counts.fast;
    lastCounts_ = counts;
    ScrubImage result;
    // The answer is the frame for the target: the nearest once the target
    // was passed, the last frame when the media ended before it, or one
    // within half a frame. A decode cut short (sample limit, a newer request
    // far away) before any of these answers nothing rather than a frame
    // elsewhere in the GOP.
    const bool matching = best && (reached || endOfSamples || withinHalfFrame(bestTime, t));
    if (best && !matching)
        log.debug("decodeUntilTime: no frame for %fs (nearest decoded %fs)", t.seconds(), bestTime.seconds());
    if (matching) {
        lastDecodedImage_ = best;
        lastDecodedTime_ = bestTime;
        if (isNearKeyframe(bestTime))
            gopCache_.put(best, bestTime);
        result = best;
    } else if (best) {
        // Decoded, but not the frame asked for: keep it as the reader's
        // position only.
        lastDecodedImage_ = best;
        lastDecodedTime_ = bestTime;
    } else if (lastDecodedImage_ && lastDecodedTime_.isValid() && withinHalfFrame(lastDecodedTime_, t)) {
        log.debug("decodeUntilTime: using fallback frame at %fs (target was %fs)", lastDecodedTime_.seconds(),
            t.seconds());
        result = lastDecodedImage_;
    }
    if (counts.samples >= 1)
        log.debug("Decoded %ld frames (skip=%ld, fast=%ld, full=%ld) to reach %fs, best match at %fs", counts.samples,
            counts.skipped, counts.fast, counts.full, t.seconds(),
            result ? lastDecodedTime_.seconds() : 0.0);
    return result;
}

ScrubImage ScrubFrameDecoder::generateFrameImmediatelyInternal(
    MediaTime time, const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration)
{
    const auto& log = scrubbingLogger();
    // Stopped for good (the window closing, the player quitting): a step
    // that was on its way when the stop came decodes nothing, since what its
    // reader would read may already be gone.
    if (isCancelled())
        return {};
    time = clampRequest(time, duration, "generateFrameImmediatelyInternal");
    log.debug("generateFrameImmediatelyInternal START: %fs", time.seconds());
    applyDisplaySize();
    // A step must show exactly the frame asked for: only a hit within 1 ms.
    auto cached = getGOPCachedFrame(time, 2);
    if (cached) {
        // A picture known to show another frame is no answer.
        const MediaTime shows = frameTimeOf(cached->image);
        if (shows.isNumeric() && std::abs((shows - time).seconds()) >= 0.001)
            cached.reset();
    }
    // Which way the steps go: the caches keep the pictures on that side.
    // Without a step's own word, judged from the frame the last step stood
    // at: a refill behind the steps starts a reader of its own, which
    // forgets the last decoded picture.
    const auto key = GOPDecodeCache::key(time);
    int direction = stepDirection_;
    if (direction == 0 && focus_ && key)
        direction = *key == focus_->key ? focus_->direction : *key < focus_->key ? -1 : 1;
    if (direction == 0)
        direction = lastDecodedImage_ && lastDecodedTime_.isNumeric() && time < lastDecodedTime_ ? -1 : 1;
    if (key)
        focus_ = GOPDecodeCache::Focus {*key, direction, passedShare(direction)};
    if (cached) {
        log.debug("generateFrameImmediatelyInternal: GOP cache hit!");
        lastDecodedTime_ = time;
        lastDecodedImage_ = cached->image;
        planFill(time, direction, asset, duration);
        return forDisplay(cached->image);
    }
    // A refill under way behind backward steps brings this picture: finish
    // it rather than start over from the keyframe.
    if (fill_.active && fill_.direction < 0 && !fill_.newReader && fill_.floor <= time && time < fill_.goal) {
        log.debug("generateFrameImmediatelyInternal: finishing the refill under way");
        while (continueFill(1.0)) {
        }
        cached = getGOPCachedFrame(time, 2);
        if (cached && frameTimeOf(cached->image).isNumeric()
            && std::abs((frameTimeOf(cached->image) - time).seconds()) >= 0.001)
            cached.reset();
        if (cached) {
            lastDecodedTime_ = time;
            lastDecodedImage_ = cached->image;
            planFill(time, direction, asset, duration);
            return forDisplay(cached->image);
        }
    }
    // This decode moves the reader: whatever was being filled stops here.
    fill_ = Fill {};
    const bool canReuse = canReuseExistingReaderForStepping(time);
    log.debug("generateFrameImmediatelyInternal: canReuse=%{bool}d", canReuse);
    if (!canReuse) {
        log.debug("generateFrameImmediatelyInternal: setting up new reader");
        setupNewReader(time, asset, duration);
        log.debug("generateFrameImmediatelyInternal: reader setup complete");
        // Pictures that the cache could not keep around the step are decoded
        // for reference only: neither converted nor stored. How many it
        // keeps is known once the session for the samples is made.
        floor_ = MediaTime::invalid;
        floorDirection_ = direction;
    }
    log.debug("generateFrameImmediatelyInternal: calling decodeExactFrame");
    ScrubImage image = decodeExactFrame(time);
    if (image) {
        cacheGOPDecodedFrame(image, lastDecodedTime_);
        planFill(time, direction, asset, duration);
    }
    log.debug("generateFrameImmediatelyInternal END: result=%{bool}d", image != nullptr);
    return forDisplay(image);
}

ScrubImage ScrubFrameDecoder::decodeExactFrame(const MediaTime& t)
{
    const auto& log = scrubbingLogger();
    if (!reader_ || !reader_->isReading()) {
        log.debug("decodeExactFrame: no valid reader, returning lastDecodedImage");
        return lastDecodedImage_;
    }
    // The target itself is always wanted.
    if (floor_.isNumeric() && floor_ > t)
        floor_ = MediaTime::invalid;
    // Counted from where decoding resumes: the last decoded frame of this
    // reader, or the reader's start right after a new one.
    const MediaTime from = readerMaxReadPTS_.seconds() > 0 || lastDecodedImage_ ? lastDecodedTime_ : readerStart_;
    const double delta = (t - from).seconds();
    int limit = 120;
    if (delta > 0 && delta < 0.2)
        limit = 15;
    else if (delta >= 0.2 && delta < 1.0)
        limit = 40;
    if (frameDuration_.isNumeric() && frameDuration_ > MediaTime::zero && delta > 0) {
        // A long GOP needs every frame from its keyframe to the target.
        if (const auto frames = platform::checkedInt64(std::ceil(delta / frameDuration_.seconds()));
            frames && *frames < 100000)
            limit = std::max(limit, static_cast<int>(*frames) + 16);
    }
    // A decoder with frame threads hands a picture out some samples after
    // its own.
    limit += decoderDelaySamples;

    long count = 0;
    // The pictures the codec makes on the way (a session made on the way
    // counts from none).
    const ScrubVideoDecoder* countedSession = session_.get();
    const std::uint64_t picturesBefore = session_ ? session_->picturesDecoded() : 0;
    const auto picturesOnTheWay = [&]() -> unsigned long long {
        if (!session_)
            return 0;
        return session_->picturesDecoded() - (session_.get() == countedSession ? picturesBefore : 0);
    };
    ScrubImage best;
    MediaTime bestTime = MediaTime::invalid;
    double bestDistance = std::numeric_limits<double>::max();
    bool passed = false;
    int after = 0;
    const auto consume = [&](const std::vector<ScrubVideoDecoder::Frame>& frames) {
        for (const auto& frame : frames) {
            const auto accepted = acceptDecoded(frame);
            if (!accepted)
                continue;
            const MediaTime p = *accepted;
            auto image = platform::video::VideoImage::make(frame.imageBuffer);
            if (context_.setLatestFrame)
                context_.setLatestFrame(frame.imageBuffer);
            cacheGOPDecodedFrame(image, p);
            const double distance = std::abs((p - t).seconds());
            if (distance < bestDistance) {
                best = image;
                bestTime = p;
                bestDistance = distance;
            }
            if (p > t || passed) {
                passed = true;
                ++after;
            }
        }
    };
    // Pictures come out in presentation order: once the frame within half a
    // frame of the target is out, no nearer one can follow. It is shown at
    // once; the pictures after it are the fill's to decode.
    const auto found = [&] { return best && withinHalfFrame(bestTime, t); };
    while (!found()) {
        if (isCancelled())
            break;
        auto sample = reader_->copyNextSampleBuffer();
        if (!sample) {
            if (session_)
                consume(session_->finishDelayedFrames());
            break;
        }
        // A new reader starts at the keyframe before its start, which may lie
        // a whole GOP earlier: that lead-in is bounded by the GOP and does not
        // count against the limit, or a step deep into a long GOP made before
        // the keyframe index exists would give up short of its target.
        const MediaTime pts = sample->presentationTimeStamp();
        if (!firstSampleTime_.isValid())
            firstSampleTime_ = pts;
        if (!pts.isNumeric() || pts >= from)
            ++count;
        if (!sample->formatDescription() || !ensureDecompressionSession(sample->formatDescription()))
            continue;
        if (const int direction = std::exchange(floorDirection_, 0);
            direction != 0 && frameDuration_.isNumeric() && frameDuration_ > MediaTime::zero) {
            const int frames = budgetFrames();
            floor_ = framesFrom(t, direction < 0 ? -(frames - 3) : -std::max(2, frames / 4));
        }
        const bool wanted = !floor_.isNumeric() || !pts.isNumeric() || pts >= floor_;
        consume(session_->decode(*sample, wanted ? DecodeMode::full : DecodeMode::referenceOnly));
        if (passed && after >= 4)
            break;
        if (count >= limit) {
            log.debug("decodeExactFrame: max frames (%ld) reached", static_cast<long>(limit));
            break;
        }
    }
    if (best && withinHalfFrame(bestTime, t)) {
        lastDecodedImage_ = best;
        lastDecodedTime_ = bestTime;
        log.debug("decodeExactFrame: decoded %ld frames (%llu pictures made), result at %fs (target %fs)", count,
            picturesOnTheWay(), bestTime.seconds(), t.seconds());
        return best;
    }
    log.error("decodeExactFrame: no frame found for target %fs", t.seconds());
    return nullptr;
}

bool ScrubFrameDecoder::ensureDecompressionSession(
    const std::shared_ptr<const platform::media::FormatDescription>& description)
{
    if (scrubFormatDescription_ && session_
        && (scrubFormatDescription_ == description || *scrubFormatDescription_ == *description))
        return true;
    session_.reset();
    const int width = description->dimensions.width;
    const int height = description->dimensions.height;
    const std::int64_t pixels = static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height);
    if (pixels > 8294400) {
        currentMaxDecodeFrames_ = 60;
        maxGOPCacheFrames_ = 100;
        scrubbingLogger().info("4K+ content: maxDecodeFrames=60, maxGOPCacheFrames=100");
    } else if (pixels > 2073600) {
        currentMaxDecodeFrames_ = 90;
        maxGOPCacheFrames_ = 200;
        scrubbingLogger().info("4K content: maxDecodeFrames=90, maxGOPCacheFrames=200");
    } else {
        currentMaxDecodeFrames_ = 120;
        maxGOPCacheFrames_ = 300;
    }
    // The caches are bounded by bytes, sized from the picture.
    budget_ = ScrubMemoryBudget::forPicture(width, height);
    pictureBytes_ = 0;
    gopCache_.setMaxBytes(budget_.keyframeCacheBytes);
    ensurePixelBufferPool(width, height);
    auto session = media_->makeDecoder(*description);
    if (!session)
        return false;
    session_ = std::move(session);
    scrubFormatDescription_ = description;
    sourceWidth_ = width;
    sourceHeight_ = height;
    applyDisplaySize(true);
    scrubbingLogger().info("VTDecompressionSession created: %ldx%ld", static_cast<long>(width),
        static_cast<long>(height));
    return true;
}

std::pair<int, int> ScrubFrameDecoder::outputSizeFor(int sourceWidth, int sourceHeight) const
{
    if (!context_.displaySize || sourceWidth <= 0 || sourceHeight <= 0)
        return {0, 0};
    const auto [width, height] = context_.displaySize();
    if (width <= 0 || height <= 0)
        return {0, 0};
    // The view draws the picture scaled down to fit it anyway; below three
    // quarters of the size the smaller picture is worth its conversion. Never
    // below half the source's size: a view not yet laid out, or one made
    // larger later, still gets a picture with most of the detail.
    double scale = std::min(static_cast<double>(width) / sourceWidth, static_cast<double>(height) / sourceHeight);
    if (!(scale <= 0.75))
        return {0, 0};
    scale = std::max(scale, 0.5);
    const auto even = [scale](int side) { return std::max(2, static_cast<int>(std::lround(side * scale / 2)) * 2); };
    return {even(sourceWidth), even(sourceHeight)};
}

void ScrubFrameDecoder::applyDisplaySize(bool force)
{
    const auto [width, height] = outputSizeFor(sourceWidth_, sourceHeight_);
    if (!force && width == outputWidth_ && height == outputHeight_)
        return;
    if (width != outputWidth_ || height != outputHeight_) {
        // Pictures kept at another size go (too small, or larger than needed).
        gopCache_.clear();
        clearGOPDecodeCache();
        fill_ = Fill {};
        pictureBytes_ = 0;
    }
    outputWidth_ = width;
    outputHeight_ = height;
    budget_ = ScrubMemoryBudget::forPicture(sourceWidth_, sourceHeight_);
    if (width > 0) {
        // At the view's size a picture is a fraction of the source's: the
        // cache holds more of them (backward steps refill less often), within
        // the source's budget.
        budget_.gopDecodeCacheBytes
            = std::min(budget_.gopDecodeCacheBytes, ScrubMemoryBudget::pictureBytes(width, height) * 64);
        scrubbingLogger().info("Scrub pictures kept at %dx%d for a %dx%d source", width, height, sourceWidth_,
            sourceHeight_);
    }
    gopCache_.setMaxBytes(budget_.keyframeCacheBytes);
    if (session_)
        session_->setOutputSize(width, height);
}

void ScrubFrameDecoder::ensurePixelBufferPool(int width, int height)
{
    if (width == poolWidth_ && height == poolHeight_ && pixelBufferPool_)
        return;
    pixelBufferPool_.reset();
    const std::int64_t pixels = static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height);
    const std::size_t minimum = pixels > 8294400 ? 6 : pixels > 2073600 ? 5 : 3;
    auto pool = platform::media::PixelBufferPool::make(platform::media::kPixelFormatY420, width, height, minimum);
    if (!pool) {
        scrubbingLogger().error("Failed to create CVPixelBufferPool: %d", -1);
        return;
    }
    pixelBufferPool_ = std::move(pool);
    poolWidth_ = width;
    poolHeight_ = height;
    scrubbingLogger().info("CVPixelBufferPool created: %ldx%ld", static_cast<long>(width), static_cast<long>(height));
}

std::optional<MediaTime> ScrubFrameDecoder::acceptDecoded(const ScrubVideoDecoder::Frame& frame)
{
    if (!frame.imageBuffer || !frame.presentationTimeStamp.isNumeric())
        return std::nullopt;
    const MediaTime p = frame.presentationTimeStamp;
    raiseMaxRead(p);
    if (floor_.isNumeric() && p < floor_)
        return std::nullopt;
    recordFrameTime(frame.imageBuffer, p);
    return p;
}

void ScrubFrameDecoder::recordFrameTime(
    const std::shared_ptr<platform::media::PixelBuffer>& buffer, const MediaTime& pts)
{
    if (!buffer)
        return;
    // Pictures go back to their pool and their addresses come round again:
    // an entry is good only while its own buffer lives.
    if (frameTimes_.size() > 4096)
        std::erase_if(frameTimes_, [](const auto& entry) { return entry.second.buffer.expired(); });
    frameTimes_[buffer.get()] = TimedBuffer {buffer, pts};
}

MediaTime ScrubFrameDecoder::frameTimeOf(const ScrubImage& image) const
{
    if (!image || !image->pixelBuffer())
        return MediaTime::invalid;
    const auto it = frameTimes_.find(image->pixelBuffer().get());
    if (it == frameTimes_.end() || it->second.buffer.lock() != image->pixelBuffer())
        return MediaTime::invalid;
    return it->second.time;
}

namespace {

// How far a position may lie past a frame's time and still name that frame:
// positions reach here rounded to coarser time bases than the file's.
const MediaTime stepSlack = MediaTime::make(1, 1000);

} // namespace

const ScrubFrameDecoder::GOPFrames* ScrubFrameDecoder::gopContaining(
    const MediaTime& time, const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration)
{
    const MediaTime probe = platform::max(MediaTime::zero, time);
    // Known already: the last GOP whose keyframe is not after the time, when
    // the time lies before the keyframe that follows it.
    auto it = gopFrames_.upper_bound(probe + stepSlack);
    if (it != gopFrames_.begin()) {
        const GOPFrames& gop = std::prev(it)->second;
        if (!gop.nextKeyframe.isValid() || probe + stepSlack < gop.nextKeyframe)
            return &gop;
    }
    // A complete keyframe index knows every frame's time: no reading.
    if (auto indexed = keyframeIndex_.gopAt(probe + stepSlack)) {
        GOPFrames gop;
        gop.keyframe = indexed->keyframe;
        gop.times = std::move(indexed->times);
        gop.nextKeyframe = indexed->nextKeyframe;
        const MediaTime key = gop.keyframe;
        return &gopFrames_.insert_or_assign(key, std::move(gop)).first->second;
    }
    // Read the GOPs' samples (compressed, without decoding): a reader started
    // at the time begins at the keyframe at or before it, and reads on until
    // the GOP that holds the time is complete.
    platform::MediaTimeRange range {probe, secondsTime(60)};
    if (duration)
        range = platform::MediaTimeRange::fromTimeToTime(probe, platform::max(probe, secondsTime(*duration)));
    auto reader = media_->makeReader(asset, range);
    if (!reader)
        return nullptr;
    const GOPFrames* found = nullptr;
    GOPFrames gop;
    const auto finish = [&](const MediaTime& next) {
        std::sort(gop.times.begin(), gop.times.end());
        gop.times.erase(std::unique(gop.times.begin(), gop.times.end()), gop.times.end());
        gop.nextKeyframe = next;
        scrubbingLogger().debug("stepFrames: GOP at %fs holds %ld frames, next keyframe %fs", gop.keyframe.seconds(),
            static_cast<long>(gop.times.size()), next.isValid() ? next.seconds() : -1.0);
        const bool holds = !next.isValid() || probe + stepSlack < next;
        const MediaTime key = gop.keyframe;
        auto stored = gopFrames_.insert_or_assign(key, std::move(gop)).first;
        gop = GOPFrames {};
        if (holds && !found)
            found = &stored->second;
    };
    while (!found) {
        // Its owner has gone: the reading ends here, and a GOP read only in
        // part is not kept.
        if (isCancelled())
            break;
        auto sample = reader->copyNextSampleBuffer();
        if (!sample) {
            if (gop.keyframe.isValid())
                finish(MediaTime::invalid);
            break;
        }
        const MediaTime pts = sample->presentationTimeStamp();
        if (!pts.isNumeric())
            continue;
        if (!gop.keyframe.isValid()) {
            gop.keyframe = pts;
            gop.times.push_back(pts);
            continue;
        }
        if (sample->isSync() && pts > gop.keyframe) {
            // Pictures decoded after the next keyframe but shown before it
            // (open GOPs) come right after it in decoding order.
            std::vector<MediaTime> leading;
            std::shared_ptr<platform::media::SampleBuffer> carry;
            for (int i = 0; i < 16; ++i) {
                auto more = reader->copyNextSampleBuffer();
                if (!more)
                    break;
                const MediaTime t = more->presentationTimeStamp();
                if (t.isNumeric() && t < pts)
                    gop.times.push_back(t);
                else if (t.isNumeric())
                    leading.push_back(t);
                if (more->isSync() && t > pts) {
                    carry = std::move(more);
                    break;
                }
            }
            finish(pts);
            gop.keyframe = pts;
            gop.times.push_back(pts);
            for (const auto& t : leading)
                if (!carry || t != carry->presentationTimeStamp())
                    gop.times.push_back(t);
            if (carry) {
                // A keyframe within the look-ahead: this GOP ends there.
                finish(carry->presentationTimeStamp());
                gop.keyframe = carry->presentationTimeStamp();
                gop.times.push_back(gop.keyframe);
            }
            continue;
        }
        // Pictures shown before the keyframe but decoded after it (the
        // leading pictures of an open GOP) need the GOP before it: decoded
        // from this keyframe they never come out. They are that GOP's, as
        // the keyframe index counts them, and the reading of that GOP finds
        // them when it passes this keyframe.
        if (pts < gop.keyframe)
            continue;
        gop.times.push_back(pts);
    }
    reader->cancelReading();
    return found;
}

std::optional<ScrubFrameDecoder::StepTarget> ScrubFrameDecoder::stepTarget(const MediaTime& base, int count,
    const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration)
{
    const auto& log = scrubbingLogger();
    const GOPFrames* gop = gopContaining(base, asset, duration);
    if (!gop || gop->times.empty()) {
        log.error("stepFrames: no frames found around %fs", base.seconds());
        return std::nullopt;
    }
    // The frame on screen at the base: the last one not after it (the first
    // when the base lies before every frame).
    const auto onScreen = std::upper_bound(gop->times.begin(), gop->times.end(), base + stepSlack);
    long index = onScreen == gop->times.begin() ? 0 : static_cast<long>(onScreen - gop->times.begin()) - 1;
    long position = index + count;
    // Walk into the following or preceding GOPs while the count runs past
    // this one; a bounded walk, whatever the file claims.
    for (int hops = 0; hops < 100000; ++hops) {
        if (position >= static_cast<long>(gop->times.size())) {
            if (!gop->nextKeyframe.isValid()) {
                position = static_cast<long>(gop->times.size()) - 1;  // the last frame
                break;
            }
            const long rest = position - static_cast<long>(gop->times.size());
            const GOPFrames* following = gopContaining(gop->nextKeyframe, asset, duration);
            if (!following || following == gop || following->times.empty()) {
                position = static_cast<long>(gop->times.size()) - 1;
                break;
            }
            gop = following;
            position = rest;
            continue;
        }
        if (position < 0) {
            // The GOP before: a reader started just before this keyframe
            // begins at the previous one.
            const MediaTime before = gop->keyframe - stepSlack - stepSlack;
            const GOPFrames* preceding
                = before < MediaTime::zero ? nullptr : gopContaining(before, asset, duration);
            if (!preceding || preceding == gop || preceding->times.empty() || !(preceding->keyframe < gop->keyframe)) {
                position = 0;  // the first frame
                break;
            }
            position += static_cast<long>(preceding->times.size());
            gop = preceding;
            continue;
        }
        break;
    }
    const MediaTime target = gop->times[static_cast<std::size_t>(position)];
    log.debug("stepFrames: %d frames from %fs is the frame at %fs", count, base.seconds(), target.seconds());
    return StepTarget {target, gop->keyframe};
}

bool ScrubFrameDecoder::reachesCheaply(const MediaTime& target) const
{
    if (const auto hit = gopDecodeCache_.lookup(target, 2)) {
        const MediaTime shows = frameTimeOf(hit->image);
        if (!shows.isNumeric() || std::abs((shows - target).seconds()) < 0.001)
            return true;
    }
    return canReuseExistingReaderForStepping(target);
}

std::shared_ptr<platform::media::PixelBuffer> ScrubFrameDecoder::cachedPicture(const MediaTime& time) const
{
    const auto hit = gopDecodeCache_.lookup(time, 2);
    // A picture drawn turned is no frame of the file as a reader gives it.
    if (!hit || !hit->image || !hit->image->transform().isIdentity())
        return nullptr;
    const MediaTime shows = frameTimeOf(hit->image);
    if (shows.isNumeric() && std::abs((shows - time).seconds()) >= 0.001)
        return nullptr;
    return hit->image->pixelBuffer();
}

std::shared_ptr<platform::media::PixelBuffer> ScrubFrameDecoder::standAlonePicture(const MediaTime& time,
    const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration)
{
    if (!media_->samplesStandAlone(asset))
        return nullptr;
    const auto planned = stepTarget(time, 0, asset, duration);
    if (!planned || (planned->time - time).absoluteValue() >= MediaTime::make(1, 1000))
        return nullptr;
    // A walk back is what asks for it: the pictures behind it are the ones kept.
    if (!decodeStepTarget(*planned, -1, asset, duration).image)
        return nullptr;
    return cachedPicture(time);
}

void ScrubFrameDecoder::keepSteppedPicture(const std::shared_ptr<platform::media::PixelBuffer>& picture,
    const MediaTime& time)
{
    const auto key = GOPDecodeCache::key(time);
    if (!picture || !key)
        return;
    applyDisplaySize();
    recordFrameTime(picture, time);
    // The walk goes forward from it: the pictures behind are the ones kept.
    focus_ = GOPDecodeCache::Focus {*key, 1, passedShare(1)};
    gopDecodeCache_.store(platform::video::VideoImage::make(picture), time, maxGOPCacheFrames_, 0.0,
        budget_.gopDecodeCacheBytes, focus_);
    // Gone with the next pause's pictures, as playback's own are.
    played_.emplace_back(time, picture);
}

ScrubFrameDecoder::FrameAt ScrubFrameDecoder::stepFrames(const MediaTime& base, int count,
    const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration)
{
    const auto planned = stepTarget(base, count, asset, duration);
    if (!planned)
        return {};
    return decodeStepTarget(*planned, count, asset, duration);
}

ScrubFrameDecoder::FrameAt ScrubFrameDecoder::decodeStepTarget(const StepTarget& planned, int count,
    const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration)
{
    const auto& log = scrubbingLogger();
    const MediaTime target = planned.time;
    // Decode it exactly; a new reader starts at the GOP's own keyframe.
    keyframeHint_ = planned.keyframe;
    stepDirection_ = count < 0 ? -1 : 1;
    ScrubImage image = generateFrameImmediatelyInternal(target, asset, duration);
    stepDirection_ = 0;
    keyframeHint_.reset();
    if (!image || !lastDecodedTime_.isNumeric() || std::abs((lastDecodedTime_ - target).seconds()) >= 0.0005) {
        log.error("stepFrames: failed to decode the frame at %fs", target.seconds());
        return {};
    }
    return {std::move(image), target};
}

} // namespace LumivexFeature
