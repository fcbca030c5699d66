// The engine's video path: road of a file, upright frames, the frame clock on
// a manual display link at exactly 1/60 s, loop and end, the FFmpeg tick and
// the main-thread hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>

#include <sched.h>

#include "LumivexFeature/Engine/CatchUpPolicy.h"
#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegEngineState.h"
#include "LumivexFeature/Engine/MediaPlayerEngineVideo.h"
#include "LumivexFeature/Engine/Scrubbing/FrameAccurateScrubbing.h"
#include "LumivexFeature/Models/TimecodeViewModel.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "QVRMediaHolder/Validation/MediaValidationConfig.h"
#include "Platform/Audio/SDLAudioOutput.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Media/AssetReader.h"
#include "Platform/Video/DisplayLink.h"
#include "tests/LumivexFeature/Engine/EngineTestSupport.h"
#include "tests/support/BytesRead.h"
#include "../Scrubbing/NumberedFrame.h"
#include "../Scrubbing/ScrubTestAccess.h"
#include "../Scrubbing/ScrubTestSupport.h"

using LumivexFeature::FFmpegRoute;
using LumivexFeature::MediaError;
using LumivexFeature::MediaPlayerEngine;
using LumivexFeature::MediaPlayerEngineVideo;
using LumivexFeature::VideoPath;
using platform::MediaTime;
using platform::video::ManualDisplayLink;
using platform::video::VideoImage;

namespace {

struct RecordingView final : LumivexFeature::RenderView {
    std::vector<std::shared_ptr<const VideoImage>> images;
    void displayImage(std::shared_ptr<const VideoImage> image) override { images.push_back(std::move(image)); }
};

std::shared_ptr<platform::media::PixelBuffer> blankPicture()
{
    return platform::media::PixelBuffer::make(platform::media::kPixelFormatBGRA, 8, 8);
}

// An FFmpeg route that serves `frameCount` pictures at `frameRate`.
struct FakeRoute final : FFmpegRoute {
    double frameRate = 24;
    int frameCount = 10;
    std::atomic<int> next {0};
    std::atomic<int> restarts {0};
    std::atomic<bool> active {false};

    bool isActive() const override { return active; }
    std::optional<MediaInfo> mediaInfo() const override
    {
        return MediaInfo {frameCount / (frameRate > 0 ? frameRate : 30), true, frameRate, "h264"};
    }
    std::optional<ZOZEZizaz::FFmpegMediaInfo> ffmpegMediaInfo() const override { return std::nullopt; }
    bool hasAudio() const override { return false; }
    void setupFFmpegDecoding() override { active = true; }
    void setupFFmpegAudioPlayback() override {}
    void seek(double seconds) override { next = static_cast<int>(std::lround(seconds * frameRate)); }
    long primeAudioAfterSeek() override { return 0; }
    void startDecoding() override {}
    void stopDecoding() override {}
    void preScheduleFFmpegAudioBuffers() override {}
    std::shared_ptr<platform::media::PixelBuffer> getNextFrame() override
    {
        if (next >= frameCount)
            return nullptr;
        ++next;
        return blankPicture();
    }
    double currentTime() const override { return (next - 1) / frameRate; }
    void restartVideoForLoop() override
    {
        ++restarts;
        next = 0;
    }
    std::shared_ptr<platform::media::PixelBuffer> getFrame(double, double) override { return nullptr; }
    NextPicture pictureAt(double, double) override { return {}; }
    std::shared_ptr<platform::media::PixelBuffer> seekFrame(double) override { return nullptr; }
};

class VideoPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VideoPath::setFactory([this](const std::weak_ptr<MediaPlayerEngine>& engine) {
            video = std::make_shared<MediaPlayerEngineVideo>(engine);
            return video;
        });
        platform::video::DisplayLink::setMainDisplayFactory([this] {
            link = std::make_shared<ManualDisplayLink>(MediaTime(1, 60));
            return link;
        });
    }
    void TearDown() override
    {
        VideoPath::setFactory({});
        FFmpegRoute::setFactory({});
        platform::video::DisplayLink::setMainDisplayFactory({});
    }

    void useFakeRoute()
    {
        FFmpegRoute::setFactory([this](const std::weak_ptr<MediaPlayerEngine>&) { return route; });
    }

    void attachView() { h.engine->setMetalView(view); }
    // A fresh view and delegate, and an engine for a file of the test media
    // on the route asked for, showing into the view.
    void openOnRoad(const std::string& file, bool ffmpeg);

    // The window's frame stepping, on the test's main executor, with or
    // without its decoding ahead; taken away when the returned guard goes.
    struct SteppingInstalled {
        ~SteppingInstalled() { LumivexFeature::EngineScrubbing::setFactory({}); }
    };
    [[nodiscard]] SteppingInstalled installStepping(bool decodingAhead)
    {
        LumivexFeature::ScrubState::Dependencies scrubbing;
        scrubbing.mainExecutor = &h.executor;
        if (!decodingAhead)
            scrubbing = LumivexFeature::ScrubTestAccess::withoutDecodingAhead(std::move(scrubbing));
        LumivexFeature::installFrameAccurateScrubbing(std::move(scrubbing));
        return {};
    }

    // Ticks once and runs the main-thread work it posted; true when a frame
    // reached the view.
    bool tick()
    {
        // The FFmpeg route decodes its pictures ahead on a thread of its own:
        // the link ticks once they are ready, as on a machine that keeps up.
        if (h.engine && h.engine->isFFmpegActive())
            if (auto* state = dynamic_cast<LumivexFeature::FFmpegEngineState*>(h.engine->ffmpegState()))
                EXPECT_TRUE(enginetest::pumpUntil(h.executor, [state] { return state->picturesDecodedAhead(); }));
        const std::size_t before = view->images.size();
        link->tick();
        h.executor.runAll();
        return view->images.size() > before;
    }

    // Hears the sound one refresh at a time, the display ticking after
    // each, for `seconds`; the pictures (numbered by their tenth of a
    // second) in the order they came on screen. Each one after `after` goes
    // on screen within a refresh of its own time on the sound's clock.
    // `each` is given the sound's clock at every refresh.
    std::vector<int> watchNumberedPictures(double after, double seconds,
                                           const std::function<void(double)>& each = {});

    // Plays `seconds` of sound, in pieces so the engine keeps its buffers
    // filled meanwhile.
    void hear(double seconds)
    {
        const auto frames = static_cast<std::uint32_t>(seconds * h.output->format().sampleRate());
        for (std::uint32_t done = 0; done < frames;) {
            const std::uint32_t n = std::min<std::uint32_t>(4096, frames - done);
            ASSERT_NE(h.render(n), nullptr);
            h.settle();
            done += n;
        }
    }

    // The ticks (1-based) on which a frame reached the view, out of `count`.
    std::vector<int> framedTicks(int count)
    {
        std::vector<int> ticks;
        for (int i = 1; i <= count; ++i)
            if (tick())
                ticks.push_back(i);
        return ticks;
    }

    std::shared_ptr<MediaPlayerEngineVideo> video;
    std::shared_ptr<ManualDisplayLink> link;
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    std::shared_ptr<FakeRoute> route = std::make_shared<FakeRoute>();
    enginetest::Harness h;
};

TEST_F(VideoPathTest, FrameClockTakesOneFramePerDueTickAtTheMediaRate)
{
    struct Case {
        const char* file;
        std::vector<int> ticks;
        double frameDuration;
    };
    const Case cases[] = {
        {"vp_30fps.mp4", {3, 5, 7, 9, 11, 13, 15}, 1.0 / 30},
        {"vp_24fps.mp4", {4, 6, 9, 11, 14, 16}, 1.0 / 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        view = std::make_shared<RecordingView>();
        h.delegate = std::make_shared<enginetest::RecordingDelegate>();
        h.make(enginetest::mediaPath(c.file));
        attachView();
        ASSERT_FALSE(h.engine->isFFmpegActive());
        EXPECT_NEAR(h.engine->frameDuration().seconds(), c.frameDuration, 1e-9);
        h.play();
        EXPECT_EQ(framedTicks(c.ticks.back()), c.ticks);
        // Frames in order from the start, each time reported once drawn.
        const auto times = h.delegate->times;
        ASSERT_EQ(times.size(), c.ticks.size());
        for (std::size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], static_cast<double>(i) * c.frameDuration, 1e-6);
        EXPECT_EQ(video->statistics().framesDropped, 0);
        h.engine->stop();
    }
}

// Media faster than the display keep real time: the latest due frame is shown
// and the ones before it are dropped.
TEST_F(VideoPathTest, MediaFasterThanTheDisplayShowsTheLatestDueFrame)
{
    h.make(enginetest::mediaPath("vp_120fps.mp4"));
    attachView();
    h.play();
    EXPECT_EQ(framedTicks(6), (std::vector<int> {2, 3, 4, 5, 6}));
    // Tick n shows the frame of time (n - 1) / 60: the video keeps pace.
    const std::vector<double> expected {1.0 / 120, 3.0 / 120, 5.0 / 120, 7.0 / 120, 9.0 / 120};
    ASSERT_EQ(h.delegate->times.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(h.delegate->times[i], expected[i], 1e-6);
    EXPECT_EQ(video->statistics().framesDropped, 5);
    EXPECT_EQ(video->statistics().framesTaken, 5);
}

TEST_F(VideoPathTest, TurnedVideoIsShownUpright)
{
    h.make(enginetest::mediaPath("vp_rot90.mp4"));
    attachView();
    EXPECT_EQ(h.engine->cachedNaturalSize(), (platform::Size {64, 32}));
    h.play();
    ASSERT_EQ(framedTicks(4), std::vector<int> {4});  // 25 fps
    const auto& image = view->images.front();
    ASSERT_EQ(image->extent().size, (platform::Size {32, 64}));
    auto pixels = image->bgraPixelBuffer();
    ASSERT_TRUE(pixels);
    // Upright (as ffmpeg shows it): black above white.
    auto luma = [&](int x, int y) {
        const std::uint8_t* p = pixels->baseAddress() + static_cast<std::size_t>(y) * pixels->bytesPerRow() + 4 * x;
        return (p[0] + p[1] + p[2]) / 3;
    };
    for (int y : {2, 20, 29})
        EXPECT_LT(luma(16, y), 40) << "row " << y;
    for (int y : {35, 50, 61})
        EXPECT_GT(luma(16, y), 215) << "row " << y;
}

// The first picture is the playback reader's own, decoded ahead: no scrub
// decoder starts for it, it is upright, and playing starts from it. Waiters
// for it hear once it is on the view; an engine without pictures answers them
// at once.
TEST_F(VideoPathTest, FirstPictureComesFromThePlaybackReader)
{
    h.make(enginetest::mediaPath("vp_rot90.mp4"));
    attachView();
    bool shown = false;
    h.engine->whenFirstPictureShown([&] { shown = true; });
    platform::LogCapture capture;
    h.engine->displayFirstFrame();
    ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return shown; }));
    ASSERT_EQ(view->images.size(), 1u);
    ASSERT_EQ(view->images.front()->extent().size, (platform::Size {32, 64}));
    EXPECT_FALSE(capture.contains("Engine", "scrubToTime called"));
    // Upright, whichever decode it came from: black above white.
    const auto pixels = view->images.front()->bgraPixelBuffer();
    ASSERT_TRUE(pixels);
    const auto luma = [&](int x, int yFromTop) {
        // Back through the image's transform (images are y-up, buffer rows
        // run downwards), as the view draws it.
        const auto inverse = view->images.front()->transform().inverted();
        const double yUp = 64 - (yFromTop + 0.5);
        const double u = inverse.a * (x + 0.5) + inverse.c * yUp + inverse.tx;
        const double vUp = inverse.b * (x + 0.5) + inverse.d * yUp + inverse.ty;
        const auto row = static_cast<std::size_t>(pixels->height() - vUp);
        const std::uint8_t* p = pixels->baseAddress() + row * pixels->bytesPerRow() + 4 * static_cast<std::size_t>(u);
        return (p[0] + p[1] + p[2]) / 3;
    };
    EXPECT_LT(luma(16, 10), 40);
    EXPECT_GT(luma(16, 54), 215);
    bool again = false;
    h.engine->whenFirstPictureShown([&] { again = true; });
    ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return again; }));

    // The picture stayed with the reader: playing shows it without a cold start.
    h.play();
    ASSERT_EQ(framedTicks(4), std::vector<int> {4});
    EXPECT_EQ(view->images.size(), 2u);
    EXPECT_EQ(video->statistics().coldStarts, 0);

    enginetest::Harness sound;
    sound.make(enginetest::mediaPath("engine_tone_2s.wav"));
    bool answered = false;
    sound.engine->whenFirstPictureShown([&] { answered = true; });
    EXPECT_TRUE(enginetest::pumpUntil(sound.executor, [&] { return answered; }));
}

TEST_F(VideoPathTest, RoadOfAFileFollowsItsContainerAndCodec)
{
    struct Case {
        const char* file;
        bool ffmpeg;
        const char* line;
        // Video decoders the platform's readers open for it: the playback
        // reader's own, no trial one beside it (a file without sound has one
        // picture decoded to show that it plays at all).
        std::uint64_t readerDecoders;
    };
    const Case cases[] = {
        {"h264_vorbis.mkv", true, "File requires FFmpeg decoding: h264_vorbis.mkv", 0},
        {"mf_vp9.mp4", true, "Codec not supported by AVFoundation, falling back to FFmpeg: mf_vp9.mp4", 0},
        {"vp_30fps.mp4", false, "Video setup complete (AVFoundation): 30.00 fps", 2},
        {"h264_aac_25fps_tc.mp4", false, "Video setup complete (AVFoundation): 25.00 fps", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        platform::LogCapture capture;
        route = std::make_shared<FakeRoute>();
        useFakeRoute();
        const auto decodersBefore = platform::media::AssetReader::videoDecoderOpenCount();
        h.make(enginetest::mediaPath(c.file));
        EXPECT_EQ(platform::media::AssetReader::videoDecoderOpenCount() - decodersBefore, c.readerDecoders);
        EXPECT_EQ(h.engine->isFFmpegActive(), c.ffmpeg);
        EXPECT_EQ(video->hasReader(), !c.ffmpeg);
        EXPECT_TRUE(capture.contains("Video", c.line));
        EXPECT_TRUE(h.engine->displayLink());
        if (std::string(c.file) == "mf_vp9.mp4") {
            EXPECT_TRUE(capture.contains("Video", "Unsupported codec detected: vp09"));
        }
        h.engine->stop();
    }
}

// The sound is set up beside the picture. When the picture falls back to the
// native decoder, the platform's sound set up meanwhile is let go and the
// decoder's sound plays; otherwise the platform's sound stays.
TEST_F(VideoPathTest, SoundSetUpBesideThePictureFollowsThePicturesRoad)
{
    struct Case {
        const char* file;
        bool ffmpeg;
    };
    for (const Case c : {Case {"av1_aac.mp4", true}, Case {"h264_aac_25fps_tc.mp4", false}}) {
        SCOPED_TRACE(c.file);
        LumivexFeature::installFFmpegRoute();
        h.make(enginetest::mediaPath(c.file));
        ASSERT_EQ(h.engine->isFFmpegActive(), c.ffmpeg);
        ASSERT_NE(h.engine->audioEngine(), nullptr);
        // The platform's sound has a processing format; the decoder's has none.
        EXPECT_EQ(h.engine->processingFormat().has_value(), !c.ffmpeg);
        attachView();
        h.play();
        h.settle();
        EXPECT_TRUE(h.engine->isPlaying());
        h.engine->stop();
    }
}

TEST_F(VideoPathTest, RawElementaryStreamIsRefusedWithItsFileName)
{
    platform::LogCapture capture;
    MediaPlayerEngineVideo path {std::weak_ptr<MediaPlayerEngine> {}};
    try {
        path.setupVideoPlayback(platform::Url::fromFilePath("/tmp/clip.h264"));
        FAIL() << "no error";
    } catch (const MediaError& e) {
        EXPECT_EQ(e.kind(), MediaError::Kind::unsupportedFormat);
        EXPECT_EQ(e.text(), "Raw H264 elementary streams are not supported. Please convert to a container format (MP4, "
                            "MKV) using: ffmpeg -i \"clip.h264\" -c copy output.mp4");
    }
    EXPECT_TRUE(capture.contains("Video", "Raw elementary stream not supported: clip.h264"));
}

TEST_F(VideoPathTest, FourCharacterCodesReadMostSignificantByteFirst)
{
    EXPECT_EQ(MediaPlayerEngineVideo::fourCCToString(0x61766331), "avc1");
    EXPECT_EQ(MediaPlayerEngineVideo::fourCCToString(0x56503039), "VP09");
    EXPECT_EQ(MediaPlayerEngineVideo::fourCCToString(0x41E92020), "A\xC3\xA9  ");  // Latin-1 é
}

TEST_F(VideoPathTest, FrameOfAnOldGenerationIsDroppedAfterAPause)
{
    h.make(enginetest::mediaPath("vp_30fps.mp4"));
    attachView();
    h.play();
    link->tick();
    link->tick();
    link->tick();  // a frame is handed over; its main-thread task waits
    ASSERT_EQ(h.executor.pendingCount(), 1u);
    // The main thread runs the frame's task only after the pause moved the
    // generation on (a frame drawn before the pause is fine).
    const std::int64_t generation = h.engine->readerGeneration();
    bool paused = false;
    h.engine->pause([&] { paused = true; });
    while (h.engine->readerGeneration() == generation)
        std::this_thread::yield();
    ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return paused; }));
    EXPECT_TRUE(view->images.empty());
    EXPECT_TRUE(h.delegate->times.empty());
    EXPECT_EQ(video->statistics().framesTaken, 1);
}

TEST_F(VideoPathTest, WithoutARenderViewFramesAreTakenButNotShown)
{
    h.make(enginetest::mediaPath("vp_30fps.mp4"));
    h.play();
    for (int i = 0; i < 7; ++i)
        tick();
    EXPECT_EQ(video->statistics().framesTaken, 3);
    EXPECT_TRUE(h.delegate->times.empty());
    EXPECT_NEAR(h.engine->currentTime(), 2.0 / 30, 1e-9);
}

TEST_F(VideoPathTest, EndOfTheVideoLoopsOrIsReportedOnce)
{
    for (const bool looping : {true, false}) {
        SCOPED_TRACE(looping ? "looping" : "not looping");
        view = std::make_shared<RecordingView>();
        h.delegate = std::make_shared<enginetest::RecordingDelegate>();
        h.make(enginetest::mediaPath("vp_30fps.mp4"));
        attachView();
        h.engine->setIsLooping(looping);
        h.play();
        // 30 frames on ticks 3, 5, …, 61; tick 63 finds the end.
        for (int i = 1; i <= 61; ++i)
            tick();
        ASSERT_EQ(view->images.size(), 30u);
        EXPECT_NEAR(h.delegate->times.back(), 29.0 / 30, 1e-6);
        tick();
        const bool framed = tick();
        if (looping) {
            // The first frame of the new pass on the tick that found the end.
            EXPECT_TRUE(framed);
            EXPECT_NEAR(h.delegate->times.back(), 0, 1e-9);
            EXPECT_TRUE(h.engine->isPlaying());
            EXPECT_EQ(h.delegate->finishedCount(), 0);
            EXPECT_TRUE(tick() || tick());
            EXPECT_NEAR(h.delegate->times.back(), 1.0 / 30, 1e-6);
        } else {
            EXPECT_FALSE(framed);
            EXPECT_FALSE(h.engine->isPlaying());
            EXPECT_EQ(h.delegate->finishedCount(), 1);
            EXPECT_FALSE(link->isRunning());
            // The last frame stays; ticks after the end change nothing.
            EXPECT_FALSE(link->tick());
            EXPECT_EQ(h.delegate->finishedCount(), 1);
        }
        h.engine->stop();
    }
}

// A looping MP4 whose pictures (1 s, numbered) end 2 s before its sound:
// the last picture stays up until the sound's end, and only then does the
// picture go back to frame 0. No picture in between (a black one reads as
// frame 0) takes its place.
TEST_F(VideoPathTest, PicturesEndingBeforeTheSoundHoldTheLastOneUntilTheLoopWraps)
{
    h.make(enginetest::mediaPath("e2e_picture_short.mp4"));
    ASSERT_FALSE(h.engine->isFFmpegActive());
    attachView();
    h.engine->setIsLooping(true);
    h.play();
    h.settle();
    // Sound in 1/50 s pieces, a refresh after each: the picture due at each
    // point of the sound, read back by its number.
    const auto playTo = [&](double seconds, std::vector<int>& numbers) {
        const auto piece = static_cast<std::uint32_t>(h.output->format().sampleRate() / 50);
        for (int i = 0; i < static_cast<int>(std::lround(seconds * 50)); ++i) {
            ASSERT_NE(h.render(piece), nullptr);
            h.settle();
            const std::size_t before = view->images.size();
            tick();
            for (std::size_t k = before; k < view->images.size(); ++k)
                if (const auto number = scrubtest::frameNumber(view->images[k]))
                    numbers.push_back(*number);
        }
    };
    std::vector<int> firstPass;
    playTo(2.8, firstPass);
    ASSERT_FALSE(firstPass.empty());
    EXPECT_TRUE(std::is_sorted(firstPass.begin(), firstPass.end()))
        << "the picture went back before the sound's end";
    EXPECT_EQ(firstPass.back(), 24) << "the last picture is not the one on screen";
    std::vector<int> wrap;
    playTo(0.6, wrap);
    ASSERT_FALSE(wrap.empty()) << "no picture after the sound's end";
    EXPECT_LT(wrap.back(), 24) << "the picture did not go round with the sound";
    EXPECT_EQ(h.delegate->finishedCount(), 0);
}

TEST_F(VideoPathTest, FFmpegFrameDurationIsTheStreamsOwnWithThirtyWhenUnknown)
{
    struct Case {
        double rate;
        MediaTime frame;
        const char* line;
    };
    const Case cases[] = {
        {0, MediaTime(1, 30), "Video setup complete (FFmpeg): 30.00 fps, codec: h264"},
        {29.97, MediaTime(1001, 30000), "Video setup complete (FFmpeg): 29.97 fps, codec: h264"},
        {30000.0 / 1001, MediaTime(1001, 30000), "Video setup complete (FFmpeg): 29.97 fps, codec: h264"},
        {23.976, MediaTime(1001, 24000), "Video setup complete (FFmpeg): 23.98 fps, codec: h264"},
        {59.94, MediaTime(1001, 60000), "Video setup complete (FFmpeg): 59.94 fps, codec: h264"},
        {25, MediaTime(1, 25), "Video setup complete (FFmpeg): 25.00 fps, codec: h264"},
        {12.5, MediaTime(2, 25), "Video setup complete (FFmpeg): 12.50 fps, codec: h264"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        platform::LogCapture capture;
        route = std::make_shared<FakeRoute>();
        route->frameRate = c.rate;
        useFakeRoute();
        h.make(enginetest::mediaPath("h264_vorbis.mkv"));
        EXPECT_EQ(h.engine->frameDuration(), c.frame) << h.engine->frameDuration().value << "/"
                                                      << h.engine->frameDuration().timescale;
        EXPECT_TRUE(capture.contains("Video", c.line));
        h.engine->stop();
    }
}

// A file without sound is paced by the frame clock alone: over two minutes
// of a 60 Hz display the picture on screen is always one whose time has
// come, and never more than a frame behind the one due.
TEST_F(VideoPathTest, FFmpegFrameClockWithoutSoundKeepsTheStreamsRate)
{
    constexpr int kRefreshRate = 60;
    constexpr int kSeconds = 120;
    for (const double rate : {30000.0 / 1001, 24000.0 / 1001, 60000.0 / 1001}) {
        SCOPED_TRACE(rate);
        route = std::make_shared<FakeRoute>();
        route->frameRate = rate;
        route->frameCount = static_cast<int>(rate * (kSeconds + 10));
        useFakeRoute();
        h.delegate = std::make_shared<enginetest::RecordingDelegate>();
        view = std::make_shared<RecordingView>();
        h.engine = MediaPlayerEngine::makeWithFFmpeg(platform::Url::fromFilePath("/tmp/clip.mkv"),
                                                     LumivexFeature::EngineConfiguration::defaultConfiguration(),
                                                     h.environment());
        h.engine->setDelegate(h.delegate);
        attachView();
        ASSERT_TRUE(link);
        h.play();
        const double frame = 1 / rate;
        double ahead = -1;  // the most a picture was shown before its time
        double behind = 0;  // the most the picture on screen lagged the one due
        for (int n = 1; n <= kRefreshRate * kSeconds; ++n) {
            tick();
            if (h.delegate->times.empty())
                continue;
            // The display's time at this refresh: the first comes at zero.
            const double now = static_cast<double>(n - 1) / kRefreshRate;
            const double shown = h.delegate->times.back();
            const double due = std::floor(now / frame + 1e-9) * frame;
            ahead = std::max(ahead, shown - now);
            behind = std::max(behind, due - shown);
        }
        ASSERT_FALSE(h.delegate->times.empty());
        EXPECT_LE(ahead, 1e-6) << "a picture was on screen " << ahead << " s before its time";
        EXPECT_LE(behind, frame + 1e-6) << "the picture on screen lagged the one due by " << behind << " s";
        h.engine->stop();
        h.engine.reset();
    }
}

TEST_F(VideoPathTest, FFmpegOnlyEngineRunsTheFrameClockLoopsAndEnds)
{
    for (const bool looping : {true, false}) {
        SCOPED_TRACE(looping ? "looping" : "not looping");
        route = std::make_shared<FakeRoute>();
        route->frameRate = 24;
        route->frameCount = 3;
        useFakeRoute();
        h.delegate = std::make_shared<enginetest::RecordingDelegate>();
        view = std::make_shared<RecordingView>();
        h.engine = MediaPlayerEngine::makeWithFFmpeg(platform::Url::fromFilePath("/tmp/clip.mkv"),
                                                     LumivexFeature::EngineConfiguration::defaultConfiguration(),
                                                     h.environment());
        h.engine->setDelegate(h.delegate);
        attachView();
        h.engine->setIsLooping(looping);
        ASSERT_TRUE(link);
        EXPECT_EQ(h.engine->frameDuration(), MediaTime(25, 600));
        h.play();
        // 24 fps: frames on ticks 4, 6, 9; tick 11 finds the end.
        EXPECT_EQ(framedTicks(10), (std::vector<int> {4, 6, 9}));
        EXPECT_NEAR(h.delegate->times.back(), 2.0 / 24, 1e-2);
        tick();
        if (looping) {
            EXPECT_EQ(route->restarts.load(), 1);
            EXPECT_TRUE(tick());  // the next due tick reads from the start
            EXPECT_NEAR(h.delegate->times.back(), 0, 1e-9);
            EXPECT_EQ(h.delegate->finishedCount(), 0);
        } else {
            EXPECT_EQ(route->restarts.load(), 0);
            EXPECT_EQ(h.delegate->finishedCount(), 1);
            EXPECT_FALSE(h.engine->isPlaying());
            EXPECT_FALSE(link->isRunning());
        }
        h.engine->stop();
        h.engine.reset();
    }
}

// A sound device that stops taking audio for a while (its buffers still
// full) holds the picture with it; when it goes on, so does the picture.
TEST_F(VideoPathTest, PictureWaitsForASoundDeviceThatStalls)
{
    h.make(enginetest::mediaPath("h264_aac_25fps_tc.mp4"));
    attachView();
    h.play();
    h.settle();
    for (int t = 0; t < 11; ++t) {
        h.render(800);
        h.settle();
        tick();
    }
    const double held = h.delegate->times.back();
    EXPECT_NEAR(held, 0.16, 1e-3);
    // A second of refreshes without the device taking any audio.
    for (int t = 0; t < 60; ++t)
        EXPECT_FALSE(tick()) << "tick " << t;
    EXPECT_EQ(h.delegate->times.back(), held);
    h.render(1200);
    h.settle();
    EXPECT_TRUE(tick());
    EXPECT_NEAR(h.delegate->times.back(), 0.2, 1e-3);
}

// While sound plays the picture follows the audio output's played position,
// whatever rate that runs at against the display: a device 0.34 % fast, one
// far off either way, and refreshes that come four periods apart (a tick
// that decoding held up), where the frames passed over are dropped, evenly,
// instead of the picture falling behind. On both routes.
// After a seek while playing the sound starts only once the first picture
// of the new position is decoded and on screen, and the picture clock then
// goes on without decoding it on its own thread.
TEST_F(VideoPathTest, SoundWaitsForTheFirstPictureAfterASeekWhilePlaying)
{
    h.make(enginetest::mediaPath("h264_aac_25fps_tc.mp4"));
    attachView();
    h.engine->play();
    h.settle();
    for (const double target : {1.0, 0.4, 1.6}) {
        SCOPED_TRACE(target);
        const std::size_t before = view->images.size();
        h.seek(target);  // done once playing has resumed
        ASSERT_TRUE(h.engine->isPlaying());
        EXPECT_TRUE(video->firstPictureReady());
        // On screen before any sound of the new position is heard.
        ASSERT_EQ(view->images.size(), before + 1);
        EXPECT_NEAR(h.delegate->times.back(), target, 1e-3);
        for (int i = 0; i < 6; ++i)
            tick();
        EXPECT_EQ(video->statistics().coldStarts, 0);
    }
}

TEST_F(VideoPathTest, PictureFollowsTheSoundsPlayedPosition)
{
    struct Case {
        const char* file;
        bool ffmpeg;
        double soundPerRefresh;  // refresh periods of sound heard between two ticks
    };
    const Case cases[] = {
        {"h264_aac_25fps_tc.mp4", false, 1.0034}, {"h264_aac_25fps_tc.mp4", false, 1.25},
        {"h264_aac_25fps_tc.mp4", false, 0.8},    {"h264_aac_25fps_tc.mp4", false, 4.0},
        {"h264_vorbis.mkv", true, 1.0034},        {"h264_vorbis.mkv", true, 1.25},
        {"h264_vorbis.mkv", true, 0.8},           {"h264_vorbis.mkv", true, 4.0},
    };
    constexpr double refresh = 1.0 / 60;
    constexpr double frame = 1.0 / 25;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.soundPerRefresh));
        view = std::make_shared<RecordingView>();
        h.delegate = std::make_shared<enginetest::RecordingDelegate>();
        if (c.ffmpeg) {
            LumivexFeature::installFFmpegRoute();
            h.engine = MediaPlayerEngine::makeWithFFmpeg(platform::Url::fromFilePath(enginetest::mediaPath(c.file)),
                                                         LumivexFeature::EngineConfiguration::defaultConfiguration(),
                                                         h.environment());
            h.engine->setDelegate(h.delegate);
        } else {
            h.make(enginetest::mediaPath(c.file));
        }
        ASSERT_EQ(h.engine->isFFmpegActive(), c.ffmpeg);
        ASSERT_NE(h.engine->audioEngine(), nullptr);
        attachView();
        h.play();
        h.settle();

        const double rate = h.output->format().sampleRate();
        double owed = 0;
        std::int64_t heardFrames = 0;
        double onScreen = -1;
        double first = -1;
        int shown = 0;
        int biggestStep = 0;
        for (int t = 0; t < 120 && onScreen < 1.6; ++t) {
            owed += c.soundPerRefresh * refresh * rate;
            const auto frames = static_cast<std::uint32_t>(owed);
            owed -= frames;
            ASSERT_NE(h.render(frames), nullptr);
            h.settle();
            heardFrames += frames;
            const double heard = static_cast<double>(heardFrames) / rate;
            // The frame on screen is the latest one the sound has reached
            // (frames counted from the first picture's time).
            const bool framed = tick();
            if (framed && first < 0)
                first = h.delegate->times.front();
            const double expected = first + std::floor((heard + refresh / 2 - first) / frame + 1e-9) * frame;
            EXPECT_EQ(framed, expected > onScreen + 1e-6) << "tick " << t << ", sound at " << heard;
            if (!framed)
                continue;
            const double now = h.delegate->times.back();
            if (c.soundPerRefresh > 2 && !c.ffmpeg) {
                // Catching up, the reader leaves out pictures nothing refers
                // to; the one before stands in for a left-out picture and is
                // named by its own time, never a later one.
                EXPECT_LE(now, expected + 1e-3) << "tick " << t << ", sound at " << heard;
                EXPECT_GE(now, expected - 2 * frame - 1e-3) << "tick " << t << ", sound at " << heard;
            } else {
                EXPECT_NEAR(now, expected, 1e-3) << "tick " << t << ", sound at " << heard;
            }
            if (onScreen >= 0)
                biggestStep = std::max(biggestStep, static_cast<int>(std::lround((now - onScreen) / frame)));
            onScreen = now;
            ++shown;
        }
        EXPECT_GT(shown, 10);
        if (c.soundPerRefresh > 2) {
            // Four refreshes are 1.67 frames: one or two frames on, never
            // more; one more after a stand-in, which is named by the earlier
            // picture it shows.
            EXPECT_GT(video->statistics().framesDropped, 0);
            EXPECT_LE(biggestStep, c.ffmpeg ? 2 : 3);
            // Decoding pictures only to pass over them: the reader leaves out
            // the ones nothing refers to.
            if (!c.ffmpeg)
                EXPECT_TRUE(video->skipsNonReferencePictures());
        } else {
            EXPECT_LE(biggestStep, 1);
            EXPECT_FALSE(video->skipsNonReferencePictures());
        }
        h.engine->stop();
        h.engine.reset();
        FFmpegRoute::setFactory({});
    }
}

// Decoding slower than real time even when the pictures nothing refers to
// are left out (each refresh hears 40 refreshes of sound, more than the
// pictures one tick reads): the picture jumps on to a key frame ahead of the
// sound, so its lag behind the sound stays bounded instead of growing.
TEST_F(VideoPathTest, PictureDecodedSlowerThanTheSoundJumpsToAKeyFrameAheadOfIt)
{
    h.make(enginetest::mediaPath("pb_gop25_tone_8s.mp4"));
    attachView();
    h.play();
    h.settle();
    double worst = 0;
    int shown = 0;
    for (int t = 0; t < 10; ++t) {
        ASSERT_NO_FATAL_FAILURE(hear(40.0 / 60));
        if (!tick())
            continue;
        ++shown;
        const auto heard = h.engine->audioClockTime();
        ASSERT_TRUE(heard);
        const double lag = *heard - h.delegate->times.back();
        worst = std::max(worst, lag);
        EXPECT_LT(lag, 1.6) << "tick " << t << ", sound at " << *heard;
    }
    EXPECT_GT(shown, 5);
    EXPECT_GT(video->statistics().keyFrameJumps, 0);
    EXPECT_LT(worst, 1.6);
    h.engine->stop();
}

// The same with the next key frame ten seconds on: a jump there would hold
// the picture still until the sound reaches it, far longer than the lag it
// removes. The picture goes on (falling behind) until the sound comes near
// enough to the key frame, and never stands still longer than it lagged
// when it stopped, the slack and the sound of the refresh that shows it,
// nor, seconds behind, longer than the hold a jump is allowed.
TEST_F(VideoPathTest, PictureDecodedSlowerThanTheSoundJumpsOnlyToANearKeyFrame)
{
    h.make(enginetest::mediaPath("pb_gop250_tone_12s.mp4"));
    attachView();
    h.play();
    h.settle();
    const double perTick = 40.0 / 60;
    std::optional<double> changedAt;  // the sound when the picture last changed
    double lagThen = 0;               // and the picture's lag then
    int shown = 0;
    for (int t = 0; t < 16; ++t) {
        ASSERT_NO_FATAL_FAILURE(hear(perTick));
        if (!tick())
            continue;
        ++shown;
        const auto heard = h.engine->audioClockTime();
        ASSERT_TRUE(heard);
        using LumivexFeature::CatchUpPolicy;
        if (changedAt)
            EXPECT_LE(*heard - *changedAt,
                      std::min(lagThen + CatchUpPolicy::jumpSlack, CatchUpPolicy::jumpHold) + perTick + 1e-3)
                << "tick " << t << ", sound at " << *heard << ", the picture " << lagThen << " s behind before";
        changedAt = *heard;
        lagThen = *heard - h.delegate->times.back();
    }
    // Every tick before the sound nears the key frame moves the picture on.
    EXPECT_GE(shown, 10);
    h.engine->stop();
}

} // namespace

// With looping on, the next pass's reader and its first picture are made
// before the pass ends, off the frame clock's thread: at the end the picture
// goes on from the start at once, on the refresh where the sound does,
// instead of holding the last picture while a decoder starts and then passing
// over the pictures that came due meanwhile.
TEST_F(VideoPathTest, LoopingPictureWrapsWithTheSoundFromAReaderMadeAhead)
{
    h.make(enginetest::mediaPath("h264_aac_25fps_tc.mp4"));  // 2 s at 25 fps
    attachView();
    h.engine->setIsLooping(true);
    h.play();
    h.settle();
    platform::LogCapture capture;
    const auto readersMade = [&] {
        int n = 0;
        for (const auto& r : capture.records())
            if (r.message.rfind("Video orientation:", 0) == 0)
                ++n;
        return n;
    };
    const double rate = h.output->format().sampleRate();
    std::int64_t heard = 0;
    const auto step = [&] {
        ASSERT_NE(h.render(800), nullptr);
        h.settle();
        heard += 800;
        tick();
    };
    while (h.delegate->times.empty() || h.delegate->times.back() < 1.0)
        step();
    // Made in the background within the last stretch of the pass.
    ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return readersMade() == 1; }));
    double last = h.delegate->times.back();
    for (int t = 0; t < 120; ++t) {
        step();
        const double now = h.delegate->times.back();
        if (now < last) {
            // The wrap: on the refresh where the sound's second pass begins.
            EXPECT_EQ(now, 0.0);
            EXPECT_NEAR(static_cast<double>(heard) / rate, 2.0, 1.0 / 60 + 1e-6);
            break;
        }
        last = now;
    }
    EXPECT_LT(h.delegate->times.back(), 1.0);
    EXPECT_EQ(readersMade(), 1);  // none made on the frame clock at the end
    EXPECT_EQ(video->statistics().coldStarts, 0);
}

namespace {

// An engine on either road for a file the test media hold.
void makeOnRoad(enginetest::Harness& h, const std::string& file, bool ffmpeg)
{
    if (!ffmpeg) {
        h.make(enginetest::mediaPath(file));
        return;
    }
    LumivexFeature::installFFmpegRoute();
    h.engine = MediaPlayerEngine::makeWithFFmpeg(platform::Url::fromFilePath(enginetest::mediaPath(file)),
                                                 LumivexFeature::EngineConfiguration::defaultConfiguration(),
                                                 h.environment());
    h.engine->setDelegate(h.delegate);
}

int shownNumber(const std::vector<std::shared_ptr<const VideoImage>>& images)
{
    return images.empty() ? -1 : scrubtest::frameNumber(images.back()).value_or(-1);
}

std::vector<int> VideoPathTest::watchNumberedPictures(double after, double seconds,
                                                      const std::function<void(double)>& each)
{
    constexpr double refresh = 1.0 / 60;
    const double rate = h.output->format().sampleRate();
    std::int64_t heard = 0;
    std::vector<int> seen;
    int onScreen = -1;
    for (int t = 0; t < static_cast<int>(seconds / refresh); ++t) {
        const auto frames = static_cast<std::uint32_t>(std::lround((t + 1) * refresh * rate) - heard);
        if (!h.render(frames)) {
            ADD_FAILURE() << "no sound at " << t * refresh << " s";
            break;
        }
        h.settle();
        heard += frames;
        const auto sound = h.engine->audioClockTime();
        if (!sound) {
            ADD_FAILURE() << "no sound clock at " << t * refresh << " s";
            break;
        }
        tick();
        if (each)
            each(*sound);
        const int number = shownNumber(view->images);
        if (number == onScreen)
            continue;
        onScreen = number;
        seen.push_back(number);
        if (number / 10.0 > after) {
            EXPECT_NEAR(*sound, number / 10.0, refresh + 1e-3) << "picture " << number;
        }
    }
    return seen;
}

} // namespace

void VideoPathTest::openOnRoad(const std::string& file, bool ffmpeg)
{
    view = std::make_shared<RecordingView>();
    h.delegate = std::make_shared<enginetest::RecordingDelegate>();
    makeOnRoad(h, file, ffmpeg);
    ASSERT_EQ(h.engine->isFFmpegActive(), ffmpeg);
    attachView();
}

// Decoding that cannot keep up with the sound: a pause leaves the position
// at the picture on screen, which is merely late, not at the sound's clock,
// and "," shows the frame before it. Several pauses, playing on each time
// from the frame stepped to, on both roads. The sound is heard a second and
// a half at a time, far more than the pictures of a refresh make up for.
// The platform road decodes on the refresh (a clip whose 250-picture GOP
// holds no key frame near enough to jump to); the native decoder decodes
// ahead on a thread of its own, so its clip is a 4K one, decoded on one
// core, that cannot keep up (it jumps to key frames ahead of the sound).
TEST_F(VideoPathTest, APauseWhilePicturesLagTheSoundKeepsThePictureOnScreen)
{
    const struct {
        const char* file;
        bool ffmpeg;
    } cases[] = {{"e2e_numbered_16s.mp4", false}, {"pause_uhd_numbered_aac.mkv", true}};
    constexpr double fps = 25;
    LumivexFeature::ScrubState::Dependencies scrubbing;
    scrubbing.mainExecutor = &h.executor;
    LumivexFeature::installFrameAccurateScrubbing(std::move(scrubbing));
    // On one core from here on, as the engine's threads are (they start
    // from this one); the cores this thread had come back at the end.
    cpu_set_t cores;
    ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
    struct Restore {
        cpu_set_t cores;
        ~Restore()
        {
            sched_setaffinity(0, sizeof cores, &cores);
            LumivexFeature::EngineScrubbing::setFactory({});
        }
    } restore {cores};
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &cores)) {
            CPU_SET(cpu, &one);
            break;
        }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.ffmpeg)
            ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        ASSERT_NO_FATAL_FAILURE(openOnRoad(c.file, c.ffmpeg));
        int lagging = 0;
        for (int pause = 0; pause < 4; ++pause) {
            SCOPED_TRACE("pause " + std::to_string(pause));
            h.play();
            h.settle();
            ASSERT_NO_FATAL_FAILURE(hear(1.5));
            // Two refreshes, with whatever pictures are ready by then.
            for (int t = 0; t < 2; ++t) {
                link->tick();
                h.executor.runAll();
            }
            const auto heard = h.engine->audioClockTime();
            ASSERT_TRUE(heard);
            h.pause();
            h.executor.runAll();
            const int number = shownNumber(view->images);
            ASSERT_GE(number, 0);
            // Whether the pictures really were behind the sound: the native
            // decoder, jumping to a key frame ahead of the sound, may land on
            // the very picture the sound is at now and then.
            if (*heard - number / fps > 0.5)
                ++lagging;
            const double position = h.engine->currentTime();
            EXPECT_EQ(LumivexFeature::TimecodeViewModel::elapsedFrames(fps, position), number)
                << "position " << position << ", picture " << number << ", sound at " << *heard;
            // "," shows the frame before the one seen.
            std::optional<MediaTime> stepped;
            h.engine->stepFrames(-1, [&](std::optional<MediaTime> time) { stepped = time.value_or(MediaTime::invalid); });
            ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return stepped.has_value(); }));
            h.executor.runAll();
            EXPECT_EQ(shownNumber(view->images), number - 1);
            EXPECT_EQ(LumivexFeature::TimecodeViewModel::elapsedFrames(fps, h.engine->currentTime()), number - 1);
        }
        EXPECT_GE(lagging, 2) << "the pictures kept up with the sound: the case was not tried";
        h.engine->stop();
        h.engine.reset();
        FFmpegRoute::setFactory({});
    }
}

namespace {

// The loudest sample of `seconds` of the output's sound, rendered without
// letting the main thread run.
float loudestOf(enginetest::Harness& h, double seconds)
{
    float loudest = 0;
    const auto frames = static_cast<std::uint32_t>(seconds * h.output->format().sampleRate());
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min<std::uint32_t>(1024, frames - done);
        const auto buffer = h.output->render(n);
        if (!buffer)
            return -1;
        for (std::size_t p = 0; p < buffer->planeCount(); ++p)
            for (std::uint32_t i = 0; i < n * (buffer->format().isInterleaved() ? buffer->format().channelCount() : 1); ++i)
                loudest = std::max(loudest, std::abs(buffer->floatChannelData()[p][i]));
        done += n;
    }
    return loudest;
}

} // namespace

// A pause stops the sound and the pictures at its call, whatever the
// engine's transport is still busy with: here its turn cannot pass through
// the main thread, which the test does not let run until the sound has
// been listened to, as a busy machine or a request under way (a play
// decoding its first picture, a read of the file) would hold it up. Both
// roads; the pause of a playing engine, and one asked for right after a
// play, before that play has had its turn. At rest, the position names
// the picture on screen.
TEST_F(VideoPathTest, APauseStopsTheSoundAndThePicturesAtItsCall)
{
    const struct {
        const char* file;
        bool ffmpeg;
    } cases[] = {{"e2e_numbered_16s.mp4", false}, {"e2e_numbered_16s.mkv", true}};
    constexpr double fps = 25;
    constexpr float audible = 1e-3f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_NO_FATAL_FAILURE(openOnRoad(c.file, c.ffmpeg));
        ASSERT_TRUE(h.engine->audioEngine());
        for (const bool playAsked : {false, true}) {
            SCOPED_TRACE(playAsked ? "pause right after a play" : "pause while playing");
            if (!playAsked) {
                h.play();
                h.settle();
                ASSERT_NO_FATAL_FAILURE(hear(0.5));
                for (int t = 0; t < 30; ++t)
                    tick();
                ASSERT_GT(loudestOf(h, 0.1), 0.05f) << "nothing was heard before the pause";
            }
            const std::size_t shown = view->images.size();
            const int onScreen = shownNumber(view->images);
            ASSERT_GE(onScreen, 0);
            bool paused = false;
            if (playAsked)
                h.engine->play();
            h.engine->pause([&] { paused = true; });
            // Let a play asked for have its turn, as the transport thread
            // takes requests while the main thread is busy.
            if (playAsked)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_LT(loudestOf(h, 0.5), audible) << "sound went on after the pause";
            for (int t = 0; t < 10; ++t)
                link->tick();
            ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return paused; }));
            h.settle();
            EXPECT_EQ(view->images.size(), shown) << "a picture went on screen after the pause";
            EXPECT_FALSE(h.engine->isPlaying());
            EXPECT_EQ(LumivexFeature::TimecodeViewModel::elapsedFrames(fps, h.engine->currentTime()), onScreen)
                << "position " << h.engine->currentTime();
            EXPECT_LT(loudestOf(h, 0.2), audible);
        }
        // And it plays on from there.
        h.play();
        h.settle();
        ASSERT_NO_FATAL_FAILURE(hear(0.3));
        EXPECT_GT(loudestOf(h, 0.1), 0.05f);
        h.engine->stop();
        h.engine.reset();
        FFmpegRoute::setFactory({});
    }
}

// A frame step asked for while playing that lands after Space halted the
// run, but before the rest of the pause has had its turn: its picture is the
// one left on screen, and the position at rest names it. Both roads.
TEST_F(VideoPathTest, AStepLandingAsThePauseSettlesIsThePositionAtRest)
{
    const struct {
        const char* file;
        bool ffmpeg;
    } cases[] = {{"e2e_numbered_16s.mp4", false}, {"e2e_numbered_16s.mkv", true}};
    constexpr double fps = 25;
    const auto stepping = installStepping(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_NO_FATAL_FAILURE(openOnRoad(c.file, c.ffmpeg));
        h.play();
        h.settle();
        ASSERT_NO_FATAL_FAILURE(hear(0.5));
        for (int t = 0; t < 30; ++t)
            tick();
        ASSERT_GE(shownNumber(view->images), 0);
        std::optional<MediaTime> stepped;
        h.engine->stepFrames(1, [&](std::optional<MediaTime> time) { stepped = time.value_or(MediaTime::invalid); });
        // The step's picture is decoded and waits for the main thread.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (h.executor.pendingCount() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(h.executor.pendingCount(), 0u);
        bool paused = false;
        h.engine->pause([&] { paused = true; });
        ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return paused && stepped.has_value(); }));
        h.settle();
        ASSERT_TRUE(stepped->isNumeric());
        const int onScreen = shownNumber(view->images);
        EXPECT_EQ(LumivexFeature::TimecodeViewModel::elapsedFrames(fps, stepped->seconds()), onScreen);
        EXPECT_EQ(LumivexFeature::TimecodeViewModel::elapsedFrames(fps, h.engine->currentTime()), onScreen)
            << "position " << h.engine->currentTime();
        h.engine->stop();
        h.engine.reset();
        FFmpegRoute::setFactory({});
    }
}

// Pictures far apart go on screen at their own times on the playback clock,
// on both roads: a timelapse without sound (one picture every 2 s) played
// from 0, where the clock is the display's time gathered since playing
// started, and a file with sound and a picture every 15 s played from a
// paused seek to 12.6 s, where it is the sound's. Each picture appears
// within 100 ms of its time; a pause between pictures keeps the position
// reached.
TEST_F(VideoPathTest, PicturesFarApartGoOnScreenAtTheirTimesAndAPauseKeepsThePositionReached)
{
    const struct {
        const char* file;
        bool ffmpeg;
        bool sound;
        double spacing;  // picture n at n * spacing
        double from;
        double pauseAt;
    } cases[] = {
        {"pos_every2s_silent.mp4", false, false, 2, 0, 5},
        {"pos_every2s_silent.mkv", true, false, 2, 0, 5},
        {"pos_every15s.mp4", false, true, 15, 12.6, 16},
        {"pos_every15s.mkv", true, true, 15, 12.6, 16},
    };
    constexpr double refresh = 1.0 / 60;
    constexpr double within = 0.1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_NO_FATAL_FAILURE(openOnRoad(c.file, c.ffmpeg));
        ASSERT_EQ(h.engine->audioEngine() != nullptr, c.sound);
        if (c.from > 0)
            h.seek(c.from);
        h.play();
        h.settle();
        int onScreen = shownNumber(view->images);
        int appeared = 0;
        double clock = c.from;
        const double rate = c.sound ? h.output->format().sampleRate() : 0;
        std::int64_t heard = 0;
        // One refresh at a time: the sound of one refresh is heard (without
        // sound the steady clock moves on by one), then the display ticks.
        for (int t = 0; clock < c.pauseAt; ++t) {
            ASSERT_LT(t, 2000);
            if (c.sound) {
                const auto frames = static_cast<std::uint32_t>(std::lround((t + 1) * refresh * rate) - heard);
                ASSERT_NE(h.render(frames), nullptr);
                h.settle();
                heard += frames;
                const auto sound = h.engine->audioClockTime();
                ASSERT_TRUE(sound);
                clock = *sound;
            } else {
                clock = c.from + t * refresh;  // the display time this refresh shows
            }
            tick();
            if (!c.sound)
                h.clock.advance(refresh);
            const int number = shownNumber(view->images);
            if (number == onScreen)
                continue;
            ASSERT_GT(number, onScreen) << "at " << clock;
            const double due = number * c.spacing;
            EXPECT_NEAR(clock, due, within) << "picture " << number;
            onScreen = number;
            if (due > c.from)
                ++appeared;
        }
        EXPECT_EQ(appeared, static_cast<int>(std::floor(c.pauseAt / c.spacing) - std::floor(c.from / c.spacing)));
        h.pause();
        h.executor.runAll();
        EXPECT_NEAR(h.engine->currentTime(), clock, c.sound ? 0.01 : refresh + 1e-6);
        EXPECT_EQ(shownNumber(view->images), static_cast<int>(std::floor(c.pauseAt / c.spacing)));
        h.engine->stop();
        h.engine.reset();
        FFmpegRoute::setFactory({});
    }
}

// A phone's 60 fps, each picture a few milliseconds off its slot: picture 30
// is early and 31 late, 1.17 frames apart; 3 and 4 lie 0.9 frames apart,
// more than the file's shortest gap between two pictures (0.6 frames), which
// the platform road takes as its frame. A pause with the sound's clock just
// short of the next picture, past the frame of the one on screen, leaves
// that one on screen, and the position at rest is its time, not the
// clock's (which lies nearer the next slot and would name it). Both roads.
TEST_F(VideoPathTest, APauseBetweenPicturesTimedOffTheirSlotsKeepsThePictureOnScreen)
{
    const struct {
        const char* file;
        bool ffmpeg;
        int picture;  // on screen at the pause
    } cases[] = {
        {"tc_jitter60.mp4", false, 30},
        {"tc_jitter60.mkv", true, 30},
        {"tc_jitter60.mp4", false, 3},
        {"tc_jitter60.mkv", true, 3},
    };
    // Picture n's time in the file, as made.
    const auto timeOf = [](int n) { return n / 60.0 + 0.0035 * std::sin(n * 2.3) + 0.001 * std::cos(n * 0.7); };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", picture " + std::to_string(c.picture));
        ASSERT_NO_FATAL_FAILURE(openOnRoad(c.file, c.ffmpeg));
        ASSERT_TRUE(h.engine->audioEngine());
        h.play();
        h.settle();
        const double rate = h.output->format().sampleRate();
        std::int64_t heard = 0;
        const auto hearUntil = [&](double seconds) {
            const auto frames = std::llround(seconds * rate) - heard;
            if (frames <= 0)
                return;
            ASSERT_NE(h.render(static_cast<std::uint32_t>(frames)), nullptr);
            h.settle();
            heard += frames;
        };
        // A little sound at a time, each followed by a refresh, until the
        // picture is on screen.
        constexpr double slice = 0.002;
        for (int t = 0; shownNumber(view->images) < c.picture; ++t) {
            ASSERT_LT(t, 600);
            ASSERT_NO_FATAL_FAILURE(hearUntil((t + 1) * slice));
            tick();
        }
        ASSERT_EQ(shownNumber(view->images), c.picture);
        ASSERT_FALSE(h.delegate->times.empty());
        const double shownAt = h.delegate->times.back();
        const double nextAt = shownAt + (timeOf(c.picture + 1) - timeOf(c.picture));
        // The sound goes on to a millisecond before the next picture, with
        // no refresh to take it.
        ASSERT_NO_FATAL_FAILURE(hearUntil(nextAt - 0.001));
        const auto clock = h.engine->audioClockTime();
        ASSERT_TRUE(clock);
        ASSERT_LT(*clock, nextAt);
        h.pause();
        h.executor.runAll();
        EXPECT_EQ(shownNumber(view->images), c.picture);
        EXPECT_NEAR(h.engine->currentTime(), shownAt, 1e-3) << "the sound's clock was at " << *clock;
        h.engine->stop();
        h.engine.reset();
        FFmpegRoute::setFactory({});
    }
}

// The same phone's 60 fps played with refreshes far closer together than its
// pictures: every picture has refreshes of its own, so each goes on screen in
// its turn. Two pictures due within one tick (a grid finer than the pictures'
// spacing, a picture late on its slot and the next early) are no sign that
// decoding falls behind, and must not make the reader leave pictures out.
TEST_F(VideoPathTest, PicturesTimedOffTheirSlotsAreEachShownWhenDecodingKeepsUp)
{
    const struct {
        const char* file;
        bool ffmpeg;
    } cases[] = {
        {"tc_jitter60.mp4", false},
        {"tc_jitter60.mkv", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_NO_FATAL_FAILURE(openOnRoad(c.file, c.ffmpeg));
        h.play();
        h.settle();
        const double rate = h.output->format().sampleRate();
        constexpr double slice = 0.002;
        std::vector<int> seen;
        for (int t = 0; t < static_cast<int>(2.0 / slice); ++t) {
            const auto frames = static_cast<std::uint32_t>(std::llround((t + 1) * slice * rate)
                                                           - std::llround(t * slice * rate));
            ASSERT_NE(h.render(frames), nullptr) << "at " << t * slice << " s";
            h.settle();
            tick();
            if (const int number = shownNumber(view->images); number >= 0 && (seen.empty() || seen.back() != number))
                seen.push_back(number);
        }
        ASSERT_GE(seen.size(), 100u);
        std::vector<int> every(seen.size());
        std::iota(every.begin(), every.end(), 0);
        EXPECT_EQ(seen, every);
        h.engine->stop();
        h.engine.reset();
        FFmpegRoute::setFactory({});
    }
}

namespace {

// A machine whose sound output cannot be opened: SDL knows no driver of this
// name. Set while it lives, and the process's own setting put back after.
struct NoSoundDevice {
    std::optional<std::string> previous;
    NoSoundDevice()
    {
        if (const char* value = std::getenv("SDL_AUDIODRIVER"))
            previous = value;
        setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    }
    ~NoSoundDevice()
    {
        if (previous)
            setenv("SDL_AUDIODRIVER", previous->c_str(), 1);
        else
            unsetenv("SDL_AUDIODRIVER");
    }
    NoSoundDevice(const NoSoundDevice&) = delete;
    NoSoundDevice& operator=(const NoSoundDevice&) = delete;
};

// An engine on the platform road for `holder` whose sound goes to the
// system's output (none opens while a NoSoundDevice lives).
void makeOnSystemOutput(enginetest::Harness& h, std::shared_ptr<const QVRMediaHolder::MediaHolder> holder)
{
    LumivexFeature::EngineEnvironment environment = h.environment();
    environment.audioOutputFactory = [] { return std::make_shared<platform::audio::SDLAudioOutput>(); };
    auto configuration = LumivexFeature::EngineConfiguration::defaultConfiguration();
    configuration.displayLinkDrainWaitMs = 0;
    h.engine = MediaPlayerEngine::make(std::move(holder), configuration, environment);
    h.engine->setDelegate(h.delegate);
}

} // namespace

// When no sound device opens, a looping file plays on the picture clock and
// goes round at its end as it does with sound: every picture of the pass,
// then the first again, twice over, and it plays on. Its sound, which
// nothing takes, holds nothing up. On both roads, with and without sound.
TEST_F(VideoPathTest, LoopGoesRoundOnThePictureClockWhenNoSoundDeviceOpens)
{
    const struct {
        const char* file;
        bool ffmpeg;
        bool sound;
        int last;  // the number of the pass's last picture
    } cases[] = {
        {"e2e_numbered_3s.mkv", true, true, 74},
        {"se_numbered_30.mkv", true, false, 119},
        {"e2e_numbered_3s.mp4", false, true, 74},
    };
    constexpr double refresh = 1.0 / 60;
    const NoSoundDevice noDevice;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        view = std::make_shared<RecordingView>();
        h.delegate = std::make_shared<enginetest::RecordingDelegate>();
        LumivexFeature::EngineEnvironment environment = h.environment();
        environment.audioOutputFactory = [] { return std::make_shared<platform::audio::SDLAudioOutput>(); };
        auto configuration = LumivexFeature::EngineConfiguration::defaultConfiguration();
        configuration.displayLinkDrainWaitMs = 0;
        const std::string path = enginetest::mediaPath(c.file);
        if (c.ffmpeg) {
            LumivexFeature::installFFmpegRoute();
            h.engine = MediaPlayerEngine::makeWithFFmpeg(platform::Url::fromFilePath(path), configuration, environment);
        } else {
            h.engine = MediaPlayerEngine::make(enginetest::holderFor(path), configuration, environment);
        }
        h.engine->setDelegate(h.delegate);
        ASSERT_EQ(h.engine->isFFmpegActive(), c.ffmpeg);
        ASSERT_EQ(h.engine->audioEngine() != nullptr, c.sound);
        attachView();
        h.engine->setIsLooping(true);
        h.play();
        h.settle();
        ASSERT_TRUE(h.engine->isPlaying());
        if (c.sound)
            ASSERT_FALSE(h.engine->audioEngine()->isRunning()) << "a sound device opened";
        // Refresh after refresh until the second wrap and a picture after
        // it (a refresh that finds the next pass still being made ready
        // brings none), within a generous bound.
        int wraps = 0;
        bool playsOn = false;
        int onScreen = shownNumber(view->images);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!playsOn && std::chrono::steady_clock::now() < deadline) {
            const bool framed = tick();
            h.clock.advance(refresh);
            if (!framed) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const int number = shownNumber(view->images);
            if (number < onScreen) {
                ++wraps;
                EXPECT_EQ(onScreen, c.last) << "wrap " << wraps << " came before the last picture";
                EXPECT_LE(number, 1) << "wrap " << wraps << " did not go back to the start";
            } else if (wraps == 2 && number > onScreen) {
                playsOn = true;
            }
            onScreen = number;
        }
        EXPECT_EQ(wraps, 2) << "the loop stopped at picture " << onScreen;
        EXPECT_TRUE(playsOn) << "the picture stays at " << onScreen;
        EXPECT_TRUE(h.engine->isPlaying());
        EXPECT_EQ(h.delegate->finishedCount(), 0);
        h.engine->stop();
        h.engine.reset();
        FFmpegRoute::setFactory({});
    }
}

// A file whose media data is damaged all through (one byte in every 3000
// inverted, as a worn card leaves it) plays past the damage to its end on
// both roads, its picture following its sound: the decoders leave out or
// conceal what they cannot decode, and the end is the file's, told once,
// with no error.
TEST_F(VideoPathTest, ADamagedFilePlaysPastTheDamageToItsEnd)
{
    for (const bool ffmpeg : {false, true}) {
        const std::string file = ffmpeg ? "dmg_flipped.mkv" : "dmg_flipped.mp4";
        SCOPED_TRACE(file);
        view = std::make_shared<RecordingView>();
        h.delegate = std::make_shared<enginetest::RecordingDelegate>();
        makeOnRoad(h, file, ffmpeg);
        ASSERT_EQ(h.engine->isFFmpegActive(), ffmpeg);
        ASSERT_NE(h.engine->audioEngine(), nullptr);
        attachView();
        h.play();
        h.settle();
        // Sound in 1/50 s pieces, a refresh after each, until the end is
        // told (10 s of media; the bound leaves room for a slow machine).
        const auto piece = static_cast<std::uint32_t>(h.output->format().sampleRate() / 50);
        for (int i = 0; i < 14 * 50 && h.delegate->finishedCount() == 0 && h.delegate->errorKinds().empty(); ++i) {
            ASSERT_NE(h.render(piece), nullptr);
            h.settle();
            tick();
            h.clock.advance(0.02);
        }
        EXPECT_EQ(h.delegate->finishedCount(), 1);
        EXPECT_TRUE(h.delegate->errorKinds().empty());
        ASSERT_FALSE(h.delegate->times.empty());
        EXPECT_GE(h.delegate->times.back(), 9.7) << "the picture stopped before the end";
        EXPECT_GE(view->images.size(), 200u);
        EXPECT_FALSE(h.engine->isPlaying());
        h.engine->stop();
        h.engine.reset();
        FFmpegRoute::setFactory({});
    }
}

// A file whose data stops half way (a card pulled out while writing): the
// reading cannot go on past 2 s of the 4 s its index states. Playing stops
// there with sound and picture, and the delegate is told why, once, instead
// of the end being told; with looping on just the same (a reader that failed
// is not the end of a pass: no second pass starts from the beginning). With
// a sound device the picture follows the sound; without one it counts the
// refreshes. The transport goes on working: a seek back and play show the
// readable pictures again.
TEST_F(VideoPathTest, AFileThatCannotBeReadOnReportsAnErrorAndStaysPlayable)
{
    const struct {
        bool looping;
        bool soundDevice;
    } cases[] = {{false, true}, {true, true}, {false, false}, {true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.looping ? "looping" : "not looping")
                     + (c.soundDevice ? ", sound device" : ", no sound device"));
        view = std::make_shared<RecordingView>();
        h.delegate = std::make_shared<enginetest::RecordingDelegate>();
        std::optional<NoSoundDevice> noDevice;
        if (c.soundDevice) {
            h.make(enginetest::mediaPath("dmg_cut.mp4"));
        } else {
            noDevice.emplace();
            makeOnSystemOutput(h, enginetest::holderFor(enginetest::mediaPath("dmg_cut.mp4")));
        }
        ASSERT_FALSE(h.engine->isFFmpegActive());
        ASSERT_NE(h.engine->audioEngine(), nullptr);
        attachView();
        h.engine->setIsLooping(c.looping);
        h.play();
        h.settle();
        if (!c.soundDevice)
            ASSERT_FALSE(h.engine->audioEngine()->isRunning()) << "a sound device opened";
        // With a device, a fiftieth of a second of sound heard and a refresh;
        // without, a refresh and its time.
        const auto piece = static_cast<std::uint32_t>(h.output->format().sampleRate() / 50);
        const auto playPiece = [&] {
            if (c.soundDevice) {
                ASSERT_NE(h.render(piece), nullptr);
                h.settle();
            }
            tick();
            h.clock.advance(c.soundDevice ? 0.02 : 1.0 / 60);
        };
        for (int i = 0; i < 6 * 50 && h.delegate->finishedCount() == 0 && h.delegate->errorKinds().empty(); ++i)
            ASSERT_NO_FATAL_FAILURE(playPiece());
        EXPECT_EQ(h.delegate->finishedCount(), 0);
        ASSERT_EQ(h.delegate->errorKinds(), std::vector<MediaError::Kind> {MediaError::Kind::playbackFailed});
        EXPECT_FALSE(h.engine->isPlaying());
        EXPECT_FALSE(link->isRunning());
        ASSERT_FALSE(h.delegate->times.empty());
        EXPECT_TRUE(std::is_sorted(h.delegate->times.begin(), h.delegate->times.end()))
            << "the picture went back to the start";
        EXPECT_GT(h.delegate->times.back(), 1.5);
        EXPECT_LT(h.delegate->times.back(), 2.5);
        // Nothing more is heard, shown or told: the sound stopped with the
        // picture.
        const std::size_t atFailure = view->images.size();
        for (int i = 0; i < 25; ++i)
            ASSERT_NO_FATAL_FAILURE(playPiece());
        EXPECT_FALSE(h.engine->playerNode()->isPlaying());
        EXPECT_EQ(view->images.size(), atFailure);
        EXPECT_EQ(h.delegate->errorKinds().size(), 1u);
        EXPECT_EQ(h.delegate->finishedCount(), 0);

        // Still playable: from a second in, pictures (and sound) go on again.
        h.seek(1.0);
        h.play();
        h.settle();
        EXPECT_TRUE(h.engine->isPlaying());
        for (int i = 0; i < 25; ++i)
            ASSERT_NO_FATAL_FAILURE(playPiece());
        EXPECT_GT(view->images.size(), atFailure);
        EXPECT_GE(h.delegate->times.back(), 1.0);
        EXPECT_LT(h.delegate->times.back(), 2.0);
        h.engine->stop();
        h.engine.reset();
    }
}

// A file cut short while it plays, with looping on, has merely ended where
// its data now ends: the pass goes round from the beginning and nothing is
// told, with a sound device and without one.
TEST_F(VideoPathTest, ALoopingFileCutShortWhilePlayingGoesRoundFromWhereItsDataEnds)
{
    namespace fs = std::filesystem;
    for (const bool soundDevice : {true, false}) {
        SCOPED_TRACE(soundDevice ? "sound device" : "no sound device");
        enginetest::TempDir dir;
        const fs::path path = dir.path / "cut.mp4";
        // 4 s, 25 fps, numbered pictures 0 to 99 with sound, its index first
        // (so that a reader can still be made once it is cut); half the file
        // ends near picture 52.
        ASSERT_TRUE(fs::copy_file(enginetest::mediaPath("cut_numbered_4s_front.mp4"), path));
        view = std::make_shared<RecordingView>();
        h.delegate = std::make_shared<enginetest::RecordingDelegate>();
        // Held open as the window's items are: the file is known to have
        // been cut short under the player.
        const auto holder = QVRMediaHolder::MediaHolder::createSecurityScoped(
            platform::Url::fromFilePath(path.string()), nullptr, QVRMediaHolder::MediaValidationConfig::defaultConfig());
        ASSERT_TRUE(holder->openedFile());
        std::optional<NoSoundDevice> noDevice;
        if (soundDevice) {
            auto configuration = LumivexFeature::EngineConfiguration::defaultConfiguration();
            configuration.displayLinkDrainWaitMs = 0;
            h.engine = MediaPlayerEngine::make(holder, configuration, h.environment());
            h.engine->setDelegate(h.delegate);
        } else {
            noDevice.emplace();
            makeOnSystemOutput(h, holder);
        }
        ASSERT_FALSE(h.engine->isFFmpegActive());
        attachView();
        h.engine->setIsLooping(true);
        h.play();
        h.settle();
        const auto piece = static_cast<std::uint32_t>(h.output->format().sampleRate() / 50);
        const auto playPiece = [&] {
            if (soundDevice) {
                ASSERT_NE(h.render(piece), nullptr);
                h.settle();
            }
            tick();
            h.clock.advance(soundDevice ? 0.02 : 1.0 / 60);
        };
        for (int i = 0; i < 5 * 50 && shownNumber(view->images) < 5; ++i)
            ASSERT_NO_FATAL_FAILURE(playPiece());
        ASSERT_GE(shownNumber(view->images), 5);
        fs::resize_file(path, fs::file_size(path) / 2);
        int onScreen = shownNumber(view->images);
        bool wrapped = false;
        for (int i = 0; i < 10 * 50 && !wrapped && h.delegate->errorKinds().empty(); ++i) {
            ASSERT_NO_FATAL_FAILURE(playPiece());
            const int number = shownNumber(view->images);
            if (number < onScreen) {
                wrapped = true;
                EXPECT_LT(onScreen, 70) << "pictures came from past the end of the data";
                EXPECT_LE(number, 1) << "the pass did not go back to the start";
            }
            onScreen = number;
        }
        EXPECT_TRUE(wrapped) << "the loop stopped at picture " << onScreen;
        EXPECT_TRUE(h.delegate->errorKinds().empty());
        EXPECT_EQ(h.delegate->finishedCount(), 0);
        EXPECT_TRUE(h.engine->isPlaying());
        h.engine->stop();
        h.engine.reset();
    }
}

// Whether the file holds a picture between two times is read from the key
// frame before them. Far into a long group of pictures at a high rate (one
// key frame for 10 s at 4 MB/s) that key frame lies tens of MB back, and a
// pause whose clock has run on past the picture on screen (decoding behind)
// asks just that: the read is bounded, so the pause answers all the same
// after reading a bounded amount, seen from outside as the bytes the process
// read from the call to its answer. Near the key frame the answer is the
// file's; beyond the bound the file counts as one that cannot tell, and the
// pause keeps the picture on screen. The player's pause, and the one a drag
// starts with.
TEST_F(VideoPathTest, APauseFarIntoALongGroupAnswersAfterABoundedRead)
{
    const std::string path = enginetest::mediaPath("long_gop_cbr_10s.mp4");
    constexpr double duration = 10;
    constexpr double at = 8;
    // Reading back to the key frame, at the file's constant rate.
    const auto whole = static_cast<std::int64_t>(std::filesystem::file_size(path) * at / duration);
    // The bound, and what else the process reads meanwhile (a reader made
    // again at the pause starts decoding before the answer is seen).
    constexpr std::int64_t limit = MediaPlayerEngineVideo::pictureTimeReadBound + (std::int64_t {4} << 20);
    ASSERT_GT(whole, 2 * limit) << "the file no longer tells a bounded read from a whole one";
    const auto time = [](double seconds) { return MediaTime::fromSeconds(seconds, 600); };
    h.make(path);
    ASSERT_FALSE(h.engine->isFFmpegActive());
    const struct {
        double after, until;
        std::optional<bool> answer;
    } asked[] = {
        {0.50, 0.60, true},            // pictures at 0.52, 0.56 and 0.60
        {0.52, 0.55, false},           // between two pictures
        {at, at + 0.5, std::nullopt},  // 32 MB past the key frame: beyond the bound
    };
    for (const auto& c : asked) {
        SCOPED_TRACE(c.after);
        const std::int64_t before = testsupport::bytesRead();
        ASSERT_GE(before, 0);
        EXPECT_EQ(video->filePictureBetween(time(c.after), time(c.until)), c.answer);
        EXPECT_LT(testsupport::bytesRead() - before, limit) << "a whole read takes " << whole;
    }
    h.engine->stop();
    h.engine.reset();
    for (const bool drag : {false, true}) {
        SCOPED_TRACE(drag ? "a drag's pause" : "the player's pause");
        view = std::make_shared<RecordingView>();
        h.make(path);
        attachView();
        ASSERT_NO_FATAL_FAILURE(h.seek(at));
        ASSERT_NO_FATAL_FAILURE(h.play());
        h.settle();
        ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return video->firstPictureReady(); }));
        // A second of play in which no picture is drawn.
        h.clock.advance(1.0);
        const std::int64_t before = testsupport::bytesRead();
        ASSERT_GE(before, 0);
        std::optional<std::int64_t> answered;
        const auto answer = [&] { answered = testsupport::bytesRead(); };
        if (drag)
            h.engine->pauseForScrubbing(answer);
        else
            h.engine->pause(answer);
        ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return answered.has_value(); }));
        EXPECT_LT(*answered - before, limit) << "a whole read takes " << whole;
        EXPECT_NEAR(h.engine->currentTime(), at, 0.001);
        h.engine->stop();
        h.engine.reset();
    }
}

// A slideshow in Matroska with sound (pictures 3 to 5 s apart, numbered by
// their tenth of a second), on the native decoder: each picture goes on
// screen within a refresh of its own time on the sound's clock, and no
// picture is decoded seconds before it is due (each such decode would hold
// the decoder the sound shares; at the start the sound waited for them).
// The sound is heard one refresh at a time and the display ticks after each.
TEST_F(VideoPathTest, SlideshowPicturesWithSoundGoOnScreenAtTheirTimesDecodedOnlyShortlyBefore)
{
    const std::vector<int> pictures {0, 30, 72, 110};
    makeOnRoad(h, "pos_slideshow_aac.mkv", true);
    ASSERT_TRUE(h.engine->isFFmpegActive());
    ASSERT_TRUE(h.engine->audioEngine());
    auto* route = dynamic_cast<LumivexFeature::FFmpegEngineState*>(h.engine->ffmpegState());
    ASSERT_NE(route, nullptr);
    attachView();
    h.play();
    h.settle();
    double readEarly = 1e9;  // where the sound was when a picture was read too early
    const auto seen = watchNumberedPictures(-1, 11.5, [&](double sound) {
        // A picture is read once the one before it is due within a second
        // (the feed's lead), with a tenth of a second's slack.
        constexpr double lead = 1.0;
        for (std::size_t k = 1; k + 1 < pictures.size(); ++k)
            if (sound < pictures[k] / 10.0 - lead - 0.1 && route->readPictureBetween(pictures[k] / 10.0 + 0.05, 1e9))
                readEarly = std::min(readEarly, sound);
    });
    EXPECT_EQ(seen, pictures);
    EXPECT_EQ(readEarly, 1e9) << "a picture seconds ahead was decoded with the sound at " << readEarly;
    h.engine->stop();
}

// A looping 4 s, 25 fps Matroska with Opus sound on the native decoder: at
// every wrap the last picture and then the first go on screen, the first
// within a refresh of the new pass's start on the sound's clock, so each pass
// lasts the file's duration within a frame.
TEST_F(VideoPathTest, LoopingMatroskaWithOpusShowsTheLastPictureThenTheFirstEveryPass)
{
    constexpr double refresh = 1.0 / 60;
    makeOnRoad(h, "e2e_numbered_4s_opus.mkv", true);
    ASSERT_TRUE(h.engine->isFFmpegActive());
    ASSERT_TRUE(h.engine->audioEngine());
    attachView();
    const double duration = h.engine->duration();
    ASSERT_NEAR(duration, 4.0, 0.05);
    h.engine->setIsLooping(true);
    h.play();
    h.settle();
    const double rate = h.output->format().sampleRate();
    std::int64_t heard = 0;
    int onScreen = -1;
    std::vector<double> wraps;
    for (int t = 0; t < static_cast<int>(12.5 / refresh); ++t) {
        const auto frames = static_cast<std::uint32_t>(std::lround((t + 1) * refresh * rate) - heard);
        ASSERT_NE(h.render(frames), nullptr);
        h.settle();
        heard += frames;
        tick();
        h.clock.advance(refresh);
        const int number = shownNumber(view->images);
        if (number == onScreen)
            continue;
        const auto sound = h.engine->audioClockTime();
        ASSERT_TRUE(sound);
        if (number < onScreen) {
            EXPECT_EQ(onScreen, 99) << "wrap at " << *sound;
            EXPECT_EQ(number, 0) << "wrap at " << *sound;
            wraps.push_back(*sound);
        } else {
            EXPECT_EQ(number, onScreen + 1) << "at " << *sound;
        }
        onScreen = number;
    }
    ASSERT_EQ(wraps.size(), 3u);
    for (std::size_t k = 0; k < wraps.size(); ++k)
        EXPECT_NEAR(wraps[k], (k + 1) * h.engine->passLength(), refresh + 1e-3) << "wrap " << k;
    for (std::size_t k = 1; k < wraps.size(); ++k)
        EXPECT_NEAR(wraps[k] - wraps[k - 1], duration, 0.04) << "pass " << k;
    h.engine->stop();
}

// The same loop with the main thread lagging (busy with the window on a
// loaded machine): it runs the pictures handed over to it only every fifth
// refresh. The last pictures of a pass still waiting there when the next pass
// starts are the loop's, not a moved position's: they are drawn, in order,
// before the new pass's first; no picture of either pass is left out.
TEST_F(VideoPathTest, ALoopWrapDrawsTheLastPicturesThoughTheMainThreadLags)
{
    constexpr double refresh = 1.0 / 60;
    makeOnRoad(h, "e2e_numbered_4s_opus.mkv", true);
    ASSERT_TRUE(h.engine->isFFmpegActive());
    attachView();
    h.engine->setIsLooping(true);
    h.play();
    h.settle();
    auto* state = dynamic_cast<LumivexFeature::FFmpegEngineState*>(h.engine->ffmpegState());
    ASSERT_NE(state, nullptr);
    const double rate = h.output->format().sampleRate();
    std::int64_t heard = 0;
    for (int t = 0; t < static_cast<int>(8.5 / refresh); ++t) {
        const auto frames = static_cast<std::uint32_t>(std::lround((t + 1) * refresh * rate) - heard);
        ASSERT_NE(h.render(frames), nullptr);
        // The sound's refill, without the main thread.
        h.engine->bufferSchedulingQueue().sync([] {});
        heard += frames;
        // The pictures ahead are decoded on the feed's own thread: waited
        // for without letting the main thread run.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!state->picturesDecodedAhead() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        link->tick();
        if (t % 5 == 4)
            h.executor.runAll();
        h.clock.advance(refresh);
    }
    h.executor.runAll();
    std::vector<int> drawn;
    for (const auto& image : view->images) {
        const int number = scrubtest::frameNumber(image).value_or(-1);
        if (drawn.empty() || number != drawn.back())
            drawn.push_back(number);
    }
    int wraps = 0;
    for (std::size_t i = 1; i < drawn.size(); ++i) {
        if (drawn[i] < drawn[i - 1]) {
            ++wraps;
            EXPECT_EQ(drawn[i - 1], 99) << "drawn before the wrap " << wraps;
            EXPECT_EQ(drawn[i], 0) << "drawn after the wrap " << wraps;
        } else {
            EXPECT_EQ(drawn[i], drawn[i - 1] + 1) << "after picture " << drawn[i - 1];
        }
    }
    EXPECT_EQ(wraps, 2);
    h.engine->stop();
}

// A seek beyond the end (Right pressed near it) lands on the last picture, on
// both roads, with and without sound, not on one a few before it: 0.1 s
// before the end lies two and a half frames before it at 25 fps. A paused
// seek shows the picture at once, and the position names it. Where the sound
// lasts longer than the pictures (a second past a 25 fps clip's; a
// slideshow's last picture at 11.0-11.1 s, its sound to 12 s), a seek past
// the end, or into the stretch of sound alone, lands on the last picture too.
TEST_F(VideoPathTest, ASeekPastTheEndLandsOnTheLastPicture)
{
    const struct {
        const char* file;
        bool ffmpeg;
        int last;
        double numbering;  // the rate the pictures are numbered at
        double soundOnly;  // a time after the pictures, before the end; 0: none
    } cases[] = {{"sc_numbered_gop250_b.mp4", false, 274, 25, 0}, {"sc_numbered_gop250_b.mkv", true, 274, 25, 0},
        {"e2e_numbered_3s.mp4", false, 74, 25, 0}, {"e2e_numbered_3s.mkv", true, 74, 25, 0},
        {"pos_sound_past_video.mp4", false, 74, 25, 3.5}, {"pos_sound_past_video.mkv", true, 74, 25, 0},
        {"pos_slideshow_aac.mp4", false, 110, 10, 11.5}, {"pos_slideshow_aac.mkv", true, 110, 10, 11.5}};
    for (const auto& c : cases) {
        for (const double past : {5.0, -1.0}) {
            if (past < 0 && c.soundOnly <= 0)
                continue;
            SCOPED_TRACE(std::string(c.file) + (past < 0 ? ", into the sound alone" : ", past the end"));
            ASSERT_NO_FATAL_FAILURE(openOnRoad(c.file, c.ffmpeg));
            ASSERT_NO_FATAL_FAILURE(h.seek(past < 0 ? c.soundOnly : h.engine->duration() + past));
            ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return shownNumber(view->images) >= 0; }));
            h.executor.runAll();
            EXPECT_EQ(shownNumber(view->images), c.last);
            EXPECT_EQ(LumivexFeature::TimecodeViewModel::elapsedFrames(c.numbering, h.engine->currentTime()), c.last)
                << "position " << h.engine->currentTime();
            h.engine->stop();
            h.engine.reset();
            FFmpegRoute::setFactory({});
        }
    }
}

// Tracks that end apart, played through with the sound heard back, one
// refresh at a time. Where the pictures end first, the last one stays on
// screen while the rest of the sound is heard (every click of it), the
// position follows the sound's clock, and playing ends with the sound (or,
// looping, the picture goes round with it); on both routes. Where the sound
// ends first, playing still ends with the pictures.
TEST_F(VideoPathTest, TracksEndingApartEndWhereTheLastOfThemEnds)
{
    const struct {
        const char* file;
        bool ffmpeg;
        bool looping;
        double pictures;  // where the last picture ends
        double sound;     // where the sound ends
    } cases[] = {
        {"e2e_clicks_picture_short.mov", false, false, 2, 5},
        {"e2e_clicks_picture_short.mkv", true, false, 2, 5},
        {"e2e_clicks_picture_short.mkv", true, true, 2, 5},
        {"e2e_clicks_sound_short.mkv", true, false, 3, 1.8},
    };
    constexpr double refresh = 1.0 / 60;
    constexpr double fps = 25;
    constexpr float clickLevel = 0.3f;  // the clicks are at 0.8, the rest silence
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.looping ? ", looping" : ""));
        ASSERT_NO_FATAL_FAILURE(openOnRoad(c.file, c.ffmpeg));
        ASSERT_TRUE(h.engine->audioEngine());
        h.engine->setIsLooping(c.looping);
        h.play();
        h.settle();
        const double rate = h.output->format().sampleRate();
        const auto piece = static_cast<std::uint32_t>(std::lround(refresh * rate));
        const double end = std::max(c.pictures, c.sound);
        const int lastPicture = static_cast<int>(std::lround(c.pictures * fps)) - 1;
        // Looping: on into the second pass, past its first click.
        const double listen = c.looping ? end + 0.7 : end + 1.0;
        std::vector<double> clicks;  // where in the sound heard each click began
        std::optional<double> endedAt;
        std::int64_t heard = 0;
        for (int t = 0; t < static_cast<int>(listen / refresh); ++t) {
            const auto buffer = h.render(piece);
            ASSERT_NE(buffer, nullptr);
            const std::size_t stride = buffer->format().isInterleaved() ? buffer->format().channelCount() : 1;
            for (std::uint32_t i = 0; i < piece; ++i) {
                float level = 0;
                for (std::size_t p = 0; p < buffer->planeCount(); ++p)
                    level = std::max(level, std::abs(buffer->floatChannelData()[p][i * stride]));
                const double at = static_cast<double>(heard + i) / rate;
                if (level > clickLevel && (clicks.empty() || at - clicks.back() > 0.5))
                    clicks.push_back(at);
            }
            heard += piece;
            h.settle();
            tick();
            const double at = static_cast<double>(heard) / rate;
            if (h.delegate->finishedCount() > 0) {
                endedAt = at;
                break;
            }
            const int number = shownNumber(view->images);
            if (at > c.pictures + refresh && at < c.sound - refresh) {
                ASSERT_EQ(number, lastPicture) << "at " << at << " s of sound";
                ASSERT_NEAR(h.engine->currentTime(), at, 2 * refresh) << "position at " << at << " s of sound";
            }
            if (c.looping && at > end + 2 / fps) {
                ASSERT_NEAR(number / fps, at - end, 1 / fps + refresh) << "second pass at " << at << " s of sound";
            }
        }
        std::vector<double> expected;
        for (double k = 0.5; k < c.sound; k += 1)
            expected.push_back(k);
        if (c.looping)
            expected.push_back(end + 0.5);
        if (c.looping) {
            EXPECT_FALSE(endedAt) << "a looping file ended at " << endedAt.value_or(-1) << " s of sound";
            EXPECT_TRUE(h.engine->isPlaying());
        } else {
            EXPECT_TRUE(endedAt) << "the file never ended";
            EXPECT_NEAR(endedAt.value_or(-1), end, 3 * refresh) << "ended at " << endedAt.value_or(-1) << " s of sound";
            EXPECT_EQ(h.delegate->finishedCount(), 1);
            EXPECT_FALSE(h.engine->isPlaying());
            EXPECT_EQ(shownNumber(view->images), lastPicture);
        }
        EXPECT_EQ(clicks.size(), expected.size()) << "clicks heard at " << ::testing::PrintToString(clicks);
        for (std::size_t k = 0; k < std::min(clicks.size(), expected.size()); ++k)
            EXPECT_NEAR(clicks[k], expected[k], 2 / rate + 1e-3) << "click " << k;
        h.engine->stop();
        h.engine.reset();
        FFmpegRoute::setFactory({});
    }
}

// Played to its end with looping off, moved back as Left does and played
// again: the sound starts at the new position and the pictures follow it
// from there, as in mid-file, and a pause stops both. Both roads; with
// looping left off, and switched on once the end was told (the window then
// seeks and plays as well). Each picture goes on screen within a refresh of
// its own time on the sound's clock, and the file does not end again early.
TEST_F(VideoPathTest, PlayingAgainAfterTheEndFollowsTheSoundFromTheNewPosition)
{
    const struct {
        const char* file;
        bool ffmpeg;
    } roads[] = {{"e2e_numbered_3s.mp4", false}, {"e2e_numbered_3s.mkv", true}};
    constexpr double refresh = 1.0 / 60;
    constexpr double fps = 25;
    constexpr double back = 1.0;  // where the seek lands, picture 25
    constexpr float audible = 1e-3f;
    for (const auto& road : roads) {
        for (const bool looping : {false, true}) {
            SCOPED_TRACE(std::string(road.file) + (looping ? ", looping switched on after the end" : ""));
            view = std::make_shared<RecordingView>();
            h.delegate = std::make_shared<enginetest::RecordingDelegate>();
            makeOnRoad(h, road.file, road.ffmpeg);
            ASSERT_EQ(h.engine->isFFmpegActive(), road.ffmpeg);
            ASSERT_TRUE(h.engine->audioEngine());
            attachView();
            h.play();
            h.settle();
            const double rate = h.output->format().sampleRate();
            const auto refreshOfSound = static_cast<std::uint32_t>(std::lround(refresh * rate));
            for (int t = 0; t < 400 && h.delegate->finishedCount() == 0; ++t) {
                ASSERT_NE(h.render(refreshOfSound), nullptr);
                h.settle();
                tick();
            }
            ASSERT_EQ(h.delegate->finishedCount(), 1) << "the file never ended";
            ASSERT_EQ(shownNumber(view->images), 74);

            ASSERT_NO_FATAL_FAILURE(h.seek(back));
            h.executor.runAll();
            h.engine->setIsLooping(looping);
            h.play();
            h.settle();
            const auto start = h.engine->audioClockTime();
            ASSERT_TRUE(start);
            EXPECT_NEAR(*start, back, refresh) << "the sound's clock does not start where playing does";
            for (int t = 0; t < 60; ++t) {
                ASSERT_NE(h.render(refreshOfSound), nullptr);
                h.settle();
                tick();
                const auto sound = h.engine->audioClockTime();
                ASSERT_TRUE(sound) << "no sound after " << t << " refreshes";
                const int number = shownNumber(view->images);
                EXPECT_NEAR(number / fps, *sound, 1 / fps + refresh)
                    << "picture " << number << " on screen with the sound at " << *sound;
            }
            EXPECT_TRUE(h.engine->isPlaying());
            EXPECT_EQ(h.delegate->finishedCount(), 1) << "the file ended again a second after playing from 1 s";

            h.pause();
            h.executor.runAll();
            EXPECT_FALSE(h.engine->isPlaying());
            EXPECT_LT(loudestOf(h, 0.3), audible) << "sound went on after the pause";
            EXPECT_EQ(LumivexFeature::TimecodeViewModel::elapsedFrames(fps, h.engine->currentTime()),
                      shownNumber(view->images))
                << "position " << h.engine->currentTime();
            h.engine->stop();
            h.engine.reset();
            FFmpegRoute::setFactory({});
        }
    }
}

// Played to its end and played again, which starts over from the first
// picture: the sound starts only once that picture is decoded, as after a
// pause (whose readers are made, and their first picture decoded, while
// paused). A camera's 1080p file with PCM sound, three times over: its first
// picture takes a while to decode, and sound started meanwhile would run
// ahead of the pictures from its first buffer.
TEST_F(VideoPathTest, PlayingAgainFromTheStartAfterTheEndStartsTheSoundWithTheFirstPicture)
{
    h.make(enginetest::mediaPath("restart_hd_numbered_pcm.mov"));
    ASSERT_FALSE(h.engine->isFFmpegActive());
    ASSERT_TRUE(h.engine->audioEngine());
    attachView();
    constexpr double refresh = 1.0 / 60;
    const auto refreshOfSound = static_cast<std::uint32_t>(std::lround(refresh * h.output->format().sampleRate()));
    const double frame = h.engine->frameDuration().seconds();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // To the end from a little before it.
        ASSERT_NO_FATAL_FAILURE(h.seek(h.engine->duration() - 0.3));
        h.play();
        h.settle();
        const int ends = h.delegate->finishedCount();
        for (int t = 0; t < 120 && h.delegate->finishedCount() == ends; ++t) {
            ASSERT_NE(h.render(refreshOfSound), nullptr);
            h.settle();
            tick();
        }
        ASSERT_EQ(h.delegate->finishedCount(), ends + 1) << "the file never ended";
        ASSERT_FALSE(h.engine->isPlaying());
        ASSERT_EQ(shownNumber(view->images), 47);

        h.play();
        // From here the device takes sound: picture 0 is ready for the
        // display's next refresh.
        EXPECT_TRUE(video->firstPictureReady()) << "the sound started before the first picture was decoded";
        ASSERT_NE(h.render(refreshOfSound), nullptr);
        h.settle();
        ASSERT_TRUE(tick());
        EXPECT_EQ(shownNumber(view->images), 0);
        const auto sound = h.engine->audioClockTime();
        ASSERT_TRUE(sound);
        EXPECT_LT(*sound, frame) << "picture 0 went on screen with the sound at " << *sound;
    }
}

namespace {

// Whether a picture of the numbered clips is a black one (which reads as
// picture 0): below the bars every picture of theirs is grey.
bool isBlack(const std::shared_ptr<const VideoImage>& image)
{
    const auto& buffer = image ? image->pixelBuffer() : nullptr;
    if (!buffer)
        return true;
    const std::size_t row = static_cast<std::size_t>(buffer->height()) * 5 / 6;
    const std::size_t x = static_cast<std::size_t>(buffer->width()) / 2;
    const int luma = buffer->pixelFormatType() == platform::media::kPixelFormatBGRA
        ? buffer->baseAddress()[row * buffer->bytesPerRow() + 4 * x + 1]
        : buffer->baseAddressOfPlane(0)[row * buffer->bytesPerRowOfPlane(0) + x];
    return luma < 20;
}

} // namespace

// A file whose pictures start after its zero opens on its first picture,
// not on a black one: an MP4 whose pictures lie 0.6 s into its sound (an
// empty edit), and an open-GOP HEVC stream and an H.264 one that a copy from
// Matroska moved 21-23 ms on, in MP4 and (the FFmpeg route) Matroska. "."
// from there shows the second picture and "," the first again; a paused
// seek to the start shows the first picture too.
TEST_F(VideoPathTest, AFileOpensOnItsFirstPictureWhateverItsFirstTime)
{
    const struct {
        const char* file;
        bool ffmpeg;
    } cases[] = {{"tr_pictures_late.mp4", false}, {"tr_hevc_open_gop.mp4", false}, {"tc_late.mp4", false},
        {"tr_hevc_open_gop.mkv", true}};
    const auto stepping = installStepping(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_NO_FATAL_FAILURE(openOnRoad(c.file, c.ffmpeg));
        bool opened = false;
        h.engine->whenFirstPictureShown([&] { opened = true; });
        h.engine->displayFirstFrame();
        ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return opened; }));
        ASSERT_FALSE(view->images.empty()) << "nothing on screen after opening";
        EXPECT_FALSE(isBlack(view->images.back())) << "opened on a black picture";
        EXPECT_EQ(shownNumber(view->images), 0);

        const auto press = [&](int count) {
            std::optional<MediaTime> landed;
            h.engine->stepFrames(count, [&](std::optional<MediaTime> time) { landed = time.value_or(MediaTime::invalid); });
            EXPECT_TRUE(enginetest::pumpUntil(h.executor, [&] { return landed.has_value(); }));
            h.executor.runAll();
        };
        press(1);
        EXPECT_EQ(shownNumber(view->images), 1) << "\".\" from the opening";
        press(-1);
        EXPECT_EQ(shownNumber(view->images), 0) << "\",\" back";
        EXPECT_FALSE(isBlack(view->images.back())) << "\",\" back";
        const std::size_t told = h.delegate->times.size();
        ASSERT_NO_FATAL_FAILURE(h.seek(0));
        ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return h.delegate->times.size() > told; }));
        h.executor.runAll();
        EXPECT_EQ(shownNumber(view->images), 0) << "a paused seek to the start";
        EXPECT_FALSE(isBlack(view->images.back())) << "a paused seek to the start";
        h.engine->stop();
        h.engine.reset();
        FFmpegRoute::setFactory({});
    }
}

// A step forward right after playing and pausing goes on from the picture
// the pause left on screen: it decodes the pictures between that one and
// the next, not the whole GOP from its key frame (the pause left the
// playback reader standing there; the step decoder has nothing yet). Deep
// in a 250-picture GOP with B-frames at 25 fps, and in a phone's slow
// motion (60 and 30 fps stretches, pictures numbered at 60 fps, one GOP),
// paused in a 30 fps stretch; and a clip with sound. Each step shows the next picture of the file
// and the position names it, also after the window's clean-up; playing then
// goes on from the picture the steps showed.
TEST_F(VideoPathTest, AStepForwardAfterAPauseDecodesOnFromThePausedPicture)
{
    const struct {
        const char* file;
        double from;  // seconds: where playing starts
        double numbering;  // the rate the pictures are numbered at
        bool (*isPicture)(int number);
    } cases[] = {{"sc_numbered_gop250_b.mp4", 5.0, 25, [](int) { return true; }},
        {"se_vfr_60_30.mp4", 1.3, 60, [](int n) { return (n / 60) % 2 == 0 || n % 2 == 0; }},
        {"e2e_numbered_16s.mp4", 6.0, 25, [](int) { return true; }}};
    const auto stepping = installStepping(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        view = std::make_shared<RecordingView>();
        h.delegate = std::make_shared<enginetest::RecordingDelegate>();
        makeOnRoad(h, c.file, false);
        attachView();
        ASSERT_NO_FATAL_FAILURE(h.seek(c.from));
        // With sound, the pictures follow what is heard.
        const bool sound = h.engine->holder()->descriptor().hasAudio();
        const auto refresh = [&] {
            if (sound)
                hear(1.0 / 60);
            tick();
        };
        ASSERT_NO_FATAL_FAILURE(h.play());
        h.settle();
        for (int t = 0; t < 12; ++t)
            refresh();
        ASSERT_NO_FATAL_FAILURE(h.pause());
        h.executor.runAll();
        int shown = shownNumber(view->images);
        ASSERT_GT(shown, c.from * c.numbering);
        // The paused reader has its first picture (the one on screen) ready.
        ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return video->firstPictureReady(); }));
        auto& frames = dynamic_cast<LumivexFeature::FrameAccurateScrubbing&>(*h.engine->scrubState());
        const auto stepDecoded = [&] {
            std::uint64_t made = 0;
            frames.state()->withDecoder([&](LumivexFeature::ScrubFrameDecoder& decoder) {
                made = LumivexFeature::ScrubTestAccess::picturesDecoded(decoder);
            });
            return made;
        };
        const auto press = [&](int count) {
            std::optional<MediaTime> landed;
            h.engine->stepFrames(count, [&](std::optional<MediaTime> time) { landed = time.value_or(MediaTime::invalid); });
            EXPECT_TRUE(enginetest::pumpUntil(h.executor, [&] { return landed.has_value(); }));
            h.executor.runAll();
            return landed.value_or(MediaTime::invalid);
        };
        const auto nextPicture = [&](int number) {
            int next = number + 1;
            while (!c.isPicture(next))
                ++next;
            return next;
        };
        for (int step = 1; step <= 4; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            if (step == 4) {
                // The window's clean-up after the steps, run to its end.
                h.engine->cleanupScrubbing();
                frames.state()->withDecoder([](LumivexFeature::ScrubFrameDecoder&) {});
                h.settle();
                h.executor.runAll();
            }
            const int next = nextPicture(shown);
            const std::uint64_t stepBefore = stepDecoded();
            const std::int64_t playbackBefore = video->statistics().picturesDecoded;
            const MediaTime landed = press(1);
            ASSERT_TRUE(landed.isNumeric());
            EXPECT_EQ(shownNumber(view->images), next);
            EXPECT_NEAR(landed.seconds(), next / c.numbering, 1e-6);
            EXPECT_EQ(LumivexFeature::TimecodeViewModel::elapsedFrames(c.numbering, h.engine->currentTime()), next)
                << "position " << h.engine->currentTime();
            // A few pictures at most, wherever they were decoded.
            const std::int64_t playbackDecoded = video->statistics().picturesDecoded - playbackBefore;
            EXPECT_LE(stepDecoded() - stepBefore + static_cast<std::uint64_t>(std::max<std::int64_t>(0, playbackDecoded)),
                8u)
                << "pictures decoded for one step forward";
            shown = next;
        }
        // Playing goes on from the picture the steps showed.
        ASSERT_NO_FATAL_FAILURE(h.play());
        h.settle();
        for (int t = 0; t < 12 && shownNumber(view->images) == shown; ++t)
            refresh();
        EXPECT_EQ(shownNumber(view->images), nextPicture(shown)) << "the first picture played after the steps";
        ASSERT_NO_FATAL_FAILURE(h.pause());
        h.engine->stop();
        h.engine.reset();
    }
}

// Playing after a step goes on from the paused playback reader when its
// next picture is the one after the picture on screen: after a step forward
// the step read its picture from it; after a step back by one picture it
// stands just before the picture stepped back from. After several steps back
// ("...,,," back to where the steps began, or ",,," after a pause) it stands
// further on, and the pictures between are the ones the steps hold decoded
// (their own, or those playback showed last): playing shows those and goes
// on with the reader. The pictures decoded between the press and the first
// new picture are a few, not the GOP from its key frame again (a 4K GOP on a
// slow machine takes seconds), and the sound starts at the picture on
// screen. The steps are taken after a paused seek (the seek's reader stands
// at its picture) or after playing and pausing; play is pressed straight
// after the last step's picture lands, or after the window's clean-up after
// the steps. Deep in a 250-picture GOP with B-frames, and a clip with sound.
TEST_F(VideoPathTest, PlayingAfterAStepGoesOnWithoutDecodingTheGroupAgain)
{
    const struct {
        const char* file;
        double from;  // seconds: where the seek lands
        bool playFirst;  // played and paused before the step
        bool cleanup;  // the window's clean-up after the step before play
        std::vector<int> steps;  // one picture forward (1) or back (-1) each
        int cleanupBefore = -1;  // the step (0-based) before which the window's clean-up also runs
    } cases[] = {{"sc_numbered_gop250_b.mp4", 5.0, false, false, {1}},
        {"sc_numbered_gop250_b.mp4", 5.0, false, true, {1}}, {"sc_numbered_gop250_b.mp4", 5.0, true, false, {1}},
        {"e2e_numbered_16s.mp4", 6.0, false, false, {1}}, {"e2e_numbered_16s.mp4", 6.0, true, false, {1}},
        {"sc_numbered_gop250_b.mp4", 5.0, false, false, {-1}}, {"sc_numbered_gop250_b.mp4", 5.0, false, true, {-1}},
        {"sc_numbered_gop250_b.mp4", 5.0, true, false, {-1}}, {"sc_numbered_gop250_b.mp4", 5.0, true, true, {-1}},
        {"sc_numbered_gop250_b.mp4", 5.0, true, false, {1, -1}}, {"e2e_numbered_16s.mp4", 6.0, false, false, {-1}},
        {"e2e_numbered_16s.mp4", 6.0, true, false, {-1}},
        {"sc_numbered_gop250_b.mp4", 5.0, false, false, {1, 1, 1, -1, -1, -1}},
        {"sc_numbered_gop250_b.mp4", 5.0, false, true, {1, 1, 1, -1, -1, -1}},
        {"sc_numbered_gop250_b.mp4", 5.0, true, false, {1, 1, 1, -1, -1, -1}},
        {"sc_numbered_gop250_b.mp4", 5.0, true, false, {-1, -1, -1}},
        {"sc_numbered_gop250_b.mp4", 5.0, true, true, {-1, -1, -1}},
        {"e2e_numbered_16s.mp4", 6.0, false, false, {1, 1, 1, -1, -1, -1}},
        {"e2e_numbered_16s.mp4", 6.0, true, false, {1, 1, 1, -1, -1, -1}},
        // Presses slower than the clean-up: it runs between two steps back
        // and lets the pictures the steps hold go. On an intra-frame file
        // each of them is one sample to decode again.
        {"sc_intra_prores_sound.mov", 1.5, true, false, {1, 1, 1, -1, -1, -1}, 4},
        {"sc_intra_prores_sound.mov", 1.5, true, false, {1, 1, 1, -1, -1, -1}, 5},
        {"sc_intra_prores_sound.mov", 1.5, true, true, {1, 1, 1, -1, -1, -1}, 4},
        {"sc_intra_prores_sound.mov", 1.5, false, false, {1, 1, 1, -1, -1, -1}, 4},
        {"sc_intra_prores_sound.mov", 1.5, true, false, {-1, -1, -1}, 1}};
    const auto stepping = installStepping(false);
    for (const auto& c : cases) {
        std::string steps;
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            steps += (static_cast<int>(i) == c.cleanupBefore ? " (clean-up)" : "") + std::string(c.steps[i] > 0 ? " ." : " ,");
        SCOPED_TRACE(std::string(c.file) + (c.playFirst ? ", after a pause" : ", after a paused seek") + ", steps"
                     + steps + (c.cleanup ? "; after the clean-up" : "; straight after the step"));
        view = std::make_shared<RecordingView>();
        h.delegate = std::make_shared<enginetest::RecordingDelegate>();
        makeOnRoad(h, c.file, false);
        attachView();
        ASSERT_NO_FATAL_FAILURE(h.seek(c.from));
        const bool sound = h.engine->holder()->descriptor().hasAudio();
        const auto refresh = [&] {
            if (sound)
                hear(1.0 / 60);
            tick();
        };
        if (c.playFirst) {
            ASSERT_NO_FATAL_FAILURE(h.play());
            h.settle();
            for (int t = 0; t < 12; ++t)
                refresh();
            ASSERT_NO_FATAL_FAILURE(h.pause());
        }
        h.executor.runAll();
        h.settle();
        ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return video->firstPictureReady(); }));
        auto& frames = dynamic_cast<LumivexFeature::FrameAccurateScrubbing&>(*h.engine->scrubState());
        const auto stepDecoded = [&] {
            std::uint64_t made = 0;
            frames.state()->withDecoder([&](LumivexFeature::ScrubFrameDecoder& decoder) {
                made = LumivexFeature::ScrubTestAccess::picturesDecoded(decoder);
            });
            return made;
        };
        // Pictures the playback readers decoded since `before` (a reader
        // made meanwhile counts from its key frame).
        const auto playbackDecoded = [&](const MediaPlayerEngineVideo::Statistics& before) {
            const auto now = video->statistics();
            return now.readersMade != before.readersMade ? now.picturesDecoded
                                                          : now.picturesDecoded - before.picturesDecoded;
        };
        const int before = shownNumber(view->images);
        ASSERT_GT(before, 0);
        int shown = before;
        MediaTime steppedTo = MediaTime::invalid;
        // The window's clean-up after the steps, run to its end.
        const auto cleanUp = [&] {
            h.engine->cleanupScrubbing();
            frames.state()->withDecoder([](LumivexFeature::ScrubFrameDecoder&) {});
            h.settle();
            h.executor.runAll();
        };
        const auto readersBefore = video->statistics().readersMade;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const int step = c.steps[i];
            if (static_cast<int>(i) == c.cleanupBefore)
                cleanUp();
            const std::uint64_t stepBefore = stepDecoded();
            const auto playbackBefore = video->statistics();
            std::optional<MediaTime> landed;
            h.engine->stepFrames(step, [&](std::optional<MediaTime> time) { landed = time.value_or(MediaTime::invalid); });
            ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return landed.has_value(); }));
            h.executor.runAll();
            steppedTo = *landed;
            EXPECT_EQ(shownNumber(view->images), shown + step);
            shown = shownNumber(view->images);
            // A step back from a paused seek decodes its picture from the
            // key frame; the others go on from a decoder standing there.
            if (step > 0) {
                EXPECT_LE(stepDecoded() - stepBefore
                              + static_cast<std::uint64_t>(std::max<std::int64_t>(0, playbackDecoded(playbackBefore))),
                    8u)
                    << "pictures decoded for the step";
            }
        }
        if (c.cleanup)
            cleanUp();
        const auto atPlay = video->statistics();
        ASSERT_NO_FATAL_FAILURE(h.play());
        h.settle();
        for (int t = 0; t < 12 && shownNumber(view->images) == shown; ++t)
            refresh();
        EXPECT_EQ(shownNumber(view->images), shown + 1) << "the first picture played after the step";
        EXPECT_LE(playbackDecoded(atPlay), 4) << "pictures decoded between play and the first new picture";
        EXPECT_EQ(video->statistics().readersMade, readersBefore) << "playback readers made after the steps began";
        // On through the pictures the reader is given and into its own, one
        // after another.
        std::vector<int> played {shownNumber(view->images)};
        for (int t = 0; t < 60 && played.back() < shown + 5; ++t) {
            refresh();
            if (shownNumber(view->images) != played.back())
                played.push_back(shownNumber(view->images));
        }
        EXPECT_EQ(played, (std::vector<int> {shown + 1, shown + 2, shown + 3, shown + 4, shown + 5}));
        if (sound) {
            ASSERT_TRUE(steppedTo.isNumeric());
            EXPECT_NEAR(h.engine->readerStartTime().seconds(), steppedTo.seconds(), 1e-3)
                << "where the sound starts";
        }
        ASSERT_NO_FATAL_FAILURE(h.pause());
        h.engine->stop();
        h.engine.reset();
    }
}

// Presses back at a user's pace on an intra-frame file, the window's
// clean-up between each two: each step makes again the pictures the clean-up
// let go between it and the paused reader's next, as long as they are few.
// The step from which they are too many lets the reader go having decoded
// its own picture only, none of the run it gives up.
TEST_F(VideoPathTest, AStepBackPastTheHeldRunDecodesOnlyItsOwnPicture)
{
    // The scrub queue run by hand: a step's own decodes are counted before
    // the refill behind it runs.
    platform::ManualClock clock {10.0};
    auto queue = std::make_shared<scrubtest::ManualScrubQueue>(clock);
    LumivexFeature::ScrubState::Dependencies scrubbing;
    scrubbing.mainExecutor = &h.executor;
    scrubbing.queue = queue;
    scrubbing.clock = &clock;
    LumivexFeature::installFrameAccurateScrubbing(std::move(scrubbing));
    const SteppingInstalled stepping;
    const auto run = [&](const auto& done) {
        return enginetest::pumpUntil(h.executor, [&] {
            clock.advance(0.1);
            queue->runReady();
            return done();
        });
    };
    view = std::make_shared<RecordingView>();
    h.delegate = std::make_shared<enginetest::RecordingDelegate>();
    makeOnRoad(h, "sc_intra_prores_sound.mov", false);
    attachView();
    ASSERT_NO_FATAL_FAILURE(h.seek(1.5));
    ASSERT_NO_FATAL_FAILURE(h.play());
    h.settle();
    for (int t = 0; t < 12; ++t) {
        hear(1.0 / 60);
        tick();
    }
    ASSERT_NO_FATAL_FAILURE(h.pause());
    h.executor.runAll();
    h.settle();
    ASSERT_TRUE(run([&] { return video->firstPictureReady(); }));
    auto& frames = dynamic_cast<LumivexFeature::FrameAccurateScrubbing&>(*h.engine->scrubState());
    const auto stepDecoded = [&] {
        std::uint64_t made = 0;
        queue->syncRunsReady = false;
        frames.state()->withDecoder([&](LumivexFeature::ScrubFrameDecoder& decoder) {
            made = LumivexFeature::ScrubTestAccess::picturesDecoded(decoder);
        });
        queue->syncRunsReady = true;
        return made;
    };
    int shown = shownNumber(view->images);
    // One press, its picture landed; the pictures the step itself decoded
    // (the refill behind it runs after they are counted).
    const auto press = [&](int step) {
        queue->runReady();
        const std::uint64_t before = stepDecoded();
        std::optional<MediaTime> landed;
        h.engine->stepFrames(step, [&](std::optional<MediaTime> time) { landed = time.value_or(MediaTime::invalid); });
        EXPECT_TRUE(enginetest::pumpUntil(h.executor, [&] { return queue->pending() > 0; }));
        queue->runOne();
        const std::uint64_t made = stepDecoded() - before;
        EXPECT_TRUE(run([&] { return landed.has_value(); }));
        h.executor.runAll();
        EXPECT_EQ(shownNumber(view->images), shown + step);
        shown = shownNumber(view->images);
        return made;
    };
    // Forward first: the paused reader stays past the pictures the walk back
    // then holds, so that their run grows by one a press.
    for (int step = 0; step < 3; ++step)
        press(1);
    bool letGo = false;
    for (int n = 1; n <= 10 && !letGo; ++n) {
        SCOPED_TRACE("press back " + std::to_string(n));
        h.engine->cleanupScrubbing();
        ASSERT_TRUE(run([&] { return queue->pending() == 0; }));
        h.settle();
        h.executor.runAll();
        ASSERT_TRUE(h.engine->holdsVideoReader());
        const std::uint64_t decoded = press(-1);
        h.settle();
        h.executor.runAll();
        letGo = !h.engine->holdsVideoReader();
        if (letGo) {
            EXPECT_EQ(decoded, 1u) << "pictures decoded by the step that lets the reader go";
        } else {
            EXPECT_LE(decoded, LumivexFeature::FrameAccurateScrubbing::heldPicturesMadeAgain + 1)
                << "pictures decoded by a step keeping the reader";
        }
    }
    EXPECT_TRUE(letGo) << "no step let the paused reader go";
    h.engine->stop();
    h.engine.reset();
}

// The pictures a walk back holds for playing on from the picture on screen
// (up to 16, 96 MB at 1080p) belong to the paused reader they come before:
// a paused seek (the arrow keys, Home/End, a typed time), the end of a drag
// or the engine's stop (the window opening another file, or closing) lets
// them go with it. Played, paused, three steps back, then the move; after a
// seek or a drag it plays 30 refreshes and pauses. Once the steps' own
// caches are emptied, no picture played or stepped to is still held.
TEST_F(VideoPathTest, TheHeldPicturesOfAWalkBackGoWithASeekADragOrAStop)
{
    enum class Move { seek, drag, stop };
    const struct {
        const char* name;
        Move move;
    } cases[] = {{"a paused seek", Move::seek}, {"the end of a drag", Move::drag}, {"a stop", Move::stop}};
    const auto stepping = installStepping(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view = std::make_shared<RecordingView>();
        h.delegate = std::make_shared<enginetest::RecordingDelegate>();
        makeOnRoad(h, "sc_numbered_gop250_b.mp4", false);
        attachView();
        ASSERT_NO_FATAL_FAILURE(h.seek(5.0));
        const bool sound = h.engine->holder()->descriptor().hasAudio();
        const auto playFor = [&](int refreshes) {
            ASSERT_NO_FATAL_FAILURE(h.play());
            h.settle();
            for (int t = 0; t < refreshes; ++t) {
                if (sound)
                    hear(1.0 / 60);
                tick();
            }
            ASSERT_NO_FATAL_FAILURE(h.pause());
            h.executor.runAll();
            h.settle();
        };
        ASSERT_NO_FATAL_FAILURE(playFor(12));
        for (int step = 0; step < 3; ++step) {
            std::optional<MediaTime> landed;
            h.engine->stepFrames(-1, [&](std::optional<MediaTime> time) { landed = time.value_or(MediaTime::invalid); });
            ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return landed.has_value(); }));
            h.executor.runAll();
            ASSERT_TRUE(landed->isNumeric());
        }
        std::vector<std::weak_ptr<platform::media::PixelBuffer>> shown;
        for (const auto& image : view->images)
            shown.push_back(image->pixelBuffer());
        view->images.clear();
        auto& frames = dynamic_cast<LumivexFeature::FrameAccurateScrubbing&>(*h.engine->scrubState());
        const auto held = [&] {
            h.engine->fullCleanupScrubbing();
            frames.state()->withDecoder([](LumivexFeature::ScrubFrameDecoder&) {});
            h.settle();
            h.executor.runAll();
            view->images.clear();
            return std::count_if(shown.begin(), shown.end(), [](const auto& picture) { return !picture.expired(); });
        };
        // The walk back kept the reader, with the pictures between.
        ASSERT_GT(held(), 0) << "the steps held no pictures for playing on";
        switch (c.move) {
        case Move::seek:
            ASSERT_NO_FATAL_FAILURE(h.seek(1.0));
            ASSERT_NO_FATAL_FAILURE(playFor(30));
            break;
        case Move::drag:
            h.engine->cleanupScrubbing();
            ASSERT_NO_FATAL_FAILURE(h.prepareForPlaybackAfterScrub(1.0));
            ASSERT_NO_FATAL_FAILURE(playFor(30));
            break;
        case Move::stop:
            h.engine->stop();
            break;
        }
        EXPECT_EQ(held(), 0) << "pictures of the walk back still held, of " << shown.size();
        h.engine->stop();
        h.engine.reset();
    }
}

// Playing straight after a step back: the decoding the steps do ahead of
// the next press (the pictures before the step's, from their key frame)
// stops after the slice under way, instead of taking the machine from the
// first pictures played (on one core a 4K GOP's worth: seconds); it stays
// planned for the next step. The step machinery's queue is held from the
// step's landing to the play, so that the fill is still ahead either way.
TEST_F(VideoPathTest, PlayingAfterAStepBackStopsTheStepsDecodingAhead)
{
    const auto stepping = installStepping(true);
    makeOnRoad(h, "sc_numbered_gop250_b.mp4", false);
    attachView();
    ASSERT_NO_FATAL_FAILURE(h.seek(5.0));
    ASSERT_NO_FATAL_FAILURE(h.play());
    h.settle();
    for (int t = 0; t < 12; ++t)
        tick();
    ASSERT_NO_FATAL_FAILURE(h.pause());
    h.executor.runAll();
    h.settle();
    auto& frames = dynamic_cast<LumivexFeature::FrameAccurateScrubbing&>(*h.engine->scrubState());
    std::optional<MediaTime> landed;
    h.engine->stepFrames(-1, [&](std::optional<MediaTime> time) { landed = time.value_or(MediaTime::invalid); });
    ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return landed.has_value(); }));
    h.executor.runAll();
    ASSERT_TRUE(landed->isNumeric());
    const int shown = shownNumber(view->images);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held {false};
    bool planned = false;
    std::uint64_t atPlay = 0;
    std::thread holder([&] {
        frames.state()->withDecoder([&](LumivexFeature::ScrubFrameDecoder& decoder) {
            planned = decoder.hasPendingFill();
            atPlay = LumivexFeature::ScrubTestAccess::picturesDecoded(decoder);
            held = true;
            released.wait();
        });
    });
    ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return held.load(); }));
    h.engine->play();
    release.set_value();
    holder.join();
    h.settle();
    for (int t = 0; t < 12 && shownNumber(view->images) == shown; ++t)
        tick();
    EXPECT_EQ(shownNumber(view->images), shown + 1) << "the first picture played after the step";
    // Given a second, a fill still going on would end.
    std::uint64_t after = 0;
    bool stillPlanned = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (stillPlanned && std::chrono::steady_clock::now() < until) {
        frames.state()->withDecoder([&](LumivexFeature::ScrubFrameDecoder& decoder) {
            after = LumivexFeature::ScrubTestAccess::picturesDecoded(decoder);
            stillPlanned = decoder.hasPendingFill();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(planned) << "the step back planned decoding ahead";
    // The slice under way ends, and nothing after it: the count stands
    // still. A slice is a few milliseconds of decoding, so how many of these
    // small pictures it holds depends on the machine (up to 24 in the
    // sanitizer build, up to 43 in a plain optimised one); the fill is 88.
    std::uint64_t later = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    frames.state()->withDecoder([&](LumivexFeature::ScrubFrameDecoder& decoder) {
        later = LumivexFeature::ScrubTestAccess::picturesDecoded(decoder);
    });
    EXPECT_EQ(later, after) << "the steps still decode ahead after play";
    EXPECT_LT(after - atPlay, 60u) << "pictures the steps decoded ahead after play";
    EXPECT_TRUE(stillPlanned);
    ASSERT_NO_FATAL_FAILURE(h.pause());
    h.engine->stop();
    h.engine.reset();
}

// The same slideshow in MP4 on the platform road, whose reader makes its
// pictures on a grid of the smallest gap (3 s): the gaps that do not fit it
// still bring each picture on screen within a refresh of its own time on
// the sound's clock, the last one (11.0 s, 0.1 s before the pictures end,
// 1.9 s before the next slot) included; also from a paused seek between two
// slots, and with B-frames (whose samples' decode steps end at 10.3 s).
TEST_F(VideoPathTest, SlideshowMP4ShowsEveryPictureUpToTheLastAtItsTime)
{
    const struct {
        const char* file;
        double from;
        std::vector<int> pictures;  // numbered by their tenth of a second
    } cases[] = {{"pos_slideshow_aac.mp4", 0, {0, 30, 72, 110}}, {"pos_slideshow_aac.mp4", 8.5, {72, 110}},
                 {"pos_slideshow_bframes.mp4", 0, {0, 30, 72, 110}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " from " + std::to_string(c.from));
        view = std::make_shared<RecordingView>();
        h.delegate = std::make_shared<enginetest::RecordingDelegate>();
        makeOnRoad(h, c.file, false);
        ASSERT_FALSE(h.engine->isFFmpegActive());
        ASSERT_TRUE(h.engine->audioEngine());
        attachView();
        if (c.from > 0)
            h.seek(c.from);
        h.play();
        h.settle();
        const auto seen = watchNumberedPictures(c.from, 11.6 - c.from);
        EXPECT_EQ(seen, c.pictures);
        h.engine->stop();
        h.engine.reset();
    }
}

// On the FFmpeg route, playing again after a pause, or after steps forward
// from the paused picture, goes on from the picture on screen: the first
// picture played is the one after it, the ones after that follow in turn,
// and the sound heard with them is theirs (a click at every whole second
// under a quiet tone, one GOP: the click at 3 s comes as far after the play
// as the picture at 3 s lies after the one on screen).
TEST_F(VideoPathTest, PlayingOnTheFFmpegRouteAfterAPauseOrStepsGoesOnWithTheNextPictureAndItsSound)
{
    constexpr double fps = 25;
    constexpr std::uint32_t refresh = 800;  // 1/60 s of sound at 48 kHz
    const auto stepping = installStepping(false);
    for (int steps : {0, 1, 3}) {
        SCOPED_TRACE(std::to_string(steps) + " steps after the pause");
        view = std::make_shared<RecordingView>();
        h.delegate = std::make_shared<enginetest::RecordingDelegate>();
        makeOnRoad(h, "ffengine_clicks_h264_aac.mkv", true);
        ASSERT_TRUE(h.engine->isFFmpegActive());
        attachView();
        ASSERT_NO_FATAL_FAILURE(h.seek(2.0));
        ASSERT_NO_FATAL_FAILURE(h.play());
        h.settle();
        for (int t = 0; t < 12; ++t) {
            ASSERT_NO_FATAL_FAILURE(hear(1.0 / 60));
            tick();
        }
        ASSERT_NO_FATAL_FAILURE(h.pause());
        h.executor.runAll();
        h.settle();
        for (int s = 0; s < steps; ++s) {
            std::optional<MediaTime> landed;
            h.engine->stepFrames(1, [&](std::optional<MediaTime> time) { landed = time.value_or(MediaTime::invalid); });
            ASSERT_TRUE(enginetest::pumpUntil(h.executor, [&] { return landed.has_value(); }));
            h.executor.runAll();
            ASSERT_TRUE(landed->isNumeric());
        }
        const double shown = h.engine->currentTime();
        ASSERT_GT(shown, 2.1);
        ASSERT_LT(shown, 2.8);
        ASSERT_NO_FATAL_FAILURE(h.play());
        h.settle();
        std::vector<double> played;
        std::optional<std::int64_t> click;
        std::int64_t heard = 0;
        for (int t = 0; t < 60; ++t) {
            const auto out = h.render(refresh);
            ASSERT_NE(out, nullptr);
            h.settle();
            for (std::uint32_t j = 0; j < out->frameLength() && !click; ++j)
                if (std::abs(out->floatChannelData()[0][j]) > 0.5f)
                    click = heard + j;
            heard += refresh;
            const std::size_t before = view->images.size();
            tick();
            // The picture on screen may be drawn again as playing starts.
            const double time = h.engine->lastVideoTimestamp().seconds();
            if (view->images.size() > before && !(played.empty() && std::abs(time - shown) < 1e-6))
                played.push_back(time);
        }
        ASSERT_GE(played.size(), 20u);
        for (std::size_t i = 0; i < 20; ++i)
            EXPECT_NEAR(played[i], shown + static_cast<double>(i + 1) / fps, 0.002) << "picture " << i << " played";
        ASSERT_TRUE(click.has_value()) << "no click heard";
        EXPECT_NEAR(static_cast<double>(*click) / 48000, 3.0 - shown, 0.03) << "the click of 3 s, played from " << shown;
        ASSERT_NO_FATAL_FAILURE(h.pause());
        h.engine->stop();
        h.engine.reset();
        FFmpegRoute::setFactory({});
    }
}
