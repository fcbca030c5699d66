#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "LumivexFeature/Engine/Scrubbing/LookaheadDecoder.h"
#include "LumivexFeature/Engine/Scrubbing/VelocityTracker.h"
#include "Platform/Foundation/Clock.h"

namespace LumivexFeature {

// Decides when the lookahead decoder pre-decodes ahead of the drag (only
// while it moves between 0.3 and 10 media seconds per second) and counts how
// often a scrub request found its frame pre-decoded.
class LookaheadCoordinator {
public:
    static constexpr double minVelocityForLookahead = 0.3;
    static constexpr double maxVelocityForLookahead = 10.0;

    using DecoderFactory = std::function<std::shared_ptr<LookaheadDecoder>(
        std::shared_ptr<const platform::media::Asset>, std::shared_ptr<platform::media::AssetTrack>, double)>;

    // `factory` makes the decoder of a configured asset (default: a
    // LookaheadDecoder over the media framework); `clock` times the positions.
    explicit LookaheadCoordinator(DecoderFactory factory = {}, const platform::Clock* clock = nullptr);
    ~LookaheadCoordinator() = default;
    LookaheadCoordinator(const LookaheadCoordinator&) = delete;
    LookaheadCoordinator& operator=(const LookaheadCoordinator&) = delete;

    void configure(std::shared_ptr<const platform::media::Asset> asset,
        std::shared_ptr<platform::media::AssetTrack> track, double duration);
    void setEnabled(bool enabled);
    void update(double currentTime);
    ScrubImage getPredecodedFrame(double time, double tolerance);
    void pauseForMainDecode();
    void resumeAfterMainDecode();
    void reset();
    void invalidate();
    void clearCache();

    double hitRate() const;
    double currentVelocity() const;
    bool isActive() const;
    std::size_t cacheSize() const;
    std::string statsDescription() const;

    std::shared_ptr<LookaheadDecoder> decoder() const;

private:
    static bool shouldEnableLookahead(double velocity);

    const DecoderFactory factory_;
    const platform::Clock& clock_;

    // Guards everything below; held for field reads and writes only, never
    // while calling into the decoder (except its creation and invalidation,
    // which take only the decoder's own locks and queue).
    mutable std::mutex stateLock_;
    std::shared_ptr<LookaheadDecoder> decoder_;
    VelocityTracker velocityTracker_;
    std::shared_ptr<const platform::media::Asset> asset_;
    std::shared_ptr<platform::media::AssetTrack> videoTrack_;
    double duration_ = 0;
    bool isEnabled_ = true;
    bool isPaused_ = false;
    double lastUpdateTime_ = 0;
    long hitCount_ = 0;
    long missCount_ = 0;
};

} // namespace LumivexFeature
