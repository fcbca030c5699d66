/*
 * Checks which start timecode extractStartTimecode reports for a file and the rate it is counted
 * at. Media info built by hand through infoWith sets the order of the sources and the rate rules,
 * varying one input at a time. Real files then go through FFmpegDecoder, which shows that the info
 * it gathers leads to the same kinds of result. For those, prepare() runs first and the optional
 * mediaInfo() is tested before it is read.
 */
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegStartTimecode.h"
#include "ZOZEZizaz/Public/FFmpegDecoder.h"

using LumivexFeature::extractStartTimecode;
using QVRMediaHolder::TimecodeExtractionResult;
using ZOZEZizaz::FFmpegMediaInfo;
using ZOZEZizaz::FFmpegStartTimecodes;

namespace {

// An absent pictureRate gives info with no video track at all, while 0.0 gives a track whose rate
// is unknown. The tests use both, and both must end at 30.
FFmpegMediaInfo infoWith(FFmpegStartTimecodes found, std::optional<double> pictureRate)
{
    std::vector<ZOZEZizaz::FFmpegVideoTrack> video;
    if (pictureRate)
        video.emplace_back(0, ZOZEZizaz::FFmpegCodec("mpeg2video", "MPEG-2 video"), 320, 240, *pictureRate,
                           std::nullopt, "yuv420p", false, std::nullopt, std::nullopt, std::nullopt,
                           ZOZEZizaz::ColorRange::unknown);
    return FFmpegMediaInfo(platform::Url::fromFilePath("/m/a.mxf"), 2, "mxf", std::move(video), {}, {},
                           std::move(found));
}

// The values are placed by position, so they must stay in the order of the result's fields: start,
// kind and source are all strings, and swapping two of them would still compile.
TimecodeExtractionResult result(std::string start, double rate, bool dropFrame, std::string kind,
                                std::string source, double confidence)
{
    return {std::move(start), rate, dropFrame, std::move(kind), std::move(source), confidence};
}

} // namespace

TEST(FFmpegStartTimecode, TrackThenStreamThenContainerThenInferred)
{
    // Each source has its own hour (10, 11, 12), so the result tells which one was used. The
    // track's rate of 24 differs from the picture rate of 25 for the same reason.
    FFmpegStartTimecodes all;
    all.timecodeTrack = "10:00:00:00";
    all.timecodeTrackID = 2;
    all.timecodeTrackRate = 24.0;
    all.videoStream = "11:00:00:00";
    all.container = "12:00:00:00";
    // The copy keeps the track's ID and its rate of 24. Falling through must drop these too: the
    // expected rate is the picture's 25.
    FFmpegStartTimecodes badTrack = all;
    badTrack.timecodeTrack = "not a timecode";
    FFmpegStartTimecodes containerOnly;
    // A one-digit hour and frame count, with a semicolon before the frames: expected back padded
    // to 09:59:50;00 and marked as drop frame.
    containerOnly.container = "9:59:50;0";
    FFmpegStartTimecodes unreadable;
    // Near misses: one has a leading space, the other only three fields. Neither may be accepted,
    // so the result is the inferred one.
    unreadable.videoStream = " 01:00:00:00";
    unreadable.container = "01:00:00";
    struct Case {
        const char* name;
        FFmpegMediaInfo info;
        TimecodeExtractionResult expected;
    };
    // The rows at 30000.0 / 1001.0 (about 29.97) spell the quotient the same way in input and
    // expectation, so both sides hold the same double.
    const Case cases[] = {
        {"track first, at its own rate", infoWith(all, 25.0),
         result("10:00:00:00", 24.0, false, "tmcd", "timecode track 2", 0.95)},
        {"an unreadable track text falls through", infoWith(badTrack, 25.0),
         result("11:00:00:00", 25.0, false, "metadata", "stream metadata: timecode", 0.8)},
        {"container tag, normalized, drop frame", infoWith(containerOnly, 30000.0 / 1001.0),
         result("09:59:50;00", 30000.0 / 1001.0, true, "metadata", "container metadata: timecode", 0.8)},
        {"container tag without video counts at 30", infoWith(containerOnly, std::nullopt),
         result("09:59:50;00", 30.0, true, "metadata", "container metadata: timecode", 0.8)},
        {"nothing readable", infoWith(unreadable, 25.0), TimecodeExtractionResult::inferred(25.0)},
        {"nothing, no video", infoWith({}, std::nullopt), TimecodeExtractionResult::inferred(30.0)},
        {"nothing, picture rate unknown", infoWith({}, 0.0), TimecodeExtractionResult::inferred(30.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extractStartTimecode(c.info), c.expected);
    }
}

TEST(FFmpegStartTimecode, FilesOnTheFFmpegRouteShowTheTimecodeTheyCarry)
{
    struct Case {
        const char* file;
        const char* start;
        const char* kind;
        double rate;
    };
    // The same start time in three containers: only the mov yields it as a timecode track, the
    // other two as metadata. The last file yields none and gets zero at its picture rate.
    for (const Case& c : {Case{"tc_095950.mxf", "09:59:50:00", "metadata", 25.0},
                          Case{"tc_095950.mkv", "09:59:50:00", "metadata", 25.0},
                          Case{"tc_095950.mov", "09:59:50:00", "tmcd", 25.0},
                          Case{"h264_vorbis.mkv", "00:00:00:00", "inferred", 25.0}}) {
        SCOPED_TRACE(c.file);
        ZOZEZizaz::FFmpegDecoder decoder(platform::Url::fromFilePath(enginetest::mediaPath(c.file)));
        // A failed ASSERT leaves the whole test, so the files after it in the list are not run.
        ASSERT_NO_THROW(decoder.prepare());
        const auto info = decoder.mediaInfo();
        ASSERT_TRUE(info);
        const auto found = extractStartTimecode(*info);
        EXPECT_EQ(found.start, c.start);
        EXPECT_EQ(found.sourceKind, c.kind);
        EXPECT_DOUBLE_EQ(found.rate, c.rate);
    }
}

// An estimated timecode counts at the rate the pictures are timed on: the
// stated picture rate (r_frame_rate) of a screen recording where it is one,
// else the rate of the smallest step between its pictures found when the
// file was read through (Matroska states its average rate); a phone's 30 fps
// jittered a few milliseconds, not the average of its times. Constant-rate
// files keep their average rate.
TEST(FFmpegStartTimecode, VariableRateVideoCountsAtThePicturesRate)
{
    // The tracks are copied, changed and put into new info. No timecodes are passed on, so each
    // result here has to be an inferred one.
    const auto withTiming = [](double average, std::optional<double> stated, platform::MediaTime step) {
        auto info = infoWith({}, average);
        auto tracks = info.videoTracks();
        tracks.front().setPictureTiming(stated, step);
        return FFmpegMediaInfo(info.url(), info.duration(), info.containerFormat(), std::move(tracks), {});
    };
    // The average is 64 / 7, about 9.14 a second, but a 40 ms step means 1000 / 40 = 25, which the
    // stated rate agrees with.
    EXPECT_EQ(extractStartTimecode(withTiming(64.0 / 7, 25.0, platform::MediaTime(40, 1000))),
              TimecodeExtractionResult::inferred(25.0));
    // Here the stated rate only repeats the average, so the 25 can come only from the step.
    EXPECT_EQ(extractStartTimecode(withTiming(64.0 / 7, 64.0 / 7, platform::MediaTime(40, 1000))),
              TimecodeExtractionResult::inferred(25.0));
    EXPECT_EQ(extractStartTimecode(withTiming(25.0, 25.0, platform::MediaTime(40, 1000))),
              TimecodeExtractionResult::inferred(25.0));
    // A timecode tag counts at the pictures' rate too; a timecode track at its own.
    FFmpegStartTimecodes tagged;
    tagged.videoStream = "01:00:00:00";
    auto info = infoWith(tagged, 64.0 / 7);
    auto tracks = info.videoTracks();
    tracks.front().setPictureTiming(std::nullopt, platform::MediaTime(40, 1000));
    // The tag has to be handed over again, as the new info takes nothing else from the old.
    // Without it the estimate would be tested instead of the tag.
    EXPECT_DOUBLE_EQ(extractStartTimecode(FFmpegMediaInfo(info.url(), 14, "matroska", std::move(tracks), {}, {},
                                                          tagged))
                         .rate,
                     25.0);

    struct Case {
        const char* file;
        std::optional<double> rate; // none: the track's average rate
    };
    for (const Case& c : {Case{"tc_screen.mkv", 25.0}, Case{"se_vfr_30_15.mkv", 30.0}, Case{"tc_jitter.mkv", 30.0},
                          Case{"se_numbered_30.mkv", {}}, Case{"h264_vorbis.mkv", {}}}) {
        SCOPED_TRACE(c.file);
        ZOZEZizaz::FFmpegDecoder decoder(platform::Url::fromFilePath(enginetest::mediaPath(c.file)));
        ASSERT_NO_THROW(decoder.prepare());
        const auto found = decoder.mediaInfo();
        // The loop reads front() below, which is undefined on an empty list. value_or evaluates
        // its argument even when a rate is given, so each file needs a video track.
        ASSERT_TRUE(found && !found->videoTracks().empty());
        const auto result = extractStartTimecode(*found);
        EXPECT_EQ(result.sourceKind, "inferred");
        EXPECT_DOUBLE_EQ(result.rate, c.rate.value_or(found->videoTracks().front().frameRate()));
        // Read through when the decoder was prepared.
        EXPECT_TRUE(found->videoTracks().front().smallestPictureStep().isNumeric());
    }
}
