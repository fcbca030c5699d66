/*
 * These tests drive a MediaPlayerCoordinator and the real MediaPlayerEngine beneath it, with the
 * outer edges replaced by parts the test steps by hand. CoordinatorHarness installs the video and
 * scrub factories, then makes the coordinator with its own executors, clock and audio output, so
 * the fakes are in place before a load builds an engine. Engine work is finished by pumping the
 * main executor until a completion arrives. Scrub frames take a longer way: the fake keeps each
 * request until serveAll(), and the delegate hears of the time once the task executor has run.
 */
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "LumivexFeature/Engine/MediaPlayerCoordinator.h"
#include "Platform/Video/DisplayLink.h"
#include "QVRMediaHolder/Core/MediaDescriptor.h"

using namespace enginetest;
using LumivexFeature::MediaError;
using LumivexFeature::MediaPlayerCoordinator;
using LumivexFeature::MediaPlayerEngine;

namespace {

// A video path that needs no decoding: a 2 s range and a manual display link.
struct FakeVideoPath final : LumivexFeature::VideoPath {
    // Weak, because the harness holds this fake to its end and its destructor waits for the engine
    // to expire.
    std::weak_ptr<MediaPlayerEngine> engine;
    void setupVideoPlayback(const platform::Url&) override
    {
        // The engine must be alive here, since the locked pointer is used at once.
        auto e = engine.lock();
        e->setTimeRange(platform::MediaTimeRange {platform::MediaTime::zero, platform::MediaTime(2, 1)});
        e->setDisplayLink(std::make_shared<platform::video::ManualDisplayLink>());
    }
    void createVideoReaderSync(const platform::Url&, const platform::MediaTime&) override {}
    void cancelReading() override {}
    void resetFrameClock() override {}
};

// Scrub machinery that keeps its requests until the test serves them.
struct FakeScrubbing final : LumivexFeature::EngineScrubbing {
    // Held while the overrides and serveAll() change the lists and counters.
    std::mutex mutex;
    std::vector<double> requests;
    // One completion per request, in the same order. Nothing is merged, so two quick scrub updates
    // show up as two entries.
    std::vector<Completion> pending;
    int cleanups = 0;
    int keyframeBuilds = 0;
    void scrubToTime(MediaPlayerEngine&, const platform::MediaTime& time, Completion completion) override
    {
        std::lock_guard lock(mutex);
        requests.push_back(time.seconds());
        pending.push_back(std::move(completion));
    }
    void cleanup() override
    {
        std::lock_guard lock(mutex);
        ++cleanups;
    }
    void buildKeyframeIndex(const platform::Url&) override
    {
        std::lock_guard lock(mutex);
        ++keyframeBuilds;
    }
    void serveAll()
    {
        // The completions are swapped out under the lock and called after it is released. One that
        // asked for another scrub would otherwise lock the same mutex twice and grow the list
        // being walked.
        std::vector<Completion> served;
        {
            std::lock_guard lock(mutex);
            served.swap(pending);
        }
        // A null argument stands for a frame that was shown: the drag test expects its times to be
        // reported after this call.
        for (auto& completion : served)
            completion(nullptr);
    }
};

// Keeps the times in order of arrival, so that a test comparing the whole list also notices a
// repeated or missing report.
struct TimeDelegate final : LumivexFeature::MediaPlayerCoordinatorDelegate {
    std::vector<double> times;
    int finished = 0;
    int errors = 0;
    void coordinatorDidFinishPlaying(MediaPlayerCoordinator&) override { ++finished; }
    void coordinatorDidUpdateTime(MediaPlayerCoordinator&, double time) override { times.push_back(time); }
    void coordinatorDidEncounterError(MediaPlayerCoordinator&, const MediaError&) override { ++errors; }
};

// Describes a video by hand instead of probing the file. Its 2 s must agree with the range
// FakeVideoPath gives the engine, as the drag test expects a scrub to 9.0 to end at 2.0.
std::shared_ptr<const QVRMediaHolder::MediaHolder> videoHolder(const std::string& path)
{
    using namespace QVRMediaHolder;
    const auto range = platform::MediaTimeRange {platform::MediaTime::zero, platform::MediaTime(2, 1)};
    std::vector<VideoTrackDescriptor> video;
    video.emplace_back(1, 0, CodecInfo("avc1", "H.264"), platform::Size {320, 240}, std::nullopt, 25.0f,
                       platform::MediaTime(1, 25), false,
                       ColorInfo(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
                       range, 12800, std::nullopt);
    MediaDescriptor descriptor(MediaType::video, ContainerInfo("MPEG-4", "mp4", std::nullopt, false),
                               platform::MediaTime(2, 1), 600, std::move(video), {}, KeyframeHint::unknown,
                               std::nullopt, std::nullopt, std::nullopt, "clip.mp4", "AVFoundation");
    return std::make_shared<MediaHolder>(MediaID(), MediaLocator::filePath(path), std::move(descriptor));
}

// The executors and the clock are declared before the coordinator because the environment holds
// plain pointers to them: members are destroyed in reverse order, so they go last.
struct CoordinatorHarness {
    platform::ManualExecutor main;
    platform::ManualExecutor tasks;
    // Moves only when told to, and no test here advances it, so positions can be compared exactly
    // even while playing.
    platform::ManualClock clock {100.0};
    std::shared_ptr<platform::audio::ManualAudioOutput> output = std::make_shared<platform::audio::ManualAudioOutput>();
    std::shared_ptr<FakeVideoPath> videoPath = std::make_shared<FakeVideoPath>();
    std::shared_ptr<FakeScrubbing> scrubbing = std::make_shared<FakeScrubbing>();
    std::shared_ptr<MediaPlayerCoordinator> coordinator;
    std::shared_ptr<TimeDelegate> delegate = std::make_shared<TimeDelegate>();

    CoordinatorHarness()
    {
        // A local copy is captured rather than the harness itself, so the stored factory shares
        // ownership of the fake and holds no pointer to the harness.
        auto path = videoPath;
        LumivexFeature::VideoPath::setFactory([path](const std::weak_ptr<MediaPlayerEngine>& engine) {
            path->engine = engine;
            return path;
        });
        auto scrub = scrubbing;
        LumivexFeature::EngineScrubbing::setFactory([scrub] { return scrub; });
        LumivexFeature::CoordinatorEnvironment environment;
        environment.engine.mainExecutor = &main;
        environment.engine.hostClock = &clock;
        auto out = output;
        environment.engine.audioOutputFactory = [out] { return out; };
        environment.taskExecutor = &tasks;
        coordinator = MediaPlayerCoordinator::make(environment);
        // The coordinator holds its delegate weakly; the harness member is what keeps it alive.
        coordinator->setDelegate(delegate);
    }
    ~CoordinatorHarness()
    {
        // Taken before the reset, as the engine cannot be reached afterwards. If a test has
        // already dropped the coordinator, or never loaded anything, the pointer is empty and
        // counts as expired at once.
        std::weak_ptr<MediaPlayerEngine> engine = coordinator ? coordinator->underlyingEngine() : nullptr;
        coordinator.reset();
        // The engine uses the main executor and the clock of this harness, so it has to be gone
        // before they are.
        EXPECT_TRUE(pumpUntil(main, [&] { return engine.expired(); }));
        tasks.runAll();
        // The factories are static and outlive the harness; left in place, they would hand these
        // fakes to the next test in the process.
        LumivexFeature::VideoPath::setFactory({});
        LumivexFeature::EngineScrubbing::setFactory({});
    }
    // Runs an asynchronous operation to its completion.
    void await(const std::function<void(MediaPlayerCoordinator::Completion)>& operation)
    {
        // The operation may complete at once or while the main executor is pumped. A failed ASSERT
        // leaves only this helper: the failure is recorded, but the calling test goes on.
        bool done = false;
        operation([&] { done = true; });
        ASSERT_TRUE(pumpUntil(main, [&] { return done; }));
    }
};

} // namespace

TEST(MediaPlayerCoordinatorTest, CommandsThatNeedAnItemDoNothingBeforeALoad)
{
    CoordinatorHarness h;
    h.coordinator->play();
    EXPECT_FALSE(h.coordinator->isPlaying());
    // The completion must be called even though there is nothing to seek; otherwise this wait
    // would fail.
    h.await([&](auto done) { h.coordinator->seek(1.0, done); });
    EXPECT_EQ(h.coordinator->currentTime(), 0);
    h.await([&](auto done) { h.coordinator->beginScrub(done); });
    EXPECT_FALSE(h.coordinator->isScrubbing());
    // Without this call the position would still be 0 from the start, and the check after stop()
    // would show nothing.
    h.coordinator->updateCurrentTime(3.0);
    h.coordinator->stop();
    EXPECT_EQ(h.coordinator->currentTime(), 0) << "stop moves to 0 even without an engine";
    EXPECT_FALSE(h.coordinator->underlyingEngine());
}

TEST(MediaPlayerCoordinatorTest, LoadHandsTheWishesToTheEngineAndTheTransportClamps)
{
    CoordinatorHarness h;
    // Both wishes are set while no engine exists, so the coordinator has to remember them and
    // apply them during the load.
    h.coordinator->setVolume(0.4f);
    h.coordinator->setLooping(true);
    h.coordinator->load(holderFor(mediaPath("engine_tone_2s.wav")));
    // Declared after the harness, so this strong reference is released first. The other way round,
    // the harness would wait in vain for the engine to expire.
    auto engine = h.coordinator->underlyingEngine();
    ASSERT_TRUE(engine);
    EXPECT_TRUE(h.coordinator->isReady());
    EXPECT_FALSE(h.coordinator->hasVideo());
    EXPECT_NEAR(h.coordinator->duration(), 2.0, 1e-6);
    EXPECT_FLOAT_EQ(engine->volume(), 0.4f);
    EXPECT_TRUE(engine->isLooping());

    struct SeekCase {
        double target;
        double expected;
    };
    // With a 2 s item, -5 becomes 0 and 12 becomes the duration. NaN compares false with
    // everything, so a clamp needs care to turn it into 0. The last target, 1.25, passes
    // unchanged.
    for (const auto c : {SeekCase {-5, 0}, SeekCase {12, h.coordinator->duration()},
                         SeekCase {std::nan(""), 0}, SeekCase {1.25, 1.25}}) {
        h.await([&](auto done) { h.coordinator->seek(c.target, done); });
        EXPECT_DOUBLE_EQ(h.coordinator->currentTime(), c.expected) << c.target;
    }
    // The gain limit is 10^(10/20) = 3.1622777, so 5.0 comes down to it and -0.2 rises to 0. NaN
    // gives 1.0 although the volume before it was 0, so it neither keeps the old value nor mutes.
    struct VolumeCase {
        float volume;
        float expected;
    };
    // The window's volume controls reach +10 dB (a gain of 3.1622777).
    for (const auto c : {VolumeCase {1.7f, 1.7f}, VolumeCase {3.1622777f, 3.1622777f}, VolumeCase {5.0f, 3.1622777f},
                         VolumeCase {-0.2f, 0.0f},
                         VolumeCase {std::numeric_limits<float>::quiet_NaN(), 1.0f}, VolumeCase {0.5f, 0.5f}}) {
        h.coordinator->setVolume(c.volume);
        EXPECT_FLOAT_EQ(h.coordinator->volume(), c.expected) << c.volume;
        EXPECT_FLOAT_EQ(engine->volume(), c.expected) << c.volume;
    }
    h.coordinator->toggleLooping();
    EXPECT_FALSE(h.coordinator->isLooping());
    EXPECT_FALSE(engine->isLooping());

    // The coordinator reports playing at once, while the engine starts on its transport thread;
    // its own state is checked only after whenTransportDone().
    h.coordinator->play();
    EXPECT_TRUE(h.coordinator->isPlaying());
    h.await([&](auto done) { engine->whenTransportDone(done); });
    EXPECT_TRUE(engine->isPlaying());
    h.await([&](auto done) { h.coordinator->togglePlayPause(done); });
    EXPECT_FALSE(h.coordinator->isPlaying());
    EXPECT_FALSE(engine->isPlaying());
    h.await([&](auto done) { h.coordinator->togglePlayPause(done); });
    EXPECT_TRUE(h.coordinator->isPlaying());
    h.coordinator->stop();
    EXPECT_FALSE(h.coordinator->isPlaying());
    EXPECT_EQ(h.coordinator->currentTime(), 0);

    // Audio-only items are not scrubbed here.
    h.await([&](auto done) { h.coordinator->beginScrub(done); });
    EXPECT_FALSE(h.coordinator->isScrubbing());
    h.coordinator->updateScrub(1.0);
    // Runs whatever a scrub update might have queued, so that the empty list below is not merely a
    // report still to come.
    h.tasks.runAll();
    EXPECT_TRUE(h.delegate->times.empty());
    EXPECT_TRUE(h.scrubbing->requests.empty());
}

TEST(MediaPlayerCoordinatorTest, AFailedLoadPassesTheEngineErrorOnAndKeepsThePreviousEngine)
{
    CoordinatorHarness h;
    h.coordinator->load(holderFor(mediaPath("engine_tone_0_5s.wav")));
    // Holding the first engine keeps it alive, so the later comparison cannot match a new engine
    // at a reused address.
    const auto first = h.coordinator->underlyingEngine();
    TempDir dir;
    auto missing = holderFor(mediaPath("engine_tone_2s.wav"));
    // The same description, at a path where no file is.
    missing = std::make_shared<QVRMediaHolder::MediaHolder>(
        QVRMediaHolder::MediaID(), QVRMediaHolder::MediaLocator::filePath((dir.path / "gone.wav").string()),
        missing->descriptor());
    // Caught by hand because the text is compared, not just the type.
    try {
        h.coordinator->load(missing);
        ADD_FAILURE() << "loaded";
    } catch (const platform::Error& error) {
        // The locator's own error, not wrapped.
        EXPECT_EQ(error.description(), "File not found: " + (dir.path / "gone.wav").string());
    }
    EXPECT_FALSE(h.coordinator->isReady());
    EXPECT_EQ(h.coordinator->underlyingEngine(), first);
    EXPECT_EQ(h.coordinator->holder(), missing);
    // The first item lasts 0.5 s and the missing one 2 s, so this shows that the duration comes
    // from the new holder while the engine is still the old one. Not being ready is what keeps
    // play() from starting that old engine.
    EXPECT_NEAR(h.coordinator->duration(), 2.0, 1e-6);
    h.coordinator->play();
    EXPECT_FALSE(h.coordinator->isPlaying());
}

TEST(MediaPlayerCoordinatorTest, UnloadStopsTheEngineAndKeepsTheWishes)
{
    CoordinatorHarness h;
    h.coordinator->setVolume(0.3f);
    h.coordinator->load(holderFor(mediaPath("engine_tone_0_5s.wav")));
    h.coordinator->setLooping(true);
    h.coordinator->play();
    // Weak, so that the test does not itself keep the engine alive past unload().
    std::weak_ptr<MediaPlayerEngine> engine = h.coordinator->underlyingEngine();
    h.coordinator->unload();
    EXPECT_FALSE(h.coordinator->underlyingEngine());
    EXPECT_FALSE(h.coordinator->holder());
    EXPECT_FALSE(h.coordinator->isReady());
    EXPECT_FALSE(h.coordinator->isPlaying());
    EXPECT_EQ(h.coordinator->duration(), 0);
    EXPECT_FLOAT_EQ(h.coordinator->volume(), 0.3f);
    EXPECT_TRUE(h.coordinator->isLooping());
    EXPECT_EQ(h.coordinator->delegate(), h.delegate);
    ASSERT_TRUE(pumpUntil(h.main, [&] { return engine.expired(); }));

    // A second load builds a new engine, which must be given the kept volume and looping again.
    h.coordinator->load(holderFor(mediaPath("engine_tone_0_5s.wav")));
    EXPECT_FLOAT_EQ(h.coordinator->underlyingEngine()->volume(), 0.3f);
    EXPECT_TRUE(h.coordinator->underlyingEngine()->isLooping());
}

TEST(MediaPlayerCoordinatorTest, ADragScrubPausesShowsClampedFramesAndDecidesTheResume)
{
    // An explicit resume value decides, whatever went before: {true, false} ends paused and
    // {false, true} ends playing. Without a value the state at the start of the scrub returns.
    struct Case {
        bool playingAtStart;
        std::optional<bool> resume;
        bool playingAtEnd;
    };
    for (const auto c : {Case {true, std::nullopt, true}, Case {true, false, false}, Case {false, true, true},
                         Case {false, std::nullopt, false}}) {
        SCOPED_TRACE(testing::Message() << c.playingAtStart << " " << c.resume.value_or(-1));
        CoordinatorHarness h;
        h.coordinator->load(videoHolder(mediaPath("h264_aac_25fps_tc.mp4")));
        ASSERT_TRUE(h.coordinator->hasVideo());
        EXPECT_EQ(h.scrubbing->keyframeBuilds, 1);
        auto engine = h.coordinator->underlyingEngine();
        // A start other than 0 shows that the scrub begins at the current position and not at a
        // default.
        h.await([&](auto done) { h.coordinator->seek(0.5, done); });
        if (c.playingAtStart)
            h.coordinator->play();

        h.await([&](auto done) { h.coordinator->beginScrub(done); });
        EXPECT_TRUE(h.coordinator->isScrubbing());
        EXPECT_FALSE(h.coordinator->isPlaying());
        EXPECT_FALSE(engine->isPlaying());
        EXPECT_DOUBLE_EQ(h.coordinator->scrubTime(), 0.5);

        h.coordinator->updateScrub(1.5);
        h.coordinator->updateScrub(9.0);  // beyond the end: the duration
        EXPECT_DOUBLE_EQ(h.coordinator->scrubTime(), 2.0);
        EXPECT_DOUBLE_EQ(h.coordinator->currentTime(), 0.5) << "the position waits for the end of the scrub";
        EXPECT_EQ(h.scrubbing->requests, (std::vector<double> {1.5, 2.0}));
        h.tasks.runAll();
        EXPECT_TRUE(h.delegate->times.empty()) << "told only once a frame was shown";
        // Two steps are needed: serving the frames makes their completions queue work, and running
        // the tasks delivers the times to the delegate.
        h.scrubbing->serveAll();
        h.tasks.runAll();
        EXPECT_EQ(h.delegate->times, (std::vector<double> {1.5, 2.0}));

        // Earlier steps may have cleaned up already, so only the increase caused by endScrub() is
        // checked.
        const int cleanups = h.scrubbing->cleanups;
        h.coordinator->endScrub(c.resume);
        EXPECT_FALSE(h.coordinator->isScrubbing());
        EXPECT_DOUBLE_EQ(h.coordinator->currentTime(), 2.0);
        EXPECT_EQ(h.scrubbing->cleanups, cleanups + 1);
        EXPECT_EQ(h.coordinator->isPlaying(), c.playingAtEnd);
        // The engine carries the preparation and the play out on its transport thread.
        h.await([&](auto done) { engine->whenTransportDone(done); });
        EXPECT_EQ(engine->isPlaying(), c.playingAtEnd);
        // A second end, and updates outside a scrub, do nothing.
        h.coordinator->endScrub(true);
        h.coordinator->updateScrub(1.0);
        EXPECT_EQ(h.scrubbing->requests.size(), 2u);
    }
}

TEST(MediaPlayerCoordinatorTest, FirstFrameAndScrubFramesOfACoordinatorThatIsGone)
{
    CoordinatorHarness h;
    h.coordinator->load(videoHolder(mediaPath("h264_aac_25fps_tc.mp4")));
    h.coordinator->displayFirstFrame();
    EXPECT_EQ(h.scrubbing->requests, (std::vector<double> {0.0}));
    h.scrubbing->serveAll();
    h.tasks.runAll();
    EXPECT_TRUE(h.delegate->times.empty()) << "the first frame is not reported";

    h.await([&](auto done) { h.coordinator->beginScrub(done); });
    h.coordinator->updateScrub(1.0);
    // The harness holds the only strong reference, so resetting it must end the delegate at once.
    std::weak_ptr<TimeDelegate> listener = h.delegate;
    h.delegate.reset();  // the listener goes before the frame is shown
    EXPECT_TRUE(listener.expired()) << "held weakly";
    h.scrubbing->serveAll();
    // The task is still queued and run with its listener gone; it has to cope with finding none.
    EXPECT_EQ(h.tasks.runAll(), 1u);

    // The coordinator goes before its frame is shown.
    auto delegate = std::make_shared<TimeDelegate>();
    h.coordinator->setDelegate(delegate);
    // The scrub begun above was never ended, so this update is still accepted and leaves a
    // completion pending.
    h.coordinator->updateScrub(1.5);
    std::weak_ptr<MediaPlayerEngine> engine = h.coordinator->underlyingEngine();
    h.coordinator.reset();
    // The fake still holds the pending completion here, so that completion must not own the engine
    // or this wait would fail.
    ASSERT_TRUE(pumpUntil(h.main, [&] { return engine.expired(); }));
    h.scrubbing->serveAll();
    // Serving the late frame still queues one task, which finds no coordinator and tells the
    // living delegate nothing.
    EXPECT_EQ(h.tasks.runAll(), 1u);
    EXPECT_TRUE(delegate->times.empty());
}
