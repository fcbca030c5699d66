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

// Half a planar 4:2:0 picture's size: each sample the rounded mean of the
// 2 × 2 block of samples it covers (a last odd row or column counts twice).
// At this ratio that is what the area filter computes, for a fraction of its
// cost; nullptr when the pool gives no buffer.
std::shared_ptr<PixelBuffer> halved(PixelBuffer& source, PixelBufferPool& pool)
{
    auto out = pool.createPixelBuffer();
    if (!out || out->planeCount() != source.planeCount())
        return nullptr;
    source.lockBaseAddress(PixelBuffer::readOnly);
    out->lockBaseAddress();
    for (std::size_t i = 0; i < source.planeCount(); ++i) {
        const std::uint8_t* from = source.baseAddressOfPlane(i);
        const std::size_t fromRow = source.bytesPerRowOfPlane(i);
        const std::size_t fromWidth = source.widthOfPlane(i);
        const std::size_t fromHeight = source.heightOfPlane(i);
        std::uint8_t* to = out->baseAddressOfPlane(i);
        const std::size_t toRow = out->bytesPerRowOfPlane(i);
        const std::size_t width = std::min(out->widthOfPlane(i), (fromWidth + 1) / 2);
        const std::size_t height = std::min(out->heightOfPlane(i), (fromHeight + 1) / 2);
        // Columns whose block lies whole within the row; the last one of an
        // odd row takes its one sample twice.
        const std::size_t whole = std::min(width, fromWidth / 2);
        for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t* a = from + std::min(2 * y, fromHeight - 1) * fromRow;
            const std::uint8_t* b = from + std::min(2 * y + 1, fromHeight - 1) * fromRow;
            std::uint8_t* row = to + y * toRow;
            for (std::size_t x = 0; x < whole; ++x)
                row[x] = static_cast<std::uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
            for (std::size_t x = whole; x < width; ++x)
                row[x] = static_cast<std::uint8_t>((2 * a[2 * x] + 2 * b[2 * x] + 2) >> 2);
        }
    }
    out->unlockBaseAddress();
    source.unlockBaseAddress(PixelBuffer::readOnly);
    out->setYCbCrMatrix(source.yCbCrMatrix());
    out->setPixelAspectRatio(source.pixelAspectRatio());
    return out;
}

class SessionDecoder final : public ScrubVideoDecoder {
public:
    SessionDecoder(std::unique_ptr<DecompressionSession> session, int sourceWidth, int sourceHeight)
        : session_(std::move(session))
        , sourceWidth_(sourceWidth)
        , sourceHeight_(sourceHeight)
    {
    }
    std::vector<Frame> decode(const SampleBuffer& sample, DecodeMode mode) override
    {
        return sized(session_->decode(sample, mode).frames);
    }
    std::vector<Frame> finishDelayedFrames() override { return sized(session_->finishDelayedFrames()); }
    void flush() override { session_->flush(); }
    void setOutputSize(int width, int height) override
    {
        // Half the source's size, the usual fit of a large picture into its
        // view: the session hands out pictures at their own size (a plain
        // copy) and they are halved here. Its scaler's area filter would
        // take about half as long again as decoding the picture (a 4K one),
        // and on the one thread that also feeds the decoder.
        const bool half = width > 0 && height > 0 && width * 2 == sourceWidth_ && height * 2 == sourceHeight_
            && session_->attributes().pixelFormat == kPixelFormatY420;
        halfPool_ = half ? PixelBufferPool::make(kPixelFormatY420, width, height) : nullptr;
        if (half)
            session_->setOutputSize(0, 0);
        else
            session_->setOutputSize(width, height);
    }

private:
    std::vector<Frame> sized(std::vector<Frame> frames)
    {
        if (!halfPool_)
            return frames;
        for (auto& frame : frames) {
            const auto& buffer = frame.imageBuffer;
            // A picture of another size (the stream changed) is kept as it is.
            if (!buffer || buffer->width() != halfPool_->width() * 2 || buffer->height() != halfPool_->height() * 2)
                continue;
            if (auto half = halved(*buffer, *halfPool_))
                frame.imageBuffer = std::move(half);
        }
        return frames;
    }

    std::unique_ptr<DecompressionSession> session_;
    const int sourceWidth_;
    const int sourceHeight_;
    // Pictures at half the source's size are made here (none: at the size
    // the session makes them).
    std::shared_ptr<PixelBufferPool> halfPool_;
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

    std::unique_ptr<ScrubVideoDecoder> makeDecoder(const FormatDescription& description) override
    {
        try {
            // 'y420' is the decoder's own planar layout for the usual 8-bit
            // 4:2:0 streams; conversion to BGRA waits for display. Frame
            // threads: a GOP is decoded as one stream, several pictures at once.
            // Each frame thread holds pictures of its own (some 20 MB apiece
            // at 4K): six threads decode a 4K GOP about half as fast again as
            // four for some 10 MB more, while the ffmpeg tool's own choice
            // (a thread per core and one more) costs some 80 MB more at 4K
            // for little more speed on a loaded machine.
            const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
            const int threads = std::min(6, cores);
            return std::make_unique<SessionDecoder>(
                DecompressionSession::make(description, {kPixelFormatY420, 0, 0, true, threads}),
                description.dimensions.width, description.dimensions.height);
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
