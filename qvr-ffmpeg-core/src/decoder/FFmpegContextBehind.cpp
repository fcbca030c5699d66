// Steps walking back: the run of pictures before the kept ones, decoded in
// the time between steps (see FFmpegContext::prefetch_behind).
//
// The kept pictures hold one run: consecutive pictures decoded from a key
// frame. A walk back passes the first of them every so many steps (about 20
// at 4K in the default budget), and the step past it has to decode from the
// key frame again, which at 4K takes several times the interval of a held
// key. So while the walk heads back, the run before the first kept picture
// is decoded a slice at a time, between the steps, into a run of its own;
// complete, it joins the kept pictures at their front. Each slice is about
// one picture, so that a step never waits long behind one, and more as the
// walk draws near the first kept picture with much still to decode: the
// rest is then spread over the steps left, instead of all landing on the
// step that needs it. The decoder is shared with the steps, so once the run
// behind has used it the kept run is "detached": its pictures still answer
// steps, but decoding past its last one starts again from a key frame.
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"

#include "qvr-ffmpeg-core/src/Logger.h"
#include "qvr-ffmpeg-core/src/SaturatingMath.h"

#include <algorithm>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace qvr_ffmpeg_core::decoder {

void FFmpegContext::swapRun(Run& other)
{
    std::swap(store_, other.store);
    std::swap(storeBytes_, other.bytes);
    std::swap(cursor_, other.cursor);
    std::swap(approach_, other.approach);
    std::swap(detached_, other.detached);
    behindIn_ = !behindIn_;
    // The decoder leaves out what the run swapped in leaves out.
    if (videoDec_)
        videoDec_->skip_frame = (approach_.active && !approach_.exact) || skipNonReference_ ? AVDISCARD_NONREF
                                                                                            : AVDISCARD_DEFAULT;
}

void FFmpegContext::noteRequest(int64_t targetUs)
{
    walking_ = true;
    stepSinceSlice_ = true;
    // A step back may look around the picture it lands on: it asks for one
    // a little before it, then reads forward to learn which picture follows
    // which. Those requests near the walk's lowest point are not steps
    // forward (counted so, they would keep the walk from ever heading back);
    // the walk heads back while its lowest request moves back, and forward
    // once a request lies well after it.
    const int64_t frameUs = frameDurationUs();
    if (walkLowUs_ == INT64_MIN || frameUs <= 0) {
        if (walkLowUs_ != INT64_MIN && targetUs != walkLowUs_)
            backSteps_ = targetUs < walkLowUs_ ? backSteps_ + 1 : 0;
        walkLowUs_ = targetUs;
        return;
    }
    if (targetUs < satSub(walkLowUs_, frameUs / 2)) {
        ++backSteps_;
        walkLowUs_ = targetUs;
    } else if (targetUs > satAdd(walkLowUs_, frameUs + frameUs / 2)) {
        backSteps_ = 0;
        walkLowUs_ = targetUs;
    } else if (backSteps_ == 0 || targetUs < walkLowUs_) {
        walkLowUs_ = targetUs; // a walk forward follows its last request
    }
}

ptrdiff_t FFmpegContext::passedKept() const
{
    const size_t one = store_.empty() ? 0 : store_.front().bytes;
    if (one == 0)
        return 0;
    return static_cast<ptrdiff_t>(std::min<size_t>(storeBudget_ / one / kPassedBudgetShare, INT32_MAX));
}

bool FFmpegContext::prefetch_behind()
{
    if (!videoDec_ || behindIn_)
        return false;
    // A walk that turned forward leaves the run behind as it stands (it may
    // turn back again): decoded on, it would only take the room of the
    // pictures ahead.
    if (walking_ && backSteps_ == 0) {
        prepareAhead();
        return false;
    }
    if (!behind_.active && !startBehind())
        return false;
    // One picture a slice, so that a step waits little behind one; but the
    // first slice after a step takes the step's share of what is left, so
    // that the run is done by the time the walk reaches the first kept
    // picture even when the steps leave no time between them: cursor_
    // steps are left before the one that needs the run. The pictures left
    // are only estimated (rather too many than too few: too few leaves the
    // rest to one step), so the shares are sized to finish two steps early,
    // and the last one finishes.
    uint64_t pictures = 1;
    if (std::exchange(stepSinceSlice_, false)) {
        const uint64_t steps = static_cast<uint64_t>(std::max<ptrdiff_t>(cursor_, 0));
        pictures = steps <= 2 ? UINT64_MAX : std::max<uint64_t>(1, (behindLeft() + steps - 3) / (steps - 2));
    }
    behind_.waiting = false;
    if (behindSlice(pictures, true)) {
        mergeBehind();
        return false;
    }
    // Waiting for the walk to free room: nothing more to do until the next step.
    return behind_.active && !behind_.waiting;
}

void FFmpegContext::prepareAhead()
{
    // Once a run behind has used the decoder, the step past the last kept
    // picture has to place it again, from the key frame before. When that
    // key frame is the next picture, or one of the last few kept, placing
    // it costs a few pictures: done here, between the steps, the step past
    // the kept pictures finds its picture decoded and the ones after it
    // follow on. (A key frame farther back costs a GOP's way, left to the
    // step that needs it.)
    if (!detached_ || store_.empty() || cursor_ < 0 || approach_.active || !keyframeIndex_
        || keyframeIndex_->empty())
        return;
    const int64_t lastUs = store_.back().ptsUs;
    const int64_t frameUs = frameDurationUs();
    if (frameUs <= 0 || lastUs == aheadTriedUs_)
        return;
    aheadTriedUs_ = lastUs;
    const auto& idx = *keyframeIndex_;
    const auto it = std::upper_bound(idx.begin(), idx.end(), satAdd(lastUs, frameUs + frameUs / 2),
                                     [](int64_t t, const KeyframeEntry& e) { return t < e.ptsUs; });
    if (it == idx.begin())
        return;
    const int64_t keyUs = std::prev(it)->ptsUs;
    const bool keyNext = keyUs > lastUs;
    if (!keyNext && satSub(lastUs, keyUs) > satMul(kAheadReach, frameUs))
        return;
    abandonBehind(); // the decoder leaves its place
    Run ahead;
    swapRun(ahead);
    bool joins = false;
    try {
        position_for(keyNext ? keyUs : lastUs, false);
        // Decoded on to the first picture after the kept ones.
        for (int64_t i = 0; i < kAheadReach + 8 && !store_.empty() && store_.back().ptsUs <= lastUs; ++i) {
            cursor_ = static_cast<ptrdiff_t>(store_.size()) - 1;
            if (!pullNext())
                break;
        }
        // Only a run that meets the kept ones continues them without a gap.
        joins = std::any_of(store_.begin(), store_.end(), [&](const StoredPicture& p) {
            return keyNext ? p.ptsUs == keyUs : p.ptsUs == lastUs;
        });
    } catch (...) {
        swapRun(ahead);
        for (StoredPicture& p : ahead.store)
            av_frame_free(&p.frame);
        throw;
    }
    swapRun(ahead);
    for (StoredPicture& p : ahead.store) {
        if (joins && p.ptsUs > lastUs) {
            storeBytes_ += p.bytes;
            store_.push_back(p);
        } else {
            av_frame_free(&p.frame);
        }
    }
    if (joins) {
        detached_ = false;
        QVR_LOG(FFmpeg, debug, "FFmpegContext - decoding on after {} us from the key frame at {} us", lastUs, keyUs);
    }
}

bool FFmpegContext::startBehind()
{
    if (!walking_ || store_.empty() || cursor_ < 0 || approach_.active)
        return false;
    // Only for a walk heading back: a walk forward near the first kept
    // picture (one that started at a key frame) has no use for the pictures
    // before it, and would lose the decoder's place to them.
    if (backSteps_ < kBehindAfterSteps && (backSteps_ == 0 || cursor_ > kBehindNear))
        return false;
    const int64_t frontUs = store_.front().ptsUs;
    const int64_t frameUs = frameDurationUs();
    if (frameUs <= 0 || frontUs == nothingBehindUs_)
        return false;
    if (keyframeIndex_ && !keyframeIndex_->empty() && frontUs <= keyframeIndex_->front().ptsUs)
        return false; // nothing before the file's first key frame
    const size_t bytes = store_.front().bytes;
    const size_t passed = static_cast<size_t>(passedKept());
    const size_t room = bytes > 0 && storeBudget_ / bytes > passed ? storeBudget_ / bytes - passed : 0;
    if (room < 4)
        return false; // no run worth decoding fits
    behind_ = Behind{};
    behind_.active = true;
    behind_.untilUs = frontUs;
    behind_.fromUs = satSub(frontUs, satMul(static_cast<int64_t>(std::min<size_t>(room / 2, INT32_MAX)), frameUs));
    QVR_LOG(FFmpeg, debug, "FFmpegContext - decoding the run before {} us between steps", frontUs);
    return true;
}

uint64_t FFmpegContext::behindLeft() const
{
    const int64_t frameUs = frameDurationUs();
    if (frameUs <= 0)
        return 1;
    const Run& b = behind_.run;
    const int64_t untilUs = behind_.untilUs;
    int64_t atUs = INT64_MIN;
    int64_t exactFromUs = INT64_MIN;
    if (behind_.positioned) {
        if (lastPictureTs_ != INT64_MIN && lastPictureTs_ != AV_NOPTS_VALUE)
            atUs = relative(pts_to_us(lastPictureTs_, videoTb_));
        if (b.approach.active)
            exactFromUs = b.approach.exactFromUs;
    }
    if (atUs == INT64_MIN) {
        // Not started: from the key frame before the run.
        atUs = untilUs;
        if (keyframeIndex_ && !keyframeIndex_->empty()) {
            const auto& idx = *keyframeIndex_;
            auto it = std::upper_bound(idx.begin(), idx.end(), untilUs - 1,
                                       [](int64_t t, const KeyframeEntry& e) { return t < e.ptsUs; });
            if (it != idx.begin())
                atUs = std::prev(it)->ptsUs;
        }
        const size_t bytes = store_.empty() ? 0 : store_.front().bytes;
        const int64_t kept = bytes > 0 ? static_cast<int64_t>(std::min<size_t>(storeBudget_ / bytes, INT32_MAX)) + 2 : 0;
        exactFromUs = satSub(untilUs, satMul(kept, frameUs));
    }
    // Before the pictures kept only the referred-to ones are decoded (half
    // to three quarters of them with B-frames, all without), after that
    // every one; each counted as one.
    int64_t left = 0;
    if (exactFromUs != INT64_MIN && atUs < exactFromUs)
        left += satSub(exactFromUs, atUs) / frameUs;
    left += std::max<int64_t>(0, satSub(untilUs, std::max(atUs, exactFromUs))) / frameUs;
    return static_cast<uint64_t>(std::max<int64_t>(left, 1));
}

bool FFmpegContext::behindSlice(uint64_t pictures, bool waitForRoom)
{
    // The room the run behind has now: the budget but for the pictures the
    // walk still needs of the kept ones (those behind it, the one on screen,
    // its neighbour ahead and the share of the ones it has just passed). In
    // the end it has all but those, as many pictures as the run holds when
    // complete, and one more: the first kept picture decoded again shows
    // that the run is complete.
    const size_t one = store_.empty() ? 0 : store_.front().bytes;
    const ptrdiff_t passed = passedKept();
    size_t needed = 0;
    for (ptrdiff_t i = 0; i < static_cast<ptrdiff_t>(store_.size()) && i <= cursor_ + 1 + passed; ++i)
        needed += store_[static_cast<size_t>(i)].bytes;
    const size_t room = storeBudget_ > needed ? storeBudget_ - needed : 0;
    const int64_t frameUs = frameDurationUs();
    const int64_t runPictures =
        one > 0 ? static_cast<int64_t>(std::min<size_t>(storeBudget_ / one, INT32_MAX)) - 3 - passed : 0;
    const int64_t usefulFromUs = satSub(behind_.untilUs, satMul(std::max<int64_t>(runPictures, 1), frameUs));
    if (!behind_.positioned)
        detached_ = true; // the decoder goes on elsewhere from here
    swapRun(behind_.run);
    sliceEnd_ = picturesReceived_ > UINT64_MAX - pictures ? UINT64_MAX : picturesReceived_ + pictures;
    bool complete = false;
    bool progress = false;
    try {
        if (!behind_.positioned) {
            behind_.positioned = true;
            // The way leaves out what the run will not keep.
            const size_t budget = storeBudget_;
            storeBudget_ = one > 0 && runPictures > 0 ? static_cast<size_t>(runPictures) * one : budget;
            try {
                position_for(satSub(behind_.untilUs, 1));
            } catch (...) {
                storeBudget_ = budget;
                throw;
            }
            storeBudget_ = budget;
            progress = true;
            // Positioning (a key frame decoded, at 4K the cost of several
            // pictures) is a slice of its own, unless the run must finish.
            if (pictures != UINT64_MAX)
                sliceEnd_ = picturesReceived_;
        }
        for (;;) {
            const bool kept = static_cast<size_t>(cursor_ + 1) < store_.size();
            if (!kept && sliceSpent())
                break;
            // Without room, a picture the run will not keep makes way; one it
            // will keep waits for the walk to free some (but the step that
            // needs the run does not wait).
            bool full = false;
            while (waitForRoom && !kept && !approach_.active && one > 0 && storeBytes_ > room) {
                if (cursor_ >= 0 && store_.front().ptsUs < usefulFromUs) {
                    storeBytes_ -= store_.front().bytes;
                    av_frame_free(&store_.front().frame);
                    store_.pop_front();
                    --cursor_;
                    continue;
                }
                full = true;
                break;
            }
            if (full)
                break;
            progress = true;
            if (!pullNext()) {
                // The end of the stream ends the run; a slice spent in the
                // middle of the way to it, or an interruption, does not.
                complete = !sliceSpent() && !interrupted();
                break;
            }
            if (store_[static_cast<size_t>(cursor_ + 1)].ptsUs >= behind_.untilUs) {
                complete = true; // the first kept picture again
                break;
            }
            ++cursor_;
            evictBeforeCursor();
        }
    } catch (...) {
        sliceEnd_ = UINT64_MAX;
        swapRun(behind_.run);
        abandonBehind();
        throw;
    }
    sliceEnd_ = UINT64_MAX;
    swapRun(behind_.run);
    fitBehind();
    if (!complete && !progress)
        behind_.waiting = true;
    return complete;
}

void FFmpegContext::fitBehind()
{
    Run& b = behind_.run;
    const auto over = [&] { return storeBytes_ + b.bytes > storeBudget_; };
    // The pictures the walk has passed, farthest first, all but the neighbour
    // of the one on screen and the share kept for a walk turning round.
    const size_t passed = static_cast<size_t>(passedKept());
    while (over() && cursor_ >= 0 && static_cast<size_t>(cursor_) + 2 + passed < store_.size()) {
        StoredPicture& p = store_.back();
        storeBytes_ -= p.bytes;
        av_frame_free(&p.frame);
        store_.pop_back();
    }
    // Then the earliest of the run behind: the walk needs them last.
    while (over() && b.cursor > 0) {
        StoredPicture& p = b.store.front();
        b.bytes -= p.bytes;
        av_frame_free(&p.frame);
        b.store.pop_front();
        --b.cursor;
    }
}

void FFmpegContext::mergeBehind()
{
    Run b = std::move(behind_.run);
    const int64_t untilUs = behind_.untilUs;
    behind_ = Behind{};
    // Pictures from the first kept one on are the kept ones' own.
    while (!b.store.empty() && static_cast<ptrdiff_t>(b.store.size()) > b.cursor + 1) {
        b.bytes -= b.store.back().bytes;
        av_frame_free(&b.store.back().frame);
        b.store.pop_back();
    }
    if (b.store.empty() || store_.empty() || store_.front().ptsUs != untilUs) {
        for (StoredPicture& p : b.store)
            av_frame_free(&p.frame);
        if (b.store.empty())
            nothingBehindUs_ = untilUs;
        return;
    }
    QVR_LOG(FFmpeg, debug, "FFmpegContext - {} pictures from {} us joined the kept ones before {} us", b.store.size(),
            b.store.front().ptsUs, untilUs);
    cursor_ += static_cast<ptrdiff_t>(b.store.size());
    storeBytes_ += b.bytes;
    while (!b.store.empty()) {
        store_.push_front(b.store.back());
        b.store.pop_back();
    }
}

void FFmpegContext::abandonBehind()
{
    if (!behind_.active || behindIn_)
        return;
    for (StoredPicture& p : behind_.run.store)
        av_frame_free(&p.frame);
    behind_ = Behind{};
    if (videoDec_)
        videoDec_->skip_frame = skipNonReference_ ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

bool FFmpegContext::settleBehind(int64_t targetUs)
{
    if (!behind_.active || behindIn_)
        return false;
    if (targetUs < behind_.untilUs && targetUs >= behind_.fromUs && behindSlice(UINT64_MAX, false)) {
        mergeBehind();
        return true;
    }
    abandonBehind();
    return false;
}

bool FFmpegContext::reattach()
{
    if (store_.empty()) {
        detached_ = false;
        return pullNext();
    }
    const int64_t lastUs = store_.back().ptsUs;
    QVR_LOG(FFmpeg, debug, "FFmpegContext - decoding on after {} us from its key frame", lastUs);
    position_for(lastUs);
    while (pullNext()) {
        if (store_[static_cast<size_t>(cursor_ + 1)].ptsUs > lastUs)
            return true;
        ++cursor_;
        evictBeforeCursor();
    }
    return false;
}

} // namespace qvr_ffmpeg_core::decoder
