#include "LumivexFeature/Engine/FFmpegSupport/FFmpegWaveformGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/PrintLine.h"
#include "QVRMediaHolder/Services/MediaAnalysisError.h"
#include "ZOZEZizaz/Public/FFmpegDecoder.h"
#include "ZOZEZizaz/Public/FFmpegError.h"

namespace LumivexFeature {

namespace {

// A corrupt duration must not turn into a huge allocation up front; the
// arrays still grow as far as the audio really goes.
constexpr std::int64_t kMaxReservedBuckets = std::int64_t {1} << 22;

// Stops and destroys the decoder on every way out.
struct DecoderGuard {
    std::shared_ptr<ZOZEZizaz::FFmpegDecoder> decoder;
    ~DecoderGuard()
    {
        if (decoder) {
            decoder->stopDecoding();
            decoder->invalidate();
        }
    }
};

} // namespace

FFmpegWaveformGenerator::FFmpegWaveformGenerator(std::shared_ptr<ZOZEZizaz::NativeCoreApi> nativeCore)
    : nativeCore_(std::move(nativeCore))
{
}

QVRMediaHolder::WaveformData FFmpegWaveformGenerator::generateWaveform(const platform::Url& url, int samplesPerSecond,
                                                                       const WaveformProgress& progress,
                                                                       std::stop_token stop) const
{
    const platform::Logger log("Lumivex", "FFmpegWaveform");
    if (samplesPerSecond < 1)
        throw std::invalid_argument("samplesPerSecond must be at least 1");
    const std::string name = url.lastPathComponent();
    platform::printLine("[FFmpegWaveformGenerator] Starting generation for: " + name);
    log.info("Starting FFmpeg waveform generation for: %s", name);

    const auto& configuration = ZOZEZizaz::DecoderConfiguration::defaultConfig();
    DecoderGuard guard {nativeCore_ ? std::make_shared<ZOZEZizaz::FFmpegDecoder>(url, configuration, nativeCore_)
                                    : std::make_shared<ZOZEZizaz::FFmpegDecoder>(url, configuration)};
    // A stop gives the decoder up: the reads under way (opening and indexing
    // the file, the sound's) end at their next read of the file instead of
    // running on through it. Whatever the given-up decoder then answers, at
    // whichever stage, the pass ends as cancelled.
    const std::stop_callback giveUp(stop, [d = guard.decoder] { d->interrupt(); });
    try {
        return generate(guard.decoder, samplesPerSecond, progress, stop);
    } catch (const ZOZEZizaz::FFmpegError&) {
        if (stop.stop_requested())
            throw QVRMediaHolder::CancellationError();
        throw;
    }
}

QVRMediaHolder::WaveformData FFmpegWaveformGenerator::generate(std::shared_ptr<ZOZEZizaz::FFmpegDecoder>& owned,
                                                               int samplesPerSecond, const WaveformProgress& progress,
                                                               const std::stop_token& stop) const
{
    using QVRMediaHolder::MediaAnalysisError;
    const platform::Logger log("Lumivex", "FFmpegWaveform");
    auto& decoder = *owned;
    decoder.prepare();
    const auto info = decoder.mediaInfo();
    if (!info)
        throw ZOZEZizaz::FFmpegError::notPrepared();
    if (!decoder.hasAudio())
        throw MediaAnalysisError::noAudioTrack();

    const double duration = info->duration();
    const std::int64_t rate = decoder.audioSampleRate();
    const std::int64_t channels = decoder.audioChannels();
    if (rate < 1 || channels < 1) {
        log.error("Invalid audio format: %ldHz, %ldch", static_cast<long>(rate), static_cast<long>(channels));
        platform::UserInfo userInfo;
        userInfo.emplace(std::string(platform::NSLocalizedDescriptionKey), std::string("Invalid audio format"));
        throw MediaAnalysisError::audioReadFailed(
            std::make_exception_ptr(platform::PlatformError("FFmpegWaveform", -1, userInfo)));
    }
    log.info("Audio format: %ldHz, %ld channels, duration: %fs", static_cast<long>(rate), static_cast<long>(channels),
             duration);

    const std::int64_t expected =
        std::max<std::int64_t>(platform::checkedInt64(std::trunc(duration * samplesPerSecond)).value_or(0), 0);
    const std::int64_t interval = std::max<std::int64_t>(expected / 50, 1);
    const std::int64_t perBucket = rate / samplesPerSecond;
    const auto stride = static_cast<std::size_t>(channels);

    std::vector<float> minSamples;
    std::vector<float> maxSamples;
    const auto reserve = static_cast<std::size_t>(std::min(expected + 1, kMaxReservedBuckets));
    minSamples.reserve(reserve);
    maxSamples.reserve(reserve);

    std::int64_t count = 0;
    float low = 0;
    float high = 0;
    std::int64_t completed = 0;

    decoder.startDecoding();
    // A read that fails short of the end is not the end of the audio: the
    // pass fails rather than hand over part of the file as its waveform.
    auto frame = decoder.readNextAudioFrame();
    while (frame) {
        if (stop.stop_requested())
            throw QVRMediaHolder::CancellationError();
        const std::vector<float>& samples = frame->samples();
        const std::int64_t positions = std::max(frame->sampleCount(), 0);
        // The frame's own interleaving; a bucket holds the extremes over all
        // of its channels, so sound on any one of them shows.
        const std::size_t frameStride = frame->channels() > 0 ? static_cast<std::size_t>(frame->channels()) : stride;
        for (std::int64_t s = 0; s < positions; ++s) {
            const std::size_t first = static_cast<std::size_t>(s) * frameStride;
            const std::size_t end = std::min(first + frameStride, samples.size());
            for (std::size_t index = first; index < end; ++index) {
                const float v = samples[index];
                if (count == 0 && index == first) {
                    low = v;
                    high = v;
                } else {
                    if (v < low)
                        low = v;
                    if (v > high)
                        high = v;
                }
            }
            ++count;
            if (count >= perBucket) {
                minSamples.push_back(low);
                maxSamples.push_back(high);
                ++completed;
                if (progress && completed % interval == 0)
                    progress(std::min(static_cast<double>(completed) / static_cast<double>(expected), 1.0));
                count = 0;
            }
        }
        frame = decoder.readNextAudioFrame();
    }
    // The reads of a given-up decoder end as at the end of the file.
    if (stop.stop_requested())
        throw QVRMediaHolder::CancellationError();
    if (count > 0) {
        minSamples.push_back(low);
        maxSamples.push_back(high);
    }
    owned->stopDecoding();
    owned->invalidate();
    owned.reset();
    if (progress)
        progress(1.0);
    log.info("FFmpeg waveform generation complete: %ld samples", static_cast<long>(minSamples.size()));
    return QVRMediaHolder::WaveformData(samplesPerSecond, std::move(minSamples), std::move(maxSamples), channels);
}

QVRMediaHolder::WaveformData FFmpegWaveformGeneratorSource::generateWaveform(const platform::Url& url,
                                                                             int samplesPerSecond,
                                                                             const WaveformProgress& progress,
                                                                             std::stop_token stop)
{
    return generator_.generateWaveform(url, samplesPerSecond, progress, std::move(stop));
}

} // namespace LumivexFeature
