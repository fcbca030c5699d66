#pragma once

#include <memory>

#include "Platform/Media/AssetReaderOutput.h"

namespace platform::media {

namespace detail {
struct TrackOutputPipeline;
}

// The samples of one track:
// - without settings, as stored (passthrough): every packet of the track in
//   decode order, with its presentation and decode times, its sync flag and
//   its bytes, sharing the track's format description. With a time range
//   the first sample is the key frame at or before the range's start; the
//   last is the last one presented before its end.
// - with video settings, decoded pictures in presentation order as pixel
//   buffers of the asked format at the stored size, from the picture shown at
//   the range's start.
// - with audio settings, linear PCM at the track's rate and channel count,
//   trimmed exactly to the range, one sample buffer per decoded packet.
class AssetReaderTrackOutput : public AssetReaderOutput {
public:
    static std::shared_ptr<AssetReaderTrackOutput> make(std::shared_ptr<AssetTrack> track,
                                                        OutputSettings settings = {});
    ~AssetReaderTrackOutput() override;

    const std::shared_ptr<AssetTrack>& track() const { return track_; }
    const OutputSettings& outputSettings() const { return settings_; }

protected:
    std::vector<std::shared_ptr<AssetTrack>> sourceTracks() const override { return {track_}; }
    bool isUsable() const override;
    std::optional<PlatformError> open(const std::shared_ptr<detail::ReaderState>& state) override;
    std::shared_ptr<SampleBuffer> next(std::optional<PlatformError>& error) override;

private:
    AssetReaderTrackOutput(std::shared_ptr<AssetTrack> track, OutputSettings settings);

    std::shared_ptr<AssetTrack> track_;
    OutputSettings settings_;
    std::unique_ptr<detail::TrackOutputPipeline> pipeline_;
};

} // namespace platform::media
