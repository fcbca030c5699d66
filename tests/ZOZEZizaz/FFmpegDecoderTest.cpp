/*
 * Drives FFmpegDecoder through its life against FakeNativeCore: creation, preparation, frame
 * access, prefetching, invalidation and release. A test sets result codes and data in the shared
 * fake, calls the decoder, then reads the fake's counters and last arguments to see what reached
 * the core. Order matters: frames need a successful prepare(), and invalidate() ends their use for
 * good. A refusal is either a thrown FFmpegError or a quiet empty or zero answer, and the tests
 * pin which call gives which. The last test checks the version texts against both the fake and the
 * real core.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "ZOZEZizaz/Public/FFmpegDecoder.h"
#include "ZOZEZizaz/Public/ZOZEZizazVersion.h"
#include "support/FakeNativeCore.h"

namespace {

using namespace ZOZEZizaz;
using ZOZEZizaz::testing::code;
using ZOZEZizaz::testing::FakeNativeCore;

// GoogleTest builds a new fixture for each test, so counters and settings in the fake start afresh
// and no test depends on another.
class FFmpegDecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time out of each other's
        // directory, which TearDown deletes whole.
        dir = std::filesystem::temp_directory_path() / ("zozezizaz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // The file has to exist because the constructor refuses a local path that does not. Its
        // content is irrelevant, as the fake supplies the details and tracks.
        std::ofstream(dir / "clip.mkv") << "not really a film";
        fake->details = {4.0, "matroska,webm", 0, 0};
        fake->videoTracks = {QvrVideoTrack {0, "h264", "H.264", 320, 240, 25.0, 0, true}};
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    platform::Url clipUrl() const { return platform::Url::fromFilePath((dir / "clip.mkv").string()); }

    // Gives a decoder that is created but not prepared. Set failCreate or lastErrorText before
    // calling it; other fake settings can still change afterwards, because decoder and test share
    // one fake.
    std::unique_ptr<FFmpegDecoder> make(const DecoderConfiguration& configuration = DecoderConfiguration::defaultConfig())
    {
        return std::make_unique<FFmpegDecoder>(clipUrl(), configuration, fake);
    }

    std::unique_ptr<FFmpegDecoder> prepared()
    {
        auto d = make();
        d->prepare();
        return d;
    }

    // Passes when the call throws an FFmpegError equal to the expected one in both case and
    // payload. An exception of another type is not caught here and fails the test through
    // GoogleTest.
    template <class Call>
    void expectError(const FFmpegError& expected, Call&& call)
    {
        try {
            call();
            ADD_FAILURE() << "no error, expected " << expected.errorDescription();
        } catch (const FFmpegError& e) {
            EXPECT_EQ(e, expected) << e.errorDescription();
        }
    }

    std::filesystem::path dir;
    // Shared ownership lets a test read the counters after the decoder is gone, as the release
    // test does.
    std::shared_ptr<FakeNativeCore> fake = std::make_shared<FakeNativeCore>();
};

TEST_F(FFmpegDecoderTest, MissingFileIsRefusedBeforeTheNativeCore)
{
    const auto url = platform::Url::fromFilePath((dir / "gone.mkv").string());
    expectError(FFmpegError::fileNotFound(url), [&] { FFmpegDecoder(url, DecoderConfiguration::defaultConfig(), fake); });
    // A remote URL whose path names an existing local file is not opened.
    const auto remote = *platform::Url::fromString("https://example.com" + (dir / "clip.mkv").string());
    expectError(FFmpegError::fileNotFound(remote),
                [&] { FFmpegDecoder(remote, DecoderConfiguration::defaultConfig(), fake); });
    // Both refusals come from the decoder's own check of the URL, before a native handle is
    // requested.
    EXPECT_EQ(fake->createCalls, 0);
}

TEST_F(FFmpegDecoderTest, NativeRefusalIsPassedOn)
{
    fake->failCreate = true;
    fake->lastErrorText = "Invalid format: garbage";
    // The core's text becomes the payload unchanged, its "Invalid format: " prefix included, so
    // expected errors must repeat the whole string.
    expectError(FFmpegError::invalidFormat("Invalid format: garbage"), [&] { make(); });
}

TEST_F(FFmpegDecoderTest, NewDecoderKeepsItsValuesAndHasNoFlags)
{
    auto d = make(DecoderConfiguration::lowMemory());
    EXPECT_EQ(d->url(), clipUrl());
    EXPECT_EQ(d->configuration(), DecoderConfiguration::lowMemory());
    // Shows that the configuration is translated and handed to the core at creation, not just
    // stored in the decoder.
    EXPECT_EQ(fake->lastConfig.output_pixel_format, 1);
    EXPECT_FALSE(d->isPrepared() || d->isDecoding() || d->isPrefetching() || d->isInvalidated());
    EXPECT_FALSE(d->mediaInfo());
    EXPECT_EQ(d->description(), "FFmpegDecoder(clip.mkv, not prepared)");
}

TEST_F(FFmpegDecoderTest, PrepareRunsOffTheCallersThreadAndStoresTheMediaInfo)
{
    auto d = make();
    d->prepare();
    EXPECT_TRUE(d->isPrepared());
    EXPECT_EQ(fake->prepareCalls, 1);
    // The work runs on another thread, yet prepare() blocks until it is done: the flag and the
    // media information are checked straight after the call, with no waiting.
    EXPECT_NE(fake->prepareThread, std::this_thread::get_id());
    ASSERT_TRUE(d->mediaInfo());
    EXPECT_EQ(d->mediaInfo()->url(), clipUrl());
    EXPECT_EQ(d->mediaInfo()->duration(), 4.0);
    EXPECT_EQ(d->mediaInfo()->containerFormat(), "matroska,webm");
    EXPECT_EQ(d->mediaInfo()->videoTracks().size(), 1u);
    EXPECT_EQ(d->description(), "FFmpegDecoder(clip.mkv, ready)");

    // Prepared: returns at once, without the native core.
    d->prepare();
    EXPECT_EQ(fake->prepareCalls, 1);
    EXPECT_EQ(fake->mediaInfoCalls, 1);
}

TEST_F(FFmpegDecoderTest, FailedPreparationKeepsTheDecoderCreatedAndMayBeRetried)
{
    // Native result 2 maps to invalidFormat, carrying the core's last error text; result 0 is
    // success.
    fake->prepareResult = code(2);
    fake->lastErrorText = "Invalid format: no streams";
    auto d = make();
    expectError(FFmpegError::invalidFormat("Invalid format: no streams"), [&] { d->prepare(); });
    EXPECT_FALSE(d->isPrepared());
    EXPECT_FALSE(d->mediaInfo());

    fake->prepareResult = code(0);
    fake->mediaInfoNull = true; // the core answers the media-information request with nothing
    // A successful native prepare is not enough. Without media information the decoder reports
    // notPrepared and stays unprepared, so isPrepared() implies that mediaInfo() had a value.
    expectError(FFmpegError::notPrepared(), [&] { d->prepare(); });
    EXPECT_FALSE(d->isPrepared());

    fake->mediaInfoNull = false;
    d->prepare();
    EXPECT_TRUE(d->isPrepared());
    // One native call for each attempt: the refused one, the one without media information and the
    // good one. The second attempt's native success is not remembered.
    EXPECT_EQ(fake->prepareCalls, 3);
}

TEST_F(FFmpegDecoderTest, BeforePreparation)
{
    auto d = make();
    // Before preparation, requests for a given time throw, while the "next" calls return nothing
    // and priming returns 0. Callers that loop on getNextFrame() therefore see no exception.
    expectError(FFmpegError::notPrepared(), [&] { d->getFrame(1, 0.1); });
    expectError(FFmpegError::notPrepared(), [&] { d->seek(1); });
    EXPECT_FALSE(d->getNextFrame());
    EXPECT_FALSE(d->getNextAudioFrame());
    EXPECT_EQ(d->primeAudioAfterSeek(), 0);
    // Starting too early is ignored without an error, and the request is not kept for later: the
    // flags stay false and the core is not asked.
    d->startDecoding();
    d->startPrefetch(1, 1.0);
    EXPECT_FALSE(d->isDecoding() || d->isPrefetching());
    EXPECT_EQ(fake->startCalls + fake->startPrefetchCalls, 0);
    d->clearCache(); // passed on
    EXPECT_EQ(fake->clearCalls, 1);
    // Queries are answered by the core whether prepared or not.
    fake->currentTimeUs = 1'500'000;
    // The core counts in microseconds and the decoder answers in seconds: 1'500'000 / 1'000'000 =
    // 1.5.
    EXPECT_EQ(d->currentTime(), 1.5);
    EXPECT_TRUE(d->hasAudio());
    EXPECT_EQ(fake->nextFrameCalls, 0);
}

TEST_F(FFmpegDecoderTest, FramesAfterPreparation)
{
    auto d = prepared();
    fake->currentTimeUs = 280'000;
    auto atTime = d->getFrame(0.28, 0.02);
    ASSERT_TRUE(atTime);
    // Seconds become whole microseconds on the way in: 0.28 gives 280'000 and the tolerance 0.02
    // gives 20'000. The comparison is exact, so a conversion that came out one lower would fail.
    EXPECT_EQ(fake->lastTimeUs, 280'000);
    EXPECT_EQ(fake->lastToleranceUs, 20'000);
    EXPECT_EQ(atTime->presentationTime(), 0.28);
    auto sought = d->seek(2.0);
    ASSERT_TRUE(sought);
    EXPECT_EQ(sought->presentationTime(), 2.0);
    EXPECT_TRUE(d->getNextFrame());
    fake->frameResult = code(4);
    fake->lastErrorText = "Decode failed: Failed to send packet";
    // Native result 4 maps to decodeFailed with the core's text. The same result stays set for
    // getNextFrame() below, which swallows it.
    expectError(FFmpegError::decodeFailed("Decode failed: Failed to send packet"), [&] { d->seek(1); });
    EXPECT_FALSE(d->getNextFrame()); // failures are no frame
    fake->clearResult = code(8);
    // Native result 8 surfaces as notPrepared even though this decoder is prepared. The core's
    // result numbers are thus not the same as FFmpegError's own codes, where notPrepared is 7.
    expectError(FFmpegError::notPrepared(), [&] { d->clearCache(); });
}

TEST_F(FFmpegDecoderTest, StartAndStopAskTheCoreOnlyOnChange)
{
    auto d = prepared();
    // Stopping a decoder that is not decoding does not reach the core, just as a second start does
    // not.
    d->stopDecoding();
    EXPECT_EQ(fake->stopCalls, 0);
    d->startDecoding();
    d->startDecoding();
    EXPECT_EQ(fake->startCalls, 1);
    EXPECT_TRUE(d->isDecoding());
    EXPECT_EQ(d->description(), "FFmpegDecoder(clip.mkv, decoding)");

    d->startPrefetch(1, 2.0);
    EXPECT_TRUE(d->isPrefetching());
    EXPECT_EQ(d->description(), "FFmpegDecoder(clip.mkv, decoding)"); // decoding wins
    d->stopDecoding();
    EXPECT_EQ(fake->stopCalls, 1);
    EXPECT_TRUE(d->isPrefetching()); // independent
    // The description names one state by priority: decoding comes before prefetching, and
    // prefetching before ready.
    EXPECT_EQ(d->description(), "FFmpegDecoder(clip.mkv, prefetching)");

    // Unlike startDecoding(), a repeated start is forwarded, so direction and velocity can change
    // without stopping first.
    d->startPrefetch(-1, 4.0); // asks again while prefetching
    EXPECT_EQ(fake->startPrefetchCalls, 2);
    EXPECT_EQ(fake->lastDirection, -1);
    EXPECT_EQ(fake->lastVelocity, 4.0);
    d->stopPrefetch();
    d->stopPrefetch();
    EXPECT_EQ(fake->stopPrefetchCalls, 1);
    EXPECT_EQ(d->description(), "FFmpegDecoder(clip.mkv, ready)");
}

TEST_F(FFmpegDecoderTest, PrefetchIgnoresTheConfigurationSwitchAndChecksTheDirection)
{
    auto d = std::make_unique<FFmpegDecoder>(clipUrl(), DecoderConfiguration::lowMemory(), fake);
    d->prepare();
    d->startPrefetch(1, 2.0);
    EXPECT_TRUE(d->isPrefetching());
    EXPECT_EQ(fake->lastDirection, 1);
    // The direction parameter takes 64 bits, but 2^40 = 1'099'511'627'776 does not fit a 32-bit
    // integer. It is refused before the core is called, so the count below stays at 1 from the
    // valid start.
    EXPECT_THROW(d->startPrefetch(std::int64_t {1} << 40, 1.0), std::out_of_range);
    EXPECT_EQ(fake->startPrefetchCalls, 1);
}

TEST_F(FFmpegDecoderTest, InvalidateRefusesOrIgnoresEverythingAfterwards)
{
    // Time and statistics are made non-zero so that the zeros expected after invalidate() can't
    // simply be the fake's own values.
    fake->currentTimeUs = 3'000'000;
    fake->stats = {1, 2, 3, 4, 5, 6, 7, 8};
    auto d = prepared();
    d->startDecoding();
    d->startPrefetch(1, 1);
    const auto info = d->mediaInfo();

    d->invalidate();
    EXPECT_TRUE(d->isInvalidated());
    EXPECT_FALSE(d->isPrepared() || d->isDecoding() || d->isPrefetching());
    EXPECT_EQ(fake->destroyCalls, 1);
    EXPECT_EQ(fake->stopCalls + fake->stopPrefetchCalls, 0); // destruction stops the core itself
    // A second invalidate() must do nothing, or the native handle would be destroyed twice.
    d->invalidate();
    EXPECT_EQ(fake->destroyCalls, 1);

    // The decoder is now also unprepared, so expecting alreadyInvalidated fixes the order of the
    // checks: invalidation is tested before preparation.
    expectError(FFmpegError::alreadyInvalidated(), [&] { d->getFrame(0, 0); });
    expectError(FFmpegError::alreadyInvalidated(), [&] { d->seek(0); });
    expectError(FFmpegError::alreadyInvalidated(), [&] { d->clearCache(); });
    expectError(FFmpegError::alreadyInvalidated(), [&] { d->prepare(); });
    EXPECT_FALSE(d->getNextFrame());
    EXPECT_FALSE(d->getNextAudioFrame());
    EXPECT_EQ(d->primeAudioAfterSeek(), 0);
    EXPECT_EQ(d->currentTime(), 0.0);
    EXPECT_FALSE(d->hasAudio());
    EXPECT_EQ(d->audioSampleRate(), 0);
    EXPECT_EQ(d->audioChannels(), 0);
    EXPECT_EQ(d->cacheStatistics(), CacheStatistics::empty());
    // Media information read before invalidation outlives the handle, while the queries above fall
    // back to zero or empty.
    EXPECT_EQ(d->mediaInfo(), info);
    ASSERT_TRUE(d->mediaInfo());
    EXPECT_EQ(d->description(), "FFmpegDecoder(clip.mkv, invalidated)");
    d->startDecoding();
    d->startPrefetch(1, 1);
    EXPECT_FALSE(d->isDecoding() || d->isPrefetching());
}

TEST_F(FFmpegDecoderTest, ReleasingTheDecoderDestroysTheNativeHandle)
{
    {
        // Leaving the scope runs the destructor without a prior invalidate(), which must release
        // the handle by itself.
        auto d = make();
    }
    EXPECT_EQ(fake->destroyCalls, 1);
    EXPECT_EQ(fake->liveHandles, 0);
}

TEST_F(FFmpegDecoderTest, AudioFormatQueries)
{
    fake->sampleRate = 48000;
    fake->channelCount = 2;
    fake->primed = 10;
    auto d = prepared();
    EXPECT_TRUE(d->hasAudio());
    EXPECT_EQ(d->audioSampleRate(), 48000);
    EXPECT_EQ(d->audioChannels(), 2);
    EXPECT_EQ(d->primeAudioAfterSeek(), 10);
    fake->audioData = {nullptr, 2, 2, 48000, 0, 0, 0};
    fake->audioSamples = {1, 2, 3, 4};
    auto block = d->getNextAudioFrame();
    ASSERT_TRUE(block);
    // Two sample frames of two channels give 2 * 2 = 4 values.
    EXPECT_EQ(block->samples().size(), 4u);
}

TEST_F(FFmpegDecoderTest, DelegateIsHeldWeakly)
{
    // An empty subclass can be instantiated, so delegate methods are optional to implement.
    struct Recorder : FFmpegDecoderDelegate {};
    auto d = make();
    auto delegate = std::make_shared<Recorder>();
    d->setDelegate(delegate);
    EXPECT_EQ(d->delegate(), delegate);
    // This drops the last strong reference. Had the decoder kept one of its own, delegate() would
    // still return the object.
    delegate.reset();
    EXPECT_FALSE(d->delegate());
}

TEST_F(FFmpegDecoderTest, ServesAsAFrameProvider)
{
    auto d = prepared();
    // Calls through the interface must act on the same state as calls on the decoder, hence the
    // mix of provider and d below.
    FFmpegFrameProvider& provider = *d;
    EXPECT_TRUE(provider.mediaInfo());
    EXPECT_TRUE(provider.getFrame(1.0, 0.0));
    provider.startPrefetch(1, 1.0);
    EXPECT_TRUE(d->isPrefetching());
    provider.stopPrefetch();
    EXPECT_FALSE(d->isPrefetching());
}

TEST(ZOZEZizazVersion, TextsNameTheLinkedFFmpegAndThisPlatform)
{
    FakeNativeCore fake;
    EXPECT_EQ(ZOZEZizazVersion::version, "0.1.0");
    EXPECT_EQ(ZOZEZizazVersion::buildType, "development");
    EXPECT_EQ(ZOZEZizazVersion::fullDescription(fake), "ZOZEZizaz 0.1.0 (development)\nFFmpeg: 5.1.test\nPlatform: Linux");
    // A core that reports no version must give a readable text, not a string built from a null
    // pointer.
    fake.version = nullptr;
    EXPECT_EQ(ZOZEZizazVersion::ffmpegVersion(fake), "Not loaded");

    // The real core reports the FFmpeg this program is linked with.
    const std::string real = ZOZEZizazVersion::fullDescription();
    // The real version depends on the linked library, so only the fixed start of the text is
    // compared; position 0 means the text begins with it.
    EXPECT_EQ(real.find("ZOZEZizaz 0.1.0 (development)\nFFmpeg: "), 0u);
    EXPECT_EQ(real.find("macOS"), std::string::npos);
    EXPECT_NE(ZOZEZizazVersion::ffmpegVersion(), "Not loaded");
    EXPECT_NE(ZOZEZizazVersion::ffmpegVersion(), "7.0");
}

} // namespace
