/*
 * Checks how a sample buffer lays out its memory and keeps its length: separate planes or one
 * interleaved plane, which typed accessor yields data for which sample format, and the limits on
 * capacity and frame length. Each test builds a 48 kHz format through one helper, makes a buffer
 * from it, then reads or writes the planes directly. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "Platform/Audio/PCMBuffer.h"

using platform::audio::AudioFormat;
using platform::audio::CommonFormat;
using platform::audio::PCMBuffer;

namespace {

AudioFormat format(CommonFormat common, unsigned channels, bool interleaved)
{
    // The result is dereferenced unchecked, so callers must pass a combination that make accepts.
    return *AudioFormat::make(common, 48000, channels, interleaved);
}

} // namespace

TEST(PCMBufferTest, FloatPlanesAreSeparateZeroedAndWritable)
{
    auto buffer = PCMBuffer::make(format(CommonFormat::pcmFormatFloat32, 3, false), 1000);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->frameCapacity(), 1000u);
    EXPECT_EQ(buffer->frameLength(), 0u);
    EXPECT_EQ(buffer->planeCount(), 3u);
    EXPECT_EQ(buffer->stride(), 1u);
    EXPECT_EQ(buffer->int16ChannelData(), nullptr);
    float* const* data = buffer->floatChannelData();
    ASSERT_NE(data, nullptr);
    for (int channel = 0; channel < 3; ++channel) {
        // The alignment holds for each plane, not just for the first.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data[channel]) % 64, 0u);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(data[channel][i], 0.0f);
    }
    // Writing the whole of each plane must not touch the others.
    for (int channel = 0; channel < 3; ++channel)
        for (int i = 0; i < 1000; ++i)
            data[channel][i] = static_cast<float>(channel * 1000 + i);
    // Channels are filled in rising order, so a plane running into a lower one would overwrite
    // values checked here. Channel 1, for instance, must still begin with 1000 and end with 1999.
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_EQ(data[channel][0], channel * 1000.0f);
        EXPECT_EQ(data[channel][999], channel * 1000.0f + 999);
    }
}

TEST(PCMBufferTest, InterleavedDataIsOnePlaneWithChannelStride)
{
    auto buffer = PCMBuffer::make(format(CommonFormat::pcmFormatFloat32, 2, true), 16);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->planeCount(), 1u);
    EXPECT_EQ(buffer->stride(), 2u);
    // Channel c of frame f is at f * 2 + c, so index 31 is frame 15, channel 1.
    float* samples = buffer->floatChannelData()[0];
    samples[31] = 1.0f; // the right sample of the last frame is in range
    EXPECT_EQ(samples[31], 1.0f);
}

TEST(PCMBufferTest, Int16FormatsHaveIntegerDataOnly)
{
    auto buffer = PCMBuffer::make(format(CommonFormat::pcmFormatInt16, 2, false), 8);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->floatChannelData(), nullptr);
    ASSERT_NE(buffer->int16ChannelData(), nullptr);
    buffer->int16ChannelData()[1][7] = -32768;
    EXPECT_EQ(buffer->int16ChannelData()[1][7], -32768);

    auto doubles = PCMBuffer::make(format(CommonFormat::pcmFormatFloat64, 2, false), 8);
    ASSERT_TRUE(doubles);
    // 64-bit samples are reachable through neither accessor, though the buffer itself is made.
    EXPECT_EQ(doubles->floatChannelData(), nullptr);
    EXPECT_EQ(doubles->int16ChannelData(), nullptr);
}

TEST(PCMBufferTest, FrameLengthStaysWithinCapacity)
{
    auto buffer = PCMBuffer::make(format(CommonFormat::pcmFormatFloat32, 1, false), 4);
    ASSERT_TRUE(buffer);
    buffer->setFrameLength(4);
    EXPECT_EQ(buffer->frameLength(), 4u);
    EXPECT_THROW(buffer->setFrameLength(5), std::invalid_argument);
    // A refused length leaves the former one in place.
    EXPECT_EQ(buffer->frameLength(), 4u);
    buffer->setFrameLength(0);
    EXPECT_EQ(buffer->frameLength(), 0u);
}

TEST(PCMBufferTest, ZeroCapacityGivesNoBuffer)
{
    EXPECT_FALSE(PCMBuffer::make(format(CommonFormat::pcmFormatFloat32, 2, false), 0));
}
