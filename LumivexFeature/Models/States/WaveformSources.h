#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include "Platform/Foundation/Url.h"
#include "QVRMediaHolder/Core/AnalysisData/WaveformData.h"

namespace QVRMediaHolder {
class MediaHolder;
}

namespace LumivexFeature {

// Fraction of buckets done, 0 to 1; called from the generating thread.
using WaveformProgress = std::function<void(double)>;

// Where the window's waveform comes from for files read through the media
// framework: the shared analysis service. Blocking and thread-safe; the
// waveform state calls it off the main thread. Throws on failure or when
// stopped.
class WaveformAnalysisSource {
public:
    virtual ~WaveformAnalysisSource() = default;
    virtual QVRMediaHolder::WaveformData generateWaveform(const std::shared_ptr<QVRMediaHolder::MediaHolder>& holder,
                                                          int samplesPerSecond, const WaveformProgress& progress,
                                                          std::stop_token stop) = 0;
};

// The same for files on the FFmpeg route: the engine's waveform generator.
class FFmpegWaveformSource {
public:
    virtual ~FFmpegWaveformSource() = default;
    virtual QVRMediaHolder::WaveformData generateWaveform(const platform::Url& url, int samplesPerSecond,
                                                          const WaveformProgress& progress, std::stop_token stop) = 0;
};

} // namespace LumivexFeature
