// Sound lost in a damaged file (packets the decoder refuses, or that never
// reach it) is silence of its length in the blocks handed out, so that the
// sound after it keeps the file's time; a whole file comes out as it is.

#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace qvr_ffmpeg_core::testing {
namespace {

using decoder::DecoderConfig;
using decoder::FFmpegContext;

struct DecodedSound {
    std::vector<float> left;  // the first channel, at the output rate
    int64_t firstPtsUs = 0;
    int64_t lastEndUs = 0;    // where the last block says it ends
    uint32_t rate = 0;
    bool numbered = true;     // blocks numbered 0, 1, 2, ... in order
};

DecodedSound decodeAll(FFmpegContext& ctx)
{
    DecodedSound sound;
    bool first = true;
    uint64_t expected = 0;
    while (auto block = ctx.decode_next_audio_frame()) {
        if (first)
            sound.firstPtsUs = block->ptsUs;
        first = false;
        sound.numbered = sound.numbered && block->frameNumber == expected++;
        sound.rate = block->sampleRate;
        sound.lastEndUs = block->ptsUs + block->durationUs;
        for (uint32_t i = 0; i < block->sampleCount; ++i)
            sound.left.push_back(block->samples[static_cast<size_t>(i) * block->channels]);
    }
    return sound;
}

// The longest run of samples that are exactly zero: silence put in place of
// lost sound. A tone, even a quiet one, and an encoder's start have none
// that long.
size_t longestSilence(const DecodedSound& sound)
{
    size_t longest = 0;
    size_t run = 0;
    for (const float v : sound.left) {
        run = v == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// A lost block of sound is 1024 samples or more; half of that is no accident.
constexpr size_t kFilledSilence = 512;

// The encoder's priming (1024 samples), which Matroska keeps in the sound:
// each click is heard that much after its whole second.
constexpr double kPriming = 1024.0 / 48000.0;

// The times (file seconds, from the sound's first block) at which a click
// (a full-scale burst under a quiet tone) starts.
std::vector<double> clickTimes(const DecodedSound& sound)
{
    std::vector<double> times;
    size_t quietSince = 0;
    for (size_t i = 0; i < sound.left.size(); ++i) {
        if (std::abs(sound.left[i]) > 0.5f) {
            if (i >= quietSince + sound.rate / 2)
                times.push_back(static_cast<double>(sound.firstPtsUs) / 1e6 + static_cast<double>(i) / sound.rate);
            quietSince = i;
        }
    }
    return times;
}

TEST(LostSound, SilenceTakesThePlaceOfLostSoundAndTheSoundAfterItKeepsItsTime)
{
    struct Case {
        const char* file;
        bool damaged;    // sound lost: silence in its place
        double seconds;  // of sound in the file
        bool clicks;     // a click at every whole second
    };
    // dmg_flipped: packets the decoder refuses all through; dmg_sound_noise:
    // damaged packets, some of which fail only when their sound is asked
    // for; dmg_lost_sound: packets missing (1.28 to 1.49 s) and one with a
    // late timestamp; dmg_sound_leap: two blocks whose timestamps lie 8 s
    // late, past the end of its 3 s: nothing was lost, they play where they
    // fall.
    const Case cases[] = {
        {"dmg_flipped.mkv", true, 10.0, false},
        {"dmg_sound_noise.mkv", true, 6.0, false},
        {"dmg_lost_sound.mkv", true, 6.0, true},
        {"dmg_sound_leap.mkv", false, 3.0, true},
        {"ffengine_clicks_h264_aac.mkv", false, 5.6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto ctx = FFmpegContext::open(mediaPath(c.file), DecoderConfig{});
        ASSERT_TRUE(ctx);
        DecodedSound sound;
        try {
            sound = decodeAll(*ctx);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the sound stopped: " << e.what();
            continue;
        }
        ASSERT_GT(sound.rate, 0u);
        EXPECT_TRUE(sound.numbered);
        // The samples handed out span the sound's time, to within a block.
        const double span = static_cast<double>(sound.lastEndUs - sound.firstPtsUs) / 1e6;
        const double heard = static_cast<double>(sound.left.size()) / sound.rate;
        EXPECT_NEAR(heard, span, 0.025);
        EXPECT_NEAR(span, c.seconds, 0.1);
        EXPECT_EQ(longestSilence(sound) >= kFilledSilence, c.damaged) << longestSilence(sound) << " samples of silence";
        if (!c.clicks)
            continue;  // a steady tone: nothing to place
        // A click at every whole second, each where the file puts it.
        const auto clicks = clickTimes(sound);
        ASSERT_EQ(clicks.size(), static_cast<size_t>(std::ceil(c.seconds)) - 1);
        for (size_t k = 0; k < clicks.size(); ++k)
            EXPECT_NEAR(clicks[k], static_cast<double>(k + 1) + kPriming, 0.003) << "click " << k + 1;
    }
}

// A seek starts the sound's placement afresh from the first block that comes
// (here the file's one key frame, at its start): the clicks after the loss
// are at their time again.
TEST(LostSound, AfterASeekTheSoundIsPlacedAfresh)
{
    auto ctx = FFmpegContext::open(mediaPath("dmg_lost_sound.mkv"), DecoderConfig{});
    ASSERT_TRUE(ctx);
    decodeAll(*ctx);
    ctx->seek(2'500'000);
    const auto clicks = clickTimes(decodeAll(*ctx));
    ASSERT_GE(clicks.size(), 3u);
    EXPECT_NEAR(clicks.back(), 5.0 + kPriming, 0.003);
    for (const double t : clicks)
        EXPECT_NEAR(t - kPriming, std::round(t - kPriming), 0.003);
}

} // namespace
} // namespace qvr_ffmpeg_core::testing
