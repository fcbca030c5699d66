/*
 * Drives FFmpegDecoderBridge against a scripted fake core, so each result, error and decoder
 * lifetime can be set and counted without real media. The routing test needs no bridge at all: it
 * asks static questions about a URL. The other tests build a bridge over a file path and a shared
 * ScriptedCore, then change the core's fields between calls to steer the next answer. They check
 * return values together with captured log lines, since several failures give the same null and
 * differ only in the message. Handle counters on the core show when the decoder is created and
 * destroyed.
 */
#include <gtest/gtest.h>

#include "LumivexFeature/Engine/FFmpegSupport/FFmpegDecoderBridge.h"
#include "Platform/Foundation/Logger.h"
#include "ScriptedCore.h"
#include "ZOZEZizaz/Public/FFmpegError.h"

using fftest::FakeFile;
using fftest::ScriptedCore;
using LumivexFeature::FFmpegDecoderBridge;
using platform::MediaTime;
using ZOZEZizaz::FFmpegError;

namespace {

constexpr const char* kBridgeLog = "Lumivex.FFmpegBridge";

// Turns a thrown FFmpegError into its kind so it can be compared in one expectation. If nothing is
// thrown, the test is already marked failed before unknown is returned, so even a caller expecting
// unknown could not pass by accident. Exceptions of other types go through to the test framework.
FFmpegError::Kind kindOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const FFmpegError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no FFmpegError thrown";
    return FFmpegError::Kind::unknown;
}

} // namespace

TEST(FFmpegBridgeRoutes, ExtensionsChooseTheRoad)
{
    struct Case {
        const char* name;
        bool ffmpeg;
        bool raw;
    };
    // The table pins three rules: case does not matter (clip.MKV, stream.H264), the whole
    // extension must match (264x is refused), and only the last path component counts, so
    // dir.mkv/clip has no extension. No name answers true to both questions.
    const Case cases[] = {
        {"clip.MKV", true, false},    {"clip.Ts", true, false},       {"clip.FLV", true, false},
        {"clip.webm", true, false},   {"clip.f4v", true, false},      {"clip.mp4", false, false},
        {"clip.mov", false, false},   {"clip", false, false},         {"stream.H264", false, true},
        {"stream.265", false, true},  {"stream.hevc", false, true},   {"stream.h265", false, true},
        {"stream.264", false, true},  {"stream.h263", false, false},  {"stream.264x", false, false},
        {"dir.mkv/clip", false, false},
    };
    for (const auto& c : cases) {
        const auto url = platform::Url::fromFilePath(std::string("/media/") + c.name);
        EXPECT_EQ(FFmpegDecoderBridge::requiresFFmpeg(url), c.ffmpeg) << c.name;
        EXPECT_EQ(FFmpegDecoderBridge::isRawElementaryStream(url), c.raw) << c.name;
    }
}

TEST(FFmpegBridge, MissingFileIsTheWrappersFileNotFound)
{
    auto core = std::make_shared<ScriptedCore>();
    EXPECT_EQ(kindOf([&] {
                  FFmpegDecoderBridge bridge(platform::Url::fromFilePath("/nonexistent/clip.mkv"),
                                             ZOZEZizaz::DecoderConfiguration::defaultConfig(), core);
              }),
              FFmpegError::Kind::fileNotFound);
    // The missing file is reported by the constructor before the core is asked for a decoder, so
    // there is no handle to release.
    EXPECT_EQ(core->createCalls.load(), 0);
}

TEST(FFmpegBridge, RequestsBeforePreparationAndWithoutAFrameAnswerNothing)
{
    FakeFile file("before.mkv");
    auto core = std::make_shared<ScriptedCore>();
    FFmpegDecoderBridge bridge(file.url(), ZOZEZizaz::DecoderConfiguration::defaultConfig(), core);
    platform::LogCapture capture;
    EXPECT_EQ(bridge.getFrame(MediaTime::fromSeconds(1, 600), MediaTime::fromSeconds(0.033, 600)), nullptr);
    EXPECT_TRUE(capture.contains("FFmpegBridge",
                                 "Failed to get frame at 1.000000s: Decoder not prepared. Call prepare() first."));
    EXPECT_FALSE(bridge.mediaInfo().has_value());
    EXPECT_EQ(bridge.duration(), 0);

    bridge.prepare();
    ASSERT_TRUE(bridge.mediaInfo().has_value());
    EXPECT_DOUBLE_EQ(bridge.duration(), 4.0);
    core->makePicture = [](std::int64_t t) { return ZOZEZizaz::testing::FakePicture::make(4, 2, 16, 0, 32, t); };
    EXPECT_NE(bridge.getFrame(MediaTime::fromSeconds(1, 600), MediaTime::fromSeconds(0.033, 600)), nullptr);
    EXPECT_EQ(core->lastTimeUs, 1'000'000);
    // 0.033 s at timescale 600 is 19.8 units, rounded to 20; 20/600 s is 33,333.3 µs, cut to
    // 33,333.
    EXPECT_EQ(core->lastToleranceUs, 33'333);  // 20/600 s
    // From here the core succeeds but hands back no frame, which is logged differently from a
    // decoder error.
    core->noFrame = true;
    capture.clear();
    EXPECT_EQ(bridge.getFrame(MediaTime::fromSeconds(2, 600), MediaTime::fromSeconds(0.033, 600)), nullptr);
    EXPECT_TRUE(capture.contains("FFmpegBridge", "getFrame: returned nil frame"));
    EXPECT_EQ(bridge.seek(MediaTime::fromSeconds(2, 600)), nullptr);
    EXPECT_TRUE(capture.contains("FFmpegBridge", "seek: returned nil frame"));
    core->noFrame = false;
    // Now the core reports an error: seek still returns null instead of throwing, and only the log
    // tells the two cases apart.
    core->frameResult = ZOZEZizaz::testing::code(4);
    EXPECT_EQ(bridge.seek(MediaTime::fromSeconds(2, 600)), nullptr);
    bool seekFailureLogged = false;
    // Only the start of the message is compared, because the error's own text follows the colon.
    for (const auto& r : capture.records(kBridgeLog))
        seekFailureLogged |= r.message.rfind("Seek failed to 2.000000s: ", 0) == 0;
    EXPECT_TRUE(seekFailureLogged);
}

TEST(FFmpegBridge, InvalidationDestroysTheDecoderOnceAndKeepsTheMediaInfo)
{
    FakeFile file("invalidate.mkv");
    auto core = std::make_shared<ScriptedCore>();
    core->currentTimeUs = 1'500'000;
    core->stats.l1_entries = 3;
    // Held by pointer so the destructor can be run by reset() before the counters are read.
    auto bridge = std::make_unique<FFmpegDecoderBridge>(file.url(), ZOZEZizaz::DecoderConfiguration::defaultConfig(),
                                                        core);
    bridge->prepare();
    EXPECT_DOUBLE_EQ(bridge->currentTime(), 1.5);
    EXPECT_EQ(bridge->primeAudioAfterSeek(), 10);
    EXPECT_TRUE(bridge->hasAudio());
    EXPECT_EQ(bridge->audioSampleRate(), 48000);
    EXPECT_EQ(bridge->audioChannels(), 2);
    EXPECT_EQ(bridge->cacheStatistics().l1Entries(), 3);

    platform::LogCapture capture;
    bridge->invalidate();
    EXPECT_EQ(core->destroyCalls.load(), 1);
    EXPECT_TRUE(capture.contains("FFmpegBridge", "FFmpegDecoderBridge invalidated"));
    EXPECT_EQ(bridge->getFrame(MediaTime::fromSeconds(1, 600), MediaTime::fromSeconds(0.033, 600)), nullptr);
    EXPECT_TRUE(capture.contains("FFmpegBridge", "getFrame: decoder is nil"));
    EXPECT_EQ(bridge->seek(MediaTime::fromSeconds(1, 600)), nullptr);
    EXPECT_TRUE(capture.contains("FFmpegBridge", "seek: decoder is nil"));
    EXPECT_EQ(bridge->primeAudioAfterSeek(), 0);
    EXPECT_TRUE(capture.contains("FFmpegBridge", "primeAudioAfterSeek: decoder is nil"));
    EXPECT_EQ(bridge->currentTime(), 0);
    EXPECT_FALSE(bridge->hasAudio());
    EXPECT_EQ(bridge->audioSampleRate(), 0);
    EXPECT_EQ(bridge->getNextFrame(), nullptr);
    EXPECT_FALSE(bridge->getNextAudioFrame().has_value());
    EXPECT_EQ(bridge->cacheStatistics(), ZOZEZizaz::CacheStatistics::empty());
    // Reads after invalidation answer null, zero or empty, but prepare and clearCache throw, so a
    // caller must be ready for both.
    EXPECT_EQ(kindOf([&] { bridge->prepare(); }), FFmpegError::Kind::invalidHandle);
    EXPECT_EQ(kindOf([&] { bridge->clearCache(); }), FFmpegError::Kind::invalidHandle);
    // The media info outlives the decoder, and the duration stays 4.0 with it.
    ASSERT_TRUE(bridge->mediaInfo().has_value());
    EXPECT_DOUBLE_EQ(bridge->duration(), 4.0);

    // Neither a second invalidate nor the destructor may destroy the handle again: the count stays
    // at 1.
    bridge->invalidate();
    bridge.reset();
    EXPECT_EQ(core->destroyCalls.load(), 1);
    EXPECT_EQ(core->liveHandles.load(), 0);
}

TEST(FFmpegBridge, DroppingTheBridgeDestroysItsDecoder)
{
    FakeFile file("drop.mkv");
    auto core = std::make_shared<ScriptedCore>();
    {
        FFmpegDecoderBridge bridge(file.url(), ZOZEZizaz::DecoderConfiguration::defaultConfig(), core);
        // The handle exists as soon as the constructor returns, without prepare, so a bridge that
        // was never prepared must still release it.
        EXPECT_EQ(core->liveHandles.load(), 1);
    }
    EXPECT_EQ(core->destroyCalls.load(), 1);
    EXPECT_EQ(core->liveHandles.load(), 0);
}
