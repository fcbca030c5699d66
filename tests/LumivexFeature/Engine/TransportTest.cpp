/*
 * Tests the engine's transport: play, pause, seek, scrub, stop and the end of playback, alone and
 * overlapping. Requests are carried out in turn away from the test's thread, and some must pass
 * through the manual main executor, so a test can hold one midway simply by not running that
 * executor. Positions come from the manual clock, and sound is checked against the file's own
 * samples. For video, a fake path is installed before the engine is made and records which readers
 * were asked for and cancelled. The reader generation shows whether readers were kept or replaced.
 */
#include <condition_variable>
#include <filesystem>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "Platform/Video/DisplayLink.h"

using namespace enginetest;
using LumivexFeature::MediaError;
using LumivexFeature::MediaPlayerEngine;

namespace {

int countRecords(const platform::LogCapture& capture, std::string_view prefix)
{
    int n = 0;
    for (const auto& r : capture.records())
        if (r.message.rfind(prefix, 0) == 0)
            ++n;
    return n;
}

// Compares the first channel with the file from `fileFrame` on. The fade-in belongs to the start
// of the rendered sound, not of the file: with `fileFrame` 33600, rendered frame 256 must be half
// of file frame 33856.
void expectFileAt(const platform::audio::PCMBuffer& rendered, const std::vector<std::vector<float>>& file,
                  std::size_t fileFrame, std::uint32_t count)
{
    for (std::uint32_t j = 0; j < count; ++j) {
        const float expected = file[0][fileFrame + j] * (j < 512 ? static_cast<float>(j) / 512.0f : 1.0f);
        ASSERT_NEAR(rendered.floatChannelData()[0][j], expected, 1e-6f) << j;
    }
}

} // namespace

TEST(TransportTest, PauseKeepsThePositionAndResumeReusesTheReaders)
{
    Harness h;
    h.make(mediaPath("engine_tone_2s.wav"));
    const auto file = readWav16(mediaPath("engine_tone_2s.wav"));
    h.engine->play();
    h.settle();
    h.clock.advance(0.7);
    EXPECT_NEAR(h.engine->currentTime(), 0.7, 1e-9);
    h.pause();
    EXPECT_FALSE(h.engine->isPlaying());
    EXPECT_NEAR(h.engine->currentTime(), 0.7, 1e-9);
    // The readers are moved to the paused position already here, which is what lets the next play
    // keep them.
    EXPECT_EQ(h.engine->readerStartTime(), h.engine->lastVideoTimestamp());
    // Time that passes while paused must not count towards the position.
    h.clock.advance(5);
    EXPECT_NEAR(h.engine->currentTime(), 0.7, 1e-9);
    h.pause();  // a second pause keeps the saved position
    EXPECT_NEAR(h.engine->currentTime(), 0.7, 1e-9);

    const auto generation = h.engine->readerGeneration();
    h.engine->play();
    h.settle();
    EXPECT_EQ(h.engine->readerGeneration(), generation);  // no recreation
    auto rendered = h.render(4096);
    // 0.7 s at 48000 Hz is frame 33600. Nothing was rendered before the pause, so the sound
    // resumes by the clock's position and not by what had been consumed.
    expectFileAt(*rendered, file, 33600, 4096);
}

TEST(TransportTest, PlayWhilePlayingDoesNothing)
{
    Harness h;
    h.make(mediaPath("engine_tone_2s.wav"));
    platform::LogCapture capture;
    h.engine->play();
    h.settle();
    const auto generation = h.engine->readerGeneration();
    h.clock.advance(0.3);
    h.engine->play();
    h.settle();
    EXPECT_EQ(h.engine->readerGeneration(), generation);
    // One record means the second play queued no further sound on top of the first.
    EXPECT_EQ(countRecords(capture, "Pre-scheduled "), 1);
    EXPECT_NEAR(h.engine->currentTime(), 0.3, 1e-9);  // the clock was not restarted
}

TEST(TransportTest, SeekWhilePausedMovesPositionAndReadersWithClamps)
{
    Harness h;
    h.make(mediaPath("engine_tone_2s.wav"));
    struct Case {
        double target;
        double expected;
    };
    // A target is limited to between 0 and 0.1 s before the end: in this 2 s file 5.0 becomes 1.9
    // and -1.0 becomes 0, while 1.9 itself is left as it is.
    for (const Case c : {Case {1.2, 1.2}, Case {5.0, 1.9}, Case {-1.0, 0.0}, Case {1.9, 1.9}}) {
        h.seek(c.target);
        EXPECT_FALSE(h.engine->isPlaying());
        EXPECT_NEAR(h.engine->currentTime(), c.expected, 1e-9) << c.target;
        EXPECT_NEAR(h.engine->readerStartTime().seconds(), c.expected, 1e-9) << c.target;
    }
}

TEST(TransportTest, SeekWhilePlayingResumesAtTheTarget)
{
    Harness h;
    h.make(mediaPath("engine_tone_2s.wav"), 5);
    const auto file = readWav16(mediaPath("engine_tone_2s.wav"));
    h.engine->play();
    h.settle();
    // Some sound is consumed first, so the seek has to drop a queue that is partly played.
    h.render(4096);
    h.seek(1.0);
    EXPECT_TRUE(h.engine->isPlaying());
    EXPECT_NEAR(h.engine->currentTime(), 1.0, 1e-9);
    EXPECT_FLOAT_EQ(h.engine->audioEngine()->mainMixerNode()->outputVolume(), 1.0f);  // restored after the fade
    h.settle();
    EXPECT_EQ(h.engine->scheduledBufferCount(), 12);
    auto rendered = h.render(4096);
    // 1.0 s is frame 48000; a buffer left over from before the seek would show up here as the
    // wrong samples.
    expectFileAt(*rendered, file, 48000, 4096);
}

TEST(TransportTest, FailedReaderRecreationIsReportedAndNothingClaimsToPlay)
{
    TempDir dir;
    // The file is moved and removed below, so the test works on a copy.
    const auto copy = dir.path / "tone.wav";
    std::filesystem::copy_file(mediaPath("engine_tone_2s.wav"), copy);

    {   // play() that must reposition
        Harness h;
        h.make(copy.string());
        // The readers start at 0, so a last timestamp of 1 s forces play() to make new ones, and
        // these need the file.
        h.engine->setLastVideoTimestamp(platform::MediaTime::fromSeconds(1.0, 600));
        std::filesystem::rename(copy, dir.path / "gone.wav");
        h.play();
        EXPECT_FALSE(h.engine->isPlaying());
        EXPECT_EQ(h.delegate->errorKinds(), std::vector {MediaError::Kind::readerCreationFailed});
        // Put back under its name for the second block, which opens it again.
        std::filesystem::rename(dir.path / "gone.wav", copy);
    }
    {   // seek while playing
        Harness h;
        h.make(copy.string());
        h.engine->play();
        h.settle();
        // Removed only once playing has begun: the seek is then the first to need the file again.
        std::filesystem::remove(copy);
        h.seek(1.0);
        EXPECT_FALSE(h.engine->isPlaying());
        // The same missing file is reported by the request that met it: as a failed seek here, as
        // a failed reader creation above.
        EXPECT_EQ(h.delegate->errorKinds(), std::vector {MediaError::Kind::seekFailed});
        EXPECT_EQ(h.engine->scheduledBufferCount(), 0);
    }
}

TEST(TransportTest, ScrubPreparationRepositionsWithoutPlaying)
{
    Harness h;
    h.make(mediaPath("engine_tone_2s.wav"));
    const auto file = readWav16(mediaPath("engine_tone_2s.wav"));
    h.engine->play();
    h.settle();
    h.pauseForScrubbing();
    EXPECT_FALSE(h.engine->isPlaying());
    EXPECT_EQ(h.engine->scheduledBufferCount(), 0);
    EXPECT_DOUBLE_EQ(h.engine->readerStartTime().seconds(), 0.0);  // readers left alone
    h.prepareForPlaybackAfterScrub(1.5);
    EXPECT_FALSE(h.engine->isPlaying());
    EXPECT_DOUBLE_EQ(h.engine->currentTime(), 1.5);
    // Taken after the preparation, to show that play uses the readers the preparation made.
    const auto generation = h.engine->readerGeneration();
    h.engine->play();
    h.settle();
    EXPECT_EQ(h.engine->readerGeneration(), generation);
    auto rendered = h.render(4096);
    // 1.5 s is frame 72000.
    expectFileAt(*rendered, file, 72000, 4096);
}

TEST(TransportTest, StopEndsTheEngineForGood)
{
    Harness h;
    h.make(mediaPath("engine_tone_2s.wav"));
    h.engine->play();
    h.settle();
    h.clock.advance(0.5);
    h.engine->stop();
    EXPECT_FALSE(h.engine->isActive());
    EXPECT_FALSE(h.engine->isPlaying());
    EXPECT_DOUBLE_EQ(h.engine->currentTime(), 0.0);
    EXPECT_FALSE(h.engine->audioEngine()->isRunning());
    // The helper waits for the completion, so this also shows that a request after the stop still
    // completes, though it starts nothing.
    h.play();
    EXPECT_FALSE(h.engine->isPlaying());
    h.seek(1.0);
    h.prepareForPlaybackAfterScrub(1.0);
    EXPECT_DOUBLE_EQ(h.engine->currentTime(), 0.0);
    // The duration outlasts the stop, unlike the position.
    EXPECT_DOUBLE_EQ(h.engine->duration(), 2.0);
}

TEST(TransportTest, VolumeIsAppliedToTheMixer)
{
    Harness h;
    h.make(mediaPath("engine_tone_2s.wav"));
    h.engine->setVolume(0.25f);
    EXPECT_FLOAT_EQ(h.engine->audioEngine()->mainMixerNode()->outputVolume(), 0.25f);
    EXPECT_FLOAT_EQ(h.engine->volume(), 0.25f);
}

TEST(TransportTest, DelegatesAreHeldWeakly)
{
    Harness h;
    h.make(mediaPath("engine_tone_0_5s.wav"));
    struct Meter final : LumivexFeature::AudioMeterDelegate {
        void engineDidUpdateAudioLevels(MediaPlayerEngine&, const LumivexFeature::AudioMeterData&) override {}
    };
    struct Doz final : LumivexFeature::DozAudioMeterDelegate {
        void engineDidUpdateDozAudioMeter(MediaPlayerEngine&, const LumivexFeature::DozAudioMeterData&) override {}
    };
    auto meter = std::make_shared<Meter>();
    auto doz = std::make_shared<Doz>();
    h.engine->setAudioMeterDelegate(meter);
    h.engine->setDozAudioMeterDelegate(doz);
    EXPECT_EQ(h.engine->audioMeterDelegate(), meter);
    // A count of 1 after the getter's temporary is gone proves that the engine owns no share.
    EXPECT_EQ(meter.use_count(), 1);
    meter.reset();
    doz.reset();
    h.delegate.reset();
    // Once the owners are gone the getters give null, not a pointer to a dead object.
    EXPECT_EQ(h.engine->audioMeterDelegate(), nullptr);
    EXPECT_EQ(h.engine->dozAudioMeterDelegate(), nullptr);
    EXPECT_EQ(h.engine->delegate(), nullptr);
}

namespace {

// A video path that records what the core asks of it. While `holdReaders`
// is set, making a reader waits until the test lets it go on.
struct FakeVideoPath final : LumivexFeature::VideoPath {
    // Weak, because the scope keeps this path beyond the engine's life and must not prolong it.
    std::weak_ptr<MediaPlayerEngine> engine;
    std::mutex mutex;
    std::condition_variable changed;
    // Start positions in seconds, in the order the readers were finished.
    std::vector<double> readerStarts;
    int cancels = 0;
    bool reading = false;  // a reader was made and not cancelled since
    bool holdReaders = false;
    // Counts callers inside the reader creation; they stay there for as long as `holdReaders` is
    // set.
    int readersWaiting = 0;

    void letReadersGo()
    {
        std::lock_guard lock(mutex);
        holdReaders = false;
        // The test and the reader creation wait on the same condition variable for different
        // things, so both are woken.
        changed.notify_all();
    }
    bool waitForAReaderHeld()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return readersWaiting > 0; });
    }
    void setupVideoPlayback(const platform::Url&) override
    {
        // The factory stores the engine before it returns this path, so there is one to lock. The
        // range set here, 0 to 2/1 = 2 s, and the manual link are what the video tests rely on.
        auto e = engine.lock();
        e->setTimeRange(platform::MediaTimeRange {platform::MediaTime::zero, platform::MediaTime(2, 1)});
        e->setDisplayLink(std::make_shared<platform::video::ManualDisplayLink>());
    }
    void createVideoReaderSync(const platform::Url&, const platform::MediaTime& start) override
    {
        std::unique_lock lock(mutex);
        // Counted and announced before the wait, so a test that waits for a held reader cannot
        // miss it. The wait gives up the mutex meanwhile, and its 20 s limit keeps a failing test
        // from blocking the engine for good. Without a hold it passes at once.
        ++readersWaiting;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return !holdReaders; });
        --readersWaiting;
        readerStarts.push_back(start.seconds());
        reading = true;
    }
    void cancelReading() override
    {
        std::lock_guard lock(mutex);
        ++cancels;
        reading = false;
    }
    void resetFrameClock() override {}
};

// Installs the fake path for one test. The factory is global and used while an engine is made, so
// the scope must be declared before the harness; being destroyed after it, the scope also outlives
// the engine.
struct VideoPathScope {
    std::shared_ptr<FakeVideoPath> path = std::make_shared<FakeVideoPath>();
    VideoPathScope()
    {
        auto p = path;
        LumivexFeature::VideoPath::setFactory([p](const std::weak_ptr<MediaPlayerEngine>& engine) {
            p->engine = engine;
            return p;
        });
    }
    // Takes the fake out again, so that later tests do not get it.
    ~VideoPathScope() { LumivexFeature::VideoPath::setFactory({}); }
};

// Shows nothing; the engine only needs a view that is not null.
struct View final : LumivexFeature::RenderView {
    void displayImage(std::shared_ptr<const platform::video::VideoImage>) override {}
};

} // namespace

TEST(TransportTest, VideoEndIsReportedOnceStopsTheLinkAndReadingAndPlayRestarts)
{
    VideoPathScope scope;
    Harness h;
    h.make(mediaPath("h264_aac_25fps_tc.mp4"));
    auto link = h.engine->displayLink();
    ASSERT_TRUE(link);
    h.engine->play();
    h.settle();
    EXPECT_TRUE(link->isRunning());
    // 48/25 is 1.92 s, shortly before the end of the 2 s range.
    h.engine->setLastVideoTimestamp(platform::MediaTime(48, 25));
    const auto generation = h.engine->readerGeneration();
    const int cancelsBefore = scope.path->cancels;
    h.engine->videoDidReachEnd(generation);
    // The end is reported twice before the main executor runs and once more after the finish was
    // delivered; neither repeat may reach the delegate.
    h.engine->videoDidReachEnd(generation);
    ASSERT_TRUE(pumpUntil(h.executor, [&] { return h.delegate->finishedCount() == 1; }));
    h.engine->videoDidReachEnd(generation);
    h.executor.runAll();
    EXPECT_EQ(h.delegate->finishedCount(), 1);
    EXPECT_FALSE(h.engine->isPlaying());
    EXPECT_FALSE(link->isRunning());
    EXPECT_GT(scope.path->cancels, cancelsBefore);

    h.play();
    EXPECT_TRUE(link->isRunning());
    EXPECT_DOUBLE_EQ(h.engine->currentTime(), 0.0);
    {
        std::lock_guard lock(scope.path->mutex);
        ASSERT_FALSE(scope.path->readerStarts.empty());
        EXPECT_DOUBLE_EQ(scope.path->readerStarts.back(), 0.0);
    }
    // The next end of this engine is reported again.
    h.engine->videoDidReachEnd(h.engine->readerGeneration());
    ASSERT_TRUE(pumpUntil(h.executor, [&] { return h.delegate->finishedCount() == 2; }));
}

TEST(TransportTest, FirstFrameIsShownOnceAViewIsAttached)
{
    VideoPathScope scope;
    Harness h;
    h.make(mediaPath("h264_aac_25fps_tc.mp4"));
    platform::LogCapture capture;
    // Without a view this is skipped, and it must not use up the one showing of the first frame.
    h.engine->displayFirstFrame();
    EXPECT_TRUE(capture.contains("Engine", "displayFirstFrame: metalView is nil, skipping"));
    auto view = std::make_shared<View>();
    h.engine->setMetalView(view);
    h.engine->displayFirstFrame();
    h.engine->displayFirstFrame();
    ASSERT_TRUE(pumpUntil(h.executor, [&] { return capture.contains("Engine", "displayFirstFrame: first frame displayed"); }));
    // Two calls with a view attached lead to a single scrub.
    EXPECT_EQ(countRecords(capture, "scrubToTime called"), 1);
}

TEST(TransportTest, PauseRunsOffTheMainThreadAndPassesThroughItOnceAfterAdvancingTheGeneration)
{
    Harness h;
    h.make(mediaPath("engine_tone_2s.wav"));
    h.engine->play();
    h.settle();
    h.clock.advance(0.4);
    const auto generation = h.engine->readerGeneration();
    bool done = false;
    h.engine->pause([&] { done = true; });
    // The pause waits for its hop through the main executor; until that runs,
    // it has stopped nothing but the frame clock and moved the generation.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits without running anything: pumpUntil would carry out the very hop that is to be looked
    // at.
    while (h.executor.pendingCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(h.executor.pendingCount(), 1u);
    // The generation moves before the hop, while the engine still says it is playing.
    EXPECT_EQ(h.engine->readerGeneration(), generation + 1);
    EXPECT_TRUE(h.engine->isPlaying());
    // Meanwhile the position stays where the pause took it: a read-out taken
    // now must not run ahead and then step back.
    h.clock.advance(0.5);
    EXPECT_NEAR(h.engine->currentTime(), 0.4, 1e-9);
    EXPECT_FALSE(done);
    ASSERT_TRUE(pumpUntil(h.executor, [&] { return done; }));
    EXPECT_FALSE(h.engine->isPlaying());
    EXPECT_NEAR(h.engine->currentTime(), 0.4, 1e-9);
}

namespace {

// An output whose device cannot be started.
struct FailingOutput final : platform::audio::AudioOutput {
    platform::audio::AudioFormat format() const override
    {
        return *platform::audio::AudioFormat::make(platform::audio::CommonFormat::pcmFormatFloat32, 48000, 2, false);
    }
    void open() override {}
    void start(platform::audio::AudioOutputClient&) override
    {
        throw platform::PlatformError("platform.audio.AudioOutput", -1);
    }
    void stop() override {}
    bool isRunning() const override { return false; }
};

} // namespace

TEST(TransportTest, AnAudioEngineThatFailsToStartIsLoggedNotReportedAndPlaybackGoesOn)
{
    Harness h;
    LumivexFeature::EngineEnvironment env = h.environment();
    // Only the output is replaced; the executor and the clock stay the harness's own.
    env.audioOutputFactory = [] { return std::make_shared<FailingOutput>(); };
    h.engine = MediaPlayerEngine::make(holderFor(mediaPath("engine_tone_0_5s.wav")),
                                       LumivexFeature::EngineConfiguration::defaultConfiguration(), env);
    auto& engine = h.engine;
    engine->setDelegate(h.delegate);
    platform::LogCapture capture;
    h.play();
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_TRUE(h.delegate->errorKinds().empty());
    EXPECT_EQ(countRecords(capture, "play() - ERROR: "), 1);
    // Lets the queued scheduling work finish while the log capture and the harness still exist.
    engine->bufferSchedulingQueue().sync([] {});
}

namespace {

// Starts a request that must pass through the main executor (the drain of a
// running frame clock) and returns once it waits there: it has begun and
// cannot finish until the test lets the main executor run.
void startAndHoldAtTheMainThread(Harness& h, const std::function<void(bool&)>& request, bool& done)
{
    // Work may be waiting already, so the request is recognised by the count going up by one.
    // `done` belongs to the caller and must live until the request has completed.
    const auto before = h.executor.pendingCount();
    request(done);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (h.executor.pendingCount() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(h.executor.pendingCount(), before + 1);
    ASSERT_FALSE(done);
}

} // namespace

TEST(TransportTest, ARequestMadeWhileAnotherIsUnderwayTakesEffectAfterItSoTheLastOneWins)
{
    struct Case {
        const char* name;
        std::function<void(MediaPlayerEngine&, bool&)> underway;  // made while playing
        std::function<void(MediaPlayerEngine&, bool&)> later;     // made before it finished
        bool playing;
        double position;
    };
    // The expected position follows from the order of the turns. A pause at 0.5 s followed by play
    // stays at 0.5; a seek to 1.0 followed by a pause ends paused at 1.0, because the seek is
    // finished and not cut short.
    const Case cases[] = {
        {"play during a pause", [](MediaPlayerEngine& e, bool& d) { e.pause([&d] { d = true; }); },
         [](MediaPlayerEngine& e, bool& d) { e.play([&d] { d = true; }); }, true, 0.5},
        {"resume after a quick scrub during its pause",
         [](MediaPlayerEngine& e, bool& d) { e.pauseForScrubbing([&d] { d = true; }); },
         [](MediaPlayerEngine& e, bool& d) {
             e.prepareForPlaybackAfterScrub(1.5);
             e.play([&d] { d = true; });
         },
         true, 1.5},
        {"pause during a seek that resumes", [](MediaPlayerEngine& e, bool& d) { e.seek(1.0, [&d] { d = true; }); },
         [](MediaPlayerEngine& e, bool& d) { e.pause([&d] { d = true; }); }, false, 1.0},
        {"play, pause, play during a pause",
         [](MediaPlayerEngine& e, bool& d) { e.pause([&d] { d = true; }); },
         [](MediaPlayerEngine& e, bool& d) {
             e.play();
             e.pause();
             // Only the last request sets the flag; since requests take turns, its completion
             // means the earlier ones are over.
             e.play([&d] { d = true; });
         },
         true, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.make(mediaPath("engine_tone_2s.wav"));
        h.engine->play();
        h.settle();
        // The clock stands still from here on, so the positions can be compared exactly.
        h.clock.advance(0.5);
        bool underwayDone = false;
        startAndHoldAtTheMainThread(
            h, [&](bool& d) { c.underway(*h.engine, d); }, underwayDone);
        bool laterDone = false;
        c.later(*h.engine, laterDone);
        ASSERT_TRUE(pumpUntil(h.executor, [&] { return underwayDone && laterDone; }));
        EXPECT_EQ(h.engine->isPlaying(), c.playing);
        EXPECT_NEAR(h.engine->currentTime(), c.position, 1e-9);
        h.settle();
        // The player node is asked as well, so the engine's own flag cannot hide sound that still
        // runs.
        EXPECT_EQ(h.engine->playerNode()->isPlaying(), c.playing);
        // Sound is queued (up to the end of the file) only while playing.
        EXPECT_EQ(h.engine->scheduledBufferCount() > 0, c.playing);
    }
}

// Seeks asked for while one is under way: each waits for its turn, and one
// whose turn comes after a later seek was asked for is left out, so the engine
// goes straight to the last target instead of playing a moment at each.
TEST(TransportTest, SeeksAskedWhileOneIsUnderWayGoStraightToTheLastTarget)
{
    VideoPathScope scope;
    Harness h;
    h.make(mediaPath("h264_aac_25fps_tc.mp4"));
    h.engine->play();
    h.settle();
    bool firstDone = false;
    startAndHoldAtTheMainThread(
        h, [&](bool& d) { h.engine->seek(1.0, [&d] { d = true; }); }, firstDone);
    // The held seek has not made its reader yet, so what is added after this count includes it.
    std::size_t before = 0;
    {
        std::lock_guard lock(scope.path->mutex);
        before = scope.path->readerStarts.size();
    }
    int laterDone = 0;
    for (const double target : {1.5, 0.5, 1.2})
        h.engine->seek(target, [&] { ++laterDone; });
    // The completions of the seeks that are left out must run too, hence 3.
    ASSERT_TRUE(pumpUntil(h.executor, [&] { return firstDone && laterDone == 3; }));
    h.settle();
    EXPECT_TRUE(h.engine->isPlaying());
    EXPECT_NEAR(h.engine->currentTime(), 1.2, 1e-9);
    std::lock_guard lock(scope.path->mutex);
    // The seek to 1.0 was under way already and still makes its reader; 1.5 and 0.5 are passed
    // over, and 1.2 follows directly.
    EXPECT_EQ(std::vector<double>(scope.path->readerStarts.begin() + static_cast<long>(before),
                                  scope.path->readerStarts.end()),
              (std::vector<double> {1.0, 1.2}));
}

// A stop lands while another request is being carried out (held where it
// passes through the main thread, or while it makes readers); requests made
// after the stop follow. Once everything has had its turn, nothing runs and
// nothing is held: the request under way started nothing that outlives the
// stop, and those carried out after it started nothing at all.
TEST(TransportTest, AStopLandingWhileARequestIsCarriedOutLeavesNothingRunning)
{
    struct Case {
        const char* name;
        bool playingFirst;  // else paused at 1 s, so that play makes readers
        std::function<void(MediaPlayerEngine&, bool&)> underway;
    };
    const Case cases[] = {
        {"pause", true, [](MediaPlayerEngine& e, bool& d) { e.pause([&d] { d = true; }); }},
        {"seek that resumes playing", true, [](MediaPlayerEngine& e, bool& d) { e.seek(1.0, [&d] { d = true; }); }},
        {"play that makes readers", false, [](MediaPlayerEngine& e, bool& d) { e.play([&d] { d = true; }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoPathScope scope;
        Harness h;
        h.make(mediaPath("h264_aac_25fps_tc.mp4"));
        auto link = h.engine->displayLink();
        ASSERT_TRUE(link);
        bool underwayDone = false;
        if (c.playingFirst) {
            h.engine->play();
            h.settle();
            h.clock.advance(0.5);
            startAndHoldAtTheMainThread(
                h, [&](bool& d) { c.underway(*h.engine, d); }, underwayDone);
        } else {
            // The readers stand at 0, so play has to make new ones at 1 s and can be held while it
            // does.
            h.engine->setLastVideoTimestamp(platform::MediaTime::fromSeconds(1.0, 600));
            {
                std::lock_guard lock(scope.path->mutex);
                scope.path->holdReaders = true;
            }
            c.underway(*h.engine, underwayDone);
            ASSERT_TRUE(scope.path->waitForAReaderHeld());
        }
        // Called while the other request is still held; what must end at once is checked before
        // that request may go on.
        h.engine->stop();
        EXPECT_FALSE(h.engine->isActive());
        EXPECT_FALSE(link->isRunning());
        EXPECT_FALSE(h.engine->audioEngine()->isRunning());
        bool laterDone = false;
        h.engine->play();
        h.engine->seek(1.5);
        h.engine->play([&] { laterDone = true; });
        // Changes nothing in the cases held at the main executor, where no reader is being held.
        scope.path->letReadersGo();
        ASSERT_TRUE(pumpUntil(h.executor, [&] { return underwayDone && laterDone; }));
        h.settle();

        EXPECT_FALSE(h.engine->isPlaying());
        EXPECT_FALSE(link->isRunning());
        EXPECT_FALSE(h.engine->audioEngine()->isRunning());
        EXPECT_FALSE(h.engine->playerNode()->isPlaying());
        EXPECT_EQ(h.engine->scheduledBufferCount(), 0);
        EXPECT_DOUBLE_EQ(h.engine->currentTime(), 0.0);
        std::lock_guard lock(scope.path->mutex);
        // In the held-reader case the reader is finished only after the stop, so it has to be
        // cancelled afterwards for this to hold.
        EXPECT_FALSE(scope.path->reading);
    }
}

// While paused, a step lets the playing readers go, and once the steps
// settle they are made again at the frame on screen. The release is a
// transport request: when it still waits behind another one (a pause under
// way) as the steps settle, the readers are still let go and made again, in
// that order, and none is left released.
TEST(TransportTest, ReadersLetGoForStepsAreMadeAgainWhenTheStepsSettleWhateverRanBefore)
{
    struct Case {
        const char* name;
        bool releaseWaitsBehindAPause;
    };
    const Case cases[] = {
        {"the release has run", false},
        {"the release waits behind a pause", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoPathScope scope;
        Harness h;
        h.make(mediaPath("h264_aac_25fps_tc.mp4"));
        h.engine->play();
        h.settle();
        // The frame on screen is at 1/1 = 1 s, where the readers must be made again.
        h.engine->setLastVideoTimestamp(platform::MediaTime(1, 1));
        bool pauseDone = false;
        if (c.releaseWaitsBehindAPause) {
            startAndHoldAtTheMainThread(
                h, [&](bool& d) { h.engine->pause([&d] { d = true; }); }, pauseDone);
        } else {
            h.pause();
            pauseDone = true;
        }
        h.engine->releasePausedReaders();
        // With a pause in front, the release cannot be looked at alone: settling would let the
        // pause run and lose the order under test.
        if (!c.releaseWaitsBehindAPause) {
            h.settle();
            // Held for this block only, since the fake needs the mutex to make the readers again.
            std::lock_guard lock(scope.path->mutex);
            EXPECT_FALSE(scope.path->reading) << "the step did not let the readers go";
        }
        h.engine->cleanupScrubbing();
        ASSERT_TRUE(pumpUntil(h.executor, [&] { return pauseDone; }));
        h.settle();
        EXPECT_FALSE(h.engine->isPlaying());
        std::lock_guard lock(scope.path->mutex);
        EXPECT_TRUE(scope.path->reading) << "the readers let go for the steps were not made again";
        ASSERT_FALSE(scope.path->readerStarts.empty());
        // Not 0, where the first readers started: the new ones belong to the frame on screen.
        EXPECT_DOUBLE_EQ(scope.path->readerStarts.back(), 1.0);
    }
}

TEST(TransportTest, PlayAfterASeekPastTheEndOfTheSoundEndsAndReportsIt)
{
    // A VBR MP3 cut in half: its header still states the whole duration.
    {
        Harness h;
        h.make(mediaPath("tr_cut_vbr.mp3"));
        ASSERT_GT(h.engine->duration(), 1.8);
        // 1.5 s lies within the stated duration, so it is not clamped, but beyond the sound that
        // is left.
        h.seek(1.5);
        h.engine->play();
        // Play finds nothing to queue and must still report the end, or the engine would claim to
        // play for ever.
        ASSERT_TRUE(pumpUntil(h.executor, [&] { return h.delegate->finishedCount() == 1; }));
        EXPECT_FALSE(h.engine->isPlaying());
        // The end was reached: the next play starts from the beginning.
        h.engine->play();
        h.settle();
        EXPECT_TRUE(h.engine->isPlaying());
        EXPECT_DOUBLE_EQ(h.engine->currentTime(), 0.0);
        EXPECT_GT(h.engine->scheduledBufferCount(), 0);
    }
}

TEST(TransportTest, AFileOfWhichNothingDecodesIsRefusedAsNotPlayableWithItsReason)
{
    VideoPathScope scope;
    Harness h;
    try {
        // make() throws before the harness's engine is assigned, so the same harness can be used
        // again below.
        h.make(mediaPath("tr_cut_short.mp4"));
        FAIL() << "the engine was made";
    } catch (const MediaError& error) {
        EXPECT_EQ(error.kind(), MediaError::Kind::loadFailed);
        // The message names the file without its directory.
        EXPECT_EQ(error.errorDescription(),
                  "\"tr_cut_short.mp4\" cannot be played: none of its pictures or sound can be decoded (the "
                  "file may be incomplete)");
    }
    // What does decode is played: the first 60 % of a clip whose index comes first.
    h.make(mediaPath("mf_truncated.mp4"));
    EXPECT_TRUE(h.engine->isActive());
}
