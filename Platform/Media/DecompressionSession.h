#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "Platform/Foundation/MediaTime.h"
#include "Platform/Media/FormatDescription.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SampleBuffer.h"

namespace platform::media {

namespace detail {
struct DecompressionState;
}

// Decodes compressed video samples (as a passthrough output hands them out)
// into pixel buffers, in software.
//
// Decoding is synchronous: decode() submits one sample and returns the
// pictures that became ready because of it. The decoder reorders, so a
// sample may yield no picture yet, and the pictures returned may belong to
// earlier samples: each picture carries its own presentation time. Consume
// every picture returned. At the end of a run of samples, finishDelayedFrames()
// hands out the pictures still held; flush() drops them instead (before
// jumping to another key frame).
//
// By default the decoder's threads work within one picture (slices), never
// across pictures, so a picture is ready as soon as the codec's reordering
// allows. With `frameThreads` the threads also decode several pictures at
// once: a run of samples decodes several times faster, but each picture comes
// out a few samples later (finishDelayedFrames() still hands out the rest).
// One session is used from one thread at a time.
class DecompressionSession {
public:
    enum class DecodeMode {
        full,                   // decode and hand out the picture
        withoutOutput,          // decode (keeping references) but hand out no picture for this sample
        discardIfNonReference,  // skip the sample when no other picture refers to it
        referenceOnly,          // skip it when no other picture refers to it, else decode it without output
    };

    struct Attributes {
        FourCharCode pixelFormat = kPixelFormatBGRA;  // 'BGRA', '420v' or 'y420'
        int width = 0;   // 0: the picture's own size
        int height = 0;
        bool frameThreads = false;  // decode several pictures at once (see above)
        int threadCount = 0;        // 0: the decoder's own choice
    };

    struct Frame {
        std::shared_ptr<PixelBuffer> imageBuffer;
        MediaTime presentationTimeStamp = MediaTime::invalid;
        MediaTime duration = MediaTime::invalid;
    };

    struct DecodeResult {
        int status = 0;  // 0, or the decoder's (negative) error for this sample
        std::vector<Frame> frames;
    };

    // Throws a platform error when the description has no decoder
    // configuration, no decoder exists for it, or the attributes ask for an
    // unsupported format or size.
    static std::unique_ptr<DecompressionSession> make(const FormatDescription& description, Attributes attributes);
    static std::unique_ptr<DecompressionSession> make(const FormatDescription& description)
    {
        return make(description, Attributes {});
    }

    // Whether every sample of the description is a picture of its own, decoded
    // without any other (intra-frame codecs: ProRes, DNxHD/HR, Motion JPEG,
    // PNG, TIFF…). For these, frame threads only delay each picture: one
    // picture never needs another.
    static bool samplesStandAlone(const FormatDescription& description);

    ~DecompressionSession();
    DecompressionSession(const DecompressionSession&) = delete;
    DecompressionSession& operator=(const DecompressionSession&) = delete;

    const FormatDescription& formatDescription() const { return description_; }
    const Attributes& attributes() const { return attributes_; }
    // Whether samples of this description can go to this session.
    bool canAcceptFormatDescription(const FormatDescription& description) const;

    // The size later pictures are made at (0 × 0: their own), as `width` and
    // `height` of the attributes; pictures still inside the decoder come out
    // at the new size. Ignored when not a size the attributes accept.
    void setOutputSize(int width, int height);

    DecodeResult decode(const SampleBuffer& sample, DecodeMode mode = DecodeMode::full);
    std::vector<Frame> finishDelayedFrames();
    void flush();
    // How many pictures the codec has made so far, those of samples decoded
    // without output included (samples it skipped made none).
    std::uint64_t picturesDecoded() const;

private:
    DecompressionSession(FormatDescription description, Attributes attributes);

    FormatDescription description_;
    Attributes attributes_;
    std::unique_ptr<detail::DecompressionState> state_;
};

} // namespace platform::media
