/*
 * Keeps a graph of audio nodes and connections and turns it into input chains for the main mixer,
 * from which the output pulls its samples through Client. A graph change edits connections_ under
 * mutex_, derives the nodes' bus formats from it and then reconfigures the mixer; methods ending
 * in Locked expect that mutex to be held. Two callback threads run player completions and the
 * mixer's tap. Nodes must be attached before they are connected, and detaching a node removes its
 * connections first.
 */
#include "Platform/Audio/AudioEngine.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "Platform/Audio/AudioCallbackThread.h"
#include "Platform/Audio/AudioPlayerNode.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Logger.h"

namespace platform::audio {

namespace {

constexpr std::uint32_t maximumChannels = 64;

const Logger& logger()
{
    static const Logger logger("Lumivex", "AudioEngine");
    return logger;
}

// The codes group the causes: 1 for attaching, 2 for missing or unattached nodes, 3 for a wrong
// direction, 4 for format limits, 5 for an effect's mismatched formats and 6 for a loop.
PlatformError graphError(std::int64_t code, const std::string& text)
{
    return PlatformError("platform.audio.AudioEngine", code, {{std::string(NSLocalizedDescriptionKey), text}});
}

bool sameShape(const AudioFormat& a, const AudioFormat& b)
{
    return a.sampleRate() == b.sampleRate() && a.channelCount() == b.channelCount();
}

} // namespace

// Shared with the completion thread's callback, which therefore needs no pointer to the engine. It
// has its own mutex so that the callback does not take the graph lock, and weak pointers so that
// the list keeps no player alive.
struct AudioEngine::Players {
    std::mutex mutex;
    std::vector<std::weak_ptr<AudioPlayerNode>> list;
};

class AudioEngine::Client final : public AudioOutputClient {
public:
    explicit Client(AudioEngine& engine)
        : engine_(engine)
    {
    }
    void renderInterleaved(float* out, std::uint32_t channels, std::uint32_t frames) noexcept override
    {
        engine_.mainMixer_->renderOutput(out, channels, frames);
    }
    void waitForCallbacks() override
    {
        // flush() returns at once when called on the thread it would wait for, so a callback that
        // stops the engine does not wait for itself here.
        engine_.completionThread_->flush();
        engine_.tapThread_->flush();
    }

private:
    AudioEngine& engine_;
};

AudioEngine::AudioEngine()
    : AudioEngine(makeDefaultAudioOutput())
{
}

AudioEngine::AudioEngine(std::shared_ptr<AudioOutput> output)
    : output_(std::move(output))
    , players_(std::make_shared<Players>())
    , mainMixer_(AudioMixerNode::make())
    , client_(std::make_unique<Client>(*this))
{
    if (!output_)
        output_ = makeDefaultAudioOutput();
    completionThread_ = std::make_shared<AudioCallbackThread>("AudioCompletion", [players = players_] {
        std::vector<std::weak_ptr<AudioPlayerNode>> list;
        {
            std::lock_guard lock(players->mutex);
            // The handlers run on a copy, outside the lock, because a handler may attach or detach
            // a player and so need this mutex itself.
            list = players->list;
        }
        for (const auto& weak : list)
            if (auto player = weak.lock())
                player->runCompletedHandlers();
    });
    tapThread_ = std::make_shared<AudioCallbackThread>("AudioTap", [mixer = std::weak_ptr(mainMixer_)] {
        if (auto strong = mixer.lock())
            strong->drainTap();
    });
    // The mixer does not go through attach(); setting the flag by hand makes another engine's
    // attach() refuse it.
    mainMixer_->attached_.store(true);
    nodes_.push_back(mainMixer_);
    std::lock_guard lock(mutex_);
    rebuildLocked();
}

// Takes the engine down in order: output, mixer chains, players, pending completions, nodes, and
// last the threads that the earlier steps still use.
AudioEngine::~AudioEngine()
{
    try {
        stop();
    } catch (...) {
    }
    std::vector<std::shared_ptr<AudioNode>> nodes;
    {
        std::lock_guard lock(mutex_);
        // Taking the nodes out lets the players stop and their completions run without the graph
        // lock.
        nodes.swap(nodes_);
        connections_.clear();
        try {
            mainMixer_->configure({}, output_->format(), nullptr, nullptr);
        } catch (...) {
        }
    }
    for (const auto& node : nodes)
        if (auto player = std::dynamic_pointer_cast<AudioPlayerNode>(node))
            player->stop();
    // On the completion thread itself flush() would return without draining, so the handlers are
    // run directly.
    if (completionThread_->isCurrent()) {
        for (const auto& node : nodes)
            if (auto player = std::dynamic_pointer_cast<AudioPlayerNode>(node))
                player->runCompletedHandlers();
    } else {
        completionThread_->flush();
    }
    for (const auto& node : nodes) {
        node->willDetach();
        node->attached_.store(false);
    }
    {
        std::lock_guard lock(players_->mutex);
        // A callback thread does one last drain when it is destroyed; with the list empty that
        // drain finds no players.
        players_->list.clear();
    }
    completionThread_.reset();
    tapThread_.reset();
}

bool AudioEngine::isAttachedLocked(const AudioNode* node) const
{
    return std::any_of(nodes_.begin(), nodes_.end(), [&](const auto& attached) { return attached.get() == node; });
}

void AudioEngine::attach(const std::shared_ptr<AudioNode>& node)
{
    if (!node)
        throw graphError(1, "No node to attach");
    std::lock_guard lock(mutex_);
    // Attaching a node twice to the same engine does nothing.
    if (isAttachedLocked(node.get()))
        return;
    // The exchange tests and claims the node in one step. mutex_ guards this engine only, so two
    // engines could otherwise both take the node.
    if (node->attached_.exchange(true))
        throw graphError(1, "The node is attached to another engine");
    nodes_.push_back(node);
    node->didAttach(completionThread_);
    if (auto player = std::dynamic_pointer_cast<AudioPlayerNode>(node)) {
        std::lock_guard playersLock(players_->mutex);
        players_->list.push_back(player);
    }
}

void AudioEngine::detach(const std::shared_ptr<AudioNode>& node)
{
    if (!node || node == mainMixer_)
        return;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find(nodes_.begin(), nodes_.end(), node);
        if (found == nodes_.end())
            return;
        removeConnectionsLocked(node.get(), true, true);
        // Runs while the node is still in nodes_, so its own formats are cleared along with the
        // rest.
        applyFormatsLocked();
        nodes_.erase(found);
        // The mixer is given chains without the node before the player is stopped below.
        rebuildLocked();
    }
    // Outside the graph lock: the completions of a flushed player are user code.
    if (auto player = std::dynamic_pointer_cast<AudioPlayerNode>(node)) {
        player->stop();
        if (completionThread_->isCurrent())
            player->runCompletedHandlers();
        else
            completionThread_->flush();
        std::lock_guard playersLock(players_->mutex);
        // Entries whose player no longer exists are swept out in the same pass.
        std::erase_if(players_->list, [&](const auto& weak) {
            auto strong = weak.lock();
            return !strong || strong == player;
        });
    }
    node->willDetach();
    node->setOutputFormat(0, std::nullopt);
    node->clearInputFormats();
    // Released last, so another engine can claim the node only after its formats are cleared.
    node->attached_.store(false);
}

std::vector<std::shared_ptr<AudioNode>> AudioEngine::attachedNodes() const
{
    std::lock_guard lock(mutex_);
    return nodes_;
}

// Picks a format when the caller names none: first the one `from` already sends, then the input of
// a pass-through `from`, then the output of a pass-through `to`, and finally the output's own. If
// a player feeds an effect at 44.1 kHz, connecting that effect to the mixer also gets 44.1 kHz.
// There is always a result, which connect() relies on when it dereferences it.
std::optional<AudioFormat> AudioEngine::knownFormatLocked(const AudioNode* from, const AudioNode* to) const
{
    for (const Connection& connection : connections_) {
        if (connection.from == from)
            return connection.format;
    }
    if (from->passesFormatThrough())
        for (const Connection& connection : connections_)
            if (connection.to == from)
                return connection.format;
    if (to != mainMixer_.get()) {
        for (const Connection& connection : connections_)
            if (connection.from == to && to->passesFormatThrough())
                return connection.format;
    }
    return output_->format();
}

void AudioEngine::removeConnectionsLocked(const AudioNode* node, bool inputs, bool outputs)
{
    std::erase_if(connections_, [&](const Connection& connection) {
        return (inputs && connection.to == node) || (outputs && connection.from == node);
    });
}

// Formats are wiped and set again from connections_, so a bus that lost its connection keeps no
// old format. The mixer's output format is left alone.
void AudioEngine::applyFormatsLocked()
{
    for (const auto& node : nodes_) {
        node->clearInputFormats();
        if (node != mainMixer_)
            node->setOutputFormat(0, std::nullopt);
    }
    for (const Connection& connection : connections_) {
        connection.to->setInputFormat(connection.toBus, connection.format);
        connection.from->setOutputFormat(0, connection.format);
    }
}

// Checks everything before touching the graph. A node has one outgoing connection, so a new one
// replaces the old; the same holds for the input of any target but the mixer, which takes many.
void AudioEngine::connect(const std::shared_ptr<AudioNode>& from, const std::shared_ptr<AudioNode>& to,
                          const std::optional<AudioFormat>& requested)
{
    if (!from || !to)
        throw graphError(2, "Both nodes are needed for a connection");
    std::lock_guard lock(mutex_);
    if (!isAttachedLocked(from.get()) || !isAttachedLocked(to.get()))
        throw graphError(2, "Both nodes must be attached to the engine before they are connected");
    if (from == to || from == mainMixer_ || !from->hasOutput() || !to->hasInput())
        throw graphError(3, "These nodes cannot be connected in this direction");

    const AudioFormat format = requested ? *requested : *knownFormatLocked(from.get(), to.get());
    if (format.channelCount() > maximumChannels)
        throw graphError(4, "A connection carries at most 64 channels");
    if (format.sampleRate() < 1000 || format.sampleRate() > 768000)
        throw graphError(4, "A connection's sample rate must lie between 1 and 768 kHz");

    // An effect passes its input format through unchanged.
    for (const Connection& connection : connections_) {
        // Looks at the effect's other side: with an input of 44.1 kHz stereo, an output requested
        // at 48 kHz is refused with code 5.
        const bool clashesAtFrom = from->passesFormatThrough() && connection.to == from.get();
        const bool clashesAtTo = to->passesFormatThrough() && connection.from == to.get();
        if ((clashesAtFrom || clashesAtTo) && !sameShape(connection.format, format))
            throw graphError(5, "An effect's input and output formats must match, not " + format.description()
                                    + " and " + connection.format.description());
    }
    // No loops: `to` must not be upstream of `from`.
    {
        const AudioNode* node = from.get();
        std::set<const AudioNode*> seen;
        // Walks upstream from `from` along bus 0. With A to B to C in place, connecting C to A
        // visits C, B and A, meets `to` and throws. The set ends the walk should a node come up
        // twice.
        while (node != nullptr && seen.insert(node).second) {
            if (node == to.get())
                throw graphError(6, "The connection would make a loop");
            const AudioNode* upstream = nullptr;
            for (const Connection& connection : connections_)
                if (connection.to == node && connection.toBus == 0)
                    upstream = connection.from;
            node = upstream;
        }
    }

    const std::vector<Connection> previous = connections_;
    removeConnectionsLocked(from.get(), false, true);
    std::uint32_t bus = 0;
    // The mixer gets its lowest free bus: with 0 and 2 in use the new input takes 1. The old
    // connection of `from` is already gone, so its bus counts as free.
    if (to == mainMixer_) {
        std::set<std::uint32_t> used;
        for (const Connection& connection : connections_)
            if (connection.to == to.get())
                used.insert(connection.toBus);
        while (used.count(bus))
            ++bus;
    } else {
        std::erase_if(connections_, [&](const Connection& connection) { return connection.to == to.get(); });
    }
    connections_.push_back(Connection {from.get(), to.get(), bus, format});
    applyFormatsLocked();
    try {
        rebuildLocked();
    } catch (...) {
        // If the mixer cannot be configured, the earlier connections, formats and chains are put
        // back and the caller gets the original error.
        connections_ = previous;
        applyFormatsLocked();
        rebuildLocked();
        throw;
    }
}

// For the mixer this removes all of its inputs, since every connection ending at the node goes.
void AudioEngine::disconnectNodeInput(const std::shared_ptr<AudioNode>& node)
{
    if (!node)
        return;
    std::lock_guard lock(mutex_);
    removeConnectionsLocked(node.get(), true, false);
    applyFormatsLocked();
    rebuildLocked();
}

void AudioEngine::disconnectNodeOutput(const std::shared_ptr<AudioNode>& node)
{
    if (!node)
        return;
    std::lock_guard lock(mutex_);
    removeConnectionsLocked(node.get(), false, true);
    applyFormatsLocked();
    rebuildLocked();
}

void AudioEngine::rebuildLocked()
{
    // Chains hold shared pointers while connections hold raw ones. The lookup succeeds because
    // connect() accepts attached nodes only and detach() drops a node's connections before the
    // node.
    auto shared = [&](const AudioNode* raw) -> std::shared_ptr<AudioNode> {
        for (const auto& node : nodes_)
            if (node.get() == raw)
                return node;
        return nullptr;
    };
    std::vector<Connection> mixerInputs;
    for (const Connection& connection : connections_)
        if (connection.to == mainMixer_.get())
            mixerInputs.push_back(connection);
    // connections_ is in order of connecting, and a reused bus can put a low number last, so the
    // inputs are sorted by bus.
    std::sort(mixerInputs.begin(), mixerInputs.end(),
              [](const Connection& a, const Connection& b) { return a.toBus < b.toBus; });

    std::vector<AudioMixerNode::InputChain> chains;
    for (const Connection& input : mixerInputs) {
        AudioMixerNode::InputChain chain {{}, input.format};
        const AudioNode* node = input.from;
        std::set<const AudioNode*> seen;
        // Each chain runs from the mixer back to the source: for a player feeding an effect that
        // feeds the mixer, it holds the effect first and then the player.
        while (node != nullptr && seen.insert(node).second) {
            chain.nodes.push_back(shared(node));
            const AudioNode* upstream = nullptr;
            if (node->hasInput())
                for (const Connection& connection : connections_)
                    if (connection.to == node && connection.toBus == 0)
                        upstream = connection.from;
            node = upstream;
        }
        chains.push_back(std::move(chain));
    }
    mainMixer_->configure(std::move(chains), output_->format(), completionThread_, tapThread_);
}

void AudioEngine::prepare()
{
    std::lock_guard lock(mutex_);
    try {
        output_->open();
    } catch (const Error& error) {
        // Failing to open is only logged here; start() opens the output again and lets the error
        // reach its caller.
        logger().warning("Audio output not available yet: %s", error.localizedDescription());
    }
    rebuildLocked();
}

void AudioEngine::start()
{
    std::lock_guard lock(mutex_);
    if (running_)
        return;
    output_->open();
    // Rebuilt after opening and before starting, so the mixer is set up with the format the opened
    // output reports before the first samples are pulled. running_ is set last and stays false if
    // any step throws.
    rebuildLocked();
    output_->start(*client_);
    running_ = true;
}

void AudioEngine::stop()
{
    std::lock_guard lock(mutex_);
    if (!running_)
        return;
    output_->stop();
    running_ = false;
}

bool AudioEngine::isRunning() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

// Estimates how far into the player's audio the listener is, by taking the output latency off the
// rendered position and adding the time since that rendering. With 48000 frames at 48 kHz, a
// latency of 0.1 s and 0.04 s gone by, the result is 1.0 - 0.1 + 0.04 = 0.94 s. It is empty while
// the engine is stopped or the player has no position.
std::optional<double> AudioEngine::heardTime(const AudioPlayerNode& player) const
{
    if (!isRunning())
        return std::nullopt;
    const auto played = player.playedPosition();
    if (!played)
        return std::nullopt;
    if (played->frames <= 0 || played->sampleRate <= 0)
        return 0.0;
    const double latency = std::max(output_->latency(), 0.0);
    double since = 0;
    if (latency > 0) {
        const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
        // Capped at the latency, so the estimate never runs past the rendered position. The
        // difference only makes sense if renderTimeNs is also steady-clock time.
        since = std::clamp(static_cast<double>(now - played->renderTimeNs) / 1e9, 0.0, latency);
    }
    const double heard = static_cast<double>(played->frames) / played->sampleRate - latency + since;
    // Early on, the latency can exceed what has been rendered: 0.05 s played with 0.1 s of latency
    // would start at -0.05, so the result is held at 0.
    return std::max(heard, 0.0);
}

AudioFormat AudioEngine::outputFormat() const { return output_->format(); }

} // namespace platform::audio
