/*
 * Plays a two-second WAV through the engine into SDL's disk driver and compares the raw file it
 * writes with the source, sample by sample. The driver is picked through the environment before
 * the engine exists, then the manual main executor is pumped until the delegate has heard the end.
 * The raw file is read only once the engine is gone, because its last bytes count too.
 */
#include <cmath>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "Platform/Audio/SDLAudioOutput.h"

using namespace enginetest;

// The engine really plays sound: a 2-second file through SDL's disk driver
// comes out as the file's samples (after the fade-in), in order, complete.
TEST(EngineSDLPlaybackTest, PlaysAWavThroughTheDiskDriver)
{
    TempDir dir;
    const auto out = dir.path / "engine.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    const auto file = readWav16(mediaPath("engine_tone_2s.wav"));
    ASSERT_EQ(file[0].size(), 96000u);

    platform::ManualExecutor executor;
    auto delegate = std::make_shared<RecordingDelegate>();
    LumivexFeature::EngineEnvironment env;
    env.mainExecutor = &executor;
    env.audioOutputFactory = [] { return std::make_shared<platform::audio::SDLAudioOutput>(); };
    auto engine = LumivexFeature::MediaPlayerEngine::make(holderFor(mediaPath("engine_tone_2s.wav")),
                                                          LumivexFeature::EngineConfiguration::defaultConfiguration(),
                                                          env);
    engine->setDelegate(delegate);
    ASSERT_TRUE(engine->audioEngine());
    bool started = false;
    engine->play([&] { started = true; });
    ASSERT_TRUE(pumpUntil(executor, [&] { return started; }));
    EXPECT_TRUE(engine->isPlaying());
    ASSERT_TRUE(pumpUntil(executor, [&] { return delegate->finishedCount() == 1; }));
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_TRUE(delegate->errorKinds().empty());
    // Queued work may still hold the engine after the reset, so the weak pointer tells when its
    // last owner has let go.
    std::weak_ptr<LumivexFeature::MediaPlayerEngine> weak = engine;
    engine.reset();  // stops the device; the file is complete
    ASSERT_TRUE(pumpUntil(executor, [&] { return weak.expired(); }));

    std::ifstream in(out, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The bytes are taken as interleaved stereo floats, two to a frame; the division drops an
    // incomplete float at the end.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    const std::size_t frames = samples.size() / 2;
    // The device may start with silence; the sound starts with the faded-in
    // first frame, which is 0, so find the first non-zero frame (frame 1).
    std::size_t start = 0;
    while (start < frames && samples[2 * start] == 0.0f && samples[2 * start + 1] == 0.0f)
        ++start;
    ASSERT_LT(start, frames);
    ASSERT_GE(start, 1u);
    // Steps back onto file frame 0, which the fade silences. With 3 silent device frames in front,
    // the search stops at 4 and the file starts at 3.
    start -= 1;
    ASSERT_GE(frames - start, 96000u);
    std::size_t mismatches = 0;
    for (std::size_t j = 0; j < 96000; ++j)
        for (std::size_t c = 0; c < 2; ++c) {
            float expected = file[c][j];
            // The fade-in is linear over 512 frames: frame 256 is expected at half its file value.
            if (j < 512)
                expected *= static_cast<float>(j) / 512.0f;
            // The count goes up only for a sample that differs, so it covers the whole file while
            // just the first five are printed.
            if (std::fabs(samples[2 * (start + j) + c] - expected) > 1e-6f && mismatches++ < 5)
                ADD_FAILURE() << "frame " << j << " channel " << c << ": " << samples[2 * (start + j) + c]
                              << " != " << expected;
        }
    EXPECT_EQ(mismatches, 0u);
}
