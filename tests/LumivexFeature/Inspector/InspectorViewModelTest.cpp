/*
 * Checks the inspector's text formatters against tables of values, then drives its view model
 * through a real MediaState. Setting a holder or an FFmpeg result queues a copy on the main
 * executor, and that copy queues file and analysis reads on the background one. Most tests pass
 * manual executors, so nothing moves until the test runs the queues, and expectations come after
 * they are drained. The later tests stop between those steps to check ordering, stale results and
 * the lifetime of the objects involved.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

#include "InspectorTestSupport.h"
#include "LumivexFeature/Inspector/InspectorFormatting.h"
#include "LumivexFeature/Inspector/InspectorViewModel.h"
#include "LumivexFeature/Models/States/MediaState.h"
#include "Platform/Foundation/Executor.h"

using namespace LumivexFeature;
using namespace inspector_test;
using QVRMediaHolder::CoreKey;
using QVRMediaHolder::CoreValue;
using QVRMediaHolder::MediaLocator;
using QVRMediaHolder::MediaType;

namespace {

// A window state stand-in owning its media state, with the view model's
// hand-overs and background reads run step by step.
struct Fixture {
    QObject appState;
    MediaState* media = new MediaState(&appState);
    platform::ManualExecutor main;
    platform::ManualExecutor background;
    // Declared last because it takes the members above when it is built. Members are destroyed in
    // reverse order, so the model goes before its executors and the media state.
    InspectorViewModel model{&appState, media, main, &background};

    // Runs hand-overs and background reads until neither has work left.
    void settle()
    {
        // The plus sign makes both queues run on each pass, where || could skip the second. Which
        // one runs first does not matter: if either did any work, another pass follows, so work
        // posted from one queue to the other is picked up.
        while (main.runAll() + background.runAll() > 0) {
        }
    }
};

QVRMediaHolder::AnalysisState waveformOnly()
{
    QVRMediaHolder::AnalysisState state;
    state.waveform = QVRMediaHolder::WaveformData(20, {-0.5f}, {0.5f}, 2, platform::Date(0.0));
    return state;
}

} // namespace

TEST(InspectorSectionTest, RawValuesMatchExactly)
{
    EXPECT_EQ(inspectorSectionFromRawValue("Identity"), InspectorSection::identity);
    EXPECT_EQ(inspectorSectionFromRawValue("identity"), std::nullopt);
    EXPECT_EQ(inspectorSectionFromRawValue("Analysis State"), InspectorSection::analysis);
    EXPECT_EQ(inspectorSectionFromRawValue("Analysis"), std::nullopt);
    // The round trip catches a section whose text and parser have drifted apart, including ones
    // not spelled out above.
    for (InspectorSection section : allInspectorSections) {
        EXPECT_EQ(inspectorSectionFromRawValue(rawValue(section)), section);
    }
}

// Pins hours:minutes:seconds:frames. 3725.5 s is 1 h, 2 min and 5.5 s, and the half second at 25
// fps is 12.5 frames, cut to 12. A missing, zero or NaN rate falls back to 24, so 10.5 s ends in
// :12. Hours run past 24, as 360000 s gives 100. Zero, negative, non-finite and huge values such
// as 1e300 give "-".
TEST(InspectorFormattingTest, DurationTexts)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The 59.999 s row guards against rounding up: 0.999 x 30 is 29.97 and must stay at frame 29,
    // since frame 30 does not exist at that rate.
    struct Case {
        double seconds;
        std::optional<double> rate;
        const char* text;
    } cases[] = {
        {3725.5, 25.0, "01:02:05:12"},
        {10.5, std::nullopt, "00:00:10:12"},
        {10.5, 0.0, "00:00:10:12"},
        {10.5, std::nan(""), "00:00:10:12"},
        {360000, 25.0, "100:00:00:00"},
        {0, 25.0, "-"},
        {-3, 25.0, "-"},
        {std::nan(""), 25.0, "-"},
        {inf, 25.0, "-"},
        {1e300, 25.0, "-"},
        {59.999, 30.0, "00:00:59:29"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatInspectorDuration(c.seconds, c.rate), c.text) << c.seconds;
    }
}

TEST(InspectorFormattingTest, DisplayStrings)
{
    // Whole doubles lose their decimals and others get two, so 23.976 becomes "23.98". The
    // 5000000000 row needs more than 32 bits. The "avc1" row guards overload choice: a char
    // pointer converts to bool more readily than to std::string, and would then read "Yes".
    struct Case {
        CoreValue value;
        const char* text;
    } cases[] = {
        {CoreValue(25.0), "25"},
        {CoreValue(29.97), "29.97"},
        {CoreValue(23.976), "23.98"},
        {CoreValue(-0.5), "-0.50"},
        {CoreValue(std::nan("")), "-"},
        {CoreValue(true), "Yes"},
        {CoreValue(false), "No"},
        {CoreValue::int64(5'000'000'000), "5000000000"},
        {CoreValue(-42), "-42"},
        {CoreValue("avc1"), "avc1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(displayString(c.value), c.text);
    }
}

TEST(InspectorFormattingTest, FileByteCounts)
{
    // Units step by 1000, not 1024. KB are whole, so 1500 rounds to 2 KB; MB take up to one
    // decimal and GB up to two, with trailing zeros dropped, so 1048576 is "1 MB". Rounding can
    // move to the next unit: 999499 stays 999 KB, but 999999 would round to 1000 KB and becomes 1
    // MB.
    struct Case {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "Zero KB"},     {1, "1 byte"},         {999, "999 bytes"},       {1000, "1 KB"},
        {1'500, "2 KB"},    {999'499, "999 KB"},   {999'999, "1 MB"},        {1'048'576, "1 MB"},
        {1'500'000, "1.5 MB"}, {1'234'567'890, "1.23 GB"}, {5'000'000'000'000, "5 TB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatFileByteCount(c.bytes), c.text) << c.bytes;
    }
    EXPECT_EQ(formatInspectorDate(std::nullopt), "-");
    // Date(0.0) has to land in 2001, not in 1970. Just the year is searched for, which leaves the
    // rest of the date format free to change.
    EXPECT_NE(formatInspectorDate(platform::Date(0.0)).find("2001"), std::string::npos);
}

TEST(InspectorViewModelTest, NothingOpenShowsPlaceholders)
{
    Fixture f;
    const auto& m = f.model;
    EXPECT_FALSE(m.hasMedia());
    EXPECT_EQ(m.displayName(), "Unknown");
    for (const std::string& text : {m.mediaType(), m.locatorType(), m.locatorPath(), m.containerFormat(),
                                    m.containerExtension(), m.probeBackend(), m.fileSize(), m.uuid(),
                                    m.durationFormatted(), m.timecodeStart(), m.coreValue(CoreKey::videoWidth)}) {
        EXPECT_EQ(text, "-");
    }
    // Joined with ||, so a single true flag fails the line, as does a single present optional in
    // the check further down.
    EXPECT_FALSE(m.isHDR() || m.hasVideo() || m.hasAudio() || m.isImage() || m.hasTimecode());
    EXPECT_EQ(m.duration(), 0);
    EXPECT_EQ(m.timebase(), 0);
    EXPECT_EQ(m.coreKeyCount(), 0);
    EXPECT_FALSE(m.coreStore());
    EXPECT_FALSE(m.fileSizeBytes() || m.fileName() || m.creationDate() || m.probedAt() || m.locator());
    // The nine sections start expanded, even before any media is open.
    EXPECT_EQ(m.expandedSections().size(), 9u);
}

TEST(InspectorViewModelTest, HolderFactsWin)
{
    Fixture f;
    HolderSpec spec;
    // The video and audio tracks keep their default ten seconds, so the duration text checked
    // below cannot have come from them.
    spec.seconds = 3725.5;
    spec.timecode = QVRMediaHolder::TimecodeExtractionResult{"01:00:00:00", 25, false, "tmcd", "timecode track 3", 0.95};
    const auto holder = makeHolder(spec);
    f.media->setHolder(holder, MediaMode::video, 3725.5);
    EXPECT_FALSE(f.model.hasMedia()) << "the copy runs after the transition, not inside it";
    f.settle();
    const auto& m = f.model;
    EXPECT_TRUE(m.hasMedia());
    EXPECT_EQ(m.durationFormatted(), "01:02:05:12");
    EXPECT_EQ(m.mediaType(), "video");
    EXPECT_EQ(m.locatorType(), "File Path");
    EXPECT_EQ(m.locatorPath(), "/media/clip.mov");
    EXPECT_EQ(m.fileSize(), "1 MB");
    EXPECT_EQ(m.fileSizeBytes(), 1'048'576u);
    EXPECT_EQ(m.uuid(), holder->id().uuid().uuidString());
    EXPECT_EQ(m.timebase(), 600);
    EXPECT_EQ(m.probeBackend(), "AVFoundation");
    EXPECT_EQ(m.timecodeSourceKind(), "tmcd");
    EXPECT_EQ(m.coreValue(CoreKey::timecodeStart), "01:00:00:00");
    EXPECT_EQ(m.coreValue(CoreKey::videoWidth), "1920");
    // Nothing in the spec supplies a fingerprint, so this shows what a missing key gives while a
    // holder is open.
    EXPECT_EQ(m.coreValue(CoreKey::assetFingerprint), "-");
    // A holder without analysis data still yields a state, just an empty one. That differs from
    // the FFmpeg route, where the state is absent.
    EXPECT_TRUE(m.analysisState().has_value());
    EXPECT_FALSE(m.hasWaveform());
}

TEST(InspectorViewModelTest, LocatorTexts)
{
    // Each row pairs a locator with its type name and path text. S3 appends the region in
    // brackets, and a bookmark shows a fixed text in place of a path.
    struct Case {
        MediaLocator locator;
        const char* type;
        const char* path;
    } cases[] = {
        {MediaLocator::s3("media", "clips/a.mov", "eu-west-1"), "S3", "s3://media/clips/a.mov (eu-west-1)"},
        {MediaLocator::securityScopedBookmark(platform::Data{}), "Security Scoped Bookmark", "(bookmark data)"},
        {MediaLocator::http(*platform::Url::fromString("https://example.com/a.mp4"), true), "HTTP",
         "https://example.com/a.mp4"},
        {MediaLocator::url(*platform::Url::fromString("https://example.com/b.mp4")), "URL", "https://example.com/b.mp4"},
    };
    for (const auto& c : cases) {
        Fixture f;
        HolderSpec spec;
        spec.locator = c.locator;
        f.media->setHolder(makeHolder(spec), MediaMode::video, 10);
        f.settle();
        EXPECT_EQ(f.model.locatorType(), c.type);
        EXPECT_EQ(f.model.locatorPath(), c.path);
    }
}

TEST(InspectorViewModelTest, ImageSequenceIsNotAnImage)
{
    Fixture f;
    HolderSpec spec;
    // Only the descriptor's type changes; the mode passed below stays video. The type text must
    // follow the descriptor, while isImage() must not count a sequence as a still image.
    spec.type = MediaType::imageSequence;
    f.media->setHolder(makeHolder(spec), MediaMode::video, 10);
    f.settle();
    EXPECT_EQ(f.model.mediaType(), "imageSequence");
    EXPECT_FALSE(f.model.isImage());
}

TEST(InspectorViewModelTest, FFmpegRouteTexts)
{
    Fixture f;
    const std::string path = "/Volumes/Media/clip.mkv";
    f.media->setFFmpegMedia(platform::Url::fromFilePath(path), 10.5,
                            ffmpegInfo(path, 10.5, {ffmpegVideo("yuv420p", std::nullopt, 30)}, {ffmpegAudio()}));
    f.settle();
    const auto& m = f.model;
    EXPECT_EQ(m.displayName(), "clip.mkv");
    EXPECT_EQ(m.fileName(), "clip.mkv");
    EXPECT_EQ(m.locatorType(), "File Path (FFmpeg)");
    EXPECT_EQ(m.locatorPath(), path);
    // The extension comes from the path and the format from the probe, where ffmpegInfo passes the
    // fixed text "matroska,webm". The two need not agree.
    EXPECT_EQ(m.containerExtension(), "mkv");
    EXPECT_EQ(m.containerFormat(), "matroska,webm");
    EXPECT_EQ(m.probeBackend(), "FFmpeg");
    // There is no holder on this route, hence no identity to show and, at the end of the test, no
    // analysis state.
    EXPECT_EQ(m.uuid(), "-");
    EXPECT_EQ(m.mediaType(), "video");
    // No timecode in the file: the start inferred at the picture rate, as the
    // window shows it.
    EXPECT_TRUE(m.hasTimecode());
    EXPECT_EQ(m.timecodeStart(), "00:00:00:00");
    EXPECT_EQ(m.timecodeSourceKind(), "inferred");
    EXPECT_DOUBLE_EQ(m.timecodeRate(), 30);
    // Frames are counted at the file's 30 fps, not at 24.
    EXPECT_EQ(m.durationFormatted(), "00:00:10:15");
    // The file does not exist: no size, and no size key.
    EXPECT_EQ(m.fileSize(), "-");
    EXPECT_FALSE(m.coreStore()->resolvedValue(CoreKey::containerSizeBytes));
    EXPECT_FALSE(m.analysisState().has_value());
}

TEST(InspectorViewModelTest, FFmpegStoreStatesOnlyWhatTheStreamsSay)
{
    using platform::media::FieldOrder;
    // An empty optional in the last three fields means the store must have no value for that key,
    // not a zero or a default.
    struct Case {
        const char* name;
        ZOZEZizaz::FFmpegVideoTrack video;
        ZOZEZizaz::FFmpegAudioTrack audio;
        std::optional<std::int64_t> videoBits;
        std::optional<std::string> scan;
        std::optional<std::int64_t> audioBits;
    };
    // The last row is the telling one: its pixel format is "yuv420p10le", yet no bit depth may
    // appear, because a depth is taken from the stream's own field and not read out of the format
    // name. In the first row, topFieldFirst has to come out as plain "interlaced".
    const Case cases[] = {
        {"12-bit interlaced, 24-bit sound", ffmpegVideo("yuv422p12le", std::nullopt, 25, 12, FieldOrder::topFieldFirst),
         ffmpegAudio(2, 48000, std::nullopt, 24), 12, std::string("interlaced"), 24},
        {"8-bit progressive", ffmpegVideo("yuv420p", std::nullopt, 25, 8, FieldOrder::progressive), ffmpegAudio(),
         8, std::string("progressive"), std::nullopt},
        {"nothing stated", ffmpegVideo("yuv420p10le"), ffmpegAudio(), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.media->setFFmpegMedia(platform::Url::fromFilePath("/m/a.mxf"), 2,
                                ffmpegInfo("/m/a.mxf", 2, {c.video}, {c.audio}));
        f.settle();
        const auto store = f.model.coreStore();
        // Stops before the pointer is used below. ASSERT returns from the whole test, so the
        // remaining cases are then skipped.
        ASSERT_TRUE(store);
        EXPECT_EQ(store->intValue(CoreKey::videoBitDepth), c.videoBits);
        EXPECT_EQ(store->stringValue(CoreKey::videoScan), c.scan);
        EXPECT_EQ(store->intValue(CoreKey::audioBitDepth), c.audioBits);
    }
}

// The Container section's timebase and probe time on the FFmpeg route, counted
// as the platform probe counts them.
TEST(InspectorViewModelTest, FFmpegRouteTimebaseAndProbeTime)
{
    // Sets the timescale on an otherwise default track, since ffmpegVideo has no parameter for it.
    const auto timed = [](std::optional<std::int32_t> timescale) {
        auto video = ffmpegVideo();
        video.setTimescale(timescale);
        return video;
    };
    struct Case {
        const char* name;
        std::vector<ZOZEZizaz::FFmpegVideoTrack> video;
        std::vector<ZOZEZizaz::FFmpegAudioTrack> audio;
        std::optional<platform::Date> probedAt;
        int timebase;
    };
    // A video stream decides the timebase even when it states none: the third row gives 0 and does
    // not fall back to the 48000 Hz sound beside it. The sample rate is used when there is no
    // video at all, so sound at 44100 Hz gives 44100.
    const Case cases[] = {
        {"1/25 video", {timed(25)}, {ffmpegAudio(2, 48000)}, platform::Date(500.0), 25},
        {"1001/30000 video", {timed(30000)}, {}, platform::Date(600.0), 30000},
        {"a video stream without a time base", {timed(std::nullopt)}, {ffmpegAudio()}, std::nullopt, 0},
        {"sound only", {}, {ffmpegAudio(2, 44100)}, platform::Date(700.0), 44100},
        {"no streams", {}, {}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto info = ffmpegInfo("/m/a.mxf", 2, c.video, c.audio);
        info.setProbedAt(c.probedAt);
        f.media->setFFmpegMedia(info.url(), 2, info);
        f.settle();
        EXPECT_EQ(f.model.timebase(), c.timebase);
        // The probe time has to pass through unchanged, and stay empty when the probe gave none.
        EXPECT_EQ(f.model.probedAt(), c.probedAt);
    }
}

TEST(InspectorViewModelTest, FFmpegStoreOfAReadableFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hdr.mkv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The bytes are not real media. The model needs a file on disk for its size and date, while
    // the stream facts come from ffmpegInfo below.
    file.write(QByteArray(4321, 'x'));
    // QFile buffers writes, so the file must be closed before the model's background read asks for
    // its size.
    file.close();

    Fixture f;
    const std::string p = path.toStdString();
    f.media->setFFmpegMedia(platform::Url::fromFilePath(p), 12.0,
                            ffmpegInfo(p, 12.0, {ffmpegVideo("yuv420p10le", "smpte2084", 30, 10)},
                                       {ffmpegAudio(2, 48000)}));
    f.settle();
    const auto& m = f.model;
    ASSERT_EQ(m.fileSizeBytes(), 4321u);
    // 4321 bytes are 4.321 KB, shown as whole KB.
    EXPECT_EQ(m.fileSize(), "4 KB");
    EXPECT_TRUE(m.modificationDate().has_value());
    // Follows from the "smpte2084" transfer passed above, and must match the colorHDR value in the
    // store.
    EXPECT_TRUE(m.isHDR());
    const auto store = m.coreStore();
    ASSERT_TRUE(store);
    // 18 stream and file keys, the chroma and the five of the start timecode.
    EXPECT_EQ(m.coreKeyCount(), 24);
    EXPECT_EQ(store->intValue(CoreKey::videoBitDepth), 10);
    EXPECT_EQ(store->stringValue(CoreKey::videoChroma), "4:2:0");
    EXPECT_EQ(m.coreValue(CoreKey::timecodeStart), m.timecodeStart());
    EXPECT_EQ(m.coreValue(CoreKey::timecodeSourceKind), "inferred");
    EXPECT_EQ(store->boolValue(CoreKey::colorHDR), true);
    // One video and one audio stream make two tracks; audioTrackCount counts the sound alone.
    EXPECT_EQ(store->intValue(CoreKey::containerTrackCount), 2);
    EXPECT_EQ(store->intValue(CoreKey::audioTrackCount), 1);
    EXPECT_EQ(store->intValue(CoreKey::audioSampleRateHz), 48000);
    EXPECT_EQ(store->int64Value(CoreKey::containerSizeBytes), 4321);
    EXPECT_EQ(store->stringValue(CoreKey::assetURI), p);
    EXPECT_EQ(store->stringValue(CoreKey::videoCodec), "hevc");
    EXPECT_EQ(store->stringValue(CoreKey::colorRange), "limited");
    EXPECT_EQ(store->stringValue(CoreKey::colorMatrix), "bt2020nc");
    EXPECT_EQ(m.coreValue(CoreKey::videoFPS), "30");
    // Values from this route must name "ffmpeg" as their source, so they can be told apart from
    // those of another probe.
    EXPECT_EQ(store->candidates(CoreKey::videoWidth).front().provenance().source(), "ffmpeg");
}

TEST(InspectorViewModelTest, FFmpegAudioOnlyStore)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.webm"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();

    Fixture f;
    const std::string p = path.toStdString();
    f.media->setFFmpegMedia(platform::Url::fromFilePath(p), 2.0, ffmpegInfo(p, 2.0, {}, {ffmpegAudio(6, 44100)}));
    f.settle();
    const auto& m = f.model;
    EXPECT_FALSE(m.hasVideo());
    EXPECT_EQ(m.mediaType(), "audio");
    // The exact key set: eight file and sound keys plus five for the inferred timecode. Comparing
    // the whole set also proves that no video key, and no audio bit depth, slips in when the
    // streams state none. A newly stored key has to be added here.
    const std::vector<CoreKey> expected{CoreKey::assetURI,           CoreKey::containerFormat,
                                        CoreKey::containerDurationSeconds, CoreKey::containerSizeBytes,
                                        CoreKey::containerTrackCount, CoreKey::audioTrackCount,
                                        CoreKey::audioChannels,      CoreKey::audioSampleRateHz,
                                        CoreKey::timecodeStart,      CoreKey::timecodeRate,
                                        CoreKey::timecodeDropFrame,  CoreKey::timecodeSourceKind,
                                        CoreKey::timecodeSource};
    auto keys = m.coreStore()->allKeys();
    // Both sides are sorted because the order allKeys() returns is not what is being tested.
    std::sort(keys.begin(), keys.end());
    auto sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(keys, sortedExpected);
    EXPECT_EQ(m.durationFormatted(), "00:00:02:00");
}

TEST(InspectorViewModelTest, SecondFileIsCopiedInOnePass)
{
    Fixture f;
    f.media->setHolder(makeHolder(), MediaMode::video, 10);
    f.settle();
    // Changes the default set of expanded sections, so the last check can tell a kept choice from
    // a reset one.
    f.model.toggleSection(InspectorSection::timecode);
    const auto expanded = f.model.expandedSections();

    HolderSpec spec;
    spec.locator = MediaLocator::filePath("/media/second.mov");
    const auto second = makeHolder(spec);
    // Stored before the holder is handed over, so the analysis read that follows the copy finds
    // it.
    second->store()->setWaveform(waveformOnly().waveform.value(), QVRMediaHolder::CacheValidity("1.0", "AVFoundation"));
    f.media->setHolder(second, MediaMode::video, 10);
    ASSERT_EQ(f.main.pendingCount(), 1u) << "one copy for the whole transition";
    // Runs the copy alone. Holder, URL and FFmpeg fields must already agree after this one step,
    // with no mix of old and new file visible; the waveform needs the background read and is
    // checked after settle().
    f.main.runOne();
    EXPECT_EQ(f.model.currentHolder(), second);
    EXPECT_EQ(f.model.currentURL(), platform::Url::fromFilePath("/media/second.mov"));
    EXPECT_FALSE(f.model.isUsingFFmpeg());
    EXPECT_FALSE(f.model.ffmpegMediaInfo());
    f.settle();
    EXPECT_TRUE(f.model.hasWaveform());
    EXPECT_EQ(f.model.expandedSections(), expanded);
}

TEST(InspectorViewModelTest, SameIdentityStoresWithoutNotifying)
{
    Fixture f;
    HolderSpec spec;
    const auto first = makeHolder(spec);
    f.media->setHolder(first, MediaMode::video, 10);
    f.settle();
    // The spies are created after the first file has settled, so they count just the second
    // transition.
    QSignalSpy holderSpy(&f.model, &InspectorViewModel::currentHolderChanged);
    QSignalSpy urlSpy(&f.model, &InspectorViewModel::currentURLChanged);
    spec.locator = MediaLocator::filePath("/media/moved.mov");
    // Built from the same spec, so it is a different object with the same id. The holder signal
    // depends on identity and stays silent, while the changed path must still raise the URL signal
    // once.
    const auto sameItem = makeHolder(spec);
    f.media->setHolder(sameItem, MediaMode::video, 10);
    f.settle();
    EXPECT_EQ(holderSpy.count(), 0);
    EXPECT_EQ(urlSpy.count(), 1);
    EXPECT_EQ(f.model.currentHolder(), sameItem) << "the new value is kept even without a notification";
}

// Background work kept by hand so a test can finish it in any order.
class HeldExecutor final : public platform::Executor {
public:
    // Stores the work and never runs it; the test calls the entries by index. The vector has no
    // lock, so posting and calling belong on one thread.
    void post(Work work) override { works.push_back(std::move(work)); }
    std::vector<Work> works;
};

// A read that finishes after another file was opened must not show the old
// file's results for the new one.
TEST(InspectorViewModelTest, StaleAnalysisResultIsDropped)
{
    // Built by hand instead of using Fixture, whose background queue cannot be run out of order.
    QObject appState;
    auto* media = new MediaState(&appState);
    platform::ManualExecutor main;
    HeldExecutor background;
    InspectorViewModel model(&appState, media, main, &background);

    HolderSpec spec;
    // No file URL: the only background work is the analysis reads.
    spec.locator = MediaLocator::securityScopedBookmark(platform::Data{});
    const auto analysed = makeHolder(spec);
    analysed->store()->setWaveform(waveformOnly().waveform.value(), QVRMediaHolder::CacheValidity("1.0", "AVFoundation"));
    // A new id makes the second holder a different item. The analysed one has a waveform and this
    // one does not, which shows whose result was kept.
    spec.id = QVRMediaHolder::MediaID();
    const auto fresh = makeHolder(spec);

    media->setHolder(analysed, MediaMode::video, 10);
    main.runOne(); // copy, then the analysed item's state is read in the background
    media->setHolder(fresh, MediaMode::video, 10);
    main.runOne(); // copy, then the fresh item's state is read
    // Guards the indexing below and confirms that each copy started exactly one read.
    ASSERT_EQ(background.works.size(), 2u);
    // The fresh item's read finishes first, the old one last.
    background.works[1]();
    // If the model simply applied whichever result arrived last, this would put the old item's
    // waveform on the fresh one.
    background.works[0]();
    main.runAll();
    EXPECT_EQ(model.currentHolder(), fresh);
    // Shows that the fresh item's own result did arrive; without it, the missing waveform below
    // could just mean that nothing was delivered.
    ASSERT_TRUE(model.analysisState().has_value());
    EXPECT_FALSE(model.hasWaveform());
}

// Changes made while a read is under way end in the latest media state.
TEST(InspectorViewModelTest, MediaStateIsReadAgainAfterARefresh)
{
    Fixture f;
    f.media->setHolder(makeHolder(), MediaMode::video, 10);
    // Runs the copy and leaves the background read it started still queued, so the two changes
    // below happen while that read is pending.
    f.main.runOne();
    f.media->clear();
    const std::string path = "/tmp/none.mkv";
    f.media->setFFmpegMedia(platform::Url::fromFilePath(path), 1.0, ffmpegInfo(path, 1.0, {}, {ffmpegAudio()}));
    f.settle();
    EXPECT_FALSE(f.model.currentHolder());
    EXPECT_TRUE(f.model.isUsingFFmpeg());
    EXPECT_EQ(f.model.currentURL(), platform::Url::fromFilePath(path));
    // The first holder's read also finishes during settle(), and its result must not reappear on
    // the FFmpeg file.
    EXPECT_FALSE(f.model.analysisState().has_value());
}

TEST(InspectorViewModelTest, ReleasedWindowStateEmptiesTheInspector)
{
    platform::ManualExecutor main;
    platform::ManualExecutor background;
    // On the heap so the test can delete it while the model is alive. It is the parent of the
    // media state, so both go together.
    auto* appState = new QObject;
    auto* media = new MediaState(appState);
    InspectorViewModel model(appState, media, main, &background);
    media->setHolder(makeHolder(), MediaMode::video, 10);
    while (main.runAll() + background.runAll() > 0) {
    }
    ASSERT_TRUE(model.hasMedia());
    // `media` dangles from here on and must not be used again.
    delete appState;
    // The queues are drained again because the model may empty itself through a posted step rather
    // than inside the delete.
    while (main.runAll() + background.runAll() > 0) {
    }
    EXPECT_FALSE(model.hasMedia());
    EXPECT_FALSE(model.currentURL());
    EXPECT_FALSE(model.isUsingFFmpeg());
}

TEST(InspectorViewModelTest, WorkArrivingAfterTheModelIsGoneIsIgnored)
{
    platform::ManualExecutor main;
    platform::ManualExecutor background;
    QObject appState;
    auto* media = new MediaState(&appState);
    {
        InspectorViewModel model(&appState, media, main, &background);
        media->setHolder(makeHolder(), MediaMode::video, 10);
        // Runs the copy but not the background read it queues, so that read outlives the model
        // when the scope closes.
        main.runAll();
    }
    // Runs the leftover read, and anything it hands back to main, with the model already
    // destroyed. The executors sit outside the inner scope so they still exist here.
    while (main.runAll() + background.runAll() > 0) {
    }
    // There is no value to compare: the test passes if the loop above ends without a crash.
    SUCCEED();
}

TEST(InspectorViewModelTest, RealThreadsDeliverTheAnalysisState)
{
    QObject appState;
    auto* media = new MediaState(&appState);
    // No executors are passed, so the model uses its own and the test cannot step it. waitFor
    // keeps the event loop running meanwhile, and returns false at its time limit, so a lost
    // result fails the test instead of hanging it.
    InspectorViewModel model(&appState, media);
    const auto holder = makeHolder();
    holder->store()->setWaveform(waveformOnly().waveform.value(), QVRMediaHolder::CacheValidity("1.0", "AVFoundation"));
    media->setHolder(holder, MediaMode::video, 10);
    EXPECT_TRUE(waitFor([&] { return model.hasWaveform(); }));
}
