#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "LumivexFeature/Engine/Scrubbing/ScrubMedia.h"
#include "LumivexFeature/Engine/Scrubbing/ScrubState.h"
#include "NumberedFrame.h"
#include "ScrubTestAccess.h"
#include "ScrubTestSupport.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetTrack.h"

using namespace LumivexFeature;
using platform::MediaTime;

namespace {

std::string clip(const char* name)
{
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

MediaTime frameTime(int frame)
{
    return MediaTime::make(frame, 25);
}

struct ClipScrub {
    platform::ManualExecutor main;
    std::shared_ptr<ScrubState> state;
    platform::Url url;
    std::shared_ptr<const platform::media::Asset> asset;
    double duration = 0;

    explicit ClipScrub(const std::string& path, bool buildIndex = true)
        : url(platform::Url::fromFilePath(path))
    {
        ScrubState::Dependencies deps;
        deps.mainExecutor = &main;
        state = ScrubState::make(std::move(deps));
        asset = state->getOrCreateAsset(url);
        duration = asset->duration().seconds();
        if (!buildIndex)
            return;
        state->buildKeyframeIndex(asset, asset->tracks(platform::media::MediaType::video).at(0));
        state->keyframeIndexManager().waitForBuilds();
    }

    // One scrub request, waited for on the (manual) main executor.
    ScrubImage scrub(int frame)
    {
        ScrubImage result;
        bool done = false;
        state->scrubWithDebounce(frameTime(frame), url, duration, [&](ScrubImage image) {
            result = std::move(image);
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            if (!main.runOne())
                std::this_thread::yield();
        }
        EXPECT_TRUE(done) << "no completion for frame " << frame;
        return result;
    }
};

class NumberedClipTest : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(NumberedClipTest, KeyframeIndexHasBothKeyframes)
{
    ClipScrub s(clip(GetParam()));
    EXPECT_TRUE(s.state->keyframeIndexManager().isBuilt());
    EXPECT_EQ(s.state->keyframeIndexManager().count(), 2u);
    EXPECT_EQ(s.state->keyframeIndexManager().nearestKeyframeBefore(frameTime(249)), frameTime(0));
    EXPECT_EQ(s.state->keyframeIndexManager().nearestKeyframeBefore(frameTime(262)), frameTime(250));
}

TEST_P(NumberedClipTest, StationaryScrubRequestsShowTheExactFrame)
{
    ClipScrub s(clip(GetParam()));
    for (int frame : {137, 0, 1, 249, 250, 262, 100, 101, 274, 30, 137}) {
        // The user lets go between positions: the drag velocity starts from
        // rest while session and caches stay warm.
        s.state->cleanup();
        auto image = s.scrub(frame);
        ASSERT_TRUE(image) << frame;
        EXPECT_EQ(scrubtest::frameNumber(image), frame);
        // Delivered ready for display.
        EXPECT_TRUE(image->isBGRAReady());
    }
}

namespace {

// A step to `frame`, then thirty steps back and thirty forward: each must
// show exactly the frame it asked for.
void stepThirtyEachWay(ClipScrub& s, int frame)
{
    auto first = s.state->generateFrameImmediately(frameTime(frame), s.asset, s.duration);
    ASSERT_EQ(scrubtest::frameNumber(first), frame);
    for (int i = 0; i < 30; ++i) {
        --frame;
        auto image = s.state->generateFrameImmediately(frameTime(frame), s.asset, s.duration);
        ASSERT_EQ(scrubtest::frameNumber(image), frame) << "step back " << i;
    }
    for (int i = 0; i < 30; ++i) {
        ++frame;
        auto image = s.state->generateFrameImmediately(frameTime(frame), s.asset, s.duration);
        ASSERT_EQ(scrubtest::frameNumber(image), frame) << "step forward " << i;
    }
}

} // namespace

TEST_P(NumberedClipTest, ThirtyStepsBackAndForwardAreConsecutive)
{
    ClipScrub s(clip(GetParam()));
    stepThirtyEachWay(s, 265);
}

TEST_P(NumberedClipTest, StepDeepIntoAGOPBeforeTheKeyframeIndexExists)
{
    // Right after loading, before the index is built, the reader starts at the
    // GOP's keyframe, a couple of hundred frames before the target.
    ClipScrub s(clip(GetParam()), false);
    ASSERT_FALSE(s.state->keyframeIndexManager().isBuilt());
    for (int frame : {200, 199, 240}) {
        auto image = s.state->generateFrameImmediately(frameTime(frame), s.asset, s.duration);
        ASSERT_TRUE(image) << frame;
        EXPECT_EQ(scrubtest::frameNumber(image), frame);
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, NumberedClipTest,
    ::testing::Values("sc_numbered_gop250_b.mp4", "sc_numbered_gop250_nob.mp4"),
    [](const auto& info) { return std::string(info.param).find("_nob") != std::string::npos ? "NoBFrames" : "BFrames"; });

namespace {

// 3840x2160 takes the decoder's 4K rules (skip every fourth sample until half a
// second before the target, smaller caches). 40 frames, one GOP: long enough
// for a skip zone and thirty steps each way, short enough to decode quickly.
class NumberedUHDClipTest : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(NumberedUHDClipTest, StationaryRequestsAndThirtyStepsEachWayShowTheExactFrames)
{
    ClipScrub s(clip(GetParam()));
    ASSERT_TRUE(s.state->keyframeIndexManager().isBuilt());
    // Deep in the GOP first (the skip zone lies before the target), then both ends.
    for (int frame : {33, 0, 1, 39, 20, 21, 33}) {
        s.state->cleanup();
        auto image = s.scrub(frame);
        ASSERT_TRUE(image) << frame;
        ASSERT_EQ(image->pixelBuffer()->width(), 3840);
        EXPECT_EQ(scrubtest::frameNumber(image), frame);
    }

    // Steps start cold: the first decodes from the keyframe.
    s.state->fullCleanup();
    stepThirtyEachWay(s, 36);
}

INSTANTIATE_TEST_SUITE_P(Clips, NumberedUHDClipTest,
    ::testing::Values("sc_uhd_numbered_gop250_b.mp4", "sc_uhd_numbered_gop250_nob.mp4"),
    [](const auto& info) { return std::string(info.param).find("_nob") != std::string::npos ? "NoBFrames" : "BFrames"; });

// Before the keyframe index exists a reader starts three seconds before the
// target and so at the keyframe before that, up to a whole GOP earlier: the
// decode must still reach the target, never answer with a frame far from it.
TEST_P(NumberedClipTest, ScrubDeepIntoAGOPBeforeTheKeyframeIndexExists)
{
    for (int frame : {249, 200, 274}) {
        ClipScrub s(clip(GetParam()), false);
        ASSERT_FALSE(s.state->keyframeIndexManager().isBuilt());
        auto image = s.scrub(frame);
        ASSERT_TRUE(image) << frame;
        EXPECT_EQ(scrubtest::frameNumber(image), frame);
    }
}

namespace {

// The pictures of the clip's first samples from one decoder, by time.
std::map<std::int64_t, std::shared_ptr<platform::media::PixelBuffer>> firstPictures(
    ScrubMediaSource& media, const std::shared_ptr<const platform::media::Asset>& asset, int outputWidth,
    int outputHeight)
{
    std::map<std::int64_t, std::shared_ptr<platform::media::PixelBuffer>> pictures;
    auto reader = media.makeReader(asset, platform::MediaTimeRange {MediaTime::zero, MediaTime::make(1, 1)});
    if (!reader)
        return pictures;
    std::unique_ptr<ScrubVideoDecoder> decoder;
    const auto keep = [&](const std::vector<ScrubVideoDecoder::Frame>& frames) {
        for (const auto& frame : frames)
            pictures[frame.presentationTimeStamp.convertScale(25).value] = frame.imageBuffer;
    };
    for (int n = 0; n < 12; ++n) {
        auto sample = reader->copyNextSampleBuffer();
        if (!sample)
            break;
        if (!decoder) {
            decoder = media.makeDecoder(*sample->formatDescription());
            if (!decoder)
                return pictures;
            decoder->setOutputSize(outputWidth, outputHeight);
        }
        keep(decoder->decode(*sample, ScrubVideoDecoder::DecodeMode::full));
    }
    if (decoder)
        keep(decoder->finishDelayedFrames());
    return pictures;
}

} // namespace

// Pictures kept at half the source's size (a large picture in its view) are
// the rounded mean of each 2 × 2 block of the source's samples, in all three
// planes, with the source's matrix.
// Each picture read at half size is, sample for sample, the rounded mean of
// the 2 x 2 block it covers in the same picture read at full size.
void expectHalfSizedMeans(const char* name, int halfWidth, int halfHeight)
{
    auto media = ScrubMediaSource::makeDefault();
    auto asset = platform::media::Asset::make(platform::Url::fromFilePath(clip(name)));
    const auto full = firstPictures(*media, asset, 0, 0);
    const auto half = firstPictures(*media, asset, halfWidth, halfHeight);
    ASSERT_GE(full.size(), 8u);
    ASSERT_EQ(half.size(), full.size());
    for (const auto& [frame, small] : half) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        ASSERT_TRUE(full.count(frame));
        const auto& large = full.at(frame);
        ASSERT_EQ(small->width(), halfWidth);
        ASSERT_EQ(small->height(), halfHeight);
        ASSERT_EQ(small->planeCount(), 3u);
        EXPECT_EQ(small->yCbCrMatrix(), large->yCbCrMatrix());
        int wrong = 0;
        for (std::size_t p = 0; p < 3; ++p) {
            ASSERT_EQ(small->widthOfPlane(p) * 2, large->widthOfPlane(p));
            ASSERT_EQ(small->heightOfPlane(p) * 2, large->heightOfPlane(p));
            for (std::size_t y = 0; y < small->heightOfPlane(p); ++y) {
                const std::uint8_t* a = large->baseAddressOfPlane(p) + 2 * y * large->bytesPerRowOfPlane(p);
                const std::uint8_t* b = a + large->bytesPerRowOfPlane(p);
                const std::uint8_t* out = small->baseAddressOfPlane(p) + y * small->bytesPerRowOfPlane(p);
                for (std::size_t x = 0; x < small->widthOfPlane(p); ++x)
                    wrong += out[x] != (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) / 4;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_P(NumberedClipTest, HalfSizedPicturesAreTheMeanOfEachBlock)
{
    expectHalfSizedMeans(GetParam(), 160, 90);
}

// Large pictures are halved in row bands on several threads: the rows where
// the bands meet must be the same as any other.
TEST(NumberedUHDClipHalving, HalfSizedPicturesAreTheMeanOfEachBlock)
{
    expectHalfSizedMeans("sc_uhd_numbered_gop250_b.mp4", 1920, 1080);
}

namespace {

// The default media source with a count of the samples its decoders are fed.
class CountingMedia final : public ScrubMediaSource {
public:
    std::unique_ptr<ScrubSampleReader> makeReader(
        const std::shared_ptr<const platform::media::Asset>& asset, const platform::MediaTimeRange& range) override
    {
        return media_->makeReader(asset, range);
    }
    std::unique_ptr<ScrubVideoDecoder> makeDecoder(const platform::media::FormatDescription& description) override
    {
        ++made_;
        auto decoder = media_->makeDecoder(description);
        return decoder ? std::make_unique<Counted>(std::move(decoder), fed_) : nullptr;
    }
    bool samplesStandAlone(const std::shared_ptr<const platform::media::Asset>& asset) override
    {
        return media_->samplesStandAlone(asset);
    }
    long fed() const { return fed_->load(); }
    long decodersMade() const { return made_.load(); }

private:
    class Counted final : public ScrubVideoDecoder {
    public:
        Counted(std::unique_ptr<ScrubVideoDecoder> decoder, std::shared_ptr<std::atomic<long>> fed)
            : decoder_(std::move(decoder))
            , fed_(std::move(fed))
        {
        }
        std::vector<Frame> decode(const platform::media::SampleBuffer& sample, DecodeMode mode) override
        {
            ++*fed_;
            return decoder_->decode(sample, mode);
        }
        std::vector<Frame> finishDelayedFrames() override { return decoder_->finishDelayedFrames(); }
        void flush() override { decoder_->flush(); }
        void setOutputSize(int width, int height) override { decoder_->setOutputSize(width, height); }
        std::uint64_t picturesDecoded() const override { return decoder_->picturesDecoded(); }

    private:
        std::unique_ptr<ScrubVideoDecoder> decoder_;
        std::shared_ptr<std::atomic<long>> fed_;
    };
    std::shared_ptr<ScrubMediaSource> media_ = ScrubMediaSource::makeDefault();
    std::shared_ptr<std::atomic<long>> fed_ = std::make_shared<std::atomic<long>>(0);
    std::atomic<long> made_ {0};
};

struct IntraCase {
    const char* file;
    int from;  // the picture stepped to first, cold
};

class IntraFrameClipTest : public ::testing::TestWithParam<IntraCase> {};

} // namespace

// Every sample of an intra-frame file is a picture of its own: a step, cold
// or back from the picture on screen, decodes that one sample and no other
// (nothing decodes ahead or behind here), and shows its own picture.
TEST_P(IntraFrameClipTest, AStepDecodesTheOneSampleOfItsPicture)
{
    const IntraCase c = GetParam();
    auto media = std::make_shared<CountingMedia>();
    platform::ManualExecutor main;
    ScrubState::Dependencies deps;
    deps.mainExecutor = &main;
    deps.media = media;
    auto state = ScrubState::make(ScrubTestAccess::withoutDecodingAhead(std::move(deps)));
    const auto asset = state->getOrCreateAsset(platform::Url::fromFilePath(clip(c.file)));
    state->buildKeyframeIndex(asset, asset->tracks(platform::media::MediaType::video).at(0));
    state->keyframeIndexManager().waitForBuilds();
    const double duration = asset->duration().seconds();
    for (int frame = c.from; frame > c.from - 4; --frame) {
        const long before = media->fed();
        auto image = state->generateFrameImmediately(frameTime(frame), asset, duration);
        ASSERT_TRUE(image) << frame;
        EXPECT_EQ(scrubtest::frameNumber(image), frame);
        EXPECT_EQ(media->fed() - before, 1) << "samples decoded for the step to picture " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, IntraFrameClipTest,
    ::testing::Values(IntraCase {"sc_intra_prores.mov", 30}, IntraCase {"sc_intra_mjpeg.mov", 30},
        IntraCase {"sc_intra_dnxhr.mov", 12}),
    [](const auto& info) {
        const std::string name = info.param.file;
        return name.substr(9, name.find('.') - 9);
    });

// The clean-up between two presses lets the decoder's pictures go. A decoder
// standing at no picture (a step back's refill has opened a reader of its
// own) keeps its session on an intra-frame file: flushed, it holds no
// picture, and the next step decodes with it instead of faulting in a new
// session's buffers. A long-GOP session still goes with its memory.
TEST(ScrubCleanupClipTest, AnIntraFrameSessionOutlastsTheCleanupAndServesTheNextStep)
{
    const struct {
        const char* file;
        int from;
        bool keepsSession;
    } cases[] = {{"sc_intra_prores.mov", 30, true}, {"sc_intra_dnxhr.mov", 12, true},
        {"sc_numbered_gop250_b.mp4", 30, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto media = std::make_shared<CountingMedia>();
        platform::ManualClock clock {10.0};
        platform::ManualExecutor main;
        auto queue = std::make_shared<scrubtest::ManualScrubQueue>(clock);
        ScrubState::Dependencies deps;
        deps.queue = queue;
        deps.clock = &clock;
        deps.mainExecutor = &main;
        deps.media = media;
        deps.prepareForDisplay = false;
        auto state = ScrubState::make(std::move(deps));
        const auto asset = state->getOrCreateAsset(platform::Url::fromFilePath(clip(c.file)));
        state->buildKeyframeIndex(asset, asset->tracks(platform::media::MediaType::video).at(0));
        state->keyframeIndexManager().waitForBuilds();
        const double duration = asset->duration().seconds();
        MediaTime position = frameTime(c.from);
        // One press back, the work after it (a refill behind it) run to its end.
        const auto stepBack = [&] {
            std::optional<ScrubState::StepFrame> shown;
            state->stepFrameAsync(
                [&](ScrubFrameDecoder& decoder) -> ScrubState::StepFrame {
                    auto f = decoder.stepFrames(position, -1, asset, duration);
                    return {f.image, f.frameTime};
                },
                [&](ScrubState::StepFrame f) { shown = std::move(f); });
            queue->runReady();
            main.runAll();
            ASSERT_TRUE(shown && shown->image);
            position = shown->frameTime;
        };
        const auto hasSession = [&] {
            bool has = false;
            state->withDecoder([&](ScrubFrameDecoder& d) { has = ScrubTestAccess::hasSession(d); });
            return has;
        };
        ASSERT_NO_FATAL_FAILURE(stepBack());
        ASSERT_TRUE(hasSession());
        state->withDecoder([](ScrubFrameDecoder& d) { ScrubTestAccess::resetReader(d); });
        state->cleanup();
        queue->runReady();
        EXPECT_EQ(hasSession(), c.keepsSession) << "the session after the clean-up";
        const long made = media->decodersMade();
        ASSERT_NO_FATAL_FAILURE(stepBack());
        EXPECT_EQ(media->decodersMade() - made, c.keepsSession ? 0 : 1) << "decoders made for the step after it";
        EXPECT_NEAR(position.seconds(), frameTime(c.from - 2).seconds(), 1e-6);
    }
}
