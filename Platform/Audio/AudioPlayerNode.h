#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Audio/AudioNode.h"
#include "Platform/Audio/AudioTime.h"
#include "Platform/Audio/PCMBuffer.h"

namespace platform::audio {

class AudioCallbackThread;

// A source node that plays PCM buffers one after the other.
//
// Buffers are scheduled from any thread and wait in order; the render thread
// consumes them only while the node is playing (buffers scheduled while it is
// stopped wait for play()). Each buffer's completion handler runs on the
// engine's completion thread once the render has consumed the buffer's last
// frame, or when stop()/reset() flushes it; handlers of one node run in the
// order their buffers were scheduled. A scheduled buffer must not be changed.
class AudioPlayerNode final : public AudioNode {
public:
    using CompletionHandler = std::function<void()>;

    // When a completion handler is called.
    enum class CompletionCallbackType {
        // The render has read the buffer's last frame (or the buffer was flushed).
        dataConsumed,
    };

    static std::shared_ptr<AudioPlayerNode> make();
    ~AudioPlayerNode() override;

    // Queues a buffer of 32-bit float samples (interleaved or not). Throws a
    // PlatformError when the samples are not 32-bit float, or when the node is
    // connected and the buffer's rate or channel count differs from its output
    // format. The frame length is read now; frames beyond it are not played.
    void scheduleBuffer(std::shared_ptr<const PCMBuffer> buffer, CompletionHandler completionHandler = {});
    void scheduleBuffer(std::shared_ptr<const PCMBuffer> buffer, CompletionCallbackType callbackType,
                        CompletionHandler completionHandler);

    // Starts consuming the queue with the next render of the engine.
    void play();
    // Stops playing, flushes every waiting buffer (their handlers run on the
    // completion thread) and forgets the player timeline.
    void stop();
    // The same as stop().
    void reset() override;
    bool isPlaying() const { return playing_.load(); }

    // The node's render timeline: frames rendered since the node was attached
    // (while the engine ran), at the node's output rate. Nothing before the
    // first render.
    std::optional<AudioTime> lastRenderTime() const;
    // A node time on the player's timeline: frames rendered since play()
    // started. Nothing while the node is not playing or before the first
    // render after play().
    std::optional<AudioTime> playerTime(const AudioTime& nodeTime) const;

    // How much of its buffers the player has played since play(): the
    // frames renders took from scheduled buffers (silence while the queue
    // is empty does not count), at the player's rate, and the steady-clock
    // time (ns) of the render that took the latest of them. Nothing while
    // the node is not playing.
    struct PlayedPosition {
        std::int64_t frames = 0;
        double sampleRate = 0;
        std::int64_t renderTimeNs = 0;
        bool starved = false;  // that render ran out of buffers
    };
    std::optional<PlayedPosition> playedPosition() const;

protected:
    void render(float* const* out, std::uint32_t channels, std::uint32_t frames, const AudioRenderPull& input,
                AudioRenderContext& context) noexcept override;
    bool hasInput() const override { return false; }
    bool hasOutput() const override { return true; }
    void didAttach(const std::shared_ptr<AudioCallbackThread>& completionThread) override;
    void willDetach() override;

private:
    friend class AudioEngine;
    AudioPlayerNode();

    struct Entry {
        std::shared_ptr<const PCMBuffer> buffer;
        CompletionHandler handler;
        std::uint32_t frames = 0;
        std::uint32_t position = 0;
    };

    // Moves the consumed entries out (for the completion thread) and runs
    // their handlers, in order.
    void runCompletedHandlers();
    void flush();
    Entry& slot(std::uint64_t index) { return ring_[index % ring_.size()]; }

    // The queue: a ring of entries. [doneHead_, playHead_) are consumed and
    // wait for their handlers; [playHead_, tail_) wait to be played, the one at
    // playHead_ possibly in part. The ring grows on the scheduling thread, so
    // the render thread never allocates.
    mutable std::mutex queueMutex_;
    std::vector<Entry> ring_;
    std::uint64_t doneHead_ = 0;
    std::uint64_t playHead_ = 0;
    std::uint64_t tail_ = 0;
    std::weak_ptr<AudioCallbackThread> completionThread_;

    std::atomic<bool> playing_ {false};
    std::atomic<bool> startPending_ {false};
    std::atomic<std::int64_t> nodeTime_ {0};
    std::atomic<bool> hasRendered_ {false};
    std::atomic<std::int64_t> playStart_ {-1};
    // Written by the render thread only; read under a sequence count so
    // frames and time always belong to the same render.
    std::atomic<std::uint64_t> playedSequence_ {0};
    std::atomic<std::int64_t> playedFrames_ {0};
    std::atomic<std::int64_t> playedTimeNs_ {0};
    std::atomic<bool> playedStarved_ {false};
};

} // namespace platform::audio
