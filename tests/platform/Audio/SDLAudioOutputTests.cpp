/*
 * Runs the audio engine against SDL's disk and dummy drivers and checks what reaches the device.
 * The disk tests set SDL's environment variables, prepare an engine with one player, schedule sine
 * tones, wait for the completion callback, destroy the engine and then read the raw float file
 * back. The recordings are compared with the source by length, level, smoothness and, in the
 * volume test, sample by sample. The driver choice lives in the process environment, so each test
 * sets it before its engine is prepared or started.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Audio/AudioEngine.h"
#include "Platform/Audio/AudioPlayerNode.h"
#include "Platform/Audio/SDLAudioOutput.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Error.h"

using namespace platform::audio;

namespace {

AudioFormat floatFormat(double rate, std::uint32_t channels)
{
    return *AudioFormat::make(CommonFormat::pcmFormatFloat32, rate, channels, false);
}

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        // mkdtemp overwrites the X characters in place, so it needs a writable string rather than
        // a constant.
        std::string pattern = (std::filesystem::temp_directory_path() / "lumivex-sdl-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// An engine whose one player node plays into `file` through SDL's disk
// driver, prepared but not started.
struct DiskEngine {
    std::unique_ptr<AudioEngine> engine;
    std::shared_ptr<AudioPlayerNode> player;
};

DiskEngine prepareDiskEngine(const std::filesystem::path& file, const AudioFormat& format)
{
    // SDL picks its driver from the environment when its audio starts up, so both variables are
    // set before prepare. The last argument replaces whatever an earlier test left there.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    DiskEngine d {std::make_unique<AudioEngine>(std::make_shared<SDLAudioOutput>()), AudioPlayerNode::make()};
    d.engine->attach(d.player);
    d.engine->connect(d.player, d.engine->mainMixerNode(), format);
    d.engine->prepare();
    return d;
}

// A one-shot signal from a completion callback to the test's thread. The flag is kept under the
// mutex, so a completion that runs before wait is not lost. The object must outlive the callback
// that sets it.
struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    void set()
    {
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(mutex);
        // Returns false after 20 seconds, so a completion that never comes fails the test instead
        // of hanging it.
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
    }
};

TEST(SDLAudioOutputTest, DiskDriverPlaysAToneIntoAFileOfTheExpectedLength)
{
    TempDir dir;
    const auto file = dir.path / "output.raw";
    const AudioFormat mono = floatFormat(48000, 1);
    auto [engine, player] = prepareDiskEngine(file, mono);
    engine->start();
    ASSERT_TRUE(engine->isRunning());
    EXPECT_EQ(engine->outputFormat().sampleRate(), 48000);
    // The source is mono, yet the device side is stereo; the file is therefore read as pairs of
    // floats below.
    EXPECT_EQ(engine->outputFormat().channelCount(), 2u);

    const std::uint32_t toneFrames = 12000; // 0.25 s
    const double amplitude = 0.4;
    std::shared_ptr<PCMBuffer> tone = PCMBuffer::make(mono, toneFrames);
    tone->setFrameLength(toneFrames);
    // The phase offset of 0.5 makes the first sample about 0.19 instead of 0, so the first
    // non-zero sample in the file marks the tone's true start. The last sample is not 0 either.
    for (std::uint32_t i = 0; i < toneFrames; ++i)
        tone->floatChannelData()[0][i] = static_cast<float>(amplitude * std::sin(2 * M_PI * 440.0 * i / 48000.0 + 0.5));
    Done done;
    player->scheduleBuffer(tone, [&] { done.set(); });
    player->play();
    ASSERT_TRUE(done.wait());
    engine->stop();
    // The engine is destroyed before the file is read, so that its output no longer writes to it.
    engine.reset();

    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A stereo frame is two floats, and the file must hold whole frames only.
    ASSERT_EQ(bytes.size() % (2 * sizeof(float)), 0u);
    const std::size_t frames = bytes.size() / (2 * sizeof(float));
    std::vector<float> samples(frames * 2);
    std::memcpy(samples.data(), bytes.data(), bytes.size());

    std::int64_t first = -1;
    std::int64_t last = -1;
    double sum = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        // Only the first and last non-zero frames are kept, so a zero crossing inside the tone
        // does not shorten the measured length, and silence around it does not count.
        if (samples[2 * i] != 0.0f) {
            if (first < 0)
                first = static_cast<std::int64_t>(i);
            last = static_cast<std::int64_t>(i);
        }
        // A mono source reaches both channels unchanged and equal.
        EXPECT_EQ(samples[2 * i], samples[2 * i + 1]);
        sum += double(samples[2 * i]) * samples[2 * i];
    }
    ASSERT_GE(first, 0) << "the output file is silent";
    EXPECT_EQ(last - first + 1, toneFrames) << "the tone plays for exactly its length";
    // Silence adds nothing to the sum, so dividing by the tone's own length gives its level. The
    // 12000 frames are 110 whole periods of 440 Hz, for which a sine's RMS is its amplitude over
    // the square root of 2, here about 0.283.
    EXPECT_NEAR(std::sqrt(sum / toneFrames), amplitude / std::sqrt(2.0), 0.005);
}

// The player's way of feeding the graph: twelve reader-sized buffers queued,
// each consumed one replaced from a scheduling queue. The sound must come out
// whole, resampled to the device rate, without a gap.
TEST(SDLAudioOutputTest, TwelveQueuedBuffersRefilledFromCompletionsPlayWithoutGaps)
{
    TempDir dir;
    const auto file = dir.path / "stream.raw";
    const AudioFormat source = floatFormat(44100, 2);
    const double amplitude = 0.5;
    const std::uint32_t totalFrames = 44100; // one second
    const std::uint32_t chunk = 4096;

    auto [engine, player] = prepareDiskEngine(file, source);

    platform::DispatchQueue scheduling("audio.buffer.scheduling", platform::DispatchQueue::QoS::utility);
    std::uint32_t nextFrame = 0; // scheduling queue only
    Done done;
    // Schedules the next stretch of the tone, or does nothing once all frames are handed out. It
    // reads and advances nextFrame without a lock, which is why it has to run on the scheduling
    // queue.
    std::function<void()> scheduleNext = [&] {
        if (nextFrame >= totalFrames)
            return;
        // Ten full buffers cover 40960 frames, and the eleventh holds the remaining 3140.
        const std::uint32_t frames = std::min(chunk, totalFrames - nextFrame);
        std::shared_ptr<PCMBuffer> buffer = PCMBuffer::make(source, frames);
        buffer->setFrameLength(frames);
        // The phase follows the position in the whole stream, so the sine continues across buffer
        // borders. Adding c shifts the second channel by one radian, which makes the two channels
        // differ.
        for (std::uint32_t c = 0; c < 2; ++c)
            for (std::uint32_t i = 0; i < frames; ++i)
                buffer->floatChannelData()[c][i] = static_cast<float>(
                    amplitude * std::sin(2 * M_PI * 440.0 * (nextFrame + i) / 44100.0 + 0.5 + c));
        nextFrame += frames;
        const bool last = nextFrame >= totalFrames;
        // The flag is captured by value because it is gone when the completion runs; the other
        // captures are locals of the test, which outlive it.
        player->scheduleBuffer(buffer, [&, last] {
            if (last)
                done.set();
            else
                scheduling.async(scheduleNext);
        });
    };
    // Running the first calls on the queue keeps nextFrame on one thread. The call returns only
    // when they are finished, so the buffers are queued before playback starts.
    scheduling.sync([&] {
        for (int n = 0; n < 12; ++n)
            scheduleNext();
    });
    engine->start();
    player->play();
    ASSERT_TRUE(done.wait());
    engine.reset();

    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    const std::size_t frames = samples.size() / 2;
    std::int64_t first = -1;
    std::int64_t last = -1;
    // The threshold leaves out faint resampler output around the tone, which a test for non-zero
    // would count.
    for (std::size_t i = 0; i < frames; ++i)
        if (std::fabs(samples[2 * i]) > 0.02f) {
            if (first < 0)
                first = static_cast<std::int64_t>(i);
            last = static_cast<std::int64_t>(i);
        }
    ASSERT_GE(first, 0);
    // One second at 44100 Hz becomes 48000 frames at the device rate. The 64 frames of slack allow
    // for the resampler's edges and for the threshold.
    EXPECT_NEAR(static_cast<double>(last - first + 1), 48000.0, 64.0);
    // A gap or a repeated stretch shows as a jump far beyond the sine's slope.
    const double maxStep = amplitude * 2 * M_PI * 440.0 / 48000.0;
    double worst = 0;
    // The 64 frames at either end are skipped, since the onset and the end of the tone are steps
    // themselves.
    for (std::int64_t i = first + 64; i + 1 < last - 64; ++i)
        for (int c = 0; c < 2; ++c)
            worst = std::max(worst, double(std::fabs(samples[2 * (i + 1) + c] - samples[2 * i + c])));
    // The steepest step of the sine is about 0.0288 per frame, so with the 10 % margin a step of
    // 0.0317 or more fails.
    EXPECT_LT(worst, maxStep * 1.1);
}

// The volume is the listening level and reaches +10 dB: the device gets the
// programme scaled by it, each sample beyond full scale limited to full scale,
// while the tap the meters read keeps seeing the programme itself.
TEST(SDLAudioOutputTest, VolumeScalesWhatTheDeviceGetsUpToPlusTenDecibelsClippedAtFullScale)
{
    // A quiet tone, then a loud one that goes beyond full scale at +10 dB.
    const std::uint32_t toneFrames = 12000;
    // At a volume of 3.16 the quiet tone peaks near 0.63 and stays unclipped, while the loud one
    // would reach about 1.9 and must be limited.
    const double quiet = 0.2;
    const double loud = 0.6;
    const AudioFormat mono = floatFormat(48000, 1);
    std::shared_ptr<PCMBuffer> programme = PCMBuffer::make(mono, 2 * toneFrames);
    programme->setFrameLength(2 * toneFrames);
    for (std::uint32_t i = 0; i < 2 * toneFrames; ++i)
        programme->floatChannelData()[0][i] =
            static_cast<float>((i < toneFrames ? quiet : loud) * std::sin(2 * M_PI * 440.0 * i / 48000.0 + 0.5));
    const float* source = programme->floatChannelData()[0];
    // Positions and counts are in frames. A stride of 2 reads the first channel of the interleaved
    // file, and 1 reads the tap's single plane.
    const auto rms = [](const std::vector<float>& samples, std::size_t from, std::size_t count, std::size_t stride) {
        double sum = 0;
        for (std::size_t i = 0; i < count; ++i)
            sum += double(samples[(from + i) * stride]) * samples[(from + i) * stride];
        return std::sqrt(sum / double(count));
    };
    // The first frame of the programme in a recording: the tone starts at a
    // sample that is not 0.
    const auto start = [](const std::vector<float>& samples, std::size_t stride) -> std::int64_t {
        for (std::size_t i = 0; i * stride < samples.size(); ++i)
            if (samples[i * stride] != 0.0f)
                return static_cast<std::int64_t>(i);
        return -1;
    };

    struct Case {
        float volume;
        double decibelsOverUnity;
    };
    // Set by the volume 1 case, which must stay first in the list because the later cases divide
    // by it.
    double unityLevel = 0;
    // The gain in decibels is 20 * log10(volume): 3.1622777 gives 10 and 0.5 gives -6.0206. The
    // -1000 is never compared, as the muted case ends before the level check.
    for (const Case c : {Case {1.0f, 0.0}, Case {3.1622777f, 10.0}, Case {0.5f, -6.0206}, Case {0.0f, -1000}}) {
        SCOPED_TRACE(c.volume);
        TempDir dir;
        const auto file = dir.path / "output.raw";
        auto [engine, player] = prepareDiskEngine(file, mono);
        engine->start();
        engine->mainMixerNode()->setOutputVolume(c.volume);
        EXPECT_FLOAT_EQ(engine->mainMixerNode()->outputVolume(), c.volume);

        std::mutex mutex;
        std::condition_variable changed;
        std::vector<float> tapped;
        engine->mainMixerNode()->installTap(0, 1024, std::nullopt, [&](const PCMBuffer& buffer, const AudioTime&) {
            // The block may run on another thread while the test reads the samples, so both sides
            // take this mutex.
            std::lock_guard lock(mutex);
            tapped.insert(tapped.end(), buffer.floatChannelData()[0],
                          buffer.floatChannelData()[0] + buffer.frameLength());
            changed.notify_all();
        });
        Done done;
        player->scheduleBuffer(programme, [&] { done.set(); });
        player->play();
        ASSERT_TRUE(done.wait());
        {
            std::unique_lock lock(mutex);
            // The player's completion does not show that the tap has delivered everything, so this
            // waits separately. Leading silence is not counted: 24000 frames are needed from the
            // first non-zero one.
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] {
                const std::int64_t first = start(tapped, 1);
                return first >= 0 && tapped.size() >= static_cast<std::size_t>(first) + 2 * toneFrames;
            })) << "the tap never saw the whole programme";
        }
        engine->mainMixerNode()->removeTap(0); // its block writes to this iteration's locals
        engine.reset();

        // The meters read the programme at every volume.
        const std::int64_t tapStart = start(tapped, 1);
        // The expected levels do not depend on the case: even when muted, the tap must show about
        // 0.141 and 0.424.
        EXPECT_NEAR(rms(tapped, tapStart, toneFrames, 1), quiet / std::sqrt(2.0), 1e-3);
        EXPECT_NEAR(rms(tapped, tapStart + toneFrames, toneFrames, 1), loud / std::sqrt(2.0), 1e-3);

        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<float> written(bytes.size() / sizeof(float));
        std::memcpy(written.data(), bytes.data(), written.size() * sizeof(float));
        if (c.volume == 0.0f) {
            EXPECT_EQ(start(written, 2), -1) << "muted, the device gets silence";
            continue;
        }
        const std::int64_t first = start(written, 2);
        ASSERT_GE(first, 0) << "the output file is silent";
        // The file is interleaved stereo, so a frame count doubles to a float count. Checking it
        // first keeps the reads below in range.
        ASSERT_GE(written.size(), (static_cast<std::size_t>(first) + 2 * toneFrames) * 2);
        // Every sample is the programme's times the volume, limited to full scale.
        std::size_t clipped = 0;
        for (std::uint32_t i = 0; i < 2 * toneFrames; ++i) {
            const float expected = std::clamp(source[i] * c.volume, -1.0f, 1.0f);
            // The clamp yields exactly 1 or -1 for a limited sample, so an exact comparison is
            // enough to count them.
            clipped += std::fabs(expected) == 1.0f;
            for (int channel = 0; channel < 2; ++channel)
                ASSERT_NEAR(written[(first + i) * 2 + channel], expected, 1e-5f) << i << " " << channel;
        }
        EXPECT_EQ(clipped > 0, c.volume * loud > 1.0) << "only a level beyond full scale is clipped";
        // Only the quiet half is measured, because clipping would lower the level of the loud half
        // and spoil the decibel comparison.
        const double level = rms(written, first, toneFrames, 2);
        if (c.volume == 1.0f)
            unityLevel = level;
        EXPECT_NEAR(20 * std::log10(level / unityLevel), c.decibelsOverUnity, 0.01);
    }
}

TEST(SDLAudioOutputTest, DummyDriverConsumesScheduledBuffers)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    AudioEngine engine(std::make_shared<SDLAudioOutput>());
    auto player = AudioPlayerNode::make();
    engine.attach(player);
    const AudioFormat stereo = floatFormat(44100, 2);
    engine.connect(player, engine.mainMixerNode(), stereo);
    engine.start();
    std::shared_ptr<PCMBuffer> buffer = PCMBuffer::make(stereo, 2205);
    buffer->setFrameLength(2205);
    Done done;
    player->scheduleBuffer(buffer, [&] { done.set(); });
    player->play();
    EXPECT_TRUE(done.wait());
    auto time = player->lastRenderTime();
    ASSERT_TRUE(time);
    // The time is counted in the player's own 44100 Hz frames; 2205 of them are 50 ms, the length
    // of the buffer.
    EXPECT_GE(time->sampleTime, 2205);
    EXPECT_EQ(time->sampleRate, 44100);
}

TEST(SDLAudioOutputTest, StartThrowsWhenNoOutputCanBeOpened)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    AudioEngine engine(std::make_shared<SDLAudioOutput>());
    // A device that cannot be opened does not make prepare throw; the failure comes out at start.
    engine.prepare(); // only logs
    EXPECT_THROW(engine.start(), platform::PlatformError);
    EXPECT_FALSE(engine.isRunning());
    try {
        engine.start();
    } catch (const platform::PlatformError& error) {
        EXPECT_NE(error.localizedDescription().find("No audio output could be opened"), std::string::npos);
    }
}

} // namespace
