#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <thread>

#include "EngineTestSupport.h"
#include "NextPicture.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegEngineState.h"
#include "ScriptedCore.h"

using enginetest::pumpUntil;
using fftest::FakeFile;
using fftest::ScriptedCore;
using LumivexFeature::FFmpegEngineState;
using LumivexFeature::FFmpegRoute;
using LumivexFeature::MediaPlayerEngine;

namespace {

constexpr double kFrameSeconds = 1024.0 / 48000.0;

int countMessages(const platform::LogCapture& capture, const std::string& message)
{
    int n = 0;
    for (const auto& r : capture.records("Lumivex.FFmpegEngine"))
        n += r.message == message;
    return n;
}

// An engine on the FFmpeg route over a scripted fake decoder, with the
// manual executor, clock and audio output of the engine tests.
struct FFmpegHarness : enginetest::Harness {
    std::shared_ptr<ScriptedCore> core = std::make_shared<ScriptedCore>();
    FakeFile file {"engine.mkv"};

    explicit FFmpegHarness(std::shared_ptr<ScriptedCore> scripted = std::make_shared<ScriptedCore>())
        : core(std::move(scripted))
    {
        LumivexFeature::installFFmpegRoute(core);
    }
    ~FFmpegHarness() { FFmpegRoute::setFactory({}); }

    void makeFFmpeg(int frames)
    {
        core->setNumberedFrames(frames);
        core->details.duration = frames * kFrameSeconds;
        auto configuration = LumivexFeature::EngineConfiguration::defaultConfiguration();
        configuration.displayLinkDrainWaitMs = 0;
        engine = MediaPlayerEngine::makeWithFFmpeg(file.url(), configuration, environment());
        engine->setDelegate(delegate);
    }
    // Plays `frames` frames of sound with a 25 fps picture, looping; gives
    // the number of seeks of the set-up (it seeks once to find where the
    // pictures start).
    // A 25 fps picture beside the sound.
    void makeFFmpegWithPicture(int frames)
    {
        core->videoTracks = {QvrVideoTrack {0, "h264", "H.264", 320, 240, 25.0, 0, true}};
        makeFFmpeg(frames);
    }
    std::size_t playLoopingWithPicture(int frames)
    {
        makeFFmpegWithPicture(frames);
        const std::size_t setupSeeks = core->seeks().size();
        engine->setIsLooping(true);
        play();
        return setupSeeks;
    }
    FFmpegEngineState& state() { return *dynamic_cast<FFmpegEngineState*>(engine->ffmpegState()); }
    // Renders one decoded frame's worth and lets the refill it causes finish.
    std::unique_ptr<platform::audio::PCMBuffer> step()
    {
        auto out = render(1024);
        settle();
        return out;
    }
};

// The picture read ends after `count` pictures; a seek to zero starts it again.
class EndingPictures : public ScriptedCore {
public:
    explicit EndingPictures(int count) : count_(count), left_(count) {}
    QvrResult decoderGetNextFrame(QvrDecoder* d, QvrFrame** out) override
    {
        if (left_.fetch_sub(1) <= 0) {
            *out = nullptr;
            return ZOZEZizaz::testing::code(0);
        }
        return ScriptedCore::decoderGetNextFrame(d, out);
    }
    QvrResult decoderSeekPrecise(QvrDecoder* d, std::int64_t timeUs, QvrFrame** out) override
    {
        if (timeUs == 0)
            left_.store(count_);
        return ScriptedCore::decoderSeekPrecise(d, timeUs, out);
    }
    bool readToTheEnd() const { return left_.load() < 0; }

private:
    const int count_;
    std::atomic<int> left_;
};

} // namespace

TEST(FFmpegEnginePath, PlayPreSchedulesTwelveBuffersWithAFadeInAndKeepsTwelve)
{
    FFmpegHarness h;
    h.makeFFmpeg(40);
    ASSERT_TRUE(h.engine->isFFmpegActive());
    ASSERT_NE(h.engine->audioEngine(), nullptr);
    EXPECT_TRUE(h.engine->ffmpegHasAudio());
    ASSERT_TRUE(h.engine->ffmpegMediaInfo().has_value());
    EXPECT_NEAR(h.engine->duration(), 40 * kFrameSeconds, 1e-9);

    h.play();
    EXPECT_EQ(h.engine->scheduledBufferCount(), 12);
    EXPECT_EQ(h.core->position(), 12);

    auto first = h.step();
    ASSERT_NE(first, nullptr);
    for (std::uint32_t j = 0; j < 1024; ++j) {
        const float expected = 0.01f * (j < 512 ? static_cast<float>(j) / 512.0f : 1.0f);
        ASSERT_NEAR(first->floatChannelData()[0][j], expected, 1e-6f) << j;
        ASSERT_NEAR(first->floatChannelData()[1][j], -expected, 1e-6f) << j;
    }
    EXPECT_EQ(h.engine->scheduledBufferCount(), 12);
    for (int k = 1; k < 20; ++k) {
        auto out = h.step();
        ASSERT_NEAR(out->floatChannelData()[0][0], (k + 1) / 100.0f, 1e-6f) << k;
        ASSERT_NEAR(out->floatChannelData()[1][1023], -(k + 1) / 100.0f, 1e-6f) << k;
        ASSERT_EQ(h.engine->scheduledBufferCount(), 12) << k;
    }
    // A pause flushes the queue; the completions of the old generation
    // neither count nor refill.
    const int read = h.core->position();
    h.pause();
    h.settle();
    EXPECT_EQ(h.engine->scheduledBufferCount(), 0);
    EXPECT_EQ(h.core->position(), read);
}

// Every transport request returns to its caller (the main thread in the
// player) at once: the seeks, the priming and the audio reads it needs all
// run on the engine's own threads, in the order the requests were made.
TEST(FFmpegEnginePath, TransportRequestsSeekAndDecodeOffTheCallingThread)
{
    FFmpegHarness h;
    h.core->videoTracks = {QvrVideoTrack {0, "h264", "H.264", 320, 240, 25.0, 0, true}};
    h.makeFFmpeg(40);
    const std::size_t setupCalls = h.core->decodingThreads().size();
    const auto caller = std::this_thread::get_id();
    struct Step {
        const char* name;
        std::function<void(MediaPlayerEngine::Completion)> request;
        bool decodes;
    };
    const Step steps[] = {
        {"prepare after a scrub", [&](auto done) { h.engine->prepareForPlaybackAfterScrub(0.2, done); }, true},
        {"play", [&](auto done) { h.engine->play(done); }, true},
        {"seek while playing", [&](auto done) { h.engine->seek(0.1, done); }, true},
        {"pause for a scrub", [&](auto done) { h.engine->pauseForScrubbing(done); }, false},
        {"prepare again", [&](auto done) { h.engine->prepareForPlaybackAfterScrub(0.3, done); }, true},
        {"seek while paused", [&](auto done) { h.engine->seek(0.05, done); }, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const std::size_t before = h.core->decodingThreads().size();
        bool done = false;
        step.request([&] { done = true; });
        ASSERT_TRUE(pumpUntil(h.executor, [&] { return done; }));
        if (step.decodes)
            EXPECT_GT(h.core->decodingThreads().size(), before) << "the request decoded nothing";
    }
    h.settle();
    const auto threads = h.core->decodingThreads();
    ASSERT_GT(threads.size(), setupCalls);
    for (std::size_t i = setupCalls; i < threads.size(); ++i)
        EXPECT_NE(threads[i], caller) << "call " << i << " ran on the caller's thread";
    EXPECT_FALSE(h.engine->isPlaying());
}

// The frame clock's thread asks the decoder's time while the decoder is busy
// (a seek holds it for seconds at 4K): the window's own questions to the
// route (media information, duration, sound) must not wait behind it.
TEST(FFmpegEnginePath, QueriesOfTheWindowNeverWaitBehindACallIntoTheDecoder)
{
    FFmpegHarness h;
    h.core->videoTracks = {QvrVideoTrack {0, "h264", "H.264", 320, 240, 25.0, 0, true}};
    h.makeFFmpeg(40);
    h.core->holdCurrentTime(true);
    std::thread frameClock([&] { (void)h.state().currentTime(); });
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    std::thread window([&] {
        (void)h.state().mediaInfo();
        (void)h.engine->duration();
        (void)h.engine->ffmpegHasAudio();
        (void)h.engine->ffmpegMediaInfo();
        std::lock_guard lock(mutex);
        answered = true;
        changed.notify_all();
    });
    bool answeredWhileBusy = false;
    {
        std::unique_lock lock(mutex);
        // Bounded only so that a failure ends instead of hanging.
        answeredWhileBusy = changed.wait_for(lock, std::chrono::seconds(20), [&] { return answered; });
    }
    EXPECT_GE(h.core->currentTimeArrivals(), 1);
    h.core->holdCurrentTime(false);
    frameClock.join();
    window.join();
    EXPECT_TRUE(answeredWhileBusy) << "the window's questions waited for the decoder";
}

TEST(FFmpegEnginePath, SoundWithoutPicturesFollowsTheHostClockAndReportsItsEndOnce)
{
    FFmpegHarness h;
    h.makeFFmpeg(14);
    // No frame clock for sound alone.
    EXPECT_EQ(h.engine->displayLink(), nullptr);
    platform::LogCapture capture;
    h.play();
    h.clock.advance(0.1);
    EXPECT_NEAR(h.engine->currentTime(), 0.1, 1e-9);
    h.pause();
    EXPECT_NEAR(h.engine->currentTime(), 0.1, 1e-9);
    h.clock.advance(1);
    EXPECT_NEAR(h.engine->currentTime(), 0.1, 1e-9);
    h.seek(0);
    h.play();
    EXPECT_EQ(h.core->seeks().back(), 0);

    for (int k = 0; k < 18; ++k)
        h.step();
    ASSERT_TRUE(pumpUntil(h.executor, [&] { return h.delegate->finishedCount() == 1; }));
    for (int k = 0; k < 3; ++k)
        h.step();
    h.executor.runAll();
    EXPECT_EQ(h.delegate->finishedCount(), 1);
    EXPECT_FALSE(h.engine->isPlaying());
    EXPECT_NEAR(h.engine->currentTime(), 14 * kFrameSeconds, 1e-3);
    EXPECT_EQ(countMessages(capture, "⚠️ Audio buffer low: 1 buffers remaining"), 1);
    EXPECT_EQ(countMessages(capture, "⚠️ Audio buffer low: 0 buffers remaining"), 1);
    EXPECT_GE(countMessages(capture, "FFmpeg audio playback ended"), 1);
    EXPECT_EQ(h.engine->scheduledBufferCount(), 0);

    // Played again after its end: from the start.
    h.play();
    EXPECT_EQ(h.core->seeks().back(), 0);
    EXPECT_EQ(h.engine->scheduledBufferCount(), 12);
}

TEST(FFmpegEnginePath, SoundAloneLoopsWithoutAGapAndItsPositionFollowsWhatIsHeard)
{
    FFmpegHarness h;
    h.makeFFmpeg(14);
    h.engine->setIsLooping(true);
    h.play();
    const auto generation = h.engine->readerGeneration();
    std::vector<float> heard;
    for (int k = 0; k < 3; ++k)
        heard.push_back(h.step()->floatChannelData()[0][1000]);
    // The third refill found the end: back to zero behind the eleven
    // buffers of the old pass still queued.
    ASSERT_EQ(h.core->seeks().size(), 2u);
    EXPECT_EQ(h.core->seeks().back(), 0);
    EXPECT_EQ(h.engine->readerGeneration(), generation + 1);
    EXPECT_NEAR(h.engine->currentTime(), 3 * kFrameSeconds, 1e-6);
    h.clock.advance(kFrameSeconds);
    EXPECT_NEAR(h.engine->currentTime(), 4 * kFrameSeconds, 1e-6);
    h.clock.advance(11 * kFrameSeconds);
    EXPECT_NEAR(h.engine->currentTime(), 1 * kFrameSeconds, 1e-6);
    for (int k = 3; k < 17; ++k)
        heard.push_back(h.step()->floatChannelData()[0][1000]);
    const std::vector<float> expected {0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.07f, 0.08f, 0.09f,
                                       0.10f, 0.11f, 0.12f, 0.13f, 0.14f, 0.01f, 0.02f, 0.03f};
    ASSERT_EQ(heard.size(), expected.size());
    for (std::size_t i = 0; i < heard.size(); ++i)
        EXPECT_NEAR(heard[i], expected[i], 1e-6f) << i;
    EXPECT_EQ(h.engine->scheduledBufferCount(), 12);
    EXPECT_EQ(h.delegate->finishedCount(), 0);
}

TEST(FFmpegEnginePath, TheLoopWaitsForTheEndOfBothPictureAndSound)
{
    FFmpegHarness h;
    const std::size_t setupSeeks = h.playLoopingWithPicture(14);
    const auto generation = h.engine->readerGeneration();
    // The sound reaches its end first: the shared decoder is left where it is,
    // so the picture's tail still plays.
    for (int k = 0; k < 16; ++k)
        h.step();
    EXPECT_EQ(h.core->seeks().size(), setupSeeks + 1u);
    EXPECT_EQ(h.engine->readerGeneration(), generation);
    EXPECT_EQ(h.engine->scheduledBufferCount(), 0);
    // Then the picture: both start again from zero.
    h.state().restartVideoForLoop();
    ASSERT_EQ(h.core->seeks().size(), setupSeeks + 2u);
    EXPECT_EQ(h.core->seeks().back(), 0);
    EXPECT_EQ(h.engine->readerGeneration(), generation + 1);
    h.settle();
    EXPECT_EQ(h.engine->scheduledBufferCount(), 12);
    EXPECT_NE(ffmpegtest::nextPicture(h.state()), nullptr);
    EXPECT_NEAR(h.step()->floatChannelData()[0][1000], 0.01f, 1e-6f);

    // This time the picture ends first: nothing moves until the sound ends.
    h.state().restartVideoForLoop();
    h.state().restartVideoForLoop();
    EXPECT_EQ(h.core->seeks().size(), setupSeeks + 2u);
    for (int k = 0; k < 5 && h.core->seeks().size() < setupSeeks + 3; ++k)
        h.step();  // the refills read the last two frames, then find the end
    ASSERT_EQ(h.core->seeks().size(), setupSeeks + 3u);
    EXPECT_EQ(h.engine->readerGeneration(), generation + 2);
    // The new pass's first picture is there at once: the frame clock, not
    // the route, holds it until the old pass's queued sound has been heard.
    EXPECT_NE(ffmpegtest::nextPicture(h.state()), nullptr);
    EXPECT_EQ(h.core->seeks().size(), setupSeeks + 3u);
}

// Once both reads of the shared decoder have reached the end of the pass, the
// decoder goes back to zero at once: the new pass's first pictures are decoded
// while the old pass's last ones still wait to be shown.
TEST(FFmpegEnginePath, TheNextPassIsReadyBeforeTheLastPictureIsShown)
{
    const auto pictures = std::make_shared<EndingPictures>(3);
    FFmpegHarness h(pictures);
    const std::size_t setupSeeks = h.playLoopingWithPicture(14);
    const auto generation = h.engine->readerGeneration();
    ASSERT_NE(ffmpegtest::nextPicture(h.state()), nullptr);
    ASSERT_TRUE(pumpUntil(h.executor, [&] { return h.state().picturesDecodedAhead(); }));
    for (int k = 0; k < 16; ++k)
        h.step();
    ASSERT_EQ(h.core->seeks().size(), setupSeeks + 2u);
    EXPECT_EQ(h.core->seeks().back(), 0);
    EXPECT_EQ(h.engine->readerGeneration(), generation);

    // The new pass's pictures are decoded before the old pass's last ones
    // are shown; then its end, and the pass starts again without another
    // seek.
    ASSERT_TRUE(pumpUntil(h.executor, [&] { return pictures->readToTheEnd(); }));
    for (int k = 0; k < 3; ++k)
        EXPECT_NE(ffmpegtest::nextPicture(h.state()), nullptr) << k;
    EXPECT_EQ(ffmpegtest::nextPicture(h.state()), nullptr);
    h.state().restartVideoForLoop();
    EXPECT_EQ(h.core->seeks().size(), setupSeeks + 2u);
    EXPECT_EQ(h.engine->readerGeneration(), generation + 1);
    h.settle();
    EXPECT_EQ(h.engine->scheduledBufferCount(), 12);
    // The new pass's first picture and the ones decoded ahead.
    for (int k = 0; k < 4; ++k)
        EXPECT_NE(ffmpegtest::nextPicture(h.state()), nullptr) << k;
    EXPECT_EQ(ffmpegtest::nextPicture(h.state()), nullptr);
    EXPECT_NEAR(h.step()->floatChannelData()[0][1000], 0.01f, 1e-6f);
}

TEST(FFmpegEnginePath, DecodedFramesBecomeOnePlanePerChannel)
{
    FFmpegHarness h;
    h.makeFFmpeg(1);
    auto& state = h.state();
    const auto g = h.engine->readerGeneration();
    platform::LogCapture capture;
    // The decoder gives nothing (as before startDecoding or at the end).
    h.core->setScript({});
    EXPECT_EQ(state.readNextFFmpegAudioBuffer(g), nullptr);
    EXPECT_TRUE(capture.contains("FFmpegEngine", "readNextFFmpegAudioBuffer: getNextAudioFrame returned nil"));
    EXPECT_EQ(state.readNextFFmpegAudioBuffer(g + 1), nullptr);
    EXPECT_TRUE(capture.contains("FFmpegEngine",
                                 "readNextFFmpegAudioBuffer: guard failed, isActive=true, expected=" +
                                     std::to_string(g + 1) + ", current=" + std::to_string(g)));
    state.startDecoding();

    struct Case {
        std::uint32_t channels;  // of the frames
        std::uint32_t samples;   // per channel
    };
    for (const Case c : {Case {2, 1024}, Case {2, 1023}, Case {2, 1}, Case {1, 7}}) {
        std::vector<float> interleaved(static_cast<std::size_t>(c.samples) * c.channels);
        for (std::size_t i = 0; i < interleaved.size(); ++i)
            interleaved[i] = static_cast<float>(i) + 1;
        h.core->scriptChannels = c.channels;
        h.core->setScript({interleaved});
        auto buffer = state.readNextFFmpegAudioBuffer(g);
        ASSERT_NE(buffer, nullptr) << c.samples;
        ASSERT_EQ(buffer->frameLength(), c.samples);
        ASSERT_EQ(buffer->format().channelCount(), 2u);
        ASSERT_FALSE(buffer->format().isInterleaved());
        for (std::uint32_t i = 0; i < c.samples; ++i) {
            ASSERT_EQ(buffer->floatChannelData()[0][i], interleaved[i * c.channels]) << c.samples << " " << i;
            // A frame with fewer channels than the format leaves the rest silent.
            const float right = c.channels > 1 ? interleaved[i * c.channels + 1] : 0.0f;
            ASSERT_EQ(buffer->floatChannelData()[1][i], right) << c.samples << " " << i;
        }
    }
    // A frame without samples ends the reading like the end of the audio.
    h.core->scriptChannels = 2;
    h.core->setScript({{}});
    capture.clear();
    EXPECT_EQ(state.readNextFFmpegAudioBuffer(g), nullptr);
    EXPECT_TRUE(capture.records("Lumivex.FFmpegEngine").empty());
}

TEST(FFmpegEnginePath, StateWithoutABridgeOrEngine)
{
    auto core = std::make_shared<ScriptedCore>();
    auto state = std::make_shared<FFmpegEngineState>(std::weak_ptr<MediaPlayerEngine>(), core);
    EXPECT_FALSE(state->isActive());
    EXPECT_FALSE(state->mediaInfo().has_value());
    EXPECT_EQ(state->currentTime(), 0);
    EXPECT_FALSE(state->hasAudio());
    EXPECT_EQ(state->getNextFrame(), nullptr);
    EXPECT_EQ(state->getFrame(1, 0.033), nullptr);
    EXPECT_THROW(state->prepare(), ZOZEZizaz::FFmpegError);
    EXPECT_THROW(state->clearCache(), ZOZEZizaz::FFmpegError);
    platform::LogCapture capture;
    EXPECT_EQ(state->primeAudioAfterSeek(), 0);
    EXPECT_TRUE(capture.contains("FFmpegEngine", "primeAudioAfterSeek: no bridge"));
    bool called = false;
    state->scrubToTimeFFmpeg(platform::MediaTime::fromSeconds(1, 600),
                             [&](std::shared_ptr<platform::media::PixelBuffer> b) {
                                 called = true;
                                 EXPECT_EQ(b, nullptr);
                             });
    EXPECT_TRUE(called);
    EXPECT_TRUE(capture.contains("FFmpegEngine", "scrubToTimeFFmpeg: FFmpeg not active"));

    // Initialised, prepared, replaced, invalidated: each bridge's decoder is
    // destroyed when it is replaced or dropped.
    FakeFile file("state.mkv");
    state->initialize(file.url(), ZOZEZizaz::DecoderConfiguration::defaultConfig());
    EXPECT_FALSE(state->isActive());
    state->prepare();
    EXPECT_TRUE(state->isActive());
    state->initialize(file.url(), ZOZEZizaz::DecoderConfiguration::defaultConfig());
    EXPECT_EQ(core->destroyCalls.load(), 1);
    EXPECT_TRUE(state->isActive());
    state->invalidate();
    EXPECT_FALSE(state->isActive());
    EXPECT_EQ(core->liveHandles.load(), 0);
}

namespace {

// Holds the picture read inside the decoder until opened.
struct PictureGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool isOpen = false;

    void pass()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return isOpen; });
    }
    void open()
    {
        std::lock_guard lock(mutex);
        isOpen = true;
        changed.notify_all();
    }
};

struct OpenOnExit {
    PictureGate& gate;
    ~OpenOnExit() { gate.open(); }
};

} // namespace

// The sound is the clock: started before any picture is decoded ahead, it
// outruns them, and the pictures that fall behind are left out. Play starts
// it once the first pictures are decoded ahead, or once the wait's bound has
// passed on the engine's clock (a machine that cannot decode them does not
// hold the start); meanwhile the device plays silence.
TEST(FFmpegEnginePath, TheSoundStartsOnceThePicturesAreDecodedAhead)
{
    for (const bool boundPasses : {false, true}) {
        SCOPED_TRACE(boundPasses ? "the bound passes" : "the pictures come");
        PictureGate gate;
        FFmpegHarness h;
        const OpenOnExit opener {gate};
        h.makeFFmpegWithPicture(40);
        h.core->insideNextFrame = [&gate] { gate.pass(); };
        platform::LogCapture capture;
        bool done = false;
        h.engine->play([&] { done = true; });
        ASSERT_TRUE(pumpUntil(h.executor, [&] {
            return done || capture.contains("Engine", "play() - waiting for pictures decoded ahead");
        }));
        // A tenth of a second and more of the device's time passes.
        for (int k = 0; k < 10; ++k)
            h.render(1024);
        EXPECT_FALSE(done);
        EXPECT_FALSE(h.engine->playerNode()->isPlaying());
        if (boundPasses) {
            h.clock.advance(LumivexFeature::EngineConfiguration::defaultConfiguration().prerollWaitMs / 1000.0 + 0.001);
            ASSERT_TRUE(pumpUntil(h.executor, [&] { return done; }));
            EXPECT_TRUE(h.engine->playerNode()->isPlaying());
            gate.open();
            continue;
        }
        gate.open();
        ASSERT_TRUE(pumpUntil(h.executor, [&] { return done; }));
        EXPECT_TRUE(h.engine->playerNode()->isPlaying());
        ASSERT_TRUE(pumpUntil(h.executor, [&] {
            return h.state().picturesDecodedAhead() || h.state().picturesLeftUnmade() > 0;
        }));
        EXPECT_EQ(h.state().picturesLeftUnmade(), 0);
    }
}
