#pragma once

#include "qvr-ffmpeg-core/src/cache/Cache.h"
#include "qvr-ffmpeg-core/src/decoder/DecodedFrame.h"
#include "qvr-ffmpeg-core/src/decoder/DecoderConfig.h"
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "qvr-ffmpeg-core/src/decoder/MediaInfo.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace qvr_ffmpeg_core::threading {
class PrefetchManager;
}

namespace qvr_ffmpeg_core::decoder {

// One decoder object for one media file. Calls are serialised by the C
// interface's handle lock; the context, media-info and manager-slot locks
// inside are always taken after it.
class Decoder {
public:
    Decoder(std::string path, DecoderConfig config);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Checks the path and builds the object (throws FileNotFound).
    static std::unique_ptr<Decoder> create(const std::string& path, const DecoderConfig& config);

    void prepare();
    // Gives the decoder up for good, from any thread and without waiting for
    // the call under way: a preparation ends at its next read with an error
    // (the decoder stays unprepared, and later ones fail at once), and every
    // read of the file, now or later, ends as at the end of the file.
    void interrupt() { interrupted_.store(true, std::memory_order_release); }
    // While on, a read that has run long without a packet ends as at the
    // end of the file (FFmpegContext::kLongReadBytes): for a caller waiting
    // to move the position. Takes no lock.
    void cut_long_reads(bool on) { cuttingLongReads_.store(on, std::memory_order_release); }
    bool is_interrupted() const { return interrupted_.load(std::memory_order_acquire); }
    void start();
    void stop() { running_.store(false, std::memory_order_release); }
    bool is_prepared() const { return prepared_.load(std::memory_order_acquire); }
    bool is_running() const { return running_.load(std::memory_order_acquire); }
    bool is_prefetching() const { return prefetching_.load(std::memory_order_acquire); }

    std::optional<info::MediaInfo> media_info() const;
    bool has_audio() const;
    uint32_t audio_sample_rate();
    uint32_t audio_channels();
    int64_t current_time_us() const { return currentTimeUs_->load(std::memory_order_acquire); }

    std::optional<DecodedFrame> next_frame();
    // Playback's catching up (see FFmpegContext): a picture decoded and not
    // converted, non-reference pictures left out, a jump of the picture read
    // to a key frame ahead (and where it would land, found without moving
    // the read). Seeks and frame requests decode every picture.
    std::optional<int64_t> skip_next_frame();
    void set_skip_non_reference(bool skip);
    std::optional<int64_t> skip_to_keyframe(int64_t timeUs);
    std::optional<int64_t> keyframe_from(int64_t timeUs);
    void set_playback_size_limit(uint32_t width, uint32_t height);
    std::optional<DecodedAudioFrame> next_audio_frame();
    std::optional<DecodedFrame> get_frame_at(int64_t timeUs, int64_t toleranceUs);
    // The time of the picture get_frame_at would give, the decoder moved to
    // it as get_frame_at moves it; the picture itself is not converted.
    std::optional<int64_t> get_picture_time_at(int64_t timeUs, int64_t toleranceUs);
    std::optional<DecodedFrame> seek_precise(int64_t timeUs);
    // Between steps: a slice of the run of pictures a walk back needs next
    // (see FFmpegContext::prefetch_behind); whether there is more to do.
    bool prefetch_behind();
    uint32_t prime_audio_after_seek();

    void start_prefetch(int32_t direction, double velocity);
    void stop_prefetch();
    std::shared_ptr<threading::PrefetchManager> prefetch_manager();

    const std::string& path() const { return path_; }
    const DecoderConfig& config() const { return config_; }
    const std::shared_ptr<cache::Cache>& cache() const { return cache_; }

    // For tests: run `f` on the context under the context lock.
    template <class F>
    auto with_context(F&& f)
    {
        std::lock_guard lock(contextLock_);
        return f(context_.get());
    }

private:
    // `f` on the context of a running decoder, under the context lock; nothing
    // once the decoder is stopped or closed.
    template <class Result, class F>
    std::optional<Result> whileRunning(F&& f);

    std::string path_;
    std::shared_ptr<cache::Cache> cache_;
    std::shared_ptr<std::atomic<int64_t>> currentTimeUs_;
    mutable std::shared_mutex mediaInfoLock_;
    std::optional<info::MediaInfo> mediaInfo_;
    std::mutex contextLock_;
    std::unique_ptr<FFmpegContext> context_;
    std::mutex managerLock_;
    std::shared_ptr<threading::PrefetchManager> manager_;
    DecoderConfig config_;
    std::atomic<bool> prepared_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> prefetching_{false};
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> cuttingLongReads_{false};
};

} // namespace qvr_ffmpeg_core::decoder
