#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Media/AssetTrack.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SampleBuffer.h"

namespace platform::media {

class Asset;

namespace detail {
struct ReaderState;
}

// Decoded pictures: 'BGRA', '420v' (NV12, video range) or 'y420'.
struct VideoOutputSettings {
    FourCharCode pixelFormat = kPixelFormatBGRA;
};

// Linear PCM at the source's rate and channel count: 32-bit float or 16-bit
// integer, little-endian, interleaved or not.
struct AudioOutputSettings {
    std::uint32_t bitDepth = 32;
    bool isFloat = true;
    bool isBigEndian = false;
    bool isNonInterleaved = false;

    // The sample layout these settings ask for; nothing when unsupported.
    std::optional<LinearPCMFormat::SampleType> sampleType() const;
};

// No settings (samples as stored), picture settings or PCM settings.
using OutputSettings = std::variant<std::monostate, VideoOutputSettings, AudioOutputSettings>;

// One output of an asset reader. Outputs are made for an asset's tracks, added
// to a reader before it starts, and then hand out sample buffers in order
// until the end of the reader's time range. After the end, a failure or a
// cancellation, copyNextSampleBuffer returns nullptr.
//
// Each output reads the file on its own (its own demuxer and decoders), so
// several outputs of one reader may be read from different threads; calls on
// one output are serialised.
class AssetReaderOutput {
public:
    virtual ~AssetReaderOutput();
    AssetReaderOutput(const AssetReaderOutput&) = delete;
    AssetReaderOutput& operator=(const AssetReaderOutput&) = delete;

    MediaType mediaType() const { return mediaType_; }

    // Kept for the platform's interface: samples handed out never share
    // memory with the reader, so copying or not makes no difference.
    void setAlwaysCopiesSampleData(bool copies) { alwaysCopies_ = copies; }
    bool alwaysCopiesSampleData() const { return alwaysCopies_; }

    // The next sample; nullptr at the end, on failure, after cancellation and
    // before the reader started. A failure sets the reader's status and error.
    std::shared_ptr<SampleBuffer> copyNextSampleBuffer();

protected:
    explicit AssetReaderOutput(MediaType mediaType);

    // The tracks this output reads (all of one asset).
    virtual std::vector<std::shared_ptr<AssetTrack>> sourceTracks() const = 0;
    // Whether the output can work for this reader (settings valid, codecs
    // decodable); checked when it is added.
    virtual bool isUsable() const = 0;
    // Opens the file and positions at the reader's time range; the failure
    // otherwise. Called once, by startReading.
    virtual std::optional<PlatformError> open(const std::shared_ptr<detail::ReaderState>& state) = 0;
    // The next sample; nullptr and no error at the end; nullptr and an error
    // on failure.
    virtual std::shared_ptr<SampleBuffer> next(std::optional<PlatformError>& error) = 0;

    // The reader's shared state (time range, cancellation flag).
    const std::shared_ptr<detail::ReaderState>& state() const { return state_; }

private:
    friend class AssetReader;

    MediaType mediaType_;
    bool alwaysCopies_ = true;
    std::shared_ptr<detail::ReaderState> state_;  // set when added to a reader
    std::mutex readMutex_;                        // serialises copyNextSampleBuffer
    bool opened_ = false;
    bool finished_ = false;
};

} // namespace platform::media
