/*
 * Tests how waveforms are generated, stored, replaced and dropped, through a fake source that the
 * test holds at a gate. A generation starts as a task, the source reports progress and waits, the
 * test opens the gate, and finish() pumps the event loop until the task is done. Progress takes
 * another path: it is queued on a manual executor and lands only when the test calls runAll(),
 * which lets the tests deliver it late. The same fake serves both the media analysis route and the
 * FFmpeg route. The last test covers the features object that joins the meter and the waveform.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <qcoro/qcorotask.h>

#include "LumivexFeature/Models/DozFeatures/DozFeaturesImpl.h"
#include "LumivexFeature/Models/States/WaveformState.h"
#include "Platform/Foundation/Executor.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "QVRMediaHolder/Services/MediaAnalysisError.h"
#include "SignalCounter.h"
#include "tests/QVRMediaHolder/support/MediaHolderTestSupport.h"

using namespace LumivexFeature;
using QVRMediaHolder::MediaHolder;
using QVRMediaHolder::WaveformData;

namespace {

// The fake source ignores the media it is given, so the path does not have to exist.
std::shared_ptr<MediaHolder> makeHolder(QVRMediaHolder::MediaType type = QVRMediaHolder::MediaType::audio)
{
    return std::make_shared<MediaHolder>(QVRMediaHolder::MediaID(), QVRMediaHolder::MediaLocator::filePath("/tmp/a.wav"),
                                         mhtest::makeDescriptor(type, "a.wav"));
}

// Flat minimum and maximum curves. The tests tell waveforms apart by rate and sample count, not by
// shape.
WaveformData waveform(int samplesPerSecond, std::size_t count)
{
    return WaveformData(samplesPerSecond, std::vector<float>(count, -0.5f), std::vector<float>(count, 0.5f), 1);
}

// A source that reports the given fractions, then waits for the test's go
// (or its stop token) and answers with a waveform of the asked rate.
class GatedSource final : public WaveformAnalysisSource, public FFmpegWaveformSource {
public:
    // Reported in this order before the wait, so all progress is queued while the gate is still
    // closed.
    std::vector<double> fractions {0.25, 0.5, 1.0};
    bool fail = false;
    bool stopped = false; // ends as an analysis asked to stop does
    // Atomic because run() works away from the test thread, which reads these counters: with the
    // gate closed, generateWaveform() must still return to the test.
    std::atomic<int> calls {0};
    std::atomic<int> lastRate {0};

    void open()
    {
        std::lock_guard lock(mutex_);
        // The gate stays open for good, so a later run on the same source passes straight through.
        // Tests that open it before starting rely on that.
        gateOpen_ = true;
        cv_.notify_all();
    }

    WaveformData generateWaveform(const std::shared_ptr<MediaHolder>&, int samplesPerSecond,
                                  const WaveformProgress& progress, std::stop_token stop) override
    {
        return run(samplesPerSecond, progress, stop);
    }
    WaveformData generateWaveform(const platform::Url&, int samplesPerSecond, const WaveformProgress& progress,
                                  std::stop_token stop) override
    {
        return run(samplesPerSecond, progress, stop);
    }

private:
    WaveformData run(int samplesPerSecond, const WaveformProgress& progress, std::stop_token stop)
    {
        ++calls;
        lastRate = samplesPerSecond;
        for (double f : fractions) {
            progress(f);
        }
        // The time limit keeps a forgotten open() from hanging the test run; after it the code
        // goes on as if the gate were open. The mutex guards gateOpen_, which open() sets from the
        // test thread.
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return gateOpen_ || stop.stop_requested(); });
        // Checked before the flags below, so a run asked to stop throws whatever the test has set.
        // It is a plain runtime_error, so the state cannot tell a stop by the exception type here.
        if (stop.stop_requested()) {
            throw std::runtime_error("cancelled");
        }
        if (stopped) {
            throw QVRMediaHolder::CancellationError();
        }
        // The description given here is the text the state appends to its own message, "Waveform
        // generation failed: decode error".
        if (fail) {
            throw platform::PlatformError("Test", 5, {{"NSLocalizedDescription", std::string("decode error")}});
        }
        // Seven samples, a count that no waveform set up directly by a test uses.
        return waveform(samplesPerSecond, 7);
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    bool gateOpen_ = false;
};

// Runs the Qt event loop until the task finishes.
void finish(QCoro::Task<>& task)
{
    // Processes events instead of blocking, so that work posted to this thread, which the task may
    // be waiting for, can run. Each pass spends at most about 10 ms.
    while (!task.isReady()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

} // namespace

TEST(WaveformStateTest, StoredWaveformIsUsedWithoutGenerating)
{
    auto source = std::make_shared<GatedSource>();
    // Runs nothing by itself: queued work waits for runAll().
    platform::ManualExecutor executor;
    WaveformState state(source, source, executor);
    auto holder = makeHolder();
    // Three samples at 100 per second, the audio-only rate. A generated waveform would have seven,
    // so the count below shows which one was used.
    holder->store()->setWaveform(waveform(100, 3), QVRMediaHolder::CacheValidity("1.0", "AVFoundation", std::nullopt));
    SignalCounter generating(&state, &WaveformState::isGeneratingWaveformChanged);
    auto task = state.generateWaveform(holder, MediaMode::audioOnly);
    finish(task);
    ASSERT_TRUE(state.waveformData());
    EXPECT_EQ(state.waveformData()->count(), 3);
    // The flag never flips, so no busy display flashes up for a waveform that is already there.
    EXPECT_EQ(generating.count(), 0);
    EXPECT_EQ(source->calls, 0);
}

TEST(WaveformStateTest, BothRoutesGenerateAtTheModeRateAndProgressLandsLate)
{
    struct Case {
        const char* name;
        bool ffmpeg;
        MediaMode mode;
        int rate;
    };
    // The mode alone sets the rate: 100 samples per second for audio only, 20 for video, on both
    // routes.
    const Case cases[] = {
        {"analysis, audio only", false, MediaMode::audioOnly, 100},
        {"analysis, video", false, MediaMode::video, 20},
        {"ffmpeg, audio only", true, MediaMode::audioOnly, 100},
        {"ffmpeg, video", true, MediaMode::video, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_shared<GatedSource>();
        platform::ManualExecutor executor;
        WaveformState state(source, source, executor);
        auto task = c.ffmpeg ? state.generateWaveformFFmpeg(platform::Url::fromFilePath("/tmp/x.mkv"), c.mode)
                             : state.generateWaveform(makeHolder(), c.mode);
        // The task has begun without being awaited, and the closed gate keeps it unfinished, so
        // the busy flag can be seen.
        EXPECT_TRUE(state.isGeneratingWaveform());
        // Still 0 although the source may have reported: its fractions sit in the executor until
        // runAll().
        EXPECT_EQ(state.waveformProgress(), 0);
        source->open();
        finish(task);
        EXPECT_EQ(source->lastRate, c.rate);
        ASSERT_TRUE(state.waveformData());
        EXPECT_EQ(state.waveformData()->samplesPerSecond(), c.rate);
        EXPECT_FALSE(state.isGeneratingWaveform());
        // Progress queued on the main executor arrives after completion.
        executor.runAll();
        // The generation is over but still current, so its queued fractions 0.25, 0.5 and 1.0 are
        // accepted and the last one stands.
        EXPECT_EQ(state.waveformProgress(), 1.0);
    }
}

TEST(WaveformStateTest, FailureReplacesAShownWaveformWithNone)
{
    auto source = std::make_shared<GatedSource>();
    platform::ManualExecutor executor;
    WaveformState state(source, source, executor);
    // Something must be on show first, or the empty result below would prove nothing.
    state.setWaveformData(waveform(20, 4));
    source->fail = true;
    source->open();
    auto task = state.generateWaveformFFmpeg(platform::Url::fromFilePath("/tmp/x.mkv"), MediaMode::video);
    finish(task);
    EXPECT_FALSE(state.waveformData());
    EXPECT_FALSE(state.isGeneratingWaveform());
}

// A failed generation keeps nothing and says why, on either route, so the
// waveform area can tell the user; a stopped one says nothing. A new
// generation and a new file clear it.
TEST(WaveformStateTest, FailureIsKeptForTheWaveformArea)
{
    struct Case {
        const char* name;
        bool ffmpeg;
        bool stopped;
    };
    const Case cases[] = {
        {"analysis fails", false, false},
        {"ffmpeg fails", true, false},
        {"analysis stopped", false, true},
        {"ffmpeg stopped", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_shared<GatedSource>();
        platform::ManualExecutor executor;
        WaveformState state(source, source, executor);
        SignalCounter changes(&state, &WaveformState::waveformErrorChanged);
        // Makes a new holder on each run. It has no stored waveform, so the analysis route has to
        // ask the source again after a success.
        const auto run = [&] {
            auto task = c.ffmpeg ? state.generateWaveformFFmpeg(platform::Url::fromFilePath("/tmp/x.mkv"),
                                                                MediaMode::audioOnly)
                                 : state.generateWaveform(makeHolder(), MediaMode::audioOnly);
            finish(task);
        };
        // Exactly one of the two flags is set per case: a real failure or a stop.
        source->fail = !c.stopped;
        source->stopped = c.stopped;
        source->open();
        run();
        EXPECT_FALSE(state.waveformData());
        EXPECT_FALSE(state.isGeneratingWaveform());
        if (c.stopped) {
            EXPECT_FALSE(state.waveformError());
            // A stop leaves no error, so there is nothing for the clearing steps below to clear.
            continue;
        }
        ASSERT_TRUE(state.waveformError());
        EXPECT_EQ(state.waveformError()->kind(), MediaError::Kind::waveformGenerationFailed);
        EXPECT_EQ(state.waveformError()->errorDescription(), "Waveform generation failed: decode error");
        // One signal, for the new error. Clearing the absent error at the start of the run does
        // not notify.
        EXPECT_EQ(changes.count(), 1);

        // Generated again, with success: the failure is gone.
        source->fail = false;
        run();
        EXPECT_TRUE(state.waveformData());
        EXPECT_FALSE(state.waveformError());

        source->fail = true;
        run();
        ASSERT_TRUE(state.waveformError());
        // The second way to clear: a failure is set up again and reset() alone removes it.
        state.reset();
        EXPECT_FALSE(state.waveformError());
    }
}

TEST(WaveformStateTest, ResultOfASupersededLoadNeverLands)
{
    auto slow = std::make_shared<GatedSource>();
    platform::ManualExecutor executor;
    WaveformState state(slow, slow, executor);
    // The gate is closed, so this generation is under way when reset() arrives.
    auto first = state.generateWaveform(makeHolder(), MediaMode::audioOnly);
    ASSERT_TRUE(state.isGeneratingWaveform());

    // A new file: reset stops the first generation; its progress is dropped.
    state.reset();
    finish(first);
    executor.runAll();
    EXPECT_FALSE(state.waveformData());
    // runAll() has just delivered the fractions queued before the reset. They belong to a
    // superseded load, so progress stays at 0 instead of moving to 1.
    EXPECT_EQ(state.waveformProgress(), 0);
    EXPECT_FALSE(state.isGeneratingWaveform());
    EXPECT_EQ(state.mediaMode(), MediaMode::empty);

    // A load that finishes after a newer one started is dropped too.
    auto older = state.generateWaveformFFmpeg(platform::Url::fromFilePath("/tmp/old.mkv"), MediaMode::video);
    auto newer = state.generateWaveformFFmpeg(platform::Url::fromFilePath("/tmp/new.mkv"), MediaMode::audioOnly);
    // Both loads wait at the same gate and are let go together, so the older result may arrive
    // before or after the newer one.
    slow->open();
    finish(older);
    finish(newer);
    ASSERT_TRUE(state.waveformData());
    // The older load asked for 20 per second and the newer for 100, so the rate tells whose result
    // landed.
    EXPECT_EQ(state.waveformData()->samplesPerSecond(), 100);
}

TEST(DozFeaturesImplTest, ForwardsAndResetsMeterThenWaveform)
{
    auto source = std::make_shared<GatedSource>();
    platform::ManualExecutor executor;
    DozFeaturesImpl features(source, source, executor);
    int holds = 0;
    features.setOnResetPeakHold([&] { ++holds; });
    // The callback set on the features object is installed on the meter itself.
    EXPECT_TRUE(features.dozAudioMeter().onResetPeakHold());
    features.resetPeakHold();
    EXPECT_EQ(holds, 1);

    SignalCounter left(&features.dozAudioMeter(), &DozAudioMeterState::leftPeakDBChanged);
    DozAudioMeterData data;
    data.readings.left.peakLevel = -10;
    features.updateMeter(data);
    // The value moves away from its default here, which also makes the reset further down emit the
    // meter's signal.
    EXPECT_EQ(features.leftPeakDB(), -10);
    EXPECT_EQ(left.count(), 1);

    // Without a waveform to clear, the reset would have no change to signal and the order could
    // not be seen.
    features.waveform().setWaveformData(waveform(20, 2));
    std::vector<std::string> order;
    QObject::connect(&features.dozAudioMeter(), &DozAudioMeterState::leftPeakDBChanged, [&] { order.push_back("meter"); });
    QObject::connect(&features.waveform(), &WaveformState::waveformDataChanged, [&] { order.push_back("waveform"); });
    features.reset();
    EXPECT_EQ(order, (std::vector<std::string> {"meter", "waveform"}));
    EXPECT_FALSE(features.waveformData());
    // reset() clears the hold without calling back, so the count is still 1 from resetPeakHold().
    EXPECT_EQ(holds, 1);
    EXPECT_TRUE(features.onResetPeakHold());
}
