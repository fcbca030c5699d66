#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <unistd.h>

#include "EngineTestSupport.h"
#include "NextPicture.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegEngineState.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegWaveformGenerator.h"
#include "ZOZEZizaz/Public/FFmpegError.h"
#include "LumivexFeature/Engine/VideoPath.h"
#include "tests/support/MadeMedia.h"

using enginetest::mediaPath;
using enginetest::pumpUntil;
using LumivexFeature::FFmpegEngineState;
using LumivexFeature::FFmpegRoute;
using LumivexFeature::MediaPlayerEngine;

namespace {

constexpr double kRate = 48000;
constexpr std::uint32_t kTick = 1920;  // one picture at 25 fps, in samples

struct RealHarness : enginetest::Harness {
    RealHarness() { LumivexFeature::installFFmpegRoute(); }
    ~RealHarness() { FFmpegRoute::setFactory({}); }

    void makeFFmpeg(const std::string& name)
    {
        auto configuration = LumivexFeature::EngineConfiguration::defaultConfiguration();
        configuration.displayLinkDrainWaitMs = 0;
        engine = MediaPlayerEngine::makeWithFFmpeg(platform::Url::fromFilePath(mediaPath(name)), configuration,
                                                   environment());
        engine->setDelegate(delegate);
    }
    FFmpegEngineState& state() { return *dynamic_cast<FFmpegEngineState*>(engine->ffmpegState()); }
};

// Finds the starts of the clicks (|x| > 0.5 after at least 0.1 s below it) in
// channel 0, as sample positions counted from `offset`.
struct ClickFinder {
    std::int64_t lastLoud = -100000;
    std::vector<std::int64_t> clicks;

    void feed(const platform::audio::PCMBuffer& buffer, std::int64_t offset)
    {
        for (std::uint32_t j = 0; j < buffer.frameLength(); ++j) {
            if (std::abs(buffer.floatChannelData()[0][j]) <= 0.5f)
                continue;
            const std::int64_t at = offset + j;
            if (at - lastLoud > 4800)
                clicks.push_back(at);
            lastLoud = at;
        }
    }
};

// Plays `ticks` ticks of sound, letting the engine catch up after each, and
// gives the clicks heard in that time, counted from its start.
void listenForClicks(RealHarness& h, int ticks, std::vector<std::int64_t>& clicks)
{
    ClickFinder finder;
    std::int64_t heard = 0;
    for (int tick = 0; tick < ticks; ++tick) {
        auto out = h.render(kTick);
        ASSERT_NE(out, nullptr);
        h.settle();
        finder.feed(*out, heard);
        heard += kTick;
    }
    clicks = finder.clicks;
}

} // namespace

TEST(FFmpegRealMedia, MatroskaPlaysPictureAndSoundInStep)
{
    RealHarness h;
    h.makeFFmpeg("ffengine_clicks_h264_aac.mkv");
    ASSERT_NE(h.engine->displayLink(), nullptr);
    EXPECT_EQ(h.engine->frameDuration(), platform::MediaTime(24, 600));
    platform::LogCapture capture;
    h.play();
    EXPECT_EQ(h.engine->scheduledBufferCount(), 12);
    EXPECT_TRUE(capture.contains("Audio", "Applied fade-in to 512 samples"));

    // The test stands in for the frame clock: one picture per 1/25 s of
    // sound heard.
    ClickFinder finder;
    std::int64_t heard = 0;
    double worst = 0;
    std::vector<double> pictures;
    for (int tick = 0; tick < 125; ++tick) {
        ASSERT_NE(ffmpegtest::nextPicture(h.state()), nullptr) << tick;
        const double picture = h.state().currentTime();
        pictures.push_back(picture);
        const double position = static_cast<double>(heard) / kRate;
        worst = std::max(worst, std::abs(picture - position));
        ASSERT_LE(std::abs(picture - position), 0.04) << "tick " << tick;
        auto out = h.render(kTick);
        ASSERT_NE(out, nullptr);
        h.settle();
        finder.feed(*out, heard);
        heard += kTick;
    }
    // The sound heard at each whole second is the click of that second.
    // The picture on screen when a click is heard is the picture of that
    // click's second.
    const auto pictureAt = [](const std::vector<double>& shown, std::int64_t sample) {
        const auto tick = static_cast<std::size_t>(sample / kTick);
        return shown.at(tick) + static_cast<double>(sample % kTick) / kRate;
    };
    ASSERT_EQ(finder.clicks.size(), 4u);  // the one at 0 is under the fade-in
    for (std::size_t i = 0; i < finder.clicks.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(finder.clicks[i]) / kRate, static_cast<double>(i + 1), 0.04) << i;
        EXPECT_NEAR(pictureAt(pictures, finder.clicks[i]), static_cast<double>(i + 1), 0.04) << i;
    }
    EXPECT_EQ(capture.records("Lumivex.FFmpegEngine").empty(), false);
    for (const auto& r : capture.records("Lumivex.FFmpegEngine"))
        EXPECT_EQ(r.message.find("Audio buffer low"), std::string::npos) << r.message;

    // After a seek the sound starts at the new position.
    h.seek(1.52);
    EXPECT_TRUE(h.engine->isPlaying());
    EXPECT_EQ(h.engine->scheduledBufferCount(), 12);
    ClickFinder after;
    heard = 0;
    pictures.clear();
    for (int tick = 0; tick < 25; ++tick) {
        ASSERT_NE(ffmpegtest::nextPicture(h.state()), nullptr);
        pictures.push_back(h.state().currentTime());
        EXPECT_NEAR(h.state().currentTime(), 1.52 + static_cast<double>(heard) / kRate, 0.04) << tick;
        auto out = h.render(kTick);
        h.settle();
        after.feed(*out, heard);
        heard += kTick;
    }
    ASSERT_EQ(after.clicks.size(), 1u);
    EXPECT_NEAR(pictureAt(pictures, after.clicks[0]), 2.0, 0.04);
    std::printf("worst picture-to-sound distance over 5 s: %.4f s; click after the seek at picture time %.4f s\n",
                worst, pictureAt(pictures, after.clicks[0]));
}

// Sound lost from a Matroska file (packets 1.28 to 1.49 s missing, one block
// stamped 0.48 s late) is silence of its length: each click after the loss
// is heard at its second, with that second's picture on screen.
TEST(FFmpegRealMedia, SoundLostInADamagedFileKeepsPictureAndSoundInStep)
{
    RealHarness h;
    h.makeFFmpeg("dmg_lost_sound.mkv");
    h.play();
    ClickFinder finder;
    std::int64_t heard = 0;
    std::vector<double> pictures;
    for (int tick = 0; tick < 145; ++tick) {
        ASSERT_NE(ffmpegtest::nextPicture(h.state()), nullptr) << tick;
        pictures.push_back(h.state().currentTime());
        auto out = h.render(kTick);
        ASSERT_NE(out, nullptr);
        h.settle();
        finder.feed(*out, heard);
        heard += kTick;
    }
    ASSERT_EQ(finder.clicks.size(), 5u);  // the one at 0 is under the fade-in
    for (std::size_t i = 0; i < finder.clicks.size(); ++i) {
        const std::int64_t click = finder.clicks[i];
        const double picture = pictures.at(static_cast<std::size_t>(click / kTick))
            + static_cast<double>(click % kTick) / kRate;
        EXPECT_NEAR(static_cast<double>(click) / kRate, static_cast<double>(i + 1), 0.04) << i;
        EXPECT_NEAR(picture, static_cast<double>(i + 1), 0.04) << i;
    }
    // The clock, counted from the sound heard, is at the file's time at the end.
    const auto clock = h.engine->audioClockTime();
    ASSERT_TRUE(clock);
    EXPECT_NEAR(*clock, 145.0 / 25.0, 0.05);
}

// After a seek while playing the screen still shows the old position: the
// first picture of the new one is on screen before its sound starts. The
// main executor is run by hand, so the order is seen as it happens.
TEST(FFmpegRealMedia, AfterASeekWhilePlayingTheSoundWaitsForThePicture)
{
    RealHarness h;
    h.makeFFmpeg("ffengine_clicks_h264_aac.mkv");
    struct Screen final : LumivexFeature::RenderView {
        std::function<void()> onShow;
        void displayImage(std::shared_ptr<const platform::video::VideoImage>) override
        {
            if (onShow)
                onShow();
        }
    };
    auto screen = std::make_shared<Screen>();
    h.engine->setMetalView(screen);
    h.play();
    h.render(kTick);
    h.settle();

    struct Shown {
        bool soundPlaying;
        double time;
    };
    std::vector<Shown> shown;
    screen->onShow = [&] { shown.push_back({h.engine->playerNode()->isPlaying(), h.engine->currentTime()}); };
    bool done = false;
    h.engine->seek(1.52, [&] { done = true; });
    ASSERT_TRUE(pumpUntil(h.executor, [&] { return done; }));
    ASSERT_FALSE(shown.empty()) << "no picture of the new position before playback went on";
    EXPECT_FALSE(shown.front().soundPlaying) << "the sound started before the first picture was on screen";
    EXPECT_NEAR(shown.front().time, 1.52, 0.021);
    EXPECT_TRUE(h.engine->isPlaying());
    EXPECT_TRUE(h.engine->playerNode()->isPlaying());
    // The sound then starts at the new position (the click at 2 s is 0.48 s in).
    h.settle();
    std::vector<std::int64_t> clicks;
    listenForClicks(h, 20, clicks);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_NEAR(static_cast<double>(clicks[0]) / kRate, 0.48, 0.03);
}

// A decoder with threads of its own (AV1 through dav1d) is busy for a moment
// now and then: playback reads every picture, in order, with or without
// sound, to the end.
TEST(FFmpegRealMedia, ThreadedDecoderPlaysEveryPictureToTheEnd)
{
    for (const char* file : {"av1_opus.mkv", "av1_aac.mp4", "av1_silent.mkv"}) {
        SCOPED_TRACE(file);
        if (!std::ifstream(mediaPath(file)).good()) {
            ASSERT_FALSE(lumivex::testing::underCi()) << "CI's ffmpeg has an AV1 encoder, yet no " << file;
            GTEST_SKIP() << "no AV1 encoder made " << file;
        }
        RealHarness h;
        h.makeFFmpeg(file);
        h.play();
        int pictures = 0;
        double first = 0;
        while (ffmpegtest::nextPicture(h.state()) != nullptr) {
            if (pictures == 0)
                first = h.state().currentTime();
            EXPECT_NEAR(h.state().currentTime() - first, pictures / 25.0, 0.002) << pictures;
            ++pictures;
            if (h.engine->audioEngine()) {
                h.render(kTick);
                h.settle();
            }
            ASSERT_LE(pictures, 30);
        }
        EXPECT_EQ(pictures, 30);
    }
}

TEST(FFmpegRealMedia, AudioOnlyWebMPlaysToItsEndAndReportsItOnce)
{
    RealHarness h;
    h.makeFFmpeg("ffengine_tone_1s.webm");
    EXPECT_EQ(h.engine->displayLink(), nullptr);
    ASSERT_NE(h.engine->audioEngine(), nullptr);
    h.play();
    EXPECT_EQ(h.engine->scheduledBufferCount(), 12);
    float loudest = 0;
    for (int k = 0; k < 60 && h.delegate->finishedCount() == 0; ++k) {
        auto out = h.render(1024);
        h.settle();
        for (std::uint32_t j = 0; j < out->frameLength(); ++j)
            loudest = std::max(loudest, std::abs(out->floatChannelData()[1][j]));
        h.executor.runAll();
    }
    EXPECT_GT(loudest, 0.08f);  // the tone is at 1/8 of full scale
    ASSERT_TRUE(pumpUntil(h.executor, [&] { return h.delegate->finishedCount() == 1; }));
    for (int k = 0; k < 5; ++k) {
        h.render(1024);
        h.settle();
    }
    h.executor.runAll();
    EXPECT_EQ(h.delegate->finishedCount(), 1);
    EXPECT_FALSE(h.engine->isPlaying());
    EXPECT_NEAR(h.engine->currentTime(), h.engine->duration(), 1.0 / 600);
    EXPECT_GT(h.engine->duration(), 0.9);
}

// On this route too the meters measure the decoded programme, whatever the
// volume, silence or fader moves.
TEST(FFmpegRealMedia, MeterReadingsAreTheSameAtAnyVolume)
{
    constexpr std::size_t buffers = 40;
    const auto constant = [](float v) { return std::vector<float>(buffers, v); };
    std::vector<float> moved;
    for (std::size_t i = 0; i < buffers; ++i)
        moved.push_back(std::array {1.0f, 0.0f, 0.125893f, 0.5f}[i / 4 % 4]);

    RealHarness full;
    full.makeFFmpeg("ffengine_tone_1s.webm");
    const auto reference = enginetest::meterAtVolumes(full, constant(1.0f));
    ASSERT_EQ(reference.readings.size(), buffers);
    EXPECT_GT(reference.readings.back().right.peakLevel, -24.0f);  // the tone is at 1/8 of full scale
    EXPECT_LT(reference.readings.back().right.peakLevel, -16.0f);

    for (const auto& [name, volumes] : {std::pair {"-18 dB", constant(0.125893f)}, std::pair {"silent", constant(0.0f)},
                                        std::pair {"fader moved while playing", moved}}) {
        SCOPED_TRACE(name);
        RealHarness h;
        h.makeFFmpeg("ffengine_tone_1s.webm");
        enginetest::expectSameMeteringAtOtherVolumes(reference, enginetest::meterAtVolumes(h, volumes), volumes);
    }
}

namespace {

// The video set-up's codec fall-back, as the video path does it: the picture
// goes to the FFmpeg route.
struct FallbackVideoPath final : LumivexFeature::VideoPath {
    std::weak_ptr<MediaPlayerEngine> engine;
    void setupVideoPlayback(const platform::Url&) override
    {
        if (auto e = engine.lock())
            e->ffmpegState()->setupFFmpegDecoding();
    }
    void createVideoReaderSync(const platform::Url&, const platform::MediaTime&) override {}
    void cancelReading() override {}
    void resetFrameClock() override {}
};

} // namespace

TEST(FFmpegRealMedia, AFileWhoseVideoFallsBackPlaysItsSoundFromTheDecoder)
{
    RealHarness h;
    LumivexFeature::VideoPath::setFactory([](const std::weak_ptr<MediaPlayerEngine>& engine) {
        auto path = std::make_shared<FallbackVideoPath>();
        path->engine = engine;
        return path;
    });
    struct Restore {
        ~Restore() { LumivexFeature::VideoPath::setFactory({}); }
    } restore;
    h.make(mediaPath("ffengine_clicks_h264_aac.mkv"));
    ASSERT_TRUE(h.engine->isFFmpegActive());
    ASSERT_NE(h.engine->audioEngine(), nullptr);
    h.play();
    EXPECT_EQ(h.engine->scheduledBufferCount(), 12);
    std::vector<std::int64_t> clicks;
    listenForClicks(h, 30, clicks);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_NEAR(static_cast<double>(clicks[0]) / kRate, 1.0, 0.04);
}

TEST(FFmpegRealMedia, WaveformOfAnAudioOnlyWebM)
{
    std::vector<double> reports;
    LumivexFeature::FFmpegWaveformGeneratorSource source;
    const auto data = source.generateWaveform(platform::Url::fromFilePath(mediaPath("ffengine_tone_1s.webm")), 100,
                                              [&](double p) { reports.push_back(p); }, {});
    EXPECT_GE(data.count(), 100);
    EXPECT_LE(data.count(), 102);
    EXPECT_EQ(data.channelCount(), 2);
    EXPECT_GT(data[50].max, 0.08f);  // the tone is at 1/8 of full scale
    EXPECT_LT(data[50].min, -0.08f);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 1.0);
    EXPECT_GE(reports.size(), 50u);
}

// The same packets, damaged all through, in Matroska, and a tone whose
// packets are damaged all through (some fail only when their sound is asked
// for): the native decoder leaves out what it cannot decode, silence in its
// place, and the waveform reaches the file's end in step with it, as for
// the MP4 copy.
TEST(FFmpegRealMedia, WaveformOfADamagedFileReachesItsEnd)
{
    struct Case {
        const char* file;
        int buckets;  // the file's sound at 20 a second
    };
    for (const Case c : {Case {"dmg_flipped.mkv", 200}, Case {"dmg_sound_noise.mkv", 120}}) {
        SCOPED_TRACE(c.file);
        LumivexFeature::FFmpegWaveformGeneratorSource source;
        std::optional<QVRMediaHolder::WaveformData> generated;
        try {
            generated = source.generateWaveform(platform::Url::fromFilePath(mediaPath(c.file)), 20, {}, {});
        } catch (const std::exception& e) {
            ADD_FAILURE() << "no waveform: " << e.what();
            continue;
        }
        const auto& data = *generated;
        EXPECT_GE(data.count(), c.buckets - 1);
        EXPECT_LE(data.count(), c.buckets + 1);
        ASSERT_GE(data.count(), c.buckets - 10);
        // The tone is drawn in the last second.
        bool tone = false;
        for (int b = c.buckets - 20; b < c.buckets - 1; ++b)
            tone = tone || (data[b].max > 0.05f && data[b].min < -0.05f);
        EXPECT_TRUE(tone);
    }
}

TEST(FFmpegRealMedia, WaveformOfSoundOnTheRightChannelOnly)
{
    LumivexFeature::FFmpegWaveformGeneratorSource source;
    const auto data = source.generateWaveform(platform::Url::fromFilePath(mediaPath("wf_right_only.mkv")), 100,
                                              nullptr, {});
    ASSERT_GE(data.count(), 29);
    for (int b = 1; b < 29; ++b) {
        EXPECT_NEAR(data[b].max, 0.5f, 0.01f) << b;
        EXPECT_LT(data[b].min, b == 8 ? -0.89f : -0.49f) << b;  // the spike at sample 4000
    }
}

namespace {

// A copy of a test file that a test may cut.
struct CopiedMedia {
    std::filesystem::path path;
    explicit CopiedMedia(const std::string& name)
        : path(std::filesystem::temp_directory_path() / ("lumivex-wfcut-" + std::to_string(::getpid()) + "-" + name))
    {
        std::filesystem::copy_file(mediaPath(name), path, std::filesystem::copy_options::overwrite_existing);
    }
    ~CopiedMedia()
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    platform::Url url() const { return platform::Url::fromFilePath(path.string()); }
    void cutToHalf() const { std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2); }
};

} // namespace

// A file whose data ends before the duration its header states: the
// waveform covers the sound that is there, each pair at its own time, and
// no more; the strip lays it along the stated duration (see the layout
// tests), so the rest of it stays empty.
TEST(FFmpegRealMedia, WaveformOfAFileCutBeforeItIsOpened)
{
    CopiedMedia file("pcm_6ch.mkv");
    file.cutToHalf();
    std::vector<double> reports;
    LumivexFeature::FFmpegWaveformGeneratorSource source;
    const auto data = source.generateWaveform(file.url(), 100, [&](double p) { reports.push_back(p); }, {});
    // 1 s is stated; about half of it is there.
    EXPECT_GT(data.count(), 30);
    EXPECT_LT(data.count(), 70);
    for (std::int64_t b = 5; b + 5 < data.count(); ++b)
        EXPECT_GT(data[b].max, 0.05f) << b; // the tone up to where the data ends
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 1.0);
}

// Cut while the pass reads it (as a file being rewritten): what was read is
// not the file's waveform, so the pass fails and nothing is handed over.
TEST(FFmpegRealMedia, WaveformOfAFileCutWhileItIsReadFails)
{
    CopiedMedia file("pcm_6ch.mkv");
    std::vector<double> reports;
    LumivexFeature::FFmpegWaveformGeneratorSource source;
    try {
        source.generateWaveform(file.url(), 100,
                                [&](double p) {
                                    if (reports.empty())
                                        file.cutToHalf();
                                    reports.push_back(p);
                                },
                                {});
        ADD_FAILURE() << "a pass over a file cut while it was read gave a waveform";
    } catch (const ZOZEZizaz::FFmpegError& e) {
        EXPECT_NE(e.description().find("became shorter"), std::string::npos) << e.description();
    }
    ASSERT_FALSE(reports.empty());
    for (double p : reports)
        EXPECT_LT(p, 1.0);
}
