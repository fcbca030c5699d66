#pragma once

#include <memory>
#include <vector>

#include "Platform/Media/AssetReaderOutput.h"

namespace platform::media {

namespace detail {
struct MixPipeline;
}

// All the given audio tracks decoded, converted to the first track's sample
// rate and channel count and summed, in chunks of `chunkFrames` frames (the
// last one shorter) in the asked PCM layout. Each track is placed by its own
// time: one that starts later is preceded by silence, and one that ends
// earlier is followed by it. Sums are not limited (float can exceed ±1;
// int16 is clipped).
class AssetReaderAudioMixOutput : public AssetReaderOutput {
public:
    static constexpr std::int64_t chunkFrames = 4096;

    static std::shared_ptr<AssetReaderAudioMixOutput> make(std::vector<std::shared_ptr<AssetTrack>> audioTracks,
                                                           AudioOutputSettings settings = {});
    ~AssetReaderAudioMixOutput() override;

    const std::vector<std::shared_ptr<AssetTrack>>& audioTracks() const { return tracks_; }
    const AudioOutputSettings& audioSettings() const { return settings_; }

protected:
    std::vector<std::shared_ptr<AssetTrack>> sourceTracks() const override { return tracks_; }
    bool isUsable() const override;
    std::optional<PlatformError> open(const std::shared_ptr<detail::ReaderState>& state) override;
    std::shared_ptr<SampleBuffer> next(std::optional<PlatformError>& error) override;

private:
    AssetReaderAudioMixOutput(std::vector<std::shared_ptr<AssetTrack>> tracks, AudioOutputSettings settings);

    std::vector<std::shared_ptr<AssetTrack>> tracks_;
    AudioOutputSettings settings_;
    std::unique_ptr<detail::MixPipeline> pipeline_;
};

} // namespace platform::media
