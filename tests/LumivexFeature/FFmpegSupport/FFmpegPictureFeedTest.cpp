#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "LumivexFeature/Engine/FFmpegSupport/FFmpegPictureFeed.h"
#include "Platform/Media/PixelBuffer.h"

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
    bool skippingNonReference = false;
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
        sound += cost;
        return position++;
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
        s.skipNonReference = [this](bool skip) { skippingNonReference = skip; };
        s.jumpToKeyFrame = [this](double time) -> std::optional<double> {
            int key = static_cast<int>(std::ceil(time / kFrame - 1e-9));
            key = (key + kKeyInterval - 1) / kKeyInterval * kKeyInterval;
            if (key >= kPictures)
                return std::nullopt;
            position = key;
            return key * kFrame;
        };
        return s;
    }
};

struct Played {
    int shown = 0;
    double worstOffset = 0;       // sound minus the picture on screen, when it went on screen
    double worstStill = 0;        // longest time one picture stayed on screen
    double finalLag = 0;          // sound minus the last picture shown, at the end
    std::int64_t unmade = 0;
    std::int64_t jumps = 0;
};

// Plays the stream through the feed, the test standing in for the frame
// clock: a picture goes on screen when the sound reaches it, the latest due
// one when several are.
Played play(SlowStream& stream)
{
    FFmpegPictureFeed feed;
    FFmpegPictureFeed::Timing timing;
    timing.soundTime = [&stream]() -> std::optional<double> { return stream.sound; };
    timing.frameDuration = kFrame;
    feed.start(stream.source(), timing, false);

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
    while (!ended && stream.sound < kPictures * kFrame + 5) {
        const double before = stream.sound;
        const bool more = feed.step();
        if (stream.sound == before)
            stream.sound += kFrame / 2;  // waiting for the screen: time passes
        show();
        if (!more && !waiting)
            show();
        if (!more && !waiting && feed.take().status != FFmpegPictureFeed::Status::picture)
            break;
    }
    played.finalLag = onScreen ? std::min(stream.sound, kPictures * kFrame) - *onScreen : 1e9;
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
        // Pictures go on screen on time (within the two pictures a late one
        // may be).
        EXPECT_LE(played.worstOffset, 2 * kFrame + c.makeCost + 1e-9);
        // No picture stays on screen longer, and the last one is no further
        // behind the sound, than the late run before a jump (the lateness
        // limit, or the pictures decoded while losing ground) and the way to
        // the next key frame past the lead.
        const double lateRun =
            std::max(FFmpegPictureFeed::jumpLateness,
                     (FFmpegPictureFeed::unmadeBeforeSkipping + FFmpegPictureFeed::losingPictures) * c.decodeCost);
        const double bound = lateRun + FFmpegPictureFeed::jumpLead + (kKeyInterval + 1) * kFrame + 1e-9;
        EXPECT_LE(played.worstStill, bound);
        EXPECT_LE(played.finalLag, bound);
        if (!c.expectsUnmade)
            EXPECT_EQ(played.shown, kPictures);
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
        int made = 0;
        FFmpegPictureFeed feed;
        FFmpegPictureFeed::Source source;
        source.next = [&]() -> std::optional<FFmpegPictureFeed::Picture> {
            return FFmpegPictureFeed::Picture {buffer, made++ * kFrame};
        };
        feed.start(source, FFmpegPictureFeed::Timing {}, false);
        EXPECT_EQ(feed.take().status, FFmpegPictureFeed::Status::pending);
        for (int i = 0; i < 20; ++i)
            feed.step();
        const int expected = side == 8 ? static_cast<int>(FFmpegPictureFeed::maximumPictures)
                                       : static_cast<int>(FFmpegPictureFeed::minimumPictures);
        EXPECT_EQ(made, expected);
        EXPECT_EQ(feed.take().picture.time, 0);
        feed.step();
        EXPECT_EQ(made, expected + 1);
        feed.stop(true);
        EXPECT_EQ(feed.take().status, FFmpegPictureFeed::Status::pending);
    }
}
