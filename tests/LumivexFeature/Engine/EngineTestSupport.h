#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "Platform/Audio/ManualAudioOutput.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Executor.h"

namespace enginetest {

std::string mediaPath(const std::string& name);
std::shared_ptr<const QVRMediaHolder::MediaHolder> holderFor(const std::string& path);

// Runs the executor until the condition holds (false after 20 s).
bool pumpUntil(platform::ManualExecutor& executor, const std::function<bool()>& condition);

struct RecordingDelegate final : LumivexFeature::MediaPlayerEngineDelegate {
    mutable std::mutex mutex;
    int finished = 0;
    std::vector<LumivexFeature::MediaError::Kind> errors;
    std::vector<double> times;

    void engineDidFinishPlaying(LumivexFeature::MediaPlayerEngine&) override;
    void engineDidUpdateTime(LumivexFeature::MediaPlayerEngine&, double time) override;
    void engineDidEncounterError(LumivexFeature::MediaPlayerEngine&, const LumivexFeature::MediaError& error) override;
    int finishedCount() const;
    std::vector<LumivexFeature::MediaError::Kind> errorKinds() const;
};

struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
};

// An engine on a manual executor, manual clock and manual audio output.
struct Harness {
    platform::ManualExecutor executor;
    platform::ManualClock clock {100.0};
    std::shared_ptr<platform::audio::ManualAudioOutput> output = std::make_shared<platform::audio::ManualAudioOutput>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<LumivexFeature::MediaPlayerEngine> engine;

    // Releases the engine and waits until queued work holding it is done,
    // so the executor, clock and output outlive it.
    ~Harness();
    LumivexFeature::EngineEnvironment environment();
    void make(const std::string& path, std::uint64_t drainWaitMs = 0);
    // Waits until the transport requests and the scheduling queue have done
    // what was asked of them before.
    void settle();
    // Renders frames (the completions of consumed buffers have run then).
    std::unique_ptr<platform::audio::PCMBuffer> render(std::uint32_t frames);
    // Each request returns once the engine's transport has carried it out.
    void play();
    void pause();
    void pauseForScrubbing();
    void seek(double seconds);
    void prepareForPlaybackAfterScrub(double seconds);
};

// One metered run of the harness's engine: it plays with the meter tap
// installed; before each 1024-frame buffer the volume is set to the next
// value of `volumePerBuffer`, and the clock moves on by 0.04 s so that every
// buffer's reading is handed on. Gives the readings and, per buffer, the
// largest magnitude that was heard.
struct MeteredRun {
    std::vector<QVRAudioMeter::MeterReadings> readings;
    std::vector<float> heardPeaks;
};
MeteredRun meterAtVolumes(Harness& harness, const std::vector<float>& volumePerBuffer);
// Checks that `run` metered what `reference` metered, buffer by buffer (levels,
// true peak, clips, correlation and loudness; the hold follows the clock), and
// that what was heard is the reference's sound scaled by each buffer's volume.
void expectSameMeteringAtOtherVolumes(const MeteredRun& reference, const MeteredRun& run,
                                      const std::vector<float>& volumePerBuffer);

// The file's samples as float, de-interleaved per channel.
std::vector<std::vector<float>> readWav16(const std::string& path);

} // namespace enginetest
