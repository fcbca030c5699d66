/*
 * Checks the tracks, times, metadata, format descriptions and errors that Asset reports for sample
 * media files. One test compares them with ffprobe output saved as JSON beside the media, and the
 * others use values written into the test. Each test builds its assets with Asset::make and then
 * queries them, which brings about the load, either implicitly through a getter or by calling
 * load(). Two tests write temporary files into the media directory, so it must be writable, and
 * remove them at the end. One of these also measures a read counter shared by all assets, so it
 * works with differences instead of absolute counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Media/Asset.h"
#include "Platform/Media/MediaError.h"

using platform::MediaTime;
using platform::MediaTimeRange;
using platform::PlatformError;
using platform::media::Asset;
using platform::media::AssetTrack;
using platform::media::FormatDescription;
using platform::media::MediaType;

namespace {

// The directory comes from a macro set by the build. The path is only joined, not checked, so a
// name with no file behind it can be used to test failures.
std::string media(const std::string& name)
{
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

// Reads a saved report, so ffprobe itself is not run: mf_tc25.mov is paired with
// mf_tc25.mov.ffprobe.json. If the report is missing, the stream is empty and parse throws, which
// fails the test.
nlohmann::json probeOf(const std::string& name)
{
    std::ifstream in(media(name + ".ffprobe.json"));
    return nlohmann::json::parse(in);
}

// Maps ffprobe's codec_type to the type the asset should report. A data stream needs a second
// look: with the tag tmcd it counts as timecode, with another tag or none as metadata.
MediaType typeOf(const nlohmann::json& stream)
{
    const std::string t = stream.at("codec_type");
    if (t == "video")
        return MediaType::video;
    if (t == "audio")
        return MediaType::audio;
    if (t == "subtitle")
        return MediaType::text;
    if (t == "data")
        return stream.value("codec_tag_string", "") == "tmcd" ? MediaType::timecode : MediaType::metadata;
    return MediaType::unknown;
}

// Turns ffprobe's fraction text into a number: "30000/1001" gives about 29.97, and "25" without a
// slash is divided by 1. "0/0" gives 0, where a plain division would give NaN and fail every
// comparison.
double rational(const std::string& text)
{
    const auto slash = text.find('/');
    const double n = std::stod(text.substr(0, slash));
    const double d = slash == std::string::npos ? 1.0 : std::stod(text.substr(slash + 1));
    return d == 0 ? 0 : n / d;
}

} // namespace

// The tracks and their main properties agree with what ffprobe reports for
// the same files.
TEST(AssetTest, TracksMatchFFprobe)
{
    for (const char* name : {"mf_tc25.mov", "mf_tc2997df.mp4", "mf_two_video.mov", "mf_two_audio.mov",
                             "mf_cover.mp3", "mf_edit_list.mov", "mf_rot90.mp4"}) {
        SCOPED_TRACE(name);
        const auto probe = probeOf(name);
        auto asset = Asset::make(media(name));
        ASSERT_TRUE(asset->isReadable());
        EXPECT_TRUE(asset->isPlayable());

        // Attached pictures are dropped because the asset does not list them as tracks. What
        // remains is paired with the tracks by position, so both lists must keep the file's stream
        // order.
        std::vector<nlohmann::json> streams;
        for (const auto& s : probe.at("streams"))
            if (s.at("disposition").value("attached_pic", 0) == 0)
                streams.push_back(s);
        const auto tracks = asset->tracks();
        // Stops the test on a mismatch, since the loop below uses one index for both lists.
        ASSERT_EQ(tracks.size(), streams.size());
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const auto& s = streams[i];
            const auto& t = *tracks[i];
            SCOPED_TRACE(i);
            // Compared with ffprobe's own index and not with i, because the two can differ once a
            // picture stream has been left out.
            EXPECT_EQ(t.streamIndex(), s.at("index").get<int>());
            EXPECT_EQ(t.mediaType(), typeOf(s));
            if (t.mediaType() == MediaType::video) {
                EXPECT_EQ(t.naturalSize().width, s.at("width").get<double>());
                EXPECT_EQ(t.naturalSize().height, s.at("height").get<double>());
                EXPECT_NEAR(t.nominalFrameRate(), rational(s.at("avg_frame_rate")), 1e-3);
            }
            // A stream without a language tag must give an empty optional, not a default code.
            if (s.contains("tags") && s.at("tags").contains("language"))
                EXPECT_EQ(t.languageCode(), s.at("tags").at("language").get<std::string>());
            else
                EXPECT_FALSE(t.languageCode().has_value());
            if (s.contains("duration")) {
                EXPECT_NEAR(t.timeRange().duration.seconds(), std::stod(s.at("duration").get<std::string>()), 1e-3);
            }
            if (s.contains("start_time")) {
                // ffprobe gives start times on the file's own clock, while tracks count from the
                // start of the file. With a format start of 10.0 and a stream start of 10.08, the
                // track must start at 0.08.
                const double formatStart = std::stod(probe.at("format").at("start_time").get<std::string>());
                EXPECT_NEAR(t.timeRange().start.seconds(),
                            std::stod(s.at("start_time").get<std::string>()) - formatStart, 1e-3);
            }
            ASSERT_EQ(t.formatDescriptions().size(), 1u);
            if (t.mediaType() == MediaType::audio) {
                const auto& abd = t.formatDescriptions()[0]->audioBasicDescription;
                ASSERT_TRUE(abd.has_value());
                EXPECT_EQ(abd->sampleRate, std::stod(s.at("sample_rate").get<std::string>()));
                EXPECT_EQ(abd->channelCount, s.at("channels").get<unsigned>());
            }
        }
        EXPECT_NEAR(asset->duration().seconds(), std::stod(probe.at("format").at("duration").get<std::string>()),
                    2e-3);
    }
}

TEST(AssetTest, FourCharacterCodesOfCodecs)
{
    // The code is the full four characters, so shorter names are padded: "aac " ends in a space
    // that the comparison needs.
    struct Case {
        const char* file;
        MediaType type;
        const char* code;
    };
    const Case cases[] = {
        {"mf_gop.mp4", MediaType::video, "avc1"},    {"mf_hevc.mov", MediaType::video, "hvc1"},
        {"mf_prores.mov", MediaType::video, "apcn"}, {"mf_vp9.mp4", MediaType::video, "vp09"},
        {"mf_tone.m4a", MediaType::audio, "aac "},   {"mf_cover.mp3", MediaType::audio, ".mp3"},
        {"mf_tone.wav", MediaType::audio, "lpcm"},   {"mf_tone.aiff", MediaType::audio, "lpcm"},
        {"mf_tone.caf", MediaType::audio, "lpcm"},   {"mf_tc25.mov", MediaType::timecode, "tmcd"},
        {"rate_2997.mkv", MediaType::video, "avc1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto asset = Asset::make(media(c.file));
        // Asks for tracks of the case's type only, so tracks[0] is the first of that type and not
        // necessarily the first in the file.
        const auto tracks = asset->tracks(c.type);
        ASSERT_FALSE(tracks.empty());
        ASSERT_FALSE(tracks[0]->formatDescriptions().empty());
        const auto& fd = *tracks[0]->formatDescriptions()[0];
        EXPECT_EQ(fd.mediaSubTypeString(), c.code);
        // Checks the numeric form as well as the text form above, so the two conversions have to
        // agree.
        EXPECT_EQ(fd.mediaSubType, FormatDescription::fourCC(c.code));
        if (c.type == MediaType::video) {
            EXPECT_GT(fd.dimensions.width, 0);
            EXPECT_TRUE(fd.extensions.has_value());
        }
    }
}

TEST(AssetTest, TimecodeTracksCarryFrameDurationAndFlags)
{
    // value over timescale is the length of one frame in seconds: 1001/30000 is about 0.0334.
    struct Case {
        const char* file;
        std::int64_t value;
        std::int64_t timescale;
        std::int64_t flags;
    };
    for (const Case& c : {Case {"mf_tc25.mov", 1, 25, 0}, Case {"mf_tc2997df.mp4", 1001, 30000, 1}}) {
        SCOPED_TRACE(c.file);
        auto asset = Asset::make(media(c.file));
        const auto tc = asset->tracks(MediaType::timecode);
        ASSERT_EQ(tc.size(), 1u);
        const auto& fd = *tc[0]->formatDescriptions().at(0);
        EXPECT_EQ(fd.mediaSubTypeString(), "tmcd");
        EXPECT_EQ(fd.mediaType, FormatDescription::mediaTypeTimeCode);
        // extension() gives a null pointer for a missing key, and asDictionary() for a value of
        // another kind. Both are asserted before the lookups below dereference them.
        const auto* duration = fd.extension("FrameDuration");
        ASSERT_NE(duration, nullptr);
        ASSERT_NE(duration->asDictionary(), nullptr);
        // The writer picks its own time scale; the duration is what counts.
        const std::int64_t value = *duration->asDictionary()->at("value").asInteger();
        const std::int64_t timescale = *duration->asDictionary()->at("timescale").asInteger();
        // Times are compared as amounts, so 512/12800 would match 1/25.
        EXPECT_EQ(MediaTime(value, static_cast<std::int32_t>(timescale)),
                  MediaTime(c.value, static_cast<std::int32_t>(c.timescale)));
        const auto* flags = fd.extension("TimeCodeFlags");
        ASSERT_NE(flags, nullptr);
        // Only the lowest bit is compared; the other flag bits may hold anything.
        EXPECT_EQ(*flags->asInteger() & 1, c.flags);
    }
}

TEST(AssetTest, MetadataFromContainerAndStreams)
{
    auto tagged = Asset::make(media("mf_start_tag.mp4"));
    // The checks in the loop run only on a match, so an empty list would pass unnoticed. The flag
    // makes a missing item a failure.
    bool found = false;
    for (const auto& item : tagged->commonMetadata())
        if (item.commonKey == "StartTimecode") {
            found = true;
            EXPECT_EQ(item.stringValue, "01:02:03:04");
            EXPECT_EQ(item.identifier, "container/StartTimecode");
        }
    EXPECT_TRUE(found);

    // The timecode tag FFmpeg puts on the tmcd stream is an item of that
    // stream's metadata format.
    auto tc = Asset::make(media("mf_tc25.mov"));
    const auto formats = tc->availableMetadataFormats();
    bool streamTimecode = false;
    // The formats are searched because the test does not fix the full name of the stream's format.
    // rfind with position 0 tests for the prefix "stream." without scanning the rest of the name.
    for (const auto& format : formats)
        for (const auto& item : tc->metadata(format))
            if (item.key == "timecode" && format.rfind("stream.", 0) == 0) {
                streamTimecode = true;
                EXPECT_EQ(item.stringValue, "01:00:00:00");
                EXPECT_FALSE(item.commonKey.has_value());
            }
    EXPECT_TRUE(streamTimecode);
    // An unknown format gives an empty list and does not throw.
    EXPECT_TRUE(tc->metadata("no such format").empty());

    // Cover art is neither a track nor a reason to be unplayable.
    auto mp3 = Asset::make(media("mf_cover.mp3"));
    ASSERT_EQ(mp3->tracks().size(), 1u);
    EXPECT_EQ(mp3->tracks()[0]->mediaType(), MediaType::audio);
    bool title = false;
    for (const auto& item : mp3->commonMetadata())
        title = title || (item.key == "title" && item.stringValue == "Cover Tone");
    EXPECT_TRUE(title);
}

// The edit list gives two segments on the track's timeline: nothing from 0 to 0.5 s, then one
// second of media from 0.5 to 1.5 s. That second is taken from 0.08 s (1024/12800) to 1.08 s of
// the media.
TEST(AssetTest, EditListBecomesSegments)
{
    auto asset = Asset::make(media("mf_edit_list.mov"));
    const auto video = asset->tracks(MediaType::video);
    ASSERT_EQ(video.size(), 1u);
    const auto& segments = video[0]->segments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_TRUE(segments[0].isEmpty);
    // An empty segment shows no media, so its source range is invalid instead of zero.
    EXPECT_FALSE(segments[0].timeMapping.source.isValid());
    EXPECT_EQ(segments[0].timeMapping.target.start, MediaTime::zero);
    EXPECT_EQ(segments[0].timeMapping.target.duration, MediaTime(500, 1000));
    EXPECT_FALSE(segments[1].isEmpty);
    EXPECT_EQ(segments[1].timeMapping.target.start, MediaTime(500, 1000));
    EXPECT_EQ(segments[1].timeMapping.target.duration, MediaTime(1, 1));
    // The media starts after the B-frame delay the writer keeps out of view.
    EXPECT_EQ(segments[1].timeMapping.source.start, MediaTime(1024, 12800));
    EXPECT_EQ(segments[1].timeMapping.source.duration, MediaTime(1, 1));
    // The track's range starts where its first picture appears, after the empty segment, and not
    // at 0.
    EXPECT_NEAR(video[0]->timeRange().start.seconds(), 0.5, 1e-9);

    // A file without an edit list: one segment over the track's range.
    auto plain = Asset::make(media("rate_2997.mkv"));
    const auto& one = plain->tracks(MediaType::video).at(0)->segments();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FALSE(one[0].isEmpty);
    EXPECT_EQ(one[0].timeMapping.target, plain->tracks(MediaType::video).at(0)->timeRange());
}

// A video track lasts until its last picture ends. Pictures far apart and
// reordered (a slideshow with B-frames) are shown past the sum of their
// samples' decode steps (10.3 s; the last picture is shown from 11.0 s to
// 11.1 s, as the edit list presents the track); without B-frames the steps
// reach it. Pictures timed off their slots keep the track's own end, short
// of the edit list's (3.99 of 4.0 s).
TEST(AssetTest, AVideoTrackLastsUntilItsLastPictureEnds)
{
    const struct {
        const char* file;
        double duration;
    } cases[] = {{"pos_slideshow_bframes.mp4", 11.1}, {"pos_slideshow_aac.mp4", 11.1}, {"tc_jitter60.mp4", 3.990367},
                 {"sc_numbered_gop250_b.mp4", 11.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto asset = Asset::make(media(c.file));
        // The narrow tolerance keeps near values apart: 3.990367 s must not pass as the edit
        // list's 4.0 s.
        EXPECT_NEAR(asset->tracks(MediaType::video).at(0)->timeRange().duration.seconds(), c.duration, 1e-6);
    }
}

TEST(AssetTest, FrameDurationsRatesAndTransforms)
{
    auto tc = Asset::make(media("mf_tc2997df.mp4"));
    const auto v = tc->tracks(MediaType::video).at(0);
    EXPECT_EQ(v->minFrameDuration(), MediaTime(1001, 30000));
    // The comparison above accepts any equal duration, so the time scale is checked separately.
    EXPECT_EQ(v->minFrameDuration().timescale, 30000);
    EXPECT_NEAR(v->nominalFrameRate(), 29.97, 0.01);
    EXPECT_TRUE(v->preferredTransform().isIdentity());

    // From the frame rate when the container has no index.
    auto mkv = Asset::make(media("rate_2997.mkv"));
    const auto m = mkv->tracks(MediaType::video).at(0);
    // Looser than the exact check above: a step rounded to whole milliseconds, 0.033 s against
    // 0.033367 s, still passes.
    EXPECT_NEAR(m->minFrameDuration().seconds(), 1001.0 / 30000.0, 1e-3);

    auto rotated = Asset::make(media("mf_rot90.mp4"));
    const auto r = rotated->tracks(MediaType::video).at(0);
    // The natural size is the stored one, before the turn. The transform has to be applied to get
    // the upright 240 by 320.
    EXPECT_EQ(r->naturalSize().width, 320);
    EXPECT_EQ(r->naturalSize().height, 240);
    // The matrix as stored: FFmpeg writes the turn without a translation.
    const platform::AffineTransform t = r->preferredTransform();
    EXPECT_EQ(t, (platform::AffineTransform {0, -1, 1, 0, 0, 0}));
    // The matrix swaps the axes and negates one of them, so the rectangle moves to negative
    // coordinates on one axis. Only its width and height are checked, not its origin.
    const auto shown = platform::Rect(0, 0, 320, 240).applying(t);
    EXPECT_EQ(shown.width(), 240);
    EXPECT_EQ(shown.height(), 320);

    // Times start at the media's zero: the transport stream starts at 10 s.
    auto ts = Asset::make(media("mpeg2_mp2.ts"));
    // A start left on the stream's own clock would be about 10 s and fail this bound, while small
    // offsets between tracks are allowed.
    for (const auto& track : ts->tracks())
        EXPECT_LT(track->timeRange().start.seconds(), 0.5);
    EXPECT_NEAR(ts->duration().seconds(), 2.0, 0.1);
}

TEST(AssetTest, FailuresAndUnreadableFiles)
{
    // make() succeeds even for a missing file. The failure comes out when the tracks are first
    // needed, and loadError() still reports it afterwards.
    auto missing = Asset::make(media("no-such-file.mov"));
    EXPECT_THROW(missing->tracks(), PlatformError);
    ASSERT_TRUE(missing->loadError().has_value());
    EXPECT_EQ(missing->loadError()->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(missing->loadError()->code(), 260);

    auto directory = Asset::make(std::string(LUMIVEX_TEST_MEDIA_DIR));
    EXPECT_THROW(directory->load(), PlatformError);

    // Here loadError() is asked directly, with no call to load() or tracks() before it.
    auto remote = Asset::make(*platform::Url::fromString("http://example.com/a.mp4"));
    ASSERT_TRUE(remote->loadError().has_value());
    EXPECT_EQ(remote->loadError()->domain(), platform::media::MediaErrorDomain);

    // Text in a media file's clothing: loads, but is neither readable nor playable.
    const std::string path = std::string(LUMIVEX_TEST_MEDIA_DIR) + "/asset_test_not_media.mp4";
    {
        // The inner block closes the stream, which flushes the text to disk before the asset reads
        // the file.
        std::ofstream out(path);
        out << "this is not a movie\n";
    }
    auto text = Asset::make(path);
    EXPECT_NO_THROW(text->load());
    EXPECT_FALSE(text->isReadable());
    EXPECT_FALSE(text->isPlayable());
    EXPECT_TRUE(text->tracks().empty());
    // With no media to measure, the duration is invalid, which is different from a valid length of
    // zero.
    EXPECT_FALSE(text->duration().isValid());
    std::remove(path.c_str());
}

TEST(AssetTest, ConcurrentLoadsSeeOneResult)
{
    auto asset = Asset::make(media("mf_two_video.mov"));
    std::vector<std::thread> threads;
    std::vector<std::size_t> counts(6);
    // counts has its full size before any thread starts, so each thread writes its own element and
    // nothing is reallocated. i is captured by value because the loop goes on changing it. The
    // results are read only after all threads have joined.
    for (std::size_t i = 0; i < counts.size(); ++i)
        threads.emplace_back([&, i] { counts[i] = asset->tracks(MediaType::video).size(); });
    for (auto& t : threads)
        t.join();
    for (auto c : counts)
        EXPECT_EQ(c, 2u);
    // Cached: the same track objects every time.
    EXPECT_EQ(asset->tracks()[0], asset->tracks()[0]);
    EXPECT_EQ(asset->tracks()[0]->asset(), asset);
}

// Assets of one unchanged file read it once; each keeps its own tracks. A
// file written again under the same path is read again, with its new content.
TEST(AssetTest, AssetsOfOneFileShareOneRead)
{
    const std::string path = std::string(LUMIVEX_TEST_MEDIA_DIR) + "/asset_test_shared_read.mov";
    // Writes to a side file and renames it over the path, so the path never holds a half-written
    // movie. The stream is closed first so that all the data is in place before the rename. The
    // ASSERT requires a lambda that returns void, and on failure it leaves only the lambda.
    const auto copy = [&](const char* from) {
        std::ifstream in(media(from), std::ios::binary);
        std::ofstream out(path + ".part", std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        out.close();
        ASSERT_EQ(std::rename((path + ".part").c_str(), path.c_str()), 0);
    };
    copy("mf_two_video.mov");

    // The counter is static and may already include reads by earlier tests, so only the change
    // matters. From a count of 7, the first asset brings it to 8, the four others leave it there,
    // and the replaced file makes it 9.
    const auto before = Asset::fileReadCount();
    auto first = Asset::make(path);
    ASSERT_EQ(first->tracks(MediaType::video).size(), 2u);
    const auto afterFirst = Asset::fileReadCount();
    EXPECT_EQ(afterFirst, before + 1);

    std::vector<std::shared_ptr<Asset>> others;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        others.push_back(Asset::make(path));
    // Each thread holds its own shared pointer to one asset, so the four loads of the same path
    // can overlap.
    for (auto& other : others)
        threads.emplace_back([other] { other->load(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(Asset::fileReadCount(), afterFirst);
    for (const auto& other : others) {
        ASSERT_EQ(other->tracks().size(), first->tracks().size());
        EXPECT_EQ(other->tracks()[0]->asset(), other);
        // The read is shared but the track objects are not: each track has to point back to its
        // own asset, which one shared object could not do.
        EXPECT_NE(other->tracks()[0], first->tracks()[0]);
        EXPECT_EQ(other->duration(), first->duration());
        EXPECT_EQ(other->tracks()[0]->naturalSize(), first->tracks()[0]->naturalSize());
    }
    // The first asset's tracks outlive neither it nor the others'.
    first.reset();
    EXPECT_EQ(others[0]->tracks()[0]->asset(), others[0]);

    // Another file under the same name is read afresh.
    copy("mf_rot90.mp4");
    auto replaced = Asset::make(path);
    // The first file had two video tracks and this one has one, so an answer left over from the
    // earlier read would show up as 2.
    EXPECT_EQ(replaced->tracks(MediaType::video).size(), 1u);
    EXPECT_EQ(Asset::fileReadCount(), afterFirst + 1);
    std::remove(path.c_str());

    // A file that is gone is not answered from what was read of it.
    auto gone = Asset::make(path);
    EXPECT_THROW(gone->load(), PlatformError);
}

// The colour extensions carry the keys and texts the colour description reads.
TEST(AssetTest, ColourExtensions)
{
    // A null text or an empty fullRange means that the extension must be absent.
    struct Case {
        const char* file;
        const char* primaries;
        const char* transfer;
        const char* matrix;
        std::optional<bool> fullRange;
    };
    const Case cases[] = {
        {"mf_tc25.mov", "ITU_R_709_2", "ITU_R_709_2", "ITU_R_709_2", false},
        {"mf_hevc.mov", "ITU_R_2020", "SMPTE_ST_2084_PQ", "ITU_R_2020", true},
        {"mf_gop.mp4", nullptr, nullptr, nullptr, std::nullopt},  // nothing stated, nothing claimed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto asset = Asset::make(media(c.file));
        const auto& fd = *asset->tracks(MediaType::video).at(0)->formatDescriptions().at(0);
        // Gives null both for a missing key and for a value that is not text. The pointer refers
        // to the string held by the extension, so it is valid only while the asset keeps the
        // format description.
        auto text = [&](const char* key) -> const char* {
            const auto* v = fd.extension(key);
            return v != nullptr && v->asString() != nullptr ? v->asString()->c_str() : nullptr;
        };
        // Compares the characters, not the addresses. Two nulls match, and a null never matches a
        // text.
        auto same = [](const char* a, const char* b) { return (a == nullptr && b == nullptr) || (a && b && std::string(a) == b); };
        EXPECT_TRUE(same(text("CVColorPrimaries"), c.primaries));
        EXPECT_TRUE(same(text("CVTransferFunction"), c.transfer));
        EXPECT_TRUE(same(text("CVYCbCrMatrix"), c.matrix));
        const auto* range = fd.extension("CVFullRangeVideo");
        if (c.fullRange) {
            ASSERT_NE(range, nullptr);
            // asBool() returns a pointer, so a stored false can be told apart from a value that is
            // not a boolean.
            ASSERT_NE(range->asBool(), nullptr);
            EXPECT_EQ(*range->asBool(), *c.fullRange);
        } else {
            // An unstated range must stay absent; a default of false would claim something the
            // file does not say.
            EXPECT_EQ(range, nullptr);
        }
    }
}
