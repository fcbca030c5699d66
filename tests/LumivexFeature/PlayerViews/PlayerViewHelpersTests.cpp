/*
 * Checks the small helpers around the player window, chiefly with tables of inputs and expected
 * results: time text, volume symbols, accepted drops, open-panel filters and cascaded window
 * positions. Most of them are called as plain functions on values. The request test instead
 * registers observers on the process-wide default notification center and compares what they
 * record, in order, with what the posting functions should send. The open panel is driven through
 * an injected picker that stands in for the user, and a real QFileDialog is configured and read
 * back without being run.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <QFileDialog>
#include <QMimeData>

#include <gtest/gtest.h>

#include "LumivexFeature/Engine/FFmpegSupport/FFmpegDecoderBridge.h"
#include "LumivexFeature/Views/ApplicationRequests.h"
#include "LumivexFeature/Views/DropAcceptance.h"
#include "LumivexFeature/Views/MediaOpenPanel.h"
#include "LumivexFeature/Views/WindowCascade.h"
#include "LumivexFeature/Views/TransportFormatting.h"
#include "Platform/Foundation/NotificationCenter.h"

using namespace LumivexFeature;
using platform::Url;

TEST(TransportFormatting, FormatTime)
{
    // Not-a-number and the infinities have no integer value, so they must be caught before the
    // conversion to whole seconds; the table expects "0:00" for them, as for negative times.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut, not rounded, and minutes run on past 60 because there is no hour field:
    // 3725.9 becomes 3725 seconds, which is 62 minutes and 5 seconds. The large value is 2^62,
    // which a double holds exactly and which leaves 4 seconds after division by 60; 2^63 no longer
    // fits a signed 64-bit integer and falls back to zero.
    const std::pair<double, std::string> cases[] = {
        {0, "0:00"},
        {0.999, "0:00"},
        {59.999, "0:59"},
        {60, "1:00"},
        {3725.9, "62:05"},
        {-0.5, "0:00"},
        {-60, "0:00"},
        {nan, "0:00"},
        {inf, "0:00"},
        {-inf, "0:00"},
        // The largest whole seconds still formatted, and beyond the integer range.
        {4611686018427387904.0, "76861433640456465:04"},
        {9223372036854775808.0, "0:00"},
        {1e300, "0:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(formatTime(seconds), text) << seconds;
}

TEST(TransportFormatting, VolumeIcon)
{
    // Zero of either sign is muted, a volume above zero and below 1 shows one wave, and from
    // exactly 1 upwards the symbol stays at two waves, also for amplification such as 3.16.
    const std::pair<float, std::string> cases[] = {
        {0.0f, "speaker.slash.fill"},  {-0.0f, "speaker.slash.fill"}, {0.001f, "speaker.wave.1.fill"},
        {0.5f, "speaker.wave.1.fill"}, {0.99f, "speaker.wave.1.fill"}, {1.0f, "speaker.wave.2.fill"},
        {3.1622777f, "speaker.wave.2.fill"},
    };
    for (const auto& [volume, icon] : cases)
        EXPECT_EQ(volumeIcon(volume), icon) << volume;
}

TEST(DropAcceptance, OnlyAFirstLocalFileIsAccepted)
{
    // The space and the percent sign are there to expose a path that is encoded or decoded once
    // too often on its way from QUrl to Url.
    const QUrl clip = QUrl::fromLocalFile(QStringLiteral("/media/a clip%.mov"));
    const QUrl second = QUrl::fromLocalFile(QStringLiteral("/media/b.mov"));
    const QUrl web(QStringLiteral("https://example.com/c.mp4"));
    struct Case {
        const char* name;
        QList<QUrl> urls;
        std::optional<Url> accepted;
    };
    // The first entry alone decides. A web address in front of a usable file therefore rejects the
    // whole drop instead of being skipped.
    const Case cases[] = {
        {"nothing", {}, std::nullopt},
        {"one file", {clip}, Url::fromFilePath("/media/a clip%.mov")},
        {"three files: the first", {clip, second, second}, Url::fromFilePath("/media/a clip%.mov")},
        {"web address", {web}, std::nullopt},
        {"web address before a file", {web, clip, second}, std::nullopt},
        {"file scheme without a path", {QUrl(QStringLiteral("file:"))}, std::nullopt},
        {"invalid", {QUrl()}, std::nullopt},
        {"data", {QUrl(QStringLiteral("data:text/plain,x"))}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(acceptedDropURL(c.urls), c.accepted) << c.name;
        // The same list goes through the overload taking mime data, which must agree with the one
        // taking the URLs directly.
        QMimeData mime;
        mime.setUrls(c.urls);
        EXPECT_EQ(acceptedDropURL(&mime), c.accepted) << c.name;
    }
    // A path dropped as plain text is no URL list and must not be opened, even though it names a
    // media file.
    QMimeData text;
    text.setText(QStringLiteral("/media/a.mov"));
    EXPECT_EQ(acceptedDropURL(&text), std::nullopt);
    EXPECT_EQ(acceptedDropURL(static_cast<const QMimeData*>(nullptr)), std::nullopt);
}

TEST(ApplicationRequests, NamesUserInfoAndOrder)
{
    auto& center = platform::NotificationCenter::defaultCenter();
    QObject context;
    std::vector<std::pair<std::string, std::optional<Url>>> seen;
    // The names are registered in a different order from the one expected below, so the recorded
    // order can come only from the order of posting.
    for (const char* name : {"openMediaFile", "addToRecentFiles", "toggleInspector"})
        center.addObserver(name, &context, [&seen](const platform::Notification& n) {
            seen.emplace_back(n.name, requestedURL(n));
        });

    const Url clip = Url::fromFilePath("/media/clip.mov");
    postAddAndOpenMediaFile(clip);
    postToggleInspector();
    const std::vector<std::pair<std::string, std::optional<Url>>> expected{
        {"addToRecentFiles", clip}, {"openMediaFile", clip}, {"toggleInspector", std::nullopt}};
    // Comparing the whole list also catches a duplicate or extra notification. It is read without
    // running the event loop, so delivery has to happen within the post calls.
    EXPECT_EQ(seen, expected);

    // Only a URL counts, never a path text.
    platform::Notification pathText{"openMediaFile", {{"url", std::string("/media/clip.mov")}}};
    EXPECT_EQ(requestedURL(pathText), std::nullopt);
}

TEST(MediaOpenPanel, ThirteenContentTypesInOrder)
{
    std::vector<std::string> identifiers;
    for (const auto& type : MediaOpenPanel::allowedContentTypes())
        identifiers.push_back(type.identifier.toStdString());
    const std::vector<std::string> expected{
        "public.movie", "public.video", "public.mpeg-4",     "com.apple.quicktime-movie",    "public.audio",
        "public.mp3",   "com.microsoft.waveform-audio", "public.aiff-audio", "public.image", "public.png",
        "public.jpeg",  "public.tiff",  "com.compuserve.gif"};
    EXPECT_EQ(identifiers, expected);
    // One filter per content type plus the combined filter in front makes 13 + 1 = 14. The filter
    // for a content type therefore sits one index later than the type: public.mp3 is type 5 and
    // filter 6.
    EXPECT_EQ(MediaOpenPanel::nameFilters().size(), 14);
}

TEST(MediaOpenPanel, FiltersCoverEveryExtensionThePlayerOpens)
{
    const QStringList filters = MediaOpenPanel::nameFilters();
    // The space or bracket after the extension marks its end. Without it, a search for "aif" would
    // be satisfied by "*.aiff".
    const auto covers = [](const QString& filter, const QString& extension) {
        return filter.contains(QStringLiteral("*.") + extension + QLatin1Char(' ')) ||
               filter.contains(QStringLiteral("*.") + extension + QLatin1Char(')'));
    };
    // Containers only the FFmpeg route plays are movies and videos too.
    for (const char* ext : {"webm", "mkv", "avi", "mpg", "mpeg", "m2v", "m2ts", "mts", "ts", "mxf", "wmv", "asf",
                            "flv", "f4v"}) {
        // Guards the premise of the list: an extension that does not need FFmpeg has no place
        // here, and the test stops at once.
        ASSERT_TRUE(FFmpegDecoderBridge::requiresFFmpeg(Url::fromFilePath(std::string("/m/a.") + ext))) << ext;
        EXPECT_TRUE(covers(filters[0], ext)) << ext;
        EXPECT_TRUE(covers(filters[1], ext)) << ext;
        EXPECT_TRUE(covers(filters[2], ext)) << ext;
    }
    for (const char* ext : {"mov", "mp4", "m4v", "3gp", "m4a", "aac", "mp3", "wav", "aiff", "aif", "caf", "png", "jpg",
                            "jpeg", "tif", "tiff", "gif", "heic", "heif", "webp", "bmp"})
        EXPECT_TRUE(covers(filters[0], ext)) << ext;
    EXPECT_TRUE(filters[0].startsWith(QStringLiteral("All Media (")));
    EXPECT_EQ(filters[6], QStringLiteral("MP3 Audio (*.mp3)"));
    EXPECT_EQ(filters[13], QStringLiteral("GIF Image (*.gif)"));
}

TEST(MediaOpenPanel, AudioAndMovieTypesCoverEverythingThatPlays)
{
    const QStringList filters = MediaOpenPanel::nameFilters();
    const auto covers = [](const QString& filter, const QString& extension) {
        return filter.contains(QStringLiteral("*.") + extension + QLatin1Char(' ')) ||
               filter.contains(QStringLiteral("*.") + extension + QLatin1Char(')'));
    };
    // Sound-only files the player opens and plays (lossless and Ogg/Opus
    // among them), and movie containers it plays on either route.
    const struct {
        // The length has to match both rows. A shorter row would be padded with null pointers,
        // which the loop below would still visit.
        const char* extensions[17];
        // Index into the name filters, where 0 is the combined one: 5 belongs to public.audio and
        // 1 to public.movie.
        int filter;
    } cases[] = {
        {{"mp3", "wav", "aiff", "aif", "aifc", "caf", "flac", "aac", "m4a", "m4b", "ogg", "oga", "opus", "wma", "mka",
          "ac3", "eac3"},
         5},
        {{"mov", "qt", "mp4", "m4v", "3gp", "3g2", "avi", "mkv", "webm", "wmv", "flv", "ogv", "mxf", "ts", "m2ts",
          "mpg", "vob"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(filters[c.filter].toStdString());
        for (const char* ext : c.extensions) {
            EXPECT_TRUE(covers(filters[c.filter], ext)) << ext;
            EXPECT_TRUE(covers(filters[0], ext)) << ext;
        }
    }
}

TEST(MediaOpenPanel, PickerIsAskedForOneFileWithTheFilters)
{
    std::vector<MediaOpenPanel::Request> asked;
    std::optional<Url> answer = Url::fromFilePath("/media/clip.mkv");
    // The picker captures by reference, so resetting the answer between the two runs turns the
    // second one into a cancelled dialog, and the requests are still there to examine afterwards.
    const MediaOpenPanel panel([&](const MediaOpenPanel::Request& request) {
        asked.push_back(request);
        return answer;
    });
    EXPECT_EQ(panel.run(), answer);
    answer.reset();
    EXPECT_EQ(panel.run(), std::nullopt);
    // Has to stop the test on failure, because the following lines index into the list.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_FALSE(asked[0].allowsMultipleSelection);
    EXPECT_FALSE(asked[0].canChooseDirectories);
    EXPECT_TRUE(asked[0].canChooseFiles);
    EXPECT_EQ(asked[0].nameFilters, MediaOpenPanel::nameFilters());

    // The file dialog is set up for one existing file with the same filters, the first selected.
    QFileDialog dialog;
    MediaOpenPanel::configure(dialog, MediaOpenPanel::request());
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog.nameFilters(), MediaOpenPanel::nameFilters());
    EXPECT_EQ(dialog.selectedNameFilter(), MediaOpenPanel::nameFilters().front());
}

TEST(WindowCascade, OneTitleBarDownAndRightButNeverOffTheScreen)
{
    const QRect screen(0, 25, 1440, 875); // below a 25-point panel
    const QSize size(960, 600);
    const struct {
        // A step is 28 points. From x = 470 the right edge would land at 470 + 28 + 960 = 1458,
        // past 1440, so x becomes 470 - 28 = 442. From y = 290 the bottom would land at 918, past
        // 900, so y returns to the screen's top, 25. Positions left of or above the screen are
        // held at its corner.
        QRect from;
        QPoint expected;
    } cases[] = {
        {{100, 100, 960, 600}, {128, 128}},  // room on both sides
        {{470, 100, 960, 600}, {442, 128}},  // would pass the right edge: steps left
        {{100, 290, 960, 600}, {128, 25}},   // would pass the bottom edge: back to the top
        {{480, 300, 960, 600}, {452, 25}},   // both
        {{10, 100, 960, 600}, {38, 128}},
        {{-500, -40, 960, 600}, {0, 25}},    // the active window hangs off the top-left
    };
    for (const auto& c : cases)
        EXPECT_EQ(cascadedPosition(c.from, size, screen, 28), c.expected) << c.from.x() << "," << c.from.y();
    // A window as large as the screen stays at its corner.
    EXPECT_EQ(cascadedPosition(screen, screen.size(), screen, 28), screen.topLeft());
}
