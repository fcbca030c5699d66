/*
 * Checks the media description types on values built by hand: two helpers make a track with common
 * defaults, and the tests compare what the getters derive from it with fixed answers. The first
 * tests cover derived facts such as HDR, bit depth, chroma and codec category. The coding tests
 * then send the same types through the JSON encoder and decoder and look at the text in between.
 * No media file is opened, so the paths serve only as names. Equality of two media infos ignores
 * tracks and metadata, which is why the round trip compares those lists on their own.
 */
#include <gtest/gtest.h>

#include "Platform/Foundation/JSONCoder.h"
#include "ZOZEZizaz/Public/FFmpegMediaInfo.h"

namespace {

using namespace ZOZEZizaz;

// Only the arguments a test cares about need to be given, from the left. The long codec name stays
// "H.264 / AVC" and the index stays 0 whatever is passed, so two tracks in one info share index 0.
FFmpegVideoTrack videoTrack(std::string codec = "h264", int width = 1920, int height = 1080,
                            std::string pixelFormat = "yuv420p", std::optional<std::string> transfer = std::nullopt,
                            std::optional<std::int64_t> bitRate = std::nullopt, bool hardware = true,
                            double rate = 23.976)
{
    // The two empty values before the transfer are the colour space and the primaries. Bit depth
    // and field order are left to the constructor's defaults, which the test for absent optionals
    // relies on.
    return FFmpegVideoTrack(0, FFmpegCodec(std::move(codec), "H.264 / AVC"), width, height, rate, bitRate,
                            std::move(pixelFormat), hardware, std::nullopt, std::nullopt, std::move(transfer),
                            ColorRange::unknown);
}

// Index 1 and AAC are fixed, and bit rate and language stay absent. Without a layout name the
// flags and the description can rest only on the channel count.
FFmpegAudioTrack audioTrack(int channels, std::optional<std::string> layout = std::nullopt, int rate = 48000)
{
    return FFmpegAudioTrack(1, FFmpegCodec("aac", "AAC (Advanced Audio Coding)"), rate, channels, std::move(layout),
                            std::nullopt, std::nullopt);
}

// The description prints only the last path component of this, "clip.mkv".
const platform::Url kUrl = platform::Url::fromFilePath("/media/clip.mkv");

// With no video track the size and the rate are empty rather than zero, so a caller can tell "no
// video" from a track whose rate is 0.
TEST(FFmpegMediaInfo, WithoutVideo)
{
    const FFmpegMediaInfo info(kUrl, 2.5, "matroska,webm", {}, {audioTrack(2)});
    EXPECT_FALSE(info.hasVideo());
    EXPECT_TRUE(info.hasAudio());
    EXPECT_FALSE(info.primaryVideoTrack());
    EXPECT_FALSE(info.videoSize());
    EXPECT_FALSE(info.frameRate());
    EXPECT_FALSE(info.hasHardwareDecodableTrack());
    EXPECT_EQ(info.primaryAudioTrack()->channels(), 2);
}

TEST(FFmpegMediaInfo, PrimaryTrackDecidesSizeAndRate)
{
    // The first track has 25 fps and no hardware decoding, the second 50 fps with it. As each
    // value differs between the two, the checks show which track an answer came from.
    const FFmpegMediaInfo info(kUrl, 10, "matroska,webm",
                               {videoTrack("h264", 1920, 1080, "yuv420p", std::nullopt, std::nullopt, false, 25),
                                videoTrack("hevc", 640, 360, "yuv420p", std::nullopt, std::nullopt, true, 50)},
                               {});
    EXPECT_EQ(info.videoSize(), (platform::Size {1920, 1080}));
    EXPECT_EQ(info.frameRate(), 25.0);
    EXPECT_TRUE(info.hasHardwareDecodableTrack()); // any video track counts
    // The duration is printed with two decimals and the tracks only as counts, so this text cannot
    // tell two files with the same counts apart by their codecs.
    EXPECT_EQ(info.description(),
              "FFmpegMediaInfo(\n    url: clip.mkv,\n    duration: 10.00s,\n    format: matroska,webm,\n"
              "    video: 2 track(s),\n    audio: 0 track(s)\n)");
}

TEST(FFmpegMediaInfo, EqualityComparesUrlDurationAndContainerOnly)
{
    // These two differ in video tracks, audio tracks and metadata and must still be equal. Code
    // that needs to notice a changed track has to compare the lists itself.
    const FFmpegMediaInfo a(kUrl, 2, "avi", {videoTrack()}, {});
    const FFmpegMediaInfo b(kUrl, 2, "avi", {}, {audioTrack(1)}, {{"title", "x"}});
    EXPECT_EQ(a, b);
    // A difference of 0.04 s, one picture at 25 fps, already makes two infos unequal.
    EXPECT_NE(a, FFmpegMediaInfo(kUrl, 2.04, "avi", {}, {}));
    EXPECT_NE(a, FFmpegMediaInfo(kUrl, 2, "mpegts", {}, {}));
    EXPECT_NE(a, FFmpegMediaInfo(platform::Url::fromFilePath("/media/other.mkv"), 2, "avi", {}, {}));
}

TEST(FFmpegVideoTrack, AspectRatioAndDescription)
{
    // A height of 0 would make the floating-point division infinite, so the ratio is defined as 0
    // instead.
    EXPECT_EQ(videoTrack("h264", 1920, 0).aspectRatio(), 0.0);
    EXPECT_DOUBLE_EQ(videoTrack("h264", 1920, 1080).aspectRatio(), 1920.0 / 1080.0);
    // The default rate of 23.976 is rounded to two decimals for display, giving 23.98; the stored
    // rate is unaffected.
    EXPECT_EQ(videoTrack().description(), "h264 1920x1080 @ 23.98fps");
    EXPECT_EQ(videoTrack().size(), (platform::Size {1920, 1080}));
}

TEST(FFmpegVideoTrack, HDRNeedsAnExactTransferName)
{
    // The two accepted names are the PQ and HLG transfer curves. The match is on the whole string,
    // so another letter case or one trailing space already means no HDR, and so does an absent
    // name.
    struct Case {
        std::optional<std::string> transfer;
        bool hdr;
    };
    for (const Case& c : {Case {"smpte2084", true}, Case {"arib-std-b67", true}, Case {"SMPTE2084", false},
                          Case {"smpte2084 ", false}, Case {"bt709", false}, Case {std::nullopt, false}})
        EXPECT_EQ(videoTrack("h264", 8, 8, "yuv420p", c.transfer).isHDR(), c.hdr) << c.transfer.value_or("<none>");
}

TEST(FFmpegVideoTrack, HighBitDepthFollowsThePixelFormatsComponentDepth)
{
    // No bit depth is passed to the track here, so the answer has to come from the format name
    // alone. What counts is bits per component, not per pixel: rgb48le has 16 per component and is
    // high, while rgb565le takes 16 bits for a whole pixel and is not. A name without its
    // byte-order ending, such as yuv420p10, still counts.
    struct Case {
        const char* format;
        bool high;
    };
    for (const Case& c : {Case {"yuv420p10le", true}, Case {"p010le", true}, Case {"yuv444p12le", true},
                          Case {"gray16be", true}, Case {"rgb48le", true}, Case {"yuv420p10", true},
                          Case {"x2rgb10le", true}, Case {"yuv420p", false}, Case {"unknown", false},
                          Case {"nv12", false}, Case {"bgra", false}, Case {"rgb565le", false},
                          // Names with the digits but 8-bit components, and a made-up name with them.
                          Case {"yuv410p", false}, Case {"yuv4160p", false}, Case {"", false}})
        EXPECT_EQ(videoTrack("h264", 8, 8, c.format).isHighBitDepth(), c.high) << c.format;
}

TEST(FFmpegVideoTrack, ChromaFollowsThePixelFormatsChromaPlanes)
{
    // The layout of the planes does not matter: nv12 interleaves its chroma and yuyv422 packs
    // everything together, yet both get a ratio. Only the three common ratios have a name, so
    // yuv411p and yuv410p answer nothing although they do carry chroma.
    struct Case {
        const char* format;
        std::optional<std::string> chroma;
    };
    for (const Case& c : {Case {"yuv420p", "4:2:0"}, Case {"nv12", "4:2:0"}, Case {"yuv420p10le", "4:2:0"},
                          Case {"yuv422p", "4:2:2"}, Case {"yuv422p10le", "4:2:2"}, Case {"yuyv422", "4:2:2"},
                          Case {"yuv444p", "4:4:4"}, Case {"yuv444p12le", "4:4:4"}, Case {"yuvj422p", "4:2:2"},
                          // No chroma planes, planes of other shapes, or nothing known.
                          Case {"rgb24", std::nullopt}, Case {"gbrp10le", std::nullopt}, Case {"gray", std::nullopt},
                          Case {"yuv411p", std::nullopt}, Case {"yuv410p", std::nullopt},
                          Case {"unknown", std::nullopt}, Case {"", std::nullopt}})
        EXPECT_EQ(videoTrack("h264", 8, 8, c.format).chromaSubsampling(), c.chroma) << c.format;
}

TEST(FFmpegCodec, CategoryByExactLowerCasedName)
{
    // The name is lower-cased and then matched as a whole, never by prefix: prores_ks is known,
    // but prores_aw and h264_videotoolbox fall to other. Library names count only where they are
    // listed, so libdav1d is AV1 while libx264 is other.
    struct Case {
        const char* name;
        CodecCategory category;
    };
    for (const Case& c :
         {Case {"h264", CodecCategory::h264}, Case {"H264", CodecCategory::h264}, Case {"AVC1", CodecCategory::h264},
          Case {"avc", CodecCategory::h264}, Case {"HEVC", CodecCategory::hevc}, Case {"h265", CodecCategory::hevc},
          Case {"hvc1", CodecCategory::hevc}, Case {"hev1", CodecCategory::hevc}, Case {"vp8", CodecCategory::vp8},
          Case {"VP9", CodecCategory::vp9}, Case {"av1", CodecCategory::av1}, Case {"libaom-av1", CodecCategory::av1},
          Case {"libdav1d", CodecCategory::av1}, Case {"prores", CodecCategory::prores},
          Case {"prores_ks", CodecCategory::prores}, Case {"prores_aw", CodecCategory::other},
          Case {"dnxhd", CodecCategory::dnxhd}, Case {"DNXHR", CodecCategory::dnxhd},
          Case {"mpeg1video", CodecCategory::mpeg1}, Case {"mpeg2video", CodecCategory::mpeg2},
          Case {"mpeg4", CodecCategory::mpeg4}, Case {"mjpeg", CodecCategory::mjpeg},
          Case {"libx265", CodecCategory::other}, Case {"libx264", CodecCategory::other},
          Case {"h264_videotoolbox", CodecCategory::other}, Case {"", CodecCategory::other}})
        EXPECT_EQ(FFmpegCodec(c.name, "").category(), c.category) << c.name;
    // These codecs code each picture without reference to another one, whereas H.264 pictures may
    // depend on their neighbours.
    EXPECT_TRUE(FFmpegCodec("mjpeg", "").isIntraOnly());
    EXPECT_TRUE(FFmpegCodec("prores", "").isIntraOnly());
    EXPECT_TRUE(FFmpegCodec("dnxhd", "").isIntraOnly());
    EXPECT_FALSE(FFmpegCodec("h264", "").isIntraOnly());
}

TEST(FFmpegAudioTrack, ChannelFlagsAndDescription)
{
    // Six channels without a layout name: surround follows from the count, and the description
    // falls back to "6ch".
    const FFmpegAudioTrack six = audioTrack(6);
    EXPECT_TRUE(six.isSurround());
    EXPECT_FALSE(six.isStereo());
    EXPECT_FALSE(six.isMono());
    EXPECT_EQ(six.description(), "aac 48000Hz 6ch");
    // Count and layout name contradict each other on purpose. Either one is enough to set a flag,
    // so one channel named "stereo" is both mono and stereo, and the description prefers the name
    // to the count.
    const FFmpegAudioTrack odd = audioTrack(1, "stereo");
    EXPECT_TRUE(odd.isMono());
    EXPECT_TRUE(odd.isStereo());
    EXPECT_EQ(odd.description(), "aac 48000Hz stereo");
    EXPECT_EQ(audioTrack(2).description(), "aac 48000Hz 2ch");
    EXPECT_TRUE(audioTrack(3, "mono").isMono());
}

TEST(FFmpegMediaInfoCoding, JSONRoundTripKeepsEveryField)
{
    // Bit depth, scan, pixel shape and sample format travel too.
    FFmpegVideoTrack full(3, FFmpegCodec("hevc", "H.265 / HEVC", "hvc1"), 3840, 2160, 59.94, 25'000'000, "yuv420p10le",
                          true, "bt2020nc", "bt2020", "smpte2084", ColorRange::limited, 10,
                          platform::media::FieldOrder::topFieldFirst);
    // The pixel shape is not a constructor argument and has to be set afterwards. 64/45 has no
    // exact binary form, so it also shows that the number survives being written as text.
    full.setPixelAspectRatio(64.0 / 45.0);
    const FFmpegAudioTrack audio(1, FFmpegCodec("pcm_s24le", "PCM signed 24-bit little-endian"), 48000, 6,
                                 "5.1(side)", 384000, "eng", 24, "s32");
    const FFmpegMediaInfo info(platform::Url::fromFilePath("/media/a b/clip.mkv"), 12.345, "matroska,webm",
                               {full, videoTrack()}, {audio, audioTrack(2)}, {{"title", "Test"}, {"encoder", "x"}});

    const std::string json = platform::coding::JSONEncoder().encodeToString(info);
    const auto back = platform::coding::JSONDecoder().decode<FFmpegMediaInfo>(json);
    // This alone would pass even if all tracks were lost, because it looks only at url, duration
    // and container. The list comparisons below carry the real proof.
    EXPECT_EQ(back, info);
    // The space in the folder name must come back as a space, not in an escaped form.
    EXPECT_EQ(back.url().path(), "/media/a b/clip.mkv");
    EXPECT_EQ(back.videoTracks(), info.videoTracks());
    EXPECT_EQ(back.audioTracks(), info.audioTracks());
    EXPECT_EQ(back.metadata(), info.metadata());
    // Named one by one, these still fail if a field is lost that the tracks' own equality does not
    // look at.
    EXPECT_EQ(back.videoTracks()[0].colorRange(), ColorRange::limited);
    EXPECT_EQ(back.videoTracks()[0].codec().fourCC(), std::optional<std::string>("hvc1"));
    EXPECT_EQ(back.videoTracks()[0].bitDepth(), std::optional<int>(10));
    EXPECT_EQ(back.videoTracks()[0].fieldOrder(), platform::media::FieldOrder::topFieldFirst);
    EXPECT_DOUBLE_EQ(back.videoTracks()[0].pixelAspectRatio(), 64.0 / 45.0);
    EXPECT_EQ(back.audioTracks()[0].bitDepth(), std::optional<int>(24));
    EXPECT_EQ(back.audioTracks()[0].sampleFormat(), std::optional<std::string>("s32"));
    // The raw strings are the stored form. Renaming one would make text written earlier
    // unreadable.
    EXPECT_NE(json.find("\"fieldOrder\":\"interlaced-tff\""), std::string::npos) << json;

    // Keys in declaration order.
    const auto pos = [&](const char* key) { return json.find(std::string("\"") + key + "\""); };
    // The search includes the quotes and takes the first hit, so a key is not mistaken for part of
    // a longer one.
    EXPECT_LT(pos("url"), pos("duration"));
    EXPECT_LT(pos("duration"), pos("containerFormat"));
    EXPECT_LT(pos("containerFormat"), pos("videoTracks"));
    EXPECT_LT(pos("videoTracks"), pos("audioTracks"));
    EXPECT_LT(pos("audioTracks"), pos("metadata"));
}

TEST(FFmpegMediaInfoCoding, AbsentOptionalsAreLeftOut)
{
    const FFmpegVideoTrack bare = videoTrack();
    const std::string json = platform::coding::JSONEncoder().encodeToString(bare);
    // An absent value is left out entirely, not written as null. This includes the field order,
    // which is dropped when it was not given, and fourCC, which belongs to the nested codec object
    // but is found because the whole text is searched.
    for (const char* key : {"bitRate", "colorSpace", "colorPrimaries", "colorTransfer", "fourCC", "bitDepth",
                            "fieldOrder"})
        EXPECT_EQ(json.find(key), std::string::npos) << key << " in " << json;
    // The colour range is the exception: it is written even when unknown.
    EXPECT_NE(json.find("\"colorRange\":\"unknown\""), std::string::npos) << json;
    EXPECT_EQ(platform::coding::JSONDecoder().decode<FFmpegVideoTrack>(json), bare);

    const std::string audioJson = platform::coding::JSONEncoder().encodeToString(audioTrack(2));
    for (const char* key : {"channelLayout", "bitRate", "languageCode", "bitDepth", "sampleFormat"})
        EXPECT_EQ(audioJson.find(key), std::string::npos) << key;
    // A form written before the pixel shape was coded reads as square pixels.
    std::string old = json;
    const auto par = old.find(",\"pixelAspectRatio\"");
    // Without this stop a missing key would pass an end-of-string position to erase, which throws.
    ASSERT_NE(par, std::string::npos) << json;
    // Cuts from the comma before the key up to the next comma or closing brace, so the rest stays
    // valid JSON. The search starts one past the first comma, or it would find that comma again
    // and remove nothing.
    old.erase(par, old.find_first_of(",}", par + 1) - par);
    EXPECT_DOUBLE_EQ(platform::coding::JSONDecoder().decode<FFmpegVideoTrack>(old).pixelAspectRatio(), 1.0);
}

TEST(FFmpegMediaInfoCoding, RejectsUnknownRawValuesAndMissingKeys)
{
    std::string json = platform::coding::JSONEncoder().encodeToString(videoTrack());
    const std::string good = "\"colorRange\":\"unknown\"";
    // "tv" is FFmpeg's own word for limited range, but the stored word is different. An unknown
    // word is an error rather than a silent fall back to unknown.
    std::string tv = json;
    tv.replace(tv.find(good), good.size(), "\"colorRange\":\"tv\"");
    EXPECT_THROW(platform::coding::JSONDecoder().decode<FFmpegVideoTrack>(tv), platform::coding::DecodingError);
    std::string scan = json;
    // Inserting at size minus one puts the new key just before the closing brace. "interlaced" is
    // refused because the stored word also says which field comes first, as in "interlaced-tff".
    scan.insert(scan.size() - 1, ",\"fieldOrder\":\"interlaced\"");
    EXPECT_THROW(platform::coding::JSONDecoder().decode<FFmpegVideoTrack>(scan), platform::coding::DecodingError);

    // A codec needs more than its name. The fourCC may be missing, as the bare track shows, so the
    // required key here is the long name.
    EXPECT_THROW(platform::coding::JSONDecoder().decode<FFmpegCodec>(std::string_view(R"({"name":"h264"})")),
                 platform::coding::DecodingError);
    // Decoding a category is case-sensitive, unlike deriving one from a codec name, where "H264"
    // is accepted.
    EXPECT_THROW(platform::coding::JSONDecoder().decode<CodecCategory>(std::string_view(R"("H264")")),
                 platform::coding::DecodingError);
    // The stored word is "mpeg2", whereas the codec name that leads to this category is
    // "mpeg2video".
    EXPECT_EQ(platform::coding::JSONDecoder().decode<CodecCategory>(std::string_view(R"("mpeg2")")),
              CodecCategory::mpeg2);
    EXPECT_EQ(platform::coding::JSONEncoder().encodeToString(CodecCategory::av1), "\"av1\"");
}

} // namespace
