#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LumivexFeature/Engine/CatchUpPolicy.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegPictureFeed.h"
#include "Platform/Media/PixelBuffer.h"
#include "tests/support/AdoptedThreads.h"

using LumivexFeature::CatchUpPolicy;
using LumivexFeature::FFmpegPictureFeed;

namespace {

constexpr double kFrame = 0.04;
constexpr int kPictures = 500;  // 20 s
constexpr int kKeyInterval = 25;

// A stream of pictures, one every 0.04 s, a key frame every 25, every odd one
// referred to by no other, whose decoding costs sound time: each call moves
// the sound's clock on by what it would take on a slow machine.
struct SlowStream {
    double makeCost = 0;     // decode and convert one picture
    double decodeCost = 0;   // decode without converting
    double sound = 0;        // the sound's position
    int position = 0;        // the next picture
    // The read of picture `stallAt` is held up for `stall` seconds of sound
    // time on top of its cost (the thread not run, the machine busy).
    int stallAt = -1;
    double stall = 0;
    // The pictures before `slowUntil` cost `slowFactor` times as much (a
    // slow start: the machine busy); the sound's position when the read
    // got past them.
    int slowUntil = 0;
    double slowFactor = 1;
    std::optional<double> slowEnded;
    int keyInterval = kKeyInterval;
    bool keyFramesKnown = true;
    // Each jump: the sound's position, how late the read was, the key frame.
    struct Jump {
        double sound;
        double late;
        double key;
    };
    std::vector<Jump> jumps;
    bool skippingNonReference = false;
    bool everSkippedNonReference = false;
    std::shared_ptr<platform::media::PixelBuffer> buffer =
        platform::media::PixelBuffer::make(platform::media::kPixelFormatBGRA, 8, 8);

    // The next picture the read decodes (non-reference ones passed over when
    // asked to); none past the end.
    std::optional<int> advance(double cost)
    {
        if (skippingNonReference && position % 2 == 1)
            ++position;
        if (position >= kPictures)
            return std::nullopt;
        if (position == stallAt)
            sound += stall;
        if (position >= slowUntil && !slowEnded)
            slowEnded = sound;
        sound += position < slowUntil ? cost * slowFactor : cost;
        return position++;
    }

    // The first key frame at or after `time` (a picture number).
    std::optional<int> keyFrom(double time) const
    {
        int key = static_cast<int>(std::ceil(time / kFrame - 1e-9));
        key = (key + keyInterval - 1) / keyInterval * keyInterval;
        return key < kPictures ? std::optional<int>(key) : std::nullopt;
    }

    FFmpegPictureFeed::Source source()
    {
        FFmpegPictureFeed::Source s;
        s.next = [this]() -> std::optional<FFmpegPictureFeed::Picture> {
            const auto k = advance(makeCost);
            if (!k)
                return std::nullopt;
            return FFmpegPictureFeed::Picture {buffer, *k * kFrame};
        };
        s.skip = [this]() -> std::optional<double> {
            const auto k = advance(decodeCost);
            return k ? std::optional<double>(*k * kFrame) : std::nullopt;
        };
        s.skipNonReference = [this](bool skip) {
            skippingNonReference = skip;
            everSkippedNonReference = everSkippedNonReference || skip;
        };
        s.jumpToKeyFrame = [this](double time) -> std::optional<double> {
            const auto key = keyFrom(time);
            if (!key)
                return std::nullopt;
            // The read was one picture after the last one it gave.
            jumps.push_back({sound, sound - position * kFrame, *key * kFrame});
            position = *key;
            return *key * kFrame;
        };
        if (keyFramesKnown) {
            s.keyFrameFrom = [this](double time) -> std::optional<double> {
                const auto key = keyFrom(time);
                return key ? std::optional<double>(*key * kFrame) : std::nullopt;
            };
        }
        return s;
    }
};

// Holds the feed's thread at a point of its work until the test lets it go
// on, so the test knows where the thread is. The thread calls pass().
class Gate {
public:
    void pass()
    {
        std::unique_lock lock(mutex_);
        const std::int64_t ticket = ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_ || released_ >= ticket; });
    }
    // Lets the held thread go on once.
    void release()
    {
        std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }
    // Lets the thread through from now on.
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool holding()
    {
        std::lock_guard lock(mutex_);
        return arrived_ > released_ && !open_;
    }
    // Waits until the thread is held here or `idle` holds; false when
    // neither came within a generous bound.
    template <class Idle>
    bool waitUntilHeldOr(Idle idle)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (changed_.wait_for(lock, std::chrono::milliseconds(1), [&] { return !open_ && arrived_ > released_; }))
                    return true;
            }
            if (idle())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t arrived_ = 0;
    std::int64_t released_ = 0;
    bool open_ = false;
};

// Opens the gate when it goes out of scope: a feed destroyed after it (on
// an early return) does not wait for a thread held forever.
struct OpenOnExit {
    Gate& gate;
    ~OpenOnExit() { gate.open(); }
};

// Threads of this process with the name the feed gives its thread.
int feedThreads()
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "ffmpeg.pictures")
            ++count;
    }
    return count;
}

struct Played {
    int shown = 0;
    double worstOffset = 0;       // sound minus the picture on screen, when it went on screen
    double worstStill = 0;        // longest time one picture stayed on screen
    double finalLag = 0;          // sound minus the last picture shown, at the end
    double finalStill = 0;        // how long the last picture shown has been on screen, at the end
    std::int64_t unmade = 0;
    std::int64_t jumps = 0;
};

// Plays the stream through the feed, the test standing in for the frame
// clock: a picture goes on screen when the sound reaches it, the latest due
// one when several are. The feed's thread is let through one decision (and
// its decoder call) at a time; while it waits for room in the queue, the
// sound plays on by half a picture per turn.
Played play(SlowStream& stream)
{
    Gate gate;
    FFmpegPictureFeed feed;
    const OpenOnExit opener {gate};
    FFmpegPictureFeed::Timing timing;
    // Asked once at the start of each decision: the thread is held there.
    timing.soundTime = [&stream, &gate]() -> std::optional<double> {
        gate.pass();
        return stream.sound;
    };
    timing.frameDuration = kFrame;
    feed.start(stream.source(), timing);

    Played played;
    std::optional<FFmpegPictureFeed::Picture> waiting;
    std::optional<double> onScreen;
    double shownAt = 0;
    bool ended = false;
    const auto show = [&] {
        std::optional<double> due;
        for (;;) {
            if (!waiting) {
                auto taken = feed.take();
                if (taken.status == FFmpegPictureFeed::Status::ended)
                    ended = true;
                if (taken.status != FFmpegPictureFeed::Status::picture)
                    break;
                waiting = taken.picture;
            }
            if (waiting->time > stream.sound + kFrame / 2)
                break;
            due = waiting->time;
            waiting.reset();
        }
        if (!due)
            return;
        if (onScreen && stream.sound > 1.0)  // past the start-up
            played.worstStill = std::max(played.worstStill, stream.sound - shownAt);
        onScreen = due;
        shownAt = stream.sound;
        ++played.shown;
        if (stream.sound > 1.0)
            played.worstOffset = std::max(played.worstOffset, stream.sound - *due);
    };
    const auto settled = [&feed] { return feed.isSettled(); };
    while (!ended && stream.sound < kPictures * kFrame + 5) {
        // The thread is at its next decision, or has nothing to do (a full
        // queue, the end).
        if (!gate.waitUntilHeldOr(settled)) {
            ADD_FAILURE() << "the feed's thread neither decided nor rested";
            break;
        }
        const double before = stream.sound;
        if (gate.holding()) {
            gate.release();
            if (!gate.waitUntilHeldOr(settled)) {
                ADD_FAILURE() << "the feed's thread did not come back from its decoder call";
                break;
            }
        }
        if (stream.sound == before)
            stream.sound += kFrame / 2;  // waiting for the screen: time passes
        show();
    }
    played.finalLag = onScreen ? std::min(stream.sound, kPictures * kFrame) - *onScreen : 1e9;
    played.finalStill = onScreen ? std::min(stream.sound, kPictures * kFrame) - shownAt : 1e9;
    played.unmade = feed.picturesLeftUnmade();
    played.jumps = feed.jumps();
    return played;
}

} // namespace

// Whatever the decoding costs, the picture on screen stays within a bounded
// distance of the sound: late pictures are decoded without being made, the
// ones nothing refers to are left out, and when even that is too slow the
// read goes on from a key frame ahead of the sound.
TEST(FFmpegPictureFeed, ThePictureNeverDriftsFromTheSound)
{
    struct Case {
        const char* name;
        double makeCost;
        double decodeCost;
        bool expectsUnmade;
        bool expectsJumps;
    };
    const Case cases[] = {
        {"faster than real time", 0.01, 0.008, false, false},
        // Every picture: 1.5 times real time; without the ones nothing
        // refers to: 0.75 times.
        {"slower than real time", 0.06, 0.05, true, false},
        // Even the referred-to pictures alone take 1.25 times real time.
        {"references slower than real time", 0.12, 0.10, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlowStream stream;
        stream.makeCost = c.makeCost;
        stream.decodeCost = c.decodeCost;
        const Played played = play(stream);
        EXPECT_EQ(played.unmade > 0, c.expectsUnmade);
        EXPECT_EQ(played.jumps > 0, c.expectsJumps);
        // No picture stays on screen longer, and the last one is no further
        // behind the sound, than the late run before a jump (the lateness
        // limit, or the pictures decoded while losing ground) and the way to
        // the next key frame past the lead.
        const double lateRun =
            std::max(CatchUpPolicy::jumpLateness,
                     (CatchUpPolicy::lateBeforeSkipping + CatchUpPolicy::losingPictures) * c.decodeCost);
        const double bound = lateRun + CatchUpPolicy::jumpLead + (kKeyInterval + 1) * kFrame + 1e-9;
        // Pictures go on screen on time (within the two pictures a late one
        // may be) while the pictures others refer to decode in time; when
        // even they do not, a late one made so the screen moves on is no
        // further behind than the picture may drift.
        EXPECT_LE(played.worstOffset, c.expectsJumps ? bound : 2 * kFrame + c.makeCost + 1e-9);
        EXPECT_LE(played.worstStill, bound);
        EXPECT_LE(played.finalLag, bound);
        if (!c.expectsUnmade)
            EXPECT_EQ(played.shown, kPictures);
    }
}

// A picture is left out only when it cannot be decoded in time. After a
// moment's stall the pictures already passed are left unmade, but when
// decoding is faster than the sound it wins the lead back on its own and no
// picture that is still in time is left out; only decoding that keeps
// losing ground leaves out the pictures nothing refers to.
TEST(FFmpegPictureFeed, OnlyPicturesThatCannotBeDecodedInTimeAreLeftOut)
{
    struct Case {
        const char* name;
        double makeCost;
        double decodeCost;
        double stall;  // at picture 200
        bool expectsLeftOutInTime;
    };
    const Case cases[] = {
        {"a stall, fast decoding", 0.01, 0.008, 0.5, false},
        {"a long stall, fast decoding", 0.01, 0.008, 2.0, false},
        {"a stall, decoding just faster than the sound", 0.035, 0.03, 0.5, false},
        {"a stall, decoding slower than the sound", 0.06, 0.05, 0.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlowStream stream;
        stream.makeCost = c.makeCost;
        stream.decodeCost = c.decodeCost;
        stream.stallAt = 200;
        stream.stall = c.stall;
        const Played played = play(stream);
        EXPECT_GT(played.unmade, 0);  // the pictures the stall let pass
        EXPECT_EQ(stream.everSkippedNonReference, c.expectsLeftOutInTime);
    }
}

// From a jump until the sound reaches its key frame the picture stands
// still, so a jump goes only to a key frame no further ahead of the sound
// than the lag it removes (and the slack). A slow start (even the pictures
// others refer to decoding slower than the sound) is decoded through when
// the next key frame is far or unknown, the late pictures only for
// reference, and the picture goes on once decoding is in time again, instead
// of standing still until the sound reaches a key frame ten seconds on.
TEST(FFmpegPictureFeed, AJumpGoesOnlyToAKeyFrameAboutAsNearAsTheLag)
{
    struct Case {
        const char* name;
        int keyInterval;
        bool keyFramesKnown;
        bool expectsJumps;
    };
    const Case cases[] = {
        {"a key frame every second", 25, true, true},
        {"a key frame every ten seconds", 250, true, false},
        {"no key frame known", 25, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlowStream stream;
        stream.makeCost = 0.01;
        stream.decodeCost = 0.008;
        // Every picture of the first two seconds: three times real time;
        // without the ones nothing refers to: 1.2 times.
        stream.slowUntil = 50;
        stream.slowFactor = 12;
        stream.keyInterval = c.keyInterval;
        stream.keyFramesKnown = c.keyFramesKnown;
        const Played played = play(stream);
        EXPECT_EQ(played.jumps > 0, c.expectsJumps);
        EXPECT_EQ(static_cast<std::int64_t>(stream.jumps.size()), played.jumps);
        for (const SlowStream::Jump& jump : stream.jumps) {
            EXPECT_GE(jump.key, jump.sound + CatchUpPolicy::jumpLead - 1e-9);
            EXPECT_LE(jump.key, jump.sound + jump.late + CatchUpPolicy::jumpSlack + 1e-9)
                << "a jump at " << jump.sound << " s, " << jump.late << " s late";
        }
        // The picture stands still through the slow start at most, and for
        // the moment it takes to catch up.
        ASSERT_TRUE(stream.slowEnded);
        EXPECT_LE(played.worstStill, *stream.slowEnded + 1.0);
        EXPECT_LE(played.finalLag, 2 * kFrame + 1e-9);
    }
}

// While even the pictures others refer to decode slower than the sound (and
// the key frame to jump to is not near yet, or not known), the late pictures
// are not all left unmade: one is made every few tenths of a second of sound
// and goes on screen, late as it is, so the picture keeps moving instead of
// standing still for seconds while the sound plays. Past a jump it stands
// still only until the sound reaches the key frame, which lies within the
// hold a jump is allowed.
TEST(FFmpegPictureFeed, ThePictureKeepsMovingWhileDecodingCannotKeepUp)
{
    struct Case {
        const char* name;
        int keyInterval;
        bool keyFramesKnown;
    };
    const Case cases[] = {
        {"a key frame every two seconds", 50, true},
        {"a key frame every ten seconds", 250, true},
        {"no key frame known", 25, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlowStream stream;
        // Even the referred-to pictures alone take 1.5 times real time.
        stream.makeCost = 0.14;
        stream.decodeCost = 0.12;
        stream.keyInterval = c.keyInterval;
        stream.keyFramesKnown = c.keyFramesKnown;
        const Played played = play(stream);
        EXPECT_GT(played.unmade, 0);
        // Between two pictures made, the stretch of unmade ones (the first
        // read before it began, one more after it ended), the one made and
        // the refresh that shows it.
        const double moving = CatchUpPolicy::standStillLimit + 3 * stream.makeCost + kFrame;
        // From a jump, the way to its key frame and the key frame's decoding.
        const double jumping = CatchUpPolicy::jumpHold + moving;
        EXPECT_LE(std::max(played.worstStill, played.finalStill), played.jumps > 0 ? jumping : moving)
            << played.jumps << " jumps, " << played.shown << " pictures shown";
    }
}

// The queue of ready pictures is bounded by bytes: large pictures are kept
// two at a time, small ones up to the count limit; the frame clock's take
// never waits, a picture not made yet is pending.
TEST(FFmpegPictureFeed, ReadyPicturesAreBoundedByBytes)
{
    for (const int side : {8, 4096}) {
        SCOPED_TRACE(side);
        auto buffer = platform::media::PixelBuffer::make(platform::media::kPixelFormatBGRA, side, side);
        ASSERT_NE(buffer, nullptr);
        std::atomic<int> made {0};
        Gate gate;
        FFmpegPictureFeed feed;
        const OpenOnExit opener {gate};
        FFmpegPictureFeed::Source source;
        source.next = [&]() -> std::optional<FFmpegPictureFeed::Picture> {
            gate.pass();
            return FFmpegPictureFeed::Picture {buffer, made++ * kFrame};
        };
        feed.start(source, FFmpegPictureFeed::Timing {});
        // The first picture is being decoded: taking it does not wait.
        ASSERT_TRUE(gate.waitUntilHeldOr([] { return false; }));
        EXPECT_EQ(feed.take().status, FFmpegPictureFeed::Status::pending);
        EXPECT_FALSE(feed.isSettled());
        gate.open();
        const auto settled = [&] { return feed.isSettled(); };
        ASSERT_TRUE(gate.waitUntilHeldOr(settled));
        const int expected = side == 8 ? static_cast<int>(FFmpegPictureFeed::maximumPictures)
                                       : static_cast<int>(FFmpegPictureFeed::minimumPictures);
        EXPECT_EQ(made.load(), expected);
        // Taking one makes room for one more, and no more.
        EXPECT_EQ(feed.take().picture.time, 0);
        ASSERT_TRUE(gate.waitUntilHeldOr([&] { return made.load() == expected + 1 && feed.isSettled(); }));
        EXPECT_EQ(made.load(), expected + 1);
        feed.stop();
        EXPECT_FALSE(feed.isRunning());
        EXPECT_EQ(feed.take().status, FFmpegPictureFeed::Status::pending);
    }
}

// The feed goes in one of its own source calls (the call let go of the last
// reference to the feed's owner): its thread ends once the call returns and
// is joined when the end of `main` asks.
TEST(FFmpegPictureFeed, DestroyedFromItsOwnCallTheThreadIsJoinedAtTheEnd)
{
    platform::endAdoptedThreads();
    const int before = feedThreads();
    auto slot = std::make_unique<FFmpegPictureFeed>();
    std::atomic<bool> released {false};
    // Lets go of the feed only once start() has returned.
    std::promise<void> started;
    std::shared_future<void> startDone = started.get_future().share();
    FFmpegPictureFeed::Source source;
    source.next = [&, startDone]() -> std::optional<FFmpegPictureFeed::Picture> {
        if (!released.load()) {
            startDone.wait();
            slot.reset();
            released = true;
        }
        return std::nullopt;
    };
    slot->start(std::move(source), FFmpegPictureFeed::Timing {});
    started.set_value();
    testsupport::expectJoinedAtTheEnd("ffmpeg.pictures", before, [&] { return released.load(); });
}

// Stopping, starting again and destroying the feed while its thread is in a
// decoder call: each returns only once no call is under way and the thread is
// gone, having let go of everything the run held; nothing is decoded after.
TEST(FFmpegPictureFeed, StopRestartAndDestructionWaitForTheThread)
{
    enum class End { stop, restart, destroy };
    for (const End end : {End::stop, End::restart, End::destroy}) {
        SCOPED_TRACE(static_cast<int>(end));
        const int threadsBefore = feedThreads();
        Gate gate;
        std::atomic<bool> inCall {false};
        std::atomic<int> callsEnded {0};
        std::atomic<bool> ending {false};
        auto held = std::make_shared<int>(0);  // what the run holds
        auto buffer = platform::media::PixelBuffer::make(platform::media::kPixelFormatBGRA, 8, 8);
        FFmpegPictureFeed::Source source;
        source.next = [&, held]() -> std::optional<FFmpegPictureFeed::Picture> {
            inCall = true;
            gate.pass();
            inCall = false;
            ++callsEnded;
            return FFmpegPictureFeed::Picture {buffer, 0};
        };
        auto feed = std::make_unique<FFmpegPictureFeed>();
        feed->start(source, FFmpegPictureFeed::Timing {});
        source = {};
        ASSERT_TRUE(gate.waitUntilHeldOr([] { return false; }));
        ASSERT_EQ(feedThreads(), threadsBefore + 1);
        ASSERT_EQ(held.use_count(), 2);
        // The call is let go only once the end has begun.
        std::thread opener([&] {
            while (!ending.load())
                std::this_thread::yield();
            gate.open();
        });
        int callsEndedBefore = 0;
        {
            const OpenOnExit failsafe {gate};
            ending = true;
            switch (end) {
            case End::stop:
                feed->stop();
                EXPECT_FALSE(feed->isRunning());
                break;
            case End::restart: {
                // The new run's source holds nothing of the old one.
                FFmpegPictureFeed::Source idle;
                idle.next = []() -> std::optional<FFmpegPictureFeed::Picture> { return std::nullopt; };
                feed->start(idle, FFmpegPictureFeed::Timing {});
                break;
            }
            case End::destroy:
                feed.reset();
                break;
            }
            callsEndedBefore = callsEnded.load();
            EXPECT_FALSE(inCall.load()) << "returned while a decoder call was under way";
            EXPECT_GE(callsEndedBefore, 1);
            EXPECT_EQ(held.use_count(), 1) << "the old run is still held";
            if (end != End::restart) {
                EXPECT_EQ(feedThreads(), threadsBefore) << "the feed's thread outlived it";
            }
        }
        opener.join();
        feed.reset();
        EXPECT_EQ(feedThreads(), threadsBefore);
        EXPECT_EQ(callsEnded.load(), callsEndedBefore);
    }
}
