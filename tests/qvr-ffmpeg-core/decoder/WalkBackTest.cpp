// A walk back, one picture a step, through more pictures than the budget
// keeps: the run before the kept pictures is decoded between the steps, so
// that no step decodes, every picture is the right one, the kept pictures
// stay within their budget, and a step made while that run is still being
// decoded is answered at once without giving it up.
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qvr_ffmpeg_core::testing {
namespace {

using decoder::DecodedFrame;
using decoder::DecoderConfig;
using decoder::FFmpegContext;

size_t hashOf(const DecodedFrame& f)
{
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(f.data.data()), f.data.size()));
}

struct Reference {
    std::vector<int64_t> pts;
    std::vector<size_t> hash;
    size_t onePicture = 0; // bytes of one kept picture
};

Reference sequential(const std::string& path)
{
    Reference r;
    auto ctx = FFmpegContext::open(path, DecoderConfig{});
    while (auto f = ctx->decode_next_frame()) {
        if (r.onePicture == 0 && ctx->kept_pictures() > 0)
            r.onePicture = ctx->kept_picture_bytes() / ctx->kept_pictures();
        r.pts.push_back(f->ptsUs);
        r.hash.push_back(hashOf(*f));
    }
    return r;
}

enum class Pause {
    Long,      // the decoding between two steps runs until it has nothing left to do
    OneSlice,  // one slice between two steps, as when the presses queue up
};

struct WalkCase {
    const char* file;
    size_t from;  // the cold step's picture
    size_t steps; // steps back from it
    Pause pause;
};

void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << c.file << " from " << c.from << " back " << c.steps << (c.pause == Pause::Long ? " long pauses" : " one slice");
}

class WalkBack : public ::testing::TestWithParam<WalkCase> {
protected:
    void SetUp() override
    {
        const WalkCase c = GetParam();
        path = mediaPath(c.file);
        ref = sequential(path);
        ASSERT_GT(ref.pts.size(), c.from + 1);
        ASSERT_GE(c.from, c.steps);
        ASSERT_GT(ref.onePicture, 0u);
        frame = ref.pts[c.from + 1] - ref.pts[c.from];
        ctx = FFmpegContext::open(path, DecoderConfig{});
        ASSERT_GT(ctx->build_keyframe_index(), 0u);
        budget = 10 * ref.onePicture;
        ctx->set_picture_budget(budget);
    }

    void expectPicture(const std::optional<DecodedFrame>& f, size_t k)
    {
        ASSERT_TRUE(f) << k;
        ASSERT_EQ(f->ptsUs, ref.pts[k]) << k;
        ASSERT_EQ(hashOf(*f), ref.hash[k]) << k;
    }

    std::string path;
    Reference ref;
    int64_t frame = 0;
    size_t budget = 0;
    std::unique_ptr<FFmpegContext> ctx;
};

// Four times the pictures the budget keeps, stepped back through: after the
// cold step, no step decodes a picture.
TEST_P(WalkBack, StepsFindTheirPictureDecodedBetweenTheSteps)
{
    const WalkCase c = GetParam();
    expectPicture(ctx->frame_at(ref.pts[c.from], frame / 2), c.from);
    uint64_t largestSlice = 0;
    uint64_t largestIdleSlice = 0; // of the slices after the first between two steps
    uint64_t behind = 0;
    for (size_t k = c.from - 1; k + c.steps >= c.from; --k) {
        const uint64_t before = ctx->pictures_received();
        if (k % 3 == 0)
            ASSERT_NO_FATAL_FAILURE(expectPicture(ctx->seek_precise(ref.pts[k] + frame / 4), k));
        else
            ASSERT_NO_FATAL_FAILURE(expectPicture(ctx->frame_at(ref.pts[k], frame / 2), k));
        EXPECT_EQ(ctx->pictures_received(), before) << "the step to " << k << " decoded";
        bool more = true;
        for (int slice = 0; more && (slice == 0 || c.pause == Pause::Long); ++slice) {
            const uint64_t sliceFrom = ctx->pictures_received();
            more = ctx->prefetch_behind();
            const uint64_t received = ctx->pictures_received() - sliceFrom;
            largestSlice = std::max(largestSlice, received);
            if (slice > 0)
                largestIdleSlice = std::max(largestIdleSlice, received);
            behind += received;
        }
        EXPECT_LE(ctx->kept_picture_bytes(), budget + ref.onePicture) << k;
        if (k == 0)
            break;
    }
    // The way back was decoded in slices, not in one go on one step.
    EXPECT_GT(behind, 0u);
    if (c.pause == Pause::OneSlice) {
        EXPECT_LE(largestSlice, behind / 3) << "of " << behind;
    } else {
        // A step coming while they run waits for one picture at most.
        EXPECT_LE(largestIdleSlice, 1u);
    }

    // Reading on from the last picture handed out goes on in order.
    const size_t last = c.from - c.steps;
    for (size_t k = last + 1; k <= std::min(ref.pts.size() - 1, last + 25); ++k)
        ASSERT_NO_FATAL_FAILURE(expectPicture(ctx->decode_next_frame(), k));
}

INSTANTIATE_TEST_SUITE_P(Files, WalkBack,
                         ::testing::Values(WalkCase{"sc_numbered_gop250_b.mp4", 200, 40, Pause::Long},
                                           WalkCase{"sc_numbered_gop250_b.mp4", 200, 40, Pause::OneSlice},
                                           WalkCase{"sc_numbered_gop250_b.mp4", 262, 40, Pause::OneSlice},
                                           WalkCase{"se_numbered_30.mkv", 110, 40, Pause::Long},
                                           WalkCase{"se_numbered_30.mkv", 60, 60, Pause::OneSlice},
                                           WalkCase{"long_gop.mkv", 380, 40, Pause::OneSlice}),
                         [](const ::testing::TestParamInfo<WalkCase>& i) {
                             std::string name = i.param.file;
                             name = name.substr(0, name.find('.')) + "_" + std::to_string(i.param.from);
                             return name + (i.param.pause == Pause::Long ? "_long" : "_slice");
                         });

// A key held down, as the frame steps ask for pictures: a step back whose
// picture before the one on screen is not known yet searches from a little
// before it (the picture two back, asked within half a picture) and reads
// forward to learn which picture follows which; the step after it asks for
// the picture it learnt. Each step is followed by one slice (the presses
// queue up). The run behind is spread over the steps: no step, with the
// slice after it, decodes more than a share of the walk's decoding.
struct HeldCase {
    const char* file;
    size_t from;    // the picture on screen when the key goes down
    size_t steps;   // steps back from it
    size_t budget;  // pictures the budget keeps
};

void PrintTo(const HeldCase& c, std::ostream* os)
{
    *os << c.file << " from " << c.from << " back " << c.steps << ", " << c.budget << " pictures kept";
}

class HeldWalkBack : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldWalkBack, NoStepDecodesMuchMoreThanItsShare)
{
    const HeldCase c = GetParam();
    const std::string path = mediaPath(c.file);
    const Reference ref = sequential(path);
    ASSERT_GT(ref.pts.size(), c.from + 1);
    ASSERT_GE(c.from, c.steps + 2);
    const int64_t frame = ref.pts[c.from + 1] - ref.pts[c.from];
    auto ctx = FFmpegContext::open(path, DecoderConfig{});
    ASSERT_GT(ctx->build_keyframe_index(), 0u);
    ctx->set_picture_budget(c.budget * ref.onePicture);
    const auto expect = [&](int64_t time, int64_t tolerance, size_t k) {
        auto f = ctx->frame_at(time, tolerance);
        ASSERT_TRUE(f) << k;
        ASSERT_EQ(f->ptsUs, ref.pts[k]) << k;
        ASSERT_EQ(hashOf(*f), ref.hash[k]) << k;
    };
    size_t knownFrom = c.from; // the pictures from here on have their predecessor known
    std::vector<uint64_t> perStep;
    for (size_t at = c.from; at > c.from - c.steps; --at) {
        const uint64_t before = ctx->pictures_received();
        if (at - 1 >= knownFrom) {
            ASSERT_NO_FATAL_FAILURE(expect(ref.pts[at - 1], 0, at - 1));
        } else {
            ASSERT_NO_FATAL_FAILURE(expect(ref.pts[at - 2] + 1000, frame / 2, at - 2));
            ASSERT_NO_FATAL_FAILURE(expect(ref.pts[at - 2] + 1, 0, at - 1));
            ASSERT_NO_FATAL_FAILURE(expect(ref.pts[at - 1] + 1, 0, at));
            knownFrom = at - 2;
        }
        ctx->prefetch_behind();
        perStep.push_back(ctx->pictures_received() - before);
    }
    // The first step decodes from the key frame; the rest share the runs
    // behind the kept pictures, a budget's worth of steps for each.
    const uint64_t walk = std::accumulate(perStep.begin() + 1, perStep.end(), uint64_t{0});
    const uint64_t largest = *std::max_element(perStep.begin() + 1, perStep.end());
    const double share = static_cast<double>(walk) / static_cast<double>(perStep.size() - 1);
    EXPECT_LE(static_cast<double>(largest), 3 * share) << "of " << walk << " pictures in " << perStep.size() - 1
                                                       << " steps";
}

INSTANTIATE_TEST_SUITE_P(Files, HeldWalkBack,
                         ::testing::Values(HeldCase{"sc_numbered_gop250_b.mp4", 240, 50, 20},
                                           HeldCase{"se_numbered_30.mkv", 110, 70, 20}),
                         [](const ::testing::TestParamInfo<HeldCase>& i) {
                             std::string name = i.param.file;
                             return name.substr(0, name.find('.')) + "_" + std::to_string(i.param.from) + "_"
                                 + std::to_string(i.param.budget);
                         });

// A walk back that turns round, as a hand corrects an overshoot: a few steps
// back from a key frame or just after one, with the time between the steps
// given to the run behind the kept pictures, then steps forward over the
// pictures just passed and on across the key frame. Each forward step finds
// its picture kept, or decodes it alone: none has to decode its way again
// from the key frame before, and the one onto the key frame finds the
// decoder placed there between the steps.
struct TurnCase {
    const char* file;
    size_t from;    // the picture on screen when the walk starts
    size_t back;    // steps back
    size_t forward; // steps forward after them
    size_t budget;  // pictures the budget keeps
};

void PrintTo(const TurnCase& c, std::ostream* os)
{
    *os << c.file << " from " << c.from << " back " << c.back << " forward " << c.forward << ", " << c.budget
        << " pictures kept";
}

class WalkTurnsForward : public ::testing::TestWithParam<TurnCase> {};

TEST_P(WalkTurnsForward, StepsForwardFindThePicturesJustPassed)
{
    const TurnCase c = GetParam();
    const std::string path = mediaPath(c.file);
    const Reference ref = sequential(path);
    ASSERT_GT(ref.pts.size(), c.from - c.back + c.forward + 1);
    ASSERT_GE(c.from, c.back);
    const int64_t frame = ref.pts[c.from + 1] - ref.pts[c.from];
    auto ctx = FFmpegContext::open(path, DecoderConfig{});
    ASSERT_GT(ctx->build_keyframe_index(), 0u);
    ctx->set_picture_budget(c.budget * ref.onePicture);
    const auto step = [&](size_t k) {
        const uint64_t before = ctx->pictures_received();
        auto f = ctx->frame_at(ref.pts[k], frame / 2);
        EXPECT_TRUE(f) << k;
        if (f) {
            EXPECT_EQ(f->ptsUs, ref.pts[k]) << k;
            EXPECT_EQ(hashOf(*f), ref.hash[k]) << k;
        }
        const uint64_t decoded = ctx->pictures_received() - before;
        // The time between two steps, until there is nothing more to do.
        while (ctx->prefetch_behind()) {
        }
        return decoded;
    };
    step(c.from);
    for (size_t k = c.from - 1; k + c.back >= c.from; --k)
        step(k);
    const auto& index = *ctx->keyframe_index();
    for (size_t k = c.from - c.back + 1; k <= c.from - c.back + c.forward; ++k) {
        const bool key = std::any_of(index.begin(), index.end(),
                                     [&](const decoder::KeyframeEntry& e) { return e.ptsUs == ref.pts[k]; });
        // The decoder is placed at a key frame between the steps.
        EXPECT_LE(step(k), key ? 0u : 1u) << "the step forward to " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WalkTurnsForward,
                         ::testing::Values(TurnCase{"sc_numbered_gop250_b.mp4", 250, 10, 14, 80},
                                           TurnCase{"sc_numbered_gop250_b.mp4", 254, 12, 14, 80},
                                           TurnCase{"sc_numbered_gop250_b.mkv", 250, 10, 14, 80},
                                           TurnCase{"sc_numbered_gop250_b.mkv", 254, 12, 14, 80},
                                           TurnCase{"sc_numbered_gop250_b.mkv", 230, 4, 4, 20}),
                         [](const ::testing::TestParamInfo<TurnCase>& i) {
                             std::string name = i.param.file;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name + "_" + std::to_string(i.param.from) + "_back_" + std::to_string(i.param.back)
                                 + "_" + std::to_string(i.param.budget);
                         });

// The numbered clip opened with its key frames indexed and a budget of ten
// pictures, beside its sequential reference.
struct TenPictureWalk {
    Reference ref;
    int64_t frame = 0;
    std::unique_ptr<FFmpegContext> ctx;

    void open()
    {
        const std::string path = mediaPath("sc_numbered_gop250_b.mp4");
        ref = sequential(path);
        ASSERT_GT(ref.pts.size(), 240u);
        frame = ref.pts[201] - ref.pts[200];
        ctx = FFmpegContext::open(path, DecoderConfig{});
        ASSERT_GT(ctx->build_keyframe_index(), 0u);
        ctx->set_picture_budget(10 * ref.onePicture);
    }
};

// A step made while the run behind is half decoded is answered from the kept
// pictures without decoding, and the run goes on from where it stood; a
// step forward past the kept pictures gives it up and finds its picture.
TEST(WalkBackInterrupted, StepBetweenSlicesKeepsTheRunBehind)
{
    TenPictureWalk walk;
    ASSERT_NO_FATAL_FAILURE(walk.open());
    const Reference& ref = walk.ref;
    const int64_t frame = walk.frame;
    auto& ctx = walk.ctx;
    const auto step = [&](size_t k) {
        auto f = ctx->frame_at(ref.pts[k], frame / 2);
        ASSERT_TRUE(f);
        ASSERT_EQ(f->ptsUs, ref.pts[k]);
        ASSERT_EQ(hashOf(*f), ref.hash[k]);
    };
    ASSERT_NO_FATAL_FAILURE(step(200));
    ASSERT_NO_FATAL_FAILURE(step(199));
    ASSERT_NO_FATAL_FAILURE(step(198));
    ASSERT_TRUE(ctx->prefetch_behind());
    ASSERT_TRUE(ctx->prefetching_behind());
    const uint64_t before = ctx->pictures_received();
    ASSERT_NO_FATAL_FAILURE(step(197));
    EXPECT_EQ(ctx->pictures_received(), before);
    EXPECT_TRUE(ctx->prefetching_behind());
    for (size_t k = 196; k >= 180; --k) {
        while (ctx->prefetch_behind()) {
        }
        const uint64_t done = ctx->pictures_received();
        ASSERT_NO_FATAL_FAILURE(step(k));
        EXPECT_EQ(ctx->pictures_received(), done) << k;
    }

    // Half way through the next run behind, a step far forward.
    ASSERT_TRUE(ctx->prefetch_behind());
    ASSERT_TRUE(ctx->prefetching_behind());
    ASSERT_NO_FATAL_FAILURE(step(230));
    EXPECT_FALSE(ctx->prefetching_behind());
    for (size_t k = 231; k <= 240; ++k)
        ASSERT_NO_FATAL_FAILURE(step(k));
}

// Nothing is decoded ahead of a walk forward or of the sequential read,
// also when the walk starts at a key frame, so that few pictures are kept
// before it: the pictures before the key frame are no use to it, and the
// decoder they take from it has to find its place again for the next step.
TEST(WalkBackInterrupted, NothingBehindAWalkForwardOrARead)
{
    for (const size_t from : {size_t{200}, size_t{250}}) {
        SCOPED_TRACE(from);
        TenPictureWalk walk;
        ASSERT_NO_FATAL_FAILURE(walk.open());
        const Reference& ref = walk.ref;
        const int64_t frame = walk.frame;
        auto& ctx = walk.ctx;
        ASSERT_GT(ref.pts.size(), from + 16);
        for (size_t k = from; k <= from + 5; ++k) {
            const uint64_t before = ctx->pictures_received();
            auto f = ctx->frame_at(ref.pts[k], frame / 2);
            ASSERT_TRUE(f);
            EXPECT_EQ(f->ptsUs, ref.pts[k]);
            if (k > from) // a step on decodes its own picture and no more
                EXPECT_LE(ctx->pictures_received() - before, 1u) << k;
            EXPECT_FALSE(ctx->prefetch_behind()) << k;
        }
        for (size_t k = from + 6; k <= from + 15; ++k) {
            auto f = ctx->decode_next_frame();
            ASSERT_TRUE(f);
            EXPECT_EQ(f->ptsUs, ref.pts[k]);
            EXPECT_FALSE(ctx->prefetch_behind()) << k;
        }
    }
}

} // namespace
} // namespace qvr_ffmpeg_core::testing

namespace qvr_ffmpeg_core::testing {

// An intra-frame file (DNxHR HQ in MXF): every packet is a picture of its
// own. Each step back decodes the picture asked for from its own packet:
// the file is read up to that packet and not on into the pictures after it.
TEST(IntraFrameWalkBack, EachStepReadsOnlyThePacketOfItsPicture)
{
    const std::string path = mediaPath("sc_intra_dnxhr.mxf");
    const Reference ref = sequential(path);
    auto ctx = FFmpegContext::open(path, DecoderConfig{});
    ASSERT_GT(ctx->build_keyframe_index(), 0u);
    const auto& index = *ctx->keyframe_index();
    ASSERT_EQ(index.size(), ref.pts.size()) << "every picture a key frame";
    for (size_t k = 12; k > 8; --k) {
        auto f = ctx->frame_at(ref.pts[k], 0);
        ASSERT_TRUE(f) << k;
        ASSERT_EQ(f->ptsUs, ref.pts[k]);
        EXPECT_EQ(hashOf(*f), ref.hash[k]) << k;
        EXPECT_LT(avio_tell(ctx->input()->pb), index[k + 2].pos) << "read on past picture " << k;
    }
}

} // namespace qvr_ffmpeg_core::testing
