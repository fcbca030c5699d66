/*
 * Plays scheduled buffers from a growing ring and reports when each is used up. Scheduling appends
 * at the tail, the render pass advances the play head, and runCompletedHandlers() later collects
 * what lies behind that head. The three indices only grow and are mapped to slots by modulo;
 * queueMutex_ guards them and the ring. The play state, node time and played position are atomics,
 * so they can be read without the queue lock.
 */
#include "Platform/Audio/AudioPlayerNode.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Platform/Audio/AudioCallbackThread.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Logger.h"

namespace platform::audio {

namespace {

constexpr std::size_t initialRingSize = 32;

const Logger& logger()
{
    static const Logger logger("Lumivex", "AudioEngine");
    return logger;
}

PlatformError scheduleError(const std::string& text)
{
    return PlatformError("platform.audio.AudioPlayerNode", 1, {{std::string(NSLocalizedDescriptionKey), text}});
}

} // namespace

std::shared_ptr<AudioPlayerNode> AudioPlayerNode::make()
{
    return std::shared_ptr<AudioPlayerNode>(new AudioPlayerNode());
}

AudioPlayerNode::AudioPlayerNode()
    : ring_(initialRingSize)
{
}

AudioPlayerNode::~AudioPlayerNode()
{
    // Buffers still waiting get their handlers here, on the last owner's thread.
    flush();
    // Must follow flush(), which only marks the waiting entries as consumed; this call takes them
    // out and runs their handlers.
    runCompletedHandlers();
}

void AudioPlayerNode::scheduleBuffer(std::shared_ptr<const PCMBuffer> buffer, CompletionHandler completionHandler)
{
    scheduleBuffer(std::move(buffer), CompletionCallbackType::dataConsumed, std::move(completionHandler));
}

void AudioPlayerNode::scheduleBuffer(std::shared_ptr<const PCMBuffer> buffer, CompletionCallbackType,
                                     CompletionHandler completionHandler)
{
    if (!buffer)
        throw scheduleError("No buffer to schedule");
    const AudioFormat& format = buffer->format();
    if (format.commonFormat() != CommonFormat::pcmFormatFloat32 || buffer->floatChannelData() == nullptr)
        throw scheduleError("A player node plays 32-bit float buffers only");
    // Checked only while connected; an unconnected node accepts any rate and channel count, and
    // render() copes with a missing channel.
    if (auto output = outputFormat(0)) {
        if (output->sampleRate() != format.sampleRate() || output->channelCount() != format.channelCount())
            throw scheduleError("Buffer format " + format.description() + " does not match the player's format "
                                + output->description());
    }
    Entry entry;
    // The length is fixed here, before the buffer pointer is moved away on the next line.
    entry.frames = buffer->frameLength();
    entry.buffer = std::move(buffer);
    entry.handler = std::move(completionHandler);

    std::lock_guard lock(queueMutex_);
    // Entries whose handlers have not been collected still occupy slots, so fullness is measured
    // from doneHead_, not playHead_.
    if (tail_ - doneHead_ == ring_.size()) {
        std::vector<Entry> grown(ring_.size() * 2);
        // Each entry keeps its index but may change slot: growing from 32 to 64, entry 33 moves
        // from slot 1 to slot 33, while entry 5 stays in slot 5.
        for (std::uint64_t index = doneHead_; index < tail_; ++index)
            grown[index % grown.size()] = std::move(ring_[index % ring_.size()]);
        ring_.swap(grown);
        // `grown` now holds only moved-from entries; freeing it here keeps
        // allocation off the render thread.
    }
    slot(tail_) = std::move(entry);
    ++tail_;
}

void AudioPlayerNode::play()
{
    // Calling play() while already playing changes nothing; only the change from stopped to
    // playing makes the next render restart the player timeline.
    if (!playing_.exchange(true))
        startPending_.store(true);
}

void AudioPlayerNode::stop()
{
    playing_.store(false);
    startPending_.store(false);
    playStart_.store(-1);
    flush();
    std::shared_ptr<AudioCallbackThread> thread;
    {
        // The lock ends before handlers can run below, because runCompletedHandlers() takes the
        // same non-recursive mutex.
        std::lock_guard lock(queueMutex_);
        thread = completionThread_.lock();
    }
    // Without a live completion thread, the handlers run on the caller's thread before stop()
    // returns.
    if (thread)
        thread->signal();
    else
        runCompletedHandlers();
}

void AudioPlayerNode::reset() { stop(); }

void AudioPlayerNode::flush()
{
    std::lock_guard lock(queueMutex_);
    // Turns every waiting entry, including a partly played one, into a consumed one. Nothing is
    // freed or called here.
    playHead_ = tail_;
}

std::optional<AudioTime> AudioPlayerNode::lastRenderTime() const
{
    if (!hasRendered_.load())
        return std::nullopt;
    auto format = outputFormat(0);
    return AudioTime {nodeTime_.load(), format ? format->sampleRate() : 0};
}

std::optional<AudioTime> AudioPlayerNode::playerTime(const AudioTime& nodeTime) const
{
    if (!playing_.load())
        return std::nullopt;
    const std::int64_t start = playStart_.load();
    if (start < 0)
        return std::nullopt;
    // With a start of 1000, node time 1480 gives 480; a time before the start, such as 900, gives
    // 0.
    return AudioTime {std::max<std::int64_t>(nodeTime.sampleTime - start, 0), nodeTime.sampleRate};
}

std::optional<AudioPlayerNode::PlayedPosition> AudioPlayerNode::playedPosition() const
{
    if (!playing_.load())
        return std::nullopt;
    auto format = outputFormat(0);
    PlayedPosition position;
    position.sampleRate = format ? format->sampleRate() : 0;
    // Not rendered since play(): nothing heard yet.
    if (startPending_.load())
        return position;
    // Retries until one even sequence number is seen both before and after the reads. An odd
    // number means a write is under way, and a changed one means the fields may come from
    // different renders.
    for (;;) {
        const std::uint64_t before = playedSequence_.load(std::memory_order_acquire);
        if (before % 2 != 0)
            continue;
        position.frames = playedFrames_.load(std::memory_order_relaxed);
        position.renderTimeNs = playedTimeNs_.load(std::memory_order_relaxed);
        position.starved = playedStarved_.load(std::memory_order_relaxed);
        // Keeps the field reads above from being reordered after the second sequence check.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (playedSequence_.load(std::memory_order_relaxed) == before)
            return position;
    }
}

void AudioPlayerNode::render(float* const* out, std::uint32_t channels, std::uint32_t frames,
                             const AudioRenderPull&, AudioRenderContext& context) noexcept
{
    const std::int64_t now = nodeTime_.load(std::memory_order_relaxed);
    // Node time advances in every pass, playing or not, which is why the player timeline needs its
    // own start mark.
    nodeTime_.store(now + frames);
    hasRendered_.store(true);

    std::uint32_t produced = 0;
    bool consumed = false;
    const bool playing = playing_.load();
    bool restarted = false;
    if (playing) {
        // The exchange consumes the request, so one play() sets the start once, at the first frame
        // of this pass.
        if (startPending_.exchange(false)) {
            playStart_.store(now);
            restarted = true;
        }
        std::lock_guard lock(queueMutex_);
        // One pass may span several buffers: for 512 frames with 200 left in the first, it takes
        // 200, then up to 312 from the next.
        while (produced < frames && playHead_ < tail_) {
            Entry& entry = slot(playHead_);
            const std::uint32_t take = std::min(frames - produced, entry.frames - entry.position);
            if (take > 0) {
                const PCMBuffer& buffer = *entry.buffer;
                const float* const* source = buffer.floatChannelData();
                const std::size_t stride = buffer.stride();
                const std::uint32_t sourceChannels = buffer.format().channelCount();
                for (std::uint32_t channel = 0; channel < channels; ++channel) {
                    float* target = out[channel] + produced;
                    if (channel >= sourceChannels) {
                        std::fill(target, target + take, 0.0f);
                    } else if (stride == 1) {
                        std::memcpy(target, source[channel] + entry.position, take * sizeof(float));
                    } else {
                        // Interleaved samples share one plane: position 10, stride 2 and channel 1
                        // start at sample 21.
                        const float* from = source[0] + std::size_t {entry.position} * stride + channel;
                        for (std::uint32_t frame = 0; frame < take; ++frame)
                            target[frame] = from[frame * stride];
                    }
                }
                entry.position += take;
                produced += take;
            }
            // Outside the take check so that a buffer of zero frames is also passed over and gets
            // its handler, instead of holding the loop forever.
            if (entry.position >= entry.frames) {
                ++playHead_;
                consumed = true;
            }
        }
    }
    // Fills whatever the queue did not supply, which is the whole block when the node is not
    // playing.
    for (std::uint32_t channel = 0; channel < channels; ++channel)
        std::fill(out[channel] + produced, out[channel] + frames, 0.0f);
    const bool starved = playing && produced < frames;
    // Publishes only when frames were taken, the timeline restarted or starvation changed;
    // repeated empty passes leave the record alone.
    if (playing && (produced > 0 || restarted || starved != playedStarved_.load(std::memory_order_relaxed))) {
        const auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        const std::int64_t played = restarted ? 0 : playedFrames_.load(std::memory_order_relaxed);
        playedSequence_.fetch_add(1, std::memory_order_acq_rel);  // odd: being written
        playedFrames_.store(played + produced, std::memory_order_relaxed);
        // A pass that merely runs dry keeps the old stamp, so the time still belongs to the render
        // that last took frames.
        if (produced > 0 || restarted)
            playedTimeNs_.store(stamp, std::memory_order_relaxed);
        playedStarved_.store(starved, std::memory_order_relaxed);
        playedSequence_.fetch_add(1, std::memory_order_release);
    }
    // Handlers never run here; one signal covers all buffers finished in this pass, and the queue
    // lock is already released.
    if (consumed && context.completionThread)
        context.completionThread->signal();
}

void AudioPlayerNode::didAttach(const std::shared_ptr<AudioCallbackThread>& completionThread)
{
    std::lock_guard lock(queueMutex_);
    completionThread_ = completionThread;
}

void AudioPlayerNode::willDetach()
{
    std::lock_guard lock(queueMutex_);
    completionThread_.reset();
}

void AudioPlayerNode::runCompletedHandlers()
{
    std::vector<Entry> done;
    {
        std::lock_guard lock(queueMutex_);
        if (doneHead_ == playHead_)
            return;
        done.reserve(playHead_ - doneHead_);
        // Advancing doneHead_ frees the slots for new buffers. Entries are moved out first so
        // handlers run unlocked and may schedule more buffers or call stop().
        for (; doneHead_ < playHead_; ++doneHead_)
            done.push_back(std::move(slot(doneHead_)));
    }
    for (Entry& entry : done) {
        // Drops this entry's hold on the buffer before its handler runs.
        entry.buffer.reset();
        if (!entry.handler)
            continue;
        // Caught per entry, so a throwing handler does not keep the later ones from running.
        try {
            entry.handler();
        } catch (const std::exception& error) {
            logger().error("Buffer completion handler threw: %s", error.what());
        } catch (...) {
            logger().error("Buffer completion handler threw an unknown exception");
        }
    }
}

} // namespace platform::audio
