/*
 * Checks the audio graph of player, time pitch and main mixer by rendering it by hand: a manual
 * output returns the rendered block, so a test knows exactly how many frames have passed. The
 * fixture attaches the nodes, connectChain wires them and starts the engine, and a typical test
 * then schedules buffers, plays, renders and compares samples, times and completions. Completion
 * handlers and tap blocks run on threads of their own, so the log and the tap records are guarded
 * by mutexes. The last test stands outside the fixture and covers the default output factory.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Audio/AudioEngine.h"
#include "Platform/Audio/AudioPlayerNode.h"
#include "Platform/Audio/AudioUnitTimePitch.h"
#include "Platform/Audio/ManualAudioOutput.h"
#include "Platform/Foundation/Error.h"

using namespace platform::audio;

namespace {

// The optional from make is dereferenced unchecked, so callers must pass a positive finite rate
// and at least one channel. The graph rules test relies on 1e9 Hz and 65 channels still giving a
// format here, so that connect is what refuses them.
AudioFormat floatFormat(double rate, std::uint32_t channels)
{
    return *AudioFormat::make(CommonFormat::pcmFormatFloat32, rate, channels, false);
}

// A buffer whose sample at frame i of channel c is value(i, c).
template <typename F>
std::shared_ptr<PCMBuffer> makeBuffer(const AudioFormat& format, std::uint32_t frames, F value)
{
    std::shared_ptr<PCMBuffer> buffer = PCMBuffer::make(format, frames);
    buffer->setFrameLength(frames);
    // Indexes one array per channel, which fits the deinterleaved layout that floatFormat asks
    // for.
    for (std::uint32_t c = 0; c < format.channelCount(); ++c)
        for (std::uint32_t i = 0; i < frames; ++i)
            buffer->floatChannelData()[c][i] = value(i, c);
    return buffer;
}

// A Linux thread name takes at most 16 bytes with its terminator, so 32 are enough. The zeroed
// array gives an empty string if the call writes nothing.
std::string currentThreadName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Records completions: their order and the thread they ran on.
struct CompletionLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> order;
    std::vector<std::string> threads;

    // The handler keeps a bare pointer to this log, so the log must outlive the buffers scheduled
    // with it. Index and thread name are pushed under one lock, so entry n of both vectors belongs
    // to the same completion.
    AudioPlayerNode::CompletionHandler handler(int index)
    {
        return [this, index] {
            std::lock_guard lock(mutex);
            order.push_back(index);
            threads.push_back(currentThreadName());
            changed.notify_all();
        };
    }
    // Does not wait: a test that calls this right after a render relies on the handlers having run
    // by the time render returns.
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return order.size();
    }
    // Waits up to ten seconds for at least n completions and returns false on timeout. The
    // predicate is checked before sleeping, so completions that came before the call count too.
    // Needed after stop() or the engine's end, where no render follows to wait on.
    bool waitFor(std::size_t n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return order.size() >= n; });
    }
};

// Gives a test a fresh engine with the player and the time-pitch unit attached but not connected.
// Members are destroyed in reverse order, so the log goes last. Tests that loop over cases call
// SetUp() again, which replaces everything here except the log.
class AudioEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        output = std::make_shared<ManualAudioOutput>();
        engine = std::make_unique<AudioEngine>(output);
        player = AudioPlayerNode::make();
        timePitch = AudioUnitTimePitch::make();
        engine->attach(player);
        engine->attach(timePitch);
    }
    // Uses one format for both connections; the mixer converts from it to its own output rate and
    // channels. The engine runs on return, but the player stays silent until a test calls play().
    void connectChain(const AudioFormat& format)
    {
        engine->connect(player, timePitch, format);
        engine->connect(timePitch, engine->mainMixerNode(), format);
        engine->prepare();
        engine->start();
    }

    CompletionLog log; // outlives the engine, whose completions write to it
    std::shared_ptr<ManualAudioOutput> output;
    std::unique_ptr<AudioEngine> engine;
    std::shared_ptr<AudioPlayerNode> player;
    std::shared_ptr<AudioUnitTimePitch> timePitch;
};

TEST_F(AudioEngineTest, TwelveBuffersCompleteInOrderOnTheCompletionThreadAfterTheirLastFrame)
{
    const AudioFormat format = floatFormat(48000, 2);
    connectChain(format);
    for (int index = 0; index < 12; ++index)
        player->scheduleBuffer(makeBuffer(format, 1000, [&](auto i, auto c) { return index * 0.05f + i * 1e-5f + c * 0.001f; }),
                               AudioPlayerNode::CompletionCallbackType::dataConsumed, log.handler(index));
    player->play();

    // One frame short of the first buffer's 1000, so no handler may have run yet; the single frame
    // rendered next completes it.
    auto first = output->render(999);
    ASSERT_TRUE(first);
    EXPECT_EQ(log.count(), 0u) << "a buffer completes only once its last frame is consumed";
    auto second = output->render(1);
    EXPECT_EQ(log.count(), 1u);

    // The rest in odd render sizes; the output carries each buffer's samples
    // untouched through the time-pitch unit and the mixer.
    std::vector<float> left;
    for (std::uint32_t i = 0; i < 999; ++i)
        left.push_back(first->floatChannelData()[0][i]);
    left.push_back(second->floatChannelData()[0][0]);
    std::uint32_t rendered = 1000;
    // The sizes add up to 11000, which with the first 1000 uses up the twelve buffers exactly. The
    // renders end at frames 1777, 5873, 5874, 10874 and 12000, so apart from the last one they end
    // in the middle of a buffer.
    for (std::uint32_t size : {777u, 4096u, 1u, 5000u, 1126u}) {
        auto chunk = output->render(size);
        for (std::uint32_t i = 0; i < size; ++i)
            left.push_back(chunk->floatChannelData()[0][i]);
        rendered += size;
    }
    ASSERT_EQ(rendered, 12000u);
    ASSERT_EQ(log.count(), 12u);
    // The log is read without its lock from here on: the twelve handlers have run, so nothing
    // writes to it any more.
    for (int index = 0; index < 12; ++index) {
        EXPECT_EQ(log.order[index], index);
        EXPECT_EQ(log.threads[index], "AudioCompletion");
        // First, middle and last frame, to catch a shift at either edge. Frame 500 of buffer 3 is
        // left[3500] and must equal 0.15 + 0.005. The comparison is exact because the chain must
        // not alter a sample.
        for (std::uint32_t i : {0u, 500u, 999u})
            EXPECT_EQ(left[index * 1000 + i], index * 0.05f + i * 1e-5f) << "buffer " << index << " frame " << i;
    }
    // The queue is empty but the player still plays, so the output is silence and not a missing
    // buffer.
    auto silence = output->render(10);
    EXPECT_EQ(silence->floatChannelData()[1][5], 0.0f);
}

TEST_F(AudioEngineTest, StopFlushesWaitingBuffersAndFiresTheirHandlersInOrder)
{
    const AudioFormat format = floatFormat(48000, 2);
    connectChain(format);
    for (int index = 0; index < 12; ++index)
        player->scheduleBuffer(makeBuffer(format, 1000, [](auto, auto) { return 0.25f; }), log.handler(index));

    // Stopped: the buffers wait, nothing is consumed.
    auto quiet = output->render(3000);
    EXPECT_EQ(quiet->floatChannelData()[0][100], 0.0f);
    EXPECT_EQ(log.count(), 0u);

    player->play();
    // 2500 frames use up two buffers and half of the third, so two handlers have run. Frame 2499
    // comes from the third buffer.
    auto playing = output->render(2500);
    EXPECT_EQ(playing->floatChannelData()[0][2499], 0.25f);
    EXPECT_EQ(log.count(), 2u);

    // Flushes ten buffers, the half-played third among them, and their handlers must follow the
    // first two in scheduling order.
    player->stop();
    EXPECT_FALSE(player->isPlaying());
    ASSERT_TRUE(log.waitFor(12));
    std::lock_guard lock(log.mutex);
    for (int index = 0; index < 12; ++index) {
        EXPECT_EQ(log.order[index], index);
        EXPECT_EQ(log.threads[index], "AudioCompletion");
    }
}

TEST_F(AudioEngineTest, PlayerTimeCountsFramesRenderedSincePlay)
{
    const AudioFormat format = floatFormat(48000, 2);
    connectChain(format);
    output->render(700);
    auto before = player->lastRenderTime();
    ASSERT_TRUE(before);
    EXPECT_FALSE(player->playerTime(*before)) << "no player time while stopped";

    player->play();
    output->render(1500);
    auto now = player->lastRenderTime();
    ASSERT_TRUE(now);
    // The node's clock runs on while the player is stopped: 700 frames before play() and 1500
    // after it make 2200. The player's own time leaves out the first 700.
    EXPECT_EQ(now->sampleTime, 2200);
    auto playerTime = player->playerTime(*now);
    ASSERT_TRUE(playerTime);
    EXPECT_EQ(playerTime->sampleTime, 1500) << "frames rendered since play(), with or without data";
    EXPECT_EQ(playerTime->sampleRate, 48000);

    // Stopping and playing again moves the player's zero to the current node time, so the next 100
    // frames read as 100 although the node is at 2300.
    player->stop();
    player->play();
    output->render(100);
    EXPECT_EQ(player->playerTime(*player->lastRenderTime())->sampleTime, 100);
}

// The heard time counts what the player took from its buffers since play():
// silence while its queue is empty does not move it, and each play starts
// it again from zero. Nothing while the player does not play.
TEST_F(AudioEngineTest, HeardTimeCountsThePlayersBuffersSincePlay)
{
    const AudioFormat format = floatFormat(48000, 2);
    connectChain(format);
    EXPECT_FALSE(engine->heardTime(*player)) << "not playing";
    player->scheduleBuffer(makeBuffer(format, 1200, [](std::uint32_t, std::uint32_t) { return 0.1f; }));
    player->play();
    EXPECT_EQ(engine->heardTime(*player), 0.0) << "nothing rendered yet";

    struct Step {
        std::uint32_t render;
        std::uint32_t schedule;  // frames queued after the render
        double heard;
        bool starved;            // the render ran out of buffers
    };
    // The heard time is the number of frames taken so far over 48000. The first render takes 480,
    // or 0.01 s. The second asks for 960 but finds 720, which makes 1200, or 0.025 s. Once the
    // 2400-frame buffer is queued, 960 more make 2160, or 0.045 s.
    const Step steps[] = {
        {480, 0, 0.01, false},      // from the buffer
        {960, 0, 0.025, true},      // the buffer ends in this render: silence after it does not count
        {4800, 0, 0.025, true},     // starved
        {240, 2400, 0.025, true},   // still starved during this render; a buffer comes after it
        {960, 0, 0.045, false},
    };
    for (const auto& step : steps) {
        output->render(step.render);
        if (step.schedule)
            player->scheduleBuffer(makeBuffer(format, step.schedule, [](std::uint32_t, std::uint32_t) { return 0.1f; }));
        ASSERT_TRUE(engine->heardTime(*player));
        EXPECT_NEAR(*engine->heardTime(*player), step.heard, 1e-9) << "after rendering " << step.render;
        EXPECT_EQ(player->playedPosition()->starved, step.starved) << "after rendering " << step.render;
    }

    // 1440 frames of the last buffer are still unplayed here. The stop drops them, so the next
    // play reads 480 / 48000 = 0.01 from the new buffer alone.
    player->stop();
    EXPECT_FALSE(engine->heardTime(*player)) << "stopped";
    player->scheduleBuffer(makeBuffer(format, 960, [](std::uint32_t, std::uint32_t) { return 0.1f; }));
    player->play();
    output->render(480);
    EXPECT_NEAR(*engine->heardTime(*player), 0.01, 1e-9) << "a new play starts from zero";
    engine->stop();
    EXPECT_FALSE(engine->heardTime(*player)) << "the engine does not run";
}

TEST_F(AudioEngineTest, MonoAt44100ComesOutAsStereoAt48000WithItsLengthAndLevel)
{
    const AudioFormat mono = floatFormat(44100, 1);
    connectChain(mono);
    ASSERT_EQ(engine->mainMixerNode()->outputFormat(0)->sampleRate(), 48000);
    const double amplitude = 0.5;
    const std::uint32_t frames = 4410; // 0.1 s
    player->scheduleBuffer(makeBuffer(mono, frames, [&](auto i, auto) {
                               return static_cast<float>(amplitude * std::sin(2 * M_PI * 1000.0 * i / 44100.0 + 0.3));
                           }),
                           log.handler(0));
    player->play();
    // 9600 frames are 0.2 s, twice the length of the sound, which leaves room for a delay in the
    // rate conversion and for the silence after the end.
    auto out = output->render(9600);
    ASSERT_TRUE(out);
    EXPECT_EQ(log.count(), 1u);

    const float* left = out->floatChannelData()[0];
    const float* right = out->floatChannelData()[1];
    // The sound is measured from its first to its last sample above 0.01, so the sine's zero
    // crossings in between do not matter. The phase of 0.3 makes the source start at about 0.15,
    // well over that threshold.
    std::int64_t firstLoud = -1;
    std::int64_t lastLoud = -1;
    for (std::uint32_t i = 0; i < 9600; ++i) {
        EXPECT_FLOAT_EQ(left[i], right[i]);
        if (std::fabs(left[i]) > 0.01f) {
            if (firstLoud < 0)
                firstLoud = i;
            lastLoud = i;
        }
    }
    ASSERT_GE(firstLoud, 0);
    // 4410 frames at 44100 Hz become 4800 at 48000 Hz; the 40 frames of tolerance allow for the
    // converter's soft edges.
    const std::int64_t length = lastLoud - firstLoud + 1;
    EXPECT_NEAR(static_cast<double>(length), 4800.0, 40.0) << "0.1 s at 48 kHz";

    double sum = 0;
    std::uint32_t count = 0;
    // Leaves out 200 frames at both ends, where the conversion may fade in or out. The rest spans
    // about 90 periods of 48 frames, so a part period hardly changes the mean. The expected level
    // is 0.5 / sqrt(2), about 0.354; a mix that took 3 dB off a mono source would give about 0.25.
    for (std::int64_t i = firstLoud + 200; i < lastLoud - 200; ++i, ++count)
        sum += double(left[i]) * left[i];
    EXPECT_NEAR(std::sqrt(sum / count), amplitude / std::sqrt(2.0), 0.01) << "mono plays at its own level on each side";
}

// Counts without a standard speaker layout are discrete tracks: the first two
// reach the speakers as they are, whatever the source rate.
TEST_F(AudioEngineTest, DiscreteTracksWithoutASpeakerLayoutPlayTheirFirstTwoChannels)
{
    for (const auto& [channels, rate] : std::vector<std::pair<std::uint32_t, double>> {
             {9, 48000}, {10, 48000}, {12, 44100}, {32, 48000}}) {
        SCOPED_TRACE(channels);
        // Starts afresh for each case: only 2048 output frames are rendered, so the previous
        // player still holds part of its 4800-frame buffer.
        SetUp();
        const AudioFormat format = floatFormat(rate, channels);
        ASSERT_NO_THROW(connectChain(format));
        // Channel c carries 0.05 * (c + 1), so the levels tell the channels apart: 0.05 and 0.10
        // are expected, and a share of the third channel's 0.15 mixed into a side would show.
        player->scheduleBuffer(makeBuffer(format, 4800, [](auto, auto c) { return 0.05f * static_cast<float>(c + 1); }));
        player->play();
        auto out = output->render(2048);
        ASSERT_TRUE(out);
        // Frame 1000 lies well past the start, where the 44100 Hz case may still be settling in
        // its rate conversion.
        EXPECT_NEAR(out->floatChannelData()[0][1000], 0.05f, 1e-4f);
        EXPECT_NEAR(out->floatChannelData()[1][1000], 0.10f, 1e-4f);
    }
}

TEST_F(AudioEngineTest, MixerSumsItsInputs)
{
    const AudioFormat stereo = floatFormat(48000, 2);
    const AudioFormat mono = floatFormat(48000, 1);
    connectChain(stereo);
    auto second = AudioPlayerNode::make();
    engine->attach(second);
    // No bus is named: the chain already holds input 0, so this connection lands on input 1.
    engine->connect(second, engine->mainMixerNode(), mono);
    EXPECT_EQ(engine->mainMixerNode()->inputFormat(1)->channelCount(), 1u) << "the next free input bus";
    player->scheduleBuffer(makeBuffer(stereo, 256, [](auto, auto c) { return c == 0 ? 0.25f : -0.25f; }));
    second->scheduleBuffer(makeBuffer(mono, 256, [](auto, auto) { return 0.5f; }));
    player->play();
    second->play();
    auto out = output->render(256);
    // The mono source goes to both sides at full level: 0.25 + 0.5 on the left and -0.25 + 0.5 on
    // the right.
    EXPECT_FLOAT_EQ(out->floatChannelData()[0][100], 0.75f);
    EXPECT_FLOAT_EQ(out->floatChannelData()[1][100], 0.25f);
}

// The volume is the listening level: it scales what is heard, while the tap
// keeps delivering the programme as mixed, at any volume and when silent.
// Above 0 dB (up to +10 dB) it amplifies; limiting to full scale is the
// device output's conversion, not the mix's.
TEST_F(AudioEngineTest, OutputVolumeScalesWhatIsHeardButNotWhatTheTapSees)
{
    // Covers unity, +10 dB, +3 dB, two cuts and silence. At +10 dB the expected sample is 0.8 *
    // 3.1622777, about 2.53, so a clip at full scale inside the mix would fail.
    for (const float volume : {1.0f, 3.1622777f, 1.4125375f, 0.5f, 0.125f, 0.0f}) {
        SCOPED_TRACE(volume);
        SetUp();
        const AudioFormat format = floatFormat(48000, 2);
        connectChain(format);
        std::mutex mutex;
        std::vector<float> tapped;
        engine->mainMixerNode()->installTap(0, 1024, engine->mainMixerNode()->outputFormat(0),
                                            [&](const PCMBuffer& buffer, const AudioTime&) {
                                                std::lock_guard lock(mutex);
                                                for (std::uint32_t i = 0; i < buffer.frameLength(); ++i)
                                                    tapped.push_back(buffer.floatChannelData()[1][i]);
                                            });
        player->scheduleBuffer(makeBuffer(format, 4096, [](auto, auto) { return 0.8f; }));
        player->scheduleBuffer(makeBuffer(format, 4096, [](auto, auto) { return 0.8f; }));
        player->play();

        // Rendered before the volume is set, so the tap sees 2048 frames from before the change
        // and 2048 from after it, and both halves must read 0.8.
        output->render(2048);
        engine->mainMixerNode()->setOutputVolume(volume);
        auto heard = output->render(2048);
        EXPECT_FLOAT_EQ(heard->floatChannelData()[0][0], 0.8f * volume)
            << "the change applies from the next render quantum";
        EXPECT_FLOAT_EQ(heard->floatChannelData()[1][2047], 0.8f * volume);

        engine->mainMixerNode()->removeTap(0);  // its block writes to this iteration's locals
        // Locked only after the removal, since a block still running would need this mutex to
        // finish. The size is then checked without a wait, so the four deliveries of 1024 frames
        // must be in by now.
        std::lock_guard lock(mutex);
        ASSERT_EQ(tapped.size(), 4096u);
        for (std::size_t i = 0; i < 4096; ++i)
            ASSERT_FLOAT_EQ(tapped[i], 0.8f) << i;
    }
}

TEST_F(AudioEngineTest, TapDeliversExactBufferSizeWhateverTheRenderSizes)
{
    const AudioFormat format = floatFormat(48000, 2);
    connectChain(format);
    struct Delivery {
        std::uint32_t frames;
        std::int64_t when;
        std::string thread;
        std::vector<float> samples;
    };
    std::mutex mutex;
    std::vector<Delivery> deliveries;
    engine->mainMixerNode()->installTap(0, 1024, std::nullopt, [&](const PCMBuffer& buffer, const AudioTime& when) {
        EXPECT_EQ(buffer.format().channelCount(), 2u);
        EXPECT_FALSE(buffer.format().isInterleaved());
        std::lock_guard lock(mutex);
        // Copies the samples out during the call, so the comparison later does not depend on how
        // long the tap's buffer lives.
        deliveries.push_back({buffer.frameLength(), when.sampleTime, currentThreadName(),
                              std::vector<float>(buffer.floatChannelData()[0],
                                                 buffer.floatChannelData()[0] + buffer.frameLength())});
    });
    // A rising ramp gives each frame its own value, so a lost, repeated or shifted frame shows up.
    // Its 20000 frames outlast the 18578 that are rendered.
    player->scheduleBuffer(makeBuffer(format, 20000, [](auto i, auto) { return static_cast<float>(i) / 20000.0f; }));
    player->play();

    std::vector<float> rendered;
    // Sizes below, just around and far above the tap's 1024 frames, so a delivery may need several
    // renders and one render may fill several deliveries.
    for (std::uint32_t size : {1u, 100u, 1023u, 1025u, 4096u, 5000u, 333u, 7000u}) {
        auto chunk = output->render(size);
        rendered.insert(rendered.end(), chunk->floatChannelData()[0], chunk->floatChannelData()[0] + size);
    }
    std::lock_guard lock(mutex);
    // 18578 / 1024 gives 18 whole deliveries; the remaining 146 frames wait in the tap and are not
    // delivered short.
    ASSERT_EQ(deliveries.size(), rendered.size() / 1024);
    for (std::size_t n = 0; n < deliveries.size(); ++n) {
        EXPECT_EQ(deliveries[n].frames, 1024u);
        // Times count rendered frames from zero, so the third delivery is stamped 2048.
        EXPECT_EQ(deliveries[n].when, static_cast<std::int64_t>(n * 1024));
        EXPECT_EQ(deliveries[n].thread, "AudioTap");
        for (std::size_t i = 0; i < 1024; i += 97)
            ASSERT_EQ(deliveries[n].samples[i], rendered[n * 1024 + i]);
    }
}

TEST_F(AudioEngineTest, TapInstallationRules)
{
    connectChain(floatFormat(48000, 2));
    auto mixer = engine->mainMixerNode();
    auto block = [](const PCMBuffer&, const AudioTime&) {};
    // Refused in turn: a bus other than 0, a buffer size of zero, and a format whose rate differs
    // from the mixer's 48000 Hz. None of them may leave a tap behind, or the valid install below
    // would throw.
    EXPECT_THROW(mixer->installTap(1, 1024, std::nullopt, block), platform::PlatformError);
    EXPECT_THROW(mixer->installTap(0, 0, std::nullopt, block), platform::PlatformError);
    EXPECT_THROW(mixer->installTap(0, 1024, floatFormat(44100, 2), block), platform::PlatformError);
    mixer->installTap(0, 512, std::nullopt, block);
    EXPECT_TRUE(mixer->hasTap());
    // One tap at a time: the arguments are valid, and only the tap already installed makes this
    // throw.
    EXPECT_THROW(mixer->installTap(0, 1024, std::nullopt, block), platform::PlatformError);
    mixer->removeTap(0);
    EXPECT_FALSE(mixer->hasTap());

    // A block may remove its own tap without waiting for itself.
    std::atomic<int> calls {0};
    mixer->installTap(0, 256, std::nullopt, [&](const PCMBuffer&, const AudioTime&) {
        ++calls;
        mixer->removeTap(0);
    });
    // 2048 frames would fill eight buffers of 256, yet the count must stay at one: once the block
    // has removed its tap, the rest is not delivered.
    output->render(2048);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(mixer->hasTap());
}

TEST_F(AudioEngineTest, ScheduledBufferMustMatchThePlayersFormat)
{
    connectChain(floatFormat(48000, 2));
    // The three buffers differ from the player's format in one property each: the rate, the
    // channel count and, below, the sample type.
    EXPECT_THROW(player->scheduleBuffer(makeBuffer(floatFormat(44100, 2), 10, [](auto, auto) { return 0.f; })),
                 platform::PlatformError);
    EXPECT_THROW(player->scheduleBuffer(makeBuffer(floatFormat(48000, 1), 10, [](auto, auto) { return 0.f; })),
                 platform::PlatformError);
    auto int16 = PCMBuffer::make(*AudioFormat::make(CommonFormat::pcmFormatInt16, 48000, 2, false), 10);
    EXPECT_THROW(player->scheduleBuffer(std::move(int16)), platform::PlatformError);
}

TEST_F(AudioEngineTest, GraphRulesAndAttachedNodes)
{
    const AudioFormat format = floatFormat(48000, 2);
    // Never attached, which is the only thing wrong with the connection that follows.
    auto stray = AudioPlayerNode::make();
    EXPECT_THROW(engine->connect(stray, engine->mainMixerNode(), format), platform::PlatformError);
    // The main mixer is refused as a source for another node, even though nothing has been
    // connected to it yet.
    EXPECT_THROW(engine->connect(engine->mainMixerNode(), timePitch, format), platform::PlatformError);
    EXPECT_THROW(engine->connect(player, timePitch, floatFormat(1e9, 2)), platform::PlatformError);
    EXPECT_THROW(engine->connect(player, timePitch, floatFormat(48000, 65)), platform::PlatformError);
    engine->connect(player, timePitch, format);
    EXPECT_THROW(engine->connect(timePitch, engine->mainMixerNode(), floatFormat(44100, 2)), platform::PlatformError)
        << "an effect passes its format through";
    // Without a format the connection takes the one the effect already has from its input, 48000
    // Hz stereo, as the next two checks show.
    engine->connect(timePitch, engine->mainMixerNode(), std::nullopt);
    EXPECT_EQ(timePitch->outputFormat(0)->sampleRate(), 48000);
    EXPECT_EQ(engine->mainMixerNode()->inputFormat(0)->channelCount(), 2u);
    // The player, the time-pitch unit and the main mixer, which counts although the fixture never
    // attaches it.
    EXPECT_EQ(engine->attachedNodes().size(), 3u);

    AudioEngine other(std::make_shared<ManualAudioOutput>());
    // A node belongs to one engine at a time, and the player is still attached to the fixture's.
    EXPECT_THROW(other.attach(player), platform::PlatformError);

    // Detaching also undoes the node's connections, so the mixer's input 0 has no format
    // afterwards.
    engine->detach(timePitch);
    EXPECT_FALSE(timePitch->isAttached());
    EXPECT_FALSE(engine->mainMixerNode()->inputFormat(0));
    EXPECT_EQ(engine->attachedNodes().size(), 2u);
}

TEST_F(AudioEngineTest, TimePitchAtIdentityPassesThroughAndKeepsItsLimits)
{
    EXPECT_EQ(timePitch->rate(), 1.0f);
    EXPECT_EQ(timePitch->pitch(), 0.0f);
    // Values out of range are clamped, not refused: 100 becomes 32 and -5000 becomes -2400. A NaN
    // must not get through either, so the rate still reads 32 after it.
    timePitch->setRate(100.0f);
    EXPECT_EQ(timePitch->rate(), 32.0f);
    timePitch->setPitch(-5000.0f);
    EXPECT_EQ(timePitch->pitch(), -2400.0f);
    timePitch->setRate(std::nanf(""));
    EXPECT_EQ(timePitch->rate(), 32.0f);
}

TEST_F(AudioEngineTest, DestroyingTheEngineFiresWaitingCompletions)
{
    const AudioFormat format = floatFormat(48000, 2);
    connectChain(format);
    for (int index = 0; index < 3; ++index)
        player->scheduleBuffer(makeBuffer(format, 100, [](auto, auto) { return 0.f; }), log.handler(index));
    // The player never played, so the three buffers are untouched; their handlers must still run,
    // in order. The fixture's own pointer keeps the player alive, and it must report itself
    // detached.
    engine.reset();
    ASSERT_TRUE(log.waitFor(3));
    EXPECT_EQ(log.order, (std::vector<int> {0, 1, 2}));
    EXPECT_FALSE(player->isAttached());
}

TEST_F(AudioEngineTest, StoppedEngineRendersNothing)
{
    connectChain(floatFormat(48000, 2));
    EXPECT_TRUE(engine->isRunning());
    engine->stop();
    EXPECT_FALSE(engine->isRunning());
    // A stopped engine gives no buffer at all, unlike a stopped player in a running engine, which
    // gives silence. A new start() is enough to render again, without wiring the graph anew.
    EXPECT_FALSE(output->render(64));
    engine->start();
    EXPECT_TRUE(output->render(64));
}

} // namespace

namespace {

// An engine built without an output asks the factory for one, takes its format from it, here 44100
// Hz, and stops it when it is destroyed. The factory is a global setting, so the test clears it at
// the end to keep later tests from getting this output.
TEST(AudioOutputFactoryTest, EnginesWithoutAnOutputUseTheDefaultFactory)
{
    auto manual = std::make_shared<ManualAudioOutput>(floatFormat(44100, 2));
    setDefaultAudioOutputFactory([manual] { return manual; });
    {
        AudioEngine engine;
        EXPECT_EQ(engine.output(), manual);
        EXPECT_EQ(engine.outputFormat().sampleRate(), 44100);
        EXPECT_EQ(engine.mainMixerNode()->outputFormat(0)->sampleRate(), 44100);
        engine.start();
        EXPECT_TRUE(manual->isRunning());
    }
    EXPECT_FALSE(manual->isRunning()) << "the engine's end stops its output";
    setDefaultAudioOutputFactory({});
    // The cast gives null if the default output is of another type, and null differs from manual
    // too.
    EXPECT_NE(std::dynamic_pointer_cast<ManualAudioOutput>(makeDefaultAudioOutput()), manual);
}

} // namespace
