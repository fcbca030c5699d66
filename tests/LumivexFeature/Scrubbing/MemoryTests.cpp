// The scrub caches are bounded by bytes and let go of their pictures when
// scrubbing is cleaned up or its owner goes; steps after the first find their
// pictures decoded ahead; a released owner's decode stops at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>

#include "LumivexFeature/Engine/Scrubbing/FrameAccurateScrubbing.h"
#include "LumivexFeature/Engine/Scrubbing/GOPCache.h"
#include "LumivexFeature/Engine/Scrubbing/GOPDecodeCache.h"
#include "LumivexFeature/Engine/Scrubbing/LookaheadDecoder.h"
#include "LumivexFeature/Engine/Scrubbing/ScrubState.h"
#include "Platform/Foundation/ApplicationEnd.h"
#include "Platform/Foundation/Executor.h"
#include "ScrubTestAccess.h"
#include "ScrubTestSupport.h"

using namespace LumivexFeature;
using platform::MediaTime;

namespace {

// A 64x64 BGRA picture: 16 KiB.
ScrubImage picture()
{
    return platform::video::VideoImage::make(platform::media::PixelBuffer::make(platform::media::kPixelFormatBGRA, 64, 64));
}

std::size_t pictureSize()
{
    return scrubImageBytes(picture());
}

MediaTime frame(int n, int fps = 25)
{
    return MediaTime::make(n, fps);
}

} // namespace

TEST(ScrubMemoryTest, DecodeCacheKeepsItsByteBoundAroundTheFocus)
{
    const std::size_t bound = 10 * pictureSize();
    const struct {
        int direction;
        int lowestKept;
        int highestKept;
    } cases[] = {{1, 15, 24}, {-1, 6, 15}, {0, 10, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction);
        GOPDecodeCache cache;
        const GOPDecodeCache::Focus focus {*GOPDecodeCache::key(frame(15)), c.direction};
        for (int n = 0; n < 30; ++n)
            cache.store(picture(), frame(n), 300, 0, bound, focus);
        EXPECT_EQ(cache.size(), 10u);
        EXPECT_EQ(cache.bytes(), bound);
        for (const auto key : cache.keys()) {
            EXPECT_GE(key, *GOPDecodeCache::key(frame(c.lowestKept)));
            EXPECT_LE(key, *GOPDecodeCache::key(frame(c.highestKept)));
        }
    }
}

// A step's focus keeps its share of the pictures already passed, the
// nearest ones, before any picture the steps head for goes; beyond that
// share the passed ones go first. Pictures 0 to 29 stored with the focus on
// 15, room for 10.
TEST(ScrubMemoryTest, DecodeCacheKeepsNeighboursOnBothSidesOfTheFocus)
{
    const struct {
        int direction;
        int keepPassed;
        int lowestKept;
        int highestKept;
    } cases[] = {{1, 5, 10, 19}, {1, 9, 6, 15}, {-1, 2, 8, 17}, {-1, 4, 10, 19}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << c.direction << ", keep " << c.keepPassed);
        GOPDecodeCache cache;
        const GOPDecodeCache::Focus focus {*GOPDecodeCache::key(frame(15)), c.direction, c.keepPassed};
        for (int n = 0; n < 30; ++n)
            cache.store(picture(), frame(n), 300, 0, 10 * pictureSize(), focus);
        std::vector<std::int64_t> expected;
        for (int n = c.lowestKept; n <= c.highestKept; ++n)
            expected.push_back(*GOPDecodeCache::key(frame(n)));
        auto kept = cache.keys();
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, expected);
    }
}

TEST(ScrubMemoryTest, KeyframeAndLookaheadCachesKeepTheirByteBounds)
{
    GOPCache keyframes(30);
    keyframes.setMaxBytes(3 * pictureSize());
    for (int n = 0; n < 5; ++n)
        keyframes.put(picture(), frame(n * 250));
    EXPECT_EQ(keyframes.count(), 3);
    EXPECT_EQ(keyframes.bytes(), 3 * pictureSize());
    EXPECT_FALSE(keyframes.get(frame(0), 0.001));  // the least recently used went first
    EXPECT_TRUE(keyframes.get(frame(1000), 0.001));

    auto lookahead = LookaheadDecoder::make(nullptr, nullptr, 100, std::make_shared<scrubtest::FakeMedia>(
                                                                       scrubtest::FakeStream {}, std::make_shared<scrubtest::FakeLog>()));
    ScrubTestAccess::setMaxBytes(*lookahead, 4 * pictureSize());
    for (int n = 0; n < 8; ++n)
        ScrubTestAccess::cacheFrame(*lookahead, picture(), n / 25.0);
    EXPECT_EQ(lookahead->cacheSize(), 4u);
    EXPECT_EQ(ScrubTestAccess::cacheBytes(*lookahead), 4 * pictureSize());
}

namespace {

// A scrub state over a fake 320x180 stream whose pictures are as large as
// real ones, run by hand.
struct SteppingFixture {
    platform::ManualClock clock {10.0};
    platform::ManualExecutor executor;
    std::shared_ptr<scrubtest::ManualScrubQueue> queue = std::make_shared<scrubtest::ManualScrubQueue>(clock);
    std::shared_ptr<scrubtest::FakeLog> log = std::make_shared<scrubtest::FakeLog>();
    scrubtest::FakeStream stream;
    std::shared_ptr<ScrubState> state;
    MediaTime position;

    // A `width` × `height` source whose decoded pictures are `pictureWidth`
    // wide (kept at a view's size, as the budget then counts them).
    explicit SteppingFixture(int gop, int at, int width = 320, int height = 180, int pictureWidth = 320)
    {
        stream.fps = 25;
        stream.width = width;
        stream.height = height;
        stream.frameCount = 500;
        stream.gop = gop;
        stream.pictureWidth = pictureWidth;
        stream.pictureHeight = pictureWidth * height / width;
        ScrubState::Dependencies deps;
        deps.queue = queue;
        deps.clock = &clock;
        deps.mainExecutor = &executor;
        deps.media = std::make_shared<scrubtest::FakeMedia>(stream, log);
        deps.prepareForDisplay = false;
        state = ScrubState::make(deps);
        position = frame(at);
    }
    std::size_t decodes()
    {
        std::lock_guard guard(log->mutex);
        return log->decodes.size();
    }
    // Queues one step and runs only its own block; the decodes it made.
    std::size_t step(int count)
    {
        std::optional<MediaTime> shown;
        state->stepFrameAsync(
            [this, count](ScrubFrameDecoder& decoder) -> ScrubState::StepFrame {
                auto f = decoder.stepFrames(position, count, nullptr, 20.0);
                return {f.image, f.frameTime};
            },
            [&shown](ScrubState::StepFrame f) { shown = f.frameTime; });
        const std::size_t before = decodes();
        EXPECT_TRUE(queue->runOne());
        const std::size_t made = decodes() - before;
        executor.runAll();
        EXPECT_TRUE(shown.has_value());
        if (shown)
            position = *shown;
        return made;
    }
    // The same step through the synchronous exact-frame path, to the frame
    // `count` frames away on the stream's grid; the decodes it made.
    std::size_t stepNow(int count)
    {
        const MediaTime target = frame(static_cast<int>(std::lround(position.seconds() * stream.fps)) + count);
        const std::size_t before = decodes();
        auto image = state->generateFrameImmediately(target, nullptr, 20.0);
        const std::size_t made = decodes() - before;
        EXPECT_EQ(log->timeOf(image), target);
        position = target;
        return made;
    }
    template <typename T> T withDecoder(const std::function<T(ScrubFrameDecoder&)>& read)
    {
        T value {};
        state->withDecoder([&](ScrubFrameDecoder& decoder) { value = read(decoder); });
        return value;
    }
};

} // namespace

// The first step decodes from its keyframe; the decoding then goes on between
// the steps, so no later step decodes, forward or back (across a keyframe
// too), and the decode cache never holds more than its budget.
TEST(ScrubMemoryTest, StepsAfterTheFirstFindTheirPicturesDecoded)
{
    const struct {
        int gop;
        int start;
        int count;
    } cases[] = {{250, 200, 1}, {250, 200, -1}, {100, 130, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "gop " << c.gop << " from " << c.start << " by " << c.count);
        SteppingFixture f(c.gop, c.start);
        EXPECT_GT(f.step(c.count), 0u);
        for (int i = 0; i < 40; ++i) {
            f.queue->runReady();  // the decoding between two presses
            EXPECT_EQ(f.step(c.count), 0u) << "step " << i + 2;
            EXPECT_EQ(f.position, frame(c.start + (i + 2) * c.count));
        }
        const auto budget = ScrubMemoryBudget::forPicture(320, 180).gopDecodeCacheBytes;
        EXPECT_LE(f.withDecoder<std::size_t>([](ScrubFrameDecoder& d) { return ScrubTestAccess::gopDecodeCache(d).bytes(); }), budget);
    }
}

// A long walk back through a GOP on a budget of few pictures (a 720p source:
// 9 of them), by either step path: the pictures behind the step are decoded
// again from the keyframe between two presses, before the walk reaches
// them, so no step after the first decodes while its caller waits. Without
// being told, the synchronous path still knows the walk goes back after the
// first step (a refill that started a reader of its own does not make it a
// forward walk), so the cache keeps the pictures the walk heads for.
TEST(ScrubMemoryTest, AWalkBackOnASmallBudgetFindsItsPicturesDecoded)
{
    for (const bool synchronous : {false, true}) {
        SCOPED_TRACE(synchronous ? "synchronous steps" : "steps on the queue");
        SteppingFixture f(250, 240, 1280, 720, 1280);
        const auto step = [&f, synchronous] { return synchronous ? f.stepNow(-1) : f.step(-1); };
        EXPECT_GT(step(), 0u);
        for (int i = 0; i < 60; ++i) {
            f.queue->runReady();  // the decoding between two presses
            EXPECT_EQ(step(), 0u) << "step " << i + 2;
            EXPECT_EQ(f.position, frame(240 - (i + 2)));
            const auto focus = f.withDecoder<std::optional<GOPDecodeCache::Focus>>(
                [](ScrubFrameDecoder& d) { return ScrubTestAccess::focus(d); });
            ASSERT_TRUE(focus.has_value());
            EXPECT_EQ(focus->direction, -1) << "step " << i + 2;
        }
        const auto budget = ScrubMemoryBudget::forPicture(1280, 720).gopDecodeCacheBytes;
        EXPECT_LE(f.withDecoder<std::size_t>([](ScrubFrameDecoder& d) { return ScrubTestAccess::gopDecodeCache(d).bytes(); }), budget);
    }
}

// A forward walk over a keyframe keeps the pictures it passed (within the
// budget, beside those decoded ahead), so the walk back over the same frames
// finds every one of them cached and decodes nothing. 720p source, pictures
// kept at a 640-wide view: the budget holds 36 of them.
TEST(ScrubMemoryTest, AWalkBackOverAForwardWalkFindsItsPicturesCached)
{
    const struct {
        int gop;
        int start;
        int walk;
    } cases[] = {{250, 242, 12}, {250, 100, 16}, {25, 40, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "gop " << c.gop << " from " << c.start << ", " << c.walk << " steps");
        SteppingFixture f(c.gop, c.start, 1280, 720, 640);
        for (int i = 0; i < c.walk; ++i) {
            f.step(1);
            f.queue->runReady();  // the decoding ahead between two presses
        }
        ASSERT_EQ(f.position, frame(c.start + c.walk));
        const auto budget = ScrubMemoryBudget::forPicture(1280, 720).gopDecodeCacheBytes;
        EXPECT_LE(f.withDecoder<std::size_t>([](ScrubFrameDecoder& d) { return ScrubTestAccess::gopDecodeCache(d).bytes(); }), budget);
        const auto kept = f.withDecoder<std::vector<std::int64_t>>(
            [](ScrubFrameDecoder& d) { return ScrubTestAccess::gopDecodeCache(d).keys(); });
        for (int n = c.start; n <= c.start + c.walk + 1; ++n)
            EXPECT_NE(std::find(kept.begin(), kept.end(), *GOPDecodeCache::key(frame(n))), kept.end())
                << "frame " << n << " is not cached";
        for (int i = 0; i < c.walk; ++i) {
            f.queue->runReady();
            EXPECT_EQ(f.step(-1), 0u) << "back step " << i + 1;
            EXPECT_EQ(f.position, frame(c.start + c.walk - i - 1));
        }
    }
}

// The first step back into a cold GOP keeps as many pictures behind it as
// the budget holds at the size pictures are kept at (a 640x360 view of a
// 720p source: 64), not as many as source-sized ones would fill: the walk
// back that follows finds them without a refill from the keyframe.
TEST(ScrubMemoryTest, AColdStepBackKeepsTheBudgetOfViewSizedPicturesBehindIt)
{
    SteppingFixture f(250, 240, 1280, 720, 320);
    f.state->setDisplaySize(640, 360);
    EXPECT_GT(f.step(-1), 0u);
    const auto kept = f.withDecoder<std::vector<std::int64_t>>(
        [](ScrubFrameDecoder& d) { return ScrubTestAccess::gopDecodeCache(d).keys(); });
    for (int n = 239 - 40; n <= 239; ++n)
        EXPECT_NE(std::find(kept.begin(), kept.end(), *GOPDecodeCache::key(frame(n))), kept.end())
            << "frame " << n << " is not cached";
}

// The clean-up lets go of every picture but the one the step stands at and
// those the decoder has made after it: the pictures behind the step and the
// keyframe pictures go, while the decoder stays where the step left it, so
// the next step forward decodes on from there. Without a decoder standing at
// a picture (nothing stepped yet), everything goes.
TEST(ScrubMemoryTest, CleanupReleasesThePicturesAndKeepsTheDecoderWhereTheStepLeftIt)
{
    SteppingFixture f(250, 200);
    f.step(1);
    f.queue->runReady();
    const auto cachedBefore = [&f](int n) {
        return f.withDecoder<std::size_t>([n](ScrubFrameDecoder& d) {
            std::size_t pictures = 0;
            for (const auto key : ScrubTestAccess::gopDecodeCache(d).keys())
                if (key < *GOPDecodeCache::key(frame(n)))
                    ++pictures;
            return pictures;
        });
    };
    const auto keyframePictures = [&f] {
        return f.withDecoder<std::size_t>([](ScrubFrameDecoder& d) { return ScrubTestAccess::gopCache(d).bytes(); });
    };
    EXPECT_GT(cachedBefore(201), 0u);
    std::weak_ptr<platform::media::PixelBuffer> behind;
    f.state->withDecoder([&](ScrubFrameDecoder& d) {
        if (auto hit = ScrubTestAccess::gopDecodeCache(d).lookup(frame(200), 2))
            behind = hit->image->pixelBuffer();
    });
    ASSERT_FALSE(behind.expired());

    f.state->cleanup();
    f.queue->runReady();
    EXPECT_EQ(cachedBefore(201), 0u);
    EXPECT_EQ(keyframePictures(), 0u);
    EXPECT_TRUE(behind.expired());
    EXPECT_TRUE(f.withDecoder<bool>([](ScrubFrameDecoder& d) { return ScrubTestAccess::hasSession(d) && ScrubTestAccess::hasReader(d); }));
    EXPECT_LE(f.step(1), 4u) << "decodes for the step after the clean-up";

    SteppingFixture cold(250, 200);
    cold.state->cleanup();
    cold.queue->runReady();
    EXPECT_FALSE(cold.withDecoder<bool>([](ScrubFrameDecoder& d) { return ScrubTestAccess::hasSession(d) || ScrubTestAccess::hasReader(d); }));
}

// Cleaned up while the application ends, nothing is handed back for a next
// file that will not come: the pictures and the decoder stay for the state's
// own end, while the clean-up still drops the pending request and resets.
TEST(ScrubMemoryTest, CleanupWhileTheApplicationEndsLeavesThePicturesToTheStatesEnd)
{
    struct Ending {
        Ending() { platform::setApplicationEnding(true); }
        ~Ending() { platform::setApplicationEnding(false); }
    };
    SteppingFixture f(250, 200);
    f.step(1);
    f.queue->runReady();
    const auto held = [&f] {
        return f.withDecoder<bool>([](ScrubFrameDecoder& d) {
            return ScrubTestAccess::hasSession(d) && ScrubTestAccess::gopDecodeCache(d).bytes() > 0;
        });
    };
    ASSERT_TRUE(held());

    const Ending ending;
    f.state->cleanup();
    f.queue->runReady();
    EXPECT_TRUE(held()) << "the clean-up handed the decoder's memory back while the application ends";
    const auto after = f.state->snapshot();
    EXPECT_FALSE(after.cleanupRequested);
    EXPECT_FALSE(after.isFrameGenerationScheduled);
    EXPECT_EQ(after.frameSequenceNumber, 0u);
}

// Cancelled by its engine's stop, the state ends its decoder on its queue at
// once, while the engine ends the rest, not only when the state itself goes.
TEST(ScrubMemoryTest, CancelEndsTheDecoderOnTheQueueBeforeTheStateGoes)
{
    SteppingFixture f(250, 200);
    f.step(1);
    f.queue->runReady();
    const auto holdsDecoder = [&f] {
        return f.withDecoder<bool>(
            [](ScrubFrameDecoder& d) { return ScrubTestAccess::hasSession(d) || ScrubTestAccess::hasReader(d); });
    };
    ASSERT_TRUE(holdsDecoder());
    f.state->cancel();
    f.queue->runReady();
    EXPECT_FALSE(holdsDecoder()) << "the decoder waits for the state's end";
}

namespace {

// A stream of one endless GOP whose decoder can be held at one sample.
class GatedMedia final : public ScrubMediaSource {
public:
    std::mutex mutex;
    std::condition_variable changed;
    int decodes = 0;
    int holdAt = 10;
    bool held = false;
    bool released = false;
    bool holdTimedOut = false;
    bool decoderGone = false;

    std::unique_ptr<ScrubSampleReader> makeReader(
        const std::shared_ptr<const platform::media::Asset>& asset, const platform::MediaTimeRange& range) override
    {
        return inner_.makeReader(asset, range);
    }
    std::unique_ptr<ScrubVideoDecoder> makeDecoder(const platform::media::FormatDescription&) override
    {
        return std::make_unique<Decoder>(*this);
    }

private:
    struct Decoder final : ScrubVideoDecoder {
        explicit Decoder(GatedMedia& media)
            : media(media)
        {
        }
        ~Decoder() override
        {
            std::lock_guard lock(media.mutex);
            media.decoderGone = true;
            media.changed.notify_all();
        }
        std::vector<Frame> decode(const platform::media::SampleBuffer&, DecodeMode) override
        {
            std::unique_lock lock(media.mutex);
            ++media.decodes;
            media.changed.notify_all();
            if (media.decodes == media.holdAt) {
                media.held = true;
                // Only the test's release lets it go on; a release that
                // waited for this decode would never come.
                media.holdTimedOut
                    = !media.changed.wait_for(lock, std::chrono::seconds(60), [this] { return media.released; });
            }
            return {};
        }
        std::vector<Frame> finishDelayedFrames() override { return {}; }
        void flush() override {}
        GatedMedia& media;
    };
    scrubtest::FakeMedia inner_ {scrubtest::FakeStream {25, 320, 180, 100000, 100000}, std::make_shared<scrubtest::FakeLog>()};
};

} // namespace

TEST(ScrubMemoryTest, ReleasingTheOwnerStopsItsDecodeWithoutWaitingForIt)
{
    platform::ManualExecutor executor;
    auto media = std::make_shared<GatedMedia>();
    ScrubState::Dependencies deps;
    deps.mainExecutor = &executor;
    deps.media = media;
    deps.prepareForDisplay = false;
    auto owner = std::make_shared<FrameAccurateScrubbing>(deps);
    std::weak_ptr<ScrubState> state = owner->state();
    // A step deep into the endless GOP: tens of thousands of samples to decode.
    owner->state()->stepFrameAsync(
        [](ScrubFrameDecoder& decoder) -> ScrubState::StepFrame {
            auto f = decoder.stepFrames(frame(90000), 1, nullptr, std::nullopt);
            return {f.image, f.frameTime};
        },
        nullptr);
    {
        std::unique_lock lock(media->mutex);
        ASSERT_TRUE(media->changed.wait_for(lock, std::chrono::seconds(60), [&] { return media->held; }));
    }
    owner.reset();  // returns while the decode is held
    int atRelease = 0;
    {
        std::lock_guard lock(media->mutex);
        atRelease = media->decodes;
        media->released = true;
    }
    media->changed.notify_all();
    // The state, and with it its decoder, goes once its decode has stopped.
    std::unique_lock lock(media->mutex);
    ASSERT_TRUE(media->changed.wait_for(lock, std::chrono::seconds(60), [&] { return media->decoderGone; }));
    EXPECT_TRUE(state.expired());
    EXPECT_FALSE(media->holdTimedOut);
    EXPECT_LE(media->decodes - atRelease, 2);
}

// A drag sweeping forward through one 10 s GOP, positions 2.4 s apart (the
// first a lone request): the GOP is decoded once, as one stream, each sample
// at most once; between two positions the decoding goes on ahead, so a
// position inside what was decoded ahead is answered without decoding.
TEST(ScrubMemoryTest, ForwardDragDecodesItsGOPOnce)
{
    SteppingFixture f(250, 0);
    f.state->keyframeIndexManager().setIndexForTesting({{frame(0), frame(250)}, frame(499), true});
    const platform::Url url = platform::Url::fromFilePath("/nonexistent/clip.mp4");
    int shown = 0;
    // The decodes the request itself made; then the decoding ahead of it runs.
    const auto drag = [&](int n) {
        f.clock.advance(0.2);
        f.state->scrubShowingFrame(frame(n), url, 20.0, [&](ScrubImage image, const MediaTime& time) {
            if (image && time == frame(n))
                ++shown;
        });
        const std::size_t before = f.decodes();
        EXPECT_TRUE(f.queue->runOne());
        const std::size_t made = f.decodes() - before;
        f.queue->runReady();
        f.executor.runAll();
        return made;
    };
    for (const int n : {20, 80, 140, 200})
        drag(n);
    EXPECT_EQ(shown, 4);
    {
        std::lock_guard guard(f.log->mutex);
        std::map<std::int64_t, int> perSample;
        for (const auto& d : f.log->decodes)
            ++perSample[*GOPDecodeCache::key(d.pts)];
        for (const auto& [key, count] : perSample)
            EXPECT_EQ(count, 1) << "sample at " << key << " ms";
        EXPECT_EQ(f.log->readers.size(), 1u);
    }
    EXPECT_EQ(drag(205), 0u);
    EXPECT_EQ(shown, 5);
}
