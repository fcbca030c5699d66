#include "LumivexFeature/Engine/Scrubbing/ScrubMedia.h"

#include <algorithm>
#include <thread>

#include "LumivexFeature/Engine/Scrubbing/ScrubState.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetReader.h"
#include "Platform/Media/AssetReaderTrackOutput.h"
#include "Platform/Media/AssetTrack.h"

namespace LumivexFeature {

namespace {

using namespace platform::media;
using platform::MediaTime;

class AssetSampleReader final : public ScrubSampleReader {
public:
    AssetSampleReader(std::shared_ptr<AssetReader> reader, std::shared_ptr<AssetReaderTrackOutput> output,
        MediaTime frameDuration)
        : reader_(std::move(reader))
        , output_(std::move(output))
        , frameDuration_(frameDuration)
    {
    }
    ~AssetSampleReader() override { reader_->cancelReading(); }

    bool isReading() const override { return reader_->status() == AssetReader::Status::reading; }
    std::shared_ptr<SampleBuffer> copyNextSampleBuffer() override { return output_->copyNextSampleBuffer(); }
    void cancelReading() override { reader_->cancelReading(); }
    MediaTime frameDuration() const override { return frameDuration_; }

private:
    std::shared_ptr<AssetReader> reader_;
    std::shared_ptr<AssetReaderTrackOutput> output_;
    MediaTime frameDuration_;
};

class SessionDecoder final : public ScrubVideoDecoder {
public:
    explicit SessionDecoder(std::unique_ptr<DecompressionSession> session)
        : session_(std::move(session))
    {
    }
    std::vector<Frame> decode(const SampleBuffer& sample, DecodeMode mode) override
    {
        return session_->decode(sample, mode).frames;
    }
    std::vector<Frame> finishDelayedFrames() override { return session_->finishDelayedFrames(); }
    void flush() override { session_->flush(); }
    // Half the source's size, the usual fit of a large picture into its view,
    // the session makes straight from the decoded picture (each sample the
    // mean of the block it covers), without a copy at the full size first.
    void setOutputSize(int width, int height) override { session_->setOutputSize(width, height); }
    std::uint64_t picturesDecoded() const override { return session_->picturesDecoded(); }

private:
    std::unique_ptr<DecompressionSession> session_;
};

class AssetMediaSource final : public ScrubMediaSource {
public:
    std::unique_ptr<ScrubSampleReader> makeReader(
        const std::shared_ptr<const Asset>& asset, const platform::MediaTimeRange& range) override
    {
        const auto& log = scrubbingLogger();
        std::shared_ptr<AssetReader> reader;
        std::vector<std::shared_ptr<AssetTrack>> tracks;
        try {
            reader = AssetReader::make(asset);
            tracks = asset->tracks(MediaType::video);
        } catch (const platform::Error& error) {
            log.error("Failed to create reader: %s", error.localizedDescription());
            return nullptr;
        }
        if (tracks.empty()) {
            log.error("No video tracks found in asset");
            return nullptr;
        }
        const auto& track = tracks.front();
        auto output = AssetReaderTrackOutput::make(track);
        if (!reader->canAddOutput(output)) {
            log.error("Cannot add track output to reader");
            return nullptr;
        }
        reader->addOutput(output);
        reader->setTimeRange(range);
        if (!reader->startReading()) {
            const auto error = reader->error();
            log.error("Failed to start reading: %s", error ? error->localizedDescription() : std::string("unknown"));
            return nullptr;
        }
        MediaTime frameDuration = track->minFrameDuration();
        if (!frameDuration.isNumeric() || frameDuration <= MediaTime::zero) {
            const double fps = track->nominalFrameRate();
            frameDuration = fps > 0 ? MediaTime::fromSeconds(1.0 / fps, 600000) : MediaTime::invalid;
        }
        return std::make_unique<AssetSampleReader>(std::move(reader), std::move(output), frameDuration);
    }

    bool samplesStandAlone(const std::shared_ptr<const Asset>& asset) override
    {
        if (!asset)
            return false;
        try {
            const auto tracks = asset->tracks(MediaType::video);
            if (tracks.empty() || tracks.front()->formatDescriptions().empty())
                return false;
            return DecompressionSession::samplesStandAlone(*tracks.front()->formatDescriptions().front());
        } catch (const platform::Error&) {
            return false;
        }
    }

    std::unique_ptr<ScrubVideoDecoder> makeDecoder(const FormatDescription& description) override
    {
        try {
            // 'y420' is the decoder's own planar layout for the usual 8-bit
            // 4:2:0 streams; conversion to BGRA waits for display. Frame
            // threads: a GOP is decoded as one stream, several pictures at once,
            // one per core. A first step deep into a cold GOP waits for the
            // whole run from its keyframe, and fewer threads than cores leave
            // cores idle for it on a quiet machine. Each frame thread holds
            // pictures of its own (some 20 MB apiece at 4K): no more than 16.
            // An intra-frame codec's step decodes the one sample of its own
            // picture: frame threads would hold that picture back until as
            // many samples again were fed and decoded beside it, so its
            // threads share the one picture (slices) instead.
            const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
            const int threads = std::min(16, cores);
            const bool frameThreads = !DecompressionSession::samplesStandAlone(description);
            return std::make_unique<SessionDecoder>(
                DecompressionSession::make(description, {kPixelFormatY420, 0, 0, frameThreads, threads}));
        } catch (const platform::Error& error) {
            scrubbingLogger().error("Failed to create VTDecompressionSession: %s", error.localizedDescription());
            return nullptr;
        }
    }
};

} // namespace

std::shared_ptr<ScrubMediaSource> ScrubMediaSource::makeDefault()
{
    return std::make_shared<AssetMediaSource>();
}

} // namespace LumivexFeature
