#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "LumivexFeature/Engine/CatchUpPolicy.h"

using LumivexFeature::CatchUpPolicy;

namespace {

constexpr double kFrame = 0.04;
constexpr double kNoSound = -std::numeric_limits<double>::infinity();

// One observation: a picture a reader decoding ahead is about to read
// (`late` behind the sound at `sound`; the jump asked for lands unless
// `noKeyFrame`), a tick of a reader decoding on the frame clock that put a
// picture on screen (`passedOver`), or such a tick that read only due
// pictures, the one on screen `lag` behind.
struct Step {
    enum class Kind { ahead, tick, lag } kind;
    double sound = 10;
    double late = 0;  // ahead: lateness; lag: the lag
    bool passedOver = false;
    bool noKeyFrame = false;
};

Step ahead(double late, bool noKeyFrame = false)
{
    return {Step::Kind::ahead, 10, late, false, noKeyFrame};
}

// An ahead picture `late` behind the sound heard at `sound`.
Step aheadAt(double sound, double late)
{
    return {Step::Kind::ahead, sound, late, false, false};
}

Step tick(bool passedOver)
{
    return {Step::Kind::tick, 0, 0, passedOver, false};
}

Step lag(double sound, double lag)
{
    return {Step::Kind::lag, sound, lag, false, false};
}

// Ahead pictures from `first`, one picture's worth of `step` more late each.
std::vector<Step> lateRun(double first, double step, int count)
{
    std::vector<Step> run;
    for (int i = 0; i < count; ++i)
        run.push_back(ahead(first + i * step));
    return run;
}

// Ahead pictures each costing `soundStep` of sound to decode and losing
// `lateStep` more on it, from `late` behind the sound at `sound`.
std::vector<Step> losingRun(double sound, double late, double soundStep, double lateStep, int count)
{
    std::vector<Step> run;
    for (int i = 0; i < count; ++i)
        run.push_back(aheadAt(sound + i * soundStep, late + i * lateStep));
    return run;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Outcome {
    int unmade = 0;             // pictures decoded without being made
    std::vector<int> jumps;     // the steps that jumped (or asked to)
    std::vector<double> targets;
    bool everSkipped = false;   // pictures nothing refers to were left out at some point
    bool skipping = false;      // ... and still are at the end
    // The longest stretch of sound over which ahead pictures were read and
    // none made (from the first read, between two made, to the last read).
    double longestUnmade = 0;
};

// The key frames of the stream the policy looks up: none listed, a key
// frame at every time.
using KeyFrames = std::optional<std::vector<double>>;

KeyFrames keysAt(std::vector<double> times)
{
    return times;
}

CatchUpPolicy::KeyFrameLookup lookupIn(const KeyFrames& keys)
{
    return [keys](double time) -> std::optional<double> {
        if (!keys)
            return time;
        const auto it = std::lower_bound(keys->begin(), keys->end(), time);
        return it == keys->end() ? std::nullopt : std::optional<double>(*it);
    };
}

Outcome play(const std::vector<Step>& steps, const KeyFrames& keys = std::nullopt)
{
    CatchUpPolicy policy(kFrame);
    const CatchUpPolicy::KeyFrameLookup keyFrameFrom = lookupIn(keys);
    Outcome out;
    std::optional<double> madeAt;  // the sound when the last picture was made, or the first was read
    for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
        const Step& s = steps[i];
        switch (s.kind) {
        case Step::Kind::ahead: {
            const std::optional<double> sound = s.late == kNoSound ? std::nullopt : std::optional<double>(s.sound);
            if (!madeAt)
                madeAt = s.sound;
            out.longestUnmade = std::max(out.longestUnmade, s.sound - *madeAt);
            if (const auto target = policy.jumpTarget(sound, s.late, keyFrameFrom)) {
                out.jumps.push_back(i);
                out.targets.push_back(*target);
                policy.jumped(!s.noKeyFrame);
                if (!s.noKeyFrame)
                    break;
            }
            if (policy.tooLate(s.late, sound)) {
                ++out.unmade;
            } else {
                policy.made(s.late);
                madeAt = s.sound;
            }
            break;
        }
        case Step::Kind::tick:
            policy.shownAtTick(s.passedOver);
            break;
        case Step::Kind::lag:
            if (const auto target = policy.lagTarget(s.sound, s.late, keyFrameFrom)) {
                out.jumps.push_back(i);
                out.targets.push_back(*target);
            }
            break;
        }
        out.everSkipped = out.everSkipped || policy.skipsNonReference();
    }
    out.skipping = policy.skipsNonReference();
    return out;
}

} // namespace

// Each lever of catching up, on its own observations: late pictures are only
// decoded; the pictures nothing refers to are left out only while decoding
// keeps losing ground (a stall that decoding wins back loses no picture that
// is in time), or, on the frame clock's tick, while due pictures are passed
// over, and decoded again once the pace is held; the read jumps to a key
// frame ahead of the sound only when even that is too slow, and only to one
// no further ahead than the lag it removes (the picture stands still until
// the sound reaches it), nor more than a second ahead of the sound however
// far behind the picture is: with none that near it decodes on, making a late
// picture now and then so that the screen never stands still for long.
TEST(CatchUpPolicy, CatchesUpOnlyAsFarAsDecodingFallsBehind)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int unmade;
        std::vector<int> jumps;
        bool everSkipped;
        bool skipping;
        KeyFrames keys = std::nullopt;  // none: a key frame at every time
        // The longest stretch of sound with no picture made.
        double stillAtMost = std::numeric_limits<double>::infinity();
    };
    const double limit = CatchUpPolicy::lateFrames * kFrame;
    // Decoding one picture costs an eighth of a second of sound, and the
    // picture loses a sixteenth of a second on the sound with each: six
    // seconds of a stream that even its referred-to pictures cannot keep
    // up with.
    const double cost = 0.125;
    const std::vector<Step> losingSeconds = losingRun(10, 0.1, cost, 0.0625, 48);
    const double movesOnWithin = CatchUpPolicy::standStillLimit + 2 * cost;
    const Case cases[] = {
        {"no sound: every picture is made", {ahead(kNoSound), ahead(kNoSound)}, 0, {}, false, false},
        {"in time", lateRun(-0.2, 0.01, 10), 0, {}, false, false},
        {"late, but not past the limit", lateRun(limit, 0, 10), 0, {}, false, false},
        // A stall of half a second that decoding wins back, quickly or
        // slowly: the late pictures are decoded, none is left out.
        {"a stall won back", lateRun(0.5, -0.05, 15), 9, {}, false, false},
        {"a stall won back slowly", lateRun(0.5, -0.01, 40), 40, {}, false, false},
        // A sound clock that jitters keeps the run from losing ground.
        {"late, holding steady", {ahead(0.1), ahead(0.13), ahead(0.1), ahead(0.13), ahead(0.11), ahead(0.12)}, 6, {},
         false, false},
        // The third late picture is a picture length later than the first.
        {"late, losing ground", lateRun(0.1, 0.03, 3), 3, {}, true, true},
        {"late, losing less than a picture length", lateRun(0.1, 0.01, 4), 4, {}, false, false},
        {"left out until the pace is held", lateRun(0.1, 0.03, 3) + lateRun(-0.2, 0, 3), 3, {}, true, false},
        {"in time by less than a picture: still left out", lateRun(0.1, 0.03, 3) + lateRun(-0.03, 0, 10), 3, {},
         true, true},
        // Back in time, every picture is made again: the ones left out while
        // the queue refills to a longer lead would have been decoded in time.
        {"in time by a picture: every picture again", lateRun(0.1, 0.03, 3) + lateRun(-0.05, 0, 3), 3, {}, true,
         false},
        {"too late while leaving out: a jump", lateRun(0.1, 0.03, 3) + lateRun(0.6, 0, 1), 3, {3}, true, true},
        {"too late without leaving out: no jump", lateRun(0.6, -0.01, 2), 2, {}, false, false},
        // Six pictures in a row each later than the one before, past four
        // picture lengths: a jump before the lateness limit.
        {"losing ground: a jump sooner", lateRun(0.1, 0.03, 6) + lateRun(0.3, 0, 1), 6, {6}, true, true},
        {"no key frame ahead: not asked again until in time",
         lateRun(0.1, 0.03, 3) + std::vector<Step> {ahead(0.6, true), ahead(0.7), ahead(-0.05), ahead(0.6)}, 5,
         {3, 6}, true, true},
        // Decoding on the tick.
        {"a tick passes over a picture", {tick(false), tick(true)}, 0, {}, true, true},
        {"then keeps pace", {tick(true), tick(false), tick(false), tick(false)}, 0, {}, true, false},
        {"passes over every other tick", {tick(true), tick(false), tick(true), tick(false), tick(false)}, 0, {}, true,
         true},
        {"lag within the limit", {lag(1.0, 0.3), lag(2.0, CatchUpPolicy::jumpLateness)}, 0, {}, false, false},
        {"lag that does not shrink", {lag(1.0, 0.6), lag(1.3, 0.7)}, 0, {1}, false, false},
        {"lag not waited for long enough", {lag(1.0, 0.6), lag(1.1, 0.9)}, 0, {}, false, false},
        {"lag that shrinks, then does not", {lag(1.0, 0.8), lag(1.3, 0.7), lag(1.6, 0.6), lag(1.9, 0.65)}, 0, {3},
         false, false},
        {"lag that comes back within the limit", {lag(1.0, 0.6), lag(1.1, 0.2), lag(1.3, 0.7)}, 0, {}, false, false},
        // The next key frame, ten seconds on, would hold the picture still
        // far longer than the lag: the late pictures are decoded on.
        {"too late while leaving out, the key frame far: no jump", lateRun(0.1, 0.03, 3) + lateRun(0.6, 0, 1), 4, {},
         true, true, keysAt({0, 20})},
        {"losing ground, the key frame far: no jump", lateRun(0.1, 0.03, 6) + lateRun(0.3, 0, 1), 7, {}, true, true,
         keysAt({0, 20})},
        {"too late while leaving out, the key frame near: a jump", lateRun(0.1, 0.03, 3) + lateRun(0.6, 0, 1), 3, {3},
         true, true, keysAt({0, 10.5, 20})},
        // Within the lead the key frame is not decoded before the sound
        // reaches it: the next one, if near enough.
        {"the key frame within the lead: the one after", lateRun(0.1, 0.03, 3) + lateRun(0.6, 0, 1), 3, {3}, true,
         true, keysAt({10.1, 10.8})},
        {"the key frame within the lead, the one after far: no jump", lateRun(0.1, 0.03, 3) + lateRun(0.6, 0, 1), 4,
         {}, true, true, keysAt({10.1, 11})},
        {"no key frame known: no jump", lateRun(0.1, 0.03, 3) + lateRun(0.6, 0, 1), 4, {}, true, true, keysAt({})},
        // Decoding on, the sound nears the key frame while the lag grows:
        // the jump comes once the one is within the other.
        {"a far key frame comes within reach",
         lateRun(0.1, 0.03, 3) + std::vector<Step> {aheadAt(10, 0.6), aheadAt(10.5, 0.8), aheadAt(11, 0.9)}, 4, {5},
         true, true, keysAt({0, 12})},
        {"lag that does not shrink, the key frame far: no jump", {lag(1.0, 0.6), lag(1.3, 0.7)}, 0, {}, false, false,
         keysAt({0, 10})},
        {"lag that does not shrink, the key frame near: a jump", {lag(1.0, 0.6), lag(1.3, 0.7)}, 0, {1}, false, false,
         keysAt({0, 2})},
        {"lag that does not shrink while a far key frame comes within reach",
         {lag(1.0, 0.6), lag(1.3, 0.7), lag(2.0, 0.7), lag(2.3, 0.8)}, 0, {3}, false, false, keysAt({0, 3})},
        // Seconds behind, a key frame within the lag but seconds ahead of
        // the sound would hold the picture still for those seconds: the
        // picture goes on moving until one comes within the hold.
        {"seconds behind, the key frame seconds ahead: no jump",
         lateRun(0.1, 0.03, 3) + std::vector<Step> {aheadAt(10, 3.0), aheadAt(10.3, 3.1)}, 4, {}, true, true,
         keysAt({0, 12.5})},
        {"seconds behind, until the key frame comes within the hold",
         lateRun(0.1, 0.03, 3) + std::vector<Step> {aheadAt(10, 3.0), aheadAt(11, 3.4), aheadAt(11.7, 3.6)}, 4, {5},
         true, true, keysAt({0, 12.5})},
        {"lag of seconds that does not shrink, the key frame seconds ahead: no jump",
         {lag(10, 3.0), lag(10.3, 3.1), lag(10.6, 3.2)}, 0, {}, false, false, keysAt({0, 12.5})},
        {"lag of seconds, until the key frame comes within the hold",
         {lag(10, 3.0), lag(10.3, 3.1), lag(11.0, 3.3), lag(11.6, 3.5)}, 0, {3}, false, false, keysAt({0, 12.5})},
        // Seconds of pictures that each lose ground with no key frame near
        // enough to jump to: the late ones are left unmade only for a few
        // tenths of a second of sound at a time; then one is made, late as
        // it is, so the screen moves on (three in four left unmade).
        {"losing ground for seconds, the key frame far: the picture still moves", losingSeconds, 36, {}, true, true,
         keysAt({0, 20}), movesOnWithin},
        {"losing ground for seconds, no key frame known: the picture still moves", losingSeconds, 36, {}, true, true,
         keysAt({}), movesOnWithin},
        // A picture made late so the screen moves on still counts in the
        // run that loses ground: the jump comes as soon as without it.
        {"losing ground, a picture made late between: a jump sooner all the same",
         losingRun(10, 0.1, cost, 0.03, 7), 5, {6}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = play(c.steps, c.keys);
        EXPECT_EQ(out.unmade, c.unmade);
        EXPECT_EQ(out.jumps, c.jumps);
        EXPECT_EQ(out.everSkipped, c.everSkipped);
        EXPECT_EQ(out.skipping, c.skipping);
        EXPECT_LE(out.longestUnmade, c.stillAtMost);
        // A jump goes to the first key frame the sound has not reached yet,
        // one that lies no further ahead than the lag it removes.
        const auto keyFrameFrom = lookupIn(c.keys);
        for (std::size_t j = 0; j < out.jumps.size(); ++j) {
            const Step& at = c.steps[out.jumps[j]];
            EXPECT_EQ(out.targets[j], keyFrameFrom(at.sound + CatchUpPolicy::jumpLead));
            EXPECT_LE(out.targets[j], at.sound + at.late + CatchUpPolicy::jumpSlack);
            EXPECT_LE(out.targets[j], at.sound + CatchUpPolicy::jumpHold);
        }
    }
}
