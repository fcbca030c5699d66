/*
 * Checks the rows, cards, titles and badges that the inspector's section functions build, without
 * creating widgets. Many tests open media in a Fixture, on either the holder or the FFmpeg route,
 * run its queued work to the end and then pass its model to a section function. Others hand a
 * descriptor or a number straight to a card builder or formatter. Items are flattened to text by
 * lines(), so most expectations are exact lists in which order, dividers and left-out rows all
 * count.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "InspectorTestSupport.h"
#include "LumivexFeature/Inspector/Components/InspectorTheme.h"
#include "LumivexFeature/Inspector/InspectorFormatting.h"
#include "LumivexFeature/Inspector/InspectorViewModel.h"
#include "LumivexFeature/Inspector/Sections/SectionContent.h"
#include "LumivexFeature/Models/States/MediaState.h"
#include "LumivexFeature/Theme/Theme.h"
#include "Platform/UI/SystemColors.h"

using namespace LumivexFeature;
using namespace inspector_test;
using QVRMediaHolder::ColorInfo;
using QVRMediaHolder::CoreKey;
using QVRMediaHolder::MediaLocator;

namespace {

// A model with its media state and two executors that run work only when told to, so a test
// decides when background results land. Member order matters: the model is declared last and
// destroyed first, while the executors and the media state it was given still exist. The media
// state belongs to appState as its QObject parent, which deletes it.
struct Fixture {
    QObject appState;
    MediaState* media = new MediaState(&appState);
    platform::ManualExecutor main;
    platform::ManualExecutor background;
    InspectorViewModel model{&appState, media, main, &background};

    // The mode passed is video whatever spec.type says, so the image tests also come through here
    // with an image spec and a video mode.
    void open(const HolderSpec& spec = {})
    {
        media->setHolder(makeHolder(spec), MediaMode::video, spec.seconds);
        settle();
    }
    void openFFmpeg(const ZOZEZizaz::FFmpegMediaInfo& info)
    {
        media->setFFmpegMedia(info.url(), info.duration(), info);
        settle();
    }
    void settle()
    {
        // Work run on one executor may queue more on the other, so both are drained again until a
        // whole pass runs nothing. The sum calls both each time, where || would skip the second
        // whenever the first had work.
        while (main.runAll() + background.runAll() > 0) {
        }
    }
};

// "label=value" for rows, "|" for dividers, "#text" for headings and notes.
template <class Items>
std::vector<std::string> lines(const Items& items)
{
    std::vector<std::string> out;
    for (const auto& item : items) {
        // The visitor is generic, so one helper serves the section items and the card items alike.
        // The branches must be if constexpr, because each reads members the other item types need
        // not have.
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, InspectorRowModel>) {
                    out.push_back(v.label + "=" + v.value + (v.monospaced ? " [mono]" : ""));
                } else if constexpr (std::is_same_v<T, InspectorDividerModel>) {
                    out.push_back("|");
                } else if constexpr (std::is_same_v<T, InspectorHeadingModel> || std::is_same_v<T, InspectorNoteModel>) {
                    out.push_back("#" + v.text);
                } else if constexpr (std::is_same_v<T, InspectorStatusModel>) {
                    out.push_back(v.label + (v.isAvailable ? " available" : " missing"));
                } else if constexpr (std::is_same_v<T, InspectorQualityModel>) {
                    // Only the presence of the indicator is recorded; its level, label and colour
                    // are covered by ConfidenceBands.
                    out.push_back("quality");
                } else {
                    // Whatever type is left must have a title, so a new item type without one
                    // fails to compile here until it gets its own branch.
                    out.push_back("card " + v.title);
                }
            },
            item);
    }
    return out;
}

// Takes the texts only, in display order; tests that care about a badge's colour look at the card
// itself.
std::vector<std::string> badges(const InspectorCardModel& card)
{
    std::vector<std::string> out;
    for (const auto& badge : card.badges) {
        out.push_back(badge.text);
    }
    return out;
}

using Lines = std::vector<std::string>;

} // namespace

// The FFmpeg route has no identifier and no UTI. The UUID row stays with a dash, while the UTI row
// is left out altogether.
TEST(InspectorFileSectionsTest, FFmpegRouteShowsOnlyWhatItKnows)
{
    Fixture f;
    f.openFFmpeg(ffmpegInfo("/Volumes/Media/clip.mkv", 10.5, {ffmpegVideo()}, {}));
    EXPECT_EQ(lines(locationSectionItems(f.model)),
              (Lines{"Type=File Path (FFmpeg)", "Path=/Volumes/Media/clip.mkv [mono]"}));
    EXPECT_EQ(lines(identitySectionItems(f.model)), (Lines{"UUID=- [mono]"}));
    const auto container = lines(containerSectionItems(f.model));
    // Exactly two dividers means three groups of rows, even with facts absent.
    EXPECT_EQ(std::count(container.begin(), container.end(), "|"), 2);
    // Index 3 follows media type, format and extension, the same order ContainerRows spells out.
    EXPECT_EQ(container[3], "Streaming=Not Supported");
    EXPECT_EQ(std::find_if(container.begin(), container.end(), [](auto& l) { return l.rfind("UTI=", 0) == 0; }),
              container.end());
}

// Locality follows the kind of locator, and for a plain URL its scheme: a file URL counts as
// local, an https one as needing the network.
TEST(InspectorFileSectionsTest, LocalityOfLocators)
{
    struct Case {
        MediaLocator locator;
        const char* isLocal;
        const char* network;
    } cases[] = {
        {MediaLocator::securityScopedBookmark(platform::Data{}), "Yes", "No"},
        {MediaLocator::filePath("/a.mov"), "Yes", "No"},
        {MediaLocator::url(platform::Url::fromFilePath("/a.mov")), "Yes", "No"},
        {MediaLocator::url(*platform::Url::fromString("https://example.com/a.mov")), "No", "Yes"},
        {MediaLocator::http(*platform::Url::fromString("https://example.com/a.mov"), false), "No", "Yes"},
        {MediaLocator::s3("b", "k", "r"), "No", "Yes"},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so nothing from the previous locator can remain in the
        // model.
        Fixture f;
        HolderSpec spec;
        spec.locator = c.locator;
        f.open(spec);
        const auto rows = lines(locationSectionItems(f.model));
        // The holder route has four location rows, where the FFmpeg route has two; the assert also
        // guards the indexes below.
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[2], std::string("Is Local=") + c.isLocal);
        EXPECT_EQ(rows[3], std::string("Requires Network=") + c.network);
    }
}

TEST(InspectorFileSectionsTest, ContainerRows)
{
    Fixture f;
    HolderSpec spec;
    // The fraction is chosen to show both roundings: 12.3456 s gives 12.346 in the seconds row,
    // while the timecode row counts whole frames and reads 00:00:12:08.
    spec.seconds = 12.3456;
    spec.uti.reset();
    spec.fileName.reset();
    // No file URL either, so no file name can be derived.
    spec.locator = MediaLocator::securityScopedBookmark(platform::Data{});
    f.open(spec);
    const auto rows = lines(containerSectionItems(f.model));
    const Lines expectedStart{"Media Type=video", "Format=QuickTime", "Extension=mov", "Streaming=Supported", "|",
                              "Duration=00:00:12:08 [mono]", "Duration (s)=12.346", "Timebase=600",
                              "File Size=1 MB", "Bytes=1048576 [mono]", "|"};
    // The fixed start has 11 rows, so at least 15 must exist before the range is copied and rows
    // 11 and 13 are read.
    ASSERT_GE(rows.size(), expectedStart.size() + 4);
    EXPECT_EQ(Lines(rows.begin(), rows.begin() + expectedStart.size()), expectedStart);
    // rfind with position 0 tests for a prefix. The creation date itself is not compared, only
    // that its row comes straight after the divider, where a File Name row would otherwise push it
    // down.
    EXPECT_EQ(rows[expectedStart.size()].rfind("Created=", 0), 0u) << "no File Name row";
    EXPECT_EQ(rows[expectedStart.size() + 2], "Probe Backend=AVFoundation");

    // A zero duration is still a number in the seconds row, 0.000, but has no timecode and shows a
    // dash. This spec keeps the default UTI and file name, so the two rows absent above must
    // appear here.
    Fixture zero;
    HolderSpec none;
    none.seconds = 0;
    none.fileSize.reset();
    zero.open(none);
    const auto zeroRows = lines(containerSectionItems(zero.model));
    EXPECT_NE(std::find(zeroRows.begin(), zeroRows.end(), "Duration (s)=0.000"), zeroRows.end());
    EXPECT_NE(std::find(zeroRows.begin(), zeroRows.end(), "Duration=- [mono]"), zeroRows.end());
    EXPECT_NE(std::find(zeroRows.begin(), zeroRows.end(), "UTI=com.apple.quicktime-movie [mono]"), zeroRows.end());
    EXPECT_NE(std::find(zeroRows.begin(), zeroRows.end(), "File Name=clip.mov"), zeroRows.end());
}

// The normalized duration is the Container row's fact and reads the same, on
// both routes: two decimals would show a 5.005 s movie as 5.00.
TEST(InspectorFileSectionsTest, NormalizedDurationReadsAsTheContainerRow)
{
    // Whole and short values keep three decimals as well, so 10 reads 10.000.
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {{5.005, "5.005"}, {12.3456, "12.346"}, {0.125, "0.125"}, {10, "10.000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        Fixture holder;
        HolderSpec spec;
        spec.seconds = c.seconds;
        holder.open(spec);
        Fixture ffmpeg;
        ffmpeg.openFFmpeg(ffmpegInfo("/m/a.mxf", c.seconds, {ffmpegVideo()}, {}));
        // Both routes go through the same checks, by pointer because the fixtures are to be used
        // in place, not copied.
        for (Fixture* f : {&holder, &ffmpeg}) {
            const auto rows = lines(containerSectionItems(f->model));
            EXPECT_NE(std::find(rows.begin(), rows.end(), std::string("Duration (s)=") + c.text), rows.end());
            // Compared as text, so a key that is numerically equal but written with fewer decimals
            // fails.
            EXPECT_EQ(f->model.coreValue(CoreKey::containerDurationSeconds), c.text);
        }
    }
}

// Only the second part of the id is given. The section then has its UUID row and one hash row, and
// hashes that are not known get no row, unlike the UUID, which keeps its place with a dash.
TEST(InspectorFileSectionsTest, IdentityShowsKnownHashesOnly)
{
    Fixture f;
    HolderSpec spec;
    spec.id = QVRMediaHolder::MediaID(std::nullopt, std::string("ABCDEF0123456789"));
    f.open(spec);
    const auto rows = lines(identitySectionItems(f.model));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], "Bookmark Hash=ABCDEF0123456789 [mono]");
}

TEST(InspectorTimecodeSectionTest, RowsAndNote)
{
    Fixture f;
    HolderSpec spec;
    // The values show the formatting: 29.97002997 is cut to two decimals, 0.95 becomes 95%, and
    // the semicolon before the frames of a drop-frame start is kept as given.
    spec.timecode = QVRMediaHolder::TimecodeExtractionResult{"00:10:00;00", 29.97002997, true, "tmcd", "timecode track 2",
                                                             0.95};
    f.open(spec);
    EXPECT_EQ(lines(timecodeSectionItems(f.model)),
              (Lines{"Start=00:10:00;00 [mono]", "Rate=29.97 fps", "Drop Frame=Yes", "|", "Source Kind=tmcd",
                     "Source=timecode track 2", "Confidence=95%", "quality"}));

    // The FFmpeg route runs the same chain on what libavformat found: an MXF
    // whose container carries 09:59:50:00 shows it, not estimated.
    Fixture mxf;
    // Only the container's timecode is filled in, so the source row must name the container
    // metadata, and the rate has to come from the 25 fps video track.
    ZOZEZizaz::FFmpegStartTimecodes found;
    found.container = "09:59:50:00";
    mxf.openFFmpeg(ZOZEZizaz::FFmpegMediaInfo(platform::Url::fromFilePath("/a.mxf"), 1, "mxf",
                                              {ffmpegVideo("yuv420p", std::nullopt, 25)}, {}, {}, found));
    EXPECT_EQ(lines(timecodeSectionItems(mxf.model)),
              (Lines{"Start=09:59:50:00 [mono]", "Rate=25.00 fps", "Drop Frame=No", "|", "Source Kind=metadata",
                     "Source=container metadata: timecode", "Confidence=80%", "quality"}));
    // Nothing found: the inferred start, as the window shows it.
    Fixture ffmpeg;
    ffmpeg.openFFmpeg(ffmpegInfo("/a.mkv", 1, {ffmpegVideo()}, {}));
    const auto inferredRows = lines(timecodeSectionItems(ffmpeg.model));
    // Guards the indexes 0 and 4 read below.
    ASSERT_GE(inferredRows.size(), 5u);
    EXPECT_EQ(inferredRows[0], "Start=00:00:00:00 [mono]");
    EXPECT_EQ(inferredRows[4], "Source Kind=inferred");
    // Nothing open: the note.
    Fixture none;
    // This fixture never opens anything, so the note stands alone without rows or dividers.
    EXPECT_EQ(lines(timecodeSectionItems(none.model)), (Lines{"#No timecode available"}));

    Fixture inferred;
    // An inferred timecode handed over by the holder is shown like any other, with its own lower
    // confidence.
    spec.timecode = QVRMediaHolder::TimecodeExtractionResult::inferred(25);
    inferred.open(spec);
    const auto rows = lines(timecodeSectionItems(inferred.model));
    EXPECT_EQ(rows[1], "Rate=25.00 fps");
    EXPECT_EQ(rows[2], "Drop Frame=No");
    // The divider takes index 3, so source kind is at 4, source at 5 and confidence at 6.
    EXPECT_EQ(rows[6], "Confidence=30%");
}

// Each band includes its lower end: 0.9 is High, 0.7 Medium and 0.3 Low, while 0.29 already falls
// to Unknown. Negative values and NaN end up in Unknown too; NaN compares false with every
// threshold, so code that tested for the low end first could misplace it.
TEST(InspectorTimecodeSectionTest, ConfidenceBands)
{
    struct Case {
        double confidence;
        int level;
        const char* label;
        QColor color;
    } cases[] = {
        {0.95, 3, "High", InspectorTheme::Colors::success()},
        {0.9, 3, "High", InspectorTheme::Colors::success()},
        {0.8, 2, "Medium", InspectorTheme::Colors::warning()},
        {0.7, 2, "Medium", InspectorTheme::Colors::warning()},
        {0.3, 1, "Low", Theme::Colors::secondaryText()},
        {0.29, 0, "Unknown", Theme::Colors::secondaryText()},
        {-1, 0, "Unknown", Theme::Colors::secondaryText()},
        {std::nan(""), 0, "Unknown", Theme::Colors::secondaryText()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(confidenceLevel(c.confidence), c.level) << c.confidence;
        // Label and colour are looked up from the expected level, not the computed one, so a wrong
        // band fails only the check above. Low and Unknown share a colour and differ by label
        // alone.
        EXPECT_EQ(confidenceLabel(c.level), c.label);
        EXPECT_EQ(confidenceColor(c.level), c.color);
    }
}

TEST(InspectorAnalysisSectionTest, NoteFollowsTheFirstThreeResults)
{
    Fixture f;
    // With nothing open the section still lists its four results as missing, followed by the note.
    EXPECT_EQ(lines(analysisSectionItems(f.model)),
              (Lines{"Waveform missing", "Peak Data missing", "Keyframe Index missing", "Thumbnail Index missing",
                     "#Analysis data will be generated as needed during playback."}));

    // The holder is kept in a variable because its store is filled again after it has been opened.
    const auto holder = makeHolder();
    holder->store()->setThumbnailIndex(QVRMediaHolder::ThumbnailIndex(1.0, {"a.jpg"}, platform::Date(0.0)),
                                       QVRMediaHolder::CacheValidity("1.0", "AVFoundation"));
    f.media->setHolder(holder, MediaMode::video, 10);
    f.settle();
    auto rows = lines(analysisSectionItems(f.model));
    EXPECT_EQ(rows[3], "Thumbnail Index available");
    // Four result rows plus the note.
    EXPECT_EQ(rows.size(), 5u) << "a thumbnail index alone keeps the note";

    holder->store()->setWaveform(QVRMediaHolder::WaveformData(20, {0}, {0}, 1, platform::Date(0.0)),
                                 QVRMediaHolder::CacheValidity("1.0", "AVFoundation"));
    // The waveform went straight into the store, so the model is asked to read it again, and the
    // queued work must run before the rows are built.
    f.model.refreshAnalysisState();
    f.settle();
    rows = lines(analysisSectionItems(f.model));
    EXPECT_EQ(rows[0], "Waveform available");
    // The waveform alone is enough to drop the note, although peak data and keyframes were not
    // stored.
    EXPECT_EQ(rows.size(), 4u);
}

TEST(InspectorVideoSectionTest, CardsComeFromOneSource)
{
    // No media gives a count of zero and no cards, not a placeholder card.
    Fixture none;
    EXPECT_EQ(videoTrackSectionTitle(none.model), "Video Tracks (0)");
    EXPECT_TRUE(videoTrackCards(none.model).empty());

    Fixture ffmpegOnly;
    // Both tracks are built with the same arguments, yet the cards must be numbered 0 and 1.
    ffmpegOnly.openFFmpeg(ffmpegInfo("/a.mkv", 1, {ffmpegVideo(), ffmpegVideo()}, {}));
    EXPECT_EQ(videoTrackSectionTitle(ffmpegOnly.model), "Video Tracks (2)");
    const auto cards = videoTrackCards(ffmpegOnly.model);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].title, "Track 0");
    EXPECT_EQ(cards[1].title, "Track 1");

    Fixture holder;
    HolderSpec spec;
    spec.video = {videoTrack(0), videoTrack(1)};
    holder.open(spec);
    EXPECT_EQ(videoTrackSectionTitle(holder.model), "Video Tracks (2)");
    EXPECT_EQ(videoTrackCards(holder.model)[1].title, "Track 1");
}

TEST(InspectorVideoSectionTest, DescriptorCard)
{
    using namespace QVRMediaHolder;
    // A colour description in which nothing is known.
    const ColorInfo none(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    // The range lasts 6000/600 = 10 s, and 23.976 fps over 10 s is 239.76 frames, shown as 240.
    // Profile, level, display aspect and bitrate are not given, so none of them may get a row.
    const VideoTrackDescriptor bare(0, 0, CodecInfo("avc1", "H.264"), platform::Size{1920, 1080}, std::nullopt,
                                    23.976f, platform::MediaTime(1, 24), false, none,
                                    platform::MediaTimeRange{platform::MediaTime(0, 600), platform::MediaTime(6000, 600)},
                                    600, std::nullopt);
    const auto card = videoTrackCard(bare);
    EXPECT_EQ(card.title, "Track 0");
    EXPECT_TRUE(card.badges.empty());
    // The colour heading stays even with no colour rows under it.
    EXPECT_EQ(lines(card.items), (Lines{"|", "Codec=H.264", "FourCC=avc1 [mono]", "|", "Resolution=1920 x 1080",
                                        "Frame Rate=23.98 fps", "Timescale=600", "Est. Frames=240", "|", "#Color"}));

    const ColorInfo hdr(ColorPrimaries::bt2020, TransferFunction::pq, MatrixCoefficients::bt2020NCL, false, 10,
                        ChromaSubsampling::cs420);
    // Here the optional values are filled in. The range is 1500/600 = 2.5 s, which at 25 fps makes
    // 62.5 frames and rounds up to 63.
    const VideoTrackDescriptor full(3, 3, CodecInfo("hvc1", "HEVC", std::string("Main 10"), std::string("5.1")),
                                    platform::Size{3840, 2160}, 16.0 / 9.0, 25, platform::MediaTime(1, 25), true, hdr,
                                    platform::MediaTimeRange{platform::MediaTime(0, 600), platform::MediaTime(1500, 600)},
                                    90000, 12'500'000.0f);
    const auto fullCard = videoTrackCard(full);
    // HDR comes before VFR; the colour check below relies on VFR being the second badge.
    EXPECT_EQ(badges(fullCard), (Lines{"HDR", "VFR"}));
    EXPECT_EQ(fullCard.badges[1].color, InspectorTheme::Colors::warning());
    EXPECT_EQ(lines(fullCard.items),
              (Lines{"|", "Codec=HEVC", "FourCC=hvc1 [mono]", "Profile=Main 10", "Level=5.1", "|",
                     "Resolution=3840 x 2160", "Display AR=1.778", "Frame Rate=25.00 fps", "Timescale=90000",
                     "Bitrate=12.5 Mbps", "Est. Frames=63", "|", "#Color", "Primaries=bt2020", "Transfer=pq",
                     "Matrix=bt2020_ncl", "Range=Limited", "Bit Depth=10-bit", "Chroma=4:2:0"}));
}

// Anamorphic pictures: the display aspect, and the shape of their pixels.
TEST(InspectorVideoSectionTest, NonSquarePixelsShowTheirPixelAspect)
{
    using namespace QVRMediaHolder;
    // The descriptor gives the display aspect, and the pixel aspect follows by dividing it by
    // width over height: 720x576 is 1.25, and 1.778 / 1.25 = 1.422. For 1920x1080 the quotient is
    // 1, so there is no pixel row.
    struct Case {
        double width;
        double height;
        double display;
        Lines rows;
    };
    for (const Case& c : {Case {720, 576, 16.0 / 9.0, {"Display AR=1.778", "Pixel AR=1.422"}},
                          Case {1440, 1080, 16.0 / 9.0, {"Display AR=1.778", "Pixel AR=1.333"}},
                          Case {720, 480, 4.0 / 3.0, {"Display AR=1.333", "Pixel AR=0.889"}},
                          Case {1920, 1080, 16.0 / 9.0, {"Display AR=1.778"}}}) {
        const VideoTrackDescriptor track(0, 0, CodecInfo("avc1", "H.264"), platform::Size{c.width, c.height}, c.display,
                                         25, platform::MediaTime(1, 25), false,
                                         ColorInfo(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                   std::nullopt),
                                         platform::MediaTimeRange{platform::MediaTime(0, 600), platform::MediaTime(600, 600)},
                                         600, std::nullopt);
        Lines aspect;
        // The leading space in the search text matches both the display and the pixel row, so an
        // unwanted pixel row would show up as an extra entry.
        for (const auto& line : lines(videoTrackCard(track).items))
            if (line.find(" AR=") != std::string::npos)
                aspect.push_back(line);
        EXPECT_EQ(aspect, c.rows) << c.width << "x" << c.height;
    }
}

TEST(InspectorVideoSectionTest, FormattersAtTheirEdges)
{
    // The unit is chosen before rounding: 999,999 is still below a million, so it is divided by
    // 1000 and rounds to 1000 Kbps, not 1.0 Mbps. A float holds whole numbers of this size
    // exactly, so the edge is tested as written.
    struct FloatCase {
        float bits;
        const char* text;
    } floats[] = {{999'999.0f, "1000 Kbps"}, {1'000'000.0f, "1.0 Mbps"}, {12'500'000.0f, "12.5 Mbps"},
                  {999.0f, "999 bps"},       {0.0f, "0 bps"},            {1'000.0f, "1 Kbps"}};
    for (const auto& c : floats) {
        EXPECT_EQ(formatBitrate(c.bits), c.text);
    }
    // The integer overload must switch units at the same edges as the float one.
    struct IntCase {
        std::int64_t bits;
        const char* text;
    } ints[] = {{999'999, "1000 Kbps"}, {1'000'000, "1.0 Mbps"}, {1'000, "1 Kbps"}, {999, "999 bps"}, {128'000, "128 Kbps"}};
    for (const auto& c : ints) {
        EXPECT_EQ(formatBitrate(c.bits), c.text);
    }

    using namespace QVRMediaHolder;
    // Only the rate and the duration vary, the two values the frame count is made from.
    auto track = [](float rate, platform::MediaTime duration) {
        return VideoTrackDescriptor(0, 0, CodecInfo("avc1", "H.264"), platform::Size{2, 2}, std::nullopt, rate,
                                    platform::MediaTime(1, 30), false, ColorInfo::sdrRec709(),
                                    platform::MediaTimeRange{platform::MediaTime(0, 600), duration}, 600, std::nullopt);
    };
    // A zero rate, a negative duration and an indefinite one each give a dash instead of a
    // meaningless count.
    EXPECT_EQ(formatFrameCount(track(0, platform::MediaTime(600, 600))), "-");
    EXPECT_EQ(formatFrameCount(track(30, platform::MediaTime(-600, 600))), "-");
    EXPECT_EQ(formatFrameCount(track(30, platform::MediaTime::indefinite)), "-");
    // 2.5 s at 30 fps is exactly 75. The next case, 239.76 frames, tells rounding from truncation,
    // which would give 239.
    EXPECT_EQ(formatFrameCount(track(30, platform::MediaTime(1500, 600))), "75");
    EXPECT_EQ(formatFrameCount(track(23.976f, platform::MediaTime(6000, 600))), "240");
}

TEST(InspectorVideoSectionTest, FFmpegCard)
{
    auto hdr = ffmpegVideo("yuv420p10le", "smpte2084");
    auto card = ffmpegVideoTrackCard(hdr, 0);
    // The ten bits show as a badge here, with no Bit Depth row in the list below.
    EXPECT_EQ(badges(card), (Lines{"HDR", "10-bit"}));
    EXPECT_EQ(lines(card.items),
              (Lines{"|", "Codec=H.265 / HEVC (High Efficiency Video Coding)", "Short Name=hevc [mono]", "|",
                     "Resolution=3840 x 2160", "Display AR=1.778", "Frame Rate=30.00 fps", "Pixel Format=yuv420p10le [mono]",
                     "Bitrate=20.0 Mbps", "|", "#Color", "Color Space=bt2020nc", "Primaries=bt2020",
                     "Transfer=smpte2084", "Range=Limited", "Chroma=4:2:0"}));

    // No colour names and an unknown range: the named colour rows disappear, but Range stays and
    // says Unknown. Chroma still appears, with the pixel format as its only source, and without a
    // pixel aspect the display aspect is that of the frame, 640 / 360 = 1.778.
    const ZOZEZizaz::FFmpegVideoTrack plain(0, ZOZEZizaz::FFmpegCodec("h264", "H.264", std::string("avc1")), 640, 360,
                                            25, std::nullopt, "yuv420p", true, std::nullopt, std::nullopt,
                                            std::nullopt, ZOZEZizaz::ColorRange::unknown);
    // The track is built with 0 and the card with 4, so the title must come from the position
    // passed in.
    card = ffmpegVideoTrackCard(plain, 4);
    EXPECT_EQ(card.title, "Track 4");
    EXPECT_EQ(badges(card), (Lines{"HW"}));
    EXPECT_EQ(card.badges[0].color, Theme::Colors::controlAccent());
    EXPECT_EQ(lines(card.items), (Lines{"|", "Codec=H.264", "Short Name=h264 [mono]", "FourCC=avc1 [mono]", "|",
                                        "Resolution=640 x 360", "Display AR=1.778", "Frame Rate=25.00 fps", "Pixel Format=yuv420p [mono]",
                                        "|", "#Color", "Range=Unknown", "Chroma=4:2:0"}));
}

TEST(InspectorVideoSectionTest, ScanAndDepthRowsOnlyWhereTheStreamSaysSo)
{
    using platform::media::FieldOrder;
    // The rows are copied out as strings, so the temporary card passed in can go away after the
    // call.
    const auto linesOf = [](const InspectorCardModel& card) { return lines(card.items); };
    const auto has = [](const Lines& all, const std::string& line) {
        return std::find(all.begin(), all.end(), line) != all.end();
    };
    const auto tff = linesOf(ffmpegVideoTrackCard(ffmpegVideo("yuv420p", std::nullopt, 25, 8, FieldOrder::topFieldFirst), 0));
    EXPECT_TRUE(has(tff, "Scan=Interlaced (top field first)"));
    EXPECT_TRUE(has(tff, "Bit Depth=8-bit"));
    // The pixel format implies ten bits, but neither a depth nor a field order is passed, so
    // neither row may appear.
    const auto unstated = linesOf(ffmpegVideoTrackCard(ffmpegVideo("yuv420p10le"), 0));
    for (const auto& line : unstated)
        EXPECT_TRUE(line.rfind("Scan=", 0) != 0 && line.rfind("Bit Depth=", 0) != 0) << line;

    using namespace QVRMediaHolder;
    const VideoTrackDescriptor bff(0, 0, CodecInfo("xd5c", "MPEG-2"), platform::Size{1920, 1080}, std::nullopt, 25,
                                   platform::MediaTime(1, 25), false, ColorInfo::sdrRec709(),
                                   platform::MediaTimeRange{}, 25, std::nullopt, FieldOrder::bottomFieldFirst);
    const auto descriptorLines = linesOf(videoTrackCard(bff));
    const auto frameRate = std::find(descriptorLines.begin(), descriptorLines.end(), "Frame Rate=25.00 fps");
    // Without a match the iterator would be end(), and reading the row after it would be
    // undefined.
    ASSERT_NE(frameRate, descriptorLines.end());
    // Scan belongs directly below the frame rate, so its place is tested along with its text.
    EXPECT_EQ(*(frameRate + 1), "Scan=Interlaced (bottom field first)");

    // Audio follows the same rule: a depth of 24 gives a row, and the default track without one
    // gives none.
    EXPECT_TRUE(has(linesOf(ffmpegAudioTrackCard(ffmpegAudio(2, 48000, std::nullopt, 24), 0)), "Bit Depth=24-bit"));
    for (const auto& line : linesOf(ffmpegAudioTrackCard(ffmpegAudio(), 0)))
        EXPECT_NE(line.rfind("Bit Depth=", 0), 0u) << line;
}

// The FFmpeg route's cards show the display aspect, and the pixel aspect of
// non-square pixels.
TEST(InspectorVideoSectionTest, FFmpegCardsShowTheDisplayAndPixelAspect)
{
    // This route works the other way round from the descriptor cards: the pixel aspect is given
    // and the display aspect is derived. For 720x576 that is 1.25 x 64/45 = 1.778, and for 720x480
    // it is 1.5 x 8/9 = 1.333. Square pixels again get no row of their own.
    struct Case {
        int width;
        int height;
        double pixel;
        Lines rows;
    };
    for (const Case& c : {Case {720, 576, 64.0 / 45.0, {"Display AR=1.778", "Pixel AR=1.422"}},
                          Case {720, 480, 8.0 / 9.0, {"Display AR=1.333", "Pixel AR=0.889"}},
                          Case {1920, 1080, 1.0, {"Display AR=1.778"}}}) {
        ZOZEZizaz::FFmpegVideoTrack track(0, ZOZEZizaz::FFmpegCodec("h264", "H.264", std::string("avc1")), c.width,
                                          c.height, 25, std::nullopt, "yuv420p", false, std::nullopt, std::nullopt,
                                          std::nullopt, ZOZEZizaz::ColorRange::unknown);
        track.setPixelAspectRatio(c.pixel);
        Lines aspect;
        for (const auto& line : lines(ffmpegVideoTrackCard(track, 0).items))
            if (line.find(" AR=") != std::string::npos)
                aspect.push_back(line);
        EXPECT_EQ(aspect, c.rows) << c.width << "x" << c.height;
    }
}

TEST(InspectorAudioSectionTest, CardsAndSources)
{
    Fixture mixed;
    HolderSpec spec;
    spec.audio = {};
    mixed.open(spec);
    EXPECT_EQ(audioTrackSectionTitle(mixed.model), "Audio Tracks (0)");

    Fixture two;
    // Six channels have a layout name, 5.1, while three fall back to a plain count. The language
    // tag becomes an upper-case badge, and a track without a language has no badge.
    spec.audio = {audioTrack(0, 6, std::string("eng")), audioTrack(1, 3)};
    two.open(spec);
    EXPECT_EQ(audioTrackSectionTitle(two.model), "Audio Tracks (2)");
    const auto cards = audioTrackCards(two.model);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(badges(cards[0]), (Lines{"ENG"}));
    EXPECT_TRUE(cards[1].badges.empty());
    // The two spaces after aac are intended: the code is four characters long and ends in a space,
    // and the marker adds its own.
    EXPECT_EQ(lines(cards[0].items), (Lines{"|", "Codec=AAC", "FourCC=aac  [mono]", "|", "Channels=5.1",
                                            "Channel Count=6", "Sample Rate=48.0 kHz", "Bitrate=128 Kbps"}));
    EXPECT_EQ(lines(cards[1].items)[4], "Channels=3 channels");

    using namespace QVRMediaHolder;
    // Uncompressed audio as the opposite case: a bit depth but no bitrate, so one row appears and
    // the other does not.
    const AudioTrackDescriptor pcm(0, 0, CodecInfo("lpcm", "Linear PCM"), 44100, 2, std::nullopt, 24, std::nullopt,
                                   platform::MediaTimeRange{}, std::nullopt);
    EXPECT_EQ(lines(audioTrackCard(pcm).items), (Lines{"|", "Codec=Linear PCM", "FourCC=lpcm [mono]", "|",
                                                       "Channels=Stereo", "Channel Count=2", "Sample Rate=44.1 kHz",
                                                       "Bit Depth=24-bit"}));
}

TEST(InspectorAudioSectionTest, FFmpegCards)
{
    Fixture f;
    f.openFFmpeg(ffmpegInfo("/a.mkv", 1, {}, {ffmpegAudio(6, 48000, std::string("deu")), ffmpegAudio(2, 999)}));
    EXPECT_EQ(audioTrackSectionTitle(f.model), "Audio Tracks (2)");
    const auto cards = audioTrackCards(f.model);
    ASSERT_EQ(cards.size(), 2u);
    // The language badge comes first, then the surround one, which the two-channel track does not
    // get.
    EXPECT_EQ(badges(cards[0]), (Lines{"DEU", "Surround"}));
    EXPECT_TRUE(cards[1].badges.empty());
    EXPECT_EQ(lines(cards[0].items), (Lines{"|", "Codec=Opus (Opus Interactive Audio Codec)", "Short Name=opus [mono]",
                                            "|", "Channel Count=6", "Sample Rate=48.0 kHz"}));
    EXPECT_EQ(lines(cards[1].items)[4], "Channels=stereo");
    // The stereo card has a Channels row at index 4, which the six-channel card lacks, so its
    // sample rate sits at 6 instead of 5.
    EXPECT_EQ(lines(cards[1].items)[6], "Sample Rate=999 Hz");

    // Exactly 1000 Hz already reads in kilohertz; 999 stays in hertz, without decimals.
    struct Rate {
        double hertz;
        const char* text;
    } rates[] = {{48000, "48.0 kHz"}, {44100, "44.1 kHz"}, {1000, "1.0 kHz"}, {999, "999 Hz"}};
    for (const auto& r : rates) {
        EXPECT_EQ(formatSampleRate(r.hertz), r.text);
    }
    EXPECT_EQ(formatSampleRate(48000), "48.0 kHz");
    EXPECT_EQ(formatBitrate(320'000.0f), "320 Kbps");
    EXPECT_EQ(formatBitrate(1'536'000.0f), "1.5 Mbps");
}

TEST(InspectorImageSectionTest, ImageCard)
{
    using namespace QVRMediaHolder;
    // A still image is described as a single video track: its size gives the resolution and its
    // codec name the format. The frame rate of 0 and the empty times must not lead to any rows.
    auto image = [](ColorInfo color, std::optional<std::string> profile) {
        HolderSpec spec;
        spec.type = MediaType::image;
        spec.audio = {};
        spec.video = {VideoTrackDescriptor(0, 0, CodecInfo("jpeg", "JPEG", std::move(profile)),
                                           platform::Size{4032, 3024}, std::nullopt, 0, platform::MediaTime(), false,
                                           std::move(color), platform::MediaTimeRange{}, 600, std::nullopt)};
        return spec;
    };
    Fixture f;
    // Wide primaries alone, with no transfer function, are enough for the HDR badge on an image.
    f.open(image(ColorInfo(ColorPrimaries::bt2020, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
                 std::nullopt));
    auto card = imageCard(f.model);
    EXPECT_EQ(card.title, "Properties");
    EXPECT_EQ(badges(card), (Lines{"HDR"}));
    EXPECT_EQ(lines(card.items),
              (Lines{"|", "Resolution=4032 \u00D7 3024", "Format=JPEG", "|", "#Color", "Primaries=bt2020"}));

    Fixture depth;
    // The reverse case: a known depth and profile without primaries gives both rows and no badge.
    depth.open(image(ColorInfo(std::nullopt, std::nullopt, std::nullopt, std::nullopt, 8, std::nullopt),
                     std::string("Baseline")));
    card = imageCard(depth.model);
    EXPECT_TRUE(card.badges.empty());
    EXPECT_EQ(lines(card.items), (Lines{"|", "Resolution=4032 \u00D7 3024", "Format=JPEG", "Profile=Baseline", "|",
                                        "#Color", "Bit Depth=8-bit"}));

    Fixture empty;
    HolderSpec bare;
    bare.type = MediaType::image;
    bare.video = {};
    bare.audio = {};
    empty.open(bare);
    // An image without tracks still yields a card, holding only its opening divider.
    EXPECT_EQ(lines(imageCard(empty.model).items), (Lines{"|"}));
}

TEST(InspectorCoreSectionTest, FilterAndOrder)
{
    auto raw = [](const std::vector<CoreKey>& keys) {
        Lines out;
        for (CoreKey key : keys) {
            out.emplace_back(key.rawValue());
        }
        return out;
    };
    // No namespace and no search text returns all 28 keys, sorted by their raw text.
    EXPECT_EQ(raw(filteredCoreKeys(std::nullopt, {})),
              (Lines{"core/asset.fingerprint", "core/asset.id", "core/asset.uri", "core/audio.bit_depth",
                     "core/audio.channels", "core/audio.sample_rate_hz", "core/audio.track_count", "core/color.hdr",
                     "core/color.matrix", "core/color.primaries", "core/color.range", "core/color.transfer",
                     "core/container.duration_s", "core/container.format", "core/container.size_bytes",
                     "core/container.track_count", "core/timecode.drop_frame", "core/timecode.rate",
                     "core/timecode.source", "core/timecode.source_kind", "core/timecode.start",
                     "core/video.bit_depth", "core/video.chroma", "core/video.codec", "core/video.fps",
                     "core/video.height", "core/video.scan", "core/video.width"}));
    // The search ignores case and looks anywhere in the key, so it also finds the rate inside
    // sample_rate_hz.
    EXPECT_EQ(raw(filteredCoreKeys(std::nullopt, QStringLiteral("RATE"))),
              (Lines{"core/audio.sample_rate_hz", "core/timecode.rate"}));
    // The search text is not trimmed: with a leading space it matches nothing.
    EXPECT_TRUE(filteredCoreKeys(std::nullopt, QStringLiteral(" rate")).empty());
    // The shared prefix is searched as well, so this finds every key.
    EXPECT_EQ(filteredCoreKeys(std::nullopt, QStringLiteral("core/")).size(), 28u);
    // Namespace and text must both match: channels exists, but under audio.
    EXPECT_TRUE(filteredCoreKeys(std::string("video"), QStringLiteral("channels")).empty());
    EXPECT_EQ(raw(filteredCoreKeys(std::nullopt, QStringLiteral("channels"))), (Lines{"core/audio.channels"}));
    EXPECT_EQ(filteredCoreKeys(std::string("timecode"), {}).size(), 5u);

    Lines chips;
    for (const auto& ns : coreNamespaces()) {
        chips.push_back(namespaceChipTitle(ns).toStdString());
    }
    // The chips have an order of their own, not the alphabetical one of the keys.
    EXPECT_EQ(chips, (Lines{"Asset", "Container", "Video", "Audio", "Timecode", "Color"}));
    EXPECT_EQ(namespaceColor("timecode"), platform::ui::SystemColors::pink());
    // An unknown namespace falls back to gray.
    EXPECT_EQ(namespaceColor("other"), platform::ui::SystemColors::gray());
    // A key without a value is copied with its dash, so the text always has the same form.
    EXPECT_EQ(coreKeyCopyText(CoreKey::assetFingerprint, QStringLiteral("-")), "core/asset.fingerprint: -");
    EXPECT_EQ(coreKeyCopyText(CoreKey::videoWidth, QStringLiteral("1920")), "core/video.width: 1920");
}

TEST(InspectorCoreSectionTest, TitleCountsStoredKeys)
{
    EXPECT_EQ(coreNormalizedTitle(17), "Core Normalized (17)");
    Fixture f;
    f.open();
    const int count = f.model.coreKeyCount();
    // The bounds are loose on purpose of the default spec: it must fill a fair number of keys but
    // not all 28, or the comparison below would not tell stored keys from listed ones.
    EXPECT_GT(count, 10);
    EXPECT_LT(count, 28);
    int shownWithValue = 0;
    for (CoreKey key : filteredCoreKeys(std::nullopt, {})) {
        // The comparison adds 1 or 0. A key with no stored value reads as a dash, so the sum must
        // equal the number shown in the title.
        shownWithValue += f.model.coreValue(key) != "-";
    }
    EXPECT_EQ(shownWithValue, count);
}
