// What the prefetch workers cost: a cycle whose target never moves waits
// between probes, a forward cycle decodes on instead of seeking for every
// target, a stop is answered without finishing a GOP, and the workers log
// their start and end in the core's own words.
#include "qvr_ffmpeg_core.h"
#include "qvr-ffmpeg-core/src/lines/LineWriter.h"
#include "qvr-ffmpeg-core/src/Logger.h"
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "qvr-ffmpeg-core/src/error/Error.h"
#include "qvr-ffmpeg-core/src/threading/PrefetchManager.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qvr_ffmpeg_core::testing {
namespace {

using threading::PrefetchContext;
using threading::PrefetchManager;

template <class F>
bool eventually(F&& f)
{
    for (int i = 0; i < 1000; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::shared_ptr<PrefetchContext> contextFor(const std::string& file, double frameRate, int64_t durationUs)
{
    qvr_init();
    auto c = std::make_shared<PrefetchContext>();
    c->path = mediaPath(file);
    c->cache = std::make_shared<cache::Cache>(30, 100, 500, true);
    c->frameRate = frameRate;
    c->durationUs = durationUs;
    return c;
}

uint64_t hits(const cache::Cache& c)
{
    const auto s = c.stats();
    return s.l1Hits + s.l2Hits + s.l3Hits;
}

// Direction 0 probes one time: once its picture is cached, the worker waits
// between probes instead of copying the cached picture again and again.
TEST(PrefetchWork, StandingStillWaitsBetweenProbes)
{
    auto context = contextFor("h264_vorbis.mkv", 25.0, 2000000);
    PrefetchManager manager(context);
    manager.start(403000, 0, 1.0); // a picture starts there
    ASSERT_TRUE(eventually([&] { return hits(*context->cache) >= 1; }));
    const uint64_t before = hits(*context->cache);
    // An observation window, not a synchronisation: a worker that spins
    // makes thousands of probes in it.
    const auto window = std::chrono::milliseconds(300);
    std::this_thread::sleep_for(window);
    const uint64_t probes = hits(*context->cache) - before;
    manager.stop();
    EXPECT_LE(probes, 10u);
}

// Forward from far inside a long GOP: each target is decoded on from the
// previous one, not by a new seek that decodes from the key frame again.
TEST(PrefetchWork, ForwardCycleDecodesOnFromThePreviousTarget)
{
    auto context = contextFor("long_gop.mkv", 100.0, 4000000);
    PrefetchManager manager(context);
    manager.start(2000000, 1, 1.0);
    ASSERT_TRUE(eventually([&] { return context->cache->stats().l3Entries >= 30; }));
    manager.stop();
    // 200 pictures to reach the first target, 30 more, and what the
    // decoder's threads read ahead; a seek per target would decode ~6500.
    EXPECT_LT(manager.pictures_decoded(), 400u);
    EXPECT_GE(manager.pictures_decoded(), 230u);

    // A restart continues on the same decoding context.
    const uint64_t decoded = manager.pictures_decoded();
    const int64_t lastTarget = 2000000 + 30 * 10000;
    manager.start(lastTarget, 1, 1.0);
    ASSERT_TRUE(eventually([&] { return context->cache->stats().l3Entries >= 60; }));
    manager.stop();
    EXPECT_LT(manager.pictures_decoded() - decoded, 100u);
}

// A seek that is decoding towards its target gives up once the interrupt
// flag is set, before decoding the GOP.
TEST(PrefetchWork, InterruptedSeekStopsBeforeTheNextPicture)
{
    auto ctx = decoder::FFmpegContext::open(mediaPath("long_gop.mkv"), decoder::DecoderConfig{});
    std::atomic<bool> stop{true};
    ctx->set_interrupt(&stop);
    const uint64_t before = ctx->pictures_received();
    EXPECT_FALSE(ctx->seek_precise(3900000));
    EXPECT_FALSE(ctx->frame_at(3900000, 5000));
    EXPECT_LE(ctx->pictures_received() - before, 2u);
    stop = false;
    auto f = ctx->seek_precise(3900000);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->ptsUs, 3900000);
}

// A stop while a worker opens its decoding context cuts the opening short;
// once open, the flag no longer cuts reads short (that would look like the
// end of the file and drain the decoder).
TEST(PrefetchWork, InterruptCutsOnlyTheOpeningShort)
{
    const std::string path = mediaPath("long_gop.mkv");
    std::atomic<bool> stop{true};
    EXPECT_THROW(decoder::FFmpegContext::open(path, decoder::DecoderConfig{}, &stop), error::Error);
    stop = false;
    auto ctx = decoder::FFmpegContext::open(path, decoder::DecoderConfig{}, &stop);
    stop = true;
    ctx->set_interrupt(nullptr);
    int pictures = 0;
    while (ctx->decode_next_frame())
        ++pictures;
    EXPECT_EQ(pictures, 400);
}

TEST(PrefetchWork, WorkersLogTheirStartAndEnd)
{
    qvr_init();
    auto& logger = log::get(log::Target::Threading);
    const auto level = logger.level();
    logger.set_level(spdlog::level::debug);
    ::testing::internal::CaptureStderr();
    {
        auto context = contextFor("h264_vorbis.mkv", 25.0, 2000000);
        PrefetchManager manager(context);
        manager.start(0, 1, 1.0);
        manager.stop();
    }
    log::flush();
    const std::string out = ::testing::internal::GetCapturedStderr();
    logger.set_level(level);
    size_t started = 0, stopped = 0;
    for (size_t at = 0; (at = out.find("Prefetch worker started\n", at)) != std::string::npos; ++at)
        ++started;
    for (size_t at = 0; (at = out.find("Prefetch worker stopped\n", at)) != std::string::npos; ++at)
        ++stopped;
    EXPECT_EQ(started, 2u) << out;
    EXPECT_GE(stopped, 1u) << out;
}

} // namespace
} // namespace qvr_ffmpeg_core::testing
