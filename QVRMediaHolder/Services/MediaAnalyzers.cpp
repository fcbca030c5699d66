#include "QVRMediaHolder/Services/MediaAnalyzers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Foundation/OpenedFile.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetReader.h"
#include "Platform/Media/AssetReaderTrackOutput.h"
#include "Platform/Media/AssetTrack.h"
#include "Platform/Media/FormatDescription.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/SampleBuffer.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "QVRMediaHolder/Services/MediaAnalysisError.h"

namespace QVRMediaHolder {

namespace media = platform::media;

namespace {

// The URL an analysis reads the item's file through. An item that holds its
// file open is read through it, whatever its path names now (the locator
// would find the file gone once renamed); any other item's locator is
// resolved, and its security-scoped access ends on every exit.
class ResolvedScope {
public:
    explicit ResolvedScope(const MediaHolder& holder)
    {
        if (const auto& opened = holder.openedFile()) {
            url_ = platform::Url::fromFilePath(opened->path()).readingThrough(opened);
        } else {
            resolved_.emplace(holder.locator().resolve());
            url_ = resolved_->url();
        }
    }
    ~ResolvedScope()
    {
        if (resolved_)
            resolved_->stopAccessing();
    }
    ResolvedScope(const ResolvedScope&) = delete;
    ResolvedScope& operator=(const ResolvedScope&) = delete;
    const platform::Url& url() const { return url_; }

private:
    std::optional<MediaLocator::ResolvedURL> resolved_;
    platform::Url url_;
};

void throwIfStopped(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw CancellationError();
}

// A stop cancels the reader: a read under way (a long decode, a slow disk)
// ends at its next packet rather than at the analyzer's next check, and the
// reader then gives no more samples.
auto cancelOnStop(const std::stop_token& stop, std::shared_ptr<media::AssetReader> reader)
{
    return std::stop_callback(stop, [reader = std::move(reader)] { reader->cancelReading(); });
}

// The reader's own error, else one of the analyzer's domain with code -1.
std::exception_ptr readerError(const media::AssetReader& reader, const char* domain)
{
    if (auto error = reader.error())
        return std::make_exception_ptr(*error);
    return std::make_exception_ptr(platform::PlatformError(domain, -1));
}

// Whether a failed reader stopped short of the file's data: the system
// refused a read, or the file changed (or went) while it was read.
// Such a pass is not the file's analysis. A reader that stopped on damage of
// the file itself (data ending before its index, undecodable samples) read
// what the file holds, and the pass covers that.
bool stoppedShortOfTheData(const media::AssetReader& reader)
{
    if (reader.status() != media::AssetReader::Status::failed)
        return false;
    const auto error = reader.error();
    if (!error || error->domain() != media::MediaErrorDomain)
        return true;
    return error->code() != media::mediaErrorFailedToParse && error->code() != media::mediaErrorDecodeFailed;
}

std::size_t reservation(std::int64_t expected)
{
    return static_cast<std::size_t>(std::clamp<std::int64_t>(expected, 0, detail::maxReservedEntries));
}

// An opened first audio track, read as interleaved linear PCM.
struct AudioPass {
    std::shared_ptr<media::Asset> asset;
    std::shared_ptr<media::AssetReader> reader;
    std::shared_ptr<media::AssetReaderTrackOutput> output;
    double sampleRate = 48000;
    std::uint32_t channels = 2;
};

AudioPass openAudio(const ResolvedScope& scope, std::uint32_t bitDepth, bool isFloat,
                    const char* domain)
{
    AudioPass pass;
    pass.asset = media::Asset::make(scope.url());
    auto tracks = pass.asset->tracks(media::MediaType::audio);
    if (tracks.empty())
        throw MediaAnalysisError::noAudioTrack();
    const auto& track = tracks.front();
    pass.reader = media::AssetReader::make(pass.asset);
    pass.output = media::AssetReaderTrackOutput::make(
        track, media::AudioOutputSettings {bitDepth, isFloat, /*isBigEndian*/ false, /*isNonInterleaved*/ false});
    pass.output->setAlwaysCopiesSampleData(false);
    pass.reader->addOutput(pass.output);
    if (!pass.reader->startReading())
        throw MediaAnalysisError::audioReadFailed(readerError(*pass.reader, domain));
    const auto& descriptions = track->formatDescriptions();
    if (!descriptions.empty() && descriptions.front() && descriptions.front()->audioBasicDescription) {
        pass.sampleRate = descriptions.front()->audioBasicDescription->sampleRate;
        pass.channels = descriptions.front()->audioBasicDescription->channelCount;
    }
    return pass;
}

[[noreturn]] void refuse(const char* domain, const char* text)
{
    throw MediaAnalysisError::analysisFailed(std::make_exception_ptr(platform::PlatformError(
        domain, -1, {{std::string(platform::NSLocalizedDescriptionKey), std::string(text)}})));
}

// One usable buffer of interleaved PCM: its bytes and frame count.
struct PCMRun {
    const std::uint8_t* data = nullptr;
    std::int64_t frames = 0;
    std::uint32_t stride = 0; // samples per frame
};

std::optional<PCMRun> pcmRun(const media::SampleBuffer& buffer, std::uint32_t channels, std::size_t bytesPerSample)
{
    const auto& block = buffer.dataBuffer();
    if (!block || block->data() == nullptr)
        return std::nullopt;
    // The buffer's own layout states how its frames are laid out; it matches
    // the track's description, which is what the result reports.
    std::uint32_t stride = channels;
    if (const auto& format = buffer.pcmFormat(); format && format->channelCount > 0)
        stride = format->channelCount;
    const auto frames = static_cast<std::int64_t>(block->dataLength() / (stride * bytesPerSample));
    if (frames < 1)
        return std::nullopt;
    return PCMRun {block->data(), frames, stride};
}

inline float loadFloat(const std::uint8_t* data, std::int64_t index)
{
    float value;
    std::memcpy(&value, data + index * 4, 4);
    return value;
}

inline std::int16_t loadInt16(const std::uint8_t* data, std::int64_t index)
{
    std::int16_t value;
    std::memcpy(&value, data + index * 2, 2);
    return value;
}

// Folds `count` consecutive float samples into the running extremes, one
// after another: lo = s < lo ? s : lo and hi = s > hi ? s : hi. An hour of
// stereo is a third of a billion samples, so this runs sixteen at a time.
// The result is the one-at-a-time result bit for bit: a NaN sample changes
// neither extreme (nor does anything undo a NaN start), and the lanes agree
// with the sequence on every value except which zero (+0 or -0) is kept,
// so an extreme of zero is folded again one at a time.
void foldExtremes(const std::uint8_t* data, std::int64_t count, float& lo, float& hi)
{
    const auto serial = [data](std::int64_t from, std::int64_t to, float& l, float& h) {
        for (std::int64_t i = from; i < to; ++i) {
            const float s = loadFloat(data, i);
            l = s < l ? s : l;
            h = s > h ? s : h;
        }
    };
    std::int64_t done = 0;
#if defined(__SSE2__)
    constexpr std::int64_t block = 16;
    if (count >= block) {
        const auto* samples = reinterpret_cast<const float*>(data);
        __m128 l0 = _mm_set1_ps(lo), l1 = l0, l2 = l0, l3 = l0;
        __m128 h0 = _mm_set1_ps(hi), h1 = h0, h2 = h0, h3 = h0;
        for (; done + block <= count; done += block) {
            // minps(s, l) is s < l ? s : l, as above; maxps likewise.
            const __m128 a = _mm_loadu_ps(samples + done);
            const __m128 b = _mm_loadu_ps(samples + done + 4);
            const __m128 c = _mm_loadu_ps(samples + done + 8);
            const __m128 d = _mm_loadu_ps(samples + done + 12);
            l0 = _mm_min_ps(a, l0);
            l1 = _mm_min_ps(b, l1);
            l2 = _mm_min_ps(c, l2);
            l3 = _mm_min_ps(d, l3);
            h0 = _mm_max_ps(a, h0);
            h1 = _mm_max_ps(b, h1);
            h2 = _mm_max_ps(c, h2);
            h3 = _mm_max_ps(d, h3);
        }
        // Lanes start from the same value, so they are all NaN or none is.
        __m128 l = _mm_min_ps(_mm_min_ps(l0, l1), _mm_min_ps(l2, l3));
        __m128 h = _mm_max_ps(_mm_max_ps(h0, h1), _mm_max_ps(h2, h3));
        l = _mm_min_ps(l, _mm_shuffle_ps(l, l, _MM_SHUFFLE(1, 0, 3, 2)));
        h = _mm_max_ps(h, _mm_shuffle_ps(h, h, _MM_SHUFFLE(1, 0, 3, 2)));
        l = _mm_min_ss(l, _mm_shuffle_ps(l, l, _MM_SHUFFLE(2, 3, 0, 1)));
        h = _mm_max_ss(h, _mm_shuffle_ps(h, h, _MM_SHUFFLE(2, 3, 0, 1)));
        const float vl = _mm_cvtss_f32(l);
        const float vh = _mm_cvtss_f32(h);
        if (vl == 0.0f || vh == 0.0f) {
            done = 0; // which zero comes first decides: in order
        } else {
            lo = vl;
            hi = vh;
        }
    }
#endif
    serial(done, count, lo, hi);
}

void report(const AnalysisProgress& progress, double fraction)
{
    if (progress)
        progress(fraction);
}

} // namespace

WaveformData WaveformAnalyzer::analyze(const std::shared_ptr<MediaHolder>& holder, std::int64_t samplesPerSecond,
                                       const AnalysisProgress& progress, std::stop_token stop) const
{
    static constexpr const char* domain = "WaveformAnalyzer";
    if (!holder)
        throw std::invalid_argument("WaveformAnalyzer: no media item");
    if (samplesPerSecond < 1)
        throw std::invalid_argument("WaveformAnalyzer: samplesPerSecond must be at least 1");
    if (holder->descriptor().audioTracks().empty())
        throw MediaAnalysisError::noAudioTrack();

    ResolvedScope scope(*holder);
    AudioPass pass = openAudio(scope, 32, true, domain);

    // An unknown or absurd duration leaves the progress estimate out (E = -1).
    const auto expected = platform::checkedInt64(holder->descriptor().durationSeconds()
                                                 * static_cast<double>(samplesPerSecond));
    const std::int64_t E = expected.value_or(-1);
    const auto rate = platform::checkedInt64(std::trunc(pass.sampleRate));
    if (!rate || *rate < 1)
        refuse(domain, "The audio track has no usable sample rate");
    if (pass.channels == 0)
        refuse(domain, "The audio track reports no channels");
    // A rate above the sample rate gives one frame per bucket.
    const std::int64_t L = std::max<std::int64_t>(*rate / samplesPerSecond, 1);
    const std::int64_t P = std::max<std::int64_t>(E / 50, 1);

    std::vector<float> minSamples;
    std::vector<float> maxSamples;
    minSamples.reserve(reservation(E + 1));
    maxSamples.reserve(reservation(E + 1));

    const auto cancelling = cancelOnStop(stop, pass.reader);
    std::int64_t n = 0;
    float m = 0;
    float M = 0;
    std::int64_t j = 0;
    std::int64_t ordinal = 0;
    while (auto buffer = pass.output->copyNextSampleBuffer()) {
        ++ordinal;
        if (ordinal % 10 == 0)
            throwIfStopped(stop);
        auto run = pcmRun(*buffer, pass.channels, 4);
        if (!run)
            continue;
        const std::int64_t F = run->frames;
        const std::int64_t C = run->stride;
        const std::uint8_t* data = run->data;
        std::int64_t k = 0;
        while (k < F) {
            const std::int64_t r = std::min(L - n, F - k);
            if (n == 0)
                m = M = loadFloat(data, k * C);
            // A bucket holds the extremes over every channel (sound on any one
            // of them shows): its frames' samples lie one after another.
            foldExtremes(data + k * C * 4, r * C, m, M);
            n += r;
            k += r;
            if (n >= L) {
                minSamples.push_back(m);
                maxSamples.push_back(M);
                ++j;
                n = 0;
                if (j % P == 0 && progress && E >= 0)
                    progress(E == 0 ? 1.0 : std::min(static_cast<double>(j) / static_cast<double>(E), 1.0));
            }
        }
    }
    throwIfStopped(stop);
    if (stoppedShortOfTheData(*pass.reader))
        throw MediaAnalysisError::audioReadFailed(readerError(*pass.reader, domain));
    if (n >= 1) {
        minSamples.push_back(m);
        maxSamples.push_back(M);
    }
    report(progress, 1.0);
    return WaveformData(samplesPerSecond, std::move(minSamples), std::move(maxSamples), pass.channels);
}

namespace {

float computePeakSIMD(const std::int16_t* run, std::size_t count, std::vector<float>& scratch)
{
    if (count == 0)
        return 0;
    if (scratch.size() < count)
        scratch.assign(count, 0.0f);
    for (std::size_t i = 0; i < count; ++i)
        scratch[i] = static_cast<float>(run[i]);
    float peak = 0;
    for (std::size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::fabs(scratch[i]));
    return peak / 32767.0f;
}

} // namespace

PeakData PeakAnalyzer::analyze(const std::shared_ptr<MediaHolder>& holder, std::int64_t windowSize,
                               const AnalysisProgress& progress, std::stop_token stop) const
{
    static constexpr const char* domain = "PeakAnalyzer";
    if (!holder)
        throw std::invalid_argument("PeakAnalyzer: no media item");
    if (windowSize < 1)
        throw std::invalid_argument("PeakAnalyzer: windowSize must be at least 1");
    if (holder->descriptor().audioTracks().empty())
        throw MediaAnalysisError::noAudioTrack();

    ResolvedScope scope(*holder);
    AudioPass pass = openAudio(scope, 16, false, domain);
    if (pass.channels == 0)
        refuse(domain, "The audio track reports no channels");
    // The window buffer is allocated whole: refuse what memory cannot hold.
    if (windowSize > detail::maxReservedEntries * 16)
        refuse(domain, "The peak window is too long");

    const auto total = platform::checkedInt64(pass.sampleRate * holder->descriptor().durationSeconds());
    const std::int64_t T = total.value_or(-1);
    const std::int64_t X = T >= 0 ? T / windowSize + 1 : 0;
    const std::int64_t P = std::max<std::int64_t>(X / 50, 1);
    const auto W = static_cast<std::size_t>(windowSize);

    std::vector<float> peaks;
    peaks.reserve(reservation(X));
    std::vector<std::int16_t> window(W, 0);
    std::vector<float> scratch(W, 0.0f);
    const auto cancelling = cancelOnStop(stop, pass.reader);
    std::size_t f = 0;
    std::int64_t D = 0;
    std::int64_t ordinal = 0;
    while (auto buffer = pass.output->copyNextSampleBuffer()) {
        ++ordinal;
        if (ordinal % 10 == 0)
            throwIfStopped(stop);
        auto run = pcmRun(*buffer, pass.channels, 2);
        if (!run)
            continue;
        const std::int64_t F = run->frames;
        const std::int64_t C = run->stride;
        std::int64_t k = 0;
        while (k < F) {
            const std::int64_t r = std::min(static_cast<std::int64_t>(W - f), F - k);
            if (C == 1) {
                std::memcpy(window.data() + f, run->data + k * 2, static_cast<std::size_t>(r) * 2);
            } else {
                for (std::int64_t i = 0; i < r; ++i)
                    window[f + static_cast<std::size_t>(i)] = loadInt16(run->data, (k + i) * C);
            }
            f += static_cast<std::size_t>(r);
            k += r;
            D += r;
            if (f >= W) {
                peaks.push_back(computePeakSIMD(window.data(), W, scratch));
                if (static_cast<std::int64_t>(peaks.size()) % P == 0 && progress && T >= 0)
                    progress(T == 0 ? 1.0 : std::min(static_cast<double>(D) / static_cast<double>(T), 1.0));
                f = 0;
            }
        }
    }
    throwIfStopped(stop);
    if (stoppedShortOfTheData(*pass.reader))
        throw MediaAnalysisError::audioReadFailed(readerError(*pass.reader, domain));
    if (f >= 1)
        peaks.push_back(computePeakSIMD(window.data(), f, scratch));
    report(progress, 1.0);
    return PeakData(windowSize, std::move(peaks));
}

KeyframeIndex KeyframeIndexer::analyze(const std::shared_ptr<MediaHolder>& holder, const AnalysisProgress& progress,
                                       std::stop_token stop) const
{
    if (!holder)
        throw std::invalid_argument("KeyframeIndexer: no media item");
    const auto& descriptor = holder->descriptor();
    if (descriptor.videoTracks().empty())
        throw MediaAnalysisError::noVideoTrack();

    ResolvedScope scope(*holder);
    auto asset = media::Asset::make(scope.url());
    auto tracks = asset->tracks(media::MediaType::video);
    if (tracks.empty())
        throw MediaAnalysisError::noVideoTrack();
    const double duration = descriptor.durationSeconds();
    if (duration > sampledModeThreshold) {
        const double frameRate = static_cast<double>(descriptor.videoTracks().front().nominalFrameRate());
        return analyzeSampled(asset, tracks.front(), duration, frameRate, progress, stop);
    }
    return analyzeComplete(asset, tracks.front(), duration, progress, stop);
}

KeyframeIndex KeyframeIndexer::analyzeComplete(const std::shared_ptr<media::Asset>& asset,
                                               const std::shared_ptr<media::AssetTrack>& videoTrack, double duration,
                                               const AnalysisProgress& progress, const std::stop_token& stop) const
{
    static constexpr const char* domain = "KeyframeIndexer";
    auto reader = media::AssetReader::make(asset);
    auto output = media::AssetReaderTrackOutput::make(videoTrack);
    output->setAlwaysCopiesSampleData(false);
    reader->addOutput(output);
    if (!reader->startReading())
        throw MediaAnalysisError::videoReadFailed(readerError(*reader, domain));

    const auto cancelling = cancelOnStop(stop, reader);
    std::vector<double> times;
    std::vector<std::int64_t> frameNumbers;
    // A file's claimed duration only sizes the first guess (one keyframe a
    // second), capped so that an absurd claim allocates nothing large.
    if (const auto guess = platform::checkedInt64(duration)) {
        times.reserve(reservation(*guess + 1));
        frameNumbers.reserve(reservation(*guess + 1));
    }
    std::int64_t i = 0;
    while (true) {
        throwIfStopped(stop);
        auto sample = output->copyNextSampleBuffer();
        if (!sample) {
            throwIfStopped(stop);
            if (stoppedShortOfTheData(*reader))
                throw MediaAnalysisError::videoReadFailed(readerError(*reader, domain));
            break;
        }
        // The media framework carries the sync state on every sample, so the
        // "no attachments" case of the first sample does not arise here.
        if (sample->isSync()) {
            times.push_back(sample->presentationTimeStamp().seconds());
            frameNumbers.push_back(i);
        }
        if ((i + 1) % 100 == 0 && progress) {
            const double t = times.empty() ? 0.0 : times.back();
            double fraction = t / duration;
            // 0 / 0 (nothing found yet, or a zero duration) is no progress.
            fraction = std::isnan(fraction) ? 0.0 : std::min(fraction, 1.0);
            progress(fraction);
        }
        ++i;
    }
    report(progress, 1.0);
    return KeyframeIndex(std::move(times), std::move(frameNumbers));
}

namespace {

// After this many windows in a row that bring no new keyframe, the walk looks
// ahead for the next keyframe and goes straight to its window: the windows in
// between would only find the same keyframe again, and past the track's last
// packet they would go on finding it for as long as the file claims to last.
constexpr std::int64_t windowsWithoutNewKeyframe = 8;

// The presentation time of the first keyframe shown after `after` seconds,
// read forward from the keyframe at or before it; none when the track's data
// ends first.
std::optional<double> nextKeyframeAfter(const std::shared_ptr<media::Asset>& asset,
                                        const std::shared_ptr<media::AssetTrack>& videoTrack, double after,
                                        const std::stop_token& stop)
{
    auto reader = media::AssetReader::make(asset);
    reader->setTimeRange(platform::MediaTimeRange {platform::MediaTime::fromSeconds(after, 600),
                                                   platform::MediaTime::positiveInfinity});
    auto output = media::AssetReaderTrackOutput::make(videoTrack);
    output->setAlwaysCopiesSampleData(false);
    reader->addOutput(output);
    if (!reader->startReading()) {
        if (stoppedShortOfTheData(*reader))
            throw MediaAnalysisError::videoReadFailed(readerError(*reader, "KeyframeIndexer"));
        return std::nullopt;
    }
    const auto cancelling = cancelOnStop(stop, reader);
    std::int64_t count = 0;
    while (auto sample = output->copyNextSampleBuffer()) {
        if (++count % 100 == 0)
            throwIfStopped(stop);
        const double t = sample->presentationTimeStamp().seconds();
        if (sample->isSync() && std::isfinite(t) && t > after) {
            reader->cancelReading();
            return t;
        }
    }
    throwIfStopped(stop);
    if (stoppedShortOfTheData(*reader))
        throw MediaAnalysisError::videoReadFailed(readerError(*reader, "KeyframeIndexer"));
    return std::nullopt;
}

} // namespace

KeyframeIndex KeyframeIndexer::analyzeSampled(const std::shared_ptr<media::Asset>& asset,
                                              const std::shared_ptr<media::AssetTrack>& videoTrack, double duration,
                                              double frameRate, const AnalysisProgress& progress,
                                              const std::stop_token& stop) const
{
    static constexpr const char* domain = "KeyframeIndexer";
    const auto windows = platform::checkedInt64(std::trunc(duration / targetKeyframeInterval));
    if (!windows || *windows < 0 || *windows == std::numeric_limits<std::int64_t>::max())
        refuse(domain, "The media's duration is out of range");
    // The claimed duration sets the grid of windows; the walk below visits
    // only as many of them as the track's data fills.
    const std::int64_t N = *windows + 1;

    std::vector<double> times;
    std::vector<std::int64_t> frameNumbers;
    std::int64_t expected = N;
    if (videoTrack->sampleCount() > 0)
        expected = std::min(expected, videoTrack->sampleCount());
    times.reserve(reservation(expected));
    frameNumbers.reserve(reservation(expected));
    std::int64_t withoutNew = 0;
    for (std::int64_t i = 0; i < N; ++i) {
        throwIfStopped(stop);
        const double start = targetKeyframeInterval * static_cast<double>(i);
        auto reader = media::AssetReader::make(asset);
        reader->setTimeRange(platform::MediaTimeRange {platform::MediaTime::fromSeconds(start, 600),
                                                       platform::MediaTime::fromSeconds(targetKeyframeInterval, 600)});
        auto output = media::AssetReaderTrackOutput::make(videoTrack);
        output->setAlwaysCopiesSampleData(false);
        reader->addOutput(output);
        ++withoutNew;
        if (reader->startReading()) {
            if (auto sample = output->copyNextSampleBuffer()) {
                const double t = sample->presentationTimeStamp().seconds();
                if (std::isfinite(t) && (times.empty() || std::fabs(t - times.back()) > 0.1)) {
                    times.push_back(t);
                    frameNumbers.push_back(platform::checkedInt64(std::trunc(t * frameRate)).value_or(0));
                    withoutNew = 0;
                }
            } else if (stoppedShortOfTheData(*reader)) {
                throw MediaAnalysisError::videoReadFailed(readerError(*reader, domain));
            }
            reader->cancelReading();
            if (progress)
                progress(static_cast<double>(i + 1) / static_cast<double>(N));
        } else if (stoppedShortOfTheData(*reader)) {
            // A window of a file that opened a moment ago fails to open only
            // when the file changed or cannot be read; damage of the file
            // itself only skips the window.
            throw MediaAnalysisError::videoReadFailed(readerError(*reader, domain));
        }
        if (withoutNew >= windowsWithoutNewKeyframe) {
            const auto next = nextKeyframeAfter(asset, videoTrack, start, stop);
            if (!next)
                break;  // no keyframe after this one: the track's data ends here
            // Go on with the first window that starts at or after it.
            const auto window = platform::checkedInt64(std::ceil(*next / targetKeyframeInterval));
            if (!window)
                break;
            i = std::max(i, *window - 1);
            withoutNew = 0;
        }
    }
    report(progress, 1.0);
    return KeyframeIndex(std::move(times), std::move(frameNumbers));
}

} // namespace QVRMediaHolder
