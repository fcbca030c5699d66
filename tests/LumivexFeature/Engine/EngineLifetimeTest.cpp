#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "EngineTestSupport.h"
#include "LumivexFeature/Engine/Scrubbing/FrameAccurateScrubbing.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/StopScope.h"
#include "Platform/Foundation/ThreadReaper.h"
#include "tests/support/GivenUp.h"
#include "tests/support/ThreadNames.h"

using LumivexFeature::MediaPlayerEngine;

using testsupport::eventually;
using testsupport::threadsNamed;

// A transport request waits for the main thread (the pause's pass through it)
// and the main thread's loop never runs it again, as after the application's
// event loop has ended. Stopping the engine ends that wait and returns once
// the request is over; the engine let go then ends with its threads, here.
TEST(EngineLifetime, StopEndsATransportRequestWaitingForTheMainThread)
{
    enginetest::Harness h;
    h.make(enginetest::mediaPath("an_48k_stereo.wav"));
    h.play();
    const int transportThreads = threadsNamed("transport");
    ASSERT_GE(transportThreads, 1);
    h.engine->pause();
    // The pause is waiting for the main thread's turn.
    ASSERT_TRUE(eventually([&] { return h.executor.pendingCount() > 0; }));
    h.engine->stop();
    std::weak_ptr<MediaPlayerEngine> weak = h.engine;
    h.engine.reset();
    EXPECT_TRUE(weak.expired()) << "the waiting request still holds the engine";
    EXPECT_EQ(threadsNamed("transport"), transportThreads - 1) << "the transport thread outlived its engine";
}

namespace {

// A clock that is slow to read on the engine's transport thread (the one
// thread here whose work can be given up), as a step that reads a large file
// is: once armed, a reading there returns only when that work is given up
// (or after a long bound).
class SlowOnTheTransportClock final : public platform::Clock {
public:
    std::atomic<bool> armed {false};
    mutable std::atomic<bool> begun {false};
    mutable std::atomic<bool> sawStop {false};

    double now() const override
    {
        if (armed && platform::StopScope::current().stop_possible() && !begun.exchange(true))
            sawStop = testsupport::blockUntilGivenUp();
        return inner_.now();
    }

private:
    platform::ManualClock inner_ {100.0};
};

// The harness's engine for a stereo WAV, reading the host time from `clock`,
// with no drain wait.
void makeReading(enginetest::Harness& h, const platform::Clock& clock)
{
    auto environment = h.environment();
    environment.hostClock = &clock;
    auto configuration = LumivexFeature::EngineConfiguration::defaultConfiguration();
    configuration.displayLinkDrainWaitMs = 0;
    h.engine = MediaPlayerEngine::make(enginetest::holderFor(enginetest::mediaPath("an_48k_stereo.wav")),
                                       configuration, environment);
}

} // namespace

// A stop while a transport request is inside a slow step (opening a reader,
// decoding its first 4K picture) ends that step at its next check: stop()
// does not wait it out, and the engine ends with it.
TEST(EngineLifetime, StopEndsTheSlowStepOfTheRequestUnderWay)
{
    enginetest::Harness h;
    SlowOnTheTransportClock clock;
    makeReading(h, clock);
    clock.armed = true;
    h.engine->play();
    ASSERT_TRUE(eventually([&] { return clock.begun.load(); }));
    h.engine->stop();
    EXPECT_TRUE(clock.sawStop) << "the request under way did not see the stop";
    std::weak_ptr<MediaPlayerEngine> weak = h.engine;
    h.engine.reset();
    EXPECT_TRUE(weak.expired()) << "the request under way still holds the engine";
}

// The sound's refills that a play or a seek queued hold the engine while they
// run. Stopping waits them out: once stop() returns, the engine let go ends
// with its threads, here, whatever the last request was.
TEST(EngineLifetime, StopEndsTheRefillsItsRequestsQueued)
{
    struct Case {
        const char* name;
        const char* media;
        std::function<void(enginetest::Harness&)> lastRequest;
    };
    const Case cases[] = {
        {"play", "an_48k_stereo.wav", [](enginetest::Harness& h) { h.play(); }},
        {"seek while playing", "an_48k_stereo.wav",
         [](enginetest::Harness& h) {
             h.play();
             h.seek(1.0);
         }},
        {"play of a video with sound", "h264_aac_25fps_tc.mp4", [](enginetest::Harness& h) { h.play(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int transportThreads = threadsNamed("transport");
        std::weak_ptr<MediaPlayerEngine> weak;
        {
            enginetest::Harness h;
            h.make(enginetest::mediaPath(c.media));
            c.lastRequest(h);
            h.engine->stop();
            weak = h.engine;
            h.engine.reset();
            EXPECT_TRUE(weak.expired()) << "work queued before the stop still holds the engine";
            EXPECT_EQ(threadsNamed("transport"), transportThreads) << "the transport thread outlived its engine";
        }
        // The harness's release waits for the engine: the next case starts clean.
        ASSERT_TRUE(weak.expired());
    }
}

// An engine's scrub machinery is let go while a scrub decode runs: its
// release returns once the decode is over, and the state's thread ends with
// it, on the releasing thread, instead of running on by itself.
TEST(EngineLifetime, ScrubMachineryWaitsForTheDecodeUnderWay)
{
    platform::ManualExecutor executor;
    LumivexFeature::ScrubState::Dependencies dependencies;
    dependencies.mainExecutor = &executor;
    const int stateThreads = threadsNamed("state");
    auto scrubbing = std::make_shared<LumivexFeature::FrameAccurateScrubbing>(dependencies);
    // The thread names itself once it runs.
    ASSERT_TRUE(eventually([&] { return threadsNamed("state") == stateThreads + 1; }));
    std::weak_ptr<LumivexFeature::ScrubState> state = scrubbing->state();
    std::atomic<bool> decoding {false};
    std::atomic<bool> letGo {false};
    std::atomic<bool> decoded {false};
    scrubbing->state()->scrubWithProducer(platform::MediaTime::fromSeconds(1, 600), std::nullopt,
                                          [&](const platform::MediaTime&, const auto&, std::optional<double>) {
                                              decoding = true;
                                              while (!letGo.load())
                                                  std::this_thread::yield();
                                              decoded = true;
                                              return LumivexFeature::ScrubImage {};
                                          },
                                          nullptr);
    ASSERT_TRUE(eventually([&] { return decoding.load(); }));
    // The decode ends once the release has begun.
    std::atomic<bool> releasing {false};
    std::thread finisher([&] {
        while (!releasing.load())
            std::this_thread::yield();
        letGo = true;
    });
    releasing = true;
    scrubbing.reset();
    EXPECT_TRUE(decoded.load()) << "released while the decode ran";
    EXPECT_TRUE(state.expired());
    EXPECT_EQ(threadsNamed("state"), stateThreads) << "the state's thread outlived it";
    letGo = true;
    finisher.join();
    executor.runAll();
}

// A decode under way when its machinery is let go reads no further: it ends
// at its next read of the file instead of at the picture, and the release
// does not wait it out.
TEST(EngineLifetime, ScrubDecodeUnderWayStopsAtItsNextReadWhenLetGo)
{
    platform::ManualExecutor executor;
    LumivexFeature::ScrubState::Dependencies dependencies;
    dependencies.mainExecutor = &executor;
    const int stateThreads = threadsNamed("state");
    auto scrubbing = std::make_shared<LumivexFeature::FrameAccurateScrubbing>(dependencies);
    std::weak_ptr<LumivexFeature::ScrubState> state = scrubbing->state();
    std::atomic<bool> decoding {false};
    std::atomic<bool> sawStop {false};
    scrubbing->state()->scrubWithProducer(platform::MediaTime::fromSeconds(1, 600), std::nullopt,
                                          [&](const platform::MediaTime&, const auto&, std::optional<double>) {
                                              // Reads as a large picture's decode does, until given up.
                                              decoding = true;
                                              sawStop = testsupport::blockUntilGivenUp();
                                              return LumivexFeature::ScrubImage {};
                                          },
                                          nullptr);
    ASSERT_TRUE(eventually([&] { return decoding.load(); }));
    scrubbing.reset();
    EXPECT_TRUE(sawStop.load()) << "the decode under way did not see that it was given up";
    EXPECT_TRUE(state.expired());
    EXPECT_EQ(threadsNamed("state"), stateThreads) << "the state's thread outlived it";
    executor.runAll();
}

// A decode that outlasts the bounded wait of its machinery's release is not
// left to end on its own, past `main`: the state's thread is ended when the
// end of `main` asks, once the decode is over.
TEST(EngineLifetime, ScrubDecodeOutlastingTheReleaseEndsAtTheEndOfMain)
{
    platform::ManualExecutor executor;
    LumivexFeature::ScrubState::Dependencies dependencies;
    dependencies.mainExecutor = &executor;
    platform::endAdoptedThreads();
    const int stateThreads = threadsNamed("state");
    auto scrubbing = std::make_shared<LumivexFeature::FrameAccurateScrubbing>(dependencies);
    std::weak_ptr<LumivexFeature::ScrubState> state = scrubbing->state();
    std::atomic<bool> decoding {false};
    std::atomic<bool> decoded {false};
    std::promise<void> ending;
    std::shared_future<void> endingAsked = ending.get_future().share();
    scrubbing->state()->scrubWithProducer(platform::MediaTime::fromSeconds(1, 600), std::nullopt,
                                          [&, endingAsked](const platform::MediaTime&, const auto&,
                                                           std::optional<double>) {
                                              decoding = true;
                                              endingAsked.wait();
                                              decoded = true;
                                              return LumivexFeature::ScrubImage {};
                                          },
                                          nullptr);
    ASSERT_TRUE(eventually([&] { return decoding.load(); }));
    scrubbing.reset();  // gives up waiting
    EXPECT_FALSE(decoded.load());
    ending.set_value();
    platform::endAdoptedThreads();
    EXPECT_TRUE(decoded.load()) << "the end of main did not wait for the decode";
    EXPECT_TRUE(state.expired());
    EXPECT_EQ(threadsNamed("state"), stateThreads) << "the state's thread outlived the end of main";
    executor.runAll();
}

// The tracks for a keyframe index are loaded on a thread of the scrub
// machinery's own, which ends, joined, when the machinery is let go.
TEST(EngineLifetime, ScrubMachineryEndsItsKeyframeIndexLoading)
{
    platform::ManualExecutor executor;
    LumivexFeature::ScrubState::Dependencies dependencies;
    dependencies.mainExecutor = &executor;
    const int loadingThreads = threadsNamed("indexload");
    auto scrubbing = std::make_shared<LumivexFeature::FrameAccurateScrubbing>(dependencies);
    for (int i = 0; i < 3; ++i)
        scrubbing->buildKeyframeIndex(platform::Url::fromFilePath(enginetest::mediaPath("h264_aac_25fps_tc.mp4")));
    ASSERT_TRUE(eventually([&] { return threadsNamed("indexload") == loadingThreads + 1; }));
    scrubbing.reset();
    EXPECT_EQ(threadsNamed("indexload"), loadingThreads) << "the loading thread outlived its machinery";
    executor.runAll();
}

namespace {

// A clock that holds the engine's transport thread (the one thread here that
// works inside a stop scope) at its first reading once armed, until the test
// lets it go: a request under way that a stop cannot cut short.
class HeldOnTheTransportClock final : public platform::Clock {
public:
    std::atomic<bool> armed {false};
    mutable std::atomic<bool> held {false};

    double now() const override
    {
        if (armed && platform::StopScope::current().stop_possible() && !held.exchange(true)) {
            std::unique_lock lock(mutex_);
            letGo_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
        }
        return inner_.now();
    }
    bool released() const
    {
        std::lock_guard lock(mutex_);
        return released_;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        letGo_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable letGo_;
    bool released_ = false;
    platform::ManualClock inner_ {100.0};
};

// Scrub machinery that notes whether it was cancelled while the engine's
// transport was still held.
class CancelRecordingScrubbing final : public LumivexFeature::EngineScrubbing {
public:
    explicit CancelRecordingScrubbing(const HeldOnTheTransportClock& clock)
        : clock_(clock)
    {
    }
    void cancel() override
    {
        whileTransportHeld = !clock_.released();
        cancelled = true;
    }
    std::atomic<bool> cancelled {false};
    std::atomic<bool> whileTransportHeld {false};

private:
    const HeldOnTheTransportClock& clock_;
};

struct ScrubFactoryScope {
    explicit ScrubFactoryScope(LumivexFeature::EngineScrubbing::Factory factory)
    {
        LumivexFeature::EngineScrubbing::setFactory(std::move(factory));
    }
    ~ScrubFactoryScope() { LumivexFeature::EngineScrubbing::setFactory({}); }
};

} // namespace

// Stopping cancels the scrub decode first and only then waits for the
// transport request under way: the two end side by side, not one after the
// other.
TEST(EngineLifetime, StopCancelsTheScrubDecodeBeforeWaitingForTheTransport)
{
    // Outlives the engine, which reads it.
    HeldOnTheTransportClock clock;
    enginetest::Harness h;
    auto scrubbing = std::make_shared<CancelRecordingScrubbing>(clock);
    const ScrubFactoryScope factory([scrubbing] { return scrubbing; });
    makeReading(h, clock);
    ASSERT_EQ(h.engine->scrubState(), scrubbing);
    clock.armed = true;
    h.engine->play();
    ASSERT_TRUE(eventually([&] { return clock.held.load(); }));
    std::atomic<bool> stopped {false};
    std::thread stopper([&] {
        h.engine->stop();
        stopped = true;
    });
    const bool cancelled = eventually([&] { return scrubbing->cancelled.load() || stopped.load(); });
    clock.release();
    stopper.join();
    EXPECT_TRUE(cancelled && scrubbing->cancelled.load()) << "the stop did not cancel the scrub machinery";
    EXPECT_TRUE(scrubbing->whileTransportHeld.load()) << "the scrub decode was cancelled only after the transport ended";
}

// A pause that is waiting out the display link's drain when the engine stops
// gives that wait up (nothing is drawn any more): stop() finds the transport
// done, and the engine let go ends here.
TEST(EngineLifetime, StopCutsShortThePausesDrainWait)
{
    platform::LogCapture log;
    enginetest::Harness h;
    h.make(enginetest::mediaPath("an_48k_stereo.wav"), 30000);
    h.play();
    h.engine->pause();
    ASSERT_TRUE(eventually([&] {
        for (const auto& record : log.records("Lumivex.Engine"))
            if (record.message.rfind("pause: before drain", 0) == 0)
                return true;
        return false;
    }));
    h.engine->stop();
    std::weak_ptr<MediaPlayerEngine> weak = h.engine;
    h.engine.reset();
    EXPECT_TRUE(weak.expired()) << "the pause still waits out its drain";
}
