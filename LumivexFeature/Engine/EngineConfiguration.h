#pragma once

#include <cstdint>

namespace LumivexFeature {

// Decode-frame limits by picture size.
struct ResolutionBasedFrameLimit {
    std::int64_t ultra4K = 15;     // more than 3840 x 2160 pixels
    std::int64_t hd4K = 30;        // more than 1920 x 1080, at most 3840 x 2160
    std::int64_t hdAndBelow = 90;  // at most 1920 x 1080

    static const ResolutionBasedFrameLimit& defaultLimit();

    std::int64_t limit(std::int64_t pixelCount) const;

    friend bool operator==(const ResolutionBasedFrameLimit&, const ResolutionBasedFrameLimit&) = default;
};

// The engine's tuning values, fixed for an engine's lifetime. Only the drain
// and preroll waits are read by the engine itself; the rest travel with it.
struct EngineConfiguration {
    double scrubDisplayFPS = 60.0;
    ResolutionBasedFrameLimit maxDecodeFrames {};
    double keyframeSearchWindow = 3.0;
    double frameSkipThreshold = 0.033;
    double readerReuseWindow = 5.0;
    std::int64_t gopCacheSize = 30;
    double gopCacheTolerance = 0.15;
    double keyframeProximityTolerance = 0.1;
    std::int64_t velocitySampleCount = 5;
    double velocityDecayFactor = 0.85;
    double velocityStationaryThreshold = 0.1;
    double fastScrubbingVelocity = 50.0;
    std::int64_t fastScrubEarlyExitFrames = 3;
    std::int64_t normalScrubEarlyExitFrames = 8;
    std::int64_t lookaheadCacheSize = 10;
    double lookaheadInterval = 0.5;
    double lookaheadMinVelocity = 1.0;
    double lookaheadMaxVelocity = 5.0;
    double lookaheadTolerance = 0.1;
    std::int64_t audioBufferCount = 3;
    std::uint64_t displayLinkDrainWaitMs = 50;
    // Longest wait, on the FFmpeg route's play, for the first pictures to be
    // decoded ahead before the sound starts.
    std::uint64_t prerollWaitMs = 250;

    static const EngineConfiguration& defaultConfiguration();

    // 1 / scrubDisplayFPS (positive infinity for 0).
    double scrubDebounceInterval() const { return 1.0 / scrubDisplayFPS; }

    friend bool operator==(const EngineConfiguration&, const EngineConfiguration&) = default;
};

} // namespace LumivexFeature
