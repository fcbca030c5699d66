#pragma once

#include <functional>
#include <optional>

namespace LumivexFeature {

// How the picture catches up when it falls behind the sound, on both roads
// of the video. Three levers, from the mildest: a late picture is decoded
// only for the pictures that refer to it (never made for the screen); the
// pictures nothing refers to are left out; the read jumps to a key frame
// ahead of the sound. A picture is left out only when the machine cannot
// decode it in time: a stall that decoding wins back loses only the pictures
// it let pass. From a jump until the sound reaches its key frame the picture
// stands still, so a jump goes only to a key frame not much further ahead
// than the lag it removes; with none that near the read decodes on, the late
// pictures only for the ones that refer to them, until the key frame comes
// near or the picture is in time again. So that the picture does not stand
// still for seconds meanwhile, a late picture is made now and then all the
// same (`standStillLimit`).
//
// The reader that decodes ahead of the frame clock (the FFmpeg route's
// picture feed) asks before each picture (jumpTarget(), tooLate()) and tells
// what it made (made()). The reader that decodes on the frame clock's tick
// (the platform route) tells each tick that put a picture on screen
// (shownAtTick()) and asks with the lag of the picture on screen
// (lagTarget()): it reads nothing ahead, so it cannot win a lead back, and
// every picture it decoded only to pass over was decoding that did not keep
// up.
//
// Pure decisions: no threads, no clock of its own; an instance belongs to
// the one thread that reads the pictures. Lateness is in seconds of the
// sound's time, above zero behind the sound.
class CatchUpPolicy {
public:
    // A picture more than this many picture lengths behind the sound would
    // be passed over on screen anyway: it is decoded, not made.
    static constexpr double lateFrames = 2;
    // Late pictures in a row, the last a picture length later than the
    // first, before the pictures nothing refers to are left out: a run that
    // does not lose ground is a stall being won back, or a jittering clock.
    static constexpr int lateBeforeSkipping = 3;
    // Pictures in a row kept in time before every picture is decoded again:
    // a pace held, not one lucky picture.
    static constexpr int calmPictures = 3;
    // Picture lengths ahead of the sound that a picture decoded ahead must
    // be to count as in time: made before it is due, with a picture's
    // margin for a jittering clock. Asking for a longer lead would go on
    // leaving out pictures that are decoded in time while the queue refills.
    static constexpr double aheadFrames = 1;
    // Seconds behind the sound past which, with the pictures nothing refers
    // to already left out, only a jump to a key frame bounds the lag.
    static constexpr double jumpLateness = 0.5;
    // Pictures in a row that each lose ground (more than `jumpMinimumFrames`
    // picture lengths late) show the same sooner: even the pictures others
    // refer to decode slower than the sound.
    static constexpr int losingPictures = 6;
    static constexpr double jumpMinimumFrames = 4;
    // Seconds ahead of the sound the key frame jumped to lies at least, so
    // that it is decoded before the sound reaches it.
    static constexpr double jumpLead = 0.2;
    // Seconds beyond the lag it removes that the key frame jumped to may lie
    // ahead of the sound: the picture stands still until the sound gets
    // there, and a key frame further on (a GOP of ten seconds) would hold it
    // far longer than the lag it wins back.
    static constexpr double jumpSlack = 0.25;
    // Seconds ahead of the sound the key frame jumped to lies at most,
    // however far behind the picture is: a picture seconds behind would
    // otherwise stand still for seconds while the sound plays. Until a key
    // frame comes that near, the late pictures are decoded on and the
    // picture keeps moving.
    static constexpr double jumpHold = 1.0;
    // Seconds of sound that late pictures may go by unmade, one after
    // another: past it the next one is made, late as it is, and goes on
    // screen. While even the pictures others refer to decode slower than the
    // sound and no key frame is near enough to jump to, leaving every late
    // picture unmade would hold one picture on screen for seconds while the
    // sound plays; a late picture that moves on is the better picture.
    static constexpr double standStillLimit = 0.3;

    // The first key frame at or after a time (seconds of the sound's time),
    // found without moving the read; none when there is none or it is not
    // known.
    using KeyFrameLookup = std::function<std::optional<double>(double)>;

    explicit CatchUpPolicy(double frameDuration = 0.04);

    // The length of one picture (seconds); a value that is not positive and
    // finite keeps the last one.
    void setFrameDuration(double seconds);
    double frameDuration() const { return frame_; }
    // Forgets everything seen: a new seek or pass.
    void reset();
    // The sound's clock starts afresh (a new play): what was measured
    // against it goes, whether pictures are left out stays.
    void restartClock();
    // Whether the pictures nothing refers to are to be left out.
    bool skipsNonReference() const { return skipping_; }

    // Decoding ahead. Before the next picture, `late` behind the sound
    // heard at `sound` (none: no sound to follow): the key frame to jump to
    // (its time, as `keyFrameFrom` gives it), when the read should jump.
    std::optional<double> jumpTarget(std::optional<double> sound, double late, const KeyFrameLookup& keyFrameFrom);
    // The jump asked for landed (a key frame was found) or not; a read that
    // failed to jump does not try again before it is in time once more.
    void jumped(bool landed);
    // Whether the next picture, `late` behind the sound heard at `sound`
    // (none: no sound to follow), is decoded without being made. May switch
    // the leaving out of the pictures nothing refers to on. A late picture
    // that comes `standStillLimit` of sound after the first of the unmade
    // ones before it is made all the same.
    bool tooLate(double late, std::optional<double> sound);
    // A picture `late` behind the sound was made. May switch the leaving
    // out off; a picture made that late (the screen moving on) does not,
    // and leaves the run of late pictures counting.
    void made(double late);

    // Decoding on the frame clock's tick. A tick put a picture on screen,
    // passing over due pictures decoded before it or not.
    void shownAtTick(bool passedOver);
    // Every picture the tick read was due, and the one on screen lags the
    // sound heard at `sound` by `lag`: the key frame to jump to (its time, as
    // `keyFrameFrom` gives it) when the lag stays past `jumpLateness` without
    // shrinking for `losingPictures` picture lengths of sound (leaving out
    // the pictures nothing refers to would have shrunk it).
    std::optional<double> lagTarget(double sound, double lag, const KeyFrameLookup& keyFrameFrom);

private:
    // The key frame a read `lag` behind the sound heard at `sound` may jump
    // to: the first one at least `jumpLead` ahead of the sound, when it lies
    // no more than the lag and `jumpSlack` ahead, nor more than `jumpHold`.
    static std::optional<double> keyFrameInReach(double sound, double lag, const KeyFrameLookup& keyFrameFrom);
    // One more picture in time (or not): every picture is decoded again
    // after `calmPictures` in a row.
    void keptPace(bool inTime);

    double frame_;
    bool skipping_ = false;
    int calm_ = 0;
    // Decoding ahead.
    bool jumpFailed_ = false;
    int lateInARow_ = 0;
    double firstLate_ = 0;  // how late the first of those was
    int losing_ = 0;        // late pictures in a row, each later than the one before
    double lastLate_ = 0;
    // The sound when the first of the late pictures unmade since the last
    // one made was read.
    std::optional<double> unmadeSince_;
    // Decoding on the tick: when the lag first went past the limit, and how
    // large it was then.
    struct BehindMark {
        double sound = 0;
        double lag = 0;
    };
    std::optional<BehindMark> behindSince_;
};

} // namespace LumivexFeature
