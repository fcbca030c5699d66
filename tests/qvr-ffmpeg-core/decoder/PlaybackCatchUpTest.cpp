#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace qvr_ffmpeg_core::testing {
namespace {

using decoder::DecoderConfig;
using decoder::FFmpegContext;

// Key frames every 0.4 s (ten pictures at 25 fps), two B-frames, sound.
constexpr const char* kFile = "route_gop10_h264_aac.mkv";
constexpr int64_t kPicture = 40000;

// The times of all the file's pictures, in order, each decoded.
std::vector<int64_t> everyPictureTime()
{
    auto all = FFmpegContext::open(mediaPath(kFile), DecoderConfig {});
    std::vector<int64_t> every;
    while (auto t = all->skip_next_frame())
        every.push_back(*t);
    return every;
}

// A jump of the picture read lands on the first key frame at or after the
// time asked for, and the sound reads on from where it was: nothing of it is
// lost or repeated.
TEST(PlaybackCatchUp, AJumpToAKeyFrameLeavesTheSoundWhereItWas)
{
    auto ctx = FFmpegContext::open(mediaPath(kFile), DecoderConfig {});
    const auto first = ctx->decode_next_frame();
    ASSERT_TRUE(first);  // the pictures start a little after the sound
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(ctx->decode_next_frame());
    std::vector<int64_t> sound;
    int64_t length = 0;
    for (int i = 0; i < 4; ++i) {
        auto block = ctx->decode_next_audio_frame();
        ASSERT_TRUE(block);
        sound.push_back(block->ptsUs);
        length = int64_t {block->sampleCount} * 1000000 / block->sampleRate;
    }
    // Key frames at 0, 10, 20, 30... pictures: the first at or after 0.85 s
    // is picture 30.
    const auto key = ctx->skip_to_keyframe(first->ptsUs + 850000);
    ASSERT_TRUE(key);
    EXPECT_NEAR(static_cast<double>(*key), static_cast<double>(first->ptsUs + 30 * kPicture), 1000.0);
    auto picture = ctx->decode_next_frame();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->ptsUs, *key);
    EXPECT_TRUE(picture->isKeyframe);
    for (int i = 0; i < 30; ++i) {
        auto block = ctx->decode_next_audio_frame();
        ASSERT_TRUE(block);
        // Consecutive, to the container's millisecond.
        EXPECT_NEAR(static_cast<double>(block->ptsUs), static_cast<double>(sound.back() + length), 1000.0) << i;
        sound.push_back(block->ptsUs);
    }
    // Past the last key frame there is nothing to jump to.
    EXPECT_FALSE(ctx->skip_to_keyframe(5000000));
    EXPECT_FALSE(ctx->decode_next_frame());
}

// Where a jump would land is found without moving any read: the keyframe
// index answers as far as it reaches, the demuxer's own index past the end
// of a truncated one; a jump from the same time lands on the key frame
// named. A key frame at every picture (100 a second), the index holding the
// first 2000.
TEST(PlaybackCatchUp, WhereAJumpWouldLandIsKnownBeforeIt)
{
    auto ctx = FFmpegContext::open(mediaPath("many_keyframes.mkv"), DecoderConfig {});
    ASSERT_EQ(ctx->build_keyframe_index(), 2000u);
    struct Case {
        int64_t from;
        std::optional<int64_t> key;
    };
    const Case cases[] = {
        {500000, 500000},
        {12345678, 12350000},
        {19995000, 20000000},  // past the index's last entry
        {21505000, 21510000},
        {22500000, std::nullopt},  // past the last picture
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ctx->keyframe_from(c.from), c.key) << c.from;
    }
    const auto first = ctx->decode_next_frame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ptsUs, 0);  // the read did not move
    for (const Case& c : cases) {
        if (!c.key)
            continue;
        EXPECT_EQ(ctx->skip_to_keyframe(c.from), c.key) << c.from;
        const auto picture = ctx->decode_next_frame();
        ASSERT_TRUE(picture) << c.from;
        EXPECT_EQ(picture->ptsUs, *c.key);
    }
}

// Leaving out the pictures nothing refers to passes over some of them, in
// order; every picture left is one of the file's. A picture decoded but not
// converted is named by its time. Frame requests decode every picture again.
TEST(PlaybackCatchUp, NonReferencePicturesAreLeftOutUntilAFrameRequest)
{
    const std::vector<int64_t> every = everyPictureTime();
    ASSERT_EQ(every.size(), 50u);

    auto ctx = FFmpegContext::open(mediaPath(kFile), DecoderConfig {});
    ctx->set_skip_non_reference(true);
    std::vector<int64_t> left;
    while (auto t = ctx->skip_next_frame())
        left.push_back(*t);
    EXPECT_LT(left.size(), every.size());
    EXPECT_GE(left.size(), every.size() / 3);
    for (size_t i = 0; i < left.size(); ++i) {
        EXPECT_NE(std::find(every.begin(), every.end(), left[i]), every.end()) << left[i];
        if (i > 0)
            EXPECT_GT(left[i], left[i - 1]);
    }
    auto exact = ctx->seek_precise(every[13]);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->ptsUs, every[13]);
    EXPECT_FALSE(ctx->skips_non_reference());
}

// Played pictures are made at most at the playback size, keeping their
// shape; frame requests still give the whole picture.
TEST(PlaybackCatchUp, PlayedPicturesAreMadeAtThePlaybackSize)
{
    auto ctx = FFmpegContext::open(mediaPath(kFile), DecoderConfig {});
    ctx->set_playback_size_limit(80, 80);
    auto played = ctx->decode_next_frame();
    ASSERT_TRUE(played);
    EXPECT_EQ(played->width, 80u);
    EXPECT_EQ(played->height, 60u);
    EXPECT_GE(played->stride, 80u * 4);
    auto exact = ctx->frame_at(5 * kPicture, 1000);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->width, 160u);
    EXPECT_EQ(exact->height, 120u);
    ctx->set_playback_size_limit(0, 0);
    auto full = ctx->decode_next_frame();
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, 160u);
}

// After playing with the pictures nothing refers to left out (a machine
// catching up), then in full again, the pause's requests ask for each
// picture, those left out among them: a step to it, its time, and playing
// again from it. Each gets the file's own picture, and playing on from one
// left out goes on with the picture after it, not with the next picture that
// happened to be kept.
enum class Request { step, time, playAgain };

class PicturesLeftOutWhilePlaying : public ::testing::TestWithParam<Request> {};

TEST_P(PicturesLeftOutWhilePlaying, AreEachFoundWhenAskedForAfterAPause)
{
    const std::vector<int64_t> every = everyPictureTime();
    ASSERT_EQ(every.size(), 50u);

    auto ctx = FFmpegContext::open(mediaPath(kFile), DecoderConfig {});
    ctx->build_keyframe_index();
    ctx->set_skip_non_reference(true);
    std::vector<int64_t> played;
    for (int i = 0; i < 25; ++i) {
        auto f = ctx->decode_next_frame();
        ASSERT_TRUE(f);
        played.push_back(f->ptsUs);
    }
    ctx->set_skip_non_reference(false);
    for (int i = 0; i < 5; ++i) {
        auto f = ctx->decode_next_frame();
        ASSERT_TRUE(f);
        played.push_back(f->ptsUs);
    }
    size_t leftOut = 0;
    for (size_t k = 0; k < 20; ++k)
        leftOut += std::find(played.begin(), played.end(), every[k]) == played.end() ? 1 : 0;
    ASSERT_GE(leftOut, 5u) << "the fixture leaves pictures out";

    for (size_t k = 3; k < 20; ++k) {
        switch (GetParam()) {
        case Request::step: {
            auto f = ctx->frame_at(every[k], kPicture / 2);
            ASSERT_TRUE(f) << k;
            EXPECT_EQ(f->ptsUs, every[k]) << "picture " << k;
            break;
        }
        case Request::time:
            EXPECT_EQ(ctx->picture_time_at(every[k], kPicture / 2), std::optional<int64_t>(every[k])) << "picture " << k;
            break;
        case Request::playAgain: {
            auto f = ctx->seek_precise(every[k]);
            ASSERT_TRUE(f) << k;
            EXPECT_EQ(f->ptsUs, every[k]) << "picture " << k;
            auto next = ctx->decode_next_frame();
            ASSERT_TRUE(next) << k;
            if (std::find(played.begin(), played.end(), every[k]) == played.end())
                EXPECT_EQ(next->ptsUs, every[k + 1]) << "the picture after " << k;
            else  // from a picture played: on over the ones played after it
                EXPECT_NE(std::find(every.begin() + static_cast<ptrdiff_t>(k) + 1, every.end(), next->ptsUs),
                          every.end())
                    << "the picture after " << k;
            break;
        }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, PicturesLeftOutWhilePlaying,
                         ::testing::Values(Request::step, Request::time, Request::playAgain),
                         [](const ::testing::TestParamInfo<Request>& i) {
                             switch (i.param) {
                             case Request::step:
                                 return std::string("Step");
                             case Request::time:
                                 return std::string("Time");
                             case Request::playAgain:
                                 return std::string("PlayAgain");
                             }
                             return std::string("Unknown");
                         });

} // namespace
} // namespace qvr_ffmpeg_core::testing
