#include "LumivexFeature/Engine/CatchUpPolicy.h"

#include <algorithm>
#include <cmath>

namespace LumivexFeature {

CatchUpPolicy::CatchUpPolicy(double frameDuration)
    : frame_(0.04)
{
    setFrameDuration(frameDuration);
}

void CatchUpPolicy::setFrameDuration(double seconds)
{
    if (seconds > 0 && std::isfinite(seconds))
        frame_ = seconds;
}

void CatchUpPolicy::reset()
{
    *this = CatchUpPolicy(frame_);
}

void CatchUpPolicy::restartClock()
{
    jumpFailed_ = false;
    lateInARow_ = 0;
    losing_ = 0;
    lastLate_ = 0;
    unmadeSince_.reset();
    behindSince_.reset();
}

std::optional<double> CatchUpPolicy::keyFrameInReach(double sound, double lag, const KeyFrameLookup& keyFrameFrom)
{
    if (!keyFrameFrom)
        return std::nullopt;
    const auto key = keyFrameFrom(sound + jumpLead);
    if (!key || !(*key >= sound + jumpLead) || !(*key <= sound + std::min(lag + jumpSlack, jumpHold)))
        return std::nullopt;
    return key;
}

std::optional<double> CatchUpPolicy::jumpTarget(std::optional<double> sound, double late,
                                                const KeyFrameLookup& keyFrameFrom)
{
    if (late <= 0)
        jumpFailed_ = false;
    const bool losingGround = losing_ >= losingPictures && late > jumpMinimumFrames * frame_;
    if (!sound || !(late > jumpLateness || losingGround) || !skipping_ || jumpFailed_)
        return std::nullopt;
    // No key frame near enough: the late pictures are decoded on (now and
    // then one made, see tooLate()), and the sound comes nearer the next key
    // frame with every one.
    return keyFrameInReach(*sound, late, keyFrameFrom);
}

void CatchUpPolicy::jumped(bool landed)
{
    if (landed) {
        losing_ = 0;
        unmadeSince_.reset();
    } else {
        jumpFailed_ = true;
    }
}

bool CatchUpPolicy::tooLate(double late, std::optional<double> sound)
{
    if (!(late > lateFrames * frame_))
        return false;
    // Passed over on screen: decoded only for the pictures that refer to
    // it. A run of these that keeps losing ground is decoding slower than
    // the sound; one that does not is decoding keeping up with the sound (or
    // winning back a stall: the thread or the machine held up for a moment),
    // and every picture from where it catches up is in time.
    if (lateInARow_++ == 0)
        firstLate_ = late;
    if (lateInARow_ >= lateBeforeSkipping && late >= firstLate_ + frame_)
        skipping_ = true;
    calm_ = 0;
    losing_ = late > lastLate_ ? losing_ + 1 : 0;
    lastLate_ = late;
    if (sound && std::isfinite(*sound)) {
        if (!unmadeSince_)
            unmadeSince_ = *sound;
        else if (*sound - *unmadeSince_ >= standStillLimit)
            return false;  // made though late: the picture on screen has stood still long enough
    }
    return true;
}

void CatchUpPolicy::made(double late)
{
    unmadeSince_.reset();
    if (late > lateFrames * frame_) {
        // Made late so the screen moves on: decoding still loses ground.
        keptPace(false);
        return;
    }
    losing_ = 0;
    lateInARow_ = 0;
    keptPace(late < -aheadFrames * frame_);
}

void CatchUpPolicy::keptPace(bool inTime)
{
    calm_ = inTime ? std::min(calm_ + 1, calmPictures) : 0;
    if (skipping_ && calm_ >= calmPictures) {
        // Kept pace for a while: every picture again.
        skipping_ = false;
        calm_ = 0;
    }
}

void CatchUpPolicy::shownAtTick(bool passedOver)
{
    // Decoding pictures on the tick only to pass over them means decoding
    // does not keep up: the pictures nothing refers to are left out until
    // the picture has kept pace for a while.
    if (passedOver) {
        skipping_ = true;
        calm_ = 0;
        return;
    }
    keptPace(true);
}

std::optional<double> CatchUpPolicy::lagTarget(double sound, double lag, const KeyFrameLookup& keyFrameFrom)
{
    if (!(lag > jumpLateness)) {
        behindSince_.reset();
        return std::nullopt;
    }
    if (!behindSince_) {
        behindSince_ = BehindMark {sound, lag};
        return std::nullopt;
    }
    // A lag that leaving out pictures nothing refers to wins back shrinks
    // (a passing stall); one that does not shrink over a while means
    // decoding is slower than real time: only a jump to a key frame ahead
    // of the sound bounds it, once one is near enough.
    if (sound - behindSince_->sound < losingPictures * frame_)
        return std::nullopt;
    if (lag < behindSince_->lag) {
        behindSince_ = BehindMark {sound, lag};
        return std::nullopt;
    }
    const auto key = keyFrameInReach(sound, lag, keyFrameFrom);
    if (key)
        behindSince_.reset();
    return key;
}

} // namespace LumivexFeature
