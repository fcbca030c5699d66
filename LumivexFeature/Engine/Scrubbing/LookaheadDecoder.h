#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "LumivexFeature/Engine/Scrubbing/ScrubImage.h"
#include "LumivexFeature/Engine/Scrubbing/ScrubMedia.h"
#include "Platform/Foundation/DispatchQueue.h"

namespace platform::media {
class Asset;
class AssetTrack;
class FormatDescription;
}

namespace LumivexFeature {

// Pre-decodes a few frames where a drag is heading, on its own queue, into a
// small least-recently-used cache keyed by presentation time. Prediction runs
// only while the drag moves at least 0.5 media seconds per second; one pass
// decodes at most ten frames of at most half a second of media.
class LookaheadDecoder : public std::enable_shared_from_this<LookaheadDecoder> {
public:
    static constexpr std::size_t maxCacheFrames = 10;
    static constexpr double lookaheadInterval = 0.5;
    static constexpr double minVelocityThreshold = 0.5;
    static constexpr double targetHysteresis = 0.05;

    static std::shared_ptr<LookaheadDecoder> make(std::shared_ptr<const platform::media::Asset> asset,
        std::shared_ptr<platform::media::AssetTrack> track, double duration,
        std::shared_ptr<ScrubMediaSource> media = nullptr);
    virtual ~LookaheadDecoder() = default;
    LookaheadDecoder(const LookaheadDecoder&) = delete;
    LookaheadDecoder& operator=(const LookaheadDecoder&) = delete;

    virtual void startPrediction(double position, double velocity);
    virtual void stopPrediction();
    virtual ScrubImage getPredecodedFrame(double time, double tolerance);
    virtual void clearCache();
    virtual void invalidate();
    virtual bool isActive() const;
    virtual bool isPredicting() const;
    virtual std::size_t cacheSize() const;

protected:
    LookaheadDecoder(std::shared_ptr<const platform::media::Asset> asset,
        std::shared_ptr<platform::media::AssetTrack> track, double duration, std::shared_ptr<ScrubMediaSource> media);

private:
    friend struct ScrubTestAccess;

    void decodeFramesAround(double target, int direction);
    // Inserts a frame: the least recently used frames go while the cache
    // would hold more than ten frames or more than its byte bound (sized
    // from the first picture unless set).
    void cacheFrame(ScrubImage image, double time);
    void decodeFrames(const platform::media::SampleBuffer& sample, std::vector<ScrubVideoDecoder::Frame>& out);
    bool ensureDecompressionSession(const std::shared_ptr<const platform::media::FormatDescription>& description);
    void evictOldestFrameLocked();
    void updateCacheAccessLocked(double key);

    const std::shared_ptr<const platform::media::Asset> asset_;
    const std::shared_ptr<platform::media::AssetTrack> videoTrack_;
    const double duration_;
    const std::shared_ptr<ScrubMediaSource> media_;

    mutable std::mutex lock_;
    std::map<double, ScrubImage> frameCache_;
    std::vector<double> cacheAccessOrder_;
    std::size_t cacheBytes_ = 0;
    std::size_t maxBytes_ = 0;  // 0: from the first picture cached
    bool isActive_ = false;
    std::optional<double> currentPredictionTarget_;
    bool isPredicting_ = false;
    // The running pass's reader, so a stop from another thread can cancel it
    // (the pass keeps its own reference while it reads).
    std::shared_ptr<ScrubSampleReader> reader_;

    // Decode queue only; invalidate() replaces them on that queue.
    std::unique_ptr<ScrubVideoDecoder> session_;
    std::shared_ptr<const platform::media::FormatDescription> formatDescription_;

    // Declared last: destroyed first, so no pass outlives the fields.
    platform::DispatchQueue decodeQueue_ {"com.tarnholt.lookahead.decode", platform::DispatchQueue::QoS::utility};
};

} // namespace LumivexFeature
