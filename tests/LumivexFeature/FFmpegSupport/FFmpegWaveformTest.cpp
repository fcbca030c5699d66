#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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
// right channel is `right(n)`.
std::vector<std::vector<float>> frames(const std::vector<int>& sizes, const std::function<float(int)>& left,
                                       const std::function<float(int)>& right)
{
    std::vector<std::vector<float>> out;
    int n = 0;
    for (int size : sizes) {
        std::vector<float> samples(static_cast<std::size_t>(size) * 2);
        for (int i = 0; i < size; ++i, ++n) {
            samples[2 * static_cast<std::size_t>(i)] = left(n);
            samples[2 * static_cast<std::size_t>(i) + 1] = right(n);
        }
        out.push_back(std::move(samples));
    }
    return out;
}

float leftPattern(int n)
{
    return static_cast<float>((n * 37) % 1000) / 1000.0f - 0.5f;
}

// Louder than the left at a few places only, so a bucket's extremes come
// sometimes from one channel, sometimes from the other.
float rightPattern(int n)
{
    return n % 997 == 0 ? 0.9f : n % 991 == 0 ? -0.8f : 0.25f * leftPattern(n + 11);
}

float silent(int)
{
    return 0.0f;
}

} // namespace

TEST(FFmpegWaveform, OneSecondAndFiveMillisecondsGivesAHundredAndOneBucketsAndFiftyReports)
{
    FakeFile file("wave.mkv");
    auto core = std::make_shared<ScriptedCore>();
    core->details.duration = 1.005;
    std::vector<int> sizes(47, 1024);
    sizes.push_back(112);  // 48240 samples per channel in all
    core->setScript(frames(sizes, leftPattern, rightPattern));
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
            lo = std::min({lo, leftPattern(n), rightPattern(n)});
            hi = std::max({hi, leftPattern(n), rightPattern(n)});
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
        core->setScript(frames(c.sizes, leftPattern, rightPattern));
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

// Each bucket holds the extremes over all channels: sound on one channel
// only is drawn in full, whichever channel carries it.
TEST(FFmpegWaveform, EachBucketHoldsTheExtremesOfAllChannels)
{
    const auto loud = [](int n) { return (n % 2) ? 0.75f : -0.5f; };
    struct Case {
        const char* name;
        std::function<float(int)> left;
        std::function<float(int)> right;
        float min;
        float max;
    };
    for (const Case& c : {Case {"left only", loud, silent, -0.5f, 0.75f}, Case {"right only", silent, loud, -0.5f, 0.75f},
                          Case {"neither", silent, silent, 0.0f, 0.0f}}) {
        FakeFile file("channels.mkv");
        auto core = std::make_shared<ScriptedCore>();
        core->details.duration = 0.1;
        core->setScript(frames({1024, 1024, 1024, 1024, 704}, c.left, c.right));
        const auto data = FFmpegWaveformGenerator(core).generateWaveform(file.url(), 100);
        ASSERT_EQ(data.count(), 10) << c.name;
        for (int b = 0; b < 10; ++b) {
            EXPECT_EQ(data[b].min, c.min) << c.name << " bucket " << b;
            EXPECT_EQ(data[b].max, c.max) << c.name << " bucket " << b;
        }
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
        core->setScript(frames(std::vector<int>(47, 1024), leftPattern, rightPattern));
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

// A read that fails part-way is not the end of the audio: the pass fails with
// the core's error and keeps nothing, instead of handing over what it read as
// the file's waveform.
TEST(FFmpegWaveform, AReadFailureFailsThePass)
{
    FakeFile file("readfail.mkv");
    auto core = std::make_shared<ScriptedCore>();
    core->details.duration = 1.0;
    core->setScript(frames(std::vector<int>(20, 1024), leftPattern, rightPattern));
    core->scriptEnd = ZOZEZizaz::testing::code(4);
    core->lastErrorText = "Read failed: the file became shorter while it was read";
    std::vector<double> reports;
    try {
        FFmpegWaveformGenerator(core).generateWaveform(file.url(), 100, [&](double p) { reports.push_back(p); });
        ADD_FAILURE() << "a pass whose reads failed gave a waveform";
    } catch (const ZOZEZizaz::FFmpegError& e) {
        EXPECT_EQ(e.kind(), ZOZEZizaz::FFmpegError::Kind::decodeFailed);
        EXPECT_NE(e.description().find("became shorter"), std::string::npos) << e.description();
    }
    EXPECT_EQ(core->position(), 20);
    for (double p : reports)
        EXPECT_LT(p, 1.0);
    EXPECT_EQ(core->liveHandles.load(), 0);
}

// A stop gives the decoder up, and a given-up decoder may answer the read
// under way with a failure rather than the end of the audio: at whichever
// report the stop comes, the pass ends as cancelled, never as that failure.
TEST(FFmpegWaveform, AStopDuringTheSoundReadIsACancellation)
{
    FakeFile file("stopread.mkv");
    // Reports come every two buckets of 480 samples: the 1st falls in the
    // first frame, the 25th in the middle, the 50th in the last frame.
    for (const std::size_t stopAt : {1u, 25u, 50u}) {
        SCOPED_TRACE(stopAt);
        auto core = std::make_shared<ScriptedCore>();
        core->details.duration = 1.0;
        core->setScript(frames(std::vector<int>(47, 1024), leftPattern, rightPattern));
        core->givenUpReads = ZOZEZizaz::testing::code(4);
        std::stop_source stop;
        std::vector<double> reports;
        try {
            FFmpegWaveformGenerator(core).generateWaveform(file.url(), 100,
                                                           [&](double p) {
                                                               reports.push_back(p);
                                                               if (reports.size() == stopAt)
                                                                   stop.request_stop();
                                                           },
                                                           stop.get_token());
            ADD_FAILURE() << "a stopped pass gave a waveform";
        } catch (const QVRMediaHolder::CancellationError&) {
        } catch (const std::exception& e) {
            ADD_FAILURE() << "a stopped pass failed: " << e.what();
        }
        EXPECT_EQ(reports.size(), stopAt);
        EXPECT_EQ(core->liveHandles.load(), 0);
    }
}
