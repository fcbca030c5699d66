#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>

#include "LumivexFeature/Engine/FFmpegSupport/FFmpegWaveformGenerator.h"
#include "Platform/Foundation/Logger.h"
#include "QVRMediaHolder/Services/MediaAnalysisError.h"
#include "ScriptedCore.h"
#include "ZOZEZizaz/Public/FFmpegError.h"

using fftest::FakeFile;
using fftest::ScriptedCore;
using LumivexFeature::FFmpegWaveformGenerator;
using QVRMediaHolder::MediaAnalysisError;

namespace {

// Stereo frames whose left channel at absolute sample n is `left(n)` and whose
// right channel is loud (so measuring it would show).
std::vector<std::vector<float>> frames(const std::vector<int>& sizes, const std::function<float(int)>& left)
{
    std::vector<std::vector<float>> out;
    int n = 0;
    for (int size : sizes) {
        std::vector<float> samples(static_cast<std::size_t>(size) * 2);
        for (int i = 0; i < size; ++i, ++n) {
            samples[2 * static_cast<std::size_t>(i)] = left(n);
            samples[2 * static_cast<std::size_t>(i) + 1] = (n % 2) ? 0.99f : -0.99f;
        }
        out.push_back(std::move(samples));
    }
    return out;
}

float leftPattern(int n)
{
    return static_cast<float>((n * 37) % 1000) / 1000.0f - 0.5f;
}

} // namespace

TEST(FFmpegWaveform, OneSecondAndFiveMillisecondsGivesAHundredAndOneBucketsAndFiftyReports)
{
    FakeFile file("wave.mkv");
    auto core = std::make_shared<ScriptedCore>();
    core->details.duration = 1.005;
    std::vector<int> sizes(47, 1024);
    sizes.push_back(112);  // 48240 samples per channel in all
    core->setScript(frames(sizes, leftPattern));
    std::vector<double> reports;
    const auto data = FFmpegWaveformGenerator(core).generateWaveform(file.url(), 100,
                                                                     [&](double p) { reports.push_back(p); });
    ASSERT_EQ(data.count(), 101);
    ASSERT_EQ(data.maxSamples().size(), 101u);
    EXPECT_EQ(data.samplesPerSecond(), 100);
    EXPECT_EQ(data.channelCount(), 2);
    for (int b = 0; b < 101; ++b) {
        const int first = b * 480;
        const int last = std::min(first + 480, 48240);
        float lo = leftPattern(first), hi = lo;
        for (int n = first; n < last; ++n) {
            lo = std::min(lo, leftPattern(n));
            hi = std::max(hi, leftPattern(n));
        }
        ASSERT_EQ(data[b].min, lo) << b;
        ASSERT_EQ(data[b].max, hi) << b;
    }
    ASSERT_EQ(reports.size(), 51u);
    for (int i = 0; i < 50; ++i)
        EXPECT_DOUBLE_EQ(reports[static_cast<std::size_t>(i)], (2.0 * (i + 1)) / 100.0) << i;
    EXPECT_EQ(reports.back(), 1.0);
    EXPECT_EQ(core->liveHandles.load(), 0);
}

TEST(FFmpegWaveform, EdgeCasesOfTheBucketing)
{
    struct Case {
        const char* name;
        double duration;
        int samplesPerSecond;
        std::vector<int> sizes;
        std::int64_t buckets;
        std::vector<double> reports;
    };
    const std::vector<Case> cases = {
        // No frame at all: empty arrays and one final report.
        {"no audio frames", 2.0, 100, {}, 0, {1.0}},
        // More buckets per second than samples per second: every sample its
        // own bucket (E = 0.0625 × 64000 = 4000, P = 80).
        {"bucket per sample", 0.0625, 64000, {3, 4}, 7, {1.0}},
        // Duration 0: E = 0, P = 1, every completed bucket reports 1.0.
        {"zero duration", 0.0, 100, {960, 100}, 3, {1.0, 1.0, 1.0}},
    };
    for (const auto& c : cases) {
        FakeFile file("edge.mkv");
        auto core = std::make_shared<ScriptedCore>();
        core->details.duration = c.duration;
        core->setScript(frames(c.sizes, leftPattern));
        std::vector<double> reports;
        const auto data = FFmpegWaveformGenerator(core).generateWaveform(file.url(), c.samplesPerSecond,
                                                                         [&](double p) { reports.push_back(p); });
        EXPECT_EQ(data.count(), c.buckets) << c.name;
        EXPECT_EQ(data.channelCount(), 2) << c.name;
        ASSERT_EQ(reports.size(), c.reports.size()) << c.name;
        for (std::size_t i = 0; i < reports.size(); ++i)
            EXPECT_DOUBLE_EQ(reports[i], c.reports[i]) << c.name << " report " << i;
    }
}

TEST(FFmpegWaveform, OnlyTheFirstChannelIsMeasuredAndASilentLeftIsFlat)
{
    FakeFile file("flat.mkv");
    auto core = std::make_shared<ScriptedCore>();
    core->details.duration = 0.1;
    core->setScript(frames({1024, 1024, 1024, 1024, 704}, [](int) { return 0.0f; }));
    const auto data = FFmpegWaveformGenerator(core).generateWaveform(file.url(), 100);
    ASSERT_EQ(data.count(), 10);
    for (int b = 0; b < 10; ++b) {
        EXPECT_EQ(data[b].min, 0.0f);
        EXPECT_EQ(data[b].max, 0.0f);
    }
}

TEST(FFmpegWaveform, FailuresAndCancellation)
{
    FakeFile file("fail.mkv");
    {
        auto core = std::make_shared<ScriptedCore>();
        core->audioPresent = false;
        try {
            FFmpegWaveformGenerator(core).generateWaveform(file.url(), 100);
            ADD_FAILURE() << "no error";
        } catch (const MediaAnalysisError& e) {
            EXPECT_EQ(e.kind(), MediaAnalysisError::Kind::noAudioTrack);
        }
        EXPECT_EQ(core->liveHandles.load(), 0);
    }
    {
        auto core = std::make_shared<ScriptedCore>();
        core->sampleRate = 0;
        platform::LogCapture capture;
        try {
            FFmpegWaveformGenerator(core).generateWaveform(file.url(), 100);
            ADD_FAILURE() << "no error";
        } catch (const MediaAnalysisError& e) {
            EXPECT_EQ(e.kind(), MediaAnalysisError::Kind::audioReadFailed);
            EXPECT_EQ(e.description(), "Audio read failed: Invalid audio format");
        }
        EXPECT_TRUE(capture.contains("FFmpegWaveform", "Invalid audio format: 0Hz, 2ch"));
    }
    {
        auto core = std::make_shared<ScriptedCore>();
        core->prepareResult = ZOZEZizaz::testing::code(2);
        EXPECT_THROW(FFmpegWaveformGenerator(core).generateWaveform(file.url(), 100), ZOZEZizaz::FFmpegError);
        EXPECT_EQ(core->liveHandles.load(), 0);
    }
    EXPECT_THROW(FFmpegWaveformGenerator(std::make_shared<ScriptedCore>())
                     .generateWaveform(platform::Url::fromFilePath("/nonexistent/a.mkv"), 100),
                 ZOZEZizaz::FFmpegError);
    {
        // Stopped while decoding: the cancellation error, no final report,
        // the decoder destroyed.
        auto core = std::make_shared<ScriptedCore>();
        core->details.duration = 1.0;
        core->setScript(frames(std::vector<int>(47, 1024), leftPattern));
        std::stop_source stop;
        std::vector<double> reports;
        EXPECT_THROW(FFmpegWaveformGenerator(core).generateWaveform(file.url(), 100,
                                                                    [&](double p) {
                                                                        reports.push_back(p);
                                                                        if (reports.size() == 3)
                                                                            stop.request_stop();
                                                                    },
                                                                    stop.get_token()),
                     QVRMediaHolder::CancellationError);
        EXPECT_LT(reports.size(), 10u);
        for (double p : reports)
            EXPECT_LT(p, 1.0);
        EXPECT_EQ(core->liveHandles.load(), 0);
        EXPECT_LT(core->position(), 47);
    }
}
