// Keyframe index, precise seeking and audio priming of FFmpegContext.
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"

#include "qvr-ffmpeg-core/src/SaturatingMath.h"
#include "qvr-ffmpeg-core/src/decoder/Packet.h"

#include "qvr-ffmpeg-core/src/Logger.h"
#include "qvr-ffmpeg-core/src/error/Error.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qvr_ffmpeg_core::decoder {

using error::Error;

namespace {

// Packets read at most, going back for the sound, before its first packet at
// a picture is given up on (the sound then starts with what comes).
constexpr size_t kMaxSoundRereadPackets = 16384;
// How far after a picture's start a time still names that picture: no two
// pictures of a video lie that close.
constexpr int64_t kOwnTimeReachUs = 1000;
// How far after the picture the sound read again may start (timestamps
// rounded to the millisecond) before the read is taken to have landed late.
constexpr int64_t kSoundStartSlackUs = 2000;

// The shortest positive step between the presentation times of a stream's
// packets, which come in decoding order: a few packets are held back and
// the earliest of them taken, which puts the times in presentation order
// for any reordering shallower than the window.
class SmallestStep {
public:
    void add(int64_t pts)
    {
        window_.insert(pts);
        if (window_.size() > kWindow)
            take();
    }
    int64_t finish()
    {
        while (!window_.empty())
            take();
        return smallest_;
    }

private:
    static constexpr size_t kWindow = 32;
    void take()
    {
        const int64_t pts = *window_.begin();
        window_.erase(window_.begin());
        int64_t step = 0;
        if (last_ && !__builtin_sub_overflow(pts, *last_, &step) && step > 0 && (smallest_ == 0 || step < smallest_))
            smallest_ = step;
        last_ = pts;
    }
    std::multiset<int64_t> window_;
    std::optional<int64_t> last_;
    int64_t smallest_ = 0;
};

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
    ScanPass pass(*this);
    SmallestStep step;
    while (scanNext(pkt.get())) {
        if (pkt->stream_index == *videoStream_ && pkt->pts != AV_NOPTS_VALUE)
            step.add(pkt->pts);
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
    endScan();
    const bool stopped = scan_.stopped || interrupted();
    if (readCut_ && !stopped) {
        // Whatever lies past the run is not indexed: seeks there fall back
        // to the demuxer, as past a full index.
        QVR_LOG(FFmpeg, warn, "Keyframe index: no packet in the {} bytes read after position {}, indexing ends there",
                readGapBound_, readMarkPos_);
        truncated = !entries.empty();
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
    smallestPictureStep_ = step.finish();
    keyframeIndexTruncated_ = truncated;
    // Given up: the reading position is left where the stop found it.
    if (stopped)
        throw Error::invalidFormat(error::ffmpegErrorText(AVERROR_EXIT));
    // Back to the first packet. In MPEG-TS and MPEG-PS a timestamp seek to
    // the start time can land on a packet after it that no picture can be
    // decoded from (H.264 without a key frame there): read from byte 0.
    rearmReadGap();
    if (byteSeekReliable_ && av_seek_frame(input_, -1, 0, AVSEEK_FLAG_BYTE) >= 0) {
        flushAfterPositioning();
        videoFrameCounter_ = 0;
        audioFrameCounter_ = 0;
    } else {
        seek(0);
    }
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
        rearmReadGap();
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

void FFmpegContext::position_for(int64_t targetUs, bool leaveOut)
{
    resetRun();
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
            if (got) {
                appendPicture(number); // handed out next
                if (leaveOut)
                    beginApproach(targetUs);
            }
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

void FFmpegContext::beginApproach(int64_t targetUs)
{
    // Decoding goes on from the last picture decoded, the one handed out
    // next (just positioned) or the one handed out last.
    const bool onFromLast = !store_.empty() && static_cast<size_t>(cursor_ + 1) + 1 >= store_.size();
    if (!videoDec_ || !onFromLast || approach_.active || sentUpTo_ == INT64_MAX)
        return;
    const int64_t frameUs = frameDurationUs();
    const size_t bytes = store_.back().bytes;
    if (frameUs <= 0 || bytes == 0)
        return;
    // The pictures the budget keeps before the target, and two to spare.
    const auto kept = static_cast<int64_t>(std::min<size_t>(storeBudget_ / bytes, INT32_MAX)) + 2;
    const int64_t exactFromUs = satSub(targetUs, satMul(kept, frameUs));
    // A short way leaves too little out to be worth it; and every packet
    // the decoder already has (its threads read ahead) must lie before the
    // pictures to keep, or one of those could be counted as left out.
    if (exactFromUs <= satAdd(store_.back().ptsUs, satMul(kApproachMinPictures, frameUs))
        || (sentUpTo_ != INT64_MIN && relative(pts_to_us(sentUpTo_, videoTb_)) >= exactFromUs))
        return;
    QVR_LOG(FFmpeg, debug, "FFmpegContext - approaching {} us: pictures before {} us only as far as referred to",
            targetUs, exactFromUs);
    // The pictures decoded so far are not kept: pictures after them may be
    // left out, and they lie too far before the target to be kept anyway.
    resetRun();
    approach_.active = true;
    approach_.exactFromUs = exactFromUs;
    approach_.targetUs = targetUs;
    videoDec_->skip_frame = AVDISCARD_NONREF;
}

void FFmpegContext::endApproach()
{
    if (!approach_.active)
        return;
    approach_ = Approach{};
    if (videoDec_)
        videoDec_->skip_frame = skipNonReference_ ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

void FFmpegContext::noteVideoPacket(const AVPacket* pkt)
{
    const int64_t ts = pkt->pts;
    if (approach_.active && !approach_.exact && ts != AV_NOPTS_VALUE
        && relative(pts_to_us(ts, videoTb_)) >= approach_.exactFromUs) {
        approach_.exact = true;
        // Any packet sent so far may be a picture left out.
        approach_.skippedUpTo = sentUpTo_;
        videoDec_->skip_frame = AVDISCARD_DEFAULT;
    }
    sentUpTo_ = ts == AV_NOPTS_VALUE ? INT64_MAX : std::max(sentUpTo_, ts);
    if (videoDec_->skip_frame != AVDISCARD_DEFAULT)
        leftOutUpTo_ = ts == AV_NOPTS_VALUE ? INT64_MAX : std::max(leftOutUpTo_, ts);
}

bool FFmpegContext::decodeKeptPicture(uint64_t& number)
{
    for (;;) {
        if (!decodeRawPicture(number))
            return false;
        if (!approach_.active)
            return true;
        // Pictures come in presentation order: once one starts after every
        // packet that may have been left out, the ones after it are all there.
        const int64_t ts = picture_->pts != AV_NOPTS_VALUE ? picture_->pts : picture_->best_effort_timestamp;
        if (approach_.exact && ts != AV_NOPTS_VALUE && ts > approach_.skippedUpTo) {
            endApproach();
            return true;
        }
        av_frame_unref(picture_);
        if (interrupted() || sliceSpent())
            return false;
    }
}

bool FFmpegContext::covers(size_t i, int64_t targetUs) const
{
    if (store_[i].ptsUs > targetUs)
        return false;
    if (i + 1 < store_.size())
        return store_[i + 1].ptsUs > targetUs;
    // The last kept picture: its start, or its own packet duration, decides.
    // Otherwise only the next picture's start tells: containers that round
    // timestamps (Matroska's milliseconds) space pictures unevenly, so one
    // nominal frame duration can reach past the next picture.
    return store_[i].ptsUs == targetUs || endsAfter(store_[i].frame, targetUs);
}

bool FFmpegContext::nearAhead(int64_t targetUs, int64_t extraReachUs) const
{
    if (cursor_ < 0 || store_.empty() || detached_)
        return false;
    const int64_t last = store_[static_cast<size_t>(cursor_)].ptsUs;
    if (targetUs < last)
        return false;
    if (satSub(targetUs, last) <= extraReachUs)
        return true;
    const bool hasIndex = keyframeIndex_ && !keyframeIndex_->empty();
    if (hasIndex && !(keyframeIndexTruncated_ && targetUs > keyframeIndex_->back().ptsUs)) {
        // No key frame after the current picture up to the target: a
        // repositioning would start at the same key frame or an earlier one.
        const auto& idx = *keyframeIndex_;
        auto it = std::upper_bound(idx.begin(), idx.end(), last,
                                   [](int64_t t, const KeyframeEntry& e) { return t < e.ptsUs; });
        return it == idx.end() || it->ptsUs > targetUs;
    }
    return satSub(targetUs, last) <= kForwardReachUs;
}

std::optional<size_t> FFmpegContext::walkTo(int64_t targetUs, int& count)
{
    bool haveBest = cursor_ >= 0 && store_[static_cast<size_t>(cursor_)].ptsUs <= targetUs;
    if (haveBest && covers(static_cast<size_t>(cursor_), targetUs))
        return static_cast<size_t>(cursor_);
    for (;;) {
        if (interrupted())
            return std::nullopt;
        if (!pullNext()) {
            QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - end of stream reached");
            break;
        }
        ++count;
        const int64_t pts = store_[static_cast<size_t>(cursor_ + 1)].ptsUs;
        QVR_LOG(FFmpeg, debug, "FFmpegContext::seek_precise - decoded frame {}: pts={} us (target: {} us)", count,
                pts, targetUs);
        if (pts > targetUs) {
            if (!haveBest) {
                QVR_LOG(FFmpeg, info,
                        "FFmpegContext::seek_precise - no frame before target, using first available at {} us", pts);
                ++cursor_;
                evictBeforeCursor();
                return static_cast<size_t>(cursor_);
            }
            // The picture after the target stays after the cursor: the next
            // picture handed out.
            QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - frame {} us is past target {} us, using previous frame",
                    pts, targetUs);
            return static_cast<size_t>(cursor_);
        }
        ++cursor_;
        evictBeforeCursor();
        haveBest = true;
        if (covers(static_cast<size_t>(cursor_), targetUs)) {
            QVR_LOG(FFmpeg, info,
                    "FFmpegContext::seek_precise - found target frame at {} us (target: {} us, delta: {} us)", pts,
                    targetUs, targetUs - pts);
            return static_cast<size_t>(cursor_);
        }
    }
    if (haveBest)
        return static_cast<size_t>(cursor_);
    return std::nullopt;
}

std::optional<DecodedFrame> FFmpegContext::seek_precise(int64_t requestedUs)
{
    // Picture times were rounded to the stream's tick when written (to the
    // millisecond in Matroska): a picture rounded up past its exact time
    // still starts at a target up to half a tick before it, and is not
    // passed over for the one before it.
    const int64_t targetUs = satAdd(requestedUs, tickReachUs());
    set_skip_non_reference(false); // the exact picture may be one of them
    // A time at a kept picture's start (playing again from the picture on
    // screen, its time perhaps rounded up a little on the way) names that
    // picture whatever was left out around it, and playing goes on with the
    // pictures kept after it, as they were played before. Any other time may
    // fall on a picture left out.
    const bool atKeptPicture = std::any_of(store_.begin(), store_.end(), [&](const StoredPicture& p) {
        return p.ptsUs <= requestedUs && requestedUs - p.ptsUs < kOwnTimeReachUs;
    });
    if (!atKeptPicture)
        dropPicturesBesideLeftOut();
    noteRequest(targetUs);
    const bool hasIndex = keyframeIndex_ && !keyframeIndex_->empty();
    QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - time_us={}, time_base={}/{}, has_index={}", targetUs,
            videoTb_.num, videoTb_.den, hasIndex);
    // Pictures on the way are kept as the decoder gave them: only the one
    // handed out is converted to the output pixel format.
    std::optional<size_t> found;
    int count = 0;
    // A kept picture that covers the target answers without decoding.
    auto firstAfter = std::find_if(store_.begin(), store_.end(),
                                   [&](const StoredPicture& p) { return p.ptsUs > targetUs; });
    if (firstAfter != store_.begin()) {
        const size_t i = static_cast<size_t>(firstAfter - store_.begin()) - 1;
        // With audio, the sound that follows a seek is read on from the
        // picture: a kept picture answers once the sound's read has gone
        // back to it. Else a picture behind the reading position is not
        // taken from the kept ones (nor from a detached run: the reading
        // position is elsewhere).
        const Resume resumed = audioDec_ && covers(i, targetUs) ? resumeSoundAt(i) : Resume::notTried;
        const bool audioBehind = audioDec_ && (static_cast<ptrdiff_t>(i) < cursor_ || detached_);
        if (resumed == Resume::done) {
            QVR_LOG(FFmpeg, debug, "FFmpegContext::seek_precise - kept picture at {} us covers the target, sound read again from its key frame",
                    store_[i].ptsUs);
            cursor_ = static_cast<ptrdiff_t>(i);
            found = i;
        } else if (resumed == Resume::failed || audioBehind) {
            cursor_ = -1;
        } else if (covers(i, targetUs)) {
            QVR_LOG(FFmpeg, debug, "FFmpegContext::seek_precise - kept picture at {} us covers the target",
                    store_[i].ptsUs);
            cursor_ = static_cast<ptrdiff_t>(i);
            found = i;
        } else {
            // Every kept picture starts before the target: decode on from the
            // last one when that is nearer than a key frame.
            cursor_ = static_cast<ptrdiff_t>(i);
            if (firstAfter != store_.end() || !nearAhead(targetUs, 0))
                cursor_ = -1;
        }
    } else {
        cursor_ = -1;
    }
    if (!found) {
        if (settleBehind(targetUs))
            return seek_precise(targetUs);
        if (cursor_ < 0)
            position_for(targetUs);
        else
            beginApproach(targetUs);
        QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - decoding frames to reach target");
        found = walkTo(targetUs, count);
    }
    std::optional<DecodedFrame> best;
    if (found) {
        const StoredPicture& p = store_[*found];
        QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - complete: returning frame at {} us (target: {} us, decoded {} frames)",
                p.ptsUs, targetUs, count);
        best = finishPicture(p.frame, p.number);
    } else {
        QVR_LOG(FFmpeg, warn, "FFmpegContext::seek_precise - no frame found (decoded {} frames)", count);
    }
    // Audio read on the way that ends before the picture is stale; what was
    // read beyond it (the decoder's threads make the reading run ahead of
    // the pictures) is kept for the audio that follows the seek.
    const int64_t keepFrom = best ? best->ptsUs : INT64_MAX;
    size_t stale = 0;
    for (AVPacket* p : audioQueue_) {
        const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        if (ts == AV_NOPTS_VALUE || relative(pts_to_us(satAdd(ts, std::max<int64_t>(p->duration, 0)), audioTb_)) <= keepFrom)
            ++stale;
        else
            break;
    }
    if (stale > 0) {
        QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - clearing {} stale audio packets from queue", stale);
        for (size_t i = 0; i < stale; ++i) {
            AVPacket* p = audioQueue_.front();
            audioQueue_.pop_front();
            av_packet_free(&p);
        }
    }
    return best;
}

FFmpegContext::Resume FFmpegContext::resumeSoundAt(size_t i)
{
    // Only where the pictures after this one are certain to follow it as
    // they were read: the current run, no run behind being decoded, and
    // every video packet read since the last positioning placed by its byte
    // position (so that the ones read again are known). Pictures left out
    // among them stay left out, as when they were played.
    if (!audioDec_ || !audioStream_ || !videoStream_ || !videoDec_ || detached_ || behind_.active || behindIn_
        || approach_.active || i >= store_.size())
        return Resume::notTried;
    if (videoReadPos_ == INT64_MIN || videoReadPos_ == kPositionUnknown)
        return Resume::notTried;
    const int64_t pictureUs = store_[i].ptsUs;
    if (!keyframeIndex_ || keyframeIndex_->empty()
        || (keyframeIndexTruncated_ && pictureUs > keyframeIndex_->back().ptsUs))
        return Resume::notTried;
    const auto& idx = *keyframeIndex_;
    const auto it = std::upper_bound(idx.begin(), idx.end(), pictureUs,
                                     [](int64_t t, const KeyframeEntry& e) { return t < e.ptsUs; });
    if (it == idx.begin())
        return Resume::notTried;
    const KeyframeEntry entry = *std::prev(it);
    const int64_t readUpTo = videoReadPos_;

    // The sound is read from the key frame on, as after a positioning there.
    rearmReadGap();
    readMoved();
    const int r = byteSeekReliable_ ? av_seek_frame(input_, -1, entry.pos, AVSEEK_FLAG_BYTE)
                                    : avformat_seek_file(input_, *videoStream_, INT64_MIN, entry.streamPts,
                                                         entry.streamPts, 0);
    if (r < 0) {
        QVR_LOG(FFmpeg, warn, "FFmpegContext::seek_precise - sound read from the key frame failed: {}",
                error::ffmpegErrorText(r));
        return Resume::failed;
    }
    videoReadPos_ = readUpTo;
    rereadVideoUpTo_ = readUpTo;
    const uint64_t passedOverBefore = rereadPassedOver_;
    for (AVPacket* p : audioQueue_)
        av_packet_free(&p);
    audioQueue_.clear();
    avcodec_flush_buffers(audioDec_);
    drainResampler();
    // On to the first sound packet that ends after the picture starts (the
    // ones before it are stale, as after a positioning), and to the first
    // picture packet; the pictures' packets not read before are queued for
    // them. Where the read landed is checked on the way: the sound must not
    // start after the picture, and the first picture packet must be one read
    // before (else packets between would be missing).
    bool soundFound = false;
    bool videoSeen = false;
    for (size_t passed = 0; passed < kMaxSoundRereadPackets; ++passed) {
        if (soundFound && (videoSeen || rereadPassedOver_ != passedOverBefore))
            break;
        PacketPtr pkt = newPacket();
        if (!readPacket(pkt.get()))
            break;
        if (pkt->stream_index == *audioStream_) {
            if (!soundFound) {
                const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
                if (ts == AV_NOPTS_VALUE
                    || relative(pts_to_us(satAdd(ts, std::max<int64_t>(pkt->duration, 0)), audioTb_)) <= pictureUs)
                    continue;
                if (relative(pts_to_us(ts, audioTb_)) > satAdd(pictureUs, kSoundStartSlackUs)) {
                    QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - the sound read again starts after the picture");
                    return Resume::failed;
                }
                soundFound = true;
            }
            pushQueue(audioQueue_, pkt.release(), "audio");
        } else if (pkt->stream_index == *videoStream_) {
            videoSeen = true;
            pushQueue(videoQueue_, pkt.release(), "video");
        }
    }
    if (videoSeen && rereadPassedOver_ == passedOverBefore) {
        QVR_LOG(FFmpeg, info, "FFmpegContext::seek_precise - the read landed past the pictures read before");
        return Resume::failed;
    }
    return Resume::done;
}

bool FFmpegContext::findPicture(int64_t timeUs, int64_t toleranceUs)
{
    set_skip_non_reference(false); // the exact picture may be one of them
    dropPicturesBesideLeftOut();
    noteRequest(timeUs);
    // The first picture within the tolerance or, failing that, after
    // time + tolerance: in presentation order, the first one at or after
    // time - tolerance (after time + tolerance for a negative tolerance).
    const int64_t low = toleranceUs >= 0 ? satSub(timeUs, toleranceUs) : satAdd(satAdd(timeUs, toleranceUs), 1);
    auto accepted = [low](int64_t pts) { return pts >= low; };

    auto firstAccepted = std::find_if(store_.begin(), store_.end(),
                                      [&](const StoredPicture& p) { return accepted(p.ptsUs); });
    if (firstAccepted != store_.begin() && firstAccepted != store_.end()) {
        // The picture before it is not accepted, so it is the first one.
        cursor_ = firstAccepted - store_.begin();
        QVR_LOG(FFmpeg, debug, "FFmpegContext::frame_at - kept picture at {} us", firstAccepted->ptsUs);
    } else {
        if (settleBehind(low))
            return findPicture(timeUs, toleranceUs);
        const bool ahead = firstAccepted == store_.end() && !store_.empty();
        const uint64_t tol = toleranceUs > 0 ? static_cast<uint64_t>(toleranceUs) : 0;
        const int64_t reach = tol <= static_cast<uint64_t>(INT64_MAX / 10) ? static_cast<int64_t>(10 * tol) : INT64_MAX;
        if (ahead) {
            cursor_ = static_cast<ptrdiff_t>(store_.size()) - 1;
            if (!nearAhead(low, reach))
                cursor_ = -1;
        } else {
            cursor_ = -1;
        }
        if (cursor_ < 0) {
            QVR_LOG(Decoder, info, "Decoder::get_frame_at - distance too large, seeking");
            position_for(timeUs);
            QVR_LOG(Decoder, info, "Decoder::get_frame_at - seek complete");
        } else {
            beginApproach(timeUs);
        }
        for (;;) {
            if (interrupted() || !pullNext()) {
                QVR_LOG(Decoder, info, "Decoder::get_frame_at - end of stream");
                return false;
            }
            ++cursor_;
            evictBeforeCursor();
            const int64_t pts = store_[static_cast<size_t>(cursor_)].ptsUs;
            QVR_LOG(Decoder, trace, "Decoder::get_frame_at - got frame at {} us (target: {} us)", pts, timeUs);
            if (accepted(pts))
                break;
        }
    }
    return true;
}

std::optional<DecodedFrame> FFmpegContext::frame_at(int64_t timeUs, int64_t toleranceUs)
{
    if (!findPicture(timeUs, toleranceUs))
        return std::nullopt;
    const StoredPicture& p = store_[static_cast<size_t>(cursor_)];
    return finishPicture(p.frame, p.number);
}

std::optional<int64_t> FFmpegContext::picture_time_at(int64_t timeUs, int64_t toleranceUs)
{
    if (!findPicture(timeUs, toleranceUs))
        return std::nullopt;
    return store_[static_cast<size_t>(cursor_)].ptsUs;
}

uint32_t FFmpegContext::prime_audio_after_seek()
{
    abandonBehind();
    walking_ = false;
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
    if (swr_)
        QVR_LOG(FFmpeg, info, "prime_audio_after_seek - flushing audio resampler");
    restartSound();
    QVR_LOG(FFmpeg, info, "prime_audio_after_seek - starting, audio_queue={}, video_queue={}", audioQueue_.size(),
            videoQueue_.size());
    uint32_t audioCount = 0;
    uint32_t videoCount = 0;
    int read = 0;
    while (read < 200 && audioCount < 10) {
        PacketPtr pkt = newPacket();
        if (!readPacket(pkt.get())) {
            QVR_LOG(FFmpeg, info, "prime_audio_after_seek - end of stream reached");
            break;
        }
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
