#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "LumivexFeature/Engine/Scrubbing/ScrubFrameDecoder.h"
#include "Platform/Foundation/Logger.h"
#include "ScrubTestAccess.h"
#include "ScrubTestSupport.h"

using namespace LumivexFeature;
using platform::MediaTime;
using DecodeMode = platform::media::DecompressionSession::DecodeMode;

namespace {

struct FakeDecoding {
    std::shared_ptr<scrubtest::FakeLog> log = std::make_shared<scrubtest::FakeLog>();
    MediaTime chase = MediaTime::zero;
    double velocity = 0;
    std::function<bool()> cancelled;  // none: never
    std::unique_ptr<ScrubFrameDecoder> decoder;

    explicit FakeDecoding(scrubtest::FakeStream stream = {})
    {
        decoder = std::make_unique<ScrubFrameDecoder>(std::make_shared<scrubtest::FakeMedia>(stream, log),
            ScrubFrameDecoder::Context {[this] { return chase; }, [this] { return velocity; },
                [this] { return velocity <= -0.1 ? -1 : velocity >= 0.1 ? 1 : 0; }, nullptr,
                [this] { return cancelled && cancelled(); }});
        KeyframeList index;
        for (int f = 0; f < stream.frameCount; f += stream.gop)
            index.times.push_back(MediaTime::make(f, stream.fps));
        index.complete = true;
        decoder->keyframeIndexManager().setIndexForTesting(index);
    }
    int countMode(DecodeMode mode) const
    {
        return static_cast<int>(std::count_if(log->decodes.begin(), log->decodes.end(),
            [mode](const auto& d) { return d.mode == mode; }));
    }
};

} // namespace

// 1920x1080 at 30 fps without reordering, key frame at 0, new reader,
// stationary drag, target 2.0 s.
TEST(ScrubDecoderTest, WorkedForwardDecode)
{
    platform::LogCapture capture;
    FakeDecoding f;
    const MediaTime target = MediaTime::make(1200, 600);
    f.chase = target;
    auto image = f.decoder->generateScrubFrameInternal(target, nullptr, 10.0);
    ASSERT_TRUE(image);
    EXPECT_EQ(f.log->timeOf(image), MediaTime::make(60, 30));
    const auto& c = ScrubTestAccess::lastCounts(*f.decoder);
    EXPECT_EQ(c.samples, 66);
    EXPECT_EQ(c.skipped, 26);
    EXPECT_EQ(c.fast, 26);
    EXPECT_EQ(c.full, 14);
    EXPECT_TRUE(capture.contains("Scrubbing",
        "Decoded 66 frames (skip=26, fast=26, full=14) to reach 2.000000s, best match at 2.000000s"));
    // Passed-over samples are decoded as references, never dropped.
    EXPECT_EQ(f.countMode(DecodeMode::discardIfNonReference), 26);
    EXPECT_EQ(f.countMode(DecodeMode::withoutOutput), 26);
    EXPECT_EQ(f.countMode(DecodeMode::full), 14);
    EXPECT_EQ(static_cast<int>(f.log->decodes.size()), 66);
    EXPECT_EQ(ScrubTestAccess::currentMaxDecodeFrames(*f.decoder), 120);
    EXPECT_EQ(ScrubTestAccess::maxGOPCacheFrames(*f.decoder), 300);
}

// Once the owner has gone, whatever the decoder is doing reads no more than
// the sample under way: the GOP read of a step, the step's decode, a drag's
// decode.
TEST(ScrubDecoderTest, CancellationEndsTheReadingAtTheNextSample)
{
    struct Case {
        const char* name;
        bool frameTimesIndexed;  // a step then reads no GOP first
        std::function<bool(ScrubFrameDecoder&)> run;  // true: a picture came
    };
    const MediaTime target = MediaTime::make(200, 30);
    const Case cases[] = {
        {"a step's GOP read", false,
            [&](ScrubFrameDecoder& d) { return d.stepFrames(target, 1, nullptr, 10.0).image != nullptr; }},
        {"a step's decode", true,
            [&](ScrubFrameDecoder& d) { return d.stepFrames(target, 1, nullptr, 10.0).image != nullptr; }},
        {"a drag's decode", false,
            [&](ScrubFrameDecoder& d) { return d.generateScrubFrameInternal(target, nullptr, 10.0) != nullptr; }},
    };
    constexpr int cancelledAfter = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDecoding f;
        if (c.frameTimesIndexed) {
            KeyframeList index;
            index.times.push_back(MediaTime::zero);
            for (int n = 0; n < 300; ++n)
                index.frameTimes.push_back(MediaTime::make(n, 30));
            index.complete = true;
            f.decoder->keyframeIndexManager().setIndexForTesting(index);
        }
        f.chase = target;
        f.cancelled = [&] {
            std::lock_guard guard(f.log->mutex);
            return f.log->samplesRead >= cancelledAfter;
        };
        EXPECT_FALSE(c.run(*f.decoder));
        EXPECT_LE(f.log->samplesRead, cancelledAfter + 1) << "read on after the owner had gone";
    }
}

TEST(ScrubDecoderTest, SizeTiersAndRules)
{
    struct Case {
        int width, height;
        int maxDecode, maxGOP;
    };
    const Case cases[] = {{1920, 1080, 120, 300}, {3840, 2160, 90, 200}, {4096, 2160, 60, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        scrubtest::FakeStream stream;
        stream.width = c.width;
        stream.height = c.height;
        FakeDecoding f(stream);
        f.chase = MediaTime::make(30, 30);
        ASSERT_TRUE(f.decoder->generateScrubFrameInternal(f.chase, nullptr, 10.0));
        EXPECT_EQ(ScrubTestAccess::currentMaxDecodeFrames(*f.decoder), c.maxDecode);
        EXPECT_EQ(ScrubTestAccess::maxGOPCacheFrames(*f.decoder), c.maxGOP);
        const auto slow = ScrubTestAccess::rulesFor(*f.decoder, 0);
        const auto fast = ScrubTestAccess::rulesFor(*f.decoder, 60);
        EXPECT_EQ(slow.skipInterval, c.width >= 3840 ? 4 : 2);
        EXPECT_EQ(fast.skipInterval, c.width >= 3840 ? 8 : 3);
        EXPECT_EQ(ScrubTestAccess::sampleLimit(*f.decoder, fast, f.chase), std::min(c.maxDecode, c.width >= 3840 ? 30 : 45));
    }
}

TEST(ScrubDecoderTest, EarlyAbortWhenTheChaseMovesFar)
{
    FakeDecoding f;
    const MediaTime target = MediaTime::make(1200, 600);
    f.chase = MediaTime::make(9, 1);  // 7 s away: beyond the 5 s abort distance
    auto image = f.decoder->generateScrubFrameInternal(target, nullptr, 10.0);
    EXPECT_EQ(ScrubTestAccess::lastCounts(*f.decoder).samples, 20);
    // The frames decoded so far lie far from the target: none is handed out
    // as its answer, and each stays cached under its own time only.
    EXPECT_FALSE(image);
    EXPECT_FALSE(ScrubTestAccess::gopDecodeCache(*f.decoder).contains(2000));
    EXPECT_TRUE(ScrubTestAccess::gopDecodeCache(*f.decoder).contains(0));
    EXPECT_TRUE(ScrubTestAccess::gopDecodeCache(*f.decoder).contains(33));
}

TEST(ScrubDecoderTest, ReaderReuseRules)
{
    FakeDecoding f;
    f.chase = MediaTime::make(5, 1);
    ASSERT_TRUE(f.decoder->generateScrubFrameInternal(f.chase, nullptr, 10.0));
    const auto at = ScrubTestAccess::readerMaxReadPTS(*f.decoder).seconds();
    EXPECT_GT(at, 5.0);
    EXPECT_TRUE(ScrubTestAccess::canReuseExistingReader(*f.decoder, MediaTime::fromSeconds(at + 1.5, 600)));
    // Further ahead in the same GOP: a new reader would start at the same keyframe.
    EXPECT_TRUE(ScrubTestAccess::canReuseExistingReader(*f.decoder, MediaTime::fromSeconds(at + 2.5, 600)));
    EXPECT_FALSE(ScrubTestAccess::canReuseExistingReader(*f.decoder, MediaTime::fromSeconds(at - 0.5, 600)));
    // Past the next keyframe and more than 2 s ahead: a new reader from there.
    scrubtest::FakeStream shortGOPs;
    shortGOPs.gop = 180;
    FakeDecoding g(shortGOPs);
    g.chase = MediaTime::make(5, 1);
    ASSERT_TRUE(g.decoder->generateScrubFrameInternal(g.chase, nullptr, 10.0));
    const auto gAt = ScrubTestAccess::readerMaxReadPTS(*g.decoder).seconds();
    EXPECT_TRUE(ScrubTestAccess::canReuseExistingReader(*g.decoder, MediaTime::fromSeconds(gAt + 0.5, 600)));
    EXPECT_FALSE(ScrubTestAccess::canReuseExistingReader(*g.decoder, MediaTime::fromSeconds(gAt + 2.5, 600)));
}

// A step finds its GOP's frames in an index that holds every frame's time:
// the only reader is the one that decodes; without them it reads the GOP first.
TEST(ScrubDecoderTest, StepTakesItsGOPFromTheIndex)
{
    scrubtest::FakeStream stream;
    stream.gop = 90;
    for (const bool frameTimes : {false, true}) {
        SCOPED_TRACE(frameTimes);
        FakeDecoding f(stream);
        if (frameTimes) {
            KeyframeList index;
            for (int n = 0; n < stream.frameCount; ++n) {
                index.frameTimes.push_back(MediaTime::make(n, stream.fps));
                if (n % stream.gop == 0)
                    index.times.push_back(MediaTime::make(n, stream.fps));
            }
            index.complete = true;
            f.decoder->keyframeIndexManager().setIndexForTesting(index);
        }
        const auto step = f.decoder->stepFrames(MediaTime::make(100, stream.fps), 1, nullptr, 10.0);
        EXPECT_EQ(step.frameTime, MediaTime::make(101, stream.fps));
        EXPECT_EQ(f.log->timeOf(step.image), MediaTime::make(101, stream.fps));
        EXPECT_EQ(f.log->readers.size(), frameTimes ? 1u : 2u);
    }
}

// Pictures much larger than the view are kept at the view's size (never
// below half the source's); near the view's size, or with no view, at their
// own. The decoder is told, and a new size lets the pictures kept go.
TEST(ScrubDecoderTest, PicturesKeptAtTheViewsSize)
{
    const struct {
        int sourceWidth, sourceHeight, viewWidth, viewHeight, keptWidth, keptHeight;
    } cases[] = {
        {3840, 2160, 2560, 1440, 2560, 1440},
        {3840, 2160, 960, 540, 1920, 1080},   // half the source at least
        {3840, 2160, 1280, 1440, 1920, 1080}, // fitted by the narrower side
        {3840, 2160, 3000, 1700, 0, 0},       // near the source's size
        {3840, 2160, 0, 0, 0, 0},             // the view's size unknown
        {1920, 1080, 1280, 720, 1280, 720},
        {1920, 1080, 1919, 1080, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceWidth << " in " << c.viewWidth << "x" << c.viewHeight);
        auto log = std::make_shared<scrubtest::FakeLog>();
        ScrubFrameDecoder decoder(std::make_shared<scrubtest::FakeMedia>(scrubtest::FakeStream {}, log),
            ScrubFrameDecoder::Context {nullptr, nullptr, nullptr, nullptr, nullptr,
                [&] { return std::pair<int, int>(c.viewWidth, c.viewHeight); }});
        EXPECT_EQ(ScrubTestAccess::outputSizeFor(decoder, c.sourceWidth, c.sourceHeight), std::make_pair(c.keptWidth, c.keptHeight));
    }

    // A 4K stream in a 1280x720 view: its decoder makes 1920x1080 pictures,
    // and the cache holds more of them than of the source's size.
    scrubtest::FakeStream stream;
    stream.width = 3840;
    stream.height = 2160;
    std::pair<int, int> view {1280, 720};
    auto log = std::make_shared<scrubtest::FakeLog>();
    ScrubFrameDecoder decoder(std::make_shared<scrubtest::FakeMedia>(stream, log),
        ScrubFrameDecoder::Context {[] { return MediaTime::make(1, 1); }, nullptr, nullptr, nullptr, nullptr,
            [&] { return view; }});
    ASSERT_TRUE(decoder.generateScrubFrameInternal(MediaTime::make(1, 1), nullptr, 10.0));
    EXPECT_EQ(ScrubTestAccess::outputSize(decoder), std::make_pair(1920, 1080));
    {
        std::lock_guard guard(log->mutex);
        ASSERT_FALSE(log->outputSizes.empty());
        EXPECT_EQ(log->outputSizes.back(), std::make_pair(1920, 1080));
    }
    EXPECT_GT(ScrubTestAccess::budget(decoder).gopDecodeCacheBytes / ScrubMemoryBudget::pictureBytes(1920, 1080),
        ScrubMemoryBudget::forPicture(3840, 2160).gopDecodeCacheBytes / ScrubMemoryBudget::pictureBytes(3840, 2160));
    EXPECT_LE(ScrubTestAccess::budget(decoder).gopDecodeCacheBytes, ScrubMemoryBudget::forPicture(3840, 2160).gopDecodeCacheBytes);
    EXPECT_GT(ScrubTestAccess::gopDecodeCache(decoder).size(), 0u);
    // The view grows to the source's size: pictures at their own size again.
    view = {3840, 2160};
    decoder.generateScrubFrameInternal(MediaTime::make(3, 1), nullptr, 10.0);
    EXPECT_EQ(ScrubTestAccess::outputSize(decoder), std::make_pair(0, 0));
    std::lock_guard guard(log->mutex);
    EXPECT_EQ(log->outputSizes.back(), std::make_pair(0, 0));
}

TEST(ScrubDecoderTest, StepAcceptsOnlyTheExactFrame)
{
    FakeDecoding f;
    // A picture cached 10 ms away must not answer a step.
    ScrubTestAccess::cacheGOPDecodedFrame(*f.decoder, scrubtest::fakeImage(), MediaTime::make(1010, 1000));
    auto image = f.decoder->generateFrameImmediatelyInternal(MediaTime::make(1, 1), nullptr, 10.0);
    ASSERT_TRUE(image);
    EXPECT_EQ(f.log->timeOf(image), MediaTime::make(30, 30));
    // After a new reader the limit counts from the reader's start: a step
    // 0.1 s after the key frame reads at most 15 samples.
    FakeDecoding g;
    ASSERT_TRUE(g.decoder->generateFrameImmediatelyInternal(MediaTime::make(3, 30), nullptr, 10.0));
    EXPECT_LE(g.log->decodes.size(), 15u);
}

TEST(ScrubDecoderTest, StepFailsWhenTheBestFrameIsNotTheTarget)
{
    scrubtest::FakeStream stream;
    stream.frameCount = 30;  // the stream ends at 0.967 s
    FakeDecoding f(stream);
    auto image = f.decoder->generateFrameImmediatelyInternal(MediaTime::make(5, 1), nullptr, std::nullopt);
    EXPECT_FALSE(image);
}

// The image handed out for a frame is the display's own, over the cached
// picture: the BGRA conversion the display makes for it goes with it instead
// of staying with the decode cache's entry (up to 300 of them).
TEST(ScrubDecoderTest, HandedOutImagesAreNotTheCachedOnes)
{
    FakeDecoding f;
    const MediaTime time = MediaTime::make(1, 1);
    auto first = f.decoder->generateFrameImmediatelyInternal(time, nullptr, 10.0);
    ASSERT_TRUE(first);
    auto again = f.decoder->generateFrameImmediatelyInternal(time, nullptr, 10.0);  // from the cache
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pixelBuffer(), first->pixelBuffer());
    EXPECT_NE(again, first);
    const auto hit = ScrubTestAccess::gopDecodeCache(*f.decoder).lookup(time, 2);
    ASSERT_TRUE(hit);
    EXPECT_NE(hit->image, first);
    EXPECT_NE(hit->image, again);
    auto scrubbed = f.decoder->generateScrubFrameInternal(time, nullptr, 10.0);
    ASSERT_TRUE(scrubbed);
    EXPECT_EQ(scrubbed->pixelBuffer(), first->pixelBuffer());
    EXPECT_NE(scrubbed, hit->image);
}

namespace {

// 25 fps with a keyframe every 250 pictures, a little over one GOP long.
scrubtest::FakeStream pausedPlaybackStream()
{
    scrubtest::FakeStream stream;
    stream.fps = 25;
    stream.gop = 250;
    stream.frameCount = 275;
    return stream;
}

} // namespace

// The pictures playback showed last before a pause answer the first steps
// back, and stay when the refill behind them opens the decoder: its session
// keeps pictures at the size the view was given before any decode, as those
// were taken. The refill brings the pictures before them, so the walk goes
// on without a decode from the keyframe at any step.
TEST(ScrubDecoderTest, PicturesPlaybackShowedAnswerTheStepsBackAndOutlastTheRefill)
{
    const scrubtest::FakeStream stream = pausedPlaybackStream();
    auto log = std::make_shared<scrubtest::FakeLog>();
    ScrubFrameDecoder decoder(std::make_shared<scrubtest::FakeMedia>(stream, log),
        ScrubFrameDecoder::Context {[] { return MediaTime::zero; }, nullptr, nullptr, nullptr, nullptr,
            [] { return std::pair<int, int>(960, 540); }});
    KeyframeList index;
    for (int frame = 0; frame < stream.frameCount; ++frame) {
        if (frame % stream.gop == 0)
            index.times.push_back(MediaTime::make(frame, 25));
        index.frameTimes.push_back(MediaTime::make(frame, 25));
    }
    index.complete = true;
    decoder.keyframeIndexManager().setIndexForTesting(index);

    // Paused on frame 200, 200 pictures after the keyframe at 0.
    std::map<int, std::shared_ptr<platform::media::PixelBuffer>> played;
    std::vector<ScrubFrameDecoder::PlayedPicture> pictures;
    for (int frame = 193; frame <= 200; ++frame) {
        played[frame] = platform::media::PixelBuffer::make(platform::media::kPixelFormatBGRA, 4, 4);
        pictures.push_back({played[frame], MediaTime::make(frame, 25)});
    }
    decoder.keepPlayedPictures(pictures, 1920, 1080, MediaTime::make(1, 25));

    const auto stepBack = [&](int from) {
        auto frame = decoder.stepFrames(MediaTime::make(from, 25), -1, nullptr, 11.0);
        EXPECT_EQ(frame.frameTime, MediaTime::make(from - 1, 25)) << "the step back from frame " << from;
        return frame.image;
    };
    auto first = stepBack(200);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pixelBuffer().get(), played[199].get());
    {
        std::lock_guard guard(log->mutex);
        EXPECT_EQ(log->sessions, 0) << "the first step back opened a decoder";
        EXPECT_TRUE(log->decodes.empty());
    }

    // The refill behind the step, as it runs between the steps.
    ASSERT_TRUE(decoder.hasPendingFill());
    for (int slices = 0; decoder.continueFill(1.0) && slices < 1000; ++slices) {
    }
    std::size_t decodes = 0;
    {
        std::lock_guard guard(log->mutex);
        EXPECT_EQ(log->sessions, 1);
        decodes = log->decodes.size();
    }
    for (int from = 199; from > 194; --from) {
        auto image = stepBack(from);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelBuffer().get(), played[from - 1].get()) << "frame " << from - 1;
    }
    // On past the pictures playback showed, into those the refill brought
    // (it ends on the first of them, decoded again).
    for (int from = 194; from > 185; --from) {
        auto image = stepBack(from);
        ASSERT_TRUE(image);
        EXPECT_EQ(log->timeOf(image), MediaTime::make(from - 1, 25)) << "frame " << from - 1;
    }
    std::lock_guard guard(log->mutex);
    EXPECT_EQ(log->decodes.size(), decodes) << "a step back decoded again";
}

// Each pause hands over the pictures playback showed last; those of an
// earlier pause go then, so pausing again and again never holds more than
// one pause's pictures. Pictures the decoder made stay.
TEST(ScrubDecoderTest, EachPauseReplacesThePicturesTheLastOneKept)
{
    const scrubtest::FakeStream stream = pausedPlaybackStream();
    auto log = std::make_shared<scrubtest::FakeLog>();
    ScrubFrameDecoder decoder(std::make_shared<scrubtest::FakeMedia>(stream, log),
        ScrubFrameDecoder::Context {[] { return MediaTime::zero; }, nullptr, nullptr, nullptr, nullptr, nullptr});
    const auto pause = [&](int at) {
        std::vector<ScrubFrameDecoder::PlayedPicture> pictures;
        for (int frame = at - 7; frame <= at; ++frame)
            pictures.push_back({platform::media::PixelBuffer::make(platform::media::kPixelFormatBGRA, 4, 4),
                MediaTime::make(frame, 25)});
        decoder.keepPlayedPictures(pictures, 1920, 1080, MediaTime::make(1, 25));
        return pictures;
    };
    auto& cache = ScrubTestAccess::gopDecodeCache(decoder);
    const auto held = [&](int frame) {
        const auto hit = cache.lookup(MediaTime::make(frame, 25), 1);
        return hit && hit->exact ? hit->image->pixelBuffer() : nullptr;
    };

    const auto first = pause(100);
    // A picture the decoder made at one of those frames since.
    ScrubTestAccess::cacheGOPDecodedFrame(decoder, scrubtest::fakeImage(), MediaTime::make(95, 25));
    const auto decoded = held(95);
    const auto second = pause(200);
    for (int i = 0; i < 8; ++i) {
        const int frame = 93 + i;
        if (frame == 95)
            EXPECT_EQ(held(frame), decoded) << "the decoder's own picture went";
        else
            EXPECT_EQ(held(frame), nullptr) << "frame " << frame << " of the first pause is still held";
        EXPECT_EQ(held(193 + i), second[static_cast<std::size_t>(i)].picture);
    }
    EXPECT_EQ(cache.size(), 9u);
}
