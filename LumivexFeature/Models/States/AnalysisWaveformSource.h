#pragma once

#include <memory>

#include "LumivexFeature/Models/States/WaveformSources.h"

namespace QVRMediaHolder {
class MediaAnalysisService;
}

namespace LumivexFeature {

// The window's waveform from the media analysis service: one shared analysis
// per item, stored in the item's store. Blocks; call it off the main thread.
// A stop ends this wait with a cancellation error; the analysis itself goes
// on and stores its result for the next request.
class AnalysisWaveformSource : public WaveformAnalysisSource {
public:
    // Over the process's shared service.
    AnalysisWaveformSource();
    // Over a given service, which must outlive the source.
    explicit AnalysisWaveformSource(QVRMediaHolder::MediaAnalysisService& service);

    QVRMediaHolder::WaveformData generateWaveform(const std::shared_ptr<QVRMediaHolder::MediaHolder>& holder,
                                                  int samplesPerSecond, const WaveformProgress& progress,
                                                  std::stop_token stop) override;

private:
    QVRMediaHolder::MediaAnalysisService& service_;
};

} // namespace LumivexFeature
