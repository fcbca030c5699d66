#pragma once

// A scripted engine, gated factories and a window fixture for the window
// state's tests.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThreadPool>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LumivexFeature/Models/AppState.h"
#include "LumivexFeature/Models/WindowEngine.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/SharedWorkers.h"
#include "Platform/Foundation/StopScope.h"
#include "Platform/Foundation/TimerFactory.h"
#include "Platform/Foundation/UserDefaults.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "tests/QVRMediaHolder/support/MediaHolderTestSupport.h"
#include "tests/support/GivenUp.h"

namespace apptest {

using namespace LumivexFeature;

// Blocks a worker until the test opens it; tells the test when it is reached.
class Gate {
public:
    explicit Gate(bool open = false) : open_(open) {}

    void pass()
    {
        std::unique_lock lock(mutex_);
        ++arrivals_;
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void close()
    {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    int arrivals() const
    {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool open_;
    int arrivals_ = 0;
};

// An engine that records what the window asks of it.
class FakeEngine final : public WindowEngine {
public:
    explicit FakeEngine(platform::Executor& executor) : executor_(executor) {}

    // Scripted answers.
    double time = 0;
    bool meteringEnabled = false;
    bool tapFails = false;
    bool stepSucceeds = true;
    // The picture rate steps move by; held steps and scrubs wait for the test
    // to answer them (answerStep / answerScrub) instead of being answered in
    // a later turn (steps) or at once with the requested time (scrubs).
    double frameRate = 25;
    bool holdSteps = false;
    bool holdScrubs = false;
    std::optional<ZOZEZizaz::FFmpegMediaInfo> info;
    bool hasFFmpegAudio = false;
    // Held, the first picture comes only when the test shows it
    // (showFirstPicture); otherwise it is there at once.
    bool holdFirstPicture = false;
    std::vector<std::function<void()>> firstPictureWaiters;
    // Held, seeks are carried out only when the test lands them (landSeeks).
    bool holdSeeks = false;
    std::vector<Completion> heldSeeks;

    // What happened.
    std::vector<std::string> calls;
    std::vector<platform::MediaTime> steps;
    std::vector<platform::MediaTime> scrubs;
    std::vector<int> stepCounts;
    std::vector<std::function<void(std::optional<double>)>> heldSteps;
    // Where each held step lands, counted as the engine counts: from the
    // frame on screen when no step is under way, else from where the one
    // before lands. answerStep shows them in turn.
    std::vector<double> heldStepTargets;
    std::size_t stepsAnswered = 0;
    std::vector<std::function<void(double)>> heldScrubs;
    std::vector<double> seeks;
    std::vector<double> preparedAt;
    std::vector<std::uint32_t> tapSizes;
    float volume = -1;
    bool looping = false;
    bool stopped = false;

    std::shared_ptr<WindowEngineEvents> events() const { return events_.lock(); }
    int count(const std::string& call) const
    {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }

    void setEvents(std::weak_ptr<WindowEngineEvents> events) override { events_ = std::move(events); }
    void play() override { calls.push_back("play"); }
    void pause(Completion completion) override
    {
        calls.push_back("pause");
        finish(std::move(completion));
    }
    void pauseForScrubbing(Completion completion) override
    {
        calls.push_back("pauseForScrubbing");
        finish(std::move(completion));
    }
    void seek(double seconds, Completion completion) override
    {
        calls.push_back("seek");
        seeks.push_back(seconds);
        if (holdSeeks) {
            heldSeeks.push_back(std::move(completion));
            return;
        }
        time = seconds;
        finish(std::move(completion));
    }
    // The held seeks are carried out, in order: the engine stands at the last.
    void landSeeks()
    {
        holdSeeks = false;
        if (!seeks.empty()) {
            time = seeks.back();
        }
        for (auto& completion : std::exchange(heldSeeks, {})) {
            finish(std::move(completion));
        }
    }
    // Shows the oldest held step not yet shown; false when there is none.
    bool answerStep()
    {
        if (stepsAnswered == heldSteps.size()) {
            return false;
        }
        time = heldStepTargets[stepsAnswered];
        heldSteps[stepsAnswered++](time);
        return true;
    }
    void stop() override
    {
        calls.push_back("stop");
        stopped = true;
    }
    void prepareForPlaybackAfterScrub(double seconds) override
    {
        calls.push_back("prepareForPlaybackAfterScrub");
        preparedAt.push_back(seconds);
    }
    double currentTime() const override { return time; }
    void setIsLooping(bool value) override { looping = value; }
    void setVolume(float value) override { volume = value; }
    bool isAudioMeteringEnabled() const override { return meteringEnabled; }
    void installAudioMeterTap(std::uint32_t bufferSize) override
    {
        tapSizes.push_back(bufferSize);
        if (tapFails) {
            throw platform::PlatformError("AudioMeterError", 3,
                                          {{std::string(platform::NSLocalizedDescriptionKey), std::string("no mixer")}});
        }
        meteringEnabled = true;
    }
    void resetPeakHold() override { calls.push_back("resetPeakHold"); }
    void resetClipCount() override { calls.push_back("resetClipCount"); }
    std::optional<ZOZEZizaz::FFmpegMediaInfo> ffmpegMediaInfo() const override { return info; }
    bool ffmpegHasAudio() const override { return hasFFmpegAudio; }
    bool stepToFrame(const platform::MediaTime& t) override
    {
        steps.push_back(t);
        if (stepSucceeds) {
            time = t.seconds();
        }
        return stepSucceeds;
    }
    void stepFrames(int count, std::function<void(std::optional<double>)> shown) override
    {
        stepCounts.push_back(count);
        if (holdSteps) {
            const bool chainAtRest = stepsAnswered == heldSteps.size();
            const double base = chainAtRest ? time : heldStepTargets.back();
            heldStepTargets.push_back(std::max(0.0, base + count / frameRate));
            heldSteps.push_back(std::move(shown));
            return;
        }
        executor_.post([this, count, shown = std::move(shown)] {
            if (!stepSucceeds) {
                shown(std::nullopt);
                return;
            }
            time = std::max(0.0, time + count / frameRate);
            shown(time);
        });
    }
    void scrubToTime(const platform::MediaTime& t, std::function<void(double)> shown) override
    {
        scrubs.push_back(t);
        if (holdScrubs) {
            heldScrubs.push_back(std::move(shown));
        } else if (shown) {
            shown(t.seconds());
        }
    }
    void cleanupScrubbing() override { calls.push_back("cleanupScrubbing"); }
    void buildKeyframeIndex() override { calls.push_back("buildKeyframeIndex"); }
    void whenFirstPictureShown(std::function<void()> shown) override
    {
        if (holdFirstPicture) {
            firstPictureWaiters.push_back(std::move(shown));
        } else {
            shown();
        }
    }
    void showFirstPicture()
    {
        holdFirstPicture = false;
        for (auto& waiter : std::exchange(firstPictureWaiters, {})) {
            waiter();
        }
    }
    std::shared_ptr<MediaPlayerEngine> mediaPlayerEngine() const override { return nullptr; }

private:
    void finish(Completion completion)
    {
        // The engine's completions come back in a later turn of the main thread.
        if (completion) {
            executor_.post(std::move(completion));
        }
    }

    platform::Executor& executor_;
    std::weak_ptr<WindowEngineEvents> events_;
};

// Makes fake engines; each creation can be held at a gate or fail.
class FakeEngineFactory final : public WindowEngineFactory {
public:
    explicit FakeEngineFactory(platform::Executor& executor) : executor_(executor) {}

    Gate gate {true};
    std::exception_ptr failure;
    std::optional<ZOZEZizaz::FFmpegMediaInfo> ffmpegInfo;
    bool ffmpegHasAudio = false;
    bool holdFirstPicture = false;  // for the engines made from now on
    // Each making then blocks in a read of its file that ends only when the
    // making is given up (or after a long bound), as a large file's would.
    std::atomic<bool> readsUntilStopped {false};
    std::atomic<int> readsBegun {0};
    std::atomic<int> readsStopped {0};

    std::shared_ptr<WindowEngine> makeEngine(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder) override
    {
        (void)holder;
        return make();
    }
    std::shared_ptr<WindowEngine> makeFFmpegEngine(const platform::Url& url) override
    {
        (void)url;
        auto engine = make();
        engine->info = ffmpegInfo;
        engine->hasFFmpegAudio = ffmpegHasAudio;
        return engine;
    }

    std::vector<std::shared_ptr<FakeEngine>> made() const
    {
        std::lock_guard lock(mutex_);
        return made_;
    }
    std::shared_ptr<FakeEngine> last() const
    {
        auto all = made();
        return all.empty() ? nullptr : all.back();
    }

private:
    std::shared_ptr<FakeEngine> make()
    {
        gate.pass();
        if (readsUntilStopped) {
            ++readsBegun;
            if (testsupport::blockUntilGivenUp()) {
                ++readsStopped;
            }
            platform::StopScope::throwIfStopRequested();
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        auto engine = std::make_shared<FakeEngine>(executor_);
        engine->holdFirstPicture = holdFirstPicture;
        std::lock_guard lock(mutex_);
        made_.push_back(engine);
        return engine;
    }

    platform::Executor& executor_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeEngine>> made_;
};

// A waveform source that answers at once (or at its gate) with a small waveform.
class FakeWaveformSource final : public WaveformAnalysisSource, public FFmpegWaveformSource {
public:
    Gate gate {true};
    std::atomic<int> calls {0};
    std::atomic<int> lastRate {0};

    QVRMediaHolder::WaveformData generateWaveform(const std::shared_ptr<QVRMediaHolder::MediaHolder>&,
                                                  int samplesPerSecond, const WaveformProgress& progress,
                                                  std::stop_token) override
    {
        return run(samplesPerSecond, progress);
    }
    QVRMediaHolder::WaveformData generateWaveform(const platform::Url&, int samplesPerSecond,
                                                  const WaveformProgress& progress, std::stop_token) override
    {
        return run(samplesPerSecond, progress);
    }

private:
    QVRMediaHolder::WaveformData run(int samplesPerSecond, const WaveformProgress& progress)
    {
        ++calls;
        lastRate = samplesPerSecond;
        gate.pass();
        progress(1.0);
        return QVRMediaHolder::WaveformData(samplesPerSecond, std::vector<float>(5, -0.5f),
                                            std::vector<float>(5, 0.5f), 1);
    }
};

inline std::string mediaPath(const std::string& name)
{
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

inline std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline ZOZEZizaz::FFmpegMediaInfo ffmpegInfo(const std::string& path, double duration,
                                             std::vector<double> videoRates, int audioTracks)
{
    std::vector<ZOZEZizaz::FFmpegVideoTrack> video;
    for (std::size_t i = 0; i < videoRates.size(); ++i) {
        video.emplace_back(static_cast<int>(i), ZOZEZizaz::FFmpegCodec("h264", "H.264"), 320, 240, videoRates[i],
                           std::nullopt, "yuv420p", false, std::nullopt, std::nullopt, std::nullopt,
                           ZOZEZizaz::ColorRange::unknown);
    }
    std::vector<ZOZEZizaz::FFmpegAudioTrack> audio;
    for (int i = 0; i < audioTracks; ++i) {
        audio.emplace_back(static_cast<int>(videoRates.size()) + i, ZOZEZizaz::FFmpegCodec("vorbis", "Vorbis"), 48000,
                           2, std::nullopt, std::nullopt, std::nullopt);
    }
    return ZOZEZizaz::FFmpegMediaInfo(platform::Url::fromFilePath(path), duration, "matroska,webm", std::move(video),
                                      std::move(audio), {});
}

// A holder made from a descriptor, without a file: video 12.55 s with audio
// at the given rate, or audio only, image or unknown media.
inline std::shared_ptr<QVRMediaHolder::MediaHolder> makeHolder(QVRMediaHolder::MediaType type, float fps = 25.0f)
{
    return std::make_shared<QVRMediaHolder::MediaHolder>(
        QVRMediaHolder::MediaID(), QVRMediaHolder::MediaLocator::filePath("/tmp/clip.mov"),
        mhtest::makeDescriptor(type, "clip.mov", "AVFoundation", fps),
        QVRMediaHolder::TimecodeExtractionResult::inferred(std::isfinite(fps) && fps > 0 ? fps : 30.0));
}

// One window with a manual executor, manual timers, fake engines and
// waveform sources, its debug log in a temporary folder and a fixed clock.
class Window {
public:
    Window()
        : dir_(std::filesystem::temp_directory_path() / ("appstate-" + std::to_string(::getpid()) + "-"
                                                          + std::to_string(counter()++)))
        , clock(0)
    {
        std::filesystem::create_directories(dir_);
        defaults = std::make_unique<platform::UserDefaults>((dir_ / "defaults.ini").string());
        logPath = (dir_ / "debug.log").string();
    }
    ~Window()
    {
        state.reset();
        // Work still running on the pool reports to this window's executor.
        platform::waitForWorkers();
        executor.runAll();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    AppState& make(AppState::HolderFactory holderFactory = {}, std::shared_ptr<ScrubCoordinating> coordinator = {})
    {
        state = std::make_unique<AppState>(environment(std::move(holderFactory), std::move(coordinator)));
        return *state;
    }

    // What make() builds the window with.
    AppState::Environment environment(AppState::HolderFactory holderFactory = {},
                                      std::shared_ptr<ScrubCoordinating> coordinator = {})
    {
        AppState::Environment env;
        env.mainExecutor = &executor;
        env.timers = &timers;
        env.engineFactory = factory;
        env.holderFactory = std::move(holderFactory);
        env.debugLogPath = logPath;
        env.clock = &clock;
        env.userDefaults = defaults.get();
        env.waveformAnalysis = waveforms;
        env.ffmpegWaveform = waveforms;
        env.coordinator = std::move(coordinator);
        return env;
    }

    // Runs queued main-thread work and Qt events until `done` holds.
    template <class Pred>
    bool pumpUntil(Pred done, int timeoutMs = 20000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!done()) {
            if (deadline.hasExpired()) {
                return false;
            }
            executor.runAll();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::yield();
        }
        return true;
    }

    // Loads a holder given directly (no file) and waits for the load to end.
    void loadHolder(std::shared_ptr<QVRMediaHolder::MediaHolder> holder)
    {
        nextHolder = std::move(holder);
        auto task = state->loadMedia(platform::Url::fromFilePath("/tmp/clip.mov"));
        ASSERT_TRUE(pumpUntil([&] { return task.isReady(); }));
        executor.runAll();
    }

    std::shared_ptr<FakeEngine> engine() const { return std::static_pointer_cast<FakeEngine>(state->windowEngine()); }
    std::vector<std::string> logLines() const { return readLines(logPath); }

    // A holder factory that hands out `nextHolder`.
    AppState::HolderFactory givenHolder()
    {
        return [this](const platform::Url&) { return nextHolder; };
    }

    platform::ManualExecutor executor;
    platform::ManualTimerFactory timers;
    std::shared_ptr<FakeEngineFactory> factory = std::make_shared<FakeEngineFactory>(executor);
    std::shared_ptr<FakeWaveformSource> waveforms = std::make_shared<FakeWaveformSource>();
    std::shared_ptr<QVRMediaHolder::MediaHolder> nextHolder;
    std::unique_ptr<AppState> state;
    std::string logPath;

private:
    static int& counter()
    {
        static int value = 0;
        return value;
    }
    std::filesystem::path dir_;

public:
    platform::ManualClock clock;
    std::unique_ptr<platform::UserDefaults> defaults;
};

} // namespace apptest
