/*
 * Checks that a volume state keeps linear gain and decibels in step whichever of the two is
 * assigned, and that its callback runs once per action. Callback calls are recorded as (gain,
 * muted) pairs, while signals are counted separately because they fire only on a real change. The
 * two differ on purpose: an unchanged value still reaches the callback.
 */
#include <gtest/gtest.h>

#include "SignalCounter.h"

#include <vector>

#include "LumivexFeature/Models/States/VolumeState.h"

using LumivexFeature::VolumeState;

namespace {

// The installed lambda captures `this`, so the recorder must stay at its address for as long as
// the state may call back.
struct Calls {
    std::vector<std::pair<float, bool>> values;
    void install(VolumeState& state)
    {
        state.setOnVolumeChanged([this](float v, bool m) { values.emplace_back(v, m); });
    }
};

} // namespace

TEST(VolumeStateTest, DerivesTheOtherFormOnceWithOneCallback)
{
    struct Case {
        const char* name;
        bool assignGain; // else assign dB
        float assigned;
        float expectedGain;
        float expectedDB;
    };
    // Decibels are 20·log10(gain), so 0.5 gives -6.0206. The derived side is limited and the
    // assigned side is kept: gain 5 is about 14 dB and shows as 10, while +20 dB gives gain
    // 10^(10/20) = 3.1622777. Derived decibels stop at -60, but derived gain has no such floor:
    // -100 dB gives 0.00001.
    const Case cases[] = {
        {"half gain", true, 0.5f, 0.5f, -6.0206f},
        {"silence", true, 0.0f, 0.0f, -60.0f},
        {"below the floor", true, 0.0005f, 0.0005f, -60.0f},
        {"above the ceiling keeps the gain", true, 5.0f, 5.0f, 10.0f},
        {"-60 dB is not silent", false, -60.0f, 0.001f, -60.0f},
        {"+20 dB gain clamped, dB kept", false, 20.0f, 3.1622777f, 20.0f},
        {"-100 dB", false, -100.0f, 0.00001f, -100.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeState state;
        Calls calls;
        calls.install(state);
        if (c.assignGain) {
            state.setVolume(c.assigned);
        } else {
            state.setVolumeDisplayDB(c.assigned);
        }
        // The tolerance scales with the expected gain, so for silence it is 0 and the gain must be
        // exactly 0.
        EXPECT_NEAR(state.volume(), c.expectedGain, c.expectedGain * 1e-5f);
        EXPECT_NEAR(state.volumeDisplayDB(), c.expectedDB, 1e-4f);
        ASSERT_EQ(calls.values.size(), 1u);
        EXPECT_FLOAT_EQ(calls.values[0].first, state.volume());
        EXPECT_FALSE(calls.values[0].second);
    }
}

TEST(VolumeStateTest, StepsStayWithinTheRangeAndAlwaysCallBack)
{
    VolumeState state;
    Calls calls;
    calls.install(state);
    state.setVolume(0);
    state.volumeUp();
    // One step is 3 dB. From silence, shown as -60, it leads to -57 dB, a gain of 10^(-57/20) =
    // 0.0014125.
    EXPECT_FLOAT_EQ(state.volumeDisplayDB(), -57.0f);
    EXPECT_NEAR(state.volume(), 0.0014125f, 1e-7f);
    state.volumeDown();
    EXPECT_FLOAT_EQ(state.volumeDisplayDB(), -60.0f);
    EXPECT_NEAR(state.volume(), 0.001f, 1e-8f);
    state.volumeDown();
    EXPECT_FLOAT_EQ(state.volumeDisplayDB(), -60.0f);
    // setVolume, up, down and down again: the last step stays at the floor but still calls back.
    EXPECT_EQ(calls.values.size(), 4u);

    state.setVolumeDisplayDB(8.5f);
    state.volumeUp();
    // 8.5 + 3 = 11.5 is limited to 10. Likewise -58.5 - 3 = -61.5 ends at -60 below.
    EXPECT_FLOAT_EQ(state.volumeDisplayDB(), 10.0f);
    calls.values.clear();
    state.volumeUp();
    EXPECT_FLOAT_EQ(state.volumeDisplayDB(), 10.0f);
    ASSERT_EQ(calls.values.size(), 1u);
    EXPECT_NEAR(calls.values[0].first, 3.1622777f, 1e-6f);
    state.setVolumeDisplayDB(-58.5f);
    state.volumeDown();
    EXPECT_FLOAT_EQ(state.volumeDisplayDB(), -60.0f);
}

TEST(VolumeStateTest, UnchangedValueStillCallsBackButNotifiesNobody)
{
    VolumeState state;
    Calls calls;
    calls.install(state);
    SignalCounter volumeSpy(&state, &VolumeState::volumeChanged);
    SignalCounter dbSpy(&state, &VolumeState::volumeDisplayDBChanged);
    // A new state already has gain 1, so this changes nothing.
    state.setVolume(1.0f);
    EXPECT_EQ(volumeSpy.count(), 0);
    EXPECT_EQ(dbSpy.count(), 0);
    EXPECT_EQ(calls.values.size(), 1u);
}

TEST(VolumeStateTest, MuteLeavesTheVolumeAndResetCallsBackOnce)
{
    VolumeState state;
    Calls calls;
    calls.install(state);
    state.setVolume(0.25f);
    state.setIsMuted(true);
    EXPECT_FLOAT_EQ(state.volume(), 0.25f);
    ASSERT_EQ(calls.values.size(), 2u);
    // The mute callback carries the kept gain of 0.25 plus the flag, not a gain of 0.
    EXPECT_EQ(calls.values[1], std::make_pair(0.25f, true));
    state.setAudioMeterLevels({40, 60});
    calls.values.clear();
    state.reset();
    EXPECT_FLOAT_EQ(state.volume(), 1.0f);
    EXPECT_FLOAT_EQ(state.volumeDisplayDB(), 0.0f);
    EXPECT_FALSE(state.isMuted());
    EXPECT_EQ(state.audioMeterLevels().left, 0);
    // Volume and mute both change in the reset, yet the callback runs once, with the final pair.
    ASSERT_EQ(calls.values.size(), 1u);
    EXPECT_EQ(calls.values[0], std::make_pair(1.0f, false));
    EXPECT_TRUE(state.onVolumeChanged());
}

TEST(VolumeStateTest, WithoutCallbackBothFormsStayInStep)
{
    VolumeState state;
    state.setVolumeDisplayDB(-20.0f);
    // 10^(-20/20) = 0.1.
    EXPECT_NEAR(state.volume(), 0.1f, 1e-6f);
    state.toggleMute();
    EXPECT_TRUE(state.isMuted());
}
