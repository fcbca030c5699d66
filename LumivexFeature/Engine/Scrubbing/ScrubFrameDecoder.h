#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "LumivexFeature/Engine/Scrubbing/GOPCache.h"
#include "LumivexFeature/Engine/Scrubbing/GOPDecodeCache.h"
#include "LumivexFeature/Engine/Scrubbing/KeyframeIndexManager.h"
#include "LumivexFeature/Engine/Scrubbing/ScrubImage.h"
#include "LumivexFeature/Engine/Scrubbing/ScrubMedia.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"

namespace platform::media {
class Asset;
}

namespace LumivexFeature {

// The decoding half of the scrub state: answers one requested time from the
// caches or by decoding forward from a keyframe. Used only on the scrubbing
// state queue, one call at a time.
class ScrubFrameDecoder {
public:
    // What the decoder reads of its owner's shared state (under the owner's lock).
    struct Context {
        std::function<platform::MediaTime()> chaseTime;
        std::function<double()> velocity;
        std::function<int()> direction;
        std::function<void(const std::shared_ptr<platform::media::PixelBuffer>&)> setLatestFrame;
    };

    struct Rules {
        int skipInterval = 2;
        double skipZone = 0.2;
        int chaseCheckInterval = 20;
        double abortDistance = 5;
        bool fast = false;
    };

    struct Counts {
        long samples = 0;
        long skipped = 0;
        long fast = 0;
        long full = 0;
    };

    ScrubFrameDecoder(std::shared_ptr<ScrubMediaSource> media, Context context);

    ScrubImage generateScrubFrameInternal(platform::MediaTime time,
        const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration);
    ScrubImage generateFrameImmediatelyInternal(platform::MediaTime time,
        const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration);

    // Drops the reader and the last-decoded state (the session stays warm).
    void resetReader();
    // Drops the session, the pool and both GOP caches.
    void dropSession();

    bool canReuseExistingReader(const platform::MediaTime& t) const;
    bool canReuseExistingReaderForStepping(const platform::MediaTime& t) const;
    void setupNewReader(const platform::MediaTime& t, const std::shared_ptr<const platform::media::Asset>& asset,
        std::optional<double> duration);
    ScrubImage decodeUntilTime(const platform::MediaTime& t);
    ScrubImage decodeExactFrame(const platform::MediaTime& t);
    bool ensureDecompressionSession(const std::shared_ptr<const platform::media::FormatDescription>& description);

    Rules rulesFor(double velocity) const;
    int sampleLimit(const Rules& rules, const platform::MediaTime& t) const;
    // Half of the track's frame period in milliseconds (the fuzzy window of
    // the decode cache stays below it); 20 while unknown.
    double fuzzyWindowMs() const;

    KeyframeIndexManager& keyframeIndexManager() { return keyframeIndex_; }
    GOPCache& gopCache() { return gopCache_; }
    GOPDecodeCache& gopDecodeCache() { return gopDecodeCache_; }
    const Counts& lastCounts() const { return lastCounts_; }
    platform::MediaTime lastDecodedTime() const { return lastDecodedTime_; }
    platform::MediaTime readerMaxReadPTS() const { return readerMaxReadPTS_; }
    platform::MediaTime currentGOPStartTime() const { return currentGOPStartTime_; }
    bool hasReader() const { return reader_ != nullptr; }
    bool hasSession() const { return session_ != nullptr; }
    int currentMaxDecodeFrames() const { return currentMaxDecodeFrames_; }
    int maxGOPCacheFrames() const { return maxGOPCacheFrames_; }
    void setMaxGOPCacheFrames(int frames) { maxGOPCacheFrames_ = frames; }
    int poolWidth() const { return poolWidth_; }
    int poolHeight() const { return poolHeight_; }

    void cacheGOPDecodedFrame(const ScrubImage& image, const platform::MediaTime& time);
    std::optional<GOPDecodeCache::Hit> getGOPCachedFrame(const platform::MediaTime& time, double windowMs);
    void clearGOPDecodeCache();

private:
    bool isNearKeyframe(const platform::MediaTime& time) const;
    bool withinHalfFrame(const platform::MediaTime& a, const platform::MediaTime& b) const;
    void ensurePixelBufferPool(int width, int height);
    void raiseMaxRead(const platform::MediaTime& pts);

    std::shared_ptr<ScrubMediaSource> media_;
    Context context_;

    std::unique_ptr<ScrubVideoDecoder> session_;
    std::shared_ptr<const platform::media::FormatDescription> scrubFormatDescription_;
    std::unique_ptr<ScrubSampleReader> reader_;
    platform::MediaTime readerStart_ = platform::MediaTime::zero;
    platform::MediaTime frameDuration_ = platform::MediaTime::invalid;
    platform::MediaTime lastDecodedTime_ = platform::MediaTime::zero;
    ScrubImage lastDecodedImage_;
    platform::MediaTime readerMaxReadPTS_ = platform::MediaTime::zero;
    std::shared_ptr<platform::media::PixelBufferPool> pixelBufferPool_;
    int poolWidth_ = 0;
    int poolHeight_ = 0;
    int currentMaxDecodeFrames_ = 90;
    KeyframeIndexManager keyframeIndex_;
    GOPCache gopCache_ {30};
    GOPDecodeCache gopDecodeCache_;
    platform::MediaTime currentGOPStartTime_ = platform::MediaTime::invalid;
    platform::MediaTime currentGOPEndTime_ = platform::MediaTime::invalid;
    int maxGOPCacheFrames_ = 300;
    Counts lastCounts_;
};

} // namespace LumivexFeature
