#pragma once

#include <memory>
#include <stop_token>

#include "LumivexFeature/Models/States/WaveformSources.h"
#include "Platform/Foundation/Url.h"
#include "QVRMediaHolder/Core/AnalysisData/WaveformData.h"

namespace ZOZEZizaz {
class NativeCoreApi;
class FFmpegDecoder;
}

namespace LumivexFeature {

// The waveform overview of a file on the FFmpeg route: decodes its whole
// audio with a decoder of its own and keeps one minimum and one maximum over
// all channels per 1/samplesPerSecond second.
class FFmpegWaveformGenerator {
public:
    FFmpegWaveformGenerator() = default;
    // Over another native layer; for tests only.
    explicit FFmpegWaveformGenerator(std::shared_ptr<ZOZEZizaz::NativeCoreApi> nativeCore);

    // Blocking (decodes the file): call it off the main thread. `progress`
    // gets the fraction of buckets done about fifty times, then 1.0, on the
    // calling thread. Throws the decoder's errors, FFmpegError::notPrepared,
    // MediaAnalysisError (no audio, invalid audio format), CancellationError
    // when `stop` is requested (checked once per decoded frame), and
    // std::invalid_argument for samplesPerSecond below 1.
    QVRMediaHolder::WaveformData generateWaveform(const platform::Url& url, int samplesPerSecond,
                                                  const WaveformProgress& progress = {},
                                                  std::stop_token stop = {}) const;

private:
    // The pass over a decoder made for it (released on success).
    QVRMediaHolder::WaveformData generate(std::shared_ptr<ZOZEZizaz::FFmpegDecoder>& owned, int samplesPerSecond,
                                          const WaveformProgress& progress, const std::stop_token& stop) const;

    std::shared_ptr<ZOZEZizaz::NativeCoreApi> nativeCore_;
};

// The window's waveform source for FFmpeg-route files, over the generator.
class FFmpegWaveformGeneratorSource final : public FFmpegWaveformSource {
public:
    FFmpegWaveformGeneratorSource() = default;
    explicit FFmpegWaveformGeneratorSource(FFmpegWaveformGenerator generator) : generator_(std::move(generator)) {}

    QVRMediaHolder::WaveformData generateWaveform(const platform::Url& url, int samplesPerSecond,
                                                  const WaveformProgress& progress, std::stop_token stop) override;

private:
    FFmpegWaveformGenerator generator_;
};

} // namespace LumivexFeature
