#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LumivexFeature/Engine/Scrubbing/ScrubMedia.h"
#include "LumivexFeature/Engine/Scrubbing/ScrubState.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Video/VideoImage.h"

namespace scrubtest {

using platform::MediaTime;

// A serial queue run by hand against a manual clock: blocks run in order of
// their due time, then of queuing.
class ManualScrubQueue final : public LumivexFeature::ScrubQueue {
public:
    explicit ManualScrubQueue(platform::ManualClock& clock)
        : clock_(clock)
    {
    }
    void async(Block block) override { add(0, std::move(block)); }
    void asyncAfter(double seconds, Block block) override
    {
        delays.push_back(seconds);
        add(seconds, std::move(block));
    }
    void sync(const Block& block) override
    {
        if (syncRunsReady)
            runReady();
        block();
    }
    bool isCurrent() const override { return running_; }

    // Runs the first block that is due; false when none is.
    bool runOne()
    {
        auto it = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (it == entries_.end() || it->due > clock_.now() + 1e-12)
            return false;
        Block block = std::move(it->block);
        entries_.erase(it);
        running_ = true;
        block();
        running_ = false;
        return true;
    }
    int runReady()
    {
        int n = 0;
        while (runOne())
            ++n;
        return n;
    }
    std::size_t pending() const { return entries_.size(); }
    std::vector<double> delays;
    // Off: a block run at once looks at the state as the blocks run so far left it.
    bool syncRunsReady = true;

private:
    struct Entry {
        double due;
        std::uint64_t order;
        Block block;
    };
    void add(double delay, Block block) { entries_.push_back({clock_.now() + delay, next_++, std::move(block)}); }

    platform::ManualClock& clock_;
    std::vector<Entry> entries_;
    std::uint64_t next_ = 0;
    bool running_ = false;
};

// A tiny picture standing for a decoded frame.
inline LumivexFeature::ScrubImage fakeImage()
{
    return platform::video::VideoImage::make(platform::media::PixelBuffer::make(platform::media::kPixelFormatBGRA, 2, 2));
}

// Samples of a stream without reordering: sample c (from 1) at (c - 1 + first) / fps.
struct FakeStream {
    int fps = 30;
    int width = 1920;
    int height = 1080;
    int frameCount = 300;
    int gop = 300;  // key frame every gop frames
    int pictureWidth = 2;  // of the BGRA pictures the fake decoder hands out
    int pictureHeight = 2;
};

struct DecodeRecord {
    MediaTime pts;
    platform::media::DecompressionSession::DecodeMode mode;
};

struct FakeLog {
    std::mutex mutex;
    std::vector<DecodeRecord> decodes;
    std::vector<platform::MediaTimeRange> readers;
    int flushes = 0;
    int sessions = 0;
    int samplesRead = 0;  // handed out by every reader
    std::vector<std::pair<int, int>> outputSizes;  // as the decoders were told
    // Pixel buffer → presentation time of the picture made from it.
    std::vector<std::pair<const platform::media::PixelBuffer*, MediaTime>> pictures;

    // The newest picture made at the image's address: a freed picture's
    // address comes round again.
    MediaTime timeOf(const LumivexFeature::ScrubImage& image)
    {
        std::lock_guard guard(mutex);
        for (auto it = pictures.rbegin(); it != pictures.rend(); ++it)
            if (image && it->first == image->pixelBuffer().get())
                return it->second;
        return MediaTime::invalid;
    }
};

class FakeReader final : public LumivexFeature::ScrubSampleReader {
public:
    FakeReader(FakeStream stream, int firstFrame, int endFrame, std::shared_ptr<FakeLog> log)
        : stream_(stream)
        , next_(firstFrame)
        , end_(endFrame)
        , log_(std::move(log))
    {
        description_ = std::make_shared<platform::media::FormatDescription>();
        auto d = std::const_pointer_cast<platform::media::FormatDescription>(description_);
        d->mediaType = platform::media::FormatDescription::mediaTypeVideo;
        d->mediaSubType = platform::media::FormatDescription::fourCC("avc1");
        d->dimensions = {stream.width, stream.height};
    }
    bool isReading() const override { return reading_; }
    std::shared_ptr<platform::media::SampleBuffer> copyNextSampleBuffer() override
    {
        if (!reading_ || next_ >= end_) {
            reading_ = false;
            return nullptr;
        }
        {
            std::lock_guard guard(log_->mutex);
            ++log_->samplesRead;
        }
        platform::media::SampleBuffer::Contents c;
        c.presentationTimeStamp = MediaTime::make(next_, stream_.fps);
        c.decodeTimeStamp = c.presentationTimeStamp;
        c.duration = MediaTime::make(1, stream_.fps);
        c.formatDescription = description_;
        c.isSync = next_ % stream_.gop == 0;
        ++next_;
        return std::make_shared<platform::media::SampleBuffer>(std::move(c));
    }
    void cancelReading() override { reading_ = false; }
    MediaTime frameDuration() const override { return MediaTime::make(1, stream_.fps); }

private:
    FakeStream stream_;
    int next_;
    int end_;
    bool reading_ = true;
    std::shared_ptr<const platform::media::FormatDescription> description_;
    std::shared_ptr<FakeLog> log_;
};

// Hands out a picture for every fully decoded sample, at once, by its time.
class FakeDecoder final : public LumivexFeature::ScrubVideoDecoder {
public:
    explicit FakeDecoder(std::shared_ptr<FakeLog> log, FakeStream stream = {})
        : log_(std::move(log))
        , stream_(stream)
    {
    }
    std::vector<Frame> decode(const platform::media::SampleBuffer& sample, DecodeMode mode) override
    {
        std::lock_guard guard(log_->mutex);
        log_->decodes.push_back({sample.presentationTimeStamp(), mode});
        if (mode != DecodeMode::full)
            return {};
        Frame frame;
        frame.imageBuffer = platform::media::PixelBuffer::make(
            platform::media::kPixelFormatBGRA, stream_.pictureWidth, stream_.pictureHeight);
        frame.presentationTimeStamp = sample.presentationTimeStamp();
        log_->pictures.emplace_back(frame.imageBuffer.get(), frame.presentationTimeStamp);
        return {frame};
    }
    std::vector<Frame> finishDelayedFrames() override { return {}; }
    void flush() override
    {
        std::lock_guard guard(log_->mutex);
        ++log_->flushes;
    }
    void setOutputSize(int width, int height) override
    {
        std::lock_guard guard(log_->mutex);
        log_->outputSizes.emplace_back(width, height);
    }

private:
    std::shared_ptr<FakeLog> log_;
    FakeStream stream_;
};

class FakeMedia final : public LumivexFeature::ScrubMediaSource {
public:
    FakeMedia(FakeStream stream, std::shared_ptr<FakeLog> log)
        : stream_(stream)
        , log_(std::move(log))
    {
    }
    std::unique_ptr<LumivexFeature::ScrubSampleReader> makeReader(
        const std::shared_ptr<const platform::media::Asset>&, const platform::MediaTimeRange& range) override
    {
        {
            std::lock_guard guard(log_->mutex);
            log_->readers.push_back(range);
        }
        // Like the real reader: start at the key frame at or before the range start.
        const double startSeconds = range.start.seconds();
        int first = static_cast<int>(startSeconds * stream_.fps + 1e-9);
        first -= first % stream_.gop;
        int end = stream_.frameCount;
        if (range.duration.isNumeric()) {
            const double endSeconds = startSeconds + range.duration.seconds();
            end = std::min(end, static_cast<int>(std::ceil(endSeconds * stream_.fps - 1e-9)));
        }
        return std::make_unique<FakeReader>(stream_, first, end, log_);
    }
    std::unique_ptr<LumivexFeature::ScrubVideoDecoder> makeDecoder(const platform::media::FormatDescription&) override
    {
        {
            std::lock_guard guard(log_->mutex);
            ++log_->sessions;
        }
        return std::make_unique<FakeDecoder>(log_, stream_);
    }

private:
    FakeStream stream_;
    std::shared_ptr<FakeLog> log_;
};

} // namespace scrubtest
