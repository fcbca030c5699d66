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
#include "LumivexFeature/Views/TransportFormatting.h"
#include "Platform/Foundation/NotificationCenter.h"

using namespace LumivexFeature;
using platform::Url;

TEST(TransportFormatting, FormatTime)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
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
    const QUrl clip = QUrl::fromLocalFile(QStringLiteral("/media/a clip%.mov"));
    const QUrl second = QUrl::fromLocalFile(QStringLiteral("/media/b.mov"));
    const QUrl web(QStringLiteral("https://example.com/c.mp4"));
    struct Case {
        const char* name;
        QList<QUrl> urls;
        std::optional<Url> accepted;
    };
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
        QMimeData mime;
        mime.setUrls(c.urls);
        EXPECT_EQ(acceptedDropURL(&mime), c.accepted) << c.name;
    }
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
    for (const char* name : {"openMediaFile", "addToRecentFiles", "toggleInspector"})
        center.addObserver(name, &context, [&seen](const platform::Notification& n) {
            seen.emplace_back(n.name, requestedURL(n));
        });

    const Url clip = Url::fromFilePath("/media/clip.mov");
    postAddAndOpenMediaFile(clip);
    postToggleInspector();
    const std::vector<std::pair<std::string, std::optional<Url>>> expected{
        {"addToRecentFiles", clip}, {"openMediaFile", clip}, {"toggleInspector", std::nullopt}};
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
    EXPECT_EQ(MediaOpenPanel::nameFilters().size(), 14);
}

TEST(MediaOpenPanel, FiltersCoverEveryExtensionThePlayerOpens)
{
    const QStringList filters = MediaOpenPanel::nameFilters();
    const auto covers = [](const QString& filter, const QString& extension) {
        return filter.contains(QStringLiteral("*.") + extension + QLatin1Char(' ')) ||
               filter.contains(QStringLiteral("*.") + extension + QLatin1Char(')'));
    };
    // Containers only the FFmpeg route plays are movies and videos too.
    for (const char* ext : {"webm", "mkv", "avi", "mpg", "mpeg", "m2v", "m2ts", "mts", "ts", "mxf", "wmv", "asf",
                            "flv", "f4v"}) {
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

TEST(MediaOpenPanel, PickerIsAskedForOneFileWithTheFilters)
{
    std::vector<MediaOpenPanel::Request> asked;
    std::optional<Url> answer = Url::fromFilePath("/media/clip.mkv");
    const MediaOpenPanel panel([&](const MediaOpenPanel::Request& request) {
        asked.push_back(request);
        return answer;
    });
    EXPECT_EQ(panel.run(), answer);
    answer.reset();
    EXPECT_EQ(panel.run(), std::nullopt);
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
