/*
 * Passes each waveform request straight to a media analysis service kept by reference, with no
 * caching or error handling here: its result is returned and whatever it throws reaches the
 * caller.
 */
#include "LumivexFeature/Models/States/AnalysisWaveformSource.h"

#include "QVRMediaHolder/Services/MediaAnalysisService.h"

namespace LumivexFeature {

AnalysisWaveformSource::AnalysisWaveformSource()
    : service_(QVRMediaHolder::MediaAnalysisService::shared())
{
}

AnalysisWaveformSource::AnalysisWaveformSource(QVRMediaHolder::MediaAnalysisService& service)
    : service_(service)
{
}

QVRMediaHolder::WaveformData AnalysisWaveformSource::generateWaveform(
    const std::shared_ptr<QVRMediaHolder::MediaHolder>& holder, int samplesPerSecond,
    const WaveformProgress& progress, std::stop_token stop)
{
    // stop is a by-value parameter not used again, so it can be moved.
    return service_.generateWaveform(holder, samplesPerSecond, progress, std::move(stop));
}

} // namespace LumivexFeature
