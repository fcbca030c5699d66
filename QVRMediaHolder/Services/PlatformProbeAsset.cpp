/*
 * Adapts the platform's media asset and its tracks to the interfaces the audiovisual probe reads.
 * loadProperties() loads the asset and wraps each of its tracks, so a track reaches the probe only
 * after that load, and the track's getters then just hand on what it holds. readFirstSample() is
 * the exception: it sets up a reader of its own on the track's asset for one sample.
 */
#include "Platform/Foundation/Error.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetReader.h"
#include "Platform/Media/AssetReaderTrackOutput.h"
#include "QVRMediaHolder/Services/ProbeAsset.h"

namespace QVRMediaHolder {

namespace {

using platform::media::Asset;
using platform::media::AssetTrack;

// The media framework's track seen through the probe's interface. Every
// property was loaded with the asset, so these loads cannot fail.
class PlatformProbeTrack final : public ProbeTrack {
public:
    // The track must not be null: the methods dereference it without a check.
    explicit PlatformProbeTrack(std::shared_ptr<AssetTrack> track) : track_(std::move(track)) {}

    platform::media::MediaType mediaType() const override { return track_->mediaType(); }
    std::int32_t trackID() const override { return track_->trackID(); }

    VideoProperties loadVideoProperties() const override
    {
        return {track_->nominalFrameRate(), track_->minFrameDuration(), track_->naturalSize(), track_->timeRange(),
                track_->formatDescriptions()};
    }
    std::vector<platform::media::AssetTrackSegment> loadSegments() const override { return track_->segments(); }
    AudioProperties loadAudioProperties() const override
    {
        return {track_->timeRange(), track_->formatDescriptions()};
    }
    std::optional<std::string> loadLanguageCode() const override { return track_->languageCode(); }
    FormatDescriptions loadFormatDescriptions() const override { return track_->formatDescriptions(); }

    std::optional<std::vector<std::uint8_t>> readFirstSample() const override
    {
        // The reader is made from the asset, not the track, so a track without its asset yields
        // nothing.
        auto asset = track_->asset();
        if (!asset) {
            return std::nullopt;
        }
        auto reader = platform::media::AssetReader::make(asset); // throws when no reader can be made
        auto output = platform::media::AssetReaderTrackOutput::make(track_);
        if (!output) {
            return std::nullopt;
        }
        // The bytes are copied into a vector below, so the output need not make a private copy
        // first.
        output->setAlwaysCopiesSampleData(false);
        if (!reader->canAddOutput(output)) {
            return std::nullopt;
        }
        reader->addOutput(output);
        if (!reader->startReading()) {
            return std::nullopt;
        }
        // Stays empty when there is no sample or its buffer holds no data, and the reader is still
        // cancelled before returning.
        std::optional<std::vector<std::uint8_t>> bytes;
        if (auto sample = output->copyNextSampleBuffer()) {
            if (const auto& block = sample->dataBuffer(); block && block->data()) {
                // Copies the bytes out, so the result does not depend on the sample's lifetime.
                bytes.emplace(block->data(), block->data() + block->dataLength());
            }
        }
        // One sample is enough; this stops the reader from going on through the rest of the track.
        reader->cancelReading();
        return bytes;
    }

private:
    std::shared_ptr<AssetTrack> track_;
};

class PlatformProbeAsset final : public ProbeAsset {
public:
    explicit PlatformProbeAsset(std::shared_ptr<Asset> asset) : asset_(std::move(asset)) {}

    Properties loadProperties() const override
    {
        // Must come before the getters below, which read what it loaded. On a throw no properties
        // are returned, not even partial ones.
        asset_->load(); // throws the load's error
        Properties p;
        p.isPlayable = asset_->isPlayable();
        p.isReadable = asset_->isReadable();
        p.duration = asset_->duration();
        for (auto& track : asset_->tracks()) {
            p.tracks.push_back(std::make_shared<PlatformProbeTrack>(track));
        }
        return p;
    }
    std::vector<platform::media::MetadataItem> loadCommonMetadata() const override { return asset_->commonMetadata(); }
    std::vector<std::string> loadAvailableMetadataFormats() const override
    {
        return asset_->availableMetadataFormats();
    }
    std::vector<platform::media::MetadataItem> loadMetadata(const std::string& format) const override
    {
        return asset_->metadata(format);
    }

private:
    std::shared_ptr<Asset> asset_;
};

} // namespace

std::shared_ptr<const ProbeAsset> makePlatformProbeAsset(const platform::Url& url)
{
    return std::make_shared<PlatformProbeAsset>(Asset::make(url));
}

} // namespace QVRMediaHolder
