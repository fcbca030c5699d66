#pragma once

// Private building blocks of the asset reader's outputs: the reader's shared
// state, a packet source for one stream of a file, and decoded picture and
// audio sources trimmed to the reader's time range. Not part of the module's
// interface.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Media/AssetReader.h"
#include "Platform/Media/AssetTrack.h"
#include "Platform/Media/FFmpegSupport.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SampleBuffer.h"

namespace platform::media::detail {

struct ReaderState {
    std::shared_ptr<const Asset> asset;
    std::atomic<bool> cancelled {false};

    mutable std::mutex mutex;
    AssetReader::Status status = AssetReader::Status::unknown;
    std::optional<PlatformError> error;
    MediaTimeRange timeRange {MediaTime::zero, MediaTime::positiveInfinity};
    std::size_t outputCount = 0;  // the reader owns the outputs; they own this state
    std::size_t finishedOutputs = 0;

    bool isReading() const;
    MediaTimeRange range() const;
    // A reading reader becomes failed with the error (the first one counts).
    void fail(const PlatformError& error);
    // One output reached its end; the last one completes the reader.
    void outputFinished();
};

// The reader's range in one stream's timestamps (container start included).
struct StreamRange {
    std::optional<std::int64_t> start;  // none: from the beginning
    std::optional<std::int64_t> end;    // exclusive; none: to the end
};
StreamRange streamRange(const MediaTimeRange& range, const AVStream* stream, std::int64_t zero);

class DemuxerFacts;

// How many packet sources have analysed their file's streams (process-wide).
std::uint64_t streamAnalyses();
// How many video decoders readers have opened (process-wide).
std::uint64_t videoDecoderOpens();

// The packets of one stream of a file, read through a demuxer of its own.
class PacketSource {
public:
    // `known`, what an asset of the file found analysing its streams, spares
    // the analysis where the file's header states every stream.
    std::optional<PlatformError> open(const std::string& path, int streamIndex, const std::atomic<bool>* cancelled,
                                      const DemuxerFacts* known = nullptr);
    // Positions so the next packet is the key frame at or before `start`.
    std::optional<PlatformError> positionAtKeyFrameBefore(std::int64_t start);
    // 0 with a packet of the stream, AVERROR_EOF at the end, another error on
    // failure (data missing at the end of the file counts as failure).
    int read(AVPacket* packet);
    // The next read gives `packet` (taken over) again.
    void putBack(AVPacket* packet);
    // The timestamp of the first key frame the stream's index lists at or
    // after `timestamp`; none when it lists none there. Reads nothing.
    std::optional<std::int64_t> indexedKeyFrameFrom(std::int64_t timestamp) const;

    AVFormatContext* format() const { return format_.get(); }
    AVStream* stream() const { return format_->streams[index_]; }
    std::int64_t zero() const { return zero_; }

private:
    bool dataMissingAtEnd() const;
    // The code a read that ended with `code` gives: a read error of the
    // system or a file that became shorter since it was opened wins.
    int readingEnded(int code) const;
    bool keepShortPCMRead(AVPacket* packet) const;
    void seekToBeginning(std::int64_t first);

    FormatContextPtr format_;
    int index_ = 0;
    std::int64_t zero_ = 0;
    std::int64_t openedSize_ = -1;
    PacketPtr pending_;
    bool hasPending_ = false;
};

// What PacketSource::read gives when the file became shorter while it was read.
inline constexpr int fileShrankWhileRead = FFERRTAG('S', 'H', 'R', 'K');

PlatformError readFailure(int code);

// What the track's asset found analysing its file's streams; nullptr once
// the asset is gone.
std::shared_ptr<const DemuxerFacts> demuxerFactsOf(const AssetTrack& track);

// The description of the linear PCM an audio output hands out.
std::shared_ptr<const FormatDescription> linearPCMDescription(const LinearPCMFormat& pcm);

// Decoded pictures of one video track in presentation order, from the
// picture shown at the range's start to the last one starting before its end.
class VideoFrameSource {
public:
    std::optional<PlatformError> open(const std::string& path, const AssetTrack& track,
                                      const MediaTimeRange& range, const std::atomic<bool>* cancelled);
    // The next picture; nullptr at the end or on failure (error set).
    FramePtr next(std::optional<PlatformError>& error);
    // While `*flag` holds, pictures no other refers to are not decoded.
    void setSkipNonReference(const std::atomic<bool>* flag) { skipNonReference_ = flag; }
    // Counts the pictures decoded: a reader still making progress towards
    // its next picture is told from one that is stuck.
    void setProgressCounter(std::atomic<std::int64_t>* counter) { progress_ = counter; }
    // Leaves out everything up to the first key frame starting at or after
    // `time` (from the media's zero) and goes on from that key frame, whose
    // time it gives. Nothing, and nothing changed, when the stream's index
    // lists no key frame there.
    std::optional<MediaTime> skipToKeyFrameFrom(const MediaTime& time, std::optional<PlatformError>& error);
    // The time of the key frame skipToKeyFrameFrom(time) would go on from,
    // as the stream's index lists it; nothing read, nothing changed.
    std::optional<MediaTime> keyFrameFrom(const MediaTime& time) const;

    AVStream* stream() const { return packets_.stream(); }
    std::int64_t zero() const { return packets_.zero(); }
    // Presentation time of a picture, from the media's zero.
    MediaTime timeOf(const AVFrame* frame) const;
    MediaTime durationOf(const AVFrame* frame) const;

private:
    bool decodeMore(std::optional<PlatformError>& error);
    // Moves every picture the decoder has ready to `decoded_`.
    int receiveReady();
    void countDecoded();
    // A sample the decoder failed on with `code` is left out; false (error
    // set) when the failure is not damage or too many failed in a row.
    bool leaveOutDamaged(int code, std::optional<PlatformError>& error);

    PacketSource packets_;
    CodecContextPtr decoder_;
    PacketPtr packet_;
    StreamRange range_;
    MediaTime fallbackDuration_ = MediaTime::invalid;
    const std::atomic<bool>* cancelled_ = nullptr;
    const std::atomic<bool>* skipNonReference_ = nullptr;
    std::atomic<std::int64_t>* progress_ = nullptr;
    // The latest start of a packet at or before the range's start: a
    // picture before it is not the one shown at the start, so one that
    // nothing refers to need not be decoded.
    std::optional<std::int64_t> latestBeforeStart_;
    std::deque<FramePtr> decoded_;
    FramePtr held_;           // latest picture at or before the start
    int damagedInARow_ = 0;   // samples failed since the last picture
    bool startReached_ = false;
    bool draining_ = false;
    bool ended_ = false;
    // A read that failed (data missing, a damaged packet) ends the source
    // once the pictures already sent to the decoder have come out.
    std::optional<PlatformError> readError_;
};

// Decoded audio of one track converted to a sample format, rate and channel
// layout, in contiguous runs trimmed to the range.
class AudioFrameSource {
public:
    AudioFrameSource() = default;
    ~AudioFrameSource();
    AudioFrameSource(const AudioFrameSource&) = delete;
    AudioFrameSource& operator=(const AudioFrameSource&) = delete;

    struct Target {
        AVSampleFormat format = AV_SAMPLE_FMT_FLTP;
        int sampleRate = 0;              // 0: the source's
        int channelCount = 0;            // 0: the source's
    };
    struct Run {
        std::vector<std::uint8_t> data;  // planar: channel runs back to back
        std::int64_t frames = 0;
        std::int64_t position = 0;       // first frame, in samples at the target rate from the media's zero
    };

    std::optional<PlatformError> open(const std::string& path, const AssetTrack& track, const MediaTimeRange& range,
                                      Target target, const std::atomic<bool>* cancelled);
    // The next run; false at the end or on failure (error set).
    bool next(Run& run, std::optional<PlatformError>& error);

    int sampleRate() const { return target_.sampleRate; }
    int channelCount() const { return target_.channelCount; }
    AVSampleFormat sampleFormat() const { return target_.format; }
    std::optional<std::int64_t> startPosition() const { return startPosition_; }

private:
    bool convert(const AVFrame* frame, Run& run, std::optional<PlatformError>& error);
    // As for pictures; the sound of a packet left out becomes silence of its
    // length, so what follows keeps its time.
    bool leaveOutDamaged(int code, const AVPacket* packet, std::optional<PlatformError>& error);
    // The silence owed for packets left out, as a run; false when none is owed.
    bool takeSilence(Run& run);

    PacketSource packets_;
    CodecContextPtr decoder_;
    PacketPtr packet_;
    FramePtr frame_;
    SwrPtr resampler_;
    int resamplerFormat_ = -1;
    int resamplerRate_ = 0;
    AVChannelLayout resamplerLayout_ {};
    AVChannelLayout targetLayout_ {};
    Target target_;
    const std::atomic<bool>* cancelled_ = nullptr;
    std::optional<std::int64_t> startPosition_;  // range start in target samples
    std::optional<std::int64_t> endPosition_;
    std::optional<std::int64_t> nextPosition_;
    std::int64_t silenceOwed_ = 0;  // target samples of packets left out
    bool frameWaiting_ = false;     // a decoded frame in `frame_` waits for the silence before it
    int damagedInARow_ = 0;
    bool draining_ = false;
    bool flushed_ = false;
    bool ended_ = false;
    // As for pictures: the sound already read plays before a read failure ends it.
    std::optional<PlatformError> readError_;
};

// Converts decoded pictures into pixel buffers of one format and size.
class PictureConverter {
public:
    // nullptr when the picture cannot be converted.
    std::shared_ptr<PixelBuffer> convert(const AVFrame* frame, FourCharCode format, int width, int height);

private:
    // Half of a video-range planar 4:2:0 picture of even size, in that layout.
    std::shared_ptr<PixelBuffer> halve(const AVFrame* frame, int space);

    SwsPtr scaler_;
    int srcFormat_ = -1, srcWidth_ = 0, srcHeight_ = 0, dstWidth_ = 0, dstHeight_ = 0;
    int colorSpace_ = -1, colorRange_ = -1;
    YCbCrMatrix matrix_ = YCbCrMatrix::unspecified;
    FourCharCode dstFormat_ = 0;
    std::shared_ptr<PixelBufferPool> pool_;
};

// The silence owed for packets left out, `owed` samples at `sampleRate`,
// with `duration` ticks of `timeBase` more: a damaged file may state any
// duration, so a count beyond the 64-bit range (or one the conversion cannot
// give) stays at its largest value instead of overflowing.
std::int64_t addOwedSilence(std::int64_t owed, std::int64_t duration, AVRational timeBase, int sampleRate);

} // namespace platform::media::detail
