/*
 * Tests how a media analysis service shares, stores, cancels and ends its background analyses.
 * Three fake analyzers stand in for the waveform, peak and keyframe ones, and each blocks inside a
 * script object until the test releases that call by number. A test therefore starts requests on
 * async threads, waits until the wanted calls have entered or the wanted requests are waiting,
 * checks the state in between, then releases and collects the futures. The fakes share one
 * settings object, which the tests fill in before the analyses that read it start. Two tests use
 * the real analyzers instead, and the last one checks the option set alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "AnalysisTestSupport.h"
#include "Platform/Foundation/ThreadReaper.h"
#include "tests/QVRMediaHolder/support/MediaHolderTestSupport.h"
#include "QVRMediaHolder/Services/MediaAnalysisError.h"
#include "QVRMediaHolder/Services/MediaAnalysisService.h"
#include "tests/support/ThreadNames.h"

using namespace QVRMediaHolder;

namespace {

// Controls the doubles: counts calls, lets the test wait until calls have
// entered, and holds each call until the test releases it.
class Script {
public:
    // Returns this call's number (from 0) and blocks until it is released;
    // with honourStop, a stop ends the wait with CancellationError.
    int enterAndWait(const std::stop_token& stop, bool honourStop)
    {
        std::unique_lock lock(mutex_);
        // The number is taken under the lock, so concurrent calls get distinct numbers and
        // release(n) frees exactly one of them.
        const int call = calls_++;
        // Wakes waitForCalls, which waits on the same condition variable as the held calls; that
        // sharing is why the notifications here go to all waiters.
        changed_.notify_all();
        if (honourStop) {
            // This wait returns the predicate's value, so a call that was released before the stop
            // is noticed still returns normally; it throws only when stopped while unreleased.
            if (!changed_.wait(lock, stop, [&] { return released_.count(call) > 0; }))
                throw CancellationError();
        } else {
            changed_.wait(lock, [&] { return released_.count(call) > 0; });
        }
        return call;
    }
    // May come before the call it names: the number stays in released_, so that call passes
    // through without blocking. Tests that run an analysis synchronously on their own thread
    // depend on this.
    void release(int call)
    {
        std::lock_guard lock(mutex_);
        released_.insert(call);
        changed_.notify_all();
    }
    void releaseAll()
    {
        std::lock_guard lock(mutex_);
        // Covers calls 0 to 63, including ones not yet made; a call numbered 64 or higher would
        // still block.
        for (int i = 0; i < 64; ++i)
            released_.insert(i);
        changed_.notify_all();
    }
    // Has no timeout, and the count is cumulative over the script's life: it never falls when
    // calls end, so a test that runs several analyses has to ask for the running total.
    void waitForCalls(int count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return calls_ >= count; });
    }
    int calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    // The _any variant is needed because a plain std::condition_variable has no wait that takes a
    // stop token.
    std::condition_variable_any changed_;
    int calls_ = 0;
    std::set<int> released_;
};

// The fakes hold this by reference and read the plain fields from analysis threads without a lock,
// so a test must set them before it starts the analysis concerned. Only the scripts may be used
// while calls are running.
struct Doubles {
    Script waveform, peak, keyframe;
    bool honourStop = true;
    std::function<void(const AnalysisProgress&)> waveformReports = [](const AnalysisProgress& p) {
        if (p)
            p(0.5);
    };
    std::function<void(const AnalysisProgress&)> peakReports;
    // Thrown only after the peak call has been released, so the failing call is counted and can be
    // held like a successful one.
    std::exception_ptr peakError;

    void releaseAll()
    {
        waveform.releaseAll();
        peak.releaseAll();
        keyframe.releaseAll();
    }
};

class FakeWaveform : public WaveformAnalyzer {
public:
    explicit FakeWaveform(Doubles& d)
        : d_(d)
    {
    }
    WaveformData analyze(const std::shared_ptr<MediaHolder>&, std::int64_t samplesPerSecond,
                         const AnalysisProgress& progress, std::stop_token stop) const override
    {
        if (d_.waveformReports)
            d_.waveformReports(progress);
        // The early report comes before the call is counted. Once waitForCalls returns, the test
        // can therefore rely on that report having been made.
        const int call = d_.waveform.enterAndWait(stop, d_.honourStop);
        if (progress)
            progress(1.0);
        // The call number becomes the minimum sample, which lets a test tell which analysis
        // produced a result; the rate is echoed to show whose request started it.
        return WaveformData(samplesPerSecond, {float(call)}, {1.0f}, 2);
    }

private:
    Doubles& d_;
};

class FakePeak : public PeakAnalyzer {
public:
    explicit FakePeak(Doubles& d)
        : d_(d)
    {
    }
    PeakData analyze(const std::shared_ptr<MediaHolder>&, std::int64_t windowSize, const AnalysisProgress& progress,
                     std::stop_token stop) const override
    {
        if (d_.peakReports)
            d_.peakReports(progress);
        const int call = d_.peak.enterAndWait(stop, d_.honourStop);
        if (d_.peakError)
            std::rethrow_exception(d_.peakError);
        if (progress)
            progress(1.0);
        // As in the waveform fake, the result carries the requested window size and the call
        // number.
        return PeakData(windowSize, {float(call)});
    }

private:
    Doubles& d_;
};

class FakeKeyframes : public KeyframeIndexer {
public:
    explicit FakeKeyframes(Doubles& d)
        : d_(d)
    {
    }
    KeyframeIndex analyze(const std::shared_ptr<MediaHolder>&, const AnalysisProgress& progress,
                          std::stop_token stop) const override
    {
        const int call = d_.keyframe.enterAndWait(stop, d_.honourStop);
        if (progress)
            progress(1.0);
        // The call number serves as the time of the single keyframe.
        return KeyframeIndex({double(call)}, std::vector<std::int64_t> {0});
    }

private:
    Doubles& d_;
};

class MediaAnalysisServiceTest : public ::testing::Test {
protected:
    MediaAnalysisServiceTest()
        : service(std::make_shared<FakeWaveform>(d), std::make_shared<FakePeak>(d), std::make_shared<FakeKeyframes>(d))
    {
        auto audio = antest::probedHolder("an_44k_mono.wav");
        auto video = antest::probedHolder("an_kf_300s.mp4");
        audioOnly = audio;
        videoOnly = video;
        // The tracks are mixed from two files: video from the mp4 and audio from the wav. This
        // gives one item that all three kinds apply to, and `noTracks` gives one that none applies
        // to.
        both = antest::withTracks(*video, video->descriptor().videoTracks(), audio->descriptor().audioTracks());
        noTracks = antest::withTracks(*video, {}, {});
    }
    // Runs before the members are destroyed, so calls still held in a fake can return before the
    // service, and after it the doubles, go away.
    ~MediaAnalysisServiceTest() override { d.releaseAll(); }

    // Waits for at least `count` requests. Callers use it to be sure that a request has joined a
    // running analysis before they release it.
    void waitForWaiters(const std::shared_ptr<MediaHolder>& holder, AnalysisType type, std::size_t count)
    {
        // The waiting requests are on their own threads; nothing to wait on
        // but the count itself.
        while (service.waitingRequests(holder, type) < count)
            std::this_thread::yield();
    }

    // Must stay declared before the service: the fakes built in the constructor's initializer keep
    // references to it, and reverse destruction order lets it outlive them.
    Doubles d;
    MediaAnalysisService service;
    std::shared_ptr<MediaHolder> audioOnly, videoOnly, both, noTracks;
};

} // namespace

TEST_F(MediaAnalysisServiceTest, OverlappingRequestsShareOneAnalysis)
{
    antest::ProgressLog first, second;
    auto a = std::async(std::launch::async, [&] { return service.generateWaveform(both, 20, first.callback()); });
    // Makes sure the first request started the analysis. Without it either thread could win, and
    // the shared rate could be 100 instead of 20.
    d.waveform.waitForCalls(1);
    EXPECT_TRUE(both->store()->isTaskPending(AnalysisType::waveform));
    EXPECT_TRUE(service.isAnalyzing(both));
    auto b = std::async(std::launch::async, [&] { return service.generateWaveform(both, 100, second.callback()); });
    // Both requests must be waiting before call 0 is released. A second request that came after
    // the end would start call 1, which nobody has released yet, and b.get() would hang.
    waitForWaiters(both, AnalysisType::waveform, 2);
    d.waveform.release(0);

    auto ra = a.get();
    auto rb = b.get();
    EXPECT_EQ(d.waveform.calls(), 1);
    EXPECT_EQ(ra.samplesPerSecond(), 20);
    EXPECT_EQ(rb.samplesPerSecond(), 20); // the second request's rate is not used
    // Equal timestamps show that both requests got the same result rather than two equal-looking
    // ones.
    EXPECT_EQ(ra.generatedAt(), rb.generatedAt());
    // 0.5 comes from the default waveformReports before the block and 1.0 after the release.
    // Joining a running analysis does not attach the second request's callback.
    EXPECT_EQ(first.values(), (std::vector<double> {0.5, 1.0}));
    EXPECT_TRUE(second.values().empty());
    EXPECT_FALSE(both->store()->isTaskPending(AnalysisType::waveform));
    EXPECT_FALSE(service.isAnalyzing(both));
    ASSERT_TRUE(both->getWaveform());
    EXPECT_EQ(both->getWaveform()->samplesPerSecond(), 20);
    auto validity = both->store()->getCacheValidity(AnalysisType::waveform);
    ASSERT_TRUE(validity);
    EXPECT_EQ(validity->version(), "1.0");
    EXPECT_EQ(validity->sourceBackend(), "AVFoundation");
    EXPECT_FALSE(validity->sourceHash());

    // Finished: the next request starts a new analysis although one is stored.
    d.waveform.release(1);
    // A minimum sample of 1.0 is the number of the second call, so the result is new and not the
    // stored one from call 0. The call was released beforehand, so this synchronous request does
    // not block.
    EXPECT_EQ(service.generateWaveform(both, 20).minSamples(), std::vector<float> {1.0f});
    EXPECT_EQ(d.waveform.calls(), 2);
}

TEST_F(MediaAnalysisServiceTest, KindsAndItemsRunIndependently)
{
    auto w1 = std::async(std::launch::async, [&] { return service.generateWaveform(both, 20); });
    auto p1 = std::async(std::launch::async, [&] { return service.generatePeak(both, 4800); });
    auto w2 = std::async(std::launch::async, [&] { return service.generateWaveform(audioOnly, 20); });
    // Doubles as a check: if the two items shared one waveform analysis, the second call would
    // never enter and this would not return.
    d.waveform.waitForCalls(2);
    d.peak.waitForCalls(1);
    EXPECT_EQ(service.waveformTaskCount(), 2u);
    EXPECT_EQ(service.peakTaskCount(), 1u);
    EXPECT_TRUE(both->store()->isTaskPending(AnalysisType::peak));
    d.releaseAll();
    w1.get();
    p1.get();
    w2.get();
    EXPECT_TRUE(both->getPeak());
    EXPECT_TRUE(audioOnly->getWaveform());
    EXPECT_FALSE(service.isAnalyzing(both));
}

TEST_F(MediaAnalysisServiceTest, FailureLeavesNoPendingFlagAndStoresNothing)
{
    // The real analyzer: the item lists no audio track.
    MediaAnalysisService real(std::make_shared<WaveformAnalyzer>(), std::make_shared<PeakAnalyzer>(),
                              std::make_shared<KeyframeIndexer>());
    // A try block is used instead of EXPECT_THROW so that the error's kind can be checked too.
    try {
        real.generateWaveform(videoOnly, 20);
        FAIL();
    } catch (const MediaAnalysisError& e) {
        EXPECT_EQ(e.kind(), MediaAnalysisError::Kind::noAudioTrack);
    }
    EXPECT_FALSE(videoOnly->store()->isTaskPending(AnalysisType::waveform));
    EXPECT_FALSE(videoOnly->getWaveform());
    EXPECT_FALSE(videoOnly->store()->getCacheValidity(AnalysisType::waveform));
    EXPECT_FALSE(real.isAnalyzing(videoOnly));
}

// What a pass read of a file cut shorter meanwhile is not the file's
// waveform: the request fails and the item keeps no waveform.
TEST_F(MediaAnalysisServiceTest, AFileCutShorterDuringTheAnalysisStoresNothing)
{
    mhtest::TempDir temp;
    const std::string path = temp.file("tone.wav");
    antest::writeToneWav(path, 48000, 5);
    // Probed while the file still has its full five seconds, so the item describes more audio than
    // the later pass can read.
    auto holder = antest::probedHolder(path);
    MediaAnalysisService real(std::make_shared<WaveformAnalyzer>(), std::make_shared<PeakAnalyzer>(),
                              std::make_shared<KeyframeIndexer>());
    // Its callback is passed as the progress callback, so the file changes in the middle of the
    // pass. The cut() check below confirms that this happened; without it the failure could have
    // had another cause.
    antest::CutAtFirstReport cut(path);
    try {
        real.generateWaveform(holder, 100, cut.callback());
        FAIL() << "the waveform of a file cut to a third of its size was given";
    } catch (const MediaAnalysisError& e) {
        EXPECT_EQ(e.kind(), MediaAnalysisError::Kind::audioReadFailed);
    }
    EXPECT_TRUE(cut.cut());
    EXPECT_FALSE(holder->store()->isTaskPending(AnalysisType::waveform));
    EXPECT_FALSE(holder->getWaveform());
    EXPECT_FALSE(holder->store()->getCacheValidity(AnalysisType::waveform));
}

TEST_F(MediaAnalysisServiceTest, CombinedWithNothingToDoReportsOnceWithOne)
{
    // The three cases reach "nothing to do" differently: all options but no tracks, tracks but no
    // options, and tracks with an option that none of the three analyzers serves.
    for (auto [holder, options] : {std::pair {noTracks, AnalysisOptions::all},
                                   std::pair {both, AnalysisOptions()},
                                   std::pair {both, AnalysisOptions::thumbnailIndex}}) {
        antest::ProgressLog log;
        auto state = service.generateAllAnalysis(holder, options, log.callback());
        EXPECT_FALSE(state.hasAnyData());
        EXPECT_EQ(log.values(), std::vector<double> {1.0});
    }
    EXPECT_EQ(d.waveform.calls() + d.peak.calls() + d.keyframe.calls(), 0);
}

TEST_F(MediaAnalysisServiceTest, CombinedAudioOnlyWeighsWaveformAndPeak)
{
    d.waveformReports = [](const AnalysisProgress& p) { p(0.5); };
    d.peakReports = [](const AnalysisProgress& p) { p(0.25); };
    antest::ProgressLog log;
    auto all = std::async(std::launch::async,
                          [&] { return service.generateAllAnalysis(audioOnly, AnalysisOptions::all, log.callback()); });
    d.waveform.waitForCalls(1);
    d.peak.waitForCalls(1);
    // Both parts have reported: 0.4·0.5 + 0.3·0.25 over a total weight of 0.7.
    auto values = log.values();
    // One report per part: each fake reports once and then blocks. The parts run on separate
    // threads, so either may come first, and the larger value is the one that includes both. With
    // the waveform first the values are about 0.286 and then 0.393.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_DOUBLE_EQ(std::max(values[0], values[1]), (0.4 * 0.5 + 0.3 * 0.25) / 0.7);
    d.releaseAll();
    auto state = all.get();
    EXPECT_TRUE(state.waveform);
    EXPECT_TRUE(state.peak);
    EXPECT_FALSE(state.keyframeIndex);
    // Although all options are asked for, the keyframe analyzer is not called for an item that has
    // only audio, and its weight is left out of the total.
    EXPECT_EQ(d.keyframe.calls(), 0);
    EXPECT_EQ(log.values().back(), 1.0);
}

TEST_F(MediaAnalysisServiceTest, CombinedFailureIsThrownAfterEveryPartEnded)
{
    d.peakError = std::make_exception_ptr(MediaAnalysisError::audioReadFailed(
        std::make_exception_ptr(platform::PlatformError("PeakAnalyzer", -1))));
    // Released in advance because generateAllAnalysis runs on this thread, which could not release
    // anything while it waits.
    d.releaseAll();
    try {
        service.generateAllAnalysis(both, AnalysisOptions::all);
        FAIL();
    } catch (const MediaAnalysisError& e) {
        EXPECT_EQ(e.kind(), MediaAnalysisError::Kind::audioReadFailed);
    }
    // The parts that succeeded keep their stored results even though the combined request throws.
    EXPECT_TRUE(both->getWaveform());
    EXPECT_TRUE(both->getKeyframeIndex());
    EXPECT_FALSE(both->getPeak());
    EXPECT_FALSE(service.isAnalyzing(both));
}

TEST_F(MediaAnalysisServiceTest, CancelAllForgetsAtOnceAndWaitersGetCancellation)
{
    auto w = std::async(std::launch::async, [&] { return service.generateWaveform(both, 20); });
    auto k = std::async(std::launch::async, [&] { return service.generateKeyframeIndex(videoOnly); });
    // Both analyses must have entered before the cancel, or it might find nothing to cancel.
    d.waveform.waitForCalls(1);
    d.keyframe.waitForCalls(1);
    service.cancelAll();
    // Checked before the futures are collected: the service stops listing the tasks as soon as
    // cancelAll returns, whether or not their threads have ended.
    EXPECT_FALSE(service.isAnalyzing(both));
    EXPECT_FALSE(service.isAnalyzing(videoOnly));
    EXPECT_THROW(w.get(), CancellationError);
    EXPECT_THROW(k.get(), CancellationError);
    EXPECT_FALSE(both->store()->isTaskPending(AnalysisType::waveform));
    EXPECT_FALSE(videoOnly->store()->isTaskPending(AnalysisType::keyframeIndex));
    EXPECT_FALSE(both->getWaveform());

    // Nothing running: cancelling changes nothing.
    service.cancelAnalysis(audioOnly);
    EXPECT_FALSE(service.isAnalyzing(audioOnly));
}

TEST_F(MediaAnalysisServiceTest, CancelledTaskDoesNotRemoveANewerRequestsTask)
{
    d.honourStop = false; // the old analysis runs on past its cancellation
    auto old = std::async(std::launch::async, [&] { return service.generateWaveform(both, 20); });
    d.waveform.waitForCalls(1);
    service.cancelAnalysis(both);
    EXPECT_FALSE(service.isAnalyzing(both));
    auto newer = std::async(std::launch::async, [&] { return service.generateWaveform(both, 100); });
    // A second call can only enter if the new request started its own analysis instead of joining
    // the cancelled one, which is still held at call 0.
    d.waveform.waitForCalls(2);

    d.waveform.release(0);
    old.get(); // it finished before noticing its cancellation
    // The old task ends while the newer one for the same item and kind is running. Its clean-up
    // must remove only itself; removing by item alone would drop the newer task and its pending
    // flag.
    EXPECT_TRUE(service.isAnalyzing(both));
    EXPECT_EQ(service.waveformTaskCount(), 1u);
    EXPECT_TRUE(both->store()->isTaskPending(AnalysisType::waveform));

    d.waveform.release(1);
    EXPECT_EQ(newer.get().samplesPerSecond(), 100);
    EXPECT_FALSE(service.isAnalyzing(both));
    EXPECT_FALSE(both->store()->isTaskPending(AnalysisType::waveform));
}

TEST_F(MediaAnalysisServiceTest, StoppedWaitLeavesTheAnalysisRunning)
{
    std::stop_source stop;
    auto waiting = std::async(std::launch::async,
                              [&] { return service.generatePeak(both, 4800, {}, stop.get_token()); });
    d.peak.waitForCalls(1);
    // The request must already be waiting when the stop comes, since this test is about ending a
    // wait in progress.
    waitForWaiters(both, AnalysisType::peak, 1);
    stop.request_stop();
    EXPECT_THROW(waiting.get(), CancellationError);
    // The stop token belongs to the request's wait and not to the analysis. The fake would honour
    // a stop here, so the analysis still running shows that the stop was not passed on.
    EXPECT_TRUE(service.isAnalyzing(both));
    // A later request joins the analysis still running and gets its result.
    auto next = std::async(std::launch::async, [&] { return service.generatePeak(both, 100); });
    // `next` has to join before call 0 is released, or it could start a second peak analysis that
    // nothing releases.
    waitForWaiters(both, AnalysisType::peak, 1);
    d.peak.release(0);
    // 4800 is the window of the request that gave up; the 100 asked for here is not used.
    EXPECT_EQ(next.get().windowSize(), 4800);
    EXPECT_EQ(d.peak.calls(), 1);
    EXPECT_TRUE(both->getPeak());
}

// Ending the analyses joins their threads: none is left once endAll returns.
// An analysis stuck past its stop (in a read) is waited for a bounded time
// only; its thread is not let go but handed to the end of `main`, which joins
// it once the read returns.
TEST_F(MediaAnalysisServiceTest, EndingAllJoinsTheAnalysisThreadsWithinABound)
{
    using testsupport::threadsNamed;
    struct Case {
        const char* name;
        bool honourStop;
    };
    for (const Case c : {Case {"stops when asked", true}, Case {"stuck in a read", false}}) {
        SCOPED_TRACE(c.name);
        d.honourStop = c.honourStop;
        // Joins threads handed over earlier, so that the thread count and the return value checked
        // below cover this round only.
        platform::endAdoptedThreads();
        // The script's count runs on across the rounds: the held call is number 0 in the first and
        // 1 in the second.
        const int call = d.waveform.calls();
        auto waiting = std::async(std::launch::async, [&] {
            try {
                service.generateWaveform(both, 20);
            } catch (const CancellationError&) {
            }
        });
        d.waveform.waitForCalls(call + 1);
        ASSERT_EQ(threadsNamed("analysis"), 1);
        // The long bound is only a ceiling, as a call that honours its stop ends early. The 50 ms
        // one is meant to run out, because the held call ignores the stop.
        const auto bound = std::chrono::milliseconds(c.honourStop ? 60000 : 50);
        EXPECT_EQ(service.endAll(bound), c.honourStop);
        if (c.honourStop) {
            EXPECT_EQ(threadsNamed("analysis"), 0);
        } else {
            EXPECT_EQ(threadsNamed("analysis"), 1);
            // Must precede endAdoptedThreads, which joins the thread and would block for as long
            // as the call is held.
            d.waveform.release(call);
            EXPECT_EQ(platform::endAdoptedThreads(), 1) << "the stuck analysis's thread was let go";
            EXPECT_EQ(threadsNamed("analysis"), 0);
        }
        waiting.get();
    }
}

TEST(AnalysisOptionsTest, SetAlgebra)
{
    EXPECT_EQ(AnalysisOptions::audio, (AnalysisOptions {AnalysisOptions::waveform, AnalysisOptions::peak}));
    // 12 is 8 + 4, so two bits are set, neither of them shared with the audio set.
    EXPECT_EQ(AnalysisOptions::video.rawValue, 12);
    EXPECT_EQ(AnalysisOptions::all, AnalysisOptions::defaultOptions);
    EXPECT_EQ(AnalysisOptions::all.subtracting(AnalysisOptions::audio), AnalysisOptions::video);
    EXPECT_TRUE(AnalysisOptions::audio.isDisjoint(AnalysisOptions::video));
    EXPECT_TRUE(AnalysisOptions::peak.isSubset(AnalysisOptions::audio));
    EXPECT_EQ((AnalysisOptions::audio ^ AnalysisOptions::peak), AnalysisOptions::waveform);
    AnalysisOptions o;
    EXPECT_TRUE(o.isEmpty());
    // insert tells whether the set changed, so repeating it gives false.
    EXPECT_TRUE(o.insert(AnalysisOptions::peak));
    EXPECT_FALSE(o.insert(AnalysisOptions::peak));
    // One shared member is enough for remove to return true: the set holds peak but not waveform,
    // and removing both leaves it empty.
    EXPECT_TRUE(o.remove(AnalysisOptions::audio));
    EXPECT_TRUE(o.isEmpty());
}
