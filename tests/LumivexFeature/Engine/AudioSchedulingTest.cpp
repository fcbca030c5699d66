#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "LumivexFeature/Engine/MediaPlayerEngineVideo.h"
#include "Platform/Audio/PCMBuffer.h"
#include "Platform/Video/DisplayLink.h"

using namespace enginetest;
using LumivexFeature::MediaPlayerEngine;
using platform::audio::AudioFormat;
using platform::audio::CommonFormat;
using platform::audio::PCMBuffer;

namespace {

std::unique_ptr<PCMBuffer> ones(std::uint32_t channels, std::uint32_t frames, bool interleaved = false)
{
    auto format = *AudioFormat::make(CommonFormat::pcmFormatFloat32, 48000, channels, interleaved);
    auto buffer = PCMBuffer::make(format, std::max<std::uint32_t>(frames, 1));
    buffer->setFrameLength(frames);
    for (std::size_t p = 0; p < buffer->planeCount(); ++p)
        for (std::size_t i = 0; i < std::size_t(buffer->frameCapacity()) * buffer->stride(); ++i)
            buffer->floatChannelData()[p][i] = 1.0f;
    return buffer;
}

// Expects `rendered` (from frame `offset` of the render) to equal the file
// from frame `fileFrame`, the first `fade` frames faded in.
void expectFileAudio(const PCMBuffer& rendered, const std::vector<std::vector<float>>& file, std::size_t fileFrame,
                     std::uint32_t count, std::uint32_t fade = 0)
{
    ASSERT_GE(rendered.frameLength(), count);
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t j = 0; j < count; ++j) {
            float expected = file[c][fileFrame + j];
            if (j < fade)
                expected *= static_cast<float>(j) / static_cast<float>(fade);
            ASSERT_NEAR(rendered.floatChannelData()[c][j], expected, 1e-6f)
                << "channel " << c << " frame " << j << " (file frame " << fileFrame + j << ")";
        }
}

} // namespace

TEST(AudioFadeTest, FadeInRampsTheFirstFramesUpToAtMost512)
{
    auto hundred = ones(2, 100);
    MediaPlayerEngine::applyFadeInToBuffer(*hundred);
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t j = 0; j < 100; ++j)
            ASSERT_FLOAT_EQ(hundred->floatChannelData()[c][j], static_cast<float>(j) / 100.0f);
    EXPECT_FLOAT_EQ(hundred->floatChannelData()[0][99], 0.99f);

    auto mono = ones(1, 4096);
    MediaPlayerEngine::applyFadeInToBuffer(*mono);
    EXPECT_FLOAT_EQ(mono->floatChannelData()[0][0], 0.0f);
    EXPECT_FLOAT_EQ(mono->floatChannelData()[0][511], 511.0f / 512.0f);
    for (std::uint32_t j = 512; j < 4096; ++j)
        ASSERT_EQ(mono->floatChannelData()[0][j], 1.0f);

    auto interleaved = ones(2, 10, true);
    MediaPlayerEngine::applyFadeInToBuffer(*interleaved);
    EXPECT_FLOAT_EQ(interleaved->floatChannelData()[0][2 * 5 + 1], 0.5f);

    platform::LogCapture capture;
    auto empty = ones(2, 0);
    MediaPlayerEngine::applyFadeInToBuffer(*empty);
    EXPECT_EQ(empty->floatChannelData()[0][0], 1.0f);
    EXPECT_TRUE(capture.records("Lumivex.Audio").empty());
}

TEST(AudioFadeTest, FadeOutStepsDownInTenthsThenZero)
{
    std::vector<float> trace;
    int sleeps = 0;
    MediaPlayerEngine::fadeOutSteps(0.5f, [&](float v) { trace.push_back(v); }, [&] { ++sleeps; });
    const std::vector<float> expected {0.45f, 0.40f, 0.35f, 0.30f, 0.25f, 0.20f, 0.15f, 0.10f, 0.05f, 0.0f, 0.0f};
    ASSERT_EQ(trace.size(), expected.size());
    for (std::size_t i = 0; i < trace.size(); ++i)
        EXPECT_NEAR(trace[i], expected[i], 1e-6f) << i;
    EXPECT_EQ(sleeps, 10);

    trace.clear();
    sleeps = 0;
    MediaPlayerEngine::fadeOutSteps(0.0f, [&](float v) { trace.push_back(v); }, [&] { ++sleeps; });
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(sleeps, 0);
}

TEST(AudioSchedulingTest, TwelveBuffersScheduledAndRefilledOnConsumption)
{
    Harness h;
    h.make(mediaPath("engine_tone_2s.wav"));
    const auto file = readWav16(mediaPath("engine_tone_2s.wav"));
    ASSERT_EQ(file.size(), 2u);
    ASSERT_TRUE(h.engine->audioEngine());
    EXPECT_EQ(h.engine->processingFormat()->sampleRate(), 48000);
    h.engine->play();
    h.settle();
    EXPECT_TRUE(h.engine->isPlaying());
    EXPECT_EQ(h.engine->scheduledBufferCount(), 12);

    // The first buffer comes faded in, the rest as the file has it.
    auto first = h.render(4096);
    expectFileAudio(*first, file, 0, 512, 512);
    h.settle();
    EXPECT_EQ(h.engine->scheduledBufferCount(), 12);
    for (int i = 0; i < 5; ++i) {
        auto more = h.render(4096);
        expectFileAudio(*more, file, 4096 * (i + 1), 4096);
        h.settle();
        EXPECT_EQ(h.engine->scheduledBufferCount(), 12);
    }
}

TEST(AudioSchedulingTest, EndOfAnAudioOnlyItemIsReportedOnceWhenItsLastBufferIsHeard)
{
    Harness h;
    h.make(mediaPath("engine_tone_0_5s.wav"));
    const auto file = readWav16(mediaPath("engine_tone_0_5s.wav"));
    ASSERT_EQ(file[0].size(), 24000u);
    h.engine->play();
    h.settle();
    EXPECT_EQ(h.engine->scheduledBufferCount(), 6);  // 5 x 4096 + 3520

    h.render(4096 * 5);
    h.settle();
    h.executor.runAll();
    EXPECT_EQ(h.delegate->finishedCount(), 0);  // one buffer still to be heard
    EXPECT_TRUE(h.engine->isPlaying());
    EXPECT_EQ(h.engine->scheduledBufferCount(), 1);

    h.render(4096);
    ASSERT_TRUE(pumpUntil(h.executor, [&] { return h.delegate->finishedCount() == 1; }));
    EXPECT_FALSE(h.engine->isPlaying());
    EXPECT_DOUBLE_EQ(h.engine->currentTime(), 0.5);
    h.clock.advance(3);
    EXPECT_DOUBLE_EQ(h.engine->currentTime(), 0.5);  // never past the end

    // Nothing more is read or reported.
    for (int i = 0; i < 3; ++i)
        h.render(4096);
    h.settle();
    h.executor.runAll();
    EXPECT_EQ(h.delegate->finishedCount(), 1);
    EXPECT_EQ(h.engine->scheduledBufferCount(), 0);

    // Played again: from the beginning, faded in.
    const auto generation = h.engine->readerGeneration();
    h.engine->play();
    h.settle();
    EXPECT_TRUE(h.engine->isPlaying());
    EXPECT_GT(h.engine->readerGeneration(), generation);
    EXPECT_DOUBLE_EQ(h.engine->currentTime(), 0.0);
    EXPECT_EQ(h.engine->scheduledBufferCount(), 6);
    auto again = h.render(4096);
    expectFileAudio(*again, file, 0, 4096, 512);
    h.clock.advance(0.25);
    EXPECT_DOUBLE_EQ(h.engine->currentTime(), 0.25);
}

TEST(AudioSchedulingTest, AfterTheEndASeekPlaysFromTheSoughtPosition)
{
    Harness h;
    h.make(mediaPath("engine_tone_0_5s.wav"));
    const auto file = readWav16(mediaPath("engine_tone_0_5s.wav"));
    h.engine->play();
    h.settle();
    h.render(24000);
    ASSERT_TRUE(pumpUntil(h.executor, [&] { return h.delegate->finishedCount() == 1; }));
    h.seek(0.25);
    EXPECT_DOUBLE_EQ(h.engine->currentTime(), 0.25);
    h.engine->play();
    h.settle();
    auto rendered = h.render(2048);
    expectFileAudio(*rendered, file, 12000, 2048, 512);
}

TEST(AudioSchedulingTest, LoopRestartsAtZeroWithTheGenerationAdvancedAndThePositionFollowingWhatIsHeard)
{
    Harness h;
    h.make(mediaPath("engine_tone_0_5s.wav"));
    const auto file = readWav16(mediaPath("engine_tone_0_5s.wav"));
    h.engine->setIsLooping(true);
    h.engine->play();
    h.settle();
    const auto generation = h.engine->readerGeneration();

    h.render(4096);  // refill finds the end: loop point
    h.settle();
    EXPECT_EQ(h.engine->readerGeneration(), generation + 1);
    EXPECT_EQ(h.engine->scheduledBufferCount(), 6);
    // 19904 frames of the first pass are still queued: the position is where
    // the listener is, not at the new pass's start.
    EXPECT_NEAR(h.engine->currentTime(), 4096.0 / 48000.0, 1e-6);
    h.clock.advance(19904.0 / 48000.0 + 0.1);
    EXPECT_NEAR(h.engine->currentTime(), 0.1, 1e-6);

    // The old pass plays out, then the new one follows without a fade.
    auto tail = h.render(19904);
    expectFileAudio(*tail, file, 4096, 19904);
    auto next = h.render(4096);
    expectFileAudio(*next, file, 0, 4096);
    h.executor.runAll();
    EXPECT_EQ(h.delegate->finishedCount(), 0);
    EXPECT_TRUE(h.engine->isPlaying());
}

TEST(AudioSchedulingTest, CompletionsOfAnOldGenerationChangeNothing)
{
    Harness h;
    h.make(mediaPath("engine_tone_2s.wav"));
    h.engine->play();
    h.settle();
    ASSERT_EQ(h.engine->scheduledBufferCount(), 12);
    h.pause();
    EXPECT_EQ(h.engine->scheduledBufferCount(), 0);
    // The flushed completions run on the completion thread; one more buffer
    // flushed after them tells when they have all run.
    std::mutex mutex;
    std::condition_variable cv;
    bool sentinel = false;
    auto format = *h.engine->processingFormat();
    std::shared_ptr<PCMBuffer> buffer = PCMBuffer::make(format, 16);
    buffer->setFrameLength(16);
    h.engine->playerNode()->scheduleBuffer(buffer, [&] {
        std::lock_guard lock(mutex);
        sentinel = true;
        cv.notify_all();
    });
    h.engine->playerNode()->stop();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return sentinel; }));
    }
    h.settle();
    EXPECT_EQ(h.engine->scheduledBufferCount(), 0);
}

TEST(AudioSchedulingTest, InitialSchedulingUsesTheGenerationOfThePlayThatQueuedIt)
{
    Harness h;
    h.make(mediaPath("engine_tone_2s.wav"));
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    h.engine->bufferSchedulingQueue().async([&] {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return release; });
    });
    h.play();
    h.engine->advanceReaderGeneration();  // a reposition before the queued work runs
    {
        std::lock_guard lock(mutex);
        release = true;
        cv.notify_all();
    }
    h.settle();
    EXPECT_EQ(h.engine->scheduledBufferCount(), 0);
}

TEST(AudioSchedulingTest, MediaShorterThanTheNearEndMarginStartsAtZero)
{
    Harness h;
    h.make(mediaPath("engine_tone_0_05s.wav"));
    const auto file = readWav16(mediaPath("engine_tone_0_05s.wav"));
    h.engine->prepareForPlaybackAfterScrub(1.0);
    EXPECT_TRUE(h.delegate->errorKinds().empty());
    EXPECT_DOUBLE_EQ(h.engine->currentTime(), 0.0);
    h.engine->play();
    h.settle();
    EXPECT_EQ(h.engine->scheduledBufferCount(), 1);
    auto rendered = h.render(2400);
    expectFileAudio(*rendered, file, 0, 2400, 512);
}

// The loop point replaces the reader on the reader queue, behind the
// transport's work: a pause that moved the position first wins, and the loop
// leaves its reader and generation alone.
TEST(AudioSchedulingTest, LoopPointYieldsToATransportThatMovedThePosition)
{
    Harness h;
    h.make(mediaPath("engine_tone_0_5s.wav"));
    const auto file = readWav16(mediaPath("engine_tone_0_5s.wav"));
    h.engine->setIsLooping(true);
    h.engine->play();
    h.settle();
    const auto generation = h.engine->readerGeneration();

    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    h.engine->readerIOQueue().async([&] {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return release; });
    });
    platform::LogCapture capture;
    h.render(4096);  // the refill finds the end; the loop point waits for the reader queue
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!capture.contains("Audio", "Audio loop point reached, isLooping=true") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(capture.contains("Audio", "Audio loop point reached, isLooping=true"));

    h.clock.advance(0.3);
    bool done = false;
    h.engine->pause([&] { done = true; });
    while (h.engine->readerGeneration() == generation && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    {
        std::lock_guard lock(mutex);
        release = true;
        cv.notify_all();
    }
    ASSERT_TRUE(pumpUntil(h.executor, [&] { return done; }));
    h.settle();
    EXPECT_EQ(h.engine->readerGeneration(), generation + 1);  // the pause's step only
    EXPECT_NEAR(h.engine->readerStartTime().seconds(), 0.3, 1e-9);

    h.engine->play();
    h.settle();
    auto rendered = h.render(4096);
    expectFileAudio(*rendered, file, 14400, 4096, 512);
}

// A refill under way on the scheduling queue when a request empties the player
// node: it read its buffer for the position before the request and hands it
// over only after the request has run. That buffer is never heard: what plays
// next starts where the request put the engine.
TEST(AudioSchedulingTest, ABufferReadBeforeARequestEmptiedThePlayerIsNeverHeardAfterIt)
{
    struct Case {
        const char* name;
        std::function<void(Harness&)> request;
        bool playing;                 // after the request (and play() for a pause)
        std::size_t heardFileFrame;   // where the sound heard next starts
    };
    const Case cases[] = {
        {"seek while playing", [](Harness& h) { h.seek(1.0); }, true, 48000},
        {"pause, then play", [](Harness& h) { h.pause(); }, true, 24000},
        {"pause for scrubbing, then play", [](Harness& h) { h.pauseForScrubbing(); }, true, 24000},
        {"stop", [](Harness& h) { h.engine->stop(); }, false, 0},
    };
    const auto file = readWav16(mediaPath("engine_tone_2s.wav"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.make(mediaPath("engine_tone_2s.wav"));
        h.engine->play();
        h.settle();
        h.render(4096);
        h.settle();
        h.clock.advance(0.5);
        const auto generation = h.engine->readerGeneration();
        auto late = h.engine->readNextPCMBuffer(generation);
        ASSERT_TRUE(late);
        c.request(h);
        h.engine->scheduleBuffer(std::move(late), generation);
        if (!c.playing) {
            h.settle();
            EXPECT_EQ(h.engine->scheduledBufferCount(), 0);
            continue;
        }
        if (!h.engine->isPlaying()) {
            EXPECT_EQ(h.engine->scheduledBufferCount(), 0);
            h.play();
        }
        h.settle();
        EXPECT_EQ(h.engine->scheduledBufferCount(), 12);
        auto heard = h.render(4096);
        expectFileAudio(*heard, file, c.heardFileFrame, 4096, 512);
    }
}

// A looping video whose tracks end apart: one pass lasts to the end of the
// longer track, the sound silent after its end, so that the sound's second 0
// comes round once per pass length, from wherever playing started.
TEST(AudioSchedulingTest, LoopingVideoPassesLastToTheEndOfTheLongerTrack)
{
    struct Case {
        const char* file;  // 0.1 s beep at the sound's start, silence after
        double from;       // where playing starts
        std::vector<double> beeps;  // seconds into what is heard
    };
    const Case cases[] = {
        {"e2e_sound_short.mp4", 0, {0, 3, 6}},    // 3 s of pictures, 1 s of sound
        {"e2e_sound_short.mp4", 2, {1, 4}},       // from past the sound's end
        {"e2e_sound_short.mp4", 0.9, {2.1, 5.1}}, // from just before it
        {"e2e_picture_short.mp4", 0, {0, 3, 6}},  // 1 s of pictures, 3 s of sound
    };
    constexpr double kRate = 48000;
    constexpr std::uint32_t kChunk = 1024;
    // With its picture path (a display link that does not tick), so that a
    // paused seek moves the position as in the player.
    LumivexFeature::installVideoPath();
    platform::video::DisplayLink::setMainDisplayFactory(
        [] { return std::make_shared<platform::video::ManualDisplayLink>(platform::MediaTime(1, 60)); });
    struct Restore {
        ~Restore()
        {
            LumivexFeature::VideoPath::setFactory({});
            platform::video::DisplayLink::setMainDisplayFactory({});
        }
    } restore;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " from " + std::to_string(c.from) + " s");
        Harness h;
        h.make(mediaPath(c.file));
        h.engine->setIsLooping(true);
        if (c.from > 0)
            h.seek(c.from);
        h.play();
        h.settle();
        // Where each beep starts in what is heard: loud after 50 ms without.
        std::vector<double> heard;
        std::int64_t at = 0;
        std::int64_t lastLoud = -2400;
        const auto until = static_cast<std::int64_t>((c.beeps.back() + 0.5) * kRate);
        while (at < until) {
            auto out = h.render(kChunk);
            ASSERT_NE(out, nullptr);
            h.settle();
            for (std::uint32_t i = 0; i < out->frameLength(); ++i, ++at) {
                if (std::abs(out->floatChannelData()[0][i]) <= 0.05f)
                    continue;
                if (at - lastLoud >= 2400)
                    heard.push_back(static_cast<double>(at) / kRate);
                lastLoud = at;
            }
        }
        ASSERT_EQ(heard.size(), c.beeps.size()) << "first beep at " << (heard.empty() ? -1 : heard.front()) << " s";
        for (std::size_t i = 0; i < heard.size(); ++i)
            EXPECT_NEAR(heard[i], c.beeps[i], 0.010) << "beep " << i;
        EXPECT_TRUE(h.engine->isPlaying());
    }
}
