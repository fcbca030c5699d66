#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "QVRMediaHolder/Core/AnalysisData/KeyframeIndex.h"
#include "QVRMediaHolder/Core/AnalysisData/PeakData.h"
#include "QVRMediaHolder/Core/AnalysisData/WaveformData.h"

namespace platform::media {
class Asset;
class AssetTrack;
} // namespace platform::media

namespace QVRMediaHolder {

class MediaHolder;

// A fraction of the work done, 0 to 1. Called synchronously on the thread
// that runs the analysis; a successful run ends with 1.0.
using AnalysisProgress = std::function<void(double)>;

// The analyzers decode one item through the media framework and keep no
// state between calls, so one instance serves any number of threads at once.
// Each call blocks until done; it checks `stop` as it goes and then throws
// CancellationError. Errors of locator resolution, asset loading and reader
// creation reach the caller unchanged. A file that ends early or is damaged
// gives the analysis of what it holds; a read the system refuses, or a file
// that changes while it is read, fails the pass (audioReadFailed or
// videoReadFailed), since what was read is not the file's. The virtual
// operations let the analysis service's tests put doubles in their place.

// Minimum and maximum over all channels of the first audio track, per bucket
// of ⌊sample rate⌋ / samplesPerSecond frames, from 32-bit float samples.
class WaveformAnalyzer {
public:
    virtual ~WaveformAnalyzer() = default;
    // samplesPerSecond at least 1 (std::invalid_argument otherwise).
    virtual WaveformData analyze(const std::shared_ptr<MediaHolder>& holder, std::int64_t samplesPerSecond,
                                 const AnalysisProgress& progress, std::stop_token stop) const;
};

// Peak magnitude (÷ 32767) of channel 0 of the first audio track, per window
// of windowSize frames, from 16-bit integer samples.
class PeakAnalyzer {
public:
    virtual ~PeakAnalyzer() = default;
    // windowSize at least 1 (std::invalid_argument otherwise).
    virtual PeakData analyze(const std::shared_ptr<MediaHolder>& holder, std::int64_t windowSize,
                             const AnalysisProgress& progress, std::stop_token stop) const;
};

// Presentation times and frame numbers of the keyframes of the first video
// track: every sample is looked at up to 300 seconds; longer media are
// sampled with one short read per 2 seconds.
class KeyframeIndexer {
public:
    virtual ~KeyframeIndexer() = default;
    virtual KeyframeIndex analyze(const std::shared_ptr<MediaHolder>& holder, const AnalysisProgress& progress,
                                  std::stop_token stop) const;

    static constexpr double sampledModeThreshold = 300.0;
    static constexpr double targetKeyframeInterval = 2.0;

private:
    KeyframeIndex analyzeComplete(const std::shared_ptr<platform::media::Asset>& asset,
                                  const std::shared_ptr<platform::media::AssetTrack>& videoTrack, double duration,
                                  const AnalysisProgress& progress, const std::stop_token& stop) const;
    KeyframeIndex analyzeSampled(const std::shared_ptr<platform::media::Asset>& asset,
                                 const std::shared_ptr<platform::media::AssetTrack>& videoTrack, double duration,
                                 double frameRate, const AnalysisProgress& progress,
                                 const std::stop_token& stop) const;
};

namespace detail {
// The most entries a result reserves up front, whatever duration the file
// claims; longer results grow as they are filled.
inline constexpr std::int64_t maxReservedEntries = std::int64_t {1} << 22;
} // namespace detail

} // namespace QVRMediaHolder
