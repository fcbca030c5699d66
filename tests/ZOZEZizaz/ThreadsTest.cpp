// invalidate() racing with requests on other threads. These suites also run
// under ThreadSanitizer (scripts/tsan-tests.sh, name prefix ZOZEZizazThreads).

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "ZOZEZizaz/Public/FFmpegDecoder.h"
#include "support/FakeNativeCore.h"

namespace {

using namespace ZOZEZizaz;
using ZOZEZizaz::testing::FakeNativeCore;

// Waits (yielding) until `condition` holds; false when it does not within a
// generous bound.
template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds bound = std::chrono::seconds(30))
{
    // A steady clock keeps the bound right when the wall clock is changed. The condition is tested
    // before the deadline, so it is evaluated at least once even with a bound of zero.
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Gives each test a fresh fake core and a small file for the decoder's path. The fake is shared
// with the decoder, so its counters and events stay readable after the handle is freed.
class ZOZEZizazThreadsFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time from deleting each other's
        // file. One character is enough, as the fake core only records the path.
        path = std::filesystem::temp_directory_path() / ("zozezizaz-threads-" + std::to_string(::getpid()) + ".mkv");
        std::ofstream(path) << "x";
    }
    void TearDown() override { std::filesystem::remove(path); }

    std::unique_ptr<FFmpegDecoder> prepared()
    {
        auto d = std::make_unique<FFmpegDecoder>(platform::Url::fromFilePath(path.string()),
                                                 DecoderConfiguration::defaultConfig(), fake);
        d->prepare();
        return d;
    }

    std::filesystem::path path;
    std::shared_ptr<FakeNativeCore> fake = std::make_shared<FakeNativeCore>();
};

// Holds one next-frame call inside the core, invalidates from a second thread and checks that the
// handle is freed only after that call has returned. The 200 ms check runs its full time on
// success, since the absence of a destroy can only be watched for a while.
TEST_F(ZOZEZizazThreadsFake, InvalidateWaitsForANextFrameCallInsideTheCore)
{
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first {true};
    fake->insideNextFrame = [&] {
        // Only the first call blocks; a second set_value on the same promise would throw.
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
    };
    auto decoder = prepared();
    decoder->startDecoding();

    std::optional<FFmpegFrame> readerResult;
    std::thread reader([&] { readerResult = decoder->getNextFrame(); });
    // The reader must be inside the core before the invalidator starts, or invalidation could win
    // and there would be no call to wait for.
    entered.get_future().wait();

    std::thread invalidator([&] { decoder->invalidate(); });
    ASSERT_TRUE(eventually([&] { return decoder->isInvalidated(); }));
    // New requests are answered at once, without reaching the core.
    EXPECT_FALSE(decoder->getNextFrame());
    EXPECT_EQ(decoder->currentTime(), 0.0);
    // The one call counted is the reader's.
    EXPECT_EQ(fake->nextFrameCalls, 1);
    // The handle is not freed while the call is inside the core.
    EXPECT_FALSE(eventually([&] { return fake->destroyCalls.load() > 0; }, std::chrono::milliseconds(200)));

    release.set_value();
    reader.join();
    invalidator.join();
    EXPECT_TRUE(readerResult) << "the call that was under way completes against the live handle";
    EXPECT_EQ(fake->destroyCalls, 1);
    ASSERT_EQ(fake->events.size(), 3u);
    EXPECT_EQ(fake->events[0], "next begin");
    EXPECT_EQ(fake->events[1], "next end");
    EXPECT_EQ(fake->events[2], "destroy");
}

// Five threads keep sending requests while this thread invalidates the decoder, 20 times over with
// a new decoder on the same fake.
TEST_F(ZOZEZizazThreadsFake, EveryRequestRacingInvalidate)
{
    for (int round = 0; round < 20; ++round) {
        auto decoder = prepared();
        decoder->startDecoding();
        std::atomic<int> calls {0};
        std::vector<std::thread> threads;
        const auto hammer = [&](auto&& request) {
            // request is copied because hammer's parameter is gone once hammer returns, while the
            // thread runs on.
            threads.emplace_back([&, request] {
                // calls is shared by the threads, so each goes on until the decoder is invalidated
                // and 50 calls have been made in total. That keeps requests coming after an early
                // invalidation.
                while (!decoder->isInvalidated() || calls.load() < 50) {
                    try {
                        request();
                    } catch (const FFmpegError& e) {
                        EXPECT_TRUE(e == FFmpegError::alreadyInvalidated() || e == FFmpegError::invalidHandle())
                            << e.errorDescription();
                    }
                    // Refused requests count too; otherwise the total might stay below 50 after
                    // invalidation and the loops would not end.
                    ++calls;
                }
            });
        };
        hammer([&] { decoder->getNextFrame(); });
        hammer([&] { decoder->getNextAudioFrame(); });
        hammer([&] {
            decoder->currentTime();
            decoder->hasAudio();
            decoder->audioSampleRate();
            decoder->audioChannels();
            decoder->cacheStatistics();
            decoder->primeAudioAfterSeek();
            decoder->mediaInfo();
            (void)decoder->description();
        });
        hammer([&] {
            decoder->seek(0.4);
            decoder->getFrame(0.2, 0.01);
            decoder->clearCache();
        });
        hammer([&] {
            decoder->startDecoding();
            decoder->stopDecoding();
            decoder->startPrefetch(1, 1.0);
            decoder->stopPrefetch();
        });
        ASSERT_TRUE(eventually([&] { return calls.load() >= 20; }));
        decoder->invalidate();
        for (auto& t : threads)
            t.join();
        // The fake is shared by the rounds, so a handle leaked in an earlier one would still show
        // here.
        EXPECT_EQ(fake->liveHandles, 0);
        EXPECT_EQ(decoder->description().find("invalidated") != std::string::npos, true);
    }
}

TEST_F(ZOZEZizazThreadsFake, PreparationUnderWayWhenInvalidated)
{
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    fake->insidePrepare = [&] {
        entered.set_value();
        released.wait();
    };
    auto decoder = std::make_unique<FFmpegDecoder>(platform::Url::fromFilePath(path.string()),
                                                   DecoderConfiguration::defaultConfig(), fake);
    std::optional<FFmpegError> prepareError;
    std::thread preparing([&] {
        try {
            decoder->prepare();
        } catch (const FFmpegError& e) {
            prepareError = e;
        }
    });
    entered.get_future().wait();
    std::thread invalidator([&] { decoder->invalidate(); });
    // isInvalidated has to answer while preparation is still blocked. Only then is the core
    // released, so invalidation begins before prepare can finish.
    ASSERT_TRUE(eventually([&] { return decoder->isInvalidated(); }));
    release.set_value();
    preparing.join();
    invalidator.join();
    // Either the media information came first, or the handle was gone.
    if (prepareError) {
        EXPECT_EQ(*prepareError, FFmpegError::invalidHandle());
    }
    EXPECT_TRUE(decoder->isInvalidated());
    EXPECT_EQ(decoder->description().find("invalidated") != std::string::npos, true);
    EXPECT_THROW(decoder->seek(0), FFmpegError);
    // Whichever thread ends up freeing the handle, it must happen exactly once.
    EXPECT_EQ(fake->destroyCalls, 1);
}

// The same race over the real core and a real file.
TEST(ZOZEZizazThreadsMedia, InvalidateDuringGetNextFrameFromAnotherThread)
{
    const auto url = platform::Url::fromFilePath(std::string(LUMIVEX_TEST_MEDIA_DIR) + "/wrapper_h264_aac_25fps.mkv");
    for (int round = 0; round < 3; ++round) {
        FFmpegDecoder decoder(url);
        decoder.prepare();
        decoder.seek(0);
        decoder.startDecoding();
        std::atomic<int> frames {0};
        std::atomic<int> blocks {0};
        // Both loops stop at the first empty result, which invalidation must bring about, or the
        // joins below would hang.
        std::thread video([&] {
            while (auto frame = decoder.getNextFrame()) {
                ++frames;
                (void)decoder.currentTime();
            }
        });
        std::thread audio([&] {
            while (auto block = decoder.getNextAudioFrame()) {
                ++blocks;
                (void)decoder.cacheStatistics();
            }
        });
        // Waits for 3, 13 and 23 frames in turn, so invalidation comes at a different depth in
        // each round.
        ASSERT_TRUE(eventually([&] { return frames.load() >= 3 + round * 10; }));
        decoder.invalidate();
        video.join();
        audio.join();
        EXPECT_FALSE(decoder.getNextFrame());
        EXPECT_FALSE(decoder.getNextAudioFrame());
        EXPECT_GE(frames.load(), 3);
    }
}

} // namespace
