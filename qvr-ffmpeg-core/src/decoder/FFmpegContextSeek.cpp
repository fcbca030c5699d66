// Keyframe index, precise seeking and audio priming of FFmpegContext.
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"

#include "qvr-ffmpeg-core/src/Logger.h"
#include "qvr-ffmpeg-core/src/error/Error.h"

#include <algorithm>
#include <chrono>
#include <climits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qvr_ffmpeg_core::decoder {

using error::Error;

namespace {
struct PacketDeleter {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

PacketPtr newPacket()
{
    PacketPtr p(av_packet_alloc());
    if (!p)
        throw Error::memory();
    return p;
}
constexpr int kMaxReadFailures = 32;
} // namespace

size_t FFmpegContext::build_keyframe_index()
{
    if (!videoStream_) {
        QVR_LOG(FFmpeg, debug, "No video stream, skipping keyframe index");
        return 0;
    }
    QVR_LOG(FFmpeg, info, "Building keyframe index (max: {} entries)...", kKeyframeIndexLimit);
    const auto started = std::chrono::steady_clock::now();
    std::vector<KeyframeEntry> entries;
    bool truncated = false;
    PacketPtr pkt = newPacket();
    int failures = 0;
    for (;;) {
        const int r = av_read_frame(input_, pkt.get());
        if (r == AVERROR_EOF)
            break;
        if (r < 0) {
            if (++failures >= kMaxReadFailures)
                break;
            continue;
        }
        failures = 0;
        if (pkt->stream_index == *videoStream_ && (pkt->flags & AV_PKT_FLAG_KEY) && pkt->pts != AV_NOPTS_VALUE
            && pkt->pos >= 0) {
            entries.push_back({relative(pts_to_us(pkt->pts, videoTb_)), pkt->pos, pkt->pts});
            if (entries.size() >= kKeyframeIndexLimit) {
                QVR_LOG(FFmpeg, warn, "Keyframe index limit reached: {} entries", kKeyframeIndexLimit);
                truncated = true;
                av_packet_unref(pkt.get());
                break;
            }
        }
        av_packet_unref(pkt.get());
    }
    if (entries.size() >= 2)
        std::stable_sort(entries.begin(), entries.end(),
                         [](const KeyframeEntry& a, const KeyframeEntry& b) { return a.ptsUs < b.ptsUs; });
    const double elapsed =
        std::max(0.001, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    QVR_LOG(FFmpeg, info, "Keyframe index built: {} entries in {:.3f}s ({:.1f} entries/sec)", entries.size(), elapsed,
            static_cast<double>(entries.size()) / elapsed);
    const size_t count = entries.size();
    keyframeIndex_ = std::move(entries);
    keyframeIndexTruncated_ = truncated;
    seek(0);
    return count;
}

void FFmpegContext::positionAtKeyframe(const KeyframeEntry& entry, int64_t targetUs)
{
    bool positioned = false;
    if (byteSeekReliable_) {
        try {
            seek_to_byte_position(entry.pos);
            positioned = true;
        } catch (const Error& e) {
            QVR_LOG(FFmpeg, warn, "FFmpegContext::seek_precise - byte seek failed: {}, falling back to time seek",
                    e.debug());
        }
    } else {
        // Matroska, AVI, ASF, MXF and friends ignore or misplace byte seeks:
        // position by the key frame's own timestamp instead.
        const int r = avformat_seek_file(input_, *videoStream_, INT64_MIN, entry.streamPts, entry.streamPts, 0);
        if (r >= 0)
            positioned = true;
        else
            QVR_LOG(FFmpeg, warn, "FFmpegContext::seek_precise - keyframe seek failed: {}, falling back to time seek",
                    error::ffmpegErrorText(r));
    }
    if (positioned)
        flushAfterPositioning(); // the frame counters keep counting
    else
        seek(targetUs);
}

void FFmpegContext::position_for(int64_t targetUs)
{
    const bool hasIndex = keyframeIndex_ && !keyframeIndex_->empty();
    // A truncated index knows nothing after its last entry.
    const bool useIndex = hasIndex && !(keyframeIndexTruncated_ && targetUs > keyframeIndex_->back().ptsUs);
    if (useIndex) {
        const auto& idx = *keyframeIndex_;
        auto it = std::upper_bound(idx.begin(), idx.end(), targetUs,
                                   [](int64_t t, const KeyframeEntry& e) { return t < e.ptsUs; });
        const KeyframeEntry& entry = it == idx.begin() ? idx.front() : *std::prev(it);
        QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - using keyframe index: pts={} us, pos={} bytes",
                entry.ptsUs, entry.pos);
        positionAtKeyframe(entry, targetUs);
    } else {
        seek(targetUs);
    }

}

std::optional<DecodedFrame> FFmpegContext::seek_precise(int64_t targetUs)
{
    const bool hasIndex = keyframeIndex_ && !keyframeIndex_->empty();
    QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - time_us={}, time_base={}/{}, has_index={}", targetUs,
            videoTb_.num, videoTb_.den, hasIndex);
    position_for(targetUs);

    QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - decoding frames to reach target");
    std::optional<DecodedFrame> best;
    int count = 0;
    for (;;) {
        auto frame = decode_next_frame();
        if (!frame) {
            QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - end of stream reached");
            break;
        }
        ++count;
        QVR_LOG(FFmpeg, debug, "FFmpegContext::seek_precise - decoded frame {}: pts={} us (target: {} us)", count,
                frame->ptsUs, targetUs);
        if (frame->ptsUs > targetUs) {
            if (!best) {
                QVR_LOG(FFmpeg, info,
                        "FFmpegContext::seek_precise - no frame before target, using first available at {} us",
                        frame->ptsUs);
                best = std::move(frame);
            } else {
                QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - frame {} us is past target {} us, using previous frame",
                        frame->ptsUs, targetUs);
            }
            break;
        }
        const int64_t pts = frame->ptsUs;
        best = std::move(frame);
        // Only the next picture's start proves that this one covers the
        // target: containers that round timestamps (Matroska's milliseconds)
        // space pictures unevenly, so one nominal frame duration can reach
        // past the next picture.
        if (pts == targetUs) {
            QVR_LOG(FFmpeg, info,
                    "FFmpegContext::seek_precise - found target frame at {} us (target: {} us, delta: {} us)", pts,
                    targetUs, targetUs - pts);
            break;
        }
        if (count >= 300) {
            QVR_LOG(FFmpeg, warn, "FFmpegContext::seek_precise - exceeded max frame count ({}), returning best frame",
                    300);
            break;
        }
    }
    if (best)
        QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - complete: returning frame at {} us (target: {} us, decoded {} frames)",
                best->ptsUs, targetUs, count);
    else
        QVR_LOG(FFmpeg, warn, "FFmpegContext::seek_precise - no frame found (decoded {} frames)", count);
    if (!audioQueue_.empty()) {
        QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - clearing {} stale audio packets from queue",
                audioQueue_.size());
        for (AVPacket* p : audioQueue_)
            av_packet_free(&p);
        audioQueue_.clear();
    }
    return best;
}

uint32_t FFmpegContext::prime_audio_after_seek()
{
    if (!audioDec_) {
        QVR_LOG(FFmpeg, debug, "prime_audio_after_seek - no audio decoder");
        return 0;
    }
    if (!audioStream_) {
        QVR_LOG(FFmpeg, debug, "prime_audio_after_seek - no audio stream");
        return 0;
    }
    QVR_LOG(FFmpeg, info, "prime_audio_after_seek - flushing audio decoder");
    avcodec_flush_buffers(audioDec_);
    if (swr_) {
        QVR_LOG(FFmpeg, info, "prime_audio_after_seek - flushing audio resampler");
        drainResampler();
    }
    QVR_LOG(FFmpeg, info, "prime_audio_after_seek - starting, audio_queue={}, video_queue={}", audioQueue_.size(),
            videoQueue_.size());
    uint32_t audioCount = 0;
    uint32_t videoCount = 0;
    int read = 0;
    int failures = 0;
    while (read < 200 && audioCount < 10) {
        PacketPtr pkt = newPacket();
        const int r = av_read_frame(input_, pkt.get());
        if (r == AVERROR_EOF) {
            QVR_LOG(FFmpeg, info, "prime_audio_after_seek - end of stream reached");
            break;
        }
        if (r < 0) {
            if (++failures >= kMaxReadFailures)
                break;
            continue;
        }
        failures = 0;
        ++read;
        if (pkt->stream_index == *audioStream_) {
            ++audioCount;
            QVR_LOG(FFmpeg, trace, "prime_audio_after_seek - queueing audio packet {}", audioCount);
            pushQueue(audioQueue_, pkt.release(), "audio");
        } else if (videoStream_ && pkt->stream_index == *videoStream_) {
            QVR_LOG(FFmpeg, trace, "prime_audio_after_seek - queueing video packet");
            pushQueue(videoQueue_, pkt.release(), "video");
            ++videoCount;
        }
    }
    QVR_LOG(FFmpeg, info, "prime_audio_after_seek - done: read {} packets, queued {} audio + {} video, audio_queue={}, video_queue={}",
            read, audioCount, videoCount, audioQueue_.size(), videoQueue_.size());
    return audioCount;
}

} // namespace qvr_ffmpeg_core::decoder
