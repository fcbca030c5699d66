/*
 * Mixes chains of audio nodes into one interleaved output and hands copies of the mix to an
 * optional tap. configure() builds a complete plan of inputs, resamplers and buffers, then swaps
 * it in through an atomic pointer; renderOutput() reads that pointer and the tap's once per call.
 * An epoch counter, odd during a render pass, tells the other threads when an old plan or tap is
 * no longer in use. Filled tap buffers travel by index through lock-free queues to drainTap(),
 * which runs the user's block and gives them back.
 */
#include "Platform/Audio/AudioMixerNode.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "Platform/Audio/AudioCallbackThread.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Logger.h"

namespace platform::audio {

namespace {

constexpr std::uint32_t maximumTapBufferSize = 1u << 20;

const Logger& logger()
{
    static const Logger logger("Lumivex", "AudioEngine");
    return logger;
}

PlatformError mixerError(std::int64_t code, const std::string& text)
{
    return PlatformError("platform.audio.AudioMixerNode", code, {{std::string(NSLocalizedDescriptionKey), text}});
}

// Planar float storage: `channels` planes of `frames` samples each.
struct Planes {
    // `planes` points into `storage`. Moving a Planes keeps the pointers valid because the heap
    // block moves along; a copy would still point into the original.
    std::vector<float> storage;
    std::vector<float*> planes;
    std::uint32_t capacity = 0;

    void allocate(std::uint32_t channels, std::uint32_t frames)
    {
        capacity = frames;
        storage.assign(std::size_t {channels} * frames, 0.0f);
        planes.resize(channels);
        for (std::uint32_t channel = 0; channel < channels; ++channel)
            planes[channel] = storage.data() + std::size_t {channel} * frames;
    }
};

// Single-producer, single-consumer queue of buffer indices with a fixed
// capacity: the render thread and the tap thread pass buffers to each other
// without locks.
class IndexQueue {
public:
    // One slot always stays empty, so that equal positions mean empty and a tail just behind the
    // head means full. A capacity of 8 takes 9 slots.
    void allocate(std::size_t capacity) { slots_.assign(capacity + 1, 0); }
    bool push(std::uint32_t value)
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t next = (tail + 1) % slots_.size();
        if (next == head_.load(std::memory_order_acquire))
            return false;
        // The slot is written before the release store of the tail; pop()'s acquire load of the
        // tail then guarantees that it sees the value.
        slots_[tail] = value;
        tail_.store(next, std::memory_order_release);
        return true;
    }
    bool pop(std::uint32_t& value)
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire))
            return false;
        value = slots_[head];
        // Releasing the head only after the value is read keeps push() from overwriting a slot
        // still being read.
        head_.store((head + 1) % slots_.size(), std::memory_order_release);
        return true;
    }

private:
    std::vector<std::uint32_t> slots_;
    std::atomic<std::size_t> head_ {0};
    std::atomic<std::size_t> tail_ {0};
};

} // namespace

// Tap state shared by the render thread, the tap thread and whoever removes the tap. Each buffer
// index is in one place at a time: in `free`, in `current`, in `ready`, or with drainTap() while
// the block runs. Both queues have room for the whole pool, so pushing an index back cannot find
// them full.
struct AudioMixerNode::Tap {
    std::uint32_t bufferSize = 0;
    AudioFormat format;
    TapBlock block;
    std::vector<std::unique_ptr<PCMBuffer>> pool;
    // First sample time of each pool buffer, under the same index.
    std::vector<std::int64_t> startTimes;
    IndexQueue ready; // render thread → tap thread
    IndexQueue free;  // tap thread → render thread

    // Render thread only.
    std::int64_t current = -1;
    // Frames already written to the current buffer; below bufferSize between render passes, since
    // a full buffer is passed on at once.
    std::uint32_t filled = 0;
    std::atomic<std::uint64_t> droppedFrames {0};

    // Between the tap thread and removeTap().
    std::mutex mutex;
    std::condition_variable idle;
    bool removed = false;
    bool inBlock = false;
    // Lets a block remove its own tap: retireTap() compares this with the calling thread and does
    // not wait for itself.
    std::thread::id blockThread;

    explicit Tap(const AudioFormat& f)
        : format(f)
    {
    }
};

// Everything one render pass needs, allocated in advance. Apart from the buffers and counters that
// the render thread works in, it stays unchanged once published; a new graph gets a new plan.
struct AudioMixerNode::RenderPlan {
    struct Input {
        // Owns the nodes behind the raw pointers in `chain`, so a detached node lives until this
        // plan is freed.
        std::vector<std::shared_ptr<AudioNode>> keep;
        std::vector<AudioNode*> chain;
        std::uint32_t channels = 0;
        // Input frames needed per output frame: 44100 Hz into 48000 Hz gives 0.91875.
        double ratio = 1; // input rate / output rate
        // Null when the input already has the output's rate and channel count; such an input uses
        // neither `in` nor `fifo`.
        SwrContext* resampler = nullptr;
        Planes in;
        // Converted frames not yet mixed, kept from one slice to the next because the resampler's
        // yield rarely matches a slice exactly.
        Planes fifo;
        std::uint32_t fifoFrames = 0;
        std::vector<std::uint8_t*> outPointers;
    };

    std::vector<Input> inputs;
    AudioFormat outputFormat;
    AudioRenderContext context;
    // Holds the thread whose raw pointer `context` carries.
    std::shared_ptr<AudioCallbackThread> completionThread;
    std::shared_ptr<AudioCallbackThread> tapThread;
    Planes mix;
    Planes scratch;

    explicit RenderPlan(const AudioFormat& format)
        : outputFormat(format)
    {
    }
    ~RenderPlan()
    {
        for (Input& input : inputs)
            swr_free(&input.resampler);
    }
};

std::shared_ptr<AudioMixerNode> AudioMixerNode::make()
{
    return std::shared_ptr<AudioMixerNode>(new AudioMixerNode());
}

AudioMixerNode::AudioMixerNode() = default;

AudioMixerNode::~AudioMixerNode()
{
    std::shared_ptr<Tap> tap;
    {
        std::lock_guard lock(tapMutex_);
        tap = std::move(tap_);
        renderTap_.store(nullptr);
    }
    // The block may still be running on the tap thread, so destruction waits for it, unless it
    // happens on that very thread.
    if (tap)
        retireTap(tap);
}

void AudioMixerNode::setOutputVolume(float volume)
{
    // Written as a negation so that NaN becomes silence, as negative values do. There is no upper
    // limit: 2.0 doubles every sample.
    if (!(volume > 0.0f))
        volume = 0.0f;
    volume_.store(volume);
}

bool AudioMixerNode::hasTap() const
{
    std::lock_guard lock(tapMutex_);
    return tap_ != nullptr;
}

std::shared_ptr<AudioMixerNode::Tap> AudioMixerNode::makeTap(std::uint32_t bufferSize, const AudioFormat& outputFormat,
                                                             TapBlock block) const
{
    // The source format has passed make()'s checks and Float32 is accepted, so this yields a
    // format.
    auto format = AudioFormat::make(CommonFormat::pcmFormatFloat32, outputFormat.sampleRate(),
                                    outputFormat.channelCount(), false);
    auto tap = std::make_shared<Tap>(*format);
    tap->bufferSize = bufferSize;
    tap->block = std::move(block);
    // Room for two render slices' worth of buffers waiting on the tap thread.
    const std::size_t count =
        std::min<std::size_t>(std::max<std::size_t>(8, 2 * (maximumFramesPerSlice / bufferSize + 1) + 2), 16384);
    tap->pool.reserve(count);
    tap->startTimes.assign(count, 0);
    tap->ready.allocate(count);
    tap->free.allocate(count);
    for (std::size_t index = 0; index < count; ++index) {
        auto buffer = PCMBuffer::make(*format, bufferSize);
        if (!buffer)
            throw mixerError(3, "Not enough memory for the tap's buffers");
        // The full length can be set once here because only completely filled buffers reach the
        // block.
        buffer->setFrameLength(bufferSize);
        tap->pool.push_back(std::move(buffer));
        tap->free.push(static_cast<std::uint32_t>(index));
    }
    return tap;
}

void AudioMixerNode::installTap(std::uint32_t bus, std::uint32_t bufferSize, const std::optional<AudioFormat>& format,
                                TapBlock block)
{
    if (bus != 0)
        throw mixerError(1, "A tap can only be installed on output bus 0");
    if (bufferSize == 0 || bufferSize > maximumTapBufferSize)
        throw mixerError(2, "Tap buffer size must be 1 … 1048576 frames");
    if (!block)
        throw mixerError(2, "A tap needs a block");
    const auto output = outputFormat(0);
    if (!output)
        throw mixerError(4, "The mixer has no output format yet");
    // Only rate and channel count must match. Sample type and interleaving are not compared: the
    // block gets deinterleaved Float32 in any case.
    if (format && (format->sampleRate() != output->sampleRate() || format->channelCount() != output->channelCount()))
        throw mixerError(4, "Tap format " + format->description() + " differs from the mixer's output format "
                                + output->description());
    // Built before the lock is taken, so the allocations do not hold up hasTap() or drainTap(). If
    // a tap turns out to be installed already, the new one is discarded.
    auto tap = makeTap(bufferSize, *output, std::move(block));
    std::lock_guard lock(tapMutex_);
    if (tap_)
        throw mixerError(5, "A tap is already installed on bus 0");
    tap_ = tap;
    renderTap_.store(tap.get());
}

void AudioMixerNode::removeTap(std::uint32_t bus)
{
    if (bus != 0)
        return;
    std::shared_ptr<Tap> tap;
    {
        std::lock_guard lock(tapMutex_);
        tap = std::move(tap_);
        renderTap_.store(nullptr);
    }
    if (!tap)
        return;
    // The pointer must be cleared before this wait: passes that start later find no tap, and the
    // one under way is waited for. Both waits run without tapMutex_, since a block calling
    // hasTap() would otherwise deadlock with its remover. Frames in a partly filled buffer are
    // dropped.
    waitForRenderPass();
    retireTap(tap);
}

void AudioMixerNode::retireTap(const std::shared_ptr<Tap>& tap)
{
    std::unique_lock lock(tap->mutex);
    tap->removed = true;
    // Once this returns, the block is not running and will not run again, except when the block
    // itself is the caller; then it finishes its current call and `removed` stops the next one.
    tap->idle.wait(lock, [&] { return !tap->inBlock || tap->blockThread == std::this_thread::get_id(); });
}

void AudioMixerNode::waitForRenderPass() const
{
    // Callers swap a pointer first and read the epoch second, while renderOutput() raises the
    // epoch first and reads the pointers second. An even epoch therefore means that the next pass
    // sees the new pointer.
    const std::uint32_t epoch = renderEpoch_.word().load();
    if ((epoch & 1) == 0)
        return;
    // Counted before the epoch is read again: a pass that ends after that
    // read sees the waiter and wakes it.
    passWaiters_.fetch_add(1);
    // Any change ends the wait. After reading 5, both 6 (pass over) and 7 (next pass begun) will
    // do, as the later pass already reads the new pointers.
    while (renderEpoch_.word().load() == epoch)
        renderEpoch_.waitWhile(epoch);
    passWaiters_.fetch_sub(1);
}

void AudioMixerNode::endRenderPass() noexcept
{
    // Makes the epoch even again. The wake-up is skipped when nobody waits, which is the usual
    // case on the render thread.
    renderEpoch_.word().fetch_add(1);
    if (passWaiters_.load() != 0)
        renderEpoch_.wakeAll();
}

void AudioMixerNode::configure(std::vector<InputChain> inputs, const AudioFormat& outputFormat,
                               const std::shared_ptr<AudioCallbackThread>& completionThread,
                               const std::shared_ptr<AudioCallbackThread>& tapThread)
{
    const std::uint32_t outChannels = outputFormat.channelCount();
    const double outRate = outputFormat.sampleRate();
    // The plan is built off to the side; if an input cannot be converted, the exception leaves the
    // current plan playing.
    auto plan = std::make_unique<RenderPlan>(outputFormat);
    plan->completionThread = completionThread;
    plan->tapThread = tapThread;
    plan->context.completionThread = completionThread.get();
    plan->mix.allocate(outChannels, maximumFramesPerSlice);
    plan->scratch.allocate(outChannels, maximumFramesPerSlice);

    for (InputChain& chain : inputs) {
        RenderPlan::Input input;
        input.keep = std::move(chain.nodes);
        for (const auto& node : input.keep)
            input.chain.push_back(node.get());
        input.channels = chain.format.channelCount();
        const double inRate = chain.format.sampleRate();
        input.ratio = inRate / outRate;
        if (input.channels != outChannels || inRate != outRate) {
            AVChannelLayout inLayout;
            AVChannelLayout outLayout;
            av_channel_layout_default(&inLayout, static_cast<int>(input.channels));
            av_channel_layout_default(&outLayout, static_cast<int>(outChannels));
            // The resampler takes whole hertz, so 22050.5 is passed as 22051, while `ratio` keeps
            // the exact rates.
            const int inRateInt = static_cast<int>(std::lround(inRate));
            const int outRateInt = static_cast<int>(std::lround(outRate));
            int status = swr_alloc_set_opts2(&input.resampler, &outLayout, AV_SAMPLE_FMT_FLTP, outRateInt, &inLayout,
                                             AV_SAMPLE_FMT_FLTP, inRateInt, 0, nullptr);
            if (status >= 0 && input.channels == 1 && outChannels == 2) {
                // A mono source goes to both speakers at its own level.
                const double matrix[2] = {1.0, 1.0};
                status = swr_set_matrix(input.resampler, matrix, 1);
            } else if (status >= 0 && input.channels != outChannels
                       && inLayout.order == AV_CHANNEL_ORDER_UNSPEC) {
                // A channel count without a standard speaker layout (a field
                // recorder's nine or twelve tracks) cannot be folded by
                // position: its channels are discrete, so each goes to the
                // output channel of the same number and the rest stay unheard.
                const int in = static_cast<int>(input.channels);
                std::vector<double> matrix(static_cast<std::size_t>(in) * outChannels, 0.0);
                // Rows are outputs and columns inputs. With nine inputs and two outputs the ones
                // land at index 0 and 10 of 18. The matrix has to be set before swr_init().
                for (std::uint32_t c = 0; c < std::min<std::uint32_t>(input.channels, outChannels); ++c)
                    matrix[static_cast<std::size_t>(c) * input.channels + c] = 1.0;
                status = swr_set_matrix(input.resampler, matrix.data(), in);
            }
            if (status >= 0)
                status = swr_init(input.resampler);
            av_channel_layout_uninit(&inLayout);
            av_channel_layout_uninit(&outLayout);
            if (status < 0) {
                // This input is not in the plan yet, so the plan's destructor would not free its
                // resampler.
                swr_free(&input.resampler);
                throw mixerError(6, "Cannot convert " + chain.format.description() + " to "
                                        + outputFormat.description());
            }
            // The most input a full slice can ask for in one round, plus some headroom.
            const auto inCapacity =
                static_cast<std::uint32_t>(std::ceil(maximumFramesPerSlice * input.ratio)) + 64;
            input.in.allocate(input.channels, inCapacity);
            input.fifo.allocate(outChannels, 2 * maximumFramesPerSlice + 1024);
            input.outPointers.resize(outChannels);
        }
        plan->inputs.push_back(std::move(input));
    }

    std::lock_guard lock(configureMutex_);
    setOutputFormat(0, outputFormat);
    RenderPlan* previous = plan_.exchange(plan.get());
    (void)previous;
    // The render thread may still be inside the old plan, so it is kept until the pass has ended.
    // It is then freed here, which keeps the freeing of nodes and resamplers off the render
    // thread. Converted frames left in its fifos go with it.
    std::unique_ptr<RenderPlan> old = std::move(ownedPlan_);
    ownedPlan_ = std::move(plan);
    waitForRenderPass();
    old.reset();

    // A tap made for another format is remade for the new one.
    std::shared_ptr<Tap> stale;
    {
        std::lock_guard tapLock(tapMutex_);
        if (tap_ && (tap_->format.sampleRate() != outputFormat.sampleRate()
                     || tap_->format.channelCount() != outputFormat.channelCount())) {
            // The replacement keeps the buffer size and the block. Buffers of the old tap that
            // were filled but not yet delivered are discarded when it is retired.
            stale = tap_;
            tap_ = makeTap(stale->bufferSize, outputFormat, stale->block);
            renderTap_.store(tap_.get());
        }
    }
    if (stale) {
        waitForRenderPass();
        retireTap(stale);
    }
}

void AudioMixerNode::render(float* const* out, std::uint32_t channels, std::uint32_t frames, const AudioRenderPull&,
                            AudioRenderContext&) noexcept
{
    // The mixer feeds the output only; nothing pulls from it.
    for (std::uint32_t channel = 0; channel < channels; ++channel)
        std::fill(out[channel], out[channel] + frames, 0.0f);
}

void AudioMixerNode::renderOutput(float* interleaved, std::uint32_t channels, std::uint32_t frames) noexcept
{
    // Makes the epoch odd. This has to come before the plan and tap are loaded, or
    // waitForRenderPass() could miss this pass and let them be freed during use.
    renderEpoch_.word().fetch_add(1);
    RenderPlan* plan = plan_.load();
    if (plan == nullptr || plan->outputFormat.channelCount() != channels) {
        std::fill(interleaved, interleaved + std::size_t {frames} * channels, 0.0f);
        endRenderPass();
        return;
    }
    Tap* tap = renderTap_.load();
    bool tapFilled = false;

    std::uint32_t done = 0;
    while (done < frames) {
        // The plan's buffers hold maximumFramesPerSlice frames, so longer requests are rendered in
        // pieces.
        const std::uint32_t slice = std::min(frames - done, maximumFramesPerSlice);
        float* const* mix = plan->mix.planes.data();
        for (std::uint32_t channel = 0; channel < channels; ++channel)
            std::fill(mix[channel], mix[channel] + slice, 0.0f);

        for (RenderPlan::Input& input : plan->inputs) {
            const AudioRenderPull pull(input.chain.data(), input.chain.size(), plan->context);
            if (input.resampler == nullptr) {
                float* const* scratch = plan->scratch.planes.data();
                // `scratch` is not cleared between inputs, so the pull has to write every frame of
                // the slice.
                pull(scratch, channels, slice);
                for (std::uint32_t channel = 0; channel < channels; ++channel)
                    for (std::uint32_t frame = 0; frame < slice; ++frame)
                        mix[channel][frame] += scratch[channel][frame];
                continue;
            }
            float* const* fifo = input.fifo.planes.data();
            // The resampler may return less than asked, above all at the start while its filter
            // fills. For 512 frames at ratio 0.91875 the first round pulls 471; if 495 come out,
            // the next pulls 16 for the missing 17. The limit of eight rounds bounds the work, and
            // whatever is still missing stays silent.
            for (int round = 0; round < 8 && input.fifoFrames < slice; ++round) {
                const std::uint32_t need = slice - input.fifoFrames;
                auto inFrames = static_cast<std::uint32_t>(std::ceil(need * input.ratio));
                inFrames = std::clamp<std::uint32_t>(inFrames, 1, input.in.capacity);
                pull(input.in.planes.data(), input.channels, inFrames);
                for (std::uint32_t channel = 0; channel < channels; ++channel)
                    input.outPointers[channel] = reinterpret_cast<std::uint8_t*>(fifo[channel] + input.fifoFrames);
                // Appends behind the frames already waiting. Output beyond the space given stays
                // inside the resampler for a later call.
                const int converted = swr_convert(
                    input.resampler, input.outPointers.data(), static_cast<int>(input.fifo.capacity - input.fifoFrames),
                    reinterpret_cast<const std::uint8_t**>(const_cast<const float**>(input.in.planes.data())),
                    static_cast<int>(inFrames));
                if (converted < 0)
                    break;
                input.fifoFrames += static_cast<std::uint32_t>(converted);
            }
            const std::uint32_t available = std::min(input.fifoFrames, slice);
            for (std::uint32_t channel = 0; channel < channels; ++channel) {
                for (std::uint32_t frame = 0; frame < available; ++frame)
                    mix[channel][frame] += fifo[channel][frame];
                // Moves the surplus to the front: with 520 frames waiting and a slice of 512, 8
                // remain. The ranges can overlap, hence memmove. The count is reduced only after
                // the loop because every channel needs the old value.
                std::memmove(fifo[channel], fifo[channel] + available,
                             (input.fifoFrames - available) * sizeof(float));
            }
            input.fifoFrames -= available;
        }

        // The tap takes the programme before the output volume: meters read
        // the same whatever the listening level, and while muted.
        if (tap != nullptr) {
            std::uint32_t offset = 0;
            // Buffers and slices need not line up. With 1024-frame buffers and 480-frame slices,
            // the third slice puts 64 frames into the first buffer and 416 into the second.
            while (offset < slice) {
                if (tap->current < 0) {
                    std::uint32_t index;
                    if (!tap->free.pop(index)) {
                        // The tap thread is behind: these frames are not tapped.
                        tap->droppedFrames.fetch_add(slice - offset);
                        break;
                    }
                    tap->current = index;
                    tap->filled = 0;
                    // sampleTime_ still marks the start of this slice, as it advances after the
                    // tap is served. Dropped frames thus show up as a gap between start times.
                    tap->startTimes[index] = sampleTime_ + offset;
                }
                PCMBuffer& buffer = *tap->pool[static_cast<std::size_t>(tap->current)];
                const std::uint32_t take = std::min(slice - offset, tap->bufferSize - tap->filled);
                float* const* target = buffer.floatChannelData();
                // configure() swaps the plan and the tap at separate moments, so their channel
                // counts can differ for a pass.
                const std::uint32_t tapChannels = std::min(channels, tap->format.channelCount());
                for (std::uint32_t channel = 0; channel < tapChannels; ++channel)
                    std::memcpy(target[channel] + tap->filled, mix[channel] + offset, take * sizeof(float));
                tap->filled += take;
                offset += take;
                if (tap->filled == tap->bufferSize) {
                    tap->ready.push(static_cast<std::uint32_t>(tap->current));
                    tap->current = -1;
                    tapFilled = true;
                }
            }
        }

        // Read once per slice, so a change takes effect at a slice boundary.
        const float volume = volume_.load();
        float* target = interleaved + std::size_t {done} * channels;
        for (std::uint32_t frame = 0; frame < slice; ++frame)
            for (std::uint32_t channel = 0; channel < channels; ++channel)
                target[std::size_t {frame} * channels + channel] = mix[channel][frame] * volume;
        sampleTime_ += slice;
        done += slice;
    }
    // One signal per call is enough, since drainTap() empties the queue. It must precede
    // endRenderPass(), after which the plan may be freed.
    if (tapFilled && plan->tapThread)
        plan->tapThread->signal();
    endRenderPass();
}

void AudioMixerNode::drainTap()
{
    std::shared_ptr<Tap> tap;
    {
        std::lock_guard lock(tapMutex_);
        // This reference keeps the tap alive through the block, even if it is removed or replaced
        // meanwhile.
        tap = tap_;
    }
    if (!tap)
        return;
    std::uint32_t index;
    while (tap->ready.pop(index)) {
        {
            std::lock_guard lock(tap->mutex);
            // The check and the inBlock mark share one lock: either retireTap() sees the block
            // running and waits, or this sees `removed` and the block is not called.
            if (tap->removed)
                return;
            tap->inBlock = true;
            tap->blockThread = std::this_thread::get_id();
        }
        // An exception must not skip the code below: inBlock would stay set and retireTap() would
        // wait forever.
        try {
            tap->block(*tap->pool[index], AudioTime {tap->startTimes[index], tap->format.sampleRate()});
        } catch (const std::exception& error) {
            logger().error("Audio tap block threw: %s", error.what());
        } catch (...) {
            logger().error("Audio tap block threw an unknown exception");
        }
        {
            std::lock_guard lock(tap->mutex);
            tap->inBlock = false;
        }
        tap->idle.notify_all();
        // From here the render thread may overwrite the buffer, so a block that needs the samples
        // later has to copy them.
        tap->free.push(index);
    }
    // Reading and resetting in one step reports each dropped frame once, and the logging stays off
    // the render thread.
    if (const std::uint64_t dropped = tap->droppedFrames.exchange(0); dropped > 0)
        logger().warning("Audio tap fell behind: %llu frames were not tapped",
                         static_cast<unsigned long long>(dropped));
}

} // namespace platform::audio
