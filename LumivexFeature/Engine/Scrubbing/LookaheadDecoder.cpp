/*
 * Decodes frames near the point a drag is heading for and keeps them in a bounded cache.
 * startPrediction turns position and velocity into a target time and queues a pass on
 * decodeQueue_; the pass reads samples, decodes them and caches the pictures within its range,
 * where getPredecodedFrame finds them. lock_ guards the flags, the target, the current reader and
 * the cache. The decoding session and its format are used by the passes on the queue without that
 * lock, which is why invalidate drops them there. stopPrediction ends a pass early by clearing
 * isActive_ and cancelling its reader.
 */
#include "LumivexFeature/Engine/Scrubbing/LookaheadDecoder.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Logger.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/FormatDescription.h"
#include "Platform/Media/SampleBuffer.h"

namespace LumivexFeature {

using platform::MediaTime;

namespace {

const platform::Logger& lookaheadLogger()
{
    static const platform::Logger logger("Lumivex", "Lookahead");
    return logger;
}

// Range bounds are expressed in units of 1/600 second, so 2.5 seconds becomes 1500 units.
constexpr std::int32_t kTimescale = 600;

} // namespace

// Instances must be owned by a shared_ptr: startPrediction uses weak_from_this, and without an
// owner the queued passes would find nothing to lock and do no work.
std::shared_ptr<LookaheadDecoder> LookaheadDecoder::make(std::shared_ptr<const platform::media::Asset> asset,
    std::shared_ptr<platform::media::AssetTrack> track, double duration, std::shared_ptr<ScrubMediaSource> media)
{
    return std::shared_ptr<LookaheadDecoder>(
        new LookaheadDecoder(std::move(asset), std::move(track), duration, std::move(media)));
}

LookaheadDecoder::LookaheadDecoder(std::shared_ptr<const platform::media::Asset> asset,
    std::shared_ptr<platform::media::AssetTrack> track, double duration, std::shared_ptr<ScrubMediaSource> media)
    : asset_(std::move(asset))
    , videoTrack_(std::move(track))
    , duration_(duration)
    , media_(media ? std::move(media) : ScrubMediaSource::makeDefault())
{
    lookaheadLogger().debug("LookaheadDecoder initialized");
}

void LookaheadDecoder::startPrediction(double position, double velocity)
{
    if (std::abs(velocity) < minVelocityThreshold) {
        stopPrediction();
        return;
    }
    // The clamp to the end comes first, so a negative duration still gives 0.
    const double target = std::max(std::min(position + velocity * lookaheadInterval, duration_), 0.0);
    {
        std::lock_guard guard(lock_);
        isActive_ = true;
        // A target that barely moved keeps the pass already queued.
        if (currentPredictionTarget_ && std::abs(*currentPredictionTarget_ - target) < targetHysteresis)
            return;
        // stopPrediction clears this target, so the first start after a stop passes the hysteresis
        // check and queues a pass even for an unchanged position.
        currentPredictionTarget_ = target;
        isPredicting_ = true;
    }
    lookaheadLogger().debug(
        "Starting prediction: current=%f, velocity=%f, target=%f", position, velocity, target);
    const int direction = velocity > 0 ? 1 : -1;
    // The weak pointer keeps a queued pass from prolonging the decoder's life. Once a pass has
    // begun, its strong pointer holds the decoder until the pass ends.
    decodeQueue_.async([weak = weak_from_this(), target, direction] {
        if (auto self = weak.lock())
            self->decodeFramesAround(target, direction);
    });
}

// Returns without waiting for the running pass, and leaves the cached frames available. Repeated
// calls are cheap, because an inactive decoder returns at once.
void LookaheadDecoder::stopPrediction()
{
    std::shared_ptr<ScrubSampleReader> reader;
    {
        std::lock_guard guard(lock_);
        if (!isActive_)
            return;
        isActive_ = false;
        currentPredictionTarget_.reset();
        isPredicting_ = false;
        // Taking the reader out under the lock lets the cancel call run outside it.
        reader = std::move(reader_);
    }
    // The running pass holds its own reference; cancelling makes its next
    // read come back empty.
    if (reader)
        reader->cancelReading();
    lookaheadLogger().debug("Prediction stopped");
}

void LookaheadDecoder::decodeFramesAround(double target, int direction)
{
    const auto& log = lookaheadLogger();
    {
        std::lock_guard guard(lock_);
        if (!isActive_)
            return;
    }
    // The range extends from the target in the direction of the drag. If the interval were 1
    // second, a target of 5 would cover 5 to 6 forward and 4 to 5 backward.
    double from = target;
    double to = std::min(target + lookaheadInterval, duration_);
    if (direction < 0) {
        from = std::max(target - lookaheadInterval, 0.0);
        to = target;
    }
    const MediaTime start = MediaTime::fromSeconds(from, kTimescale);
    const MediaTime end = MediaTime::fromSeconds(to, kTimescale);
    if (!(end > start)) {
        // A target at the end (forward) or at the start (backward): nothing
        // lies in the range.
        {
            std::lock_guard guard(lock_);
            isPredicting_ = false;
        }
        log.debug("Decoded %ld lookahead frames around %fs", 0L, target);
        return;
    }
    std::shared_ptr<ScrubSampleReader> reader(
        media_->makeReader(asset_, platform::MediaTimeRange::fromTimeToTime(start, end)));
    if (!reader) {
        log.error("Failed to create reader for lookahead");
        std::lock_guard guard(lock_);
        isPredicting_ = false;
        return;
    }
    std::shared_ptr<ScrubSampleReader> previous;
    {
        std::lock_guard guard(lock_);
        // Publishing the reader lets stopPrediction cancel it. If the stop came just before this,
        // it found no reader to cancel, and the isActive_ check in the loop ends the pass after
        // its first sample.
        previous = std::exchange(reader_, reader);
    }
    if (previous)
        previous->cancelReading();
    if (!reader->isReading()) {
        log.error("Failed to start reading: %s", "reader is not reading");
        std::lock_guard guard(lock_);
        isPredicting_ = false;
        return;
    }
    // The reader starts at the keyframe before the range: pictures before it
    // are decoded for reference only and not cached.
    std::size_t decoded = 0;
    bool active = true;
    std::vector<ScrubVideoDecoder::Frame> frames;
    const auto take = [&] {
        for (auto& frame : frames) {
            // Once the pass has cached its limit, the remaining pictures of this batch are dropped
            // by the clear below.
            if (decoded >= maxCacheFrames)
                break;
            if (!frame.imageBuffer || !frame.presentationTimeStamp.isNumeric())
                continue;
            const double t = frame.presentationTimeStamp.seconds();
            // The microsecond of slack keeps a frame exactly on a boundary from being lost to
            // floating-point rounding.
            if (t < from - 1e-6 || t > to + 1e-6)
                continue;
            {
                std::lock_guard guard(lock_);
                // Frames cached by an earlier overlapping pass are neither converted again nor
                // counted, so the limit applies to new frames only.
                if (frameCache_.count(t))
                    continue;
            }
            if (auto image = platform::video::VideoImage::make(frame.imageBuffer)) {
                cacheFrame(std::move(image), t);
                ++decoded;
            }
        }
        frames.clear();
    };
    while (active && decoded < maxCacheFrames) {
        auto sample = reader->copyNextSampleBuffer();
        if (!sample) {
            // No sample means the range is finished or the reader was cancelled. Pictures the
            // decoder still holds back are collected now, or the last ones of the range would be
            // missed.
            if (session_)
                frames = session_->finishDelayedFrames();
            take();
            break;
        }
        decodeFrames(*sample, frames);
        take();
        std::lock_guard guard(lock_);
        active = isActive_;
    }
    {
        std::lock_guard guard(lock_);
        isPredicting_ = false;
        // stopPrediction may already have taken this reader out, so the member is cleared only if
        // it still refers to this pass's reader.
        if (reader_ == reader)
            reader_.reset();
    }
    log.debug("Decoded %ld lookahead frames around %fs", static_cast<long>(decoded), target);
}

// Leaves the output untouched when the sample has no format or no session can be made. The caller
// empties it after each sample, so such a sample adds nothing.
void LookaheadDecoder::decodeFrames(
    const platform::media::SampleBuffer& sample, std::vector<ScrubVideoDecoder::Frame>& out)
{
    const auto& description = sample.formatDescription();
    if (!description || !ensureDecompressionSession(description) || !session_)
        return;
    out = session_->decode(sample, ScrubVideoDecoder::DecodeMode::full);
}

bool LookaheadDecoder::ensureDecompressionSession(
    const std::shared_ptr<const platform::media::FormatDescription>& description)
{
    // A session that failed for this format is not retried until it changes.
    if (formatDescription_ && *formatDescription_ == *description)
        return session_ != nullptr;
    // The old session is released before its replacement is requested. Storing the format first
    // means a failed creation is remembered as well.
    session_.reset();
    formatDescription_ = description;
    session_ = media_->makeDecoder(*description);
    return session_ != nullptr;
}

void LookaheadDecoder::cacheFrame(ScrubImage image, double time)
{
    const std::size_t size = scrubImageBytes(image);
    std::lock_guard guard(lock_);
    // The byte bound follows the picture size unless one was set.
    if (maxBytes_ == 0 && image && image->pixelBuffer())
        maxBytes_ = ScrubMemoryBudget::forPicture(image->pixelBuffer()->width(), image->pixelBuffer()->height())
                        .lookaheadBytes;
    // Frames leave from the front of the order until the new one fits. With a bound of 100 bytes,
    // 90 in use and 20 arriving, evicting a frame of 30 leaves 60 and the total becomes 80. A
    // picture larger than the whole bound empties the cache and is still stored.
    while (!cacheAccessOrder_.empty()
        && (frameCache_.size() >= maxCacheFrames || (maxBytes_ > 0 && cacheBytes_ + size > maxBytes_)))
        evictOldestFrameLocked();
    // Replacing a frame for the same time takes its old size off first, so cacheBytes_ stays the
    // sum of the stored pictures.
    if (const auto it = frameCache_.find(time); it != frameCache_.end())
        cacheBytes_ -= scrubImageBytes(it->second);
    cacheBytes_ += size;
    // A new key is appended and an existing one is moved to the back, so each key stands in the
    // order list once.
    if (frameCache_.insert_or_assign(time, std::move(image)).second)
        cacheAccessOrder_.push_back(time);
    else
        updateCacheAccessLocked(time);
}

// The caller must hold lock_ and make sure the order list is not empty, since front() on an empty
// list is undefined.
void LookaheadDecoder::evictOldestFrameLocked()
{
    const double key = cacheAccessOrder_.front();
    cacheAccessOrder_.erase(cacheAccessOrder_.begin());
    if (const auto it = frameCache_.find(key); it != frameCache_.end()) {
        cacheBytes_ -= scrubImageBytes(it->second);
        frameCache_.erase(it);
    }
}

void LookaheadDecoder::updateCacheAccessLocked(double key)
{
    // Exact comparison of doubles works here because the keys passed in are the same values that
    // were put in the list.
    const auto it = std::find(cacheAccessOrder_.begin(), cacheAccessOrder_.end(), key);
    if (it == cacheAccessOrder_.end())
        return;
    cacheAccessOrder_.erase(it);
    cacheAccessOrder_.push_back(key);
}

ScrubImage LookaheadDecoder::getPredecodedFrame(double time, double tolerance)
{
    std::lock_guard guard(lock_);
    for (const auto& [key, image] : frameCache_) {
        if (std::abs(key - time) <= tolerance) {
            lookaheadLogger().debug("Lookahead cache hit at %fs (cached: %fs)", time, key);
            // A hit moves the frame to the back of the eviction order. Only the order list
            // changes, not the map, so the key and image references stay valid during the loop.
            updateCacheAccessLocked(key);
            return image;
        }
    }
    return nullptr;
}

// Does not stop prediction, so a running pass can fill the cache again; callers that want it to
// stay empty stop prediction first. The byte bound is kept.
void LookaheadDecoder::clearCache()
{
    std::lock_guard guard(lock_);
    frameCache_.clear();
    cacheAccessOrder_.clear();
    cacheBytes_ = 0;
}

void LookaheadDecoder::invalidate()
{
    stopPrediction();
    // The session belongs to the passes: drop it on their queue, after any
    // pass still queued (each finds prediction stopped and returns at once).
    if (decodeQueue_.isCurrent()) {
        session_.reset();
        formatDescription_.reset();
    } else {
        decodeQueue_.sync([this] {
            session_.reset();
            formatDescription_.reset();
        });
    }
    // Cleared last, so frames stored by a pass that was still finishing are removed too.
    clearCache();
    lookaheadLogger().debug("LookaheadDecoder invalidated");
}

// Stays true from a start until the next stop, even when no pass is running; isPredicting turns
// false as soon as a pass ends.
bool LookaheadDecoder::isActive() const
{
    std::lock_guard guard(lock_);
    return isActive_;
}

bool LookaheadDecoder::isPredicting() const
{
    std::lock_guard guard(lock_);
    return isPredicting_;
}

std::size_t LookaheadDecoder::cacheSize() const
{
    std::lock_guard guard(lock_);
    return frameCache_.size();
}

} // namespace LumivexFeature
