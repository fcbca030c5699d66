/*
 * Drives a whole ContentView against a scripted window state and checks which child views exist,
 * where they lie and what passes between them and the state. Most tests build a ContentFixture,
 * load either a holder that is only described or a real picture through the state, then settle,
 * which delivers queued events and refreshes the view, before they look at it. Influence runs both
 * ways: setters on the state must show in the view, while menus, meter bindings and drags in the
 * view must show in the state. Build counts and guarded pointers tell an update in place from a
 * rebuild.
 */
#include "LayoutsTestSupport.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QMenu>
#include <QAction>
#include <QPointer>
#include <QTemporaryDir>

#include <limits>

#include "LumivexFeature/ContentView.h"
#include "LumivexFeature/Theme/Theme.h"
#include "LumivexFeature/Views/AudioPlayerView.h"
#include "LumivexFeature/Views/ContentOverlays.h"
#include "LumivexFeature/Views/ControlsView.h"
#include "LumivexFeature/Views/DropZoneView.h"
#include "LumivexFeature/Views/ImageDisplayView.h"
#include "LumivexFeature/Views/ImageMetadataBar.h"
#include "LumivexFeature/Views/PlayerView.h"
#include "LumivexFeature/Views/VideoWithWaveformView.h"
#include "LumivexFeature/Views/WaveformSectionView.h"
#include "LumivexFeature/Views/WindowInput.h"
#include "Platform/UI/Spinner.h"
#include "Platform/UI/WidgetTesting.h"
#include "QVRAudioMeter/QVRDozAudioBindings.h"
#include "QVRAudioMeter/QVRDozAudioInterface.h"
#include "QVRAudioWaveform/Views/WaveformCanvas.h"
#include "QVRAudioWaveform/Views/WaveformDisplayView.h"

using namespace apptest;
using layouttest::keep;
using QVRMediaHolder::MediaType;

namespace {

// An item at `path` without a file behind it: video (with or without
// audio), audio only or a still image.
std::shared_ptr<QVRMediaHolder::MediaHolder> holderAt(const std::string& path, MediaType type, bool withAudio = true)
{
    using namespace QVRMediaHolder;
    std::vector<VideoTrackDescriptor> video;
    std::vector<AudioTrackDescriptor> audio;
    // 7530 / 600 is 12.55 seconds. The playhead test relies on it: 6.275 s must land at exactly
    // half.
    platform::MediaTime duration(7530, 600);
    if (type == MediaType::video)
        video.push_back(mhtest::videoTrack(1920, 1080, 25));
    // A still is described by a video track too, but with 0 where the video has 25 and with an
    // endless duration, so the type has to tell the two apart.
    if (type == MediaType::image) {
        video.push_back(mhtest::videoTrack(640, 480, 0));
        duration = platform::MediaTime::positiveInfinity;
    }
    // withAudio counts for video alone: an audio item has its track whatever the flag says, and an
    // image gets none.
    if (type == MediaType::audio || (type == MediaType::video && withAudio))
        audio.push_back(mhtest::audioTrack());
    // The name passed on is what follows the last slash. For a path without one, rfind gives npos
    // and npos + 1 wraps to 0, so the whole path is kept.
    MediaDescriptor descriptor(type, ContainerInfo("MPEG-4", "mp4", std::nullopt, false), duration, 600,
                               std::move(video), std::move(audio), KeyframeHint::hasKeyframes, 1234, std::nullopt,
                               std::nullopt, path.substr(path.rfind('/') + 1), "AVFoundation");
    return std::make_shared<MediaHolder>(MediaID(), MediaLocator::filePath(path), std::move(descriptor),
                                         TimecodeExtractionResult::inferred(25.0));
}

// One window: state on the scripted engine, its content, a transport bar
// stand-in that records what it was given, and its own defaults file.
struct ContentFixture {
    // Members are destroyed from the bottom up, so the folder with the defaults file outlives the
    // window and the view.
    QTemporaryDir dir;
    Window w;
    AppState* state = nullptr;
    // One entry for each call of the transport bar factory, so back() is the flag the newest bar
    // was built with, and a new entry means that a bar was built again.
    std::vector<bool> transportMeterFlags;
    std::unique_ptr<ContentView> view;

    // With givenHolders the test decides what a path contains by passing a holder to load().
    // Without it the tests pass a null holder and the path of a real media file, which is then
    // opened and decoded.
    explicit ContentFixture(bool givenHolders = true)
    {
        // Comes before the state is made, so that whatever reads the standard defaults from here
        // on finds this fixture's empty file and not the values of another test.
        platform::UserDefaults::setStandardStorageForTesting(dir.filePath("standard.ini").toStdString());
        state = givenHolders ? &w.make(w.givenHolder()) : &w.make();
        // The factory captures this and writes into transportMeterFlags, so the fixture must stay
        // where it is while the view lives. The label belongs to the parent it is given.
        view = std::make_unique<ContentView>(*state, [this](AppState&, bool showAudioMeter, QWidget* parent) {
            transportMeterFlags.push_back(showAudioMeter);
            auto* bar = new QLabel(QStringLiteral("transport bar"), parent);
            bar->setFixedHeight(60);
            bar->setAlignment(Qt::AlignCenter);
            bar->setStyleSheet(QStringLiteral("background: #2C2C2E; color: #8E8E93;"));
            return bar;
        });
        // The expected positions in the tests are worked out from this size: a 70-point panel at
        // the right edge starts at x = 830, and the 60-point bar at y = 580.
        view->resize(900, 640);
        view->show();
    }
    // Drops the view first, while the state it refers to and the list its factory writes to still
    // exist.
    ~ContentFixture()
    {
        view.reset();
    }

    // Runs one load to its end: the holder is put in place before the load starts, events are
    // pumped until the task is ready, then queued work runs and the view is refreshed. It returns
    // void because ASSERT macros need that; a failed one leaves this helper, not the calling test.
    void load(std::shared_ptr<QVRMediaHolder::MediaHolder> holder, const std::string& path)
    {
        w.nextHolder = std::move(holder);
        auto task = state->loadMedia(platform::Url::fromFilePath(path));
        ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
        // A ready task can still leave work on the scripted executor. It has to run before the
        // refresh, or the view would be compared with a half-finished state.
        w.executor.runAll();
        settle();
    }
    // The same path goes into the holder and into the URL, so both name the same item.
    void load(MediaType type, const std::string& path, bool withAudio = true)
    {
        load(holderAt(path, type, withAudio), path);
    }
    // Events go first, since they can still change the state; the direct refresh then spares the
    // checks from waiting for the view to update by itself.
    void settle()
    {
        layouttest::settle();
        view->refreshNow();
    }
    QImage shot() { return view->grab().toImage(); }
};

// Which optional children exist at one moment. A single comparison covers them all, so a part that
// should have gone fails a case just as a missing one does.
struct Parts {
    bool dropZone, video, image, metadataBar, audio, transport, videoMeter, audioMeter;
    bool operator==(const Parts&) const = default;
};

// googletest picks this up when a comparison fails and prints named flags instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Parts& p)
{
    return out << "drop " << p.dropZone << " video " << p.video << " image " << p.image << " bar " << p.metadataBar
               << " audio " << p.audio << " transport " << p.transport << " videoMeter " << p.videoMeter
               << " audioMeter " << p.audioMeter;
}

Parts partsOf(const ContentView& v)
{
    // The order must match the fields of Parts. The two meters are separate: one belongs to the
    // video layout and is asked for only when that layout exists, the other to the content view
    // itself.
    return {v.dropZone() != nullptr,
            v.videoLayout() != nullptr,
            v.imageView() != nullptr,
            v.metadataBar() != nullptr,
            v.audioPlayer() != nullptr,
            v.transportBar() != nullptr,
            v.videoLayout() && v.videoLayout()->meterPanel(),
            v.audioMeterPanel() != nullptr};
}

} // namespace

// Each case gets a fresh window, so no layout is reached by way of another. The expected flags
// follow the field order of Parts; in "video without audio" the meter switch is on, yet no meter
// panel may appear.
TEST(ContentViewTest, TheMediaModeChoosesTheLayout)
{
    struct Case {
        const char* name;
        std::optional<MediaType> type;
        bool withAudio;
        bool showAudioMeter;
        ContentView::Layout layout;
        Parts parts;
    };
    const std::vector<Case> cases {
        {"empty", std::nullopt, false, true, ContentView::Layout::standard,
         {true, false, false, false, false, false, false, false}},
        {"image", MediaType::image, false, true, ContentView::Layout::standard,
         {false, false, true, true, false, false, false, false}},
        {"video with audio", MediaType::video, true, true, ContentView::Layout::standard,
         {false, true, false, false, false, true, true, false}},
        {"video without audio", MediaType::video, false, true, ContentView::Layout::standard,
         {false, true, false, false, false, true, false, false}},
        {"audio only", MediaType::audio, true, true, ContentView::Layout::audioOnly,
         {false, false, false, false, true, true, false, true}},
        {"audio only, meter off", MediaType::audio, true, false, ContentView::Layout::audioOnly,
         {false, false, false, false, true, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContentFixture f;
        // Set before the load, so the first layout built for the item already sees the switch.
        f.state->setShowAudioMeter(c.showAudioMeter);
        // Every kind uses the same .mp4 path. The layout must therefore follow the type in the
        // descriptor, not the extension.
        if (c.type)
            f.load(*c.type, "/tmp/layouts-clip.mp4", c.withAudio);
        f.settle();
        EXPECT_EQ(f.view->layoutKind(), c.layout);
        EXPECT_EQ(partsOf(*f.view), c.parts);
        EXPECT_GE(f.view->mediaArea()->height(), ContentView::minimumMediaHeight);
        // The empty and image cases have no bar, so the list may hold nothing, and back() on an
        // empty vector is undefined.
        if (c.parts.transport) {
            EXPECT_EQ(f.transportMeterFlags.back(), c.showAudioMeter);
        }
        if (c.parts.audioMeter) {
            // 70 points at the right edge, the whole height.
            EXPECT_EQ(f.view->audioMeterPanel()->geometry(), QRect(900 - 70, 0, 70, 640));
        }
    }
}

// A HEIC opened as a user opens it: one the system's decoders read is shown
// with its facts; one whose coded picture is damaged shows the failure
// notice, and the bar states no size or primaries of a picture that is not
// there, only the file's own extension and size.
TEST(ContentViewTest, AHeicIsShownOrItsFailureLeavesNoPictureFactsInTheBar)
{
    struct Case {
        const char* file;
        LumivexFeature::ImageDisplayView::Phase phase;
        std::vector<std::string> icons;
    };
    using Phase = LumivexFeature::ImageDisplayView::Phase;
    const Case cases[] = {
        {"pv_still_64x32.heic", Phase::shown, {"aspectratio", "doc.text", "paintpalette", "doc"}},
        {"pv_still_64x32_heif_enc.heic", Phase::shown, {"aspectratio", "doc.text", "paintpalette", "doc"}},
        {"pv_still_64x32_damaged.heic", Phase::failed, {"doc.text", "doc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // These cases need the real file opened and decoded, so no holder is given.
        ContentFixture f(false);
        f.load(nullptr, mediaPath(c.file));
        // This holds for the damaged file as well: it still opens as an image, and the failure
        // belongs to the image view.
        ASSERT_EQ(f.state->mediaMode(), MediaMode::image);
        ASSERT_TRUE(f.view->imageView());
        ASSERT_TRUE(f.view->metadataBar());
        // Decoding ends some time after the load. Waiting for "no longer loading" fits both
        // outcomes, whereas waiting for shown would never end well for the damaged file.
        ASSERT_TRUE(f.w.pumpUntil([&] { return f.view->imageView()->phase() != Phase::loading; }));
        // Gives the bar a refresh after the outcome is known; its items depend on whether there is
        // a picture.
        f.settle();
        EXPECT_EQ(f.view->imageView()->phase(), c.phase);
        // Whole lists are compared, so an extra entry or a changed order fails as well as a
        // missing one. The damaged file must lose "aspectratio" and "paintpalette" and keep the
        // other two.
        std::vector<std::string> icons;
        for (const auto& item : f.view->metadataBar()->shownItems())
            icons.push_back(item.icon.toStdString());
        EXPECT_EQ(icons, c.icons);
    }
}

// A picture whose name says another format than its bytes (a WebP saved as
// .jpg, a renamed PNG) is read as what it is and shown with its size; the
// bar's type is still the name's.
TEST(ContentViewTest, APictureIsReadByWhatItsBytesAreWhateverItsName)
{
    // The extension is the one in the file name, in capitals, as the bar is to show it.
    struct Case {
        const char* file;
        const char* extension;
    };
    using Phase = LumivexFeature::ImageDisplayView::Phase;
    const Case cases[] = {
        {"pv_still_png_named.jpg", "JPG"},
        {"pv_still_webp_named.jpg", "JPG"},
        {"pv_still_webp_named.gif", "GIF"},
        {"pv_still_jpeg_named.png", "PNG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ContentFixture f(false);
        f.load(nullptr, mediaPath(c.file));
        ASSERT_EQ(f.state->mediaMode(), MediaMode::image);
        ASSERT_TRUE(f.view->imageView());
        ASSERT_TRUE(f.view->metadataBar());
        ASSERT_TRUE(f.w.pumpUntil([&] { return f.view->imageView()->phase() != Phase::loading; }));
        f.settle();
        EXPECT_EQ(f.view->imageView()->phase(), Phase::shown);
        EXPECT_EQ(f.view->imageView()->image().size(), QSize(64, 32));
        const auto& items = f.view->metadataBar()->shownItems();
        // Guards the two indexes below: entry 0 is the size, entry 1 the type. For
        // pv_still_webp_named.gif they read "64 x 32" and "GIF", the first from the decoded
        // picture, the second from the name.
        ASSERT_GE(items.size(), 2u);
        EXPECT_EQ(items[0].value.toStdString(), "64 x 32");
        EXPECT_EQ(items[1].value.toStdString(), c.extension);
    }
}

// Starts with the switch off, so turning it on has to add the panel to a layout that already
// stands.
TEST(ContentViewTest, AudioOnlyMeterSwitchAddsThePanelAndTellsTheTransportBar)
{
    ContentFixture f;
    f.state->setShowAudioMeter(false);
    f.load(MediaType::audio, "/tmp/layouts-tone.wav");
    ASSERT_EQ(f.view->layoutKind(), ContentView::Layout::audioOnly);
    EXPECT_FALSE(f.view->audioMeterPanel());
    EXPECT_FALSE(f.transportMeterFlags.back());

    // From the audio view's own menu.
    std::unique_ptr<QMenu> menu(f.view->audioPlayer()->makeContextMenu());
    // Entry 1 is Show Audio Meter; entry 0 is Show Timecode. The trigger changes the state at
    // once, while the panel is looked for only after settling.
    menu->actions()[1]->trigger();
    EXPECT_TRUE(f.state->showAudioMeter());
    f.settle();
    ASSERT_TRUE(f.view->audioMeterPanel());
    EXPECT_EQ(f.view->audioMeterPanel()->width(), 70);
    // The flag can only have changed by another call of the factory, so a bar of the caller's own
    // making is built anew when the switch flips.
    EXPECT_TRUE(f.transportMeterFlags.back());
}

TEST(ContentViewTest, ANewFileGetsAFreshVideoLayoutATimeUpdateRebuildsNothing)
{
    ContentFixture f;
    f.load(MediaType::video, "/tmp/layouts-a.mp4");
    EXPECT_EQ(f.view->videoIdentity(), "file:///tmp/layouts-a.mp4");
    // A QPointer turns null when its widget is destroyed. That is firmer proof of a replacement
    // than comparing addresses, which a new widget could reuse.
    QPointer<VideoWithWaveformView> first = f.view->videoLayout();
    QPointer<PlayerView> firstSurface = first ? first->playerView() : nullptr;
    ASSERT_TRUE(first);
    ASSERT_TRUE(firstSurface);
    // The waveform arrives after the load. It must be in before the build count is noted, or its
    // arrival could be mistaken for an effect of the time update.
    ASSERT_TRUE(f.w.pumpUntil([&] { return f.state->waveformData().has_value(); }));
    f.settle();
    const int builds = f.view->buildCount();
    EXPECT_EQ(f.view->videoLayout(), first.data()) << "waveform data is shown in place";
    auto* section = first->waveformSection();
    ASSERT_TRUE(section);
    ASSERT_EQ(section->content(), WaveformStripContent::waveform);

    // Time updates move the playhead and build nothing.
    f.state->setCurrentTime(6.275);
    f.settle();
    EXPECT_EQ(f.view->buildCount(), builds);
    // 6.275 of 12.55 seconds is 0.5.
    EXPECT_NEAR(section->waveformDisplay()->canvas()->playheadPosition(), 0.5, 1e-9);
    // Neither do the display switches or the meters.
    f.state->setShowTimecodeOverlay(false);
    f.state->dozFeatures().dozAudioMeter().setLeftPeakDB(-12);
    f.settle();
    EXPECT_EQ(f.view->buildCount(), builds);
    // The overlay is gone although the count stood still: the video layout removes it from within.
    EXPECT_FALSE(first->timecodeOverlay());

    // A different path gives a different identity, and that is what calls for a new layout and a
    // new render surface.
    f.load(MediaType::video, "/tmp/layouts-b.mp4");
    EXPECT_EQ(f.view->videoIdentity(), "file:///tmp/layouts-b.mp4");
    EXPECT_FALSE(first) << "the old layout is gone";
    EXPECT_FALSE(firstSurface);
    ASSERT_TRUE(f.view->videoLayout());
    EXPECT_TRUE(f.view->videoLayout()->playerView());
}

// Follows values in both directions between the window state and the controls of the video layout:
// meter bindings, a click, a scrub and the menu.
TEST(ContentViewTest, MeterPanelAndVideoMenuWriteIntoTheWindowState)
{
    ContentFixture f;
    f.load(MediaType::video, "/tmp/layouts-a.mp4");
    auto* bindings = f.view->meterBindings();

    // Panel → state: fader in dB and the mute switch.
    bindings->setVolumeLevel(-6);
    EXPECT_FLOAT_EQ(f.state->volumeDisplayDB(), -6);
    // Decibels become a linear factor: 10^(-6 / 20) is about 0.501187.
    EXPECT_NEAR(f.state->volume(), 0.501187, 1e-5);
    bindings->setIsMuted(true);
    EXPECT_TRUE(f.state->isMuted());
    // State → panel.
    f.state->setVolumeDisplayDB(3);
    f.state->setIsMuted(false);
    f.state->dozFeatures().dozAudioMeter().setRightClipCount(7);
    // Nothing is settled in between, so the bindings have to give the state's present values at
    // once.
    EXPECT_FLOAT_EQ(bindings->volumeLevel(), 3);
    EXPECT_FALSE(bindings->isMuted());
    EXPECT_EQ(bindings->rightClipCount(), 7);

    // A tap on the panel's meter resets the peak hold through the window's operation.
    f.state->dozFeatures().dozAudioMeter().setRightPeakHoldDB(-1);
    auto* video = f.view->videoLayout();
    ASSERT_TRUE(video && video->meterPanel());
    auto* panel = video->meterPanel();
    // The point comes from the panel's current layout, so the click hits the meter whatever the
    // panel's size.
    platform::ui::testing::click(*panel, panel->currentLayout().meterBackground.center());
    EXPECT_EQ(f.state->rightPeakHoldDB(), -std::numeric_limits<float>::infinity());

    // A drag on the waveform strip scrubs the window: start, time, end.
    ASSERT_TRUE(f.w.pumpUntil([&] { return f.state->waveformData().has_value(); }));
    f.settle();
    ASSERT_TRUE(video->waveformSection() && video->waveformSection()->waveformDisplay());
    auto* canvas = video->waveformSection()->waveformDisplay()->canvas();
    const QRect c = canvas->rect();
    platform::ui::testing::press(*canvas, QPointF(c.width() * 0.1, c.center().y()));
    platform::ui::testing::move(*canvas, QPointF(c.width() * 0.5, c.center().y()));
    EXPECT_TRUE(f.state->isScrubbing());
    // Half the width is half the duration, about 6.275 s; the tolerance leaves room for rounding
    // to pixels.
    EXPECT_NEAR(f.state->currentTime(), f.state->duration() * 0.5, 0.05);
    platform::ui::testing::release(*canvas, QPointF(c.width() * 0.5, c.center().y()));
    // Runs what the release may have queued before the end of the scrub is checked.
    f.w.executor.runAll();
    EXPECT_FALSE(f.state->isScrubbing());

    // The video menu flips the window's switches; the layout follows.
    std::unique_ptr<QMenu> menu(video->makeContextMenu());
    // Entry 1 of the video menu is Show Waveform.
    menu->actions()[1]->trigger();
    EXPECT_FALSE(f.state->showAudioWaveform());
    f.settle();
    EXPECT_FALSE(f.view->videoLayout()->waveformStrip());
}

TEST(ContentViewTest, OverlaysLieOverTheMediaAreaTheDropTargetOnTop)
{
    ContentFixture f;
    EXPECT_FALSE(f.view->loadingOverlay());
    EXPECT_FALSE(f.view->dropTargetOverlay());

    f.state->media().setLoading();
    f.settle();
    ASSERT_TRUE(f.view->loadingOverlay());
    EXPECT_EQ(f.view->loadingOverlay()->status(), "") << "only the spinner while there is no status";
    // The overlay's geometry equals the area's own rectangle, so it covers the media area
    // completely and starts at its corner.
    EXPECT_EQ(f.view->loadingOverlay()->geometry(), f.view->mediaArea()->rect());
    EXPECT_EQ(f.view->loadingOverlay()->spinner()->size(), QSize(30, 30));
    f.state->media().setPreparing("Creating playback engine...");
    f.settle();
    EXPECT_EQ(f.view->loadingOverlay()->status(), "Creating playback engine...");

    // Takes effect directly: the overlay is expected without settling, here and when it is
    // switched off again.
    f.view->setDropTargeted(true);
    ASSERT_TRUE(f.view->dropTargetOverlay());
    const QPoint centre = f.view->mediaArea()->rect().center();
    // childAt returns the topmost visible child, so this shows the drop target lying above the
    // loading overlay, which is still there.
    EXPECT_EQ(f.view->mediaArea()->childAt(centre), f.view->dropTargetOverlay());
    const QImage shot = f.shot();
    // The accent outline 20 points in, over the dimmed content.
    const QColor edge = platform::ui::testing::pixel(shot, QPointF(450, 21.5));
    EXPECT_GT(edge.blue(), 150);
    EXPECT_LT(edge.red(), 60);
    f.view->setDropTargeted(false);
    EXPECT_FALSE(f.view->dropTargetOverlay());
}

// Renders the window in each state; LUMIVEX_RENDER_DIR keeps the pictures.
TEST(ContentViewTest, WindowsRenderInEveryState)
{
    // A still spinner makes the pictures with a loading overlay come out the same on each run. The
    // setting is static, so the end of the test has to undo it.
    platform::ui::Spinner::setFrozenPhaseForTesting(0);
    const QColor background = LumivexFeature::Theme::Colors::background();
    {
        ContentFixture f;
        const QImage shot = f.shot();
        keep(shot, "empty");
        EXPECT_TRUE(platform::ui::testing::near(platform::ui::testing::pixel(shot, QPointF(5, 5)), background));
    }
    {
        ContentFixture f;
        f.load(MediaType::video, "/tmp/layouts-a.mp4");
        // Otherwise the picture could catch the strip before its waveform is there.
        ASSERT_TRUE(f.w.pumpUntil([&] { return f.state->waveformData().has_value(); }));
        f.state->setCurrentTime(3);
        f.settle();
        keep(f.shot(), "video-with-audio");
    }
    {
        ContentFixture f;
        f.load(MediaType::video, "/tmp/layouts-a.mp4", false);
        const QImage shot = f.shot();
        keep(shot, "video-without-audio");
        // The picture (black without frames) takes the whole media area.
        EXPECT_LT(qGray(shot.pixel(880, 560)), 10);
    }
    {
        ContentFixture f;
        f.load(MediaType::audio, "/tmp/layouts-tone.wav");
        f.state->setCurrentTime(0.1);
        f.settle();
        keep(f.shot(), "audio-only-with-meter");
        f.state->setShowAudioMeter(false);
        f.settle();
        keep(f.shot(), "audio-only-without-meter");
    }
    {
        ContentFixture f(false);
        f.load(nullptr, mediaPath("pv_still_64x32.png"));
        ASSERT_EQ(f.state->mediaMode(), MediaMode::image);
        ASSERT_TRUE(f.view->imageView());
        // Waits for the decoded picture, so the rendering cannot show the loading phase.
        ASSERT_TRUE(f.w.pumpUntil(
            [&] { return f.view->imageView()->phase() == LumivexFeature::ImageDisplayView::Phase::shown; }));
        f.settle();
        keep(f.shot(), "image");
    }
    {
        ContentFixture f;
        f.state->media().setPreparing("Loading media...");
        f.settle();
        keep(f.shot(), "loading");
        // Set on top of the running loading state, so this picture holds both overlays.
        f.view->setDropTargeted(true);
        keep(f.shot(), "drop-target-over-loading");
    }
    {
        ContentFixture f;
        f.view->setDropTargeted(true);
        keep(f.shot(), "drop-target");
    }
    // Lets spinners in later tests turn again.
    platform::ui::Spinner::setFrozenPhaseForTesting(std::nullopt);
}

// The shipped window content: the standard transport bar and the window's
// input are part of it, not left to whoever builds the window.
TEST(ContentViewTest, TheStandardTransportBarAndTheWindowInputAreWiredIn)
{
    // Built by hand because ContentFixture supplies its own bar, while this test is about what the
    // view does without a factory.
    QTemporaryDir dir;
    platform::UserDefaults::setStandardStorageForTesting(dir.filePath("standard.ini").toStdString());
    Window w;
    AppState& state = w.make(w.givenHolder());
    state.setShowAudioMeter(false);
    QWidget window;
    // The empty factory selects the standard bar. The window owns the view and is declared after
    // w, so it is destroyed first and takes the view along while the state is still alive.
    auto* view = new ContentView(state, {}, &window);
    window.resize(900, 640);
    // No layout manages the view inside this plain window, so it is given its size separately.
    view->resize(900, 640);
    window.show();
    EXPECT_EQ(window.windowTitle(), "Lumivex");

    // The space in the name shows that the title carries the plain file name and not its form in a
    // URL, where it would be %20.
    const std::string path = dir.filePath("wired clip.mp4").toStdString();
    w.nextHolder = holderAt(path, MediaType::video);
    auto task = state.loadMedia(platform::Url::fromFilePath(path));
    ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
    w.executor.runAll();
    layouttest::settle();
    view->refreshNow();

    auto* controls = qobject_cast<LumivexFeature::ControlsView*>(view->transportBar());
    ASSERT_TRUE(controls) << "the default transport bar is the standard one";
    EXPECT_FALSE(controls->showAudioMeter());
    // isVisibleTo asks whether the gap would show inside the bar, whatever the state of the
    // windows around it.
    EXPECT_FALSE(controls->volumePlaceholder().isVisibleTo(controls));
    EXPECT_EQ(window.windowTitle(), "wired clip.mp4");

    // The meter switch is handed to the same bar, which swaps its fader for the gap.
    const int builds = view->buildCount();
    state.setShowAudioMeter(true);
    layouttest::settle();
    view->refreshNow();
    EXPECT_EQ(view->transportBar(), controls);
    EXPECT_TRUE(controls->showAudioMeter());
    EXPECT_TRUE(controls->volumePlaceholder().isVisibleTo(controls));
    EXPECT_EQ(view->buildCount(), builds);

    // A file dragged over the window lights the drop target; leaving puts it out.
    ASSERT_TRUE(view->windowInput());
    // The event keeps only a pointer to the mime data, which therefore has to outlive the call
    // below.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once, so the overlay can be checked without settling. Acceptance
    // matters because Qt sends the later drag and drop events only to a widget that accepted the
    // enter.
    QCoreApplication::sendEvent(view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(view->dropTargetOverlay());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(view, &leave);
    EXPECT_FALSE(view->dropTargetOverlay());

    // Back to the layout with the fader in the bar, which is the one the picture keeps.
    state.setShowAudioMeter(false);
    layouttest::settle();
    view->refreshNow();
    keep(window.grab().toImage(), "video-with-transport-bar");
}
