/*
 * Checks how a waveform request made through AnalysisWaveformSource reaches MediaAnalysisService
 * and comes back as a result, a cancellation or an error. Two tests put an analyzer behind the
 * service that parks inside analyze until released, so a test can act while an analysis is
 * certainly running. Since generateWaveform blocks its caller until it has an answer, such a test
 * either releases beforehand or sends the request from another thread. The last test lets the real
 * analyzers fail.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "LumivexFeature/Models/States/AnalysisWaveformSource.h"
#include "Platform/Foundation/MediaTime.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "QVRMediaHolder/Services/MediaAnalysisError.h"
#include "QVRMediaHolder/Services/MediaAnalysisService.h"

using namespace QVRMediaHolder;

namespace {

// Reports 0.5, then waits until released, then answers one bucket.
class HeldWaveform : public WaveformAnalyzer {
public:
    WaveformData analyze(const std::shared_ptr<MediaHolder>&, std::int64_t samplesPerSecond,
                         const AnalysisProgress& progress, std::stop_token) const override
    {
        // The first report goes out before the mutex is taken, the second while it is held, so a
        // callback that called release at 1.0 would lock the same mutex twice on one thread.
        if (progress)
            progress(0.5);
        std::unique_lock lock(mutex_);
        ++calls_;
        // Waiters for the call and for the release share one condition variable, so notify_all is
        // needed to be sure the right one wakes.
        changed_.notify_all();
        // released_ is never reset, so a release that came first lets this wait pass at once. The
        // stop token is ignored, which keeps the analysis running after a stop.
        changed_.wait(lock, [&] { return released_; });
        if (progress)
            progress(1.0);
        // The rate is echoed back, so a result tells which request started the analysis.
        return WaveformData(samplesPerSecond, {-0.25f}, {0.5f}, 1);
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    void waitForCall()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return calls_ > 0; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int calls_ = 0;
    bool released_ = false;
};

// The path need not exist because HeldWaveform never looks at the holder; what counts is the one
// audio track in the descriptor.
std::shared_ptr<MediaHolder> audioHolder()
{
    std::vector<AudioTrackDescriptor> audio;
    audio.emplace_back(1, 0, CodecInfo("lpcm", "PCM"), 48000.0, 2, std::nullopt, std::nullopt, std::nullopt,
                       platform::MediaTimeRange::zero, std::nullopt);
    MediaDescriptor descriptor(MediaType::audio, ContainerInfo("wav", "wav", std::nullopt, false),
                               platform::MediaTime::fromSeconds(1, 600), 600, {}, std::move(audio),
                               KeyframeHint::unknown, std::nullopt, std::nullopt, std::nullopt, "a.wav", "test");
    return std::make_shared<MediaHolder>(MediaID(), MediaLocator::filePath("/nonexistent/a.wav"),
                                         std::move(descriptor));
}

} // namespace

TEST(AnalysisWaveformSourceTest, PassesTheRequestThroughAndForwardsProgress)
{
    auto analyzer = std::make_shared<HeldWaveform>();
    MediaAnalysisService service(analyzer, std::make_shared<PeakAnalyzer>(), std::make_shared<KeyframeIndexer>());
    LumivexFeature::AnalysisWaveformSource source(service);
    auto holder = audioHolder();

    std::mutex m;
    std::vector<double> reports;
    // Must come before the request: generateWaveform blocks this thread, and nobody else would
    // release the analyzer.
    analyzer->release();
    auto data = source.generateWaveform(holder, 100, [&](double p) {
        std::lock_guard lock(m);
        reports.push_back(p);
    }, {});
    EXPECT_EQ(data.samplesPerSecond(), 100);
    EXPECT_EQ(data.minSamples(), std::vector<float> {-0.25f});
    EXPECT_EQ(reports, (std::vector<double> {0.5, 1.0}));
    // Stored in the item's store like every service result.
    ASSERT_TRUE(holder->getWaveform());
    EXPECT_FALSE(holder->store()->isTaskPending(AnalysisType::waveform));
}

TEST(AnalysisWaveformSourceTest, StopEndsTheWaitButNotTheAnalysis)
{
    auto analyzer = std::make_shared<HeldWaveform>();
    MediaAnalysisService service(analyzer, std::make_shared<PeakAnalyzer>(), std::make_shared<KeyframeIndexer>());
    LumivexFeature::AnalysisWaveformSource source(service);
    auto holder = audioHolder();

    std::stop_source stop;
    auto waiting = std::async(std::launch::async,
                              [&] { return source.generateWaveform(holder, 20, {}, stop.get_token()); });
    // Without this the stop could arrive before the analyzer was entered, and the check for a
    // running analysis would depend on timing.
    analyzer->waitForCall();
    stop.request_stop();
    EXPECT_THROW(waiting.get(), CancellationError);
    EXPECT_TRUE(service.isAnalyzing(holder));
    // The next request joins the analysis still running: its result has the first rate.
    auto next = std::async(std::launch::async, [&] { return source.generateWaveform(holder, 100, {}, {}); });
    // The second request must be waiting before the release, or the first analysis could finish
    // without it and the rate would no longer prove a join.
    while (service.waitingRequests(holder, AnalysisType::waveform) < 1)
        std::this_thread::yield();
    analyzer->release();
    // 20 is the rate of the stopped request; an analysis of its own would have answered 100.
    EXPECT_EQ(next.get().samplesPerSecond(), 20);
}

TEST(AnalysisWaveformSourceTest, MissingAudioFailsWithTheServicesError)
{
    // The real analyzers behind the shared service: a video-less, audio-less item.
    LumivexFeature::AnalysisWaveformSource source;
    MediaDescriptor none(MediaType::unknown, ContainerInfo("x", "x", std::nullopt, false), platform::MediaTime::zero,
                         600, {}, {}, KeyframeHint::unknown, std::nullopt, std::nullopt, std::nullopt, "x", "test");
    auto holder = std::make_shared<MediaHolder>(MediaID(), MediaLocator::filePath("/nonexistent/x"), std::move(none));
    // A plain EXPECT_THROW could not look at the kind. The path does not exist either, so the kind
    // shows that the missing track is what gets reported.
    try {
        source.generateWaveform(holder, 20, {}, {});
        FAIL();
    } catch (const MediaAnalysisError& e) {
        EXPECT_EQ(e.kind(), MediaAnalysisError::Kind::noAudioTrack);
    }
}
