#pragma once

#include "qvr-ffmpeg-core/src/decoder/DecodedFrame.h"
#include "qvr-ffmpeg-core/src/decoder/DecoderConfig.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;
struct SwrContext;
struct AVChannelLayout;
struct AVIOContext;
struct AVDictionary;

namespace qvr_ffmpeg_core::decoder {

// One entry of the keyframe index: time relative to the media start, and the
// packet's byte position.
struct KeyframeEntry {
    int64_t ptsUs = 0;
    int64_t pos = 0;
    int64_t streamPts = 0; // the packet's own timestamp, for exact repositioning
};

// Converts a stream timestamp to microseconds (ts * num * 1e6 / den,
// truncated toward zero), saturating instead of overflowing. A denominator
// of 0 returns the timestamp unchanged.
int64_t pts_to_us(int64_t ts, AVRational tb);

// a * b / c for non-negative a and positive b and c, the division truncating
// (integer division, not FFmpeg's default rounding to nearest); a result
// beyond the 64-bit range saturates.
int64_t mul_div_trunc(int64_t a, int64_t b, int64_t c);

// The decoding context on one media file: demuxer, the best video and audio
// streams with their decoders, the scaler to the output pixel format and the
// resampler to packed float stereo at 48 kHz. Not thread-safe: one thread at
// a time. Errors are thrown as error::Error.
class FFmpegContext {
public:
    static constexpr int kMaxPacketsPerCall = 500;
    static constexpr int64_t kScanMark = -999999999999;
    static constexpr size_t kKeyframeIndexLimit = 2000;
    // Bytes of decoded pictures kept (in the decoder's own format) around the
    // current position, so that steps back and forth are answered without
    // decoding the GOP again: about 80 pictures at 1080p, 20 at 4K.
    static constexpr size_t kDefaultPictureBudget = size_t{256} << 20;
    // The share of that budget the sequential read keeps behind the picture
    // it handed out (about 18 pictures at 1080p): playback decodes some six
    // pictures ahead of the one on screen, and the steps back right after a
    // pause must still find theirs kept (about ten). No more than that: each
    // picture held while reading on makes the decoder take fresh memory for
    // a later one instead of reusing a freed picture's, and faulting in that
    // memory cost more than decoding.
    static constexpr size_t kSequentialBudgetShare = 4;
    // Whatever that share holds, the sequential read keeps at least this many
    // pictures behind the one it handed out last, as long as they fit the
    // whole budget: a player has that many read past the picture on screen
    // (six ready, one in hand, one under way) when it pauses, and plays
    // again from the picture on screen. Kept, that picture starts the play
    // without decoding its GOP again from the key frame; large pictures (ten
    // 4K pictures at 10 bits fill the budget) would otherwise leave only two
    // or three behind.
    static constexpr ptrdiff_t kPlayedAheadPictures = 8;
    // Without a keyframe index, how far ahead of the current position a
    // target may lie for decoding on to it rather than repositioning.
    static constexpr int64_t kForwardReachUs = 5000000;
    // How many bytes any read of the file (playback, seeks, the passes over
    // the whole file) takes from it without being handed a single packet
    // before the rest is taken for no data: the end of the file. Twice the
    // largest packet real files carry (an uncompressed 8K picture at 16
    // bits with alpha is 265 MB); a container's resync over such a run
    // costs a few seconds. Counted in bytes read, so a demuxer that seeks
    // over a gap (a non-interleaved file) is not cut short.
    static constexpr int64_t kScanGapBytes = int64_t{512} << 20;
    // Once the file is open its pictures' sizes are known, and the bound
    // becomes twice the largest picture it could carry uncompressed (16 bits
    // a channel with alpha), never less than this: a file of small pictures
    // that runs into zeros then ends within a second or two (a container
    // resyncs over zeros at some 50 MB/s), not after half a gigabyte.
    static constexpr int64_t kSmallestGapBytes = int64_t{64} << 20;
    // The bound for the streams of `input`: kScanGapBytes when a picture's
    // size is not known.
    static int64_t read_gap_bound_for(const AVFormatContext* input);
    // The bound the contexts opened from now on start with (tests lower it
    // to keep their files small); kScanGapBytes unless set.
    static void set_default_read_gap_bound(int64_t bytes);
    static int64_t default_read_gap_bound();
    // While someone waits to move the position (a seek, a pause), a read
    // need not run on to the bound: one that has gone this far without a
    // packet ends as at the end. Whatever it was reading (at worst one huge
    // uncompressed picture) is read again from wherever the position goes.
    static constexpr int64_t kLongReadBytes = int64_t{16} << 20;

    // Opens `path` (local files only); with a held file in the configuration,
    // that file, under the name `path` (what a playlist names is looked for
    // beside it).
    // A set `interrupt` flag makes the opening give up (error) instead of
    // reading on, and becomes the context's interrupt flag (set_interrupt).
    static std::unique_ptr<FFmpegContext> open(const std::string& path, const DecoderConfig& config,
                                               const std::atomic<bool>* interrupt = nullptr);
    ~FFmpegContext();
    FFmpegContext(const FFmpegContext&) = delete;
    FFmpegContext& operator=(const FFmpegContext&) = delete;

    // Sequential decoding. The pictures of the sequential read are made no
    // larger than the playback size limit (when one is set), in the same pass
    // as their conversion; seeks and frame requests give full-size pictures.
    std::optional<DecodedFrame> decode_next_frame();
    // The next picture of the sequential read, decoded but not converted (a
    // picture that will not be shown); its time, or nothing at the end.
    std::optional<int64_t> skip_next_frame();
    // The largest picture the sequential read hands out (0 x 0: no limit).
    void set_playback_size_limit(uint32_t width, uint32_t height);
    // Whether pictures no other picture refers to are left undecoded (the
    // sequential read then passes over them).
    void set_skip_non_reference(bool skip);
    bool skips_non_reference() const { return skipNonReference_; }
    // Moves the sequential picture read on to the first key frame at or after
    // `targetUs` without moving the sound: the pictures before it are dropped
    // undecoded, the sound's packets read on the way are kept for it. The key
    // frame's time, or nothing when the stream has none there (the picture
    // read is then at its end).
    std::optional<int64_t> skip_to_keyframe(int64_t targetUs);
    // The time of the key frame skip_to_keyframe(targetUs) would go to, as
    // the keyframe index (else the demuxer's index) lists it, moving no read;
    // nothing when the index lists none there.
    std::optional<int64_t> keyframe_from(int64_t targetUs) const;
    std::optional<DecodedAudioFrame> decode_next_audio_frame();
    std::optional<DecodedFrame> receive_frame();
    std::optional<DecodedAudioFrame> receive_audio_frame();

    // Repositioning. Targets are times relative to the media start.
    void seek(int64_t targetUs);
    void seek_to_byte_position(int64_t pos);
    // The picture shown at the target: the last one whose time is at or
    // before the target, or less than half a tick of the video stream's time
    // base after it (see tickReachUs).
    std::optional<DecodedFrame> seek_precise(int64_t targetUs);
    // Positions so that decoding forward reaches the target: at a key frame
    // whose first picture starts at or before the target (keyframe index when
    // there is one, else the timestamp seek), stepping back when a position
    // turns out to start late. The first picture is decoded to check this and
    // is handed out by the next decode. With `leaveOut`, a far target is
    // approached decoding only what the pictures kept need (see Approach).
    void position_for(int64_t targetUs, bool leaveOut = true);
    uint32_t prime_audio_after_seek();
    // The picture for a frame request: the first picture, in presentation
    // order, within the tolerance of the time or after time + tolerance
    // (nothing at the end of the stream). Answered from the kept pictures
    // when they hold it, else by decoding on from the current position when
    // the time is near (within ten tolerances, or before the next key
    // frame), else from a key frame before it.
    std::optional<DecodedFrame> frame_at(int64_t timeUs, int64_t toleranceUs);
    // The time of the picture frame_at would give, found the same way (the
    // decoder ends at it), but not converted: a walk over pictures learns
    // their order without making pictures it will not show.
    std::optional<int64_t> picture_time_at(int64_t timeUs, int64_t toleranceUs);

    // Steps walking back: the run of pictures just before the first kept one
    // is decoded ahead of the walk, a slice a call, in the time between
    // steps, and joins the kept ones when complete, so that the step past
    // the first kept picture finds its picture decoded. A slice is one
    // picture, but the first after a step is that step's share of the run
    // still to decode. The run leaves the pictures the walk has just passed
    // a share of the budget, and stays as it stands while the walk heads
    // forward; a walk forward past the kept pictures may have the decoder
    // placed after them here (see prepareAhead). False when there is nothing
    // (more) to do: the walk is not heading back, the run waits for the walk
    // to free room, or the run is complete.
    bool prefetch_behind();
    // Whether a run behind the kept pictures is being decoded.
    bool prefetching_behind() const { return behind_.active; }

    // Bytes of decoded pictures kept for steps; at least the current picture
    // and the ones decoded after it are always kept.
    void set_picture_budget(size_t bytes)
    {
        abandonBehind();
        storeBudget_ = bytes;
        evictBeforeCursor();
    }
    size_t kept_picture_bytes() const { return storeBytes_; }
    size_t kept_pictures() const { return store_.size(); }
    // A flag that, once set, makes a seek or frame request that is decoding
    // towards its target give up before the next picture (no picture), and
    // a pass over the whole file (keyframe index, duration scan) give up at
    // its next read. With `cutsReads` it also ends every read at once, as at
    // the end of the file: for a context whose work is given up for good.
    void set_interrupt(const std::atomic<bool>* flag, bool cutsReads = false)
    {
        interrupt_ = flag;
        cutsReads_ = flag && cutsReads;
    }

    // The bound on bytes read without a packet (see kScanGapBytes). Once a
    // read reaches it, every read ends as at the end of the file until the
    // next repositioning.
    void set_read_gap_bound(int64_t bytes) { readGapBound_ = bytes > 0 ? bytes : kScanGapBytes; }
    int64_t read_gap_bound() const { return readGapBound_; }
    // A flag that, while set, ends a read past kLongReadBytes without a
    // packet as the bound does.
    void set_long_read_cut(const std::atomic<bool>* flag) { longReadCut_ = flag; }
    bool read_gap_reached() const { return readCut_; }

    // Keyframe index (built by the decoder's preparation). A run of the
    // read-gap bound that yields no packet (a zero-filled tail of a file
    // allocated ahead of its download) ends the index there; an
    // interruption ends it with an error. Either way the entries found so
    // far are kept.
    size_t build_keyframe_index();
    const std::optional<std::vector<KeyframeEntry>>& keyframe_index() const { return keyframeIndex_; }
    bool keyframe_index_truncated() const { return keyframeIndexTruncated_; }
    // The shortest time between two pictures' times met while the keyframe
    // index was built, in the video stream's time base; 0 when not known.
    int64_t smallest_picture_step() const { return smallestPictureStep_; }

    // Facts fixed at opening.
    std::optional<int> video_stream_index() const { return videoStream_; }
    std::optional<int> audio_stream_index() const { return audioStream_; }
    bool has_video_decoder() const { return videoDec_ != nullptr; }
    bool has_audio_decoder() const { return audioDec_ != nullptr; }
    bool has_resampler() const { return swr_ != nullptr; }
    bool has_scaler() const { return sws_ != nullptr; }
    int64_t duration_us() const { return durationUs_; }
    double frame_rate() const { return frameRate_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t output_sample_rate() const { return outputSampleRate_; }
    uint32_t output_channels() const { return outputChannels_; }
    uint32_t source_sample_rate() const { return sourceSampleRate_; }
    uint32_t source_channels() const { return sourceChannels_; }
    uint8_t output_pixel_format() const { return outputPixelFormat_; }
    AVRational video_time_base() const { return videoTb_; }
    AVRational audio_time_base() const { return audioTb_; }
    int64_t start_time_us() const { return startUs_; }
    uint64_t video_frame_counter() const { return videoFrameCounter_; }
    // Pictures received from the video decoder since opening (never reset).
    uint64_t pictures_received() const { return picturesReceived_; }
    uint64_t audio_frame_counter() const { return audioFrameCounter_; }
    size_t audio_queue_size() const { return audioQueue_.size(); }
    size_t video_queue_size() const { return videoQueue_.size(); }
    // Rate and channels of the audio blocks handed out.
    uint32_t reported_sample_rate() const { return swr_ ? outputSampleRate_ : sourceSampleRate_; }
    uint32_t reported_channels() const { return swr_ ? outputChannels_ : sourceChannels_; }

    AVFormatContext* input() const { return input_; }
    AVCodecContext* video_decoder() const { return videoDec_; }

private:
    FFmpegContext() = default;

    void openVideo(const DecoderConfig& config);
    void openAudio();
    void computeDuration();
    void computeFrameRate();
    void scanElementaryStream();
    // A pass over the whole file, its reads watched by the I/O interrupt:
    // stopped by the interrupt flag (given up at the read-gap bound as every
    // read is).
    struct Scan {
        bool active = false;
        bool stopped = false;
    };
    void beginScan();
    void endScan();
    // The run of bytes read without a packet starts again: a packet came,
    // or the reading position is about to move (a seek).
    void rearmReadGap();
    // One pass, begun when made and ended however the pass is left.
    struct ScanPass {
        explicit ScanPass(FFmpegContext& context) : ctx(context) { ctx.beginScan(); }
        ~ScanPass() { ctx.endScan(); }
        ScanPass(const ScanPass&) = delete;
        ScanPass& operator=(const ScanPass&) = delete;
        FFmpegContext& ctx;
    };
    // The pass's next packet: false once it is stopped, given up, or the
    // reads have ended.
    bool scanNext(AVPacket* pkt);
    static int ioInterrupt(void* opaque);
    void createResampler(const AVChannelLayout& inLayout, int inFormat, int inRate);
    void flushAfterPositioning();
    void positionAtKeyframe(const KeyframeEntry& entry, int64_t targetUs);
    // The file's reading position is about to move: what was read before it
    // says nothing of what is read after it.
    void readMoved();
    // Playing again from kept picture `i` that the read has passed (or that
    // the sound has): the pictures after it are kept or still to come from
    // the decoder as they are, and only the sound's read goes back, to the
    // key frame before the picture, re-reading the packets from there
    // without sending the pictures' packets already read to the decoder
    // again. notTried when that cannot be done with certainty (nothing
    // moved); failed when the reading position moved but could not be placed
    // (a full repositioning must follow).
    enum class Resume { done, notTried, failed };
    Resume resumeSoundAt(size_t i);
    void drainResampler();
    // The sound starts anew (its decoder was flushed): the resampler is
    // drained and its placement on the file's time forgotten.
    void restartSound();
    void clearQueues();
    // The next block the audio decoder gives, as it comes (nothing: none
    // this call, or the end).
    std::optional<DecodedAudioFrame> decodeAudioBlock();
    // Places a decoded block on the file's time (see SoundPlacement): into
    // soundReady_, with silence before it when sound was lost, or held.
    void placeSound(DecodedAudioFrame block);
    void releaseHeldSound(bool continued);
    void queueSilence(int64_t fromUs, int64_t lengthUs);
    // The next packet of the file into `pkt`; false at the end of the file or
    // once reads keep failing (a failed read or a few are passed over).
    // Which of the two it was is kept in readEnd_.
    bool readPacket(AVPacket* pkt);
    // Why reading stopped at the end of the file's data: the data ended, or
    // a read failed short of it (the system refused a read, or the file
    // became shorter than it was when opened).
    int readEndCode(int code) const;
    // Throws when the last read that found no packet failed rather than
    // reached the end of the data.
    void throwIfReadFailed() const;
    void pushQueue(std::deque<AVPacket*>& q, AVPacket* pkt, const char* what);
    int64_t relative(int64_t absUs) const;
    int64_t absolute(int64_t relUs) const;
    int64_t frameDurationUs() const;
    // Microseconds just short of half a tick of the video stream's time
    // base: a container rounds each picture's time to its nearest tick when
    // it writes it, so a picture timed up to that much after a time may
    // start at that time (a millisecond's rounding puts every third picture
    // of 120 fps a third of a millisecond after its exact time). Matroska
    // and WebM only, whose muxers round exact times so; 0 for other
    // containers, when the time base is not known or its tick is longer
    // than a millisecond.
    int64_t tickReachUs() const;
    DecodedFrame convertPicture(const AVFrame* frame, bool limited);

    // Pictures as the decoder gives them, before conversion (into picture_),
    // each counted with the video frame counter as it is received.
    bool decodeRawPicture(uint64_t& number);
    // With `damaged`, a picture the decoder fails on (other than for want
    // of memory) sets it to the failure and gives no picture instead of
    // throwing.
    bool receiveRawPicture(uint64_t& number, int* damaged = nullptr);

    // The kept pictures: consecutive pictures of the current run (since the
    // last repositioning) in presentation order. The cursor is the picture
    // handed out last; the ones after it are handed out next.
    struct StoredPicture {
        AVFrame* frame = nullptr;
        uint64_t number = 0;
        int64_t ptsUs = 0;
        size_t bytes = 0;
    };
    void resetRun();
    void appendPicture(uint64_t number); // moves picture_ into the store
    // Moves the cursor onto the picture frame_at(timeUs, toleranceUs) gives,
    // decoding what it takes; false when there is none.
    bool findPicture(int64_t timeUs, int64_t toleranceUs);
    bool pullNext();                     // a picture after the cursor, decoding one if needed
    bool stepCursor();                   // pullNext and move the cursor onto it
    // Pictures left out (nothing referred to them) leave gaps among the kept
    // pictures up to the last packet sent while they were left out: there a
    // kept picture need not be the one shown at a time, nor the one after it
    // the next picture. Before a request is answered from the kept pictures,
    // those are let go; the ones after them follow each other with none
    // missing.
    void dropPicturesBesideLeftOut();
    void evictBeforeCursor() { evictBeforeCursor(storeBudget_); }
    void evictBeforeCursor(size_t budget, ptrdiff_t keptBehind = 0);
    bool interrupted() const { return interrupt_ && interrupt_->load(std::memory_order_acquire); }
    // A slice of the run behind has received its share of pictures.
    bool sliceSpent() const { return picturesReceived_ >= sliceEnd_; }
    bool covers(size_t i, int64_t targetUs) const;
    // Whether decoding on from the last kept picture reaches the target
    // sooner than repositioning.
    bool nearAhead(int64_t targetUs, int64_t extraReachUs) const;
    // Decodes on from the cursor to the picture covering the target; its index.
    std::optional<size_t> walkTo(int64_t targetUs, int& count);
    static int64_t rawTimestamp(const AVFrame* f);
    int64_t rawPtsUs(const AVFrame* f) const;
    // Whether the picture's own packet duration shows that the next picture
    // starts after the target (so this one covers it).
    bool endsAfter(const AVFrame* f, int64_t targetUs) const;
    // The picture's length in stream ticks: its packet's duration, else the
    // nominal frame period.
    int64_t pictureTicks(const AVFrame* f) const;
    DecodedFrame finishPicture(const AVFrame* f, uint64_t number, bool limited = false);
    // One positioning attempt; whether the reading position is the start.
    bool positionOnce(size_t entry, bool useIndex, int64_t seekTargetUs, int64_t targetUs);

    // The way from a key frame to a far target. Of the pictures before the
    // ones the budget keeps, only those other pictures refer to are decoded
    // (for H.264 with B-frames about half of them): none of the rest would
    // be kept or shown. Packets from `exactFromUs` on are decoded in full;
    // the pictures kept start after the last packet whose picture may have
    // been left out (`skippedUpTo`, stream ticks), so they follow each other
    // without a gap. Ends with the first picture kept, or with any
    // repositioning.
    struct Approach {
        bool active = false;
        bool exact = false; // packets are decoded in full again
        int64_t exactFromUs = 0;
        int64_t skippedUpTo = INT64_MIN;
        int64_t targetUs = 0;
    };
    void beginApproach(int64_t targetUs);
    void endApproach();
    // Before a video packet goes to the decoder.
    void noteVideoPacket(const AVPacket* pkt);
    // The pictures of a run: those of an approach that may follow a gap are
    // passed over; a stream that ends before the approach does is decoded
    // again in full.
    bool decodeKeptPicture(uint64_t& number);

    // The kept pictures with their cursor and approach: the run steps are
    // answered from, and the run behind it while that is being decoded
    // (swapped in for each slice). A detached run's pictures are all still
    // right, but the decoder no longer stands after its last one.
    struct Run {
        std::deque<StoredPicture> store;
        size_t bytes = 0;
        ptrdiff_t cursor = -1;
        Approach approach;
        bool detached = false;
    };
    void swapRun(Run& other);
    struct Behind {
        bool active = false;
        int64_t untilUs = 0; // the first kept picture: the run ends before it
        int64_t fromUs = 0;  // the run reaches back at least this far
        bool positioned = false;
        bool waiting = false; // for room: the last slice decoded nothing
        Run run;
    };
    bool startBehind();
    // Decodes up to `pictures` pictures of the run behind, with
    // `waitForRoom` only those the budget has room for now; true when it is
    // complete.
    bool behindSlice(uint64_t pictures, bool waitForRoom);
    // The pictures of the run behind still to decode, roughly.
    uint64_t behindLeft() const;
    // Within the budget: the pictures the walk has passed go first, then the
    // earliest of the run behind.
    void fitBehind();
    void mergeBehind();
    void abandonBehind();
    // A request for `targetUs` the kept pictures do not answer: the run
    // behind is finished when it holds the target, otherwise given up.
    // Whether it was finished (and joined the kept pictures).
    bool settleBehind(int64_t targetUs);
    // Decodes again from a key frame up to the last kept picture of a
    // detached run, so that the pictures after it follow.
    bool reattach();
    void noteRequest(int64_t targetUs);
    // How many of the pictures after the one on screen and its neighbour a
    // run behind leaves kept (see kPassedBudgetShare).
    ptrdiff_t passedKept() const;
    // A walk forward on a detached run whose last kept picture lies just
    // before a key frame, or a few pictures after one: the decoder is placed
    // after the last kept picture between the steps (see kAheadReach), and
    // the picture it decodes there joins the kept ones.
    void prepareAhead();

    static constexpr int64_t kDurationSlackTicks = 2;
    static constexpr int kMaxRepositions = 8;
    static constexpr int64_t kApproachMinPictures = 8;
    // A run behind starts after this many steps back in a row, or once the
    // walk is this near the first kept picture.
    static constexpr int kBehindAfterSteps = 2;
    static constexpr ptrdiff_t kBehindNear = 4;
    // The share of the budget a run behind leaves to the kept pictures a walk
    // back has just passed (those nearest the one on screen): a walk that
    // turns round steps over them, and once the run behind has used the
    // decoder, a step past them has to decode from a key frame again.
    static constexpr size_t kPassedBudgetShare = 4;
    // How many pictures after a key frame the last kept picture of a detached
    // run may lie for the decoder to be placed after it between steps.
    static constexpr int64_t kAheadReach = 4;

    AVFormatContext* input_ = nullptr;
    std::string path_;
    std::optional<int> videoStream_;
    std::optional<int> audioStream_;
    AVCodecContext* videoDec_ = nullptr;
    AVCodecContext* audioDec_ = nullptr;
    std::deque<AVPacket*> audioQueue_;
    std::deque<AVPacket*> videoQueue_;
    std::optional<std::vector<KeyframeEntry>> keyframeIndex_;
    int64_t smallestPictureStep_ = 0;
    bool keyframeIndexTruncated_ = false;
    SwrContext* swr_ = nullptr;
    SwsContext* sws_ = nullptr;
    AVFrame* frame_ = nullptr;      // scratch for decoded audio
    AVFrame* picture_ = nullptr;    // the raw picture just received
    std::deque<StoredPicture> store_;
    size_t storeBytes_ = 0;
    size_t storeBudget_ = kDefaultPictureBudget;
    ptrdiff_t cursor_ = -1;
    const std::atomic<bool>* interrupt_ = nullptr;
    const std::atomic<bool>* openInterrupt_ = nullptr; // read by FFmpeg's I/O during opening only
    bool cutsReads_ = false;
    Scan scan_;
    // The file's bytes read (the I/O's count, not its position: a seek over a
    // gap reads nothing) when the last packet came or the position last
    // moved, the reading position then, and whether the reads since have
    // reached the bound (they then end as at the end of the file).
    int64_t readGapBound_ = kScanGapBytes;
    const std::atomic<bool>* longReadCut_ = nullptr;
    int64_t readMark_ = 0;
    int64_t readMarkPos_ = 0;
    bool readCut_ = false;
    // The byte position of the last video packet read since the reading
    // position last moved (INT64_MIN: none; kPositionUnknown: a packet had
    // none, or came before the one read before it), and, after the sound's
    // read went back (resumeSoundAt), the video packets up to this position
    // read again are passed over: they were read before (INT64_MIN: none).
    static constexpr int64_t kPositionUnknown = INT64_MAX;
    int64_t videoReadPos_ = INT64_MIN;
    int64_t rereadVideoUpTo_ = INT64_MIN;
    uint64_t rereadPassedOver_ = 0; // video packets passed over so (a count)
    // The largest timestamp of the video packets sent with pictures left out
    // (non-reference ones) since the video decoder was last flushed
    // (INT64_MIN: none; INT64_MAX: one without a timestamp). Pictures after it
    // follow each other with none missing.
    int64_t leftOutUpTo_ = INT64_MIN;
    int64_t lastPictureTs_ = INT64_MIN; // stream ticks of the last picture received (none: INT64_MIN)
    int64_t lastPictureTicks_ = 0;
    // The largest timestamp of the video packets sent since the decoder was
    // last flushed (INT64_MAX once one had none).
    int64_t sentUpTo_ = INT64_MIN;
    Approach approach_;
    bool detached_ = false;
    Behind behind_;
    bool behindIn_ = false;          // the run behind is swapped in
    uint64_t sliceEnd_ = UINT64_MAX; // a slice of the run behind ends with this picture received
    // The walk of frame requests: its lowest target since it last went
    // forward (a walk forward: its last target), the number of steps back
    // in a row, and a first kept picture with nothing before it to decode.
    bool walking_ = false;
    bool stepSinceSlice_ = false;
    int64_t walkLowUs_ = INT64_MIN;
    int backSteps_ = 0;
    int64_t nothingBehindUs_ = INT64_MIN;
    int64_t aheadTriedUs_ = INT64_MIN; // the last kept picture prepareAhead last looked after
    uint64_t videoFrameCounter_ = 0;
    uint64_t picturesReceived_ = 0;
    uint64_t audioFrameCounter_ = 0;
    AVRational videoTb_{1, 1000000};
    AVRational audioTb_{1, 1000000};
    int64_t durationUs_ = 0;
    double frameRate_ = 0.0;
    uint32_t outputSampleRate_ = 48000;
    uint32_t outputChannels_ = 2;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t sourceSampleRate_ = 0;
    uint32_t sourceChannels_ = 0;
    bool preferHardware_ = true;
    uint8_t outputPixelFormat_ = kPixelBGRA;
    uint32_t limitWidth_ = 0;
    uint32_t limitHeight_ = 0;
    bool skipNonReference_ = false;
    int64_t startUs_ = 0;
    bool byteSeekReliable_ = false;
    // Matroska and WebM: picture times are the exact times rounded to the
    // container's tick (its timecode scale, a millisecond by default).
    bool roundedToTicks_ = false;
    int64_t openedSize_ = -1; // the file's size when opened (-1 unknown)
    // How the last read without a packet ended: AVERROR_EOF at the end of the
    // data, else the failure (0 while packets come).
    int readEnd_ = 0;
    // Sound lost in a damaged file (packets the decoder refuses, or that the
    // damage took from the demuxer) leaves a gap in the sound's timestamps;
    // silence of its length takes its place, so that the sound after it, and
    // with it the clock, the meters and the waveform, keep the file's time.
    // The sound's clock is where the blocks handed out so far end. A block
    // that starts later than that is held until the next one shows whether
    // the sound really goes on from it (a gap) or from the clock (a damaged
    // timestamp on that one block, played where it falls). Timestamps that
    // agree with the sample count to within kSoundSlackUs or a quarter of a
    // block, as in a whole file whose sound has no gap, change nothing.
    struct SoundPlacement {
        bool placed = false;        // the clock is known
        double clockUs = 0;         // where the blocks handed out end
        bool holding = false;
        DecodedAudioFrame held;
        int64_t heldPtsUs = 0;
        double heldSpanUs = 0;
    };
    static constexpr int64_t kSoundSlackUs = 2000;
    // Longer gaps are a jump of the timestamps, not lost sound: the sound
    // goes on from the jump as it comes.
    static constexpr int64_t kMaxFilledGapUs = 10'000'000;
    static constexpr uint32_t kSilenceBlockFrames = 4096;
    SoundPlacement sound_;
    std::deque<DecodedAudioFrame> soundReady_;
    // The time and length (at the source's rate) of the block the audio
    // decoder gave last; no time when its frame had none.
    std::optional<int64_t> blockPtsUs_;
    double blockSpanUs_ = 0;
    // Where the sound ends by its stream's length (media time; 0: unknown):
    // no silence is put in place of sound lost before a time after it.
    int64_t soundEndUs_ = 0;
    // The last receive found damaged sound (left out), and how many did in a
    // row with nothing decoded between.
    static constexpr int kMaxSoundDamagedInARow = 32;
    bool soundDamaged_ = false;
    int soundDamagedInARow_ = 0;
    // The resampler's input, to notice a change of audio format mid-stream.
    int swrInFormat_ = -1;
    int swrInRate_ = 0;
    int swrInChannels_ = 0;
};

} // namespace qvr_ffmpeg_core::decoder
