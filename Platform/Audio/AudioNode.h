#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Audio/AudioFormat.h"

namespace platform::audio {

class AudioCallbackThread;
class AudioNode;

// What the render thread hands every node it renders.
struct AudioRenderContext {
    AudioCallbackThread* completionThread = nullptr;
};

// The nodes upstream of the one being rendered: a chain that ends in a source.
// Calling it renders the first node of the chain into `out`.
class AudioRenderPull {
public:
    AudioRenderPull(AudioNode* const* chain, std::size_t count, AudioRenderContext& context)
        : chain_(chain), count_(count), context_(&context)
    {
    }
    bool hasInput() const { return count_ > 0; }
    // Fills `frames` frames of `channels` planes; silence when there is no input.
    void operator()(float* const* out, std::uint32_t channels, std::uint32_t frames) const noexcept;

private:
    AudioNode* const* chain_;
    std::size_t count_;
    AudioRenderContext* context_;
};

// A node of the audio engine's graph. Nodes are shared objects: the engine
// keeps the ones attached to it alive, and so may anyone else.
//
// Every node renders 32-bit float, one plane per channel, in the format of the
// connection leaving it. Formats are read and written under a short lock; the
// render thread never reads them (it works from the engine's render plan).
class AudioNode {
public:
    virtual ~AudioNode();
    AudioNode(const AudioNode&) = delete;
    AudioNode& operator=(const AudioNode&) = delete;

    // Format of the connection feeding an input bus or leaving an output bus;
    // nothing when that bus is not connected.
    std::optional<AudioFormat> inputFormat(std::uint32_t bus) const;
    std::optional<AudioFormat> outputFormat(std::uint32_t bus) const;

    // Clears the node's processing state (a player also flushes its queue).
    virtual void reset() {}

    // Whether the node belongs to an engine.
    bool isAttached() const { return attached_.load(); }

protected:
    AudioNode() = default;

    // Renders `frames` frames of `channels` planes into `out`, on the render
    // thread: no lock held across user code, no allocation, no throwing.
    virtual void render(float* const* out, std::uint32_t channels, std::uint32_t frames,
                        const AudioRenderPull& input, AudioRenderContext& context) noexcept = 0;

    // Whether a node of this kind has an input bus / an output bus.
    virtual bool hasInput() const = 0;
    virtual bool hasOutput() const = 0;
    // Whether the node's input and output must share one format.
    virtual bool passesFormatThrough() const { return false; }

    // Called by the engine under its graph lock.
    virtual void didAttach(const std::shared_ptr<AudioCallbackThread>& /*completionThread*/) {}
    virtual void willDetach() {}

    void setInputFormat(std::uint32_t bus, const std::optional<AudioFormat>& format);
    void setOutputFormat(std::uint32_t bus, const std::optional<AudioFormat>& format);
    void clearInputFormats();

private:
    friend class AudioEngine;
    friend class AudioRenderPull;

    mutable std::mutex formatMutex_;
    std::map<std::uint32_t, AudioFormat> inputFormats_;
    std::map<std::uint32_t, AudioFormat> outputFormats_;
    std::atomic<bool> attached_ {false};
};

} // namespace platform::audio
