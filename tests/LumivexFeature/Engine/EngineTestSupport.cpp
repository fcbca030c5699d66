/*
 * Gives the engine tests their shared tools: media holders built from files, a pump for the manual
 * executor, a recording delegate, a temporary directory and a harness. The harness joins an engine
 * to an executor, clock and output that move only when a test moves them. Its requests pass a
 * completion to the engine and pump the executor until that has run, so a test reads as a plain
 * sequence. Metering runs and a small WAV reader supply the data that results are compared with.
 */
#include "EngineTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "Platform/Media/Asset.h"
#include "QVRMediaHolder/Core/MediaDescriptor.h"

namespace enginetest {

std::string mediaPath(const std::string& name)
{
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

std::shared_ptr<const QVRMediaHolder::MediaHolder> holderFor(const std::string& path)
{
    // The descriptor a probe would give, from the file itself.
    using namespace QVRMediaHolder;
    auto asset = platform::media::Asset::make(path);
    const bool video = !asset->tracks(platform::media::MediaType::video).empty();
    std::vector<AudioTrackDescriptor> audio;
    std::int64_t index = 0;
    for (const auto& track : asset->tracks(platform::media::MediaType::audio)) {
        // The codec, the 48000 Hz rate and the two channels are fixed here and not read from the
        // track; only the index and the time range differ between tracks.
        audio.emplace_back(index, index, CodecInfo("lpcm", "PCM"), 48000, 2, std::nullopt, std::nullopt, std::nullopt,
                           track->timeRange(), std::nullopt);
        ++index;
    }
    MediaDescriptor descriptor(video ? MediaType::video : MediaType::audio,
                               ContainerInfo("WAVE", platform::Url::fromFilePath(path).pathExtension(), std::nullopt, false),
                               asset->duration(), 600, {}, std::move(audio), KeyframeHint::unknown, std::nullopt,
                               std::nullopt, std::nullopt, platform::Url::fromFilePath(path).lastPathComponent(),
                               "AVFoundation");
    return std::make_shared<MediaHolder>(MediaID(), MediaLocator::filePath(path), std::move(descriptor));
}

bool pumpUntil(platform::ManualExecutor& executor, const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        // The condition is tested before the deadline, so one that already holds gives true
        // without running any queued work.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Sleeps only when nothing was there to run, which gives the engine's own threads time to
        // queue more.
        if (executor.runAll() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void RecordingDelegate::engineDidFinishPlaying(LumivexFeature::MediaPlayerEngine&)
{
    // The callbacks and the read-outs share one mutex, so a test may poll while the engine reports
    // from another thread.
    std::lock_guard lock(mutex);
    ++finished;
}

void RecordingDelegate::engineDidUpdateTime(LumivexFeature::MediaPlayerEngine&, double time)
{
    std::lock_guard lock(mutex);
    times.push_back(time);
}

void RecordingDelegate::engineDidEncounterError(LumivexFeature::MediaPlayerEngine&,
                                                const LumivexFeature::MediaError& error)
{
    std::lock_guard lock(mutex);
    // Only the kind is kept, so tests compare kinds and not messages.
    errors.push_back(error.kind());
}

int RecordingDelegate::finishedCount() const
{
    std::lock_guard lock(mutex);
    return finished;
}

std::vector<LumivexFeature::MediaError::Kind> RecordingDelegate::errorKinds() const
{
    std::lock_guard lock(mutex);
    return errors;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "lumivex-engine-XXXXXX").string();
    // mkdtemp puts the unique name in place of the X characters in the buffer itself, so the
    // pattern has to be a writable string.
    path = mkdtemp(pattern.data());
}

TempDir::~TempDir()
{
    std::filesystem::remove_all(path);
}

Harness::~Harness()
{
    // Stopped first, as its owner in the window stops it: the work its
    // requests queued is over then, and the engine ends here, on this thread,
    // with its threads joined, not later on one of its own threads, racing
    // the end of the process.
    if (engine)
        engine->stop();
    // Without an engine, as after a make() that threw, the weak pointer has expired already and
    // the wait below ends at once.
    std::weak_ptr<LumivexFeature::MediaPlayerEngine> weak = engine;
    engine.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!weak.expired() && std::chrono::steady_clock::now() < deadline) {
        // Queued closures may own the engine, so they have to run before it can end; after 20 s
        // the wait is given up.
        executor.runAll();
        std::this_thread::yield();
    }
}

LumivexFeature::EngineEnvironment Harness::environment()
{
    LumivexFeature::EngineEnvironment env;
    // The environment takes plain addresses of the executor and the clock, which is why the
    // harness must outlive its engine.
    env.mainExecutor = &executor;
    env.hostClock = &clock;
    auto out = output;
    // The factory shares ownership of the harness's one output, so render() pulls from the same
    // object the engine plays into.
    env.audioOutputFactory = [out] { return out; };
    return env;
}

void Harness::make(const std::string& path, std::uint64_t drainWaitMs)
{
    LumivexFeature::EngineConfiguration configuration = LumivexFeature::EngineConfiguration::defaultConfiguration();
    configuration.displayLinkDrainWaitMs = drainWaitMs;
    engine = LumivexFeature::MediaPlayerEngine::make(holderFor(path), configuration, environment());
    // Set only once the engine is made, so the recorder hears nothing of what happens during the
    // making.
    engine->setDelegate(delegate);
}

void Harness::settle()
{
    // Transport requests run on the engine's transport thread: their turn
    // first, then what they queued for scheduling.
    bool done = false;
    engine->whenTransportDone([&] { done = true; });
    EXPECT_TRUE(pumpUntil(executor, [&] { return done; }));
    engine->bufferSchedulingQueue().sync([] {});
}

std::unique_ptr<platform::audio::PCMBuffer> Harness::render(std::uint32_t frames)
{
    return output->render(frames);
}

void Harness::play()
{
    bool done = false;
    engine->play([&] { done = true; });
    // The completion writes to a local by reference, so the wait must come before the return.
    // Pumping is needed because requests can pass through the main executor, which runs nowhere
    // else. A failed ASSERT leaves this helper only, not the test that called it.
    ASSERT_TRUE(pumpUntil(executor, [&] { return done; }));
}

void Harness::prepareForPlaybackAfterScrub(double seconds)
{
    bool done = false;
    engine->prepareForPlaybackAfterScrub(seconds, [&] { done = true; });
    ASSERT_TRUE(pumpUntil(executor, [&] { return done; }));
}

void Harness::pause()
{
    bool done = false;
    engine->pause([&] { done = true; });
    ASSERT_TRUE(pumpUntil(executor, [&] { return done; }));
}

void Harness::pauseForScrubbing()
{
    bool done = false;
    engine->pauseForScrubbing([&] { done = true; });
    ASSERT_TRUE(pumpUntil(executor, [&] { return done; }));
}

void Harness::seek(double seconds)
{
    bool done = false;
    engine->seek(seconds, [&] { done = true; });
    ASSERT_TRUE(pumpUntil(executor, [&] { return done; }));
}

namespace {

// Collects the readings under a lock, as they may arrive while another thread looks at them.
struct ReadingRecorder final : LumivexFeature::DozAudioMeterDelegate {
    std::mutex mutex;
    std::vector<QVRAudioMeter::MeterReadings> readings;

    void engineDidUpdateDozAudioMeter(LumivexFeature::MediaPlayerEngine&,
                                      const LumivexFeature::DozAudioMeterData& data) override
    {
        std::lock_guard lock(mutex);
        readings.push_back(data.readings);
    }
};

} // namespace

MeteredRun meterAtVolumes(Harness& h, const std::vector<float>& volumePerBuffer)
{
    MeteredRun run;
    // The engine holds meter delegates weakly, so this local is what keeps the recorder alive
    // during the run.
    auto recorder = std::make_shared<ReadingRecorder>();
    h.engine->setDozAudioMeterDelegate(recorder);
    // Set before playing as well, so the first buffer does not start from another volume.
    if (!volumePerBuffer.empty())
        h.engine->setVolume(volumePerBuffer.front());
    h.engine->play();
    h.settle();
    h.engine->installAudioMeterTap(1024);
    for (const float volume : volumePerBuffer) {
        h.engine->setVolume(volume);
        h.clock.advance(0.04);
        auto heard = h.render(1024);
        if (!heard) {
            ADD_FAILURE() << "nothing rendered";
            // The peaks then stay fewer than the volumes, which the size checks of the comparison
            // notice too.
            break;
        }
        float peak = 0;
        for (std::uint32_t c = 0; c < heard->format().channelCount(); ++c)
            for (std::uint32_t i = 0; i < heard->frameLength(); ++i)
                peak = std::max(peak, std::abs(heard->floatChannelData()[c][i]));
        run.heardPeaks.push_back(peak);
        h.settle();
        // Settling may have queued more for the main executor, so this pass delivers it before the
        // volume changes again.
        h.executor.runAll();
    }
    h.executor.runAll();
    h.engine->setDozAudioMeterDelegate(nullptr);
    std::lock_guard lock(recorder->mutex);
    run.readings = recorder->readings;
    return run;
}

void expectSameMeteringAtOtherVolumes(const MeteredRun& reference, const MeteredRun& run,
                                      const std::vector<float>& volumePerBuffer)
{
    // Equal sizes are required first, since the loops below index both runs with one counter.
    ASSERT_EQ(run.readings.size(), reference.readings.size());
    ASSERT_EQ(run.heardPeaks.size(), volumePerBuffer.size());
    ASSERT_EQ(reference.heardPeaks.size(), volumePerBuffer.size());
    for (std::size_t i = 0; i < run.readings.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& a = reference.readings[i];
        const auto& b = run.readings[i];
        for (const auto& [x, y] : {std::pair {a.left, b.left}, std::pair {a.right, b.right}}) {
            EXPECT_FLOAT_EQ(x.peakLevel, y.peakLevel);
            EXPECT_FLOAT_EQ(x.rmsLevel, y.rmsLevel);
            EXPECT_FLOAT_EQ(x.truePeakLevel, y.truePeakLevel);
            EXPECT_EQ(x.clipCount, y.clipCount);
        }
        EXPECT_FLOAT_EQ(a.stereoCorrelation, b.stereoCorrelation);
        EXPECT_FLOAT_EQ(a.lufsMomentary, b.lufsMomentary);
        EXPECT_FLOAT_EQ(a.lufsShortTerm, b.lufsShortTerm);
        EXPECT_FLOAT_EQ(a.lufsIntegrated, b.lufsIntegrated);
        EXPECT_FLOAT_EQ(a.loudnessRange, b.loudnessRange);
    }
    // Holds for a reference run made at volume 1: a reference peak of 0.5 at volume 0.25 must be
    // heard as 0.125.
    for (std::size_t i = 0; i < volumePerBuffer.size(); ++i)
        EXPECT_NEAR(run.heardPeaks[i], reference.heardPeaks[i] * volumePerBuffer[i], 1e-5f) << "buffer " << i;
}

std::vector<std::vector<float>> readWav16(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Find the "data" chunk.
    std::size_t pos = 12;
    std::uint32_t channels = 2;
    while (pos + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + pos + 4, 4);
        if (std::memcmp(bytes.data() + pos, "fmt ", 4) == 0) {
            std::uint16_t ch = 0;
            // The channel count follows the 2-byte format tag, hence 8 + 2 bytes into the chunk.
            std::memcpy(&ch, bytes.data() + pos + 10, 2);
            channels = ch;
        }
        if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
            // The stated size is capped by the bytes that are there, so a cut file gives fewer
            // frames. 384000 bytes in stereo make 384000 / 4 = 96000 frames.
            const std::size_t frames = std::min<std::size_t>(size, bytes.size() - pos - 8) / (2 * channels);
            std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
            for (std::size_t i = 0; i < frames; ++i)
                for (std::uint32_t c = 0; c < channels; ++c) {
                    std::int16_t s = 0;
                    std::memcpy(&s, bytes.data() + pos + 8 + (i * channels + c) * 2, 2);
                    // Maps -32768 to -1.0 and 16384 to 0.5.
                    out[c][i] = static_cast<float>(s) / 32768.0f;
                }
            return out;
        }
        // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    // No data chunk was found; the result then has no channels at all, so callers must not index
    // it.
    return {};
}

} // namespace enginetest
