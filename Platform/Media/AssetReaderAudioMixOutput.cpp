/*
 * Mixes several audio tracks of one asset into a single PCM stream. open() gives every track its
 * own decoding source, all converted to planar float at the first track's rate and channel count,
 * so samples can be added frame by frame. next() then tops up each track's buffer, lines the
 * tracks up by frame position, sums one chunk and converts it to the asked layout. The pipeline
 * holds the state kept between calls, and the base class runs one next() at a time, after open()
 * has succeeded.
 */
#include "Platform/Media/AssetReaderAudioMixOutput.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/Media/Asset.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/ReaderSources.h"

namespace platform::media {

namespace detail {

struct MixPipeline {
    // While a track has not ended, writePosition minus buffered() equals the mix's position, so
    // the frame at `offset` is the next one to mix. All channels grow and shrink together, which
    // is why buffered() may measure the first alone.
    struct Track {
        std::unique_ptr<AudioFrameSource> source;
        std::vector<std::vector<float>> channels;  // buffered frames, from `offset`
        std::size_t offset = 0;
        std::int64_t writePosition = 0;            // position of the next frame appended
        bool ended = false;

        std::size_t buffered() const { return channels.empty() ? 0 : channels[0].size() - offset; }
    };
    std::vector<Track> tracks;
    int sampleRate = 0;
    int channelCount = 0;
    std::int64_t position = 0;  // next output frame
    // Counted in frames, like position. Unset when the range has no numeric end; the mix then runs
    // until its tracks end.
    std::optional<std::int64_t> endPosition;
    LinearPCMFormat pcm;
    std::shared_ptr<const FormatDescription> description;
};

} // namespace detail

using namespace detail;

namespace {

// Silence longer than this between a track's runs is not filled: such a gap
// is a broken timestamp, not a pause.
constexpr std::int64_t maxGapSeconds = 10;

} // namespace

std::shared_ptr<AssetReaderAudioMixOutput> AssetReaderAudioMixOutput::make(
    std::vector<std::shared_ptr<AssetTrack>> audioTracks, AudioOutputSettings settings)
{
    return std::shared_ptr<AssetReaderAudioMixOutput>(new AssetReaderAudioMixOutput(std::move(audioTracks), settings));
}

AssetReaderAudioMixOutput::AssetReaderAudioMixOutput(std::vector<std::shared_ptr<AssetTrack>> tracks,
                                                     AudioOutputSettings settings)
    : AssetReaderOutput(MediaType::audio)
    , tracks_(std::move(tracks))
    , settings_(settings)
{
}

// Defined here because unique_ptr needs the complete MixPipeline to delete it, and the header only
// declares that type.
AssetReaderAudioMixOutput::~AssetReaderAudioMixOutput() = default;

bool AssetReaderAudioMixOutput::isUsable() const
{
    // open() relies on both checks: it dereferences sampleType() and takes the mix's rate and
    // channel count from the first track.
    if (tracks_.empty() || !settings_.sampleType())
        return false;
    for (const auto& t : tracks_)
        if (!t || t->mediaType() != MediaType::audio || !t->isDecodable())
            return false;
    return true;
}

std::optional<PlatformError> AssetReaderAudioMixOutput::open(const std::shared_ptr<ReaderState>& state)
{
    auto p = std::make_unique<MixPipeline>();
    const MediaTimeRange range = state->range();
    const std::string path = state->asset->path();
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        MixPipeline::Track track;
        track.source = std::make_unique<AudioFrameSource>();
        AudioFrameSource::Target target;
        target.format = AV_SAMPLE_FMT_FLTP;
        target.sampleRate = p->sampleRate;      // 0 for the first track: its own
        target.channelCount = p->channelCount;
        if (auto e = track.source->open(path, *tracks_[i], range, target, &state->cancelled))
            return e;
        // The first track also sets where the mix begins. Every track starts writing at that
        // position, so a later track that begins before it loses its early frames in next().
        if (i == 0) {
            p->sampleRate = track.source->sampleRate();
            p->channelCount = track.source->channelCount();
            p->position = track.source->startPosition().value_or(0);
            // In a time base of one over the sample rate a timestamp is a frame count: an end at 2
            // s and 48000 Hz gives 96000.
            if (range.end().isNumeric())
                if (auto e = toStreamTimestamp(range.end(), av_make_q(1, p->sampleRate)))
                    p->endPosition = *e;
        }
        track.channels.resize(static_cast<std::size_t>(p->channelCount));
        track.writePosition = p->position;
        p->tracks.push_back(std::move(track));
    }
    p->pcm.sampleRate = p->sampleRate;
    p->pcm.channelCount = static_cast<std::uint32_t>(p->channelCount);
    p->pcm.sampleType = *settings_.sampleType();
    p->pcm.interleaved = !settings_.isNonInterleaved;
    p->description = linearPCMDescription(p->pcm);
    pipeline_ = std::move(p);
    return std::nullopt;
}

std::shared_ptr<SampleBuffer> AssetReaderAudioMixOutput::next(std::optional<PlatformError>& error)
{
    auto& p = *pipeline_;
    const auto channels = static_cast<std::size_t>(p.channelCount);
    // Fill every track that is still going up to one chunk.
    for (auto& track : p.tracks) {
        // A run may hold fewer or more frames than a chunk, so this repeats until enough are
        // buffered, and any surplus stays for the next call.
        while (!track.ended && track.buffered() < static_cast<std::size_t>(chunkFrames)) {
            // No error is set: copyNextSampleBuffer checks the same flag and then neither fails
            // nor completes the reader.
            if (state()->cancelled.load())
                return nullptr;
            AudioFrameSource::Run run;
            if (!track.source->next(run, error)) {
                if (error)
                    return nullptr;
                track.ended = true;
                break;
            }
            // Compact what was consumed before appending.
            if (track.offset > 0) {
                for (auto& c : track.channels)
                    c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(track.offset));
                track.offset = 0;
            }
            std::int64_t skip = 0;
            // Missing frames become zeros so that later sound keeps its time: with writePosition
            // 4096 and a run at 5000, 904 zeros go in first.
            if (run.position > track.writePosition) {
                const std::int64_t gap = run.position - track.writePosition;
                if (gap <= maxGapSeconds * p.sampleRate) {
                    for (auto& c : track.channels)
                        c.insert(c.end(), static_cast<std::size_t>(gap), 0.0f);
                    track.writePosition += gap;
                }
            } else if (run.position < track.writePosition) {
                // Frames already written are dropped: with writePosition 5000, a run of 1024
                // frames at 4800 skips 200 and keeps 824. A run wholly before writePosition keeps
                // none.
                skip = std::min(run.frames, track.writePosition - run.position);
            }
            const std::int64_t kept = run.frames - skip;
            if (kept <= 0)
                continue;
            const auto* samples = reinterpret_cast<const float*>(run.data.data());
            for (std::size_t ch = 0; ch < channels; ++ch) {
                // The run is planar, so channel ch starts at ch * run.frames, and the skip applies
                // inside each channel.
                const float* from = samples + ch * static_cast<std::size_t>(run.frames) + skip;
                track.channels[ch].insert(track.channels[ch].end(), from, from + kept);
            }
            track.writePosition += kept;
        }
    }
    // One chunk: full while any track has data to come, else what is left.
    std::size_t frames = static_cast<std::size_t>(chunkFrames);
    bool allEnded = true;
    std::size_t longest = 0;
    for (const auto& track : p.tracks) {
        allEnded = allEnded && track.ended;
        longest = std::max(longest, track.buffered());
    }
    // A track still going holds at least a full chunk after the loop above, so only the end of all
    // tracks, or the range end below, can shorten a chunk.
    if (allEnded)
        frames = std::min(frames, longest);
    // With an end of 10000 and a position of 8192, 4096 frames shrink to 1808; the next call gets
    // 0 and reports the end. The max keeps a negative count out of the unsigned cast.
    if (p.endPosition && p.position + static_cast<std::int64_t>(frames) > *p.endPosition)
        frames = static_cast<std::size_t>(std::max<std::int64_t>(0, *p.endPosition - p.position));
    if (frames == 0)
        return nullptr;

    std::vector<float> mix(frames * channels, 0.0f);  // planar
    for (auto& track : p.tracks) {
        // A track that ended early adds only what it has left; the rest of the mix keeps its zeros
        // or the other tracks' sound.
        const std::size_t available = std::min(frames, track.buffered());
        for (std::size_t ch = 0; ch < channels; ++ch) {
            const float* from = track.channels[ch].data() + track.offset;
            float* to = mix.data() + ch * frames;
            for (std::size_t i = 0; i < available; ++i)
                to[i] += from[i];
        }
        track.offset += available;
    }

    const std::size_t bytes = frames * channels * p.pcm.bytesPerSample();
    auto storage = std::make_shared<std::vector<std::uint8_t>>(bytes);
    std::uint8_t* out = storage->data();
    for (std::size_t ch = 0; ch < channels; ++ch) {
        for (std::size_t i = 0; i < frames; ++i) {
            const float v = mix[ch * frames + i];
            // With two channels, frame 3 of channel 1 lands at index 7 when interleaved, or at
            // 4099 in a planar chunk of 4096 frames.
            const std::size_t at = p.pcm.interleaved ? i * channels + ch : ch * frames + i;
            if (p.pcm.sampleType == LinearPCMFormat::SampleType::float32) {
                std::memcpy(out + at * 4, &v, 4);
            } else {
                // 1.0 scales to 32768, one more than int16 holds, so it is held at 32767, while
                // -1.0 fits exactly. NaN becomes 0 first, because clamp would pass it on and lrint
                // has no defined result for it.
                const float scaled = std::isnan(v) ? 0.0f : std::clamp(v * 32768.0f, -32768.0f, 32767.0f);
                const auto s = static_cast<std::int16_t>(std::lrint(scaled));
                std::memcpy(out + at * 2, &s, 2);
            }
        }
    }
    SampleBuffer::Contents c;
    c.presentationTimeStamp = MediaTime(p.position, p.sampleRate);
    c.duration = MediaTime(static_cast<std::int64_t>(frames), p.sampleRate);
    c.formatDescription = p.description;
    c.pcmFormat = p.pcm;
    c.numSamples = static_cast<std::int64_t>(frames);
    const std::uint8_t* data = storage->data();
    // Moving the shared pointer leaves the vector's bytes where they are, so `data` still points
    // at them.
    c.dataBuffer = std::make_shared<const BlockBuffer>(std::move(storage), data, bytes);
    p.position += static_cast<std::int64_t>(frames);
    return std::make_shared<SampleBuffer>(std::move(c));
}

} // namespace platform::media
