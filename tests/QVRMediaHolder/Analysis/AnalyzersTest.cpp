#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stop_token>

#include "AnalysisTestSupport.h"
#include "tests/QVRMediaHolder/support/MediaHolderTestSupport.h"
#include "QVRMediaHolder/Services/MediaAnalysisError.h"
#include "QVRMediaHolder/Services/MediaAnalyzers.h"

using namespace QVRMediaHolder;
using antest::mediaPath;
using antest::probedHolder;

namespace {

struct Reference {
    std::vector<float> mins;
    std::vector<float> maxs;
};

// Buckets over all channels, computed directly from ffmpeg's own float dump.
Reference waveformReference(const std::string& file, int channels, int rate, int perSecond)
{
    auto samples = antest::readSamples<float>(mediaPath(file + ".f32"));
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    const std::size_t L = std::max(rate / perSecond, 1);
    Reference ref;
    for (std::size_t start = 0; start < frames; start += L) {
        float lo = samples[start * channels], hi = lo;
        const std::size_t end = std::min(frames, start + L) * channels;
        for (std::size_t k = start * channels; k < end; ++k) {
            lo = std::min(lo, samples[k]);
            hi = std::max(hi, samples[k]);
        }
        ref.mins.push_back(lo);
        ref.maxs.push_back(hi);
    }
    return ref;
}

std::vector<float> peakReference(const std::string& file, int channels, std::size_t window)
{
    auto samples = antest::readSamples<std::int16_t>(mediaPath(file + ".s16"));
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    std::vector<float> peaks;
    for (std::size_t start = 0; start < frames; start += window) {
        int peak = 0;
        for (std::size_t k = start; k < std::min(frames, start + window); ++k)
            peak = std::max(peak, std::abs(static_cast<int>(samples[k * channels])));
        peaks.push_back(static_cast<float>(peak) / 32767.0f);
    }
    return peaks;
}

void expectWellFormedProgress(const std::vector<double>& reports)
{
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 1.0);
    for (double p : reports) {
        EXPECT_GE(p, 0.0);
        EXPECT_LE(p, 1.0);
    }
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
}

struct AudioCase {
    const char* file;
    int channels;
    int rate;
    int perSecond;
    std::int64_t window;
};

} // namespace

class AudioAnalyzerTest : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioAnalyzerTest, WaveformAndPeaksEqualFfmpegReference)
{
    const auto c = GetParam();
    auto holder = probedHolder(c.file);

    antest::ProgressLog waveformProgress;
    auto waveform = WaveformAnalyzer().analyze(holder, c.perSecond, waveformProgress.callback(), {});
    auto ref = waveformReference(c.file, c.channels, c.rate, c.perSecond);
    EXPECT_EQ(waveform.samplesPerSecond(), c.perSecond);
    EXPECT_EQ(waveform.channelCount(), c.channels);
    EXPECT_EQ(waveform.minSamples(), ref.mins);
    EXPECT_EQ(waveform.maxSamples(), ref.maxs);
    expectWellFormedProgress(waveformProgress.values());
    // About 50 reports a pass (one a bucket when there are fewer than 100),
    // plus the final one.
    const auto buckets = static_cast<std::size_t>(holder->descriptor().durationSeconds() * c.perSecond);
    EXPECT_LE(waveformProgress.values().size(), buckets < 100 ? buckets + 2 : 60u);

    antest::ProgressLog peakProgress;
    auto peaks = PeakAnalyzer().analyze(holder, c.window, peakProgress.callback(), {});
    EXPECT_EQ(peaks.windowSize(), c.window);
    EXPECT_EQ(peaks.peaks(), peakReference(c.file, c.channels, static_cast<std::size_t>(c.window)));
    expectWellFormedProgress(peakProgress.values());
}

// 44100 / 23 is not whole: buckets of 1917 frames, slightly more than
// duration × rate of them.
INSTANTIATE_TEST_SUITE_P(Files, AudioAnalyzerTest,
                         ::testing::Values(AudioCase {"an_48k_stereo.wav", 2, 48000, 100, 4800},
                                           AudioCase {"an_48k_stereo.wav", 2, 48000, 20, 1000},
                                           AudioCase {"an_48k_stereo.wav", 2, 48000, 23, 7},
                                           AudioCase {"an_44k_mono.wav", 1, 44100, 100, 4800},
                                           AudioCase {"an_44k_mono.wav", 1, 44100, 23, 1024},
                                           AudioCase {"an_44k_aac.m4a", 1, 44100, 100, 4800},
                                           AudioCase {"an_streamed.wav", 1, 44100, 100, 4800},
                                           AudioCase {"an_streamed_zero.wav", 1, 44100, 100, 4800},
                                           AudioCase {"an_cut.wav", 2, 48000, 100, 4800}),
                         [](const ::testing::TestParamInfo<AudioCase>& info) {
                             std::string name = info.param.file;
                             name = name.substr(3, name.find('.') - 3) + "_" + std::to_string(info.param.perSecond)
                                 + "_" + std::to_string(info.param.window);
                             return name;
                         });

TEST(PeakAnalyzerTest, FullScaleNegativeSampleGivesSlightlyAboveOne)
{
    auto peaks = PeakAnalyzer().analyze(probedHolder("an_48k_stereo.wav"), 4800, {}, {});
    ASSERT_GE(peaks.peaks().size(), 1u);
    // Frame 3000 of channel 0 is -32768; the window holding it peaks at 32768/32767.
    EXPECT_EQ(peaks.peaks()[0], 32768.0f / 32767.0f);
    EXPECT_GT(peaks.peaks()[0], 1.0f);
    auto waveform = WaveformAnalyzer().analyze(probedHolder("an_48k_stereo.wav"), 100, {}, {});
    EXPECT_EQ(waveform.minSamples()[6], -1.0f); // frame 3000 lies in bucket 6 of 480 frames
}

// Sound on one channel only shows in full: the left channel is silent.
TEST(WaveformAnalyzerTest, SoundOnTheRightChannelOnlyIsDrawn)
{
    auto waveform = WaveformAnalyzer().analyze(probedHolder("wf_right_only.wav"), 100, {}, {});
    ASSERT_GE(waveform.minSamples().size(), 29u);
    EXPECT_EQ(waveform.channelCount(), 2);
    for (std::size_t b = 1; b < 29; ++b) {
        EXPECT_NEAR(waveform.maxSamples()[b], 0.5f, 0.01f) << b;
        EXPECT_LT(waveform.minSamples()[b], b == 8 ? -0.89f : -0.49f) << b;  // frame 4000 lies in bucket 8
    }
}

namespace {

// A mono 48 kHz 32-bit float WAV of the given samples.
std::string floatWav(const std::vector<float>& samples)
{
    std::string bytes;
    auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            bytes.push_back(static_cast<char>(v >> (8 * i)));
    };
    const auto size = static_cast<std::uint32_t>(samples.size() * 4);
    bytes += "RIFF";
    put(36 + size, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(3, 2); // IEEE float
    put(1, 2);
    put(48000, 4);
    put(48000 * 4, 4);
    put(4, 2);
    put(32, 2);
    bytes += "data";
    put(size, 4);
    for (float s : samples)
        put(std::bit_cast<std::uint32_t>(s), 4);
    return bytes;
}

} // namespace

// Each bucket's extremes are the samples met first among equals, bit for
// bit: +0 and -0 compare equal, so which of them a bucket keeps depends on
// the order the samples are taken in; a NaN sample changes nothing, and a
// bucket that starts with NaN stays NaN.
TEST(WaveformAnalyzerTest, ExtremesAreTheFirstMetAmongEqualsBitForBit)
{
    constexpr std::size_t L = 480; // 100 buckets a second at 48 kHz
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float fill;
        std::vector<std::pair<std::size_t, float>> set;
    };
    const Case cases[] = {
        {"-0 then +0 as minimum", 0.25f, {{1, -0.0f}, {4, 0.0f}}},
        {"+0 then -0 as minimum", 0.25f, {{1, 0.0f}, {4, -0.0f}}},
        {"+0 then -0, lanes apart", 0.25f, {{6, 0.0f}, {17, -0.0f}, {40, 0.0f}}},
        {"-0 then +0, lanes apart", 0.25f, {{6, -0.0f}, {17, 0.0f}, {301, -0.0f}}},
        {"-0 late, +0 earlier", 0.25f, {{200, 0.0f}, {455, -0.0f}, {479, -0.0f}}},
        {"-0 then +0 as maximum", -0.25f, {{3, -0.0f}, {8, 0.0f}}},
        {"+0 then -0 as maximum", -0.25f, {{3, 0.0f}, {8, -0.0f}, {33, 0.0f}}},
        {"all zeros of both signs", 0.0f, {{0, -0.0f}, {5, -0.0f}, {9, 0.0f}, {100, -0.0f}}},
        {"NaN inside", 0.25f, {{7, nan}, {50, -0.5f}, {51, 0.75f}, {300, nan}}},
        {"NaN first", 0.25f, {{0, nan}, {50, -0.5f}, {51, 0.75f}}},
        {"plain extremes", 0.1f, {{13, -0.9f}, {14, 0.8f}, {478, -0.95f}}},
    };
    std::vector<float> samples;
    for (const auto& c : cases) {
        std::vector<float> bucket(L, c.fill);
        for (const auto& [at, value] : c.set)
            bucket[at] = value;
        samples.insert(samples.end(), bucket.begin(), bucket.end());
    }
    mhtest::TempDir dir;
    auto holder = probedHolder(dir.write("signed.wav", floatWav(samples)));
    auto waveform = WaveformAnalyzer().analyze(holder, 100, {}, {});
    ASSERT_EQ(waveform.count(), static_cast<std::int64_t>(std::size(cases)));
    for (std::size_t b = 0; b < std::size(cases); ++b) {
        float lo = samples[b * L], hi = lo;
        for (std::size_t i = b * L; i < (b + 1) * L; ++i) {
            lo = samples[i] < lo ? samples[i] : lo;
            hi = samples[i] > hi ? samples[i] : hi;
        }
        EXPECT_EQ(std::bit_cast<std::uint32_t>(waveform.minSamples()[b]), std::bit_cast<std::uint32_t>(lo))
            << cases[b].what << ": min " << waveform.minSamples()[b] << " vs " << lo;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(waveform.maxSamples()[b]), std::bit_cast<std::uint32_t>(hi))
            << cases[b].what << ": max " << waveform.maxSamples()[b] << " vs " << hi;
    }
}

TEST(AudioAnalyzerErrorsTest, NoAudioTrackBeforeOpening)
{
    auto video = probedHolder("an_kf_300s.mp4");
    try {
        WaveformAnalyzer().analyze(video, 100, {}, {});
        FAIL();
    } catch (const MediaAnalysisError& e) {
        EXPECT_EQ(e.kind(), MediaAnalysisError::Kind::noAudioTrack);
        EXPECT_EQ(e.description(), "No audio track available for analysis");
    }
    EXPECT_THROW(PeakAnalyzer().analyze(video, 4800, {}, {}), MediaAnalysisError);
    try {
        KeyframeIndexer().analyze(probedHolder("an_44k_mono.wav"), {}, {});
        FAIL();
    } catch (const MediaAnalysisError& e) {
        EXPECT_EQ(e.kind(), MediaAnalysisError::Kind::noVideoTrack);
        EXPECT_EQ(e.description(), "No video track available for analysis");
    }
}

TEST(AudioAnalyzerErrorsTest, DescriptorListsAudioTheFileLacks)
{
    auto audio = probedHolder("an_44k_mono.wav");
    auto video = probedHolder("an_kf_300s.mp4");
    auto lying = antest::withTracks(*video, video->descriptor().videoTracks(), audio->descriptor().audioTracks());
    try {
        WaveformAnalyzer().analyze(lying, 100, {}, {});
        FAIL();
    } catch (const MediaAnalysisError& e) {
        EXPECT_EQ(e.kind(), MediaAnalysisError::Kind::noAudioTrack);
    }
}

TEST(AudioAnalyzerErrorsTest, MissingFileRaisesTheResolutionErrorUnchanged)
{
    auto holder = probedHolder("an_44k_mono.wav");
    auto gone = std::make_shared<MediaHolder>(MediaID(), MediaLocator::filePath(mediaPath("an_missing.wav")),
                                              holder->descriptor());
    EXPECT_THROW(WaveformAnalyzer().analyze(gone, 100, {}, {}), MediaLocator::ResolutionError);
    EXPECT_THROW(PeakAnalyzer().analyze(gone, 4800, {}, {}), MediaLocator::ResolutionError);
}

// A file whose data ends before its index says: the passes cover what was
// read (1.2 of the 2 seconds the index promises), not an error.
TEST(AudioAnalyzerErrorsTest, ReaderStoppingEarlyGivesAShorterResult)
{
    auto holder = probedHolder("an_truncated_aac.m4a");
    ASSERT_NEAR(holder->descriptor().durationSeconds(), 2.0, 0.1);
    antest::ProgressLog log;
    auto waveform = WaveformAnalyzer().analyze(holder, 100, log.callback(), {});
    EXPECT_GT(waveform.count(), 50);
    EXPECT_LT(waveform.count(), 180);
    ASSERT_FALSE(log.values().empty());
    EXPECT_EQ(log.values().back(), 1.0);
    auto peaks = PeakAnalyzer().analyze(holder, 441, {}, {});
    EXPECT_GT(peaks.peaks().size(), 50u);
    EXPECT_LT(peaks.peaks().size(), 180u);
}

// A file whose media data is damaged all through (one byte in every 3000
// inverted): the damaged sound packets are left out and the waveform is drawn
// to the end of the file, in step with it, the tone still there near it.
TEST(WaveformAnalyzerTest, ADamagedFileIsDrawnToItsEnd)
{
    auto holder = probedHolder("dmg_flipped.mp4");
    ASSERT_NEAR(holder->descriptor().durationSeconds(), 10.0, 0.1);
    auto waveform = WaveformAnalyzer().analyze(holder, 20, {}, {});
    // A packet left out is silence in its place: the waveform keeps the
    // file's time, 200 buckets.
    EXPECT_GE(waveform.count(), 199);
    ASSERT_GE(waveform.count(), 190);
    EXPECT_GT(waveform[185].max, 0.05f);
    EXPECT_LT(waveform[185].min, -0.05f);
}

// A file cut shorter while a pass reads it (as when it is being rewritten):
// what was read is not the file's analysis, so the pass fails instead of
// handing it over as complete.
TEST(AnalyzerReadFailureTest, AFileCutShorterDuringThePassFails)
{
    using Kind = MediaAnalysisError::Kind;
    using Pass = std::function<void(const std::shared_ptr<MediaHolder>&, const AnalysisProgress&)>;
    struct Case {
        const char* what;
        const char* source; // a generated file to copy, or null for a 5 s tone
        Pass pass;
        Kind expected;
    };
    const std::vector<Case> cases = {
        {"waveform", nullptr,
         [](const auto& holder, const auto& progress) { WaveformAnalyzer().analyze(holder, 100, progress, {}); },
         Kind::audioReadFailed},
        {"peaks", nullptr,
         [](const auto& holder, const auto& progress) { PeakAnalyzer().analyze(holder, 4800, progress, {}); },
         Kind::audioReadFailed},
        {"waveform of an MP3", "tone.mp3",
         [](const auto& holder, const auto& progress) { WaveformAnalyzer().analyze(holder, 100, progress, {}); },
         Kind::audioReadFailed},
        {"waveform of an MP4", "pb_gop25_tone_8s.mp4",
         [](const auto& holder, const auto& progress) { WaveformAnalyzer().analyze(holder, 20, progress, {}); },
         Kind::audioReadFailed},
        {"keyframe index, complete pass", "an_kf_300s.mp4",
         [](const auto& holder, const auto& progress) { KeyframeIndexer().analyze(holder, progress, {}); },
         Kind::videoReadFailed},
        {"keyframe index, sampled pass", "an_kf_300_5s.mp4",
         [](const auto& holder, const auto& progress) { KeyframeIndexer().analyze(holder, progress, {}); },
         Kind::videoReadFailed},
    };
    mhtest::TempDir temp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = temp.file(std::string("cut-") + (c.source ? c.source : "tone.wav"));
        if (c.source)
            std::filesystem::copy_file(mediaPath(c.source), path, std::filesystem::copy_options::overwrite_existing);
        else
            antest::writeToneWav(path, 48000, 5);
        antest::CutAtFirstReport cut(path);
        try {
            c.pass(probedHolder(path), cut.callback());
            ADD_FAILURE() << "a pass over a file cut to a third of its size gave a result";
        } catch (const MediaAnalysisError& error) {
            EXPECT_EQ(error.kind(), c.expected);
        }
        EXPECT_TRUE(cut.cut());
        const auto reports = cut.reports();
        EXPECT_TRUE(std::none_of(reports.begin(), reports.end(), [](double p) { return p == 1.0; }));
    }
}

// Files cut before they are opened (an MP3's header still states the whole
// duration): the waveform holds the sound that is there, each bucket at its
// own time, and stops where the data does; the strip lays it along the
// stated duration and leaves the rest empty.
TEST(AudioAnalyzerErrorsTest, FileCutBeforeOpeningGivesTheSoundThatIsThere)
{
    struct Case {
        const char* what;
        const char* source;
        bool zeroTail; // the tail's bytes are zeros instead of gone
    };
    const Case cases[] = {
        {"MP3 cut to half", "tone.mp3", false},
        {"MP3 whose tail is zeros", "tone.mp3", true},
        {"WAV cut to half", "an_48k_stereo.wav", false},
    };
    mhtest::TempDir temp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = temp.file(std::string(c.zeroTail ? "zeros-" : "cut-") + c.source);
        std::filesystem::copy_file(mediaPath(c.source), path, std::filesystem::copy_options::overwrite_existing);
        const auto size = std::filesystem::file_size(path);
        std::filesystem::resize_file(path, size / 2);
        if (c.zeroTail)
            std::filesystem::resize_file(path, size); // the rest reads as zeros
        const auto whole = WaveformAnalyzer().analyze(probedHolder(mediaPath(c.source)), 100, {}, {}).count();
        auto waveform = WaveformAnalyzer().analyze(probedHolder(path), 100, {}, {});
        // About half of the whole file's buckets.
        EXPECT_GT(waveform.count(), whole / 4) << "of " << whole;
        EXPECT_LT(waveform.count(), whole * 3 / 4) << "of " << whole;
        // Past the encoder's delay, sound up to where the data ends.
        for (std::int64_t b = 4; b + 2 < waveform.count(); ++b)
            ASSERT_GT(waveform[b].max, 0.05f) << b;
    }
}

TEST(AnalyzerEdgeTest, StoppedAnalysisThrowsCancellation)
{
    std::stop_source stop;
    stop.request_stop();
    auto holder = probedHolder("an_44k_aac.m4a");
    antest::ProgressLog log;
    EXPECT_THROW(WaveformAnalyzer().analyze(holder, 100, log.callback(), stop.get_token()), CancellationError);
    EXPECT_THROW(PeakAnalyzer().analyze(holder, 4800, log.callback(), stop.get_token()), CancellationError);
    EXPECT_THROW(KeyframeIndexer().analyze(probedHolder("an_kf_300s.mp4"), log.callback(), stop.get_token()),
                 CancellationError);
    for (double p : log.values())
        EXPECT_LT(p, 1.0); // a failed run makes no final report
}

TEST(AnalyzerEdgeTest, AbsurdClaimedDurationAllocatesNothingLarge)
{
    auto real = probedHolder("an_44k_mono.wav");
    auto claimed = antest::withClaimedDuration(*real, platform::MediaTime::fromSeconds(1e9, 600));
    auto expected = WaveformAnalyzer().analyze(real, 100, {}, {});
    auto waveform = WaveformAnalyzer().analyze(claimed, 100, {}, {});
    EXPECT_EQ(waveform.minSamples(), expected.minSamples());
    auto peaks = PeakAnalyzer().analyze(claimed, 1, {}, {});
    EXPECT_EQ(peaks.peaks().size(), 13230u);
    // An unknown duration leaves the estimate out: only the final report.
    auto unknown = antest::withClaimedDuration(*real, platform::MediaTime::invalid);
    antest::ProgressLog log;
    EXPECT_EQ(WaveformAnalyzer().analyze(unknown, 100, log.callback(), {}).minSamples(), expected.minSamples());
    EXPECT_EQ(log.values(), std::vector<double> {1.0});
}

TEST(AnalyzerEdgeTest, ZeroDurationReportsOneAfterEveryBucket)
{
    auto real = probedHolder("an_44k_mono.wav");
    auto zero = antest::withClaimedDuration(*real, platform::MediaTime::zero);
    antest::ProgressLog log;
    auto waveform = WaveformAnalyzer().analyze(zero, 100, log.callback(), {});
    EXPECT_EQ(waveform.count(), 30);
    // One report per full bucket (the last is full too), then the final one.
    EXPECT_EQ(log.values(), std::vector<double>(31, 1.0));
}

namespace {

struct Packet {
    double time;
    bool key;
};

std::vector<Packet> ffprobePackets(const std::string& file)
{
    std::istringstream in(std::string(antest::readBytes(mediaPath(file + ".packets.csv")).data(),
                                      antest::readBytes(mediaPath(file + ".packets.csv")).size()));
    std::vector<Packet> packets;
    std::string line;
    while (std::getline(in, line)) {
        auto comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        packets.push_back({std::stod(line.substr(0, comma)), line[comma + 1] == 'K'});
    }
    return packets;
}

} // namespace

TEST(KeyframeIndexerTest, ThreeHundredSecondsUsesTheCompletePass)
{
    auto holder = probedHolder("an_kf_300s.mp4");
    ASSERT_EQ(holder->descriptor().durationSeconds(), 300.0);
    antest::ProgressLog log;
    auto index = KeyframeIndexer().analyze(holder, log.callback(), {});

    std::vector<double> times;
    std::vector<std::int64_t> numbers;
    auto packets = ffprobePackets("an_kf_300s.mp4");
    ASSERT_EQ(packets.size(), 600u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].key) {
            times.push_back(packets[i].time);
            numbers.push_back(static_cast<std::int64_t>(i)); // position in decode order
        }
    }
    ASSERT_GT(times.size(), 20u);
    ASSERT_EQ(index.times().size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(index.times()[i], times[i], 1e-6) << i;
    EXPECT_EQ(index.frameNumbers(), numbers);
    // A report every 100 samples, then the final one.
    EXPECT_EQ(log.values().size(), 7u);
    expectWellFormedProgress(log.values());
}

TEST(KeyframeIndexerTest, ThreeHundredAndAHalfSecondsUsesTheSampledPass)
{
    auto holder = probedHolder("an_kf_300_5s.mp4");
    ASSERT_EQ(holder->descriptor().durationSeconds(), 300.5);
    antest::ProgressLog log;
    auto index = KeyframeIndexer().analyze(holder, log.callback(), {});

    std::vector<double> times;
    for (const auto& p : ffprobePackets("an_kf_300_5s.mp4"))
        if (p.key)
            times.push_back(p.time);
    std::sort(times.begin(), times.end());
    ASSERT_EQ(index.times().size(), times.size());
    ASSERT_TRUE(index.frameNumbers());
    for (std::size_t i = 0; i < times.size(); ++i) {
        EXPECT_NEAR(index.times()[i], times[i], 1e-6) << i;
        EXPECT_EQ((*index.frameNumbers())[i], static_cast<std::int64_t>(times[i] * 2)); // time × 2 fps
    }
    // 151 windows of 2 seconds, one report each, then the final one.
    auto reports = log.values();
    ASSERT_EQ(reports.size(), 152u);
    EXPECT_DOUBLE_EQ(reports.front(), 1.0 / 151.0);
    expectWellFormedProgress(reports);
}

// GOPs of 35 seconds leave long runs of windows that find no new keyframe;
// the pass still finds every keyframe, each once, with its frame number.
TEST(KeyframeIndexerTest, SampledPassOverLongGOPsFindsEveryKeyframe)
{
    auto holder = probedHolder("an_kf_long_gop.mp4");
    ASSERT_EQ(holder->descriptor().durationSeconds(), 320.0);
    antest::ProgressLog log;
    auto index = KeyframeIndexer().analyze(holder, log.callback(), {});

    std::vector<double> times;
    for (const auto& p : ffprobePackets("an_kf_long_gop.mp4"))
        if (p.key)
            times.push_back(p.time);
    ASSERT_EQ(times.size(), 10u);
    ASSERT_EQ(index.times().size(), times.size());
    ASSERT_TRUE(index.frameNumbers());
    for (std::size_t i = 0; i < times.size(); ++i) {
        EXPECT_NEAR(index.times()[i], times[i], 1e-6) << i;
        EXPECT_EQ((*index.frameNumbers())[i], static_cast<std::int64_t>(times[i] * 2)) << i;
    }
    expectWellFormedProgress(log.values());
}

TEST(KeyframeIndexerTest, ZeroDurationCompletePassReportsZeroNotNaN)
{
    // One keyframe at 0 and a claimed duration of 0: the reports after 100
    // samples divide 0 by 0, which reads as no progress.
    auto real = probedHolder("an_one_key.mp4");
    for (auto duration : {platform::MediaTime::zero, platform::MediaTime::invalid}) {
        antest::ProgressLog log;
        auto index = KeyframeIndexer().analyze(antest::withClaimedDuration(*real, duration), log.callback(), {});
        EXPECT_EQ(index.times(), std::vector<double> {0.0});
        EXPECT_EQ(log.values(), (std::vector<double> {0.0, 1.0}));
    }
}

TEST(KeyframeIndexerTest, ReaderStoppingEarlyGivesTheKeyframesRead)
{
    auto index = KeyframeIndexer().analyze(probedHolder("mf_truncated.mp4"), {}, {});
    ASSERT_FALSE(index.times().empty());
    EXPECT_EQ(index.times().front(), 0.0);
}

// A movie header claiming 0xFFFFFFFF ticks (49.7 days) over 30 seconds of
// video: the sampled pass finds the file's keyframes and stops where its data
// ends instead of walking two million windows. The callback stops a run that
// goes on far beyond the data, so a regression fails instead of hanging.
TEST(KeyframeIndexerTest, SampledPassEndsWithTheTracksData)
{
    auto holder = probedHolder("an_claims_days.mp4");
    ASSERT_GT(holder->descriptor().durationSeconds(), 4e6);
    std::stop_source stop;
    std::vector<double> reports;
    auto index = KeyframeIndexer().analyze(
        holder,
        [&](double p) {
            reports.push_back(p);
            if (reports.size() > 1000)
                stop.request_stop();
        },
        stop.get_token());

    std::vector<double> times;
    for (const auto& p : ffprobePackets("an_claims_days.mp4"))
        if (p.key)
            times.push_back(p.time);
    ASSERT_EQ(times.size(), 3u);
    ASSERT_EQ(index.times().size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(index.times()[i], times[i], 1e-6) << i;
    // The 15 windows of the data, a few more to see that nothing follows, and
    // the final report.
    EXPECT_LE(reports.size(), 30u);
    expectWellFormedProgress(reports);
}

TEST(MediaAnalysisErrorTest, Texts)
{
    auto inner = std::make_exception_ptr(platform::PlatformError(
        "D", 1, {{std::string(platform::NSLocalizedDescriptionKey), std::string("disk gone")}}));
    EXPECT_EQ(MediaAnalysisError::audioReadFailed(inner).description(), "Audio read failed: disk gone");
    EXPECT_EQ(MediaAnalysisError::videoReadFailed(inner).description(), "Video read failed: disk gone");
    EXPECT_EQ(MediaAnalysisError::locatorResolutionFailed(inner).description(), "Locator resolution failed: disk gone");
    EXPECT_EQ(MediaAnalysisError::analysisFailed(inner).description(), "Analysis failed: disk gone");
    EXPECT_EQ(MediaAnalysisError::cancelled().description(), "Analysis was cancelled");
    EXPECT_EQ(MediaAnalysisError::noVideoTrack().errorCode(), 5);
}
