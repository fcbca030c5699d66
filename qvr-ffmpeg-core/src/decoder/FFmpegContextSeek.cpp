// Keyframe index, precise seeking and audio priming of FFmpegContext.
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"

#include "qvr-ffmpeg-core/src/SaturatingMath.h"
#include "qvr-ffmpeg-core/src/decoder/Packet.h"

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

bool FFmpegContext::positionOnce(size_t entry, bool useIndex, int64_t seekTargetUs, int64_t targetUs)
{
    if (useIndex) {
        const KeyframeEntry& e = (*keyframeIndex_)[entry];
        QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - using keyframe index: pts={} us, pos={} bytes", e.ptsUs,
                e.pos);
        positionAtKeyframe(e, targetUs);
        return entry == 0; // the index starts at the file's first key frame
    }
    seek(seekTargetUs);
    return seekTargetUs <= 0;
}

void FFmpegContext::position_for(int64_t targetUs)
{
    dropHeld();
    const bool hasIndex = keyframeIndex_ && !keyframeIndex_->empty();
    // A truncated index knows nothing after its last entry.
    bool useIndex = hasIndex && !(keyframeIndexTruncated_ && targetUs > keyframeIndex_->back().ptsUs);
    size_t entry = 0;
    if (useIndex) {
        const auto& idx = *keyframeIndex_;
        auto it = std::upper_bound(idx.begin(), idx.end(), targetUs,
                                   [](int64_t t, const KeyframeEntry& e) { return t < e.ptsUs; });
        entry = it == idx.begin() ? 0 : static_cast<size_t>(std::prev(it) - idx.begin());
    }
    // A key frame's packet time is not always its picture's time: streams
    // without timestamps of their own (MPEG-2 elementary streams) get packet
    // times counted by the demuxer, and the decoder's picture delay shows each
    // picture one frame later; open GOPs begin with pictures that cannot be
    // decoded from the key frame. So the first picture from a position is
    // checked, and a position whose first picture starts after the target is
    // replaced by an earlier one, down to the start of the file.
    int64_t seekTargetUs = targetUs;
    for (int attempt = 0;; ++attempt) {
        const uint64_t counter = videoFrameCounter_;
        const bool atStart = positionOnce(entry, useIndex, seekTargetUs, targetUs);
        if (!videoDec_)
            return;
        uint64_t number = 0;
        const bool got = decodeRawPicture(number);
        const int64_t first = got ? rawPtsUs(picture_) : 0;
        if (atStart || (got && first <= targetUs)) {
            if (got)
                holdPicture(number);
            return;
        }
        if (got) {
            QVR_LOG(FFmpeg, info,
                    "FFmpegContext::seek_precise - first picture from this position is at {} us, after target {} us; "
                    "repositioning earlier",
                    first, targetUs);
            av_frame_unref(picture_);
        } else {
            QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - no picture from this position; repositioning earlier");
        }
        videoFrameCounter_ = counter;
        if (attempt + 1 >= kMaxRepositions) {
            // Decoding from the start is always exact.
            useIndex = false;
            seekTargetUs = 0;
            continue;
        }
        if (useIndex) {
            --entry; // not the first entry: atStart would have been set
            continue;
        }
        const int64_t late = got ? satSub(first, targetUs) : 0;
        int64_t back = std::max<int64_t>({late, 2 * frameDurationUs(), 1});
        for (int i = 0; i < attempt && back < INT64_MAX / 2; ++i)
            back *= 2;
        seekTargetUs = std::max<int64_t>(0, satSub(seekTargetUs, back));
    }
}

std::optional<DecodedFrame> FFmpegContext::seek_precise(int64_t targetUs)
{
    const bool hasIndex = keyframeIndex_ && !keyframeIndex_->empty();
    QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - time_us={}, time_base={}/{}, has_index={}", targetUs,
            videoTb_.num, videoTb_.den, hasIndex);
    position_for(targetUs);

    QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - decoding frames to reach target");
    // Pictures on the way stay as the decoder gave them: only the one handed
    // out is converted to the output pixel format.
    av_frame_unref(best_);
    bool haveBest = false;
    uint64_t bestNumber = 0;
    int64_t bestPts = 0;
    int count = 0;
    for (;;) {
        uint64_t number = 0;
        if (!nextRawPicture(number)) {
            QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - end of stream reached");
            break;
        }
        ++count;
        const int64_t pts = rawPtsUs(picture_);
        QVR_LOG(FFmpeg, debug, "FFmpegContext::seek_precise - decoded frame {}: pts={} us (target: {} us)", count,
                pts, targetUs);
        if (pts > targetUs) {
            if (!haveBest) {
                QVR_LOG(FFmpeg, info,
                        "FFmpegContext::seek_precise - no frame before target, using first available at {} us", pts);
                av_frame_move_ref(best_, picture_);
                haveBest = true;
                bestNumber = number;
                bestPts = pts;
            } else {
                QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - frame {} us is past target {} us, using previous frame",
                        pts, targetUs);
                av_frame_unref(picture_);
            }
            break;
        }
        av_frame_unref(best_);
        av_frame_move_ref(best_, picture_);
        haveBest = true;
        bestNumber = number;
        bestPts = pts;
        // The picture covers the target when it starts there, or when its own
        // packet duration shows the next picture starting after the target.
        // Otherwise only the next picture's start tells: containers that round
        // timestamps (Matroska's milliseconds) space pictures unevenly, so one
        // nominal frame duration can reach past the next picture.
        if (pts == targetUs || endsAfter(best_, targetUs)) {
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
    std::optional<DecodedFrame> best;
    if (haveBest) {
        QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - complete: returning frame at {} us (target: {} us, decoded {} frames)",
                bestPts, targetUs, count);
        best = finishPicture(best_, bestNumber);
    } else {
        QVR_LOG(FFmpeg, warn, "FFmpegContext::seek_precise - no frame found (decoded {} frames)", count);
    }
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
