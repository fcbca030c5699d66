/*
 * Finds the start timecode of a media file and the rate it counts at. A timecode track or a
 * metadata entry can supply the start; when neither does, the result starts at zero and is marked
 * as inferred. The text helpers that format, validate and normalize timecode are tested first,
 * then the extraction that builds on such text, and last the choice of rate for estimated
 * timecode. Fake tracks and assets hold the samples, format extensions and metadata in memory, so
 * no media file is opened.
 */
#include <gtest/gtest.h>

#include <map>

#include "Platform/Foundation/Error.h"

#include "QVRMediaHolder/Services/TimecodeExtraction.h"

using namespace QVRMediaHolder;
using namespace QVRMediaHolder::timecode;
using platform::media::FormatDescription;
using platform::media::MetadataItem;

// Without drop frame the text is plain division: 90000 frames at 25 fps are 3600 s, one hour, and
// 86 at 24 fps are 3 s and 14 frames. Twenty-five hours wrap to 01, a negative frame gives zero,
// and so does a rate that rounds to 0, which could not be divided by.
TEST(TimecodeTextTest, FrameNumbersBecomeTimecode)
{
    struct Case {
        std::int64_t frame;
        double rate;
        bool drop;
        const char* text;
    };
    // Drop frame skips two frame numbers in each minute except every tenth. Frame 1799 is
    // 00:00:59;29, and frame 1800 jumps to 00:01:00;02. Ten minutes therefore hold 18000 - 9 * 2 =
    // 17982 frames. Near 60 fps four numbers are skipped each time, so ten minutes hold 36000 - 36
    // = 35964.
    const Case cases[] = {
        {25 * 3600, 25, false, "01:00:00:00"},
        {17982, 30000.0 / 1001, true, "00:10:00;00"},
        {1800, 30000.0 / 1001, true, "00:01:00;02"},
        {1799, 30000.0 / 1001, true, "00:00:59;29"},
        {35964, 60000.0 / 1001, true, "00:10:00;00"},
        {25 * 60, 25, true, "00:01:00;00"}, // drop flag at 25 fps only changes the separator
        {25 * 3600 * 25, 25, false, "01:00:00:00"}, // hours wrap at 24
        {-5, 25, false, "00:00:00:00"},
        {100, 1.0 / 30, false, "00:00:00:00"}, // nearest integer rate is 0
        {86, 24, false, "00:00:03:14"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(frameNumberToTimecode(c.frame, c.rate, c.drop), c.text);
    }
}

TEST(TimecodeTextTest, ValidationAndNormalization)
{
    // Four fields of one or two digits are required, and a semicolon may stand at a separator
    // other than the last. Nothing is trimmed, and digits outside ASCII are refused.
    const std::pair<const char*, bool> validity[] = {
        {"1:2:3:4", true}, {"01:00:00;00", true}, {"01;00:00:00", true}, {" 01:00:00:00", false},
        {"01:00:00", false}, {"001:00:00:00", false}, {"01:00:00:00 ", false}, {"٠١:00:00:00", false},
        {"", false}, {"aa:bb:cc:dd", false},
    };
    for (const auto& [text, valid] : validity) {
        SCOPED_TRACE(text);
        EXPECT_EQ(isValidTimecodeString(text), valid);
    }
    EXPECT_EQ(normalizeTimecodeString("1:2:3:4"), "01:02:03:04");
    EXPECT_EQ(normalizeTimecodeString("10:00:00;00"), "10:00:00;00");
    // A semicolon in the text marks drop frame, and normalizing moves it to its usual place before
    // the frames.
    EXPECT_EQ(normalizeTimecodeString("01;00:00:00"), "01:00:00;00");
    // Normalizing is more lenient than validation: an unreadable field becomes 00, and text
    // without four fields comes back unchanged. A caller that wants bad text refused has to
    // validate it first.
    EXPECT_EQ(normalizeTimecodeString("1:x:3:4"), "01:00:03:04");
    EXPECT_EQ(normalizeTimecodeString("1:2:3"), "1:2:3");
}

namespace {

// Builds the nested dictionary stored under FrameDuration. The rate is timescale divided by value,
// so 1001 and 30000 mean 29.97 fps.
FormatDescription::Extensions frameDuration(std::int64_t value, std::int64_t timescale)
{
    return {{"value", FormatDescription::ExtensionValue(value)},
            {"timescale", FormatDescription::ExtensionValue(timescale)}};
}

// By default a timecode track with a readable format, no extensions and no sample. The ID 2 shows
// up again in the expected source text.
class FakeTrack final : public ProbeTrack {
public:
    platform::media::MediaType type = platform::media::MediaType::timecode;
    std::int32_t id = 2;
    std::uint32_t subType = 0x746D6364;
    std::optional<FormatDescription::Extensions> extensions;
    std::optional<std::vector<std::uint8_t>> sample;
    // The two failures differ in effect: a failed format load gives no track result at all, while
    // a failed sample read still gives one that starts at zero.
    bool failFormats = false;
    bool failReader = false;
    // Mutable because reading is const in the interface. It is raised before the possible throw,
    // so failed reads count as well.
    mutable int samplesRead = 0;

    platform::media::MediaType mediaType() const override { return type; }
    std::int32_t trackID() const override { return id; }
    VideoProperties loadVideoProperties() const override { return {}; }
    std::vector<platform::media::AssetTrackSegment> loadSegments() const override { return {}; }
    AudioProperties loadAudioProperties() const override { return {}; }
    std::optional<std::string> loadLanguageCode() const override { return std::nullopt; }
    FormatDescriptions loadFormatDescriptions() const override
    {
        if (failFormats) {
            throw platform::PlatformError("Test", 1);
        }
        auto fd = std::make_shared<FormatDescription>();
        fd->mediaSubType = subType;
        fd->extensions = extensions;
        return {fd};
    }
    std::optional<std::vector<std::uint8_t>> readFirstSample() const override
    {
        ++samplesRead;
        if (failReader) {
            throw platform::PlatformError("Test", 2);
        }
        return sample;
    }
};

class FakeAsset final : public ProbeAsset {
public:
    std::vector<MetadataItem> common;
    std::map<std::string, std::vector<MetadataItem>> formats;
    // Kept beside the map because a std::map iterates by key, while the search must follow the
    // order of this list. A name listed here needs an entry in the map, or at() throws, unless it
    // is the failing format.
    std::vector<std::string> formatOrder;
    std::string failingFormat;

    Properties loadProperties() const override { return {}; }
    std::vector<MetadataItem> loadCommonMetadata() const override { return common; }
    std::vector<std::string> loadAvailableMetadataFormats() const override { return formatOrder; }
    std::vector<MetadataItem> loadMetadata(const std::string& format) const override
    {
        if (format == failingFormat) {
            throw platform::PlatformError("Test", 3);
        }
        return formats.at(format);
    }
};

// Writes the highest byte first, so 90000 in 4 bytes becomes 00 01 5F 90. The cast to unsigned
// makes shifting a negative value well defined, and -1 becomes all FF bytes. At most 8 bytes may
// be asked for, as a 64-bit value cannot be shifted further.
std::vector<std::uint8_t> bigEndian(std::int64_t value, int bytes)
{
    std::vector<std::uint8_t> out;
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
    }
    return out;
}

// Items from format metadata pass no common key and are found by their identifier instead.
MetadataItem item(std::optional<std::string> commonKey, std::string identifier, std::optional<std::string> value)
{
    return MetadataItem {commonKey.value_or(""), commonKey, std::move(identifier), "", std::move(value)};
}

} // namespace

TEST(TimecodeExtractionTest, TimecodeTrackRules)
{
    struct Case {
        const char* name;
        std::uint32_t subType;
        std::optional<FormatDescription::Extensions> extensions;
        std::optional<std::vector<std::uint8_t>> sample;
        bool failReader;
        // Empty means the track must be refused outright. Rate and drop are then not compared, and
        // the test goes on to the next row.
        std::optional<std::string> start; // nothing: no track result
        double rate;
        bool drop;
    };
    // A flags value of 1 marks drop frame. The 25 fps set below has no flags, which counts as not
    // drop.
    const FormatDescription::Extensions df2997 {
        {"FrameDuration", FormatDescription::ExtensionValue(frameDuration(1001, 30000))},
        {"TimeCodeFlags", FormatDescription::ExtensionValue(std::int64_t {1})}};
    const FormatDescription::Extensions fps25 {
        {"FrameDuration", FormatDescription::ExtensionValue(frameDuration(1, 25))}};
    // Frame 90000 at 25 fps is one hour. The padded sample starts with 00 01 5F 90, which is
    // 90000; reading all 8 bytes would give a wholly different frame. The row with -1 needs a
    // signed 32-bit read, since as unsigned it would be a large positive frame instead of being
    // held at zero. Samples that are absent, too short or fail to load give a zero start but keep
    // the rate of the format.
    const Case cases[] = {
        {"25 fps", 0x746D6364, fps25, bigEndian(90000, 4), false, "01:00:00:00", 25, false},
        {"29.97 drop frame", 0x746D6364, df2997, bigEndian(17982, 4), false, "00:10:00;00", 30000.0 / 1001, true},
        {"no frame duration is 30, no flags is not drop", 0x746D6364, std::nullopt, bigEndian(30, 4), false,
         "00:00:01:00", 30, false},
        {"unreadable sample still a track result", 0x746D6364, fps25, std::nullopt, false, "00:00:00:00", 25, false},
        {"short sample", 0x746D6364, fps25, std::vector<std::uint8_t> {0, 1}, false, "00:00:00:00", 25, false},
        {"reader failure", 0x746D6364, fps25, bigEndian(90000, 4), true, "00:00:00:00", 25, false},
        {"negative 32-bit frame", 0x746D6364, fps25, bigEndian(-1, 4), false, "00:00:00:00", 25, false},
        // A 4-byte counter padded to 8 bytes is still read as 4 bytes.
        {"tmcd width from the format", 0x746D6364, fps25,
         std::vector<std::uint8_t> {0x00, 0x01, 0x5F, 0x90, 0xDE, 0xAD, 0xBE, 0xEF}, false, "01:00:00:00", 25, false},
        {"tc64 reads 8 bytes", 0x74633634, fps25, bigEndian(90000, 8), false, "01:00:00:00", 25, false},
        {"tc64 with 4 bytes is too short", 0x74633634, fps25, bigEndian(90000, 4), false, "00:00:00:00", 25, false},
        {"other subtype", 0x61766331, fps25, bigEndian(90000, 4), false, std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto track = std::make_shared<FakeTrack>();
        track->subType = c.subType;
        track->extensions = c.extensions;
        track->sample = c.sample;
        track->failReader = c.failReader;
        const auto result = extractFromTimecodeTrack({track});
        if (!c.start) {
            EXPECT_FALSE(result);
            continue;
        }
        ASSERT_TRUE(result);
        EXPECT_EQ(result->start, *c.start);
        EXPECT_DOUBLE_EQ(result->rate, c.rate);
        EXPECT_EQ(result->dropFrame, c.drop);
        EXPECT_EQ(result->sourceKind, "tmcd");
        // Names the track by its ID, not by its position, which is 0 here.
        EXPECT_EQ(result->source, "timecode track 2");
        // The confidence stays the same for rows whose sample could not be read: the format alone
        // is enough for a track result.
        EXPECT_EQ(result->confidence, 0.95);
    }
}

TEST(TimecodeExtractionTest, OnlyTheFirstTimecodeTrackIsExamined)
{
    // The first track's format load throws, and the error must not leave extractTimecode. The
    // second track is usable, frame 25 at the default 30 fps would read 00:00:00:25, so an
    // inferred result with no sample read shows that it was passed over.
    auto first = std::make_shared<FakeTrack>();
    first->failFormats = true;
    auto second = std::make_shared<FakeTrack>();
    second->sample = bigEndian(25, 4);
    FakeAsset asset;
    const auto result = extractTimecode(asset, {first, second}, 25.0f);
    EXPECT_EQ(result.sourceKind, "inferred");
    EXPECT_EQ(second->samplesRead, 0);
}

TEST(TimecodeExtractionTest, MetadataSearchOrderAndRules)
{
    {
        FakeAsset asset;
        // The first value is valid but sits under the wrong key, and the second has a leading
        // space and fails validation. A rejected value does not end the search, so the third is
        // taken and padded to two digits.
        asset.common = {item("title", "container/title", "01:00:00:00"),
                        item("StartTimecode", "container/StartTimecode", " 01:00:00:00"),
                        item("startTimeCode", "container/startTimeCode", "1:2:3:4")};
        const auto r = extractTimecode(asset, {}, 25.0f);
        EXPECT_EQ(r.start, "01:02:03:04");
        // Metadata text carries no rate, and the 25 passed in is not used for it: the result
        // counts at 30.
        EXPECT_EQ(r.rate, 30.0);
        EXPECT_FALSE(r.dropFrame);
        EXPECT_EQ(r.source, "common metadata: startTimeCode");
        EXPECT_EQ(r.confidence, 0.8);
    }
    {
        FakeAsset asset;
        asset.formatOrder = {"stream.0", "stream.1"};
        asset.formats["stream.0"] = {item(std::nullopt, "stream.0/title", "x")};
        asset.formats["stream.1"] = {item(std::nullopt, "stream.1/timecode", "01;00:00:00")};
        // The first format has no timecode, so the search moves on. The semicolon in the value
        // sets drop frame and moves to the end.
        const auto r = extractTimecode(asset, {}, 25.0f);
        EXPECT_EQ(r.start, "01:00:00;00");
        EXPECT_TRUE(r.dropFrame);
        EXPECT_EQ(r.sourceKind, "metadata");
        EXPECT_EQ(r.source, "format metadata: stream.1");
    }
    {
        // A failing format load ends the whole search.
        FakeAsset asset;
        // The broken format is listed first, so the valid timecode in the second one must stay
        // unused. The result is inferred at the rate passed in.
        asset.formatOrder = {"bad", "good"};
        asset.failingFormat = "bad";
        asset.formats["good"] = {item(std::nullopt, "good/timecode", "01:00:00:00")};
        const auto r = extractTimecode(asset, {}, 23.976f);
        EXPECT_EQ(r.sourceKind, "inferred");
        // The float 23.976f is not the double 23.976, so the expected value has to be widened from
        // the float in the same way.
        EXPECT_EQ(r.rate, static_cast<double>(23.976f));
        EXPECT_EQ(r.start, "00:00:00:00");
        EXPECT_EQ(r.confidence, 0.3);
    }
    FakeAsset none;
    // A nominal rate of zero is no rate to count at, so 30 takes its place.
    EXPECT_EQ(extractTimecode(none, {}, 0.0f).rate, 30.0);
}

// The rate an estimated timecode counts at: the nominal rate of a
// constant-rate video, the rate of its pictures for one with stretches
// without pictures.
TEST(PictureTimingRateTest, VariableRateVideoCountsAtThePicturesRate)
{
    using platform::MediaTime;
    struct Case {
        const char* name;
        double nominal;
        // The frame rate the file itself declares, empty when it declares none. It may be the
        // average, the picture rate or the field rate, so it cannot be trusted alone.
        std::optional<double> stated;
        // The smallest gap between two pictures. Its inverse is the fastest rate they come at:
        // 512/12800 s is 1/25 s, so 25 fps.
        MediaTime step;
        double rate;
    };
    // Millisecond steps are rounded and must be matched to a standard rate: 33 ms is 30.3 fps and
    // means 30, 16 ms is 62.5 fps and means 60. A jittered step says little: 2421/90000 s is 26.9
    // ms or about 37 fps, so the average 30.0424 picks 30 instead. With a nominal rate of 25, a
    // step of 1/50 s from separately timed fields must not double the rate. A nominal rate of 0
    // stays 0.
    const Case cases[] = {
        // Screen recordings: pictures at 25 fps where the screen changed.
        {"MP4, smallest step 1/25 s", 64.0 / 7, std::nullopt, MediaTime(512, 12800), 25},
        {"Matroska, the stated rate is the average", 64.0 / 7, 64.0 / 7, MediaTime(40, 1000), 25},
        {"stated 25, as FLV states it", 64.0 / 7, 25, MediaTime(40, 1000), 25},
        {"stated 25, smallest step unknown", 64.0 / 7, 25, MediaTime::invalid, 25},
        {"30 fps stretches, in milliseconds", 25, std::nullopt, MediaTime(33, 1000), 30},
        {"60 fps stretches, in milliseconds", 20, std::nullopt, MediaTime(16, 1000), 60},
        {"29.97 fps stretches, in 1/30000 s", 12, std::nullopt, MediaTime(1001, 30000), 30000.0 / 1001},
        // Matroska's millisecond times copied into MP4 keep their rounding
        // in the finer timescale: 33 ms as 528/16000 s, 16 ms as 256/16000 s.
        {"MP4 copy of a Matroska screen recording", 409600.0 / 31999, std::nullopt, MediaTime(528, 16000), 30},
        {"60 fps stretches, copied from milliseconds", 20, std::nullopt, MediaTime(256, 16000), 60},
        {"a stated rate its pictures come closer than", 9, 25, MediaTime(1, 60), 60},
        // Constant rates keep their nominal rate.
        {"25 fps", 25, 25, MediaTime(1, 25), 25},
        {"29.97 fps", 30000.0 / 1001, 30000.0 / 1001, MediaTime(1001, 30000), 30000.0 / 1001},
        {"29.97 fps in milliseconds", 30000.0 / 1001, 30000.0 / 1001, MediaTime(33, 1000), 30000.0 / 1001},
        {"59.94 fps in milliseconds", 60000.0 / 1001, 60000.0 / 1001, MediaTime(16, 1000), 60000.0 / 1001},
        {"interlaced, the field rate stated", 25, 50, MediaTime(1, 25), 25},
        {"interlaced, fields timed one by one", 25, std::nullopt, MediaTime(1, 50), 25},
        {"nominal a little off the stated rate", 29.9, 30, MediaTime(1, 30), 29.9},
        // Jittered times (a phone's): the standard rate their average lies near.
        {"phone, 90 kHz", 30.0424, std::nullopt, MediaTime(2421, 90000), 30},
        {"phone in Matroska", 30.0424, 30.0424, MediaTime(27, 1000), 30},
        {"phone, stated 30", 30.0424, 30, MediaTime(2421, 90000), 30},
        {"phone at 29.97", 29.94, std::nullopt, MediaTime(2421, 90000), 30000.0 / 1001},
        {"phone at 60 fps, a step near 1/100 s", 60.05, std::nullopt, MediaTime(865, 90000), 60},
        {"jittered, near no standard rate", 27, std::nullopt, MediaTime(2421, 90000), 27},
        {"one short step in a constant 25 fps", 25, std::nullopt, MediaTime(1, 90000), 25},
        // Nothing usable.
        {"a stated rate far past any picture rate", 10, 1000, MediaTime(1, 1000), 10},
        {"one picture every 15 s", 1.0 / 15, std::nullopt, MediaTime(15, 1), 1.0 / 15},
        {"no nominal rate", 0, 25, MediaTime(1, 25), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison allows just a few units in the last place, so 30.0424 must become exactly
        // 30, and 29.97 is not accepted for 30000/1001.
        EXPECT_DOUBLE_EQ(pictureTimingRate(c.nominal, c.stated, c.step), c.rate);
    }
}
