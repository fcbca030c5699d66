// The render view: when a draw renders, where the frame lands, live resize,
// and the player view's attachment to the engine.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <QApplication>
#include <QEvent>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <dlfcn.h>
#include <link.h>

#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetReader.h"
#include "Platform/Media/AssetReaderTrackOutput.h"
#include "LumivexFeature/Views/MetalView.h"
#include "LumivexFeature/Views/PlayerView.h"
#include "Platform/Foundation/TimerFactory.h"
#include "tests/LumivexFeature/Engine/EngineTestSupport.h"
#include "tests/support/MadeMedia.h"

using LumivexFeature::MetalView;
using LumivexFeature::PlayerView;
using platform::AffineTransform;
using platform::Size;
using platform::video::VideoImage;

namespace {

// A BGRA picture: the top `topRows` rows black, the rest white.
std::shared_ptr<const VideoImage> picture(int width, int height, int topRows = 0)
{
    auto buffer = platform::media::PixelBuffer::make(platform::media::kPixelFormatBGRA, width, height);
    buffer->lockBaseAddress();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = buffer->baseAddress() + static_cast<std::size_t>(y) * buffer->bytesPerRow();
        for (int x = 0; x < width; ++x) {
            const std::uint8_t v = y < topRows ? 0 : 255;
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
            row[4 * x + 3] = 255;
        }
    }
    buffer->unlockBaseAddress();
    return VideoImage::make(buffer);
}

int luma(const QImage& image, int x, int y)
{
    return qGray(image.pixel(x, y));
}

// Mesa unloads its OpenGL driver when the display closes at the end of the
// run. The leak checker, which looks last of all, then no longer sees the
// driver's own data that still points at the blocks the driver keeps, and
// reports those as leaks of unknown origin: the drivers loaded are kept.
void keepOpenGLDriversLoaded()
{
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.ends_with("_dri.so"))
                static_cast<std::vector<std::string>*>(found)->emplace_back(name);
            return 0;
        },
        &drivers);
    for (const std::string& driver : drivers)
        ::dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

TEST(MetalViewGeometryTest, AspectFitScalesToTheSmallerSideAndCentres)
{
    struct Case {
        Size drawable;
        Size image;
        AffineTransform expected;
    };
    const Case cases[] = {
        {{1000, 1000}, {1920, 1080}, {1000.0 / 1920, 0, 0, 1000.0 / 1920, 0, 218.75}},
        {{1920, 1080}, {1080, 1920}, {0.5625, 0, 0, 0.5625, 656.25, 0}},
        {{640, 360}, {1920, 1080}, {1.0 / 3, 0, 0, 1.0 / 3, 0, 0}},
    };
    for (const auto& c : cases) {
        const AffineTransform t = MetalView::aspectFitTransform(c.drawable, c.image);
        EXPECT_DOUBLE_EQ(t.a, c.expected.a);
        EXPECT_DOUBLE_EQ(t.d, c.expected.d);
        EXPECT_EQ(t.b, 0);
        EXPECT_EQ(t.c, 0);
        EXPECT_NEAR(t.tx, c.expected.tx, 1e-9);
        EXPECT_NEAR(t.ty, c.expected.ty, 1e-9);
    }
}

TEST(MetalViewGeometryTest, RenderDecision)
{
    struct Case {
        bool force;
        bool resizing;
        Size cached;
        Size drawable;
        std::uint64_t lastRendered;
        std::uint64_t sequence;
        bool renders;
    };
    const Case cases[] = {
        {false, false, {100, 100}, {100, 100}, 3, 3, false},  // frame already on screen
        {false, false, {100, 100}, {100, 100}, 2, 3, true},   // a new frame
        {true, false, {100, 100}, {100, 100}, 3, 3, true},    // forced
        {false, true, {100, 100}, {100, 100}, 3, 3, true},    // live resize
        {false, false, {100, 100}, {200, 100}, 3, 3, true},   // new drawable size
        {false, false, {0, 0}, {200, 100}, 3, 3, false},      // no size cached yet
        {false, false, {100, 100}, {100, 100}, 5, 3, false},  // after a reset of the sequence elsewhere
    };
    for (const auto& c : cases)
        EXPECT_EQ(MetalView::shouldRender(c.force, c.resizing, c.cached, c.drawable, c.lastRendered, c.sequence),
                  c.renders);
}

class MetalViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A child of a shown window gets its size changes at once.
        host.resize(400, 300);
        view = new MetalView(&host, timers, false);
        view->setGeometry(0, 0, 200, 100);
        host.show();
        timers.advance(0.2);  // the resize of the set-up is over
        ASSERT_FALSE(view->isResizing());
        ASSERT_EQ(view->drawableSize(), (Size {200, 100}));
    }

    platform::ManualTimerFactory timers;
    QWidget host;
    MetalView* view = nullptr;
};

TEST_F(MetalViewTest, TheSameImageRendersOnceAndANewOneAgain)
{
    view->draw();
    EXPECT_EQ(view->renderCount(), 0u);  // nothing before a frame

    const auto a = picture(100, 100);
    view->setCurrentFrame(a);
    view->draw();
    view->setCurrentFrame(a);
    view->draw();
    EXPECT_EQ(view->renderCount(), 1u);
    EXPECT_EQ(view->frameSequence(), 1u);

    view->setCurrentFrame(picture(100, 100));  // same pixels, another image
    view->draw();
    EXPECT_EQ(view->renderCount(), 2u);

    const auto shown = view->currentFrame();
    view->setFrameForScrubbing(shown);
    view->draw();
    EXPECT_EQ(view->renderCount(), 3u);

    view->setCurrentFrame(nullptr);
    view->draw();
    EXPECT_EQ(view->renderCount(), 3u);
    EXPECT_EQ(view->frameSequence(), 4u);
    view->resetFrameSequence();
    EXPECT_EQ(view->frameSequence(), 0u);
    EXPECT_EQ(view->lastRenderedSequence(), 0u);
}

TEST_F(MetalViewTest, FrameIsPillarboxedUprightOnBlack)
{
    // A square picture, black in its top quarter, on a 200x100 view.
    view->setCurrentFrame(picture(100, 100, 25));
    view->draw();
    const AffineTransform t = view->cachedCombinedTransform();
    EXPECT_DOUBLE_EQ(t.a, 1.0);
    EXPECT_DOUBLE_EQ(t.tx, 50.0);
    const QImage shot = view->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(200, 100));
    EXPECT_LT(luma(shot, 10, 50), 20);    // bars left and right
    EXPECT_LT(luma(shot, 190, 50), 20);
    EXPECT_GT(luma(shot, 100, 80), 235);  // the picture's white part at the bottom
    EXPECT_LT(luma(shot, 100, 10), 20);   // its black top stays on top
    EXPECT_GT(luma(shot, 55, 60), 235);
}

// Non-square pixels are drawn at the display aspect: a 720x576 picture at
// 64:45 fills a 16:9 view, where its stored 5:4 shape would leave bars.
TEST_F(MetalViewTest, AnamorphicPictureIsDrawnAtItsDisplayAspect)
{
    view->setGeometry(0, 0, 256, 144);
    timers.advance(0.2);
    auto asset = platform::media::Asset::make(enginetest::mediaPath("ar_pal_wide.mp4"));
    auto reader = platform::media::AssetReader::make(asset);
    auto output = platform::media::AssetReaderTrackOutput::make(
        asset->tracks(platform::media::MediaType::video).at(0),
        platform::media::VideoOutputSettings {platform::media::kPixelFormatBGRA});
    reader->addOutput(output);
    ASSERT_TRUE(reader->startReading());
    auto sample = output->copyNextSampleBuffer();
    ASSERT_TRUE(sample);
    view->setCurrentFrame(VideoImage::make(sample->imageBuffer()));
    view->draw();
    const AffineTransform t = view->cachedCombinedTransform();
    EXPECT_DOUBLE_EQ(t.a, 0.25);  // 1024x576 shown into 256x144
    EXPECT_DOUBLE_EQ(t.tx, 0.0);
    EXPECT_DOUBLE_EQ(t.ty, 0.0);
    const QImage shot = view->grab().toImage();
    if (const char* dir = std::getenv("LUMIVEX_SHOT_DIR"))
        shot.save(QString::fromUtf8(dir) + "/anamorphic_16x9.png");
    // The picture reaches both sides: at its stored 5:4 shape it would be
    // 180 wide, with black bars over x < 38 and x > 217.
    for (const int x : {20, 236}) {
        int brightest = 0;
        for (int y = 0; y < 144; ++y)
            brightest = std::max(brightest, luma(shot, x, y));
        EXPECT_GT(brightest, 60) << x;
    }
}

// The OpenGL surface draws the same picture (runs where a GL context can be
// made, e.g. under Xvfb with QT_QPA_PLATFORM=xcb; the test registration picks
// xcb whenever an X display is there). CI draws it with Mesa's software
// OpenGL on a virtual display: there a missing display or GL context is a
// failure, not a reason to skip.
TEST(MetalViewOpenGLTest, FrameIsPillarboxedUprightOnBlack)
{
    // The offscreen platform can make a GL context when an X display exists,
    // but its grabs of a GL surface come back black: only a real window
    // system shows what the surface drew.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        if (lumivex::testing::underCi())
            FAIL() << "no X display to draw on (platform " << QGuiApplication::platformName().toStdString() << ")";
        GTEST_SKIP() << "needs the xcb platform (QT_QPA_PLATFORM=xcb under Xvfb)";
    }
    if (!MetalView::isOpenGLAvailable()) {
        if (lumivex::testing::underCi())
            FAIL() << "no OpenGL context on this display (Mesa's libgl1-mesa-dri and libglx-mesa0 missing?)";
        GTEST_SKIP() << "no OpenGL context on this display";
    }
    platform::ManualTimerFactory timers;
    QWidget host;
    host.resize(400, 300);
    auto* view = new MetalView(&host, timers, true);
    view->setGeometry(0, 0, 200, 100);
    host.show();
    ASSERT_TRUE(view->usesOpenGL());
    view->setCurrentFrame(picture(100, 100, 25));
    view->draw();
    const QImage shot = view->grab().toImage();
    keepOpenGLDriversLoaded();
    ASSERT_EQ(shot.size(), QSize(200, 100));
    EXPECT_LT(luma(shot, 10, 50), 20);
    EXPECT_LT(luma(shot, 190, 50), 20);
    EXPECT_GT(luma(shot, 100, 80), 235);
    EXPECT_LT(luma(shot, 100, 10), 20);
}

TEST_F(MetalViewTest, LiveResizeRendersEveryDrawUntilATenthOfASecondAfterTheLastChange)
{
    view->setCurrentFrame(picture(64, 64));
    view->draw();
    ASSERT_EQ(view->renderCount(), 1u);

    view->resize(300, 100);  // a change of the drawable size
    EXPECT_TRUE(view->isResizing());
    view->draw();
    view->draw();
    EXPECT_EQ(view->renderCount(), 3u);
    timers.advance(0.06);
    view->resize(320, 120);  // a later change moves the end
    timers.advance(0.06);
    EXPECT_TRUE(view->isResizing());
    const auto during = view->renderCount();
    EXPECT_GT(during, 3u);  // the continuous redraws of the resize render
    timers.advance(0.05);
    EXPECT_FALSE(view->isResizing());
    const auto after = view->renderCount();
    view->draw();
    timers.advance(0.5);
    EXPECT_EQ(view->renderCount(), after);  // on demand again
    EXPECT_DOUBLE_EQ(view->cachedCombinedTransform().a, 120.0 / 64);
}

// The view tells the engine's side the size it shows pictures at (from any
// thread); a picture made at that size (within the fit's rounding) is
// copied pixel for pixel, not resampled.
TEST_F(MetalViewTest, PictureMadeAtTheViewsSizeIsCopiedPixelForPixel)
{
    const auto handle = view->renderView();
    EXPECT_EQ(handle->pictureSize().width, 200);
    EXPECT_EQ(handle->pictureSize().height, 100);
    view->setGeometry(0, 0, 178, 100);
    EXPECT_EQ(handle->pictureSize().width, 178);
    EXPECT_EQ(handle->pictureSize().height, 100);

    // A 199x99 picture on a 200x100 view would be scaled by 200/199: columns
    // that alternate black and white.
    view->setGeometry(0, 0, 200, 100);
    const int width = 199;
    auto buffer = platform::media::PixelBuffer::make(platform::media::kPixelFormatBGRA, width, 99);
    buffer->lockBaseAddress();
    for (int y = 0; y < 99; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = buffer->baseAddress() + static_cast<std::size_t>(y) * buffer->bytesPerRow() + 4 * x;
            p[0] = p[1] = p[2] = (x % 2 == 0) ? 255 : 0;
            p[3] = 255;
        }
    buffer->unlockBaseAddress();
    view->setCurrentFrame(VideoImage::make(buffer));
    view->draw();
    const QImage shot = view->grab().toImage();
    // The columns keep full contrast all across, with no column lost or
    // doubled: the picture starts at 0 or 1.
    const int left = luma(shot, 0, 50) > 128 ? 0 : 1;
    for (int x = 0; x < width; ++x)
        ASSERT_EQ(luma(shot, left + x, 50) > 128, x % 2 == 0) << x;
    for (int x = 0; x < width; ++x) {
        const int v = luma(shot, left + x, 50);
        ASSERT_TRUE(v < 8 || v > 247) << x << ": " << v;
    }
}

// Black goes only around the picture, so each pixel is written once; a
// repaint of part of the view still leaves every pixel of that part right,
// for a picture copied as it is and for one scaled with smoothed edges.
TEST_F(MetalViewTest, ARepaintOfPartOfTheViewLeavesNoPixelUnpainted)
{
    EXPECT_EQ(MetalView::innerRect(QRectF(50, 0, 100, 100)), QRect(50, 0, 100, 100));
    EXPECT_EQ(MetalView::innerRect(QRectF(50.5, 0.25, 99, 99.5)), QRect(51, 1, 98, 98));
    EXPECT_EQ(MetalView::innerRect(QRectF(10.2, 10, 0.5, 5)), QRect());
    EXPECT_EQ(MetalView::innerRect(QRectF()), QRect());

    for (const int side : {100, 77}) {  // 77: scaled by 100/77, edges between pixels
        SCOPED_TRACE(side);
        view->setCurrentFrame(picture(side, side));
        view->draw();
        const QRect part(30, 20, 100, 60);  // over the left bar and into the picture
        QImage shot(200, 100, QImage::Format_RGB32);
        shot.fill(Qt::red);
        view->render(&shot, part.topLeft(), QRegion(part), QWidget::RenderFlags());  // no background of its own
        const QImage whole = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x)
                ASSERT_EQ(shot.pixel(x, y), part.contains(x, y) ? whole.pixel(x, y) : QColor(Qt::red).rgb())
                    << x << "," << y;
        EXPECT_LT(luma(whole, 40, 50), 20);    // the bar
        EXPECT_GT(luma(whole, 100, 50), 235);  // the picture
    }
}

TEST_F(MetalViewTest, BackingChangeRendersTheCurrentFrameAgain)
{
    view->setCurrentFrame(picture(64, 64));
    view->draw();
    ASSERT_EQ(view->renderCount(), 1u);
    QEvent change(QEvent::ScreenChangeInternal);
    QApplication::sendEvent(view, &change);
    EXPECT_EQ(view->renderCount(), 2u);
    view->draw();
    EXPECT_EQ(view->renderCount(), 2u);
}

TEST_F(MetalViewTest, RenderHandleDiesWithTheView)
{
    std::weak_ptr<LumivexFeature::RenderView> handle = view->renderView();
    handle.lock()->displayImage(picture(64, 64));
    EXPECT_EQ(view->renderCount(), 1u);
    delete view;
    view = nullptr;
    EXPECT_TRUE(handle.expired());
}

TEST(PlayerViewTest, WithoutAnEngineItIsBlack)
{
    PlayerView player(nullptr);
    player.resize(120, 80);
    player.show();
    const QImage shot = player.grab().toImage();
    EXPECT_LT(luma(shot, 60, 40), 10);
    EXPECT_EQ(player.metalView()->renderCount(), 0u);
}

TEST(PlayerViewTest, AttachesItsRenderViewToTheEngine)
{
    enginetest::Harness h;
    h.make(enginetest::mediaPath("engine_tone_0_5s.wav"));
    PlayerView player(h.engine);
    EXPECT_EQ(h.engine->metalView(), player.metalView()->renderView());
    h.engine->setMetalView(nullptr);
    player.updateEngine();
    EXPECT_EQ(h.engine->metalView(), player.metalView()->renderView());
}

} // namespace
