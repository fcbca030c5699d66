// Renders the inspector panel for generated media into the build tree
// (inspector-screenshots/), for a person to look at; the checks here only
// make sure each picture shows what its media calls for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScrollArea>

#include "InspectorTestSupport.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegDecoderBridge.h"
#include "LumivexFeature/Inspector/Components/InspectorRowView.h"
#include "LumivexFeature/Inspector/Components/InspectorSectionView.h"
#include "LumivexFeature/Inspector/InspectorPanelController.h"
#include "LumivexFeature/Inspector/InspectorView.h"
#include "LumivexFeature/Inspector/InspectorViewModel.h"
#include "LumivexFeature/Models/States/MediaState.h"
#include "Platform/UI/Appearance.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "ZOZEZizaz/Public/FFmpegDecoder.h"

using namespace LumivexFeature;
using namespace inspector_test;

namespace {

std::string media(const char* name)
{
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

class InspectorScreenshots : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::ui::applyAppearance(*qApp);
        QDir().mkpath(QStringLiteral(LUMIVEX_INSPECTOR_SCREENSHOT_DIR));
    }

    // Lets the refresh started by showing the panel land and every row appear.
    void settle(InspectorPanel& panel)
    {
        ASSERT_TRUE(waitFor([&] { return !model.currentHolder() || model.analysisState().has_value(); }));
        // Every open section shown draws its content.
        for (InspectorSection section : panel.view()->visibleSections()) {
            auto* view = panel.view()->sectionView(section);
            ASSERT_TRUE(view->content() && view->content()->isVisible()) << rawValue(section);
        }
    }

    // The panel as the user first sees it, and the whole content at full length.
    void shoot(const char* name)
    {
        InspectorPanel panel(model, nullptr);
        panel.resize(320, 600);
        panel.show();
        ASSERT_TRUE(waitFor([&] { return panel.isVisible(); }));
        settle(panel);
        const QString dir = QStringLiteral(LUMIVEX_INSPECTOR_SCREENSHOT_DIR) + "/";
        EXPECT_TRUE(panel.grab().save(dir + name + ".png"));
        auto* content = panel.view()->findChild<QScrollArea*>()->widget();
        const int fullHeight = std::max(600, content->sizeHint().height());
        panel.resize(320, fullHeight + 2);
        settle(panel);
        EXPECT_TRUE(panel.grab().save(dir + name + "-full.png"));
        panel.hide();
    }

    QObject appState;
    MediaState* mediaState = new MediaState(&appState);
    InspectorViewModel model{&appState, mediaState};
};

std::shared_ptr<QVRMediaHolder::MediaHolder> probe(const std::string& path)
{
    return QVRMediaHolder::MediaHolder::create(platform::Url::fromFilePath(path), nullptr,
                                               QVRMediaHolder::MediaValidationConfig::defaultConfig());
}

} // namespace

TEST_F(InspectorScreenshots, Empty)
{
    shoot("empty");
    EXPECT_FALSE(model.hasMedia());
}

TEST_F(InspectorScreenshots, VideoWithTwoAudioTracks)
{
    auto holder = probe(media("insp_two_audio.mp4"));
    mediaState->setHolder(holder, MediaMode::video, holder->duration());
    ASSERT_TRUE(waitFor([&] { return model.hasMedia() && model.analysisState().has_value(); }));
    EXPECT_EQ(model.audioTracks().size(), 2u);
    shoot("video-two-audio");
}

TEST_F(InspectorScreenshots, FFmpegRoute)
{
    const auto url = platform::Url::fromFilePath(media("insp_hdr.mkv"));
    ZOZEZizaz::FFmpegDecoder decoder(url);
    decoder.prepare();
    const auto info = decoder.mediaInfo();
    ASSERT_TRUE(info);
    mediaState->setFFmpegMedia(url, info->duration(), *info);
    ASSERT_TRUE(waitFor([&] { return model.hasMedia() && model.fileSizeBytes().has_value(); }));
    EXPECT_TRUE(model.hasVideo() && model.hasAudio());
    // 10-bit PQ: the route describes the stream's format and colour, so the badge shows.
    EXPECT_TRUE(model.isHDR());
    shoot("ffmpeg-route");
}

TEST_F(InspectorScreenshots, StillImage)
{
    auto holder = probe(media("insp_still.png"));
    mediaState->setHolder(holder, MediaMode::image, 0);
    ASSERT_TRUE(waitFor([&] { return model.hasMedia(); }));
    EXPECT_TRUE(model.isImage());
    shoot("png");
}

// By hand: LUMIVEX_INSPECTOR_FILE=<path> renders the panel for any file
// ("by-hand.png"), on the route the player takes for it.
TEST_F(InspectorScreenshots, FileFromEnvironment)
{
    const QByteArray path = qgetenv("LUMIVEX_INSPECTOR_FILE");
    if (path.isEmpty()) {
        GTEST_SKIP() << "LUMIVEX_INSPECTOR_FILE not set";
    }
    const auto url = platform::Url::fromFilePath(path.toStdString());
    if (FFmpegDecoderBridge::requiresFFmpeg(url)) {
        ZOZEZizaz::FFmpegDecoder decoder(url);
        decoder.prepare();
        ASSERT_TRUE(decoder.mediaInfo());
        mediaState->setFFmpegMedia(url, decoder.mediaInfo()->duration(), *decoder.mediaInfo());
    } else {
        auto holder = probe(path.toStdString());
        mediaState->setHolder(holder, MediaMode::from(*holder), holder->duration());
    }
    ASSERT_TRUE(waitFor([&] { return model.hasMedia() && model.fileSizeBytes().has_value(); }));
    shoot("by-hand");
}
