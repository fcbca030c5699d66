// Files with many discrete audio channels and no speaker positions open with
// their pictures, and their audio arrives as stereo: a known layout is
// downmixed as FFmpeg does, any other gives its first two channels.
#include "qvr_ffmpeg_core.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace qvr_ffmpeg_core::testing {
namespace {

struct ChannelCase {
    const char* file;
    int channels;
    bool firstPair; // true: left/right are source channels 0/1; false: FFmpeg's downmix
    bool video;
};

void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.file; }

const ChannelCase kChannelCases[] = {
    {"pcm_9ch_h264.mkv", 9, true, true},
    {"pcm_10ch_h264.mkv", 10, true, true},
    // FFmpeg knows a 16-channel layout and downmixes an unlabelled stream by it.
    {"pcm_16ch_h264.mkv", 16, false, true},
    // Labelled, but FFmpeg has no downmix for back speakers alone.
    {"pcm_back_pair.wav", 2, true, false},
};

// Every channel of the first audio stream at 48 kHz, interleaved.
std::vector<float> allChannels(const std::string& path)
{
    const std::string out = runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-ar",
                                     "48000", "-f", "f32le", "-"});
    std::vector<float> samples(out.size() / sizeof(float));
    std::memcpy(samples.data(), out.data(), samples.size() * sizeof(float));
    return samples;
}

double rms(const std::vector<float>& a, const std::vector<float>& b, size_t n)
{
    double d = 0;
    for (size_t i = 0; i < n; ++i)
        d += double(a[i] - b[i]) * double(a[i] - b[i]);
    return std::sqrt(d / double(n));
}

class DiscreteChannels : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(DiscreteChannels, OpensWithPicturesAndStereoFromTheChosenChannels)
{
    const ChannelCase& c = GetParam();
    const std::string path = mediaPath(c.file);
    QvrDecoder* d = qvr_decoder_create(path.c_str(), nullptr);
    ASSERT_NE(d, nullptr) << qvr_get_last_error();
    ASSERT_EQ(qvr_decoder_prepare(d), QvrResult::Success) << qvr_get_last_error();
    ASSERT_EQ(qvr_decoder_start(d), QvrResult::Success);
    EXPECT_TRUE(qvr_decoder_has_audio(d));
    EXPECT_EQ(qvr_decoder_get_audio_sample_rate(d), 48000u);
    EXPECT_EQ(qvr_decoder_get_audio_channels(d), 2u);

    size_t pictures = 0;
    for (;;) {
        QvrFrame* f = nullptr;
        ASSERT_EQ(qvr_decoder_get_next_frame(d, &f), QvrResult::Success) << qvr_get_last_error();
        if (!f)
            break;
        QvrFrameData fd{};
        qvr_frame_get_data(f, &fd);
        EXPECT_EQ(fd.width, 64u);
        EXPECT_EQ(fd.height, 48u);
        qvr_frame_release(f);
        ++pictures;
    }
    EXPECT_EQ(pictures, c.video ? probe(path).frames.size() : 0u);

    std::vector<float> ours;
    for (;;) {
        QvrAudioFrame* a = nullptr;
        ASSERT_EQ(qvr_decoder_get_next_audio_frame(d, &a), QvrResult::Success) << qvr_get_last_error();
        if (!a)
            break;
        QvrAudioFrameData ad{};
        qvr_audio_frame_get_data(a, &ad);
        EXPECT_EQ(ad.channels, 2u);
        ours.insert(ours.end(), ad.samples, ad.samples + size_t(ad.sample_count) * 2);
        qvr_audio_frame_release(a);
    }
    qvr_decoder_destroy(d);

    std::vector<float> ref;
    if (c.firstPair) {
        const std::vector<float> all = allChannels(path);
        const size_t frames = all.size() / size_t(c.channels);
        ASSERT_GT(frames, 0u);
        for (size_t i = 0; i < frames; ++i) {
            ref.push_back(all[i * size_t(c.channels)]);
            ref.push_back(all[i * size_t(c.channels) + 1]);
        }
    } else {
        ref = rawAudio(path);
    }
    // The resampler's last few samples stay inside it at the end of the file.
    const size_t n = std::min(ours.size(), ref.size());
    ASSERT_GT(n, 2u * 4800u);
    EXPECT_LE(ref.size() - n, 2u * 256u);
    EXPECT_LE(ours.size() - n, 2u * 256u);
    EXPECT_LT(rms(ours, ref, n), 1e-4) << "RMS difference over " << n << " samples";

    // Left and right carry different tones, so a swapped or duplicated
    // channel cannot pass the comparison above by accident.
    std::vector<float> swapped(ref.size());
    for (size_t i = 0; i + 1 < ref.size(); i += 2) {
        swapped[i] = ref[i + 1];
        swapped[i + 1] = ref[i];
    }
    EXPECT_GT(rms(swapped, ref, n), 1e-2);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DiscreteChannels, ::testing::ValuesIn(kChannelCases),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

} // namespace
} // namespace qvr_ffmpeg_core::testing
