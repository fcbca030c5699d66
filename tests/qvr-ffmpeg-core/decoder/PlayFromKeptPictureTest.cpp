// Playing again from the picture on screen after a pause (and after steps
// forward from it): the exact seek that starts playing finds that picture
// among the kept ones, and only the sound's read goes back to it. Nothing is
// decoded again from the key frame; the pictures handed out next are the
// ones after it, and the sound starts at it. Large pictures (4K at 10 bits
// fills the budget with ten) hold as few as the small ones would.
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "tests/qvr-ffmpeg-core/support/DecodedPictures.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string_view>
#include <vector>

namespace qvr_ffmpeg_core::testing {
namespace {

using decoder::DecoderConfig;
using decoder::FFmpegContext;

struct ResumeCase {
    const char* file;
    bool sound;
    int steps;         // "." presses after the pause
    bool lookOnward;   // each step also asks for the time of the picture after its own
    int ahead = 6;     // pictures read past the one on screen when the pause comes
    int budgetPictures = 0; // the kept pictures' budget holds this many (0: the default budget)
    bool leaveOut = false;  // playing left out the pictures nothing refers to (falling behind)
};

void PrintTo(const ResumeCase& c, std::ostream* os)
{
    *os << c.file << ", " << c.steps << " steps" << (c.lookOnward ? ", each looking at the next picture" : "")
        << ", " << c.ahead << " pictures read ahead";
    if (c.budgetPictures > 0)
        *os << ", a budget of " << c.budgetPictures << " pictures";
    if (c.leaveOut)
        *os << ", pictures left out while playing";
}

class PlayFromKeptPicture : public ::testing::TestWithParam<ResumeCase> {};

// Deep in a 250-picture GOP with B-frames (the key frame 5 s before): play
// from 5 s, the sound read about a quarter of a second ahead of the pictures
// and the pictures six (up to eight) ahead of the one on screen, as playing
// leaves them; pause; steps; play again. Pictures left out while playing stay
// left out when playing goes on over the ones kept.
TEST_P(PlayFromKeptPicture, DecodesNothingAgainAndGoesOnWithTheNextPictureAndItsSound)
{
    const ResumeCase c = GetParam();
    const std::string path = mediaPath(c.file);
    const Reference ref = sequential(path);
    ASSERT_GT(ref.pts.size(), 200u);
    auto ctx = FFmpegContext::open(path, DecoderConfig{});
    ctx->build_keyframe_index();
    ASSERT_EQ(ctx->has_audio_decoder(), c.sound);
    const int64_t frame = ref.pts[1] - ref.pts[0];

    size_t at = 125;  // 5 s at 25 fps
    ASSERT_TRUE(ctx->seek_precise(ref.pts[at]));
    if (c.budgetPictures > 0) {
        ASSERT_GT(ctx->kept_pictures(), 0u);
        const size_t onePicture = ctx->kept_picture_bytes() / ctx->kept_pictures();
        ctx->set_picture_budget(onePicture * static_cast<size_t>(c.budgetPictures));
    }
    ctx->prime_audio_after_seek();
    const auto indexOf = [&ref](int64_t pts) {
        return static_cast<size_t>(std::find(ref.pts.begin(), ref.pts.end(), pts) - ref.pts.begin());
    };
    ctx->set_skip_non_reference(c.leaveOut);
    int64_t soundEnd = ref.pts[at];
    std::vector<size_t> played{at};
    while (played.size() <= 30) {
        auto f = ctx->decode_next_frame();
        ASSERT_TRUE(f);
        const size_t k = indexOf(f->ptsUs);
        ASSERT_LT(k, ref.pts.size()) << f->ptsUs;
        if (c.leaveOut)
            ASSERT_GT(k, played.back());
        else
            ASSERT_EQ(k, played.back() + 1);
        played.push_back(k);
        while (c.sound && soundEnd < f->ptsUs + 250'000) {
            auto a = ctx->decode_next_audio_frame();
            ASSERT_TRUE(a);
            soundEnd = a->ptsUs + a->durationUs;
        }
    }
    if (c.leaveOut) {
        ASSERT_GT(played.back() - played.front() + 1, played.size()) << "the fixture leaves pictures out";
    }
    // Paused with the picture `ahead` before the last one read on screen.
    size_t shown = played[played.size() - 1 - static_cast<size_t>(c.ahead)];
    for (int s = 0; s < c.steps; ++s) {
        ++shown;
        auto f = ctx->frame_at(ref.pts[shown] + frame / 4, frame / 2);
        ASSERT_TRUE(f);
        ASSERT_EQ(f->ptsUs, ref.pts[shown]);
        if (c.lookOnward) {
            ASSERT_EQ(ctx->picture_time_at(ref.pts[shown + 1] + frame / 4, frame / 2), ref.pts[shown + 1]);
        }
    }

    const uint64_t before = ctx->pictures_received();
    auto landed = ctx->seek_precise(ref.pts[shown]);
    ASSERT_TRUE(landed);
    EXPECT_EQ(landed->ptsUs, ref.pts[shown]);
    EXPECT_EQ(hashBytes(landed->data.data(), landed->data.size()), ref.hash[shown]);
    if (c.sound) {
        ctx->prime_audio_after_seek();
        auto a = ctx->decode_next_audio_frame();
        ASSERT_TRUE(a);
        EXPECT_LE(a->ptsUs, ref.pts[shown]) << "the sound starts after the picture";
        EXPECT_GT(a->ptsUs + a->durationUs, ref.pts[shown]) << "the sound starts before the picture";
    }
    // The pictures played after it before the pause, then the ones after
    // them.
    std::vector<size_t> expected;
    for (size_t k : played)
        if (k > shown)
            expected.push_back(k);
    size_t previous = shown;
    for (size_t n = 0; n < 12; ++n) {
        auto f = ctx->decode_next_frame();
        ASSERT_TRUE(f);
        const size_t k = indexOf(f->ptsUs);
        ASSERT_LT(k, ref.pts.size()) << f->ptsUs;
        if (n < expected.size())
            EXPECT_EQ(k, expected[n]) << "picture " << n << " after the one on screen";
        else if (c.leaveOut)
            EXPECT_GT(k, previous);
        else
            EXPECT_EQ(k, previous + 1);
        EXPECT_EQ(hashBytes(f->data.data(), f->data.size()), ref.hash[k]) << k;
        previous = k;
    }
    // The twelve pictures played, and a few more in the decoder's delay.
    EXPECT_LE(ctx->pictures_received() - before, 12u + 8u) << "pictures decoded to play on";
}

INSTANTIATE_TEST_SUITE_P(Files, PlayFromKeptPicture,
                         ::testing::Values(ResumeCase{"e2e_numbered_16s.mkv", true, 0, false},
                                           ResumeCase{"e2e_numbered_16s.mkv", true, 1, false},
                                           ResumeCase{"e2e_numbered_16s.mkv", true, 3, true},
                                           ResumeCase{"e2e_numbered_16s.ts", true, 0, false},
                                           ResumeCase{"e2e_numbered_16s.ts", true, 2, true},
                                           ResumeCase{"sc_numbered_gop250_b.mkv", false, 0, false},
                                           ResumeCase{"sc_numbered_gop250_b.mkv", false, 2, true},
                                           ResumeCase{"e2e_numbered_16s.mkv", true, 0, false, 8, 10},
                                           ResumeCase{"e2e_numbered_16s.mkv", true, 2, true, 8, 10},
                                           ResumeCase{"e2e_numbered_16s.ts", true, 0, false, 8, 10},
                                           ResumeCase{"sc_numbered_gop250_b.mkv", false, 0, false, 8, 10},
                                           ResumeCase{"e2e_numbered_16s.mkv", true, 0, false, 8, 10, true},
                                           ResumeCase{"e2e_numbered_16s.ts", true, 0, false, 6, 0, true},
                                           ResumeCase{"sc_numbered_gop250_b.mkv", false, 0, false, 8, 10, true}),
                         [](const ::testing::TestParamInfo<ResumeCase>& i) {
                             std::string name = i.param.file;
                             name = name.substr(0, name.find('.')) + (name.find(".ts") != std::string::npos ? "_ts" : "");
                             name += "_" + std::to_string(i.param.steps) + (i.param.lookOnward ? "_look" : "");
                             if (i.param.budgetPictures > 0)
                                 name += "_ahead" + std::to_string(i.param.ahead) + "_budget"
                                     + std::to_string(i.param.budgetPictures);
                             if (i.param.leaveOut)
                                 name += "_leftOut";
                             return name;
                         });

} // namespace
} // namespace qvr_ffmpeg_core::testing
