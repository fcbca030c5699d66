#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>

#include "QVRMediaHolder/Core/AnalysisData/AnalysisState.h"
#include "QVRMediaHolder/Core/AnalysisType.h"
#include "QVRMediaHolder/Services/AnalysisOptions.h"
#include "QVRMediaHolder/Services/MediaAnalyzers.h"

namespace QVRMediaHolder {

class MediaHolder;

// Runs waveform, peak and keyframe analyses of media items on worker threads
// and stores their results in each item's store.
//
// At most one analysis of each kind runs per item: a request that finds one
// running waits for it and gets its outcome (its own parameters and progress
// callback are then unused). While an analysis runs, its kind is marked
// pending in the item's store; a success is stored with a validity of
// version "1.0", backend "AVFoundation" and no source hash. Nothing stored
// earlier is consulted: every request that finds nothing running starts a new
// analysis.
//
// The generating operations block until the outcome is there: call them off
// the main thread. Their `stop` only ends the caller's wait (with
// CancellationError); the analysis goes on for whoever else waits and still
// stores its result. Only cancelAnalysis and cancelAll stop analyses.
// Progress callbacks run on the analysis threads, never under the service's
// lock. Thread-safe.
class MediaAnalysisService {
public:
    // The process's service, created on first use.
    static MediaAnalysisService& shared();

    // A service with its own analyzers (tests put doubles here).
    MediaAnalysisService(std::shared_ptr<const WaveformAnalyzer> waveformAnalyzer,
                         std::shared_ptr<const PeakAnalyzer> peakAnalyzer,
                         std::shared_ptr<const KeyframeIndexer> keyframeIndexer);
    // Cancels what still runs and ends its threads (endAll).
    virtual ~MediaAnalysisService();
    MediaAnalysisService(const MediaAnalysisService&) = delete;
    MediaAnalysisService& operator=(const MediaAnalysisService&) = delete;

    virtual WaveformData generateWaveform(const std::shared_ptr<MediaHolder>& holder, std::int64_t samplesPerSecond,
                                          AnalysisProgress progress = {}, std::stop_token stop = {});
    virtual PeakData generatePeak(const std::shared_ptr<MediaHolder>& holder, std::int64_t windowSize,
                                  AnalysisProgress progress = {}, std::stop_token stop = {});
    virtual KeyframeIndex generateKeyframeIndex(const std::shared_ptr<MediaHolder>& holder,
                                                AnalysisProgress progress = {}, std::stop_token stop = {});
    // The analyses the options ask for and the item's tracks allow, side by
    // side (waveform at 100 per second, peaks over 4800 frames), with their
    // progress merged by the weights 0.4, 0.3 and 0.3. Every part that
    // succeeds is stored; the first failure in the order waveform, peak,
    // keyframe index is thrown once all parts have ended.
    virtual AnalysisState generateAllAnalysis(const std::shared_ptr<MediaHolder>& holder, AnalysisOptions options,
                                              AnalysisProgress progress = {}, std::stop_token stop = {});
    // Stops the item's analyses and forgets them at once; their waiters get
    // CancellationError unless the analysis finished first.
    virtual void cancelAnalysis(const std::shared_ptr<MediaHolder>& holder);
    virtual void cancelAll();
    // Cancels every analysis and joins its thread, waiting at most `bound`
    // for the analyses to notice (a stop cancels the analyzer's reader). An
    // analysis that has not ended by then keeps only shared state alive; its
    // thread is handed to the end of `main` (platform::adoptThread), which
    // joins it, and false is returned. For the end of the process.
    bool endAll(std::chrono::milliseconds bound = std::chrono::milliseconds(1000));
    virtual bool isAnalyzing(const std::shared_ptr<MediaHolder>& holder) const;

    // How many analyses of each kind are registered (all items).
    std::size_t waveformTaskCount() const;
    std::size_t peakTaskCount() const;
    std::size_t keyframeTaskCount() const;
    // How many requests wait for the item's running analysis of that kind
    // (0 when none runs); for diagnostics and tests.
    std::size_t waitingRequests(const std::shared_ptr<MediaHolder>& holder, AnalysisType type) const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<const WaveformAnalyzer> waveformAnalyzer_;
    std::shared_ptr<const PeakAnalyzer> peakAnalyzer_;
    std::shared_ptr<const KeyframeIndexer> keyframeIndexer_;
};

} // namespace QVRMediaHolder
