// The wrapper over the real native core and generated media.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ZOZEZizaz/Public/FFmpegDecoder.h"

namespace {

using namespace ZOZEZizaz;

// The directory comes from a macro that the build must define as a string. Nothing checks that the
// file exists, and one test below relies on that.
platform::Url media(const char* name)
{
    return platform::Url::fromFilePath(std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name);
}

// Many numbers below follow from this clip: 25 fps gives the 0.04 s frame step, and 4.4 s gives
// about 110 frames. Replacing the clip means revising them.
constexpr const char* kClip = "wrapper_h264_aac_25fps.mkv"; // 160x120, 25 fps, 4.4 s, AAC 44.1 kHz stereo

// Only for packed formats of four bytes per pixel. Rows are found through bytesPerRow, and the
// inner loop stops at the picture's width, so padding at the end of a row is not looked at.
bool anyNonZero(const platform::media::PixelBuffer& b)
{
    for (int y = 0; y < b.height(); ++y)
        for (std::size_t x = 0; x < static_cast<std::size_t>(b.width()) * 4; ++x)
            if (b.baseAddress()[static_cast<std::size_t>(y) * b.bytesPerRow() + x] != 0)
                return true;
    return false;
}

TEST(FFmpegDecoderMedia, PreparesAnMkvAndReadsAHundredFramesAndTheirAudio)
{
    FFmpegDecoder decoder(media(kClip));
    decoder.prepare();
    ASSERT_TRUE(decoder.isPrepared());

    // An optional that is filled after prepare(). The copy is kept to be compared again after
    // invalidate() at the end.
    const auto info = decoder.mediaInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->url(), media(kClip));
    EXPECT_NEAR(info->duration(), 4.4, 0.1);
    EXPECT_NE(info->containerFormat().find("matroska"), std::string::npos) << info->containerFormat();
    ASSERT_EQ(info->videoTracks().size(), 1u);
    const FFmpegVideoTrack& video = info->videoTracks()[0];
    EXPECT_EQ(video.codec().name(), "h264");
    EXPECT_EQ(video.codec().category(), CodecCategory::h264);
    EXPECT_EQ(video.width(), 160);
    EXPECT_EQ(video.height(), 120);
    EXPECT_NEAR(video.frameRate(), 25.0, 1e-6);
    EXPECT_EQ(info->videoSize(), (platform::Size {160, 120}));
    ASSERT_EQ(info->audioTracks().size(), 1u);
    EXPECT_EQ(info->audioTracks()[0].codec().name(), "aac");
    EXPECT_EQ(info->audioTracks()[0].sampleRate(), 44100);
    EXPECT_EQ(info->audioTracks()[0].channels(), 2);

    EXPECT_TRUE(decoder.hasAudio());
    // The output rate differs from the track's 44,100 Hz: the decoder delivers audio resampled to
    // 48,000 Hz.
    EXPECT_EQ(decoder.audioSampleRate(), 48000);
    EXPECT_EQ(decoder.audioChannels(), 2);

    // As the engine starts playback: seek, prime the audio, start.
    // The muxer starts the pictures 23 ms in, after the AAC priming samples.
    auto first = decoder.seek(0);
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->presentationTime(), 0.023, 1e-9);
    EXPECT_TRUE(first->isKeyframe());
    decoder.primeAudioAfterSeek();
    // Seeking returns its own picture but does not open the sequential stream; that takes
    // startDecoding().
    EXPECT_FALSE(decoder.getNextFrame()) << "no sequential frames before start";
    decoder.startDecoding();

    std::vector<FFmpegFrame> frames;
    std::vector<FFmpegAudioFrame> audio;
    double audioSeconds = 0;
    // Frame 100 lies at 0.023 + 99 x 0.04 = 3.983 s and the audio is read to about 4.08 s, so both
    // stay inside the 4.4 s clip. ASSERT ends the test if a stream runs dry, where EXPECT would go
    // on to use an empty result.
    while (frames.size() < 100) {
        auto frame = decoder.getNextFrame();
        ASSERT_TRUE(frame) << "after " << frames.size() << " frames";
        EXPECT_EQ(decoder.currentTime(), frame->presentationTime());
        frames.push_back(*frame);
        // Keep the audio up with the pictures, as the engine's queues do.
        while (audioSeconds < frame->presentationTime() + 0.1) {
            // Audio is read until it is 0.1 s ahead of the current picture. One picture may need
            // several blocks or none, depending on their length.
            auto block = decoder.getNextAudioFrame();
            ASSERT_TRUE(block) << "audio ended at " << audioSeconds;
            audioSeconds += block->calculatedDuration();
            audio.push_back(*block);
        }
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const FFmpegFrame& f = frames[i];
        SCOPED_TRACE(f.description());
        EXPECT_EQ(f.width(), 160);
        EXPECT_EQ(f.height(), 120);
        EXPECT_EQ(f.pixelFormatType(), platform::media::kPixelFormatBGRA);
        EXPECT_NEAR(f.duration(), 0.04, 1e-6);
        EXPECT_TRUE(anyNonZero(*f.pixelBuffer()));
        if (i > 0) {
            // The steps between frames are checked rather than absolute times, so a dropped or
            // repeated frame shows up at its own index.
            EXPECT_NEAR(f.presentationTime() - frames[i - 1].presentationTime(), 0.04, 1e-6);
        }
    }

    ASSERT_GE(audio.size(), 50u);
    std::size_t blocksWithSamples = 0;
    for (const FFmpegAudioFrame& block : audio) {
        SCOPED_TRACE(block.description());
        EXPECT_EQ(block.channels(), 2);
        EXPECT_EQ(block.sampleRate(), 48000);
        // sampleCount is per channel and samples holds all channels: 1024 stereo samples are 2048
        // values.
        EXPECT_EQ(block.samples().size(), static_cast<std::size_t>(block.sampleCount() * block.channels()));
        // A block may be empty, so the ones holding samples are counted separately.
        if (block.sampleCount() > 0) {
            ++blocksWithSamples;
            EXPECT_LE(block.peakAmplitude(), 1.0f);
        }
    }
    EXPECT_GE(blocksWithSamples, 50u);
    // A 440 Hz sine of amplitude 1/8, spread from mono to both channels at
    // -3 dB when the clip was made.
    const FFmpegAudioFrame& middle = audio[audio.size() / 2];
    // 0.125 / 1.414 is about 0.088 for the peak. The RMS of a sine is its peak divided by the
    // square root of 2, so about 0.0625 is expected in each channel. The middle block is used to
    // keep clear of the start and end of the sound.
    const float amplitude = 0.125f / std::sqrt(2.0f);
    EXPECT_NEAR(middle.peakAmplitude(), amplitude, 0.01f);
    const auto rms = middle.rmsPerChannel();
    ASSERT_EQ(rms.size(), 2u);
    EXPECT_NEAR(rms[0], amplitude / std::sqrt(2.0f), 0.005f);
    EXPECT_NEAR(rms[1], rms[0], 0.005f);
    // Reading stops with the first block that passes the 0.1 s lead, so the total may exceed the
    // target by part of a block.
    EXPECT_NEAR(audioSeconds, frames.back().presentationTime() + 0.1, 0.1);

    // Has to be read before invalidate(), after which the statistics are those of an empty cache.
    const CacheStatistics stats = decoder.cacheStatistics();
    EXPECT_GT(stats.totalEntries(), 0); // key frames are kept
    decoder.stopDecoding();
    EXPECT_FALSE(decoder.getNextFrame());
    decoder.invalidate();
    EXPECT_EQ(decoder.cacheStatistics(), CacheStatistics::empty());
    // Invalidating drops the cache but keeps the media information.
    EXPECT_EQ(decoder.mediaInfo(), info);
}

TEST(FFmpegDecoderMedia, SeekingToAFramesOwnTimeReturnsThatFrameForEveryFrame)
{
    FFmpegDecoder decoder(media(kClip));
    decoder.prepare();
    ASSERT_TRUE(decoder.seek(0));
    decoder.startDecoding();
    std::vector<double> times;
    // An empty result marks the end of the clip. The times collected here are the exact doubles
    // that the decoder reported.
    while (auto frame = decoder.getNextFrame())
        times.push_back(frame->presentationTime());
    decoder.stopDecoding();
    // About 110 frames are expected; the lower bound leaves room for a few less at the end while
    // still catching a stream that stops early.
    ASSERT_GE(times.size(), 105u);

    for (double t : times) {
        auto sought = decoder.seek(t);
        ASSERT_TRUE(sought) << t;
        // Compared without tolerance: a reported time handed back must find its own frame, not the
        // neighbour that a rounding error would select. getFrame is held to the same rule with a
        // tolerance of 0.
        EXPECT_EQ(sought->presentationTime(), t) << "seek to " << t;
        auto atTime = decoder.getFrame(t, 0);
        ASSERT_TRUE(atTime) << t;
        EXPECT_EQ(atTime->presentationTime(), t) << "frame at " << t;
    }
}

// Both planar outputs of an odd-sized picture hold the same samples: the
// copy reads no native byte past the end (AddressSanitizer watches) and the
// last chroma row is the picture's own.
TEST(FFmpegDecoderMedia, OddSizedPicturesInBothPlanarFormats)
{
    // The two decoders differ only in output format, so any difference in the samples comes from
    // the conversion to that format.
    auto open = [](PixelFormat format) {
        auto d = std::make_unique<FFmpegDecoder>(
            media("odd_321x241.mkv"),
            DecoderConfiguration(true, CacheConfiguration::lowMemory(), 0, format));
        d->prepare();
        return d;
    };
    auto nv12 = open(PixelFormat::nv12);
    auto yuv = open(PixelFormat::yuv420p);
    for (double t : {0.0, 0.2, 0.36}) {
        auto a = nv12->seek(t);
        auto b = yuv->seek(t);
        // Stops here if either seek fails, because the buffers of both frames are used below.
        ASSERT_TRUE(a && b) << t;
        const auto& pa = *a->pixelBuffer();
        const auto& pb = *b->pixelBuffer();
        ASSERT_EQ(pa.pixelFormatType(), platform::media::kPixelFormat420v);
        ASSERT_EQ(pb.pixelFormatType(), platform::media::kPixelFormatY420);
        ASSERT_EQ(a->width(), 321);
        ASSERT_EQ(a->height(), 241);
        // Row by row and only 321 bytes each: the two buffers may have different strides, and the
        // padding after the picture need not match.
        for (std::size_t y = 0; y < 241; ++y)
            ASSERT_EQ(std::memcmp(pa.baseAddressOfPlane(0) + y * pa.bytesPerRowOfPlane(0),
                                  pb.baseAddressOfPlane(0) + y * pb.bytesPerRowOfPlane(0), 321),
                      0)
                << "luma row " << y;
        // Chroma has half the size, rounded up: (241 + 1) / 2 = 121 rows and (321 + 1) / 2 = 161
        // samples per row. Rounding down would lose the last row and column.
        ASSERT_EQ(pa.heightOfPlane(1), 121u);
        for (std::size_t y = 0; y < 121; ++y)
            for (std::size_t x = 0; x < 161; ++x) {
                // NV12 keeps both chroma samples side by side in plane 1, while the planar format
                // has them in planes 1 and 2. The last pair, x = 160, sits at bytes 320 and 321,
                // so a chroma row needs 322 bytes, one more than the picture is wide.
                const std::uint8_t* uv = pa.baseAddressOfPlane(1) + y * pa.bytesPerRowOfPlane(1) + 2 * x;
                ASSERT_EQ(uv[0], pb.baseAddressOfPlane(1)[y * pb.bytesPerRowOfPlane(1) + x]) << y << "," << x;
                ASSERT_EQ(uv[1], pb.baseAddressOfPlane(2)[y * pb.bytesPerRowOfPlane(2) + x]) << y << "," << x;
            }
    }
}

TEST(FFmpegDecoderMedia, FilesTheCoreCannotReadAreRefused)
{
    // The process id keeps test runs going on at the same time from sharing the file.
    const std::string path = (std::filesystem::temp_directory_path()
                              / ("wrapper-not-media-" + std::to_string(::getpid()) + ".mkv"))
                                 .string();
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the decoder opens it.
    std::ofstream(path) << "this is not a Matroska file";
    try {
        // Construction and prepare() share the try block, so a refusal from either one passes.
        FFmpegDecoder decoder(platform::Url::fromFilePath(path));
        decoder.prepare();
        ADD_FAILURE() << "a text file was prepared";
    } catch (const FFmpegError& e) {
        EXPECT_FALSE(e.errorDescription().empty());
    }
    std::remove(path.c_str());

    try {
        // Here the constructor itself must throw, without waiting for prepare(). The message names
        // the file but not its directory.
        FFmpegDecoder decoder(media("no-such-file.mkv"));
        ADD_FAILURE();
    } catch (const FFmpegError& e) {
        EXPECT_EQ(e.errorDescription(), "File not found: no-such-file.mkv");
    }
}

// A Linux file name is bytes: the decoder opens a name that is not UTF-8 as
// it opens any other, and its media information names the same file.
TEST(FFmpegDecoderMedia, AFileWhoseNameIsNotUtf8IsOpened)
{
    std::string folder = (std::filesystem::temp_directory_path() / "wrapper-names-XXXXXX").string();
    // mkdtemp fills in the X characters in place. ASSERT is used because all later steps write
    // into this folder.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    // The byte FF does not occur in UTF-8. E9 would have to be followed by two continuation bytes,
    // but a full stop comes next, so neither name is valid text.
    for (const char* name : {"bad\xffname.mkv", "latin1 caf\xe9.mkv"}) {
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name;
        std::filesystem::copy_file(media(kClip).path(), path);
        const platform::Url url = platform::Url::fromFilePath(path);
        // Checked before the decoder is involved, so a name changed by the URL type is not blamed
        // on the decoder.
        ASSERT_EQ(url.path(), path);
        try {
            FFmpegDecoder decoder(url);
            decoder.prepare();
            const auto info = decoder.mediaInfo();
            ASSERT_TRUE(info);
            EXPECT_EQ(info->url(), url);
            EXPECT_EQ(info->url().lastPathComponent(), name);
            EXPECT_EQ(info->videoTracks().size(), 1u);
            // No seek comes first: sequential decoding can start directly after prepare().
            decoder.startDecoding();
            EXPECT_TRUE(decoder.getNextFrame());
        } catch (const FFmpegError& e) {
            // Recording the failure instead of letting the exception out lets the second name be
            // tried and the folder be removed.
            ADD_FAILURE() << e.errorDescription();
        }
    }
    std::filesystem::remove_all(folder);
}

// The track description carries the stream's own pixel format and colour
// names, from which the inspector shows bit depth and HDR.
TEST(FFmpegDecoderMedia, VideoTracksDescribeTheirPixelFormatAndColour)
{
    struct Case {
        const char* file;
        const char* pixelFormat;
        bool highBitDepth;
        std::optional<std::string> space, primaries, transfer;
        ColorRange range;
        bool hdr;
    };
    // The first row has ten bits but is not HDR, so bit depth alone must not decide that. A stream
    // that names no colours has to give empty values rather than assumed ones, and an unstated
    // range is unknown, not limited.
    const Case cases[] = {
        {"ff_h264_10bit_full.mkv", "yuv420p10le", true, std::nullopt, std::nullopt, std::nullopt, ColorRange::full,
         false},
        {"insp_hdr.mkv", "yuv420p10le", true, "bt2020nc", "bt2020", "smpte2084", ColorRange::limited, true},
        {kClip, "yuv420p", false, std::nullopt, std::nullopt, std::nullopt, ColorRange::unknown, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        FFmpegDecoder decoder(media(c.file));
        decoder.prepare();
        const auto info = decoder.mediaInfo();
        ASSERT_TRUE(info);
        ASSERT_EQ(info->videoTracks().size(), 1u);
        const FFmpegVideoTrack& video = info->videoTracks()[0];
        EXPECT_EQ(video.pixelFormat(), c.pixelFormat);
        EXPECT_EQ(video.isHighBitDepth(), c.highBitDepth);
        EXPECT_EQ(video.colorSpace(), c.space);
        EXPECT_EQ(video.colorPrimaries(), c.primaries);
        EXPECT_EQ(video.colorTransfer(), c.transfer);
        EXPECT_EQ(video.colorRange(), c.range);
        EXPECT_EQ(video.isHDR(), c.hdr);
    }
}

} // namespace

// Non-square pixels: the track says how its pictures are shown, and every
// picture's buffer carries its pixel aspect.
TEST(FFmpegDecoderMedia, AnamorphicPicturesCarryTheirPixelAspect)
{
    // The square-pixel clip is the control case: its aspect must come out as exactly 1, not as
    // zero or unset.
    for (const auto& [file, pixel] : {std::pair {"ar_pal_wide.mkv", 64.0 / 45.0}, std::pair {kClip, 1.0}}) {
        SCOPED_TRACE(file);
        FFmpegDecoder decoder(media(file));
        decoder.prepare();
        const auto info = decoder.mediaInfo();
        ASSERT_TRUE(info);
        ASSERT_FALSE(info->videoTracks().empty());
        EXPECT_DOUBLE_EQ(info->videoTracks()[0].pixelAspectRatio(), pixel);
        // kClip has its first picture at 0.023 s, so asking for time 0 needs some tolerance. The
        // frame is fetched without startDecoding().
        auto frame = decoder.getFrame(0, 0.1);
        ASSERT_TRUE(frame);
        ASSERT_TRUE(frame->pixelBuffer());
        EXPECT_DOUBLE_EQ(frame->pixelBuffer()->pixelAspectRatio(), pixel);
    }
    FFmpegDecoder wide(media("ar_pal_wide.mkv"));
    wide.prepare();
    // The display aspect combines the picture's shape with the pixel aspect: a 5:4 picture with
    // 64/45 pixels gives 1.25 x 64 / 45 = 16/9.
    EXPECT_NEAR(wide.mediaInfo()->videoTracks()[0].displayAspectRatio(), 16.0 / 9.0, 1e-12);
}
