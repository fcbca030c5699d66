/*
 * Checks the value types for decoded video and audio: FFmpegFrame, wrapped around a pixel buffer,
 * and FFmpegAudioFrame, wrapped around interleaved float samples. Two helpers, frame() and
 * audio(), fill in defaults so that a test names just the fields it cares about. The expectations
 * cover description texts, values derived from the buffer or samples, and an equality that leaves
 * out the content. Equal frames must also hash alike, because frames are used as keys in unordered
 * sets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "Platform/Media/PixelBuffer.h"
#include "ZOZEZizaz/Public/FFmpegAudioFrame.h"
#include "ZOZEZizaz/Public/FFmpegFrame.h"

namespace {

using platform::media::PixelBuffer;
using ZOZEZizaz::FFmpegAudioFrame;
using ZOZEZizaz::FFmpegFrame;

// The buffer and the frame get the same width and height, so the reported size and the buffer
// agree in these tests.
FFmpegFrame frame(std::uint32_t format, double time, bool key, std::int64_t number, int width = 320,
                  int height = 240, double duration = 0.04)
{
    return FFmpegFrame(PixelBuffer::make(format, width, height), time, duration, key, width, height, number);
}

TEST(FFmpegFrame, DescriptionNamesNumberKeyTimeSizeAndFormat)
{
    EXPECT_EQ(frame(platform::media::kPixelFormatBGRA, 5.0, true, 7).description(),
              "Frame #7 [K] @ 5.000s (320x240 BGRA)");
    EXPECT_EQ(frame(platform::media::kPixelFormat420v, 1.4, false, 42, 1920, 1080).description(),
              "Frame #42 @ 1.400s (1920x1080 NV12 (Video Range))");
    // Three decimals are shown, so 0.0405 comes out as 0.041. The "[K]" mark is left out entirely
    // for frames that are not keyframes.
    EXPECT_EQ(frame(platform::media::kPixelFormatY420, 0.0405, false, 0, 64, 48).description(),
              "Frame #0 @ 0.041s (64x48 YUV420P)");
}

TEST(FFmpegFrame, DebugDescriptionListsEveryField)
{
    const FFmpegFrame f = frame(platform::media::kPixelFormat420v, 2.0, true, 3, 320, 240, 0.04);
    // Times print in their short form, 2.0 and 0.04, unlike the fixed three decimals of
    // description().
    EXPECT_EQ(f.debugDescription(),
              "FFmpegFrame(\n    frameNumber: 3,\n    presentationTime: 2.0,\n    duration: 0.04,\n"
              "    isKeyframe: true,\n    size: 320x240,\n    format: NV12 (Video Range),\n    bytesPerRow: 320,\n"
              "    planar: true,\n    planes: 2\n)");
    const FFmpegFrame bgra = frame(platform::media::kPixelFormatBGRA, 0.5, false, 1, 100, 10);
    // Rows are padded: 100 BGRA pixels need 100 * 4 = 400 bytes, and the next multiple of 64 is
    // 448. A buffer that is not planar reports 0 planes, not 1.
    EXPECT_NE(bgra.debugDescription().find("bytesPerRow: 448,\n    planar: false,\n    planes: 0\n)"),
              std::string::npos)
        << bgra.debugDescription();
}

TEST(FFmpegFrame, PixelFormatDescriptions)
{
    struct Case {
        std::uint32_t code;
        const char* text;
    };
    // Plain numbers instead of the named constants also pin the values themselves. An unlisted
    // code is printed in decimal: 0x4c353635 is 1278555701.
    for (const Case& c : {Case {875704422, "NV12 (Full Range)"}, Case {875704438, "NV12 (Video Range)"},
                          Case {1111970369, "BGRA"}, Case {2016686640, "P010 (Video Range)"},
                          Case {2019963440, "P010 (Full Range)"}, Case {2033463856, "YUV420P"},
                          Case {0x4c353635 /* 'L565' */, "Unknown (1278555701)"}, Case {0, "Unknown (0)"}})
        EXPECT_EQ(ZOZEZizaz::pixelFormatDescription(c.code), c.text) << c.code;
}

TEST(FFmpegFrame, DerivedValuesFollowTheBuffer)
{
    const FFmpegFrame f = frame(platform::media::kPixelFormatY420, 1.0, false, 1, 33, 17, 1.0 / 30);
    EXPECT_EQ(f.size(), (platform::Size {33, 17}));
    // Times are converted to a scale of 600 per second: 1.0 s gives 600, and 1/30 s gives 600 / 30
    // = 20.
    EXPECT_EQ(f.cmTime().value, 600);
    EXPECT_EQ(f.cmTime().timescale, 600);
    EXPECT_EQ(f.cmDuration().value, 20);
    EXPECT_EQ(f.pixelFormatType(), platform::media::kPixelFormatY420);
    EXPECT_TRUE(f.isPlanar());
    EXPECT_EQ(f.planeCount(), 3u);
    // For planar data this is the first plane's row: 33 one-byte samples, padded to 64.
    EXPECT_EQ(f.bytesPerRow(), 64u);
}

TEST(FFmpegFrame, EqualityAndHashUseNumberAndTimeOnly)
{
    const FFmpegFrame a = frame(platform::media::kPixelFormatBGRA, 1.0, true, 5);
    // Shares number 5 and time 1.0 with a but differs in format, key flag, size and duration, none
    // of which may affect equality or hash.
    const FFmpegFrame b = frame(platform::media::kPixelFormat420v, 1.0, false, 5, 64, 48, 0.5);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<FFmpegFrame> {}(a), std::hash<FFmpegFrame> {}(b));
    EXPECT_NE(a, frame(platform::media::kPixelFormatBGRA, 1.0, true, 6));
    EXPECT_NE(a, frame(platform::media::kPixelFormatBGRA, 1.04, true, 5));
    // Positive and negative zero are equal and hash alike.
    const FFmpegFrame zero = frame(platform::media::kPixelFormatBGRA, 0.0, true, 0);
    const FFmpegFrame negativeZero = frame(platform::media::kPixelFormatBGRA, -0.0, true, 0);
    EXPECT_EQ(zero, negativeZero);
    // The two zeros compare equal but have different bit patterns, so hashing the raw bits would
    // give equal frames different hashes and break unordered containers.
    EXPECT_EQ(std::hash<FFmpegFrame> {}(zero), std::hash<FFmpegFrame> {}(negativeZero));
    std::unordered_set<FFmpegFrame> set {a, b, zero, negativeZero};
    // Four insertions leave two elements: a and b count as one, the two zeros as the other.
    EXPECT_EQ(set.size(), 2u);
}

TEST(FFmpegFrame, CopiesShareThePixelBuffer)
{
    auto buffer = PixelBuffer::make(platform::media::kPixelFormatBGRA, 4, 4);
    std::weak_ptr<PixelBuffer> weak = buffer;
    {
        // The move matters: if the local pointer kept its reference, the buffer would outlive the
        // inner scope and the last check would fail.
        FFmpegFrame f(std::move(buffer), 0, 0, false, 4, 4, 0);
        FFmpegFrame copy = f;
        EXPECT_EQ(copy.pixelBuffer().get(), f.pixelBuffer().get());
        EXPECT_FALSE(weak.expired());
    }
    EXPECT_TRUE(weak.expired());
}

// The sample count is passed separately from the array, so tests can build frames whose count and
// data disagree.
FFmpegAudioFrame audio(std::vector<float> samples, int count, int channels, int rate = 48000, double pts = 0,
                       std::int64_t number = 0, double duration = 0)
{
    return FFmpegAudioFrame(std::move(samples), count, channels, rate, pts, duration, number);
}

TEST(FFmpegAudioFrame, StereoLevelsAndChannels)
{
    const FFmpegAudioFrame f = audio({0.5f, -1.0f, 0.5f, -1.0f}, 2, 2);
    EXPECT_EQ(f.rmsPerChannel(), (std::vector<float> {0.5f, 1.0f}));
    // Over all samples: (0.25 + 1 + 0.25 + 1) / 4 = 0.625, whose square root is 0.790569. It is
    // not the mean of the two channel levels, which would be 0.75.
    EXPECT_NEAR(f.rmsAmplitude(), 0.790569f, 1e-5);
    // The peak is taken from absolute values, so -1.0 counts as 1.0.
    EXPECT_EQ(f.peakAmplitude(), 1.0f);
    EXPECT_EQ(f.leftChannelSamples(), (std::vector<float> {0.5f, 0.5f}));
    EXPECT_EQ(f.rightChannelSamples(), (std::vector<float> {-1.0f, -1.0f}));
    // A channel index outside 0 to channels - 1 gives an empty result instead of an error.
    EXPECT_TRUE(f.samplesForChannel(2).empty());
    EXPECT_TRUE(f.samplesForChannel(-1).empty());
    EXPECT_TRUE(f.isStereo());
    EXPECT_FALSE(f.isMono());
    EXPECT_EQ(f.totalSamples(), 4u);
}

TEST(FFmpegAudioFrame, MonoAndChannelLessFramesGiveTheWholeArray)
{
    const std::vector<float> s {0.1f, 0.2f, -0.3f};
    const FFmpegAudioFrame mono = audio(s, 3, 1);
    EXPECT_EQ(mono.leftChannelSamples(), s);
    EXPECT_EQ(mono.rightChannelSamples(), s);
    EXPECT_TRUE(mono.isMono());

    // With 0 channels, left and right fall back to the whole array as for mono, but a lookup by
    // index finds nothing, since not even index 0 is in range.
    const FFmpegAudioFrame none = audio(s, 3, 0);
    EXPECT_EQ(none.leftChannelSamples(), s);
    EXPECT_EQ(none.rightChannelSamples(), s);
    EXPECT_TRUE(none.samplesForChannel(0).empty());
    EXPECT_TRUE(none.rmsPerChannel().empty());
}

TEST(FFmpegAudioFrame, PartialTrailingSampleFrameAndEmptyChannels)
{
    // Three channels, seven samples: the last sample frame holds only channel 0.
    const FFmpegAudioFrame f = audio({1, 2, 3, 4, 5, 6, 7}, 2, 3);
    // Channel 0 takes indices 0, 3 and 6. The walk runs to the end of the array, not to the stated
    // count of 2, so the 7 is included.
    EXPECT_EQ(f.samplesForChannel(0), (std::vector<float> {1, 4, 7}));
    EXPECT_EQ(f.samplesForChannel(2), (std::vector<float> {3, 6}));
    // Four channels over two samples: channels 2 and 3 have none and an RMS of 0.
    const FFmpegAudioFrame sparse = audio({3, 4}, 1, 4);
    EXPECT_EQ(sparse.rmsPerChannel(), (std::vector<float> {3, 4, 0, 0}));
    const FFmpegAudioFrame empty = audio({}, 0, 2);
    // An empty frame must give 0, where dividing by a sample count of zero would give NaN.
    EXPECT_EQ(empty.rmsAmplitude(), 0.0f);
    EXPECT_EQ(empty.peakAmplitude(), 0.0f);
}

TEST(FFmpegAudioFrame, DurationAndDescription)
{
    // A sample rate of 0 yields 0 instead of a division by zero.
    EXPECT_EQ(audio({}, 1024, 2, 0).calculatedDuration(), 0.0);
    // Derived from the stated count and rate, 1024 / 48000 or about 0.0213 s; neither the empty
    // array nor the stored duration of 0 plays a part.
    EXPECT_DOUBLE_EQ(audio({}, 1024, 2, 48000).calculatedDuration(), 1024.0 / 48000.0);
    EXPECT_EQ(audio({}, 1024, 2, 48000, 0.021333).description(),
              "FFmpegAudioFrame(1024 samples, 2ch, 48000Hz, pts: 0.021s)");
}

TEST(FFmpegAudioFrame, EqualityIgnoresSamplesAndDuration)
{
    const FFmpegAudioFrame a = audio({1, 2}, 1, 2, 48000, 0.5, 9, 0.1);
    const FFmpegAudioFrame b = audio({3, 4}, 1, 2, 48000, 0.5, 9, 0.2);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<FFmpegAudioFrame> {}(a), std::hash<FFmpegAudioFrame> {}(b));
    // From here each line changes one field of a: rate, count, channels, time, then number. Each
    // of them alone must make the frames unequal.
    EXPECT_NE(a, audio({1, 2}, 1, 2, 44100, 0.5, 9, 0.1));
    EXPECT_NE(a, audio({1, 2}, 2, 2, 48000, 0.5, 9, 0.1));
    EXPECT_NE(a, audio({1, 2}, 1, 1, 48000, 0.5, 9, 0.1));
    EXPECT_NE(a, audio({1, 2}, 1, 2, 48000, 0.6, 9, 0.1));
    EXPECT_NE(a, audio({1, 2}, 1, 2, 48000, 0.5, 8, 0.1));
}

} // namespace
