#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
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
        std::string pattern = (std::filesystem::temp_directory_path() / "lumivex-sdl-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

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
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
    }
};

TEST(SDLAudioOutputTest, DiskDriverPlaysAToneIntoAFileOfTheExpectedLength)
{
    TempDir dir;
    const auto file = dir.path / "output.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);

    auto engine = std::make_unique<AudioEngine>(std::make_shared<SDLAudioOutput>());
    auto player = AudioPlayerNode::make();
    engine->attach(player);
    const AudioFormat mono = floatFormat(48000, 1);
    engine->connect(player, engine->mainMixerNode(), mono);
    engine->prepare();
    engine->start();
    ASSERT_TRUE(engine->isRunning());
    EXPECT_EQ(engine->outputFormat().sampleRate(), 48000);
    EXPECT_EQ(engine->outputFormat().channelCount(), 2u);

    const std::uint32_t toneFrames = 12000; // 0.25 s
    const double amplitude = 0.4;
    std::shared_ptr<PCMBuffer> tone = PCMBuffer::make(mono, toneFrames);
    tone->setFrameLength(toneFrames);
    for (std::uint32_t i = 0; i < toneFrames; ++i)
        tone->floatChannelData()[0][i] = static_cast<float>(amplitude * std::sin(2 * M_PI * 440.0 * i / 48000.0 + 0.5));
    Done done;
    player->scheduleBuffer(tone, [&] { done.set(); });
    player->play();
    ASSERT_TRUE(done.wait());
    engine->stop();
    engine.reset();

    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size() % (2 * sizeof(float)), 0u);
    const std::size_t frames = bytes.size() / (2 * sizeof(float));
    std::vector<float> samples(frames * 2);
    std::memcpy(samples.data(), bytes.data(), bytes.size());

    std::int64_t first = -1;
    std::int64_t last = -1;
    double sum = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        if (samples[2 * i] != 0.0f) {
            if (first < 0)
                first = static_cast<std::int64_t>(i);
            last = static_cast<std::int64_t>(i);
        }
        EXPECT_EQ(samples[2 * i], samples[2 * i + 1]);
        sum += double(samples[2 * i]) * samples[2 * i];
    }
    ASSERT_GE(first, 0) << "the output file is silent";
    EXPECT_EQ(last - first + 1, toneFrames) << "the tone plays for exactly its length";
    EXPECT_NEAR(std::sqrt(sum / toneFrames), amplitude / std::sqrt(2.0), 0.005);
}

// The player's way of feeding the graph: twelve reader-sized buffers queued,
// each consumed one replaced from a scheduling queue. The sound must come out
// whole, resampled to the device rate, without a gap.
TEST(SDLAudioOutputTest, TwelveQueuedBuffersRefilledFromCompletionsPlayWithoutGaps)
{
    TempDir dir;
    const auto file = dir.path / "stream.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);

    const AudioFormat source = floatFormat(44100, 2);
    const double amplitude = 0.5;
    const std::uint32_t totalFrames = 44100; // one second
    const std::uint32_t chunk = 4096;

    auto engine = std::make_unique<AudioEngine>(std::make_shared<SDLAudioOutput>());
    auto player = AudioPlayerNode::make();
    engine->attach(player);
    engine->connect(player, engine->mainMixerNode(), source);
    engine->prepare();

    platform::DispatchQueue scheduling("audio.buffer.scheduling", platform::DispatchQueue::QoS::utility);
    std::uint32_t nextFrame = 0; // scheduling queue only
    Done done;
    std::function<void()> scheduleNext = [&] {
        if (nextFrame >= totalFrames)
            return;
        const std::uint32_t frames = std::min(chunk, totalFrames - nextFrame);
        std::shared_ptr<PCMBuffer> buffer = PCMBuffer::make(source, frames);
        buffer->setFrameLength(frames);
        for (std::uint32_t c = 0; c < 2; ++c)
            for (std::uint32_t i = 0; i < frames; ++i)
                buffer->floatChannelData()[c][i] = static_cast<float>(
                    amplitude * std::sin(2 * M_PI * 440.0 * (nextFrame + i) / 44100.0 + 0.5 + c));
        nextFrame += frames;
        const bool last = nextFrame >= totalFrames;
        player->scheduleBuffer(buffer, [&, last] {
            if (last)
                done.set();
            else
                scheduling.async(scheduleNext);
        });
    };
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
    for (std::size_t i = 0; i < frames; ++i)
        if (std::fabs(samples[2 * i]) > 0.02f) {
            if (first < 0)
                first = static_cast<std::int64_t>(i);
            last = static_cast<std::int64_t>(i);
        }
    ASSERT_GE(first, 0);
    EXPECT_NEAR(static_cast<double>(last - first + 1), 48000.0, 64.0);
    // A gap or a repeated stretch shows as a jump far beyond the sine's slope.
    const double maxStep = amplitude * 2 * M_PI * 440.0 / 48000.0;
    double worst = 0;
    for (std::int64_t i = first + 64; i + 1 < last - 64; ++i)
        for (int c = 0; c < 2; ++c)
            worst = std::max(worst, double(std::fabs(samples[2 * (i + 1) + c] - samples[2 * i + c])));
    EXPECT_LT(worst, maxStep * 1.1);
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
    EXPECT_GE(time->sampleTime, 2205);
    EXPECT_EQ(time->sampleRate, 44100);
}

TEST(SDLAudioOutputTest, StartThrowsWhenNoOutputCanBeOpened)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    AudioEngine engine(std::make_shared<SDLAudioOutput>());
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
