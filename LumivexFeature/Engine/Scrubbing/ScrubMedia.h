#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Foundation/MediaTime.h"
#include "Platform/Media/DecompressionSession.h"
#include "Platform/Media/FormatDescription.h"
#include "Platform/Media/SampleBuffer.h"

namespace platform::media {
class Asset;
}

namespace LumivexFeature {

// What the scrub decoder needs of a reader: compressed samples of the first
// video track, in decode order, from a keyframe.
class ScrubSampleReader {
public:
    virtual ~ScrubSampleReader() = default;
    virtual bool isReading() const = 0;
    virtual std::shared_ptr<platform::media::SampleBuffer> copyNextSampleBuffer() = 0;
    virtual void cancelReading() = 0;
    // The track's frame period; invalid when unknown.
    virtual platform::MediaTime frameDuration() const = 0;
};

// One decompression session: synchronous, every picture carries its own time.
class ScrubVideoDecoder {
public:
    using Frame = platform::media::DecompressionSession::Frame;
    using DecodeMode = platform::media::DecompressionSession::DecodeMode;
    virtual ~ScrubVideoDecoder() = default;
    virtual std::vector<Frame> decode(const platform::media::SampleBuffer& sample, DecodeMode mode) = 0;
    virtual std::vector<Frame> finishDelayedFrames() = 0;
    virtual void flush() = 0;
    // Pictures made from now on at this size (0 × 0: their own).
    virtual void setOutputSize(int /*width*/, int /*height*/) {}
    // How many pictures were decoded so far, handed out or not (0: not known).
    virtual std::uint64_t picturesDecoded() const { return 0; }
};

// Makes readers and decoders; the default one uses the media framework.
class ScrubMediaSource {
public:
    virtual ~ScrubMediaSource() = default;
    // A reader of the asset's first video track over the range; nullptr after
    // logging the reason when none can be made or started.
    virtual std::unique_ptr<ScrubSampleReader> makeReader(
        const std::shared_ptr<const platform::media::Asset>& asset, const platform::MediaTimeRange& range) = 0;
    // A decoder for the description, keeping pictures in the decoder's own
    // layout; nullptr after logging when none can be made.
    virtual std::unique_ptr<ScrubVideoDecoder> makeDecoder(const platform::media::FormatDescription& description) = 0;
    // Whether every sample of the asset's first video track is a picture of
    // its own (an intra-frame codec), so that any one picture costs one
    // sample to decode again.
    virtual bool samplesStandAlone(const std::shared_ptr<const platform::media::Asset>& /*asset*/) { return false; }

    static std::shared_ptr<ScrubMediaSource> makeDefault();
};

} // namespace LumivexFeature
