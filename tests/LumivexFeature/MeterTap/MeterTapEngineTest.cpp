/*
 * Checks how the engine's audio meter tap measures played sound and passes the results on. A
 * rendered buffer goes through the tap's processor, and the hand-over it may cause is queued on an
 * executor that the tests run by hand. Running that executor calls the recorder, which serves as
 * both meter delegates, so a test can look before and after delivery. The clock is also moved by
 * hand, which decides whether a buffer is far enough from the previous hand-over to cause a new
 * one. Play must come before installing the tap, because installation fails while the audio engine
 * is not running.
 */
#include <array>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"

using namespace enginetest;
using LumivexFeature::AudioMeterData;
using LumivexFeature::AudioMeterError;
using LumivexFeature::DozAudioMeterData;
using LumivexFeature::MediaPlayerEngine;

namespace {

// Records every meter call with the thread it came on.
struct Meters final : LumivexFeature::AudioMeterDelegate, LumivexFeature::DozAudioMeterDelegate {
    // Guards the four vectors below. It is not recursive, so a test that holds it must not call
    // readingCount() or levelCount(), nor run the executor while a hand-over is waiting.
    std::mutex mutex;
    std::vector<AudioMeterData> levels;
    std::vector<DozAudioMeterData> readings;
    std::vector<AudioMeterError> errors;
    // Gets one entry per delegate call of whichever kind, so a hand-over that reaches both
    // delegates adds two.
    std::vector<std::thread::id> threads;

    void engineDidUpdateAudioLevels(MediaPlayerEngine&, const AudioMeterData& data) override
    {
        std::lock_guard lock(mutex);
        levels.push_back(data);
        threads.push_back(std::this_thread::get_id());
    }
    void engineDidUpdateDozAudioMeter(MediaPlayerEngine&, const DozAudioMeterData& data) override
    {
        std::lock_guard lock(mutex);
        readings.push_back(data);
        threads.push_back(std::this_thread::get_id());
    }
    void engineDidEncounterMeterError(MediaPlayerEngine&, const AudioMeterError& error) override
    {
        std::lock_guard lock(mutex);
        errors.push_back(error);
        threads.push_back(std::this_thread::get_id());
    }
    std::size_t readingCount()
    {
        std::lock_guard lock(mutex);
        return readings.size();
    }
    std::size_t levelCount()
    {
        std::lock_guard lock(mutex);
        return levels.size();
    }
};

// Registers one recorder as both delegates before anything plays, so no early hand-over can be
// missed. The tap is left to the test, since some cases need the engine without one.
struct MeterHarness : Harness {
    std::shared_ptr<Meters> meters = std::make_shared<Meters>();

    explicit MeterHarness(const std::string& file = "engine_tone_2s.wav")
    {
        make(mediaPath(file));
        engine->setAudioMeterDelegate(meters);
        engine->setDozAudioMeterDelegate(meters);
    }
    void playAndTap()
    {
        engine->play();
        settle();
        engine->installAudioMeterTap(1024);
    }
    // Renders one tapped buffer; its hand-over, if any, waits on the executor.
    void renderBuffer() { ASSERT_TRUE(render(1024)); }
};

// Returns the kind of error an installation throws. When nothing is thrown it notes a failure and
// still has to return something; invalidBuffer is a kind that no caller here expects, so the
// caller's comparison fails as well.
AudioMeterError::Kind installError(MediaPlayerEngine& engine, std::uint32_t bufferSize = 1024)
{
    try {
        engine.installAudioMeterTap(bufferSize);
    } catch (const AudioMeterError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error";
    return AudioMeterError::Kind::invalidBuffer;
}

} // namespace

TEST(MeterTapEngineTest, ReadingsOfThePlayedAudioReachBothDelegatesOnTheMainExecutor)
{
    MeterHarness h;
    h.playAndTap();
    EXPECT_TRUE(h.engine->isAudioMeteringEnabled());
    ASSERT_TRUE(h.engine->audioMeterProcessor());
    // Steps of 50 ms are longer than the throttling interval, so each of the 20 buffers yields a
    // hand-over and the counts below can be exact.
    for (int i = 0; i < 20; ++i) {
        h.clock.advance(0.05);
        h.renderBuffer();
    }
    // Nothing is delivered on the tap thread.
    EXPECT_EQ(h.meters->readingCount(), 0u);
    EXPECT_EQ(h.meters->levelCount(), 0u);
    h.executor.runAll();
    // Fatal on purpose: back() on an empty vector further down would be undefined behaviour.
    ASSERT_EQ(h.meters->readingCount(), 20u);
    ASSERT_EQ(h.meters->levelCount(), 20u);
    // Taken only after the counts above, which lock the same mutex themselves.
    std::lock_guard lock(h.meters->mutex);
    for (const auto id : h.meters->threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    // Left plays at -6 dBFS, right at -12 dBFS.
    const auto& last = h.meters->readings.back();
    EXPECT_GT(last.readings.left.peakLevel, -9.0f);
    EXPECT_LT(last.readings.left.peakLevel, -5.0f);
    EXPECT_GT(last.readings.right.peakLevel, -15.0f);
    EXPECT_LT(last.readings.right.peakLevel, -11.0f);
    // Both delegates are fed from the same hand-over, so the plain levels must equal those derived
    // from the detailed reading, not merely lie close to them.
    EXPECT_DOUBLE_EQ(h.meters->levels.back().left, last.left());
    EXPECT_DOUBLE_EQ(h.meters->levels.back().right, last.right());
    EXPECT_GT(last.left(), last.right());
}

// The meters measure the programme: the volume, its silence ("m", the mute
// button) and fader moves during play change only what is heard.
TEST(MeterTapEngineTest, ReadingsAreTheSameAtAnyVolume)
{
    constexpr std::size_t buffers = 40;
    const auto constant = [](float v) { return std::vector<float>(buffers, v); };
    std::vector<float> moved;
    // Five buffers at each of four volumes, gone through twice: buffers 0 to 4 play at 1.0, 5 to 9
    // at 0.5, 10 to 14 at 0, 15 to 19 at 0.125893 (-18 dB), and buffer 20 starts again at 1.0.
    for (std::size_t i = 0; i < buffers; ++i)
        moved.push_back(std::array {1.0f, 0.5f, 0.0f, 0.125893f}[i / 5 % 4]);

    MeterHarness full;
    const MeteredRun reference = meterAtVolumes(full, constant(1.0f));
    // The reference has to be complete and clearly audible first; otherwise runs that metered
    // nothing but silence would agree with it and prove nothing.
    ASSERT_EQ(reference.readings.size(), buffers);
    EXPECT_GT(reference.readings.back().left.peakLevel, -7.0f);  // the file's -6 dBFS tone
    EXPECT_GT(reference.readings.back().lufsMomentary, -20.0f);

    for (const auto& [name, volumes] : {std::pair {"-18 dB", constant(0.125893f)}, std::pair {"silent", constant(0.0f)},
                                        std::pair {"fader moved while playing", moved}}) {
        SCOPED_TRACE(name);
        // A new engine for each volume course, so that no peak hold or loudness history carries
        // over from the run before.
        MeterHarness h;
        expectSameMeteringAtOtherVolumes(reference, meterAtVolumes(h, volumes), volumes);
    }
}

TEST(MeterTapEngineTest, HandOversAreThrottledButEveryBufferIsMetered)
{
    // With 20 ms spacing the buffers come at 0, 20, 40, 60, 80 and 100 ms; those at 0, 40 and 80
    // are handed on, which makes 3. With 1 ms spacing the tenth comes at 9 ms, still within the
    // interval of the first, which leaves 1.
    struct Case {
        double spacing;
        int buffers;
        std::size_t handOvers;
    };
    // The first buffer is always handed on; 20 ms later is too soon, 40 ms is not.
    for (const Case c : {Case {0.020, 6, 3}, Case {0.040, 6, 6}, Case {0.001, 10, 1}}) {
        MeterHarness h;
        h.playAndTap();
        for (int i = 0; i < c.buffers; ++i) {
            if (i > 0)
                h.clock.advance(c.spacing);
            h.renderBuffer();
        }
        h.executor.runAll();
        EXPECT_EQ(h.meters->readingCount(), c.handOvers) << c.spacing;
        EXPECT_EQ(h.meters->levelCount(), c.handOvers) << c.spacing;
    }
}

TEST(MeterTapEngineTest, InstallationErrorsLeaveTheStateAsItWas)
{
    {   // before the first play the audio engine does not run
        MeterHarness h;
        EXPECT_EQ(installError(*h.engine), AudioMeterError::Kind::engineNotRunning);
        EXPECT_FALSE(h.engine->isAudioMeteringEnabled());
        EXPECT_FALSE(h.engine->audioMeterProcessor());
        EXPECT_FALSE(h.engine->isAudioMeteringReady());
    }
    {   // installing twice; the first tap keeps working
        MeterHarness h;
        h.playAndTap();
        // Kept to compare identity later: the refused second installation must not have swapped
        // the processor of the running tap.
        const auto processor = h.engine->audioMeterProcessor();
        EXPECT_EQ(installError(*h.engine), AudioMeterError::Kind::tapAlreadyInstalled);
        EXPECT_TRUE(h.engine->isAudioMeteringEnabled());
        EXPECT_EQ(h.engine->audioMeterProcessor(), processor);
        EXPECT_TRUE(h.engine->isAudioMeteringReady()) << "validation does not look at the installed tap";
        h.renderBuffer();
        h.executor.runAll();
        EXPECT_EQ(h.meters->readingCount(), 1u);
    }
    {   // a buffer size the mixer cannot deliver
        MeterHarness h;
        // Plays without playAndTap(), since an installed tap would make the call below fail as
        // tapAlreadyInstalled instead.
        h.engine->play();
        h.settle();
        platform::LogCapture capture;
        try {
            h.engine->installAudioMeterTap(0);
            ADD_FAILURE() << "installed";
        } catch (const AudioMeterError& error) {
            EXPECT_EQ(error.kind(), AudioMeterError::Kind::tapInstallationFailed);
            EXPECT_NE(error.errorDescription().find("Failed to install audio meter tap: "), std::string::npos);
        }
        EXPECT_FALSE(h.engine->isAudioMeteringEnabled());
        EXPECT_FALSE(h.engine->audioMeterProcessor());
        h.engine->installAudioMeterTap(1024);  // a valid size works afterwards
        EXPECT_TRUE(h.engine->isAudioMeteringEnabled());
    }
}

TEST(MeterTapEngineTest, AnItemWithoutAudioHasNoAudioEngineToTap)
{
    MeterHarness h("sc_numbered_gop250_nob.mp4");
    ASSERT_FALSE(h.engine->audioEngine());
    platform::LogCapture capture;
    try {
        h.engine->installAudioMeterTap(1024);
        ADD_FAILURE() << "installed";
    } catch (const AudioMeterError& error) {
        EXPECT_EQ(error.kind(), AudioMeterError::Kind::audioEngineUnavailable);
        EXPECT_EQ(error.errorDescription(), "Audio engine is not available");
    }
    EXPECT_TRUE(capture.contains("AudioMeter", "Cannot install meter tap: no audio engine"));
    EXPECT_FALSE(h.engine->isAudioMeteringReady());

    // Recovery fails and tells the professional delegate on the main executor.
    EXPECT_FALSE(h.engine->recoverAudioMetering(1024));
    // Still empty although recovery has already returned false: the error is queued for the
    // executor and not reported from inside the call.
    EXPECT_TRUE(h.meters->errors.empty());
    h.executor.runAll();
    ASSERT_EQ(h.meters->errors.size(), 1u);
    EXPECT_EQ(h.meters->errors[0], AudioMeterError::audioEngineUnavailable());
    EXPECT_EQ(h.meters->threads.back(), std::this_thread::get_id());
    EXPECT_TRUE(capture.contains("AudioMeter", "Audio metering recovery failed: Audio engine is not available"));
    // Resets without a tap do nothing.
    h.engine->resetPeakHold();
    h.engine->resetClipCount();
    h.engine->resetMeterState();
}

TEST(MeterTapEngineTest, RemovalRecoveryAndSettingsFollowTheTap)
{
    MeterHarness h;
    h.engine->setMeterMode(QVRAudioMeter::MeterMode::vu);
    h.engine->setMeterScale(QVRAudioMeter::MeterScale::k20);
    EXPECT_FALSE(h.engine->audioMeterProcessor()) << "setting before the tap only stores";
    h.playAndTap();
    auto processor = h.engine->audioMeterProcessor();
    ASSERT_TRUE(processor);
    EXPECT_EQ(processor->mode(), QVRAudioMeter::MeterMode::vu);
    EXPECT_EQ(processor->scale(), QVRAudioMeter::MeterScale::k20);
    // With a tap in place the setting reaches the live processor at once, unlike the two calls at
    // the start, which took effect on installation.
    h.engine->setMeterMode(QVRAudioMeter::MeterMode::ppm);
    EXPECT_EQ(processor->mode(), QVRAudioMeter::MeterMode::ppm);

    // Recovery on a running engine replaces the tap and its processor.
    EXPECT_TRUE(h.engine->recoverAudioMetering(1024));
    EXPECT_TRUE(h.engine->isAudioMeteringEnabled());
    EXPECT_NE(h.engine->audioMeterProcessor(), processor);
    // The new processor starts from the latest mode, ppm, and not from the vu that was set before
    // the first installation, so the engine's stored setting follows later changes.
    EXPECT_EQ(h.engine->audioMeterProcessor()->mode(), QVRAudioMeter::MeterMode::ppm);
    h.renderBuffer();
    h.executor.runAll();
    EXPECT_EQ(h.meters->readingCount(), 1u);

    platform::LogCapture capture;
    h.engine->removeAudioMeterTap();
    EXPECT_FALSE(h.engine->isAudioMeteringEnabled());
    EXPECT_FALSE(h.engine->audioMeterProcessor());
    EXPECT_TRUE(capture.contains("AudioMeter", "Audio meter tap removed"));
    // Drops the first removal's message, so that the next check shows that a second removal logs
    // nothing.
    capture.clear();
    h.engine->removeAudioMeterTap();
    EXPECT_TRUE(capture.records("Lumivex.AudioMeter").empty());
    // No buffer reaches a delegate once the tap is gone.
    h.clock.advance(1);
    // The clock is now 1 s past the last hand-over, so throttling cannot be the reason why the
    // counts stay at 1.
    h.renderBuffer();
    h.executor.runAll();
    EXPECT_EQ(h.meters->readingCount(), 1u);
    EXPECT_EQ(h.meters->levelCount(), 1u);
    // A tap can be installed again; its first buffer waits out the interval
    // of the last hand-over.
    h.engine->installAudioMeterTap(1024);
    // The throttle keeps its last hand-over time across removal and installation. This buffer
    // passes without another clock step only because of the 1 s added above.
    h.renderBuffer();
    h.executor.runAll();
    EXPECT_EQ(h.meters->readingCount(), 2u);
}

TEST(MeterTapEngineTest, PeakHoldResetReachesTheInstalledProcessor)
{
    MeterHarness h;
    h.playAndTap();
    // Meters one buffer and returns a copy of its left reading. The 40 ms step guarantees a
    // hand-over, so back() is this buffer's reading and not an older one. The executor runs before
    // the lock is taken because delivery locks the same mutex.
    auto step = [&] {
        h.clock.advance(0.04);
        h.renderBuffer();
        h.executor.runAll();
        std::lock_guard lock(h.meters->mutex);
        return h.meters->readings.back().readings.left;
    };
    for (int i = 0; i < 6; ++i)
        step();
    h.pause();  // the mixer goes on with silence
    // 0.4 s of quiet audio lets the peak fall; 0.8 s of clock keeps the hold.
    auto quiet = step();
    for (int i = 0; i < 19; ++i)
        quiet = step();
    // Makes sure hold and level are well apart; if they were already equal, the check after the
    // reset would pass without the reset doing anything.
    ASSERT_GT(quiet.peakHold, quiet.peakLevel + 3) << "the hold keeps the loud part";
    h.engine->resetPeakHold();
    // The reset shows only in a newly metered buffer, hence one more step before comparing.
    const auto afterReset = step();
    EXPECT_FLOAT_EQ(afterReset.peakHold, afterReset.peakLevel);
}

TEST(MeterTapEngineTest, HandOversOfAnEngineThatIsGoneDoNothing)
{
    // Lives outside the inner scope and replaces the harness's own recorder, so it can still be
    // examined after the engine is gone.
    auto meters = std::make_shared<Meters>();
    {
        MeterHarness h;
        h.engine->setAudioMeterDelegate(meters);
        h.engine->setDozAudioMeterDelegate(meters);
        h.playAndTap();
        h.renderBuffer();
        // The hand-over is queued; the engine goes before it runs (the
        // harness releases it and then runs the executor).
    }
    EXPECT_EQ(meters->readingCount(), 0u);
    // Only the local pointer is left, so neither the engine nor the queued hand-over still holds a
    // reference.
    EXPECT_EQ(meters.use_count(), 1) << "the engine never owned its meter delegates";
}
