/*
 * Runs the bridge against a scripted fake of the native core, so no media is decoded. A test sets
 * the result codes, pictures, tracks or samples the fake will hand out, calls the bridge, and then
 * checks both the converted value or error and what the fake recorded: the last arguments and the
 * counts of calls and releases. Fake fields must be set before the call that reads them. Checked
 * calls turn a native failure into an FFmpegError, while the sequential frame and audio calls
 * answer nothing instead. The release and destroy counts guard ownership: each native object
 * handed to the bridge goes back once, on failure too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "ZOZEZizaz/Internal/NativeCoreBridge.h"
#include "ZOZEZizaz/Public/FFmpegError.h"
#include "support/FakeNativeCore.h"

namespace {

using namespace ZOZEZizaz;
using ZOZEZizaz::testing::code;
using ZOZEZizaz::testing::FakeNativeCore;
using ZOZEZizaz::testing::FakePicture;

// GoogleTest builds a new fixture for each test, so the counters start fresh and one test's script
// cannot leak into another.
class NativeCoreBridgeTest : public ::testing::Test {
protected:
    // Shared with the bridge, so the fake is still there to be asked for its counts after the
    // bridge has been destroyed.
    std::shared_ptr<FakeNativeCore> fake = std::make_shared<FakeNativeCore>();
    // Not done in a SetUp step because construction already calls the core: a test that scripts a
    // failing creation has to do so first.
    std::unique_ptr<NativeCoreBridge> make()
    {
        return std::make_unique<NativeCoreBridge>("/media/clip.mkv", DecoderConfiguration::defaultConfig(), fake);
    }
};

// Every native result code reaches the caller as its FFmpegError.
struct ResultCase {
    std::uint32_t code;
    // Empty stands for a core that has no text for its last error, which is a different case from
    // an empty text.
    std::optional<std::string> nativeText;
    FFmpegError expected;
};

// Sends one result code through each checked call in turn. It makes its own fake because it serves
// a plain test without the fixture, and because results set for one code must not remain for the
// next.
void expectMapping(const ResultCase& c)
{
    SCOPED_TRACE(c.code);
    auto fake = std::make_shared<FakeNativeCore>();
    fake->lastErrorText = c.nativeText;
    auto bridge = std::make_unique<NativeCoreBridge>("/media/clip.mkv", DecoderConfiguration::defaultConfig(), fake);
    // Takes any callable and fails if it returns normally. Only FFmpegError is caught, so another
    // exception type escapes and fails the test as well.
    auto expectError = [&](const char* what, auto&& call) {
        try {
            call();
            ADD_FAILURE() << what << ": no error for code " << c.code;
        } catch (const FFmpegError& e) {
            EXPECT_EQ(e, c.expected) << what << ": " << e.errorDescription();
        }
    };
    // The bridge was built while the fake still answered success. Each result is set just before
    // the call that reads it.
    fake->prepareResult = code(c.code);
    expectError("prepare", [&] { bridge->prepare(); });
    fake->mediaInfoResult = code(c.code);
    expectError("media info", [&] { bridge->getMediaInfo(platform::Url::fromFilePath("/media/clip.mkv")); });
    fake->frameResult = code(c.code);
    // The fake uses one frame result for this call, the seek below and the sequential call at the
    // end, so it is set only once.
    expectError("frame at time", [&] { bridge->getFrame(1.0, 0.02); });
    // A native seek failure is expected as seekFailed(0) from this call too, although 12.5 was
    // asked for. Compare the refusal of impossible times, where the error does carry the requested
    // time.
    expectError("seek", [&] { bridge->seek(12.5); });
    fake->clearResult = code(c.code);
    expectError("clear cache", [&] { bridge->clearCache(); });
    // The unchecked calls answer nothing instead.
    EXPECT_FALSE(bridge->getNextFrame());
    // A failed call hands out no picture, so there is nothing to give back.
    EXPECT_EQ(fake->frameReleases, 0);
}

TEST(NativeCoreBridgeResults, EveryCodeThroughEveryCheckedCall)
{
    // Codes 2 to 4 keep the native text and use "Unknown error" when there is none. Codes 6 to 8
    // say enough by themselves and drop it. Codes without a meaning of their own keep their
    // number, read as signed 32 bits: 0xFFFFFFFF becomes -1.
    for (const ResultCase& c : {
        ResultCase {1, "File not found: /media/projects/a.mkv",
                    FFmpegError::fileNotFound(platform::Url::fromFilePath("File not found: /media/projects/a.mkv"))},
        ResultCase {2, "Invalid format: no streams", FFmpegError::invalidFormat("Invalid format: no streams")},
        ResultCase {3, "Codec not supported: x", FFmpegError::codecNotSupported("Codec not supported: x")},
        ResultCase {4, "Decode failed: y", FFmpegError::decodeFailed("Decode failed: y")},
        ResultCase {5, "Seek failed at 12500000 microseconds", FFmpegError::seekFailed(0)},
        ResultCase {6, "Memory allocation failed", FFmpegError::memoryError()},
        ResultCase {7, "Invalid decoder handle", FFmpegError::invalidHandle()},
        ResultCase {8, "Decoder not prepared", FFmpegError::notPrepared()},
        ResultCase {99, "FFmpeg error -2: x", FFmpegError::unknown(99)},
        ResultCase {42, std::nullopt, FFmpegError::unknown(42)},
        ResultCase {4, std::nullopt, FFmpegError::decodeFailed("Unknown error")},
        ResultCase {2, std::nullopt, FFmpegError::invalidFormat("Unknown error")},
        ResultCase {0xFFFFFFFFu, std::nullopt, FFmpegError::unknown(-1)}})
        expectMapping(c);
}

TEST_F(NativeCoreBridgeTest, FileNotFoundNamesTheFileAtTheEndOfTheNativeText)
{
    // The whole sentence becomes the path of the error's URL. Its last component is what follows
    // the last slash, "a.mkv", so the file name comes out right without the text being parsed.
    fake->lastErrorText = "File not found: /media/projects/a.mkv";
    fake->prepareResult = code(1);
    auto bridge = make();
    try {
        bridge->prepare();
        FAIL();
    } catch (const FFmpegError& e) {
        EXPECT_EQ(e.url().lastPathComponent(), "a.mkv");
        EXPECT_EQ(e.errorDescription(), "File not found: a.mkv");
    }
}

TEST_F(NativeCoreBridgeTest, CreationFailureCarriesTheNativeTextOrAFallback)
{
    fake->failCreate = true;
    fake->lastErrorText = "File not found: /media/clip.mkv";
    try {
        // The constructor itself throws, so no bridge exists afterwards. Even a text about a
        // missing file arrives as invalidFormat here, because a failed creation does not go
        // through the mapping of result codes.
        make();
        FAIL();
    } catch (const FFmpegError& e) {
        EXPECT_EQ(e, FFmpegError::invalidFormat("File not found: /media/clip.mkv"));
    }
    // With no native text the error falls back to a fixed sentence, a different one from that of
    // the checked calls.
    fake->lastErrorText.reset();
    try {
        make();
        FAIL();
    } catch (const FFmpegError& e) {
        EXPECT_EQ(e, FFmpegError::invalidFormat("Failed to create decoder"));
    }
}

TEST_F(NativeCoreBridgeTest, InitialisesTheCoreOnceAndPassesPathAndConfiguration)
{
    // Both bridges share one fake and are alive together, so a second initialisation would show in
    // the count.
    auto a = std::make_unique<NativeCoreBridge>("/media/a.mkv", DecoderConfiguration::lowMemory(), fake);
    auto b = make();
    EXPECT_EQ(fake->initCalls, 1);
    EXPECT_EQ(fake->createCalls, 2);
    // The fake keeps only the latest path and configuration. These values therefore belong to the
    // second bridge with the default configuration, not to the low-memory one.
    EXPECT_EQ(fake->lastPath, "/media/clip.mkv");
    EXPECT_EQ(fake->lastConfig.cache.l3_capacity, 500u);
    EXPECT_EQ(fake->lastConfig.output_pixel_format, 0);
    EXPECT_TRUE(fake->lastConfig.cache.enable_prefetch);
}

TEST_F(NativeCoreBridgeTest, SecondsBecomeMicrosecondsRoundedToTheNearest)
{
    auto bridge = make();
    struct Case {
        // The case of 0.0000005 s is half a microsecond and must become 1, where rounding half to
        // even would give 0. The negative case shows that times before zero pass through with
        // their sign.
        double seconds;
        std::int64_t us;
    };
    // 1.023 * 1e6 is 1022999.9999999999 in binary: truncation would name a
    // time just before the frame, which belongs to the frame before it.
    for (const Case& c : {Case {1.023, 1023000}, Case {8.04, 8040000}, Case {0.58, 580000}, Case {1.0 / 3, 333333},
                          Case {-0.04, -40000}, Case {0.0000005, 1}, Case {0, 0}}) {
        bridge->seek(c.seconds);
        EXPECT_EQ(fake->lastTimeUs, c.us) << c.seconds;
    }
    // Walks ten seconds of pictures at 25 fps, where picture n must land on exactly n times 40000:
    // picture 7 is 0.28 s and so 280000. One microsecond less would already name the picture
    // before it.
    for (int frame = 0; frame < 250; ++frame) {
        const double t = frame / 25.0;
        bridge->getFrame(t, 0.001);
        ASSERT_EQ(fake->lastTimeUs, frame * 40000) << frame;
        // The tolerance goes through the same conversion as the time: 0.001 s is 1000.
        ASSERT_EQ(fake->lastToleranceUs, 1000);
    }
}

TEST_F(NativeCoreBridgeTest, TimesThatCannotBeMicrosecondsAreRefusedBeforeTheCore)
{
    auto bridge = make();
    // Converting a double that does not fit a 64-bit integer is undefined in C++, so the check has
    // to come before the conversion. 1e300 is finite, which means that testing for NaN and
    // infinity alone would let it through.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
        EXPECT_THROW(bridge->seek(bad), FFmpegError);
        EXPECT_THROW(bridge->getFrame(bad, 0), FFmpegError);
        // The time is valid here and only the tolerance is not.
        EXPECT_THROW(bridge->getFrame(1.0, bad), FFmpegError);
    }
    // The loop has already shown that this throws. This second run only looks at what the error
    // carries, which is the time in seconds as the caller gave it.
    try {
        bridge->seek(1e300);
    } catch (const FFmpegError& e) {
        EXPECT_EQ(e.kind(), FFmpegError::Kind::seekFailed);
        EXPECT_EQ(e.time(), 1e300);
    }
    // Still the initial 0. The call with a good time and a bad tolerance would have left 1000000
    // here, so both arguments are checked before the core is reached.
    EXPECT_EQ(fake->lastTimeUs, 0);
}

TEST_F(NativeCoreBridgeTest, FramesAreConvertedAndReleased)
{
    fake->makePicture = [](std::int64_t t) {
        // A 5x3 picture with rows padded to 32 bytes: 96 bytes of luma and half as much again for
        // chroma, 144 in total. The odd width and the padding would expose code that takes the row
        // length for the width.
        auto p = FakePicture::make(5, 3, 32, 1, 32 * 3 + 48, t);
        p.data.is_keyframe = true;
        p.data.frame_number = 17;
        p.data.duration_us = 33367;
        return p;
    };
    auto bridge = make();
    auto frame = bridge->seek(1.5);
    ASSERT_TRUE(frame);
    // Goes out as 1500000 microseconds, is stamped on the picture by the fake and comes back as
    // 1.5 s, so both directions of the conversion are covered.
    EXPECT_EQ(frame->presentationTime(), 1.5);
    EXPECT_EQ(frame->duration(), 0.033367);
    EXPECT_TRUE(frame->isKeyframe());
    EXPECT_EQ(frame->width(), 5);
    EXPECT_EQ(frame->height(), 3);
    EXPECT_EQ(frame->frameNumber(), 17);
    EXPECT_EQ(frame->pixelFormatType(), platform::media::kPixelFormat420v);
    // The picture is already back with the core while the converted frame is still in use, so the
    // frame must not depend on native memory.
    EXPECT_EQ(fake->frameReleases, 1);

    // The core reports success but has no picture. That is an empty answer, not an error, and the
    // release count must stay at 1.
    fake->noFrame = true;
    EXPECT_FALSE(bridge->getFrame(9, 0));
    EXPECT_FALSE(bridge->getNextFrame());
    EXPECT_EQ(fake->frameReleases, 1);
}

TEST_F(NativeCoreBridgeTest, UnknownPixelFormatByteIsBGRA)
{
    // Format 9 has no meaning to the bridge. The 32 bytes are two rows of four pixels at four
    // bytes each, so the buffer is large enough to be read as BGRA.
    fake->makePicture = [](std::int64_t t) { return FakePicture::make(4, 2, 16, 9, 32, t); };
    auto bridge = make();
    auto frame = bridge->getFrame(0, 0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixelFormatDescription(), "BGRA");
}

TEST_F(NativeCoreBridgeTest, ConversionFailureReleasesTheNativeFrame)
{
    fake->makePicture = [](std::int64_t t) { return FakePicture::make(4, 2, 16, 0, 0, t); }; // no pixel data
    auto bridge = make();
    try {
        bridge->getFrame(0, 0);
        FAIL();
    } catch (const FFmpegError& e) {
        EXPECT_EQ(e, FFmpegError::memoryError());
    }
    // The error is raised after the core has handed over the picture, so the release has to happen
    // on the throwing path as well or each bad picture would leak.
    EXPECT_EQ(fake->frameReleases, 1);
    // The sequential call turns it into no frame, and still releases.
    fake->currentTimeUs = 40000;
    EXPECT_FALSE(bridge->getNextFrame());
    EXPECT_EQ(fake->frameReleases, 2);
}

TEST_F(NativeCoreBridgeTest, MediaInfoConversion)
{
    // A null container name becomes "unknown" rather than reaching std::string, whose construction
    // from a null pointer is undefined.
    fake->details = {12.5, nullptr, 0, 0};
    // The second track has null names, a gap in its index and a real bit rate, so each fallback
    // stands beside a case where the value is kept.
    fake->videoTracks = {QvrVideoTrack {0, "h264", "H.264 / AVC", 1920, 1080, 25.0, 0, true},
                         QvrVideoTrack {2, nullptr, nullptr, 640, 360, 0.0, 1'500'000, false}};
    // Bit rates of -1 here and 0 above both stand for "not known" and become absent. Each of the
    // two codec names has its own fallback, so one can be missing without the other.
    fake->audioTracks = {QvrAudioTrack {1, "aac", nullptr, 44100, 2, -1}, QvrAudioTrack {3, nullptr, "PCM", 48000, 6, 2304000}};
    auto bridge = make();
    const auto url = platform::Url::fromFilePath("/media/clip.mkv");
    const FFmpegMediaInfo info = bridge->getMediaInfo(url);
    EXPECT_EQ(info.url(), url);
    EXPECT_EQ(info.duration(), 12.5);
    EXPECT_EQ(info.containerFormat(), "unknown");
    EXPECT_TRUE(info.metadata().empty());
    ASSERT_EQ(info.videoTracks().size(), 2u);
    const auto& v0 = info.videoTracks()[0];
    EXPECT_EQ(v0.codec(), FFmpegCodec("h264", "H.264 / AVC"));
    EXPECT_EQ(v0.width(), 1920);
    EXPECT_EQ(v0.frameRate(), 25.0);
    EXPECT_FALSE(v0.bitRate());
    EXPECT_EQ(v0.pixelFormat(), "unknown");
    EXPECT_TRUE(v0.isHardwareDecodable());
    EXPECT_FALSE(v0.colorSpace() || v0.colorPrimaries() || v0.colorTransfer());
    EXPECT_EQ(v0.colorRange(), ColorRange::unknown);
    EXPECT_FALSE(v0.isHDR());
    EXPECT_FALSE(v0.isHighBitDepth());
    const auto& v1 = info.videoTracks()[1];
    // The index is the core's own number for the track, 2, not its position 1 in the list.
    EXPECT_EQ(v1.index(), 2);
    EXPECT_EQ(v1.codec(), FFmpegCodec("unknown", "Unknown"));
    EXPECT_EQ(v1.bitRate(), std::optional<std::int64_t>(1'500'000));
    ASSERT_EQ(info.audioTracks().size(), 2u);
    EXPECT_EQ(info.audioTracks()[0].codec(), FFmpegCodec("aac", "Unknown"));
    EXPECT_FALSE(info.audioTracks()[0].bitRate());
    EXPECT_FALSE(info.audioTracks()[0].channelLayout());
    EXPECT_FALSE(info.audioTracks()[0].languageCode());
    EXPECT_EQ(info.audioTracks()[1].codec(), FFmpegCodec("unknown", "PCM"));
    EXPECT_EQ(info.audioTracks()[1].channels(), 6);
    // One release for the whole object, however many tracks were read from it.
    EXPECT_EQ(fake->infoReleases, 1);
}

// How the pictures are timed: the stated rate and the smallest step, in
// the stream's time base; nothing where the core knows nothing.
TEST_F(NativeCoreBridgeTest, MediaInfoCarriesHowThePicturesAreTimed)
{
    fake->details = {14, "matroska", 0, 0};
    // The average rate of 64/7, about 9.14, differs from the stated rate of 25 set below. A mix-up
    // of the two would show.
    QvrVideoTrack known {0, "h264", "", 64, 48, 64.0 / 7, 0, true};
    known.real_frame_rate = 25;
    known.smallest_picture_step = 40;
    known.time_base_num = 1;
    known.time_base_den = 1000;
    QvrVideoTrack ticks {1, "mpeg4", "", 64, 48, 10, 0, true};
    // A step of 2 in a time base of 1001/30000 is 2 * 1001 = 2002 over 30000. The numerator is
    // multiplied in, and the fraction is not reduced to 1001/15000.
    ticks.smallest_picture_step = 2;
    ticks.time_base_num = 1001;
    ticks.time_base_den = 30000;
    QvrVideoTrack unknown {2, "h264", "", 64, 48, 25, 0, true};
    // A rate that is not positive is no rate. The first track's step of 40 in thousandths is 0.04
    // s, but without a time base the same 40 has no length and yields an invalid time.
    unknown.real_frame_rate = -1;
    unknown.smallest_picture_step = 40;  // no time base to tell it in
    fake->videoTracks = {known, ticks, unknown};
    auto bridge = make();
    const auto info = bridge->getMediaInfo(platform::Url::fromFilePath("/x.mkv"));
    ASSERT_EQ(info.videoTracks().size(), 3u);
    EXPECT_EQ(info.videoTracks()[0].realFrameRate(), std::optional<double>(25));
    EXPECT_TRUE(info.videoTracks()[0].smallestPictureStep().isIdenticalTo(platform::MediaTime(40, 1000)));
    EXPECT_EQ(info.videoTracks()[0].frameRate(), 64.0 / 7);
    EXPECT_FALSE(info.videoTracks()[1].realFrameRate());
    EXPECT_TRUE(info.videoTracks()[1].smallestPictureStep().isIdenticalTo(platform::MediaTime(2002, 30000)));
    EXPECT_FALSE(info.videoTracks()[2].realFrameRate());
    EXPECT_FALSE(info.videoTracks()[2].smallestPictureStep().isValid());
}

TEST_F(NativeCoreBridgeTest, MediaInfoCarriesTheTracksFormatAndColourNames)
{
    fake->details = {1, "matroska", 0, 0};
    QvrVideoTrack hdr {0, "hevc", "", 64, 48, 30, 0, true};
    hdr.pixel_format_name = "yuv420p10le";
    hdr.color_space = "bt2020nc";
    hdr.color_primaries = "bt2020";
    hdr.color_transfer = "smpte2084";
    // The core gives the range as a number: 1 is limited and 2 is full. Any other value, like the
    // 7 of the third track, must become unknown instead of being cast into the enum.
    hdr.color_range = 1;
    QvrVideoTrack full {1, "h264", "", 64, 48, 25, 0, true};
    full.pixel_format_name = "yuvj420p";
    full.color_space = "";
    full.color_range = 2;
    QvrVideoTrack odd {2, "h264", "", 64, 48, 25, 0, true};
    odd.color_range = 7;
    fake->videoTracks = {hdr, full, odd};
    auto bridge = make();
    const auto info = bridge->getMediaInfo(platform::Url::fromFilePath("/x.mkv"));
    ASSERT_EQ(info.videoTracks().size(), 3u);

    const auto& v0 = info.videoTracks()[0];
    EXPECT_EQ(v0.pixelFormat(), "yuv420p10le");
    EXPECT_EQ(v0.colorSpace(), std::optional<std::string>("bt2020nc"));
    EXPECT_EQ(v0.colorPrimaries(), std::optional<std::string>("bt2020"));
    EXPECT_EQ(v0.colorTransfer(), std::optional<std::string>("smpte2084"));
    EXPECT_EQ(v0.colorRange(), ColorRange::limited);
    // These two are derived from the names above, so they also show that the names arrive in the
    // exact spelling the track's own checks need.
    EXPECT_TRUE(v0.isHDR());
    EXPECT_TRUE(v0.isHighBitDepth());

    const auto& v1 = info.videoTracks()[1];
    EXPECT_EQ(v1.pixelFormat(), "yuvj420p");
    EXPECT_FALSE(v1.colorSpace()); // an empty name is no name
    EXPECT_EQ(v1.colorRange(), ColorRange::full);
    EXPECT_FALSE(v1.isHighBitDepth());

    const auto& v2 = info.videoTracks()[2];
    EXPECT_EQ(v2.pixelFormat(), "unknown");
    EXPECT_EQ(v2.colorRange(), ColorRange::unknown);
}

TEST_F(NativeCoreBridgeTest, MediaInfoSkipsTracksTheCoreCannotDescribe)
{
    fake->details = {1, "avi", 0, 0};
    // Only track 0 fails. One track that cannot be described must not cost the caller the rest of
    // the file.
    fake->videoTracks = {QvrVideoTrack {0, "mpeg4", "", 32, 32, 25, 0, false},
                         QvrVideoTrack {1, "h264", "", 32, 32, 25, 0, false}};
    fake->failingTrackIndices = {0};
    auto bridge = make();
    const auto info = bridge->getMediaInfo(platform::Url::fromFilePath("/x.avi"));
    // The list closes up: the track with native index 1 now stands at position 0, so a position
    // must not be used as a native index.
    ASSERT_EQ(info.videoTracks().size(), 1u);
    EXPECT_EQ(info.videoTracks()[0].codec().name(), "h264");
    EXPECT_EQ(info.containerFormat(), "avi");
}

TEST_F(NativeCoreBridgeTest, NoMediaInfoObjectIsNotPrepared)
{
    fake->mediaInfoNull = true;
    auto bridge = make();
    // The core reports success here but gives no object. The inner block checks which error it is
    // and throws it again, because the outer check sees only the type, and without it a call that
    // throws nothing would pass.
    EXPECT_THROW(
        {
            try {
                bridge->getMediaInfo(platform::Url::fromFilePath("/x.mkv"));
            } catch (const FFmpegError& e) {
                EXPECT_EQ(e, FFmpegError::notPrepared());
                throw;
            }
        },
        FFmpegError);
}

TEST_F(NativeCoreBridgeTest, AudioBlocks)
{
    // The sample count is per channel: 3 samples on 2 channels make the 6 floats below. At 48000
    // Hz they last 62.5 microseconds, but the block says 62500, so the expected 0.0625 shows that
    // the duration is the core's and is not computed again.
    fake->audioData = {nullptr, 3, 2, 48000, 21333, 62500, 4};
    fake->audioSamples = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    auto bridge = make();
    auto block = bridge->getNextAudioFrame();
    ASSERT_TRUE(block);
    EXPECT_EQ(block->samples(), fake->audioSamples);
    EXPECT_EQ(block->sampleCount(), 3);
    EXPECT_EQ(block->channels(), 2);
    EXPECT_EQ(block->sampleRate(), 48000);
    EXPECT_EQ(block->presentationTime(), 0.021333);
    EXPECT_EQ(block->duration(), 0.0625);
    EXPECT_EQ(block->frameNumber(), 4);
    EXPECT_EQ(fake->audioReleases, 1);

    // Without sample data the counts stay as reported.
    fake->audioSamples.clear();
    // The pointer stays null while the counts say 1024, so the bridge must not copy by the count
    // without looking at the pointer.
    fake->audioData = {nullptr, 1024, 2, 48000, 0, 0, 5};
    block = bridge->getNextAudioFrame();
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->samples().empty());
    EXPECT_EQ(block->sampleCount(), 1024);
    EXPECT_EQ(block->channels(), 2);

    // No block and a failed call look the same to the caller: both answer nothing and neither adds
    // a release, which leaves the two from the blocks above.
    fake->noAudioFrame = true;
    EXPECT_FALSE(bridge->getNextAudioFrame());
    fake->noAudioFrame = false;
    fake->audioResult = code(4);
    EXPECT_FALSE(bridge->getNextAudioFrame());
    EXPECT_EQ(fake->audioReleases, 2);
}

TEST_F(NativeCoreBridgeTest, QueriesAndStatistics)
{
    fake->currentTimeUs = 1'500'000;
    // The native counters keep their order on the way into CacheStatistics. Most of them have
    // small values, so a swap of two equal ones would not be noticed here.
    fake->stats = {3, 1, 0, 2, 1, 0, 1, 24'883'200};
    fake->primed = 7;
    auto bridge = make();
    EXPECT_EQ(bridge->currentTime(), 1.5);
    fake->currentTimeUs = -40'000;
    EXPECT_EQ(bridge->currentTime(), -0.04);
    EXPECT_TRUE(bridge->hasAudio());
    EXPECT_EQ(bridge->audioSampleRate(), 48000);
    EXPECT_EQ(bridge->audioChannels(), 2);
    EXPECT_EQ(bridge->primeAudioAfterSeek(), 7);
    EXPECT_EQ(bridge->getCacheStatistics(), CacheStatistics(3, 1, 0, 2, 1, 0, 1, 24'883'200));
    // The native counters are unsigned and the public ones signed. A plain cast of the largest
    // value would give -1, so it is held at the signed maximum.
    fake->stats.misses = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(bridge->getCacheStatistics().missCount(), std::numeric_limits<std::int64_t>::max());
    // Direction and speed are passed on unchanged, including the sign that means backwards.
    bridge->startPrefetch(-1, 2.5);
    EXPECT_EQ(fake->lastDirection, -1);
    EXPECT_EQ(fake->lastVelocity, 2.5);
    bridge->stopPrefetch();
    bridge->startDecoding();
    bridge->stopDecoding();
    EXPECT_EQ(fake->startPrefetchCalls, 1);
    EXPECT_EQ(fake->stopPrefetchCalls, 1);
    EXPECT_EQ(fake->startCalls, 1);
    EXPECT_EQ(fake->stopCalls, 1);
}

TEST_F(NativeCoreBridgeTest, AfterDestroyEveryCallIsRefusedOrAnswersNothing)
{
    // Values other than zero, so that the zero answers below can only mean that the destroyed
    // bridge did not ask the core.
    fake->currentTimeUs = 1'000'000;
    fake->stats = {1, 1, 1, 1, 1, 1, 1, 1};
    auto bridge = make();
    bridge->destroy();
    EXPECT_TRUE(bridge->isDestroyed());
    EXPECT_EQ(fake->destroyCalls, 1);
    EXPECT_EQ(fake->liveHandles, 0);
    // Each checked call throws invalidHandle, the same error as native code 7, so callers need not
    // care which side noticed.
    for (auto call : std::vector<std::function<void()>> {
             [&] { bridge->prepare(); }, [&] { bridge->getFrame(0, 0); }, [&] { bridge->seek(0); },
             [&] { bridge->clearCache(); }, [&] { bridge->getMediaInfo(platform::Url::fromFilePath("/x")); }}) {
        try {
            call();
            ADD_FAILURE();
        } catch (const FFmpegError& e) {
            EXPECT_EQ(e, FFmpegError::invalidHandle());
        }
    }
    EXPECT_FALSE(bridge->getNextFrame());
    EXPECT_FALSE(bridge->getNextAudioFrame());
    EXPECT_EQ(bridge->getCacheStatistics(), CacheStatistics::empty());
    EXPECT_EQ(bridge->currentTime(), 0.0);
    EXPECT_FALSE(bridge->hasAudio());
    EXPECT_EQ(bridge->audioSampleRate(), 0);
    EXPECT_EQ(bridge->audioChannels(), 0);
    EXPECT_EQ(bridge->primeAudioAfterSeek(), 0);
    // These return no result and do not throw: after destruction they are ignored, and the fake's
    // counts show that the freed handle is not passed on.
    bridge->startDecoding();
    bridge->startPrefetch(1, 1);
    EXPECT_EQ(fake->startCalls, 0);
    EXPECT_EQ(fake->startPrefetchCalls, 0);
    // Destroying again and then running the destructor must not free the handle a second time, so
    // the count stays at 1.
    bridge->destroy();
    bridge.reset();
    EXPECT_EQ(fake->destroyCalls, 1);
}

TEST_F(NativeCoreBridgeTest, DestructionFreesTheHandle)
{
    // The bridge dies at once without an explicit destroy, so its destructor has to free the
    // handle. The fake is read afterwards through the fixture's own reference.
    make().reset();
    EXPECT_EQ(fake->destroyCalls, 1);
    EXPECT_EQ(fake->liveHandles, 0);
}

} // namespace
