// The engine's audio: graph, reader, buffer scheduling, fades and the end
// of the audio data.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Media/Asset.h"

namespace LumivexFeature {

using platform::MediaTime;
using platform::MediaTimeRange;
namespace audio = platform::audio;
namespace media = platform::media;

namespace {

constexpr std::int32_t kTimescale = 600;

// Float samples with one plane per channel, the layout `processingFormat_` also has, so
// `readNextPCMBuffer` can copy a sample straight into the planes of a PCM buffer. The probe and
// the playback reader share these settings.
media::AudioOutputSettings pcmSettings()
{
    media::AudioOutputSettings settings;
    settings.bitDepth = 32;
    settings.isFloat = true;
    settings.isNonInterleaved = true;
    return settings;
}

// Wraps a plain text as a platform error with code -1, so failures without an error of their own
// reach the caller in the same nested form as a real reader error.
MediaError creationError(std::string domain)
{
    return MediaError::engineCreationFailed(MediaError::wrap(platform::PlatformError(std::move(domain), -1)));
}

} // namespace

// Works in two passes: a throwaway reader decodes one buffer to learn the sample format, then the
// engine graph is built from that format and the playback reader is made. Missing tracks or
// samples are logged and end the setup early, while errors from `createAudioReader` go on to the
// caller.
void MediaPlayerEngine::setupAudioPlayback(const platform::Url& url)
{
    auto asset = media::Asset::make(url);
    auto tracks = asset->tracks(media::MediaType::audio);
    if (tracks.empty()) {
        audioLog_.error("No audio track found");
        return;
    }
    audioTracksForReader_ = tracks;
    // A range that is already set wins over the asset's full duration. This has to come before
    // `createAudioReader`, which bounds its reader by the range.
    if (!timeRange()) {
        const MediaTime duration = asset->duration();
        // A duration that is not a number leaves the range unset, and the reader then runs without
        // bounds.
        if (duration.isNumeric())
            setTimeRange(MediaTimeRange {MediaTime::zero, duration});
    }

    // Reading takes samples out of a reader for good, so the format is learned from a separate one
    // and playback still gets the first buffer.
    auto probe = media::AssetReader::make(asset);
    auto probeOutput = media::AssetReaderAudioMixOutput::make({tracks.front()}, pcmSettings());
    std::shared_ptr<media::SampleBuffer> sample;
    if (probe->canAddOutput(probeOutput)) {
        probe->addOutput(probeOutput);
        if (probe->startReading())
            sample = probeOutput->copyNextSampleBuffer();
    }
    // One check covers three cases: the output was refused, reading did not start, or the first
    // read gave nothing.
    if (!sample) {
        audioLog_.error("No audio sample buffer available");
        return;
    }
    if (!sample->formatDescription()) {
        audioLog_.error("No format description in sample buffer");
        return;
    }
    // `setupAudioEngine` takes rate and channel count from this field, so it must be filled before
    // that call.
    audioFormatDescription_ = sample->formatDescription();
    probe->cancelReading();

    setupAudioEngine();
    createAudioReader(url, MediaTime::zero);
    audioLog_.info("Audio setup complete");
}

// Cancels the reader first, so that a read in progress ends, then stops the engine before its
// nodes and formats are let go.
void MediaPlayerEngine::releaseAudioPlayback()
{
    clearAudioReader(true);
    if (audioEngine_)
        audioEngine_->stop();
    audioEngine_.reset();
    playerNode_.reset();
    timePitchNode_.reset();
    audioFormat_.reset();
    processingFormat_.reset();
    audioFormatDescription_.reset();
    audioTracksForReader_.clear();
}

// Builds the graph in local variables and stores engine and nodes at the end, so an early return
// leaves those three members as they were. The graph is prepared here but started later by
// `startAudioEngine`.
void MediaPlayerEngine::setupAudioEngine()
{
    if (!audioFormatDescription_ || !audioFormatDescription_->audioBasicDescription) {
        audioLog_.error("No audio format description available");
        return;
    }
    const auto& asbd = *audioFormatDescription_->audioBasicDescription;
    auto processing = audio::AudioFormat::make(audio::CommonFormat::pcmFormatFloat32, asbd.sampleRate,
                                               asbd.channelCount, false);
    // The format can come back null, and more than 64 channels are refused as well.
    if (!processing || processing->channelCount() > 64) {
        audioLog_.error("Failed to create processing format");
        return;
    }
    processingFormat_ = processing;
    audioFormat_ = audio::AudioFormat::make(audio::CommonFormat::pcmFormatFloat32, asbd.sampleRate,
                                            asbd.channelCount, true);
    auto engine = audioOutputFactory_ ? std::make_shared<audio::AudioEngine>(audioOutputFactory_())
                                      : std::make_shared<audio::AudioEngine>();
    auto player = audio::AudioPlayerNode::make();
    auto timePitch = audio::AudioUnitTimePitch::make();
    engine->attach(player);
    engine->attach(timePitch);
    // The chain runs from player through time-pitch to mixer, all in the processing format.
    // Buffers from `readNextPCMBuffer` are made in that same format, so they fit the player's
    // connection.
    engine->connect(player, timePitch, processing);
    engine->connect(timePitch, engine->mainMixerNode(), processing);
    engine->mainMixerNode()->setOutputVolume(volume());
    // Neutral values: sound passes at normal speed and unchanged pitch until something sets them
    // otherwise.
    timePitch->setRate(1.0f);
    timePitch->setPitch(0.0f);
    engine->prepare();
    audioEngine_ = engine;
    playerNode_ = player;
    timePitchNode_ = timePitch;
    audioLog_.info("Audio engine setup: %fHz, %u channels", processing->sampleRate(), processing->channelCount());
}

// Makes and starts a complete reader before storing it, so when any step throws, the previous
// `audioReader_` stays in place. It does not advance the reader generation; `handleAudioLoopPoint`
// does that itself after the call.
void MediaPlayerEngine::createAudioReader(const platform::Url& url, const MediaTime& startTime)
{
    auto asset = media::Asset::make(url);
    auto reader = media::AssetReader::make(asset);
    if (const auto range = timeRange()) {
        // Never before the range's start, also for media shorter than the
        // near-end margin.
        const MediaTime latest = platform::max(range->start, range->end() - nearEndMargin());
        // Suppose the margin were 0.5 s. In a range of 0 to 10 s, a wanted start of 9.8 s becomes
        // 9.5 s. In a range of 0 to 0.3 s, `latest` would be -0.2 s but is raised to 0, so the
        // reader starts at 0.
        const MediaTime start = platform::max(range->start, platform::min(startTime, latest));
        if (start < startTime)
            audioLog_.debug("Clamped audio reader start from %fs to %fs (near end)", startTime.seconds(),
                            start.seconds());
        reader->setTimeRange(MediaTimeRange::fromTimeToTime(start, range->end()));
        audioLog_.debug("Audio reader timeRange: %fs - %fs", start.seconds(), range->end().seconds());
    }
    auto tracks = asset->tracks(media::MediaType::audio);
    if (tracks.empty())
        throw creationError("No audio tracks");
    auto output = media::AssetReaderAudioMixOutput::make(tracks, pcmSettings());
    // The output may hand out its own memory instead of a copy. That is enough here, because
    // `readNextPCMBuffer` copies the samples into a new buffer and the fade-in changes just that
    // copy.
    output->setAlwaysCopiesSampleData(false);
    if (!reader->canAddOutput(output))
        throw creationError("Cannot add audio output");
    // Outputs have to be added before `startReading`; a reader takes no new ones once it runs.
    reader->addOutput(output);
    if (!reader->startReading()) {
        // The reader's own error says more than the general text below, so it is preferred when
        // there is one.
        if (auto error = reader->error())
            throw MediaError::engineCreationFailed(MediaError::wrap(*error));
        throw creationError("Reader start failed");
    }
    // The lock covers just the swap, not the slow setup above. Reader, output and pass change
    // together, so `currentAudioReader` cannot return a mix of two readers.
    std::lock_guard lock(readerMutex_);
    // The sound of this reader is on the clock from `startTime` (where the
    // play that made it starts its clock), also when the reader was moved
    // back from the very end.
    audioReader_ = AudioReaderPair {std::move(reader), std::move(output), std::make_shared<SoundPass>(startTime.seconds())};
}

// Returns a copy taken under the lock. The caller then works on one matching set, even if another
// thread replaces the reader meanwhile.
MediaPlayerEngine::AudioReaderPair MediaPlayerEngine::currentAudioReader() const
{
    std::lock_guard lock(readerMutex_);
    return audioReader_;
}

// The pair is moved out under the lock and cancelled after it is released, so threads asking for
// the current reader do not wait for the cancel. Without `cancel` the reader is merely let go, and
// a read in progress may finish.
void MediaPlayerEngine::clearAudioReader(bool cancel)
{
    AudioReaderPair old;
    {
        std::lock_guard lock(readerMutex_);
        old = std::move(audioReader_);
        audioReader_ = {};
    }
    // A read in progress keeps its own references; cancelling makes it end.
    if (cancel && old.reader)
        old.reader->cancelReading();
}

std::shared_ptr<MediaPlayerEngine::PlayerRun> MediaPlayerEngine::currentRun() const
{
    std::lock_guard lock(runMutex_);
    return run_;
}

// Completion callbacks hold the run they were queued under, so late ones from before this call
// lower the old run's frame count and leave the new one alone.
void MediaPlayerEngine::startNewRun()
{
    std::lock_guard lock(runMutex_);
    run_ = std::make_shared<PlayerRun>();
}

// Adds the time heard to the position where the clock started: with an origin of 12 s and 3.5 s
// heard, the result is 15.5 s. It gives nothing when there is no engine or player, or when the
// engine has no heard time.
std::optional<double> MediaPlayerEngine::audioClockTime() const
{
    const auto& engine = audioEngine_;
    const auto& player = playerNode_;
    if (!engine || !player)
        return std::nullopt;
    const auto heard = engine->heardTime(*player);
    if (!heard)
        return std::nullopt;
    // Taken after the engine was asked, so `positionMutex_` is not held during that call.
    std::lock_guard lock(positionMutex_);
    return audioClockOrigin_.seconds() + *heard;
}

// A missing node or an unknown played position counts as not starved.
bool MediaPlayerEngine::isAudioStarved() const
{
    if (!playerNode_)
        return false;
    const auto played = playerNode_->playedPosition();
    return played && played->starved;
}

void MediaPlayerEngine::startAudioEngine()
{
    if (!audioEngine_ || audioEngine_->isRunning())
        return;
    audioEngine_->start();
    audioLog_.info("Audio engine started");
}

// Every step is worked out from the starting volume, not from the step before, so the fade is
// linear: 0.8 goes to 0.72, 0.64 and so on. The two callbacks keep the stepping apart from the
// mixer and the real sleep.
void MediaPlayerEngine::fadeOutSteps(float volume, const std::function<void(float)>& setVolume,
                                     const std::function<void()>& sleepStep)
{
    // Written as a negation so that NaN is turned away too. In that case, and for silence,
    // `setVolume` is not called at all.
    if (!(volume > 0))
        return;
    for (int k = 1; k <= 10; ++k) {
        setVolume(volume - (volume / 10.0f) * static_cast<float>(k));
        sleepStep();
    }
    // Rounding can leave the tenth step slightly off zero, so the end value is set exactly.
    setVolume(0.0f);
}

// Blocks the calling thread for at least 15 ms, ten steps of 1.5 ms. The mixer stays at zero
// afterwards until `restoreAudioVolume` or a new graph sets its volume.
void MediaPlayerEngine::fadeOutAudio()
{
    if (!audioEngine_)
        return;
    const auto mixer = audioEngine_->mainMixerNode();
    fadeOutSteps(
        mixer->outputVolume(), [&](float v) { mixer->setOutputVolume(v); },
        [] { std::this_thread::sleep_for(std::chrono::microseconds(1500)); });
}

void MediaPlayerEngine::restoreAudioVolume()
{
    if (audioEngine_)
        audioEngine_->mainMixerNode()->setOutputVolume(volume());
}

// Scales the first 512 frames, or all of a shorter buffer, in place. With 512 frames, frame 0 is
// multiplied by 0, frame 256 by 0.5 and frame 511 by 511/512, so the sound starts without a jump.
// Empty buffers and those without float data are left alone.
void MediaPlayerEngine::applyFadeInToBuffer(audio::PCMBuffer& buffer)
{
    const std::uint32_t n = std::min<std::uint32_t>(buffer.frameLength(), 512);
    if (n == 0)
        return;
    float* const* planes = buffer.floatChannelData();
    if (!planes)
        return;
    const std::size_t stride = buffer.stride();
    // Interleaved data keeps its channels side by side in one plane, so `c` walks through them: in
    // stereo with a stride of 2, the second channel of frame 3 is at index 7. Otherwise each plane
    // holds one channel and `c` stays 0.
    const std::size_t channelsPerPlane = buffer.format().isInterleaved() ? buffer.format().channelCount() : 1;
    for (std::size_t p = 0; p < buffer.planeCount(); ++p) {
        float* data = planes[p];
        for (std::size_t c = 0; c < channelsPerPlane; ++c)
            for (std::uint32_t j = 0; j < n; ++j)
                data[j * stride + c] *= static_cast<float>(j) / static_cast<float>(n);
    }
    platform::Logger("Lumivex", "Audio").debug("Applied fade-in to %ld samples", static_cast<long>(n));
}

// Returns the next decoded buffer, or silence once a looping video's sound has run out. Null has
// many causes: a moved position, an inactive engine, the end of the data or a failed read. Callers
// therefore check generation and activity again before they treat null as the end.
std::shared_ptr<audio::PCMBuffer> MediaPlayerEngine::readNextPCMBuffer(std::int64_t expectedGeneration)
{
    if (!isActive() || readerGeneration() != expectedGeneration)
        return nullptr;
    const AudioReaderPair pair = currentAudioReader();
    // A reposition that began meanwhile may have put its own reader in place:
    // its first sound is not this read's to take.
    if (readerGeneration() != expectedGeneration)
        return nullptr;
    if (!pair.output || !pair.reader || !processingFormat_)
        return nullptr;
    // After the data, a looping video's pass goes on in silence to its end.
    const auto afterData = [&]() -> std::shared_ptr<audio::PCMBuffer> {
        if (!pair.pass || !isVideoMedia() || !isLooping() || readerGeneration() != expectedGeneration)
            return nullptr;
        auto silence = silenceToPassEnd(pair.pass->start, pair.pass->frames.load(), *processingFormat_);
        // The silence counts as part of the pass, so each call finds fewer frames missing until
        // `silenceToPassEnd` returns null and the caller goes on to the loop point.
        if (silence)
            pair.pass->frames += silence->frameLength();
        return silence;
    };
    // Only a reader that completed is followed by silence; a failed or cancelled one gives null.
    if (pair.reader->status() != media::AssetReader::Status::reading)
        return pair.reader->status() == media::AssetReader::Status::completed ? afterData() : nullptr;
    auto sample = pair.output->copyNextSampleBuffer();
    if (!sample) {
        if (pair.reader->status() == media::AssetReader::Status::reading)
            audioLog_.debug("copyNextSampleBuffer returned nil (status=reading, timeRange start=%fs)",
                            pair.reader->timeRange().start.seconds());
        // The status is asked again because this very read may have reached the end and moved the
        // reader from reading to completed.
        return pair.reader->status() == media::AssetReader::Status::completed ? afterData() : nullptr;
    }
    const std::int64_t n = sample->numSamples();
    // The PCM buffer counts its frames in 32 bits, so the check must come before the casts below.
    if (n < 1 || n > std::numeric_limits<std::uint32_t>::max())
        return nullptr;
    std::shared_ptr<audio::PCMBuffer> buffer = audio::PCMBuffer::make(*processingFormat_, static_cast<std::uint32_t>(n));
    if (!buffer)
        return nullptr;
    buffer->setFrameLength(static_cast<std::uint32_t>(n));
    float* const* planes = buffer->floatChannelData();
    std::vector<void*> targets(planes, planes + buffer->planeCount());
    if (!sample->copyPCMData(0, n, targets.data(), targets.size())) {
        audioLog_.error("Failed to copy PCM data: %d", -1);
        return nullptr;
    }
    // Counted after the copy succeeded, so frames that never reached a buffer are not taken as
    // part of the pass.
    if (pair.pass)
        pair.pass->frames += n;
    return buffer;
}

// Gives one piece of the silence still missing from the pass. At 48000 Hz, with a pass length of
// 10 s, a start of 0 and 470000 frames delivered, 10000 are missing: successive calls give 4800,
// 4800 and 400 frames, then null.
std::shared_ptr<audio::PCMBuffer> MediaPlayerEngine::silenceToPassEnd(double start, std::int64_t frames,
                                                                       const audio::AudioFormat& format) const
{
    const double rate = format.sampleRate();
    if (!(rate > 0))
        return nullptr;
    // A length that does not fit a 64-bit integer gives no value, and then no silence is made.
    const auto total = platform::checkedInt64(std::round((passLength() - start) * rate));
    if (!total)
        return nullptr;
    const std::int64_t missing = *total - frames;
    if (missing <= 0)
        return nullptr;
    // At most about a tenth of a second at a time. Since `readNextPCMBuffer` asks before each
    // piece whether the video still loops, short pieces let a change take effect soon. The lower
    // bound of one frame keeps a piece from being empty at very low rates.
    const auto piece = static_cast<std::uint32_t>(
        std::min<std::int64_t>(missing, std::max<std::int64_t>(platform::checkedInt64(rate / 10).value_or(1), 1)));
    std::shared_ptr<audio::PCMBuffer> silence = audio::PCMBuffer::make(format, piece);
    if (!silence)
        return nullptr;
    silence->setFrameLength(piece);  // samples start zeroed
    return silence;
}

// Returns true once the node has accepted the buffer. The generation check and the scheduling
// share one lock, so other holders of `playerQueueMutex_` cannot come between them. On false the
// buffer was dropped and `consumed` will not be called through the node.
bool MediaPlayerEngine::queueOnPlayerNode(std::shared_ptr<audio::PCMBuffer> buffer, std::int64_t generation,
                                          std::function<void()> consumed)
{
    std::lock_guard lock(playerQueueMutex_);
    if (!playerNode_ || !buffer)
        return false;
    if (readerGeneration() != generation) {
        audioLog_.debug("Dropped a buffer read before the position moved (generation %ld)",
                        static_cast<long>(generation));
        return false;
    }
    // Read now, because `buffer` is moved away in the call below.
    const std::int64_t frames = buffer->frameLength();
    auto run = currentRun();
    // Both counts go up before the buffer is handed over, since its callback may run on another
    // thread before `scheduleBuffer` returns.
    run->frames += frames;
    ++scheduledBufferCount_;
    try {
        playerNode_->scheduleBuffer(std::shared_ptr<const audio::PCMBuffer>(std::move(buffer)),
                                    audio::AudioPlayerNode::CompletionCallbackType::dataConsumed,
                                    [run, frames, consumed = std::move(consumed)] {
                                        run->frames -= frames;
                                        consumed();
                                    });
    } catch (const std::exception& e) {
        // No callback will come for this buffer, so both counts are taken back here.
        --scheduledBufferCount_;
        run->frames -= frames;
        audioLog_.error("Failed to schedule buffer: %s", std::string(e.what()));
        return false;
    }
    return true;
}

// Queues a buffer whose completion drives what follows: either a refill or, after the end of the
// data, the report of the end. The callback holds a weak pointer, so queued buffers do not keep
// the engine alive.
void MediaPlayerEngine::scheduleBuffer(std::shared_ptr<audio::PCMBuffer> buffer, std::int64_t generation)
{
    std::weak_ptr<MediaPlayerEngine> weak = weak_from_this();
    queueOnPlayerNode(std::move(buffer), generation, [weak, generation] {
        auto self = weak.lock();
        // A stale callback must not lower the count, which was set back to zero and by then covers
        // buffers of the newer generation.
        if (!self || !self->isActive() || self->readerGeneration() != generation)
            return;
        const std::int64_t left = --self->scheduledBufferCount_;
        if (self->endOfDataGeneration_.load() == generation) {
            // The data ended: the item ends once its last buffer was heard.
            if (left <= 0)
                self->reportEnd(generation);
            return;
        }
        // The refill is put on the scheduling queue, so no decoding happens inside the node's
        // callback.
        self->maintainBufferQueue();
    });
}

void MediaPlayerEngine::preScheduleInitialBuffers()
{
    // The generation of the start that queues this work: a pause or seek in
    // between makes every read of it give nothing.
    const std::int64_t g = readerGeneration();
    std::weak_ptr<MediaPlayerEngine> weak = weak_from_this();
    bufferSchedulingQueue_.async([weak, g] {
        auto self = weak.lock();
        if (!self || self->readerGeneration() != g)
            return;
        // Callbacks of earlier generations no longer touch this count, so it can start from zero
        // for the new one.
        self->scheduledBufferCount_.store(0);
        const AudioReaderPair pair = self->currentAudioReader();
        self->audioLog_.debug(
            "Pre-scheduling buffers... reader status: %s, output: %{bool}d, processingFormat: %s, timeRange: %s",
            pair.reader ? std::to_string(static_cast<int>(pair.reader->status())) : std::string("nil"),
            pair.output != nullptr,
            self->processingFormat_ ? self->processingFormat_->description() : std::string("nil"),
            pair.reader ? std::to_string(pair.reader->timeRange().start.seconds()) : std::string("nil"));
        auto statusText = [&] {
            const auto p = self->currentAudioReader();
            return p.reader ? std::to_string(static_cast<int>(p.reader->status())) : std::string("nil");
        };
        for (long i = 0; i < targetScheduledBuffers; ++i) {
            auto buffer = self->readNextPCMBuffer(g);
            long retries = 0;
            // Only the first read is retried, up to three times with 10 ms between, so a slow
            // start costs about 30 ms of waiting. A later gap just ends the loop, and completions
            // of the buffers already queued bring the refill.
            if (i == 0) {
                while (!buffer && retries < 3) {
                    ++retries;
                    self->audioLog_.debug("Initial buffer read failed, retry %ld/%ld", retries, 3L);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    buffer = self->readNextPCMBuffer(g);
                }
            }
            if (!buffer) {
                self->audioLog_.debug("Could not read initial buffer %ld, reader status: %s, retries: %ld", i,
                                      statusText(), retries);
                break;
            }
            // The index is tested first, so the fade-in request is taken only when the first
            // buffer is in hand.
            if (i == 0 && self->takeNeedsFadeIn())
                applyFadeInToBuffer(*buffer);
            self->audioLog_.debug("Got buffer %ld with %u frames", i, buffer->frameLength());
            self->scheduleBuffer(std::move(buffer), g);
        }
        self->audioLog_.debug("Pre-scheduled %ld initial buffers, playerNode: %{bool}d, audioEngine running: %{bool}d",
                              static_cast<long>(self->scheduledBufferCount_.load()), self->playerNode_ != nullptr,
                              self->audioEngine_ && self->audioEngine_->isRunning());
        // A start at or past the end of the data (a stated duration longer
        // than the sound, as in a cut or estimated file): nothing will
        // ever complete to report the end, so it is reached here.
        if (self->scheduledBufferCount_.load() == 0 && self->isActive() && self->readerGeneration() == g) {
            const AudioReaderPair current = self->currentAudioReader();
            // A reader that is still reading may yet deliver, so an empty queue alone is not taken
            // as the end.
            if (!current.reader || current.reader->status() != media::AssetReader::Status::reading)
                self->handleAudioLoopPoint(g);
        }
    });
}

// Tops the queue up to `targetScheduledBuffers` on the scheduling queue. Reaching the target
// returns from the loop; an empty read breaks out of it and leads to the loop point.
void MediaPlayerEngine::maintainBufferQueue()
{
    const std::int64_t g = readerGeneration();
    std::weak_ptr<MediaPlayerEngine> weak = weak_from_this();
    bufferSchedulingQueue_.async([weak, g] {
        auto self = weak.lock();
        if (!self || !self->isActive() || self->readerGeneration() != g)
            return;
        // After the end of the data nothing more is read for this pass.
        if (self->endOfDataGeneration_.load() == g)
            return;
        if (self->scheduledBufferCount_.load() >= targetScheduledBuffers)
            return;
        for (;;) {
            // Checked on every round, because `scheduleBuffer` drops a stale buffer without
            // telling and without raising the count, so the target alone would not end the loop.
            if (!self->isActive() || self->readerGeneration() != g)
                return;
            auto buffer = self->readNextPCMBuffer(g);
            if (!buffer)
                break;
            self->scheduleBuffer(std::move(buffer), g);
            if (self->scheduledBufferCount_.load() >= targetScheduledBuffers)
                return;
        }
        // The empty read may just mean that the position moved or the engine became inactive;
        // neither is the end of the data.
        if (self->isActive() && self->readerGeneration() == g)
            self->handleAudioLoopPoint(g);
    });
}

// Ends a pass in one of two ways. When looping, it makes a reader from zero under a new
// generation, moves the playback clock and queues the first buffers. Otherwise, for plain audio,
// it marks the data as ended and leaves the report to the last queued buffer.
void MediaPlayerEngine::handleAudioLoopPoint(std::int64_t capturedGeneration)
{
    // Sound of a video that stopped because its reader failed is not a pass
    // that ended: the sound stays stopped, and the video path tells why
    // reading stopped, as with looping off.
    bool loops = isLooping();
    if (loops && isVideoMedia())
        if (const AudioReaderPair pair = currentAudioReader(); pair.reader)
            loops = loopsAfter(*pair.reader);
    if (loops) {
        audioLog_.info("Audio loop point reached, isLooping=%{bool}d", true);
        if (playerNode_)
            if (auto renderTime = playerNode_->lastRenderTime())
                if (auto playerTime = playerNode_->playerTime(*renderTime); playerTime && playerTime->sampleRate > 0) {
                    std::lock_guard lock(positionMutex_);
                    // The node's sample time in seconds: 441000 samples at 44100 Hz give an offset
                    // of 10 s. The rate was checked above, so there is no division by zero.
                    audioLoopOffset_ = static_cast<double>(playerTime->sampleTime) / playerTime->sampleRate;
                }
        if (!resolvedURL_) {
            audioLog_.error("No resolved URL for loop");
            return;
        }
        // On the reader queue, so a transport recreation and this one never
        // interleave; a transport that moved the position in the meantime wins.
        std::optional<std::int64_t> newGeneration;
        // `sync` waits for the block, so it may capture locals by reference and `newGeneration` is
        // settled when it returns.
        readerIOQueue_.sync([&] {
            if (readerGeneration() != capturedGeneration)
                return;
            try {
                createAudioReader(*resolvedURL_, MediaTime::zero);
            } catch (const std::exception&) {
                audioLog_.error("Failed to recreate audio reader: %@",
                                platform::localizedDescription(std::current_exception()));
                return;
            }
            // Reached only with a new reader in place. A failed creation leaves the old generation
            // valid, and `newGeneration` stays empty, which ends the loop handling below.
            newGeneration = advanceReaderGeneration();
        });
        if (!newGeneration)
            return;
        const std::int64_t g = *newGeneration;
        audioLog_.debug("Audio reader recreated for loop");
        // The new pass is heard after the frames of the old one still queued.
        double queuedSeconds = 0;
        // The run is kept across the loop, so its frames still include the old pass. With 24000
        // frames queued at 48000 Hz, the new pass starts 0.5 s from now.
        if (processingFormat_ && processingFormat_->sampleRate() > 0)
            queuedSeconds = static_cast<double>(std::max<std::int64_t>(currentRun()->frames.load(), 0)) /
                            processingFormat_->sampleRate();
        const std::uint64_t now = hostTimeNow();
        const auto queuedNs = platform::checkedInt64(queuedSeconds * 1e9).value_or(0);
        {
            std::lock_guard lock(positionMutex_);
            // Clamped to zero before the cast, as a negative value would turn into a huge unsigned
            // time.
            playbackStartHostTime_ = now + static_cast<std::uint64_t>(std::max<std::int64_t>(queuedNs, 0));
            playbackStartPTS_ = MediaTime::zero;
        }
        // Old buffers still play, but their callbacks now carry a stale generation and skip this
        // count, so it restarts for the new pass.
        scheduledBufferCount_.store(0);
        audioLog_.debug("Loop: scheduling buffers with generation %ld", static_cast<long>(g));
        for (long i = 0; i < targetScheduledBuffers; ++i) {
            auto buffer = readNextPCMBuffer(g);
            if (!buffer) {
                audioLog_.error("Loop: could not read buffer %ld", i);
                break;
            }
            scheduleBuffer(std::move(buffer), g);
        }
        audioLog_.info("Loop: scheduled %ld buffers", static_cast<long>(scheduledBufferCount_.load()));
        return;
    }
    if (isVideoMedia() || isFFmpegActive())
        return;  // the video path reports the end
    // The mark is stored before the count is read. A last buffer finishing around this moment
    // either sees the mark and reports the end itself, or has already lowered the count that is
    // checked here.
    endOfDataGeneration_.store(capturedGeneration);
    if (scheduledBufferCount_.load() <= 0)
        reportEnd(capturedGeneration);
}

} // namespace LumivexFeature
