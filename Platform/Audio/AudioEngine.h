#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/AudioMixerNode.h"
#include "Platform/Audio/AudioNode.h"
#include "Platform/Audio/AudioOutput.h"

namespace platform::audio {

class AudioCallbackThread;
class AudioPlayerNode;

// A graph of audio nodes ending in a main mixer that plays on an output.
//
// Sources (player nodes) feed effects (time-pitch units) that feed the main
// mixer; the mixer's mix goes to the output. The output's render thread only
// renders the graph: it takes no lock across user code and allocates nothing
// once running. Buffer completions run on the engine's completion thread
// ("AudioCompletion"), taps on its tap thread ("AudioTap").
//
// Graph operations (attach, connect, start, stop) may come from any thread;
// they are serialized by the engine and may run while it plays.
class AudioEngine {
public:
    // An engine on the default output (SDL unless a factory was set).
    AudioEngine();
    explicit AudioEngine(std::shared_ptr<AudioOutput> output);
    // Stops the output, flushes every player (their completions run) and
    // detaches all nodes.
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Takes a node into the graph (nothing when it is attached here already).
    // Throws a PlatformError when it belongs to another engine.
    void attach(const std::shared_ptr<AudioNode>& node);
    // Disconnects and releases a node; a player is stopped first (its
    // completions run). The main mixer cannot be detached.
    void detach(const std::shared_ptr<AudioNode>& node);
    std::vector<std::shared_ptr<AudioNode>> attachedNodes() const;

    // Connects `from`'s output to `to`'s input in `format`: for the main mixer
    // the next free input bus, otherwise input bus 0. A connection already
    // leaving `from` or entering that input is replaced. Without a format the
    // one already known on either side is used, else the mixer's output
    // format. Throws a PlatformError for unattached nodes, a node without the
    // needed bus, a loop, a format an effect cannot pass through, more than
    // 64 channels, or a rate outside 1 … 768 kHz.
    void connect(const std::shared_ptr<AudioNode>& from, const std::shared_ptr<AudioNode>& to,
                 const std::optional<AudioFormat>& format);
    void disconnectNodeInput(const std::shared_ptr<AudioNode>& node);
    void disconnectNodeOutput(const std::shared_ptr<AudioNode>& node);

    // Acquires the output when it can (failures are left for start()) and
    // readies the render plan.
    void prepare();
    // Starts rendering. Throws a PlatformError when no output can be opened.
    void start();
    // Stops rendering; players keep their queues and state.
    void stop();
    bool isRunning() const;

    // Seconds of `player`'s buffers heard since its play(): what the renders
    // took from them, less what still waits in the output, moving on with
    // the steady clock between renders. Nothing while the engine does not
    // run or the player does not play.
    std::optional<double> heardTime(const AudioPlayerNode& player) const;

    const std::shared_ptr<AudioMixerNode>& mainMixerNode() const { return mainMixer_; }
    // The format the output renders in (the main mixer's output format).
    AudioFormat outputFormat() const;
    const std::shared_ptr<AudioOutput>& output() const { return output_; }

private:
    struct Connection {
        AudioNode* from;
        AudioNode* to;
        std::uint32_t toBus;
        AudioFormat format;
    };
    class Client;
    struct Players;

    bool isAttachedLocked(const AudioNode* node) const;
    void rebuildLocked();
    std::optional<AudioFormat> knownFormatLocked(const AudioNode* from, const AudioNode* to) const;
    void removeConnectionsLocked(const AudioNode* node, bool inputs, bool outputs);
    void applyFormatsLocked();

    std::shared_ptr<AudioOutput> output_;
    std::shared_ptr<Players> players_;
    std::shared_ptr<AudioCallbackThread> completionThread_;
    std::shared_ptr<AudioCallbackThread> tapThread_;
    std::shared_ptr<AudioMixerNode> mainMixer_;
    std::unique_ptr<Client> client_;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<AudioNode>> nodes_;
    std::vector<Connection> connections_;
    bool running_ = false;
};

} // namespace platform::audio
