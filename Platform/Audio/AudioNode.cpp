/*
 * Renders a chain of nodes by recursion and keeps the connection formats of a node's buses. The
 * pull object runs the first node of its chain and hands it a shorter pull for the nodes behind
 * it, so audio comes back from the far end into the caller's planes. Both format maps are guarded
 * by one mutex, and the getters return copies.
 */
#include "Platform/Audio/AudioNode.h"

#include <algorithm>

namespace platform::audio {

void AudioRenderPull::operator()(float* const* out, std::uint32_t channels, std::uint32_t frames) const noexcept
{
    if (count_ == 0) {
        for (std::uint32_t channel = 0; channel < channels; ++channel)
            std::fill(out[channel], out[channel] + frames, 0.0f);
        return;
    }
    // With three nodes, the first gets a pull over the other two, and the last gets an empty pull
    // that yields silence.
    chain_[0]->render(out, channels, frames, AudioRenderPull(chain_ + 1, count_ - 1, *context_), *context_);
}

AudioNode::~AudioNode() = default;

std::optional<AudioFormat> AudioNode::inputFormat(std::uint32_t bus) const
{
    std::lock_guard lock(formatMutex_);
    auto found = inputFormats_.find(bus);
    if (found == inputFormats_.end())
        return std::nullopt;
    return found->second;
}

std::optional<AudioFormat> AudioNode::outputFormat(std::uint32_t bus) const
{
    std::lock_guard lock(formatMutex_);
    auto found = outputFormats_.find(bus);
    if (found == outputFormats_.end())
        return std::nullopt;
    return found->second;
}

void AudioNode::setInputFormat(std::uint32_t bus, const std::optional<AudioFormat>& format)
{
    std::lock_guard lock(formatMutex_);
    if (format)
        inputFormats_.insert_or_assign(bus, *format);
    else
        inputFormats_.erase(bus);
}

void AudioNode::setOutputFormat(std::uint32_t bus, const std::optional<AudioFormat>& format)
{
    std::lock_guard lock(formatMutex_);
    if (format)
        outputFormats_.insert_or_assign(bus, *format);
    else
        outputFormats_.erase(bus);
}

void AudioNode::clearInputFormats()
{
    std::lock_guard lock(formatMutex_);
    inputFormats_.clear();
}

} // namespace platform::audio
