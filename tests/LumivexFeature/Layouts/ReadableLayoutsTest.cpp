// Every window layout at the smallest window size, a common one and a
// maximised one, in every media mode: no text may run into another. Texts
// are collected from labels, buttons and the views that paint their own
// text. LUMIVEX_RENDER_DIR=<folder> keeps the rendered windows.
#include "LayoutsTestSupport.h"

#include <QMessageBox>
#include <QTemporaryDir>

#include <algorithm>

#include <iostream>
#include <sstream>

#include "LumivexFeature/ContentView.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "LumivexFeature/Views/AudioPlayerView.h"
#include "LumivexFeature/Views/ImageDisplayView.h"
#include "LumivexFeature/Views/PlayerLayoutModel.h"
#include "LumivexFeature/Views/Timecode/LargeTimecodeView.h"
#include "LumivexFeature/Views/VideoWithWaveformView.h"
#include "LumivexFeature/Views/WaveformSectionView.h"
#include "LumivexFeature/Views/WindowInput.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/Spinner.h"
#include "Platform/UI/WidgetTesting.h"
#include "QVRAudioWaveform/Views/WaveformCanvas.h"
#include "QVRAudioWaveform/Views/WaveformDisplayView.h"

using namespace apptest;
using layouttest::keep;
using platform::ui::testing::ShownText;
using QVRMediaHolder::MediaType;

namespace {

// Builds a holder from a descriptor made up here, so a layout can be shown for a clip that nothing
// in this test writes to disk. The type and the audio flag decide which tracks it has, and the
// timecode is inferred at 25 frames per second.
std::shared_ptr<QVRMediaHolder::MediaHolder> holderAt(const std::string& path, MediaType type, bool withAudio)
{
    using namespace QVRMediaHolder;
    std::vector<VideoTrackDescriptor> video;
    std::vector<AudioTrackDescriptor> audio;
    // A video with withAudio false gets one video track and no audio track. The audio type gets
    // its audio track whatever withAudio says.
    if (type == MediaType::video)
        video.push_back(mhtest::videoTrack(1920, 1080, 25));
    if (type == MediaType::audio || withAudio)
        audio.push_back(mhtest::audioTrack());
    // The name is the part of the path after the last slash. For a path without a slash, rfind
    // gives npos, and adding 1 wraps that to 0, so the whole path is used.
    MediaDescriptor descriptor(type, ContainerInfo("MPEG-4", "mp4", std::nullopt, false), platform::MediaTime(7530, 600),
                               600, std::move(video), std::move(audio), KeyframeHint::hasKeyframes, 1234,
                               std::nullopt, std::nullopt, path.substr(path.rfind('/') + 1), "AVFoundation");
    return std::make_shared<MediaHolder>(MediaID(), MediaLocator::filePath(path), std::move(descriptor),
                                         TimecodeExtractionResult::inferred(25.0));
}

// Some modes differ only in how the window is prepared: video, videoTallWaveform and
// videoWaitingForWaveform load the same kind of holder. The second stores another divider ratio
// and the third has its waveform taken away afterwards.
enum class Mode { empty, video, videoTallWaveform, videoWaitingForWaveform, videoWithoutAudio, audioWithMeter, audioWithoutMeter, image,
                  loading, error };

// The text goes into failure messages and the names of kept images, so it must differ from mode to
// mode. The switch has no default, which lets a compiler warn when a new mode has no text here.
const char* name(Mode mode)
{
    switch (mode) {
    case Mode::empty: return "empty";
    case Mode::video: return "video";
    case Mode::videoTallWaveform: return "video-tall-waveform";
    case Mode::videoWaitingForWaveform: return "video-no-waveform";
    case Mode::videoWithoutAudio: return "video-without-audio";
    case Mode::audioWithMeter: return "audio-only-with-meter";
    case Mode::audioWithoutMeter: return "audio-only-without-meter";
    case Mode::image: return "image";
    case Mode::loading: return "loading";
    case Mode::error: return "error";
    }
    return "?";
}

// A window as the application builds it: the content with the standard
// transport bar, on the scripted engine.
struct Shot {
    // Members are destroyed in reverse order: window goes before w, whose state the view was built
    // on, and the folder with the settings file goes last. Keep this order when adding members.
    QTemporaryDir dir;
    Window w;
    AppState* state = nullptr;
    QWidget window;
    ContentView* view = nullptr;
    // Read by the loader at the time of each load, so it can still be set after the state has been
    // made.
    bool failLoad = false;

    // The settings storage is redirected first, so that the meter and divider settings made below
    // land in the temporary folder.
    Shot(Mode mode, QSize size)
    {
        platform::UserDefaults::setStandardStorageForTesting(dir.filePath("standard.ini").toStdString());
        // Answers each load in a fixed order: the forced failure, then real probing for png files,
        // then the prepared holder. It captures this, so it relies on the Shot staying where it
        // was built.
        state = &w.make([this](const platform::Url& url) -> std::shared_ptr<QVRMediaHolder::MediaHolder> {
            // This must come before the holder is looked at. Error mode passes a null holder,
            // which would otherwise end in the stand-by video below and load without an error.
            if (failLoad)
                throw platform::PlatformError("NSCocoaErrorDomain", 260, {});
            // An image is probed from its file, and nextHolder is not consulted for it.
            if (url.pathExtension() == "png")
                return QVRMediaHolder::MediaHolder::create(url, nullptr,
                                                           QVRMediaHolder::MediaValidationConfig::defaultConfig());
            return w.nextHolder ? w.nextHolder : holderAt(url.path(), MediaType::video, true);
        });
        state->setShowAudioMeter(mode != Mode::audioWithoutMeter);
        // The divider dragged as far up as it goes leaves the least height to the meters.
        platform::UserDefaults::standard().setDouble(LumivexFeature::kWaveformHeightRatioKey,
                                                     mode == Mode::videoTallWaveform ? 0.5 : 0.2);
        view = new ContentView(*state, {}, &window);
        // With this attribute, show() makes Qt lay the window out as a visible one without putting
        // it on the screen. It has to be set before show().
        window.setAttribute(Qt::WA_DontShowOnScreen, true);
        window.resize(size);
        // No layout is installed on the window here, so resizing the window alone would not resize
        // the view inside it.
        view->resize(size);
        window.show();

        const std::string clip = dir.filePath("clip.mp4").toStdString();
        switch (mode) {
        case Mode::empty: break;
        case Mode::video:
        case Mode::videoTallWaveform: load(holderAt(clip, MediaType::video, true), clip); break;
        case Mode::videoWaitingForWaveform: load(holderAt(clip, MediaType::video, true), clip); break;
        case Mode::videoWithoutAudio: load(holderAt(clip, MediaType::video, false), clip); break;
        case Mode::audioWithMeter:
        case Mode::audioWithoutMeter: {
            const std::string tone = dir.filePath("tone.wav").toStdString();
            load(holderAt(tone, MediaType::audio, true), tone);
            break;
        }
        case Mode::image: break; // probed from a real file, below
        case Mode::loading: state->media().setPreparing("Loading media..."); break;
        // The flag has to be set before the load starts, because the loader checks it then.
        case Mode::error: failLoad = true; load(nullptr, clip); break;
        }
        // Just the modes whose holder has an audio track wait for a waveform. The mode that ends
        // up without one waits too: its data must have arrived before it is cleared below, or a
        // late result could fill the strip again.
        if (mode == Mode::video || mode == Mode::videoTallWaveform || mode == Mode::videoWaitingForWaveform || mode == Mode::audioWithMeter
            || mode == Mode::audioWithoutMeter)
            EXPECT_TRUE(w.pumpUntil([&] { return state->waveformData().has_value(); }));
        if (mode == Mode::videoWaitingForWaveform) {
            // No waveform, and none being made: the strip's placeholder.
            state->dozFeatures().waveform().setWaveformData(std::nullopt);
            state->dozFeatures().waveform().setIsGeneratingWaveform(false);
        }
        settle();
    }
    // Error mode leaves its alert open. It is closed here, while the view that presents it and the
    // state behind it still exist.
    ~Shot()
    {
        if (auto* alert = view->windowInput()->presentedAlert())
            alert->close();
    }

    // The holder is put in place before loadMedia, which may ask the loader for it. This is a void
    // function because ASSERT_TRUE returns from the function it stands in, which a constructor
    // does not allow. A failed wait therefore ends the load, not the building of the Shot.
    void load(std::shared_ptr<QVRMediaHolder::MediaHolder> holder, const std::string& path)
    {
        w.nextHolder = std::move(holder);
        auto task = state->loadMedia(platform::Url::fromFilePath(path));
        ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
        w.executor.runAll();
    }
    // Runs pending window events, then the queued tasks, then a refresh, three times over, so that
    // work started by one refresh is picked up in the next round.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            layouttest::settle();
            w.executor.runAll();
            view->refreshNow();
        }
    }
};

// Gives a text and its place for a failure message, such as "Stop" at 10,4 80x16 for a box 80 wide
// and 16 high.
std::string describe(const ShownText& t)
{
    std::ostringstream out;
    out << '"' << t.text.toStdString() << "\" at " << t.rect.x() << ',' << t.rect.y() << ' ' << t.rect.width()
        << 'x' << t.rect.height();
    return out.str();
}

// Reports each overlapping pair and each cut-off text as a failure that does not stop the test, so
// one run lists the problems of all the windows it reaches.
void expectNoOverlap(QWidget& root, const std::string& where)
{
    const auto texts = platform::ui::testing::shownTexts(root);
    // It is enough that the variable exists, even with an empty value. The list is printed before
    // the checks, so it also helps when they fail.
    if (std::getenv("LUMIVEX_DUMP_TEXTS"))
        for (const auto& t : texts)
            std::cout << where << ": " << describe(t) << (t.isCutOff ? " (cut off)" : "") << "\n";
    for (const auto& [a, b] : platform::ui::testing::overlappingTexts(texts))
        ADD_FAILURE() << where << ": " << describe(a) << " runs into " << describe(b);
    // A clipped text may touch no other text and still be unreadable, so it is checked separately.
    for (const auto& t : texts)
        if (t.isCutOff)
            ADD_FAILURE() << where << ": " << describe(t) << " is cut off";
}

// The timecode overlay's box (its rounded background) hides what lies under
// it: no other text, and not the playhead at the start of the media.
void expectTimecodeOverlayCoversNothing(QWidget& window, const LumivexFeature::LargeTimecodeView& overlay,
                                        const QVRAudioWaveform::WaveformDisplayView* display, const std::string& where)
{
    // The overlay's own rectangle starts at 0,0. Moving it to window coordinates makes it
    // comparable with the texts collected from the window.
    const QRectF box = QRectF(overlay.rect()).translated(overlay.mapTo(&window, QPoint(0, 0)));
    const auto ownTexts = platform::ui::testing::shownTexts(const_cast<LumivexFeature::LargeTimecodeView&>(overlay));
    for (const auto& t : platform::ui::testing::shownTexts(window)) {
        // The window's texts include those of the overlay itself, which naturally lie in its box.
        // They are recognised by equal wording and a centre inside the box, since the two lists
        // were collected from different root widgets and their positions need not agree.
        const bool own = std::any_of(ownTexts.begin(), ownTexts.end(), [&](const ShownText& o) {
            return o.text == t.text && box.contains(t.rect.center());
        });
        // An overlap of up to half a point in either direction is tolerated as rounding: a strip
        // 0.4 high passes, one 0.6 high and several points wide fails.
        const QRectF both = box & t.rect;
        if (!own && both.width() > 0.5 && both.height() > 0.5)
            ADD_FAILURE() << where << ": the timecode overlay covers " << describe(t);
    }
    // Without a waveform there is no playhead to cover, and the text check above has already been
    // made.
    if (!display || !display->canvas())
        return;
    // The playhead at time 0 is the canvas's left edge, 2 points wide.
    const QVRAudioWaveform::WaveformCanvas& canvas = *display->canvas();
    const QPointF origin = canvas.mapTo(&window, QPoint(0, 0));
    // The line is centred on the canvas edge: with the canvas at x 100 it spans 99 to 101.
    const QRectF playhead(origin.x() - 1, origin.y(), 2, canvas.height());
    // Any overlap in width counts, because the line is so thin. A box starting at 100.5 in that
    // example hides half a point of it and fails if it also overlaps in height.
    const QRectF both = box & playhead;
    EXPECT_FALSE(both.width() > 0 && both.height() > 0.5) << where << ": the timecode overlay covers the playhead";
}

} // namespace

// Builds a new Shot for each of the 30 pairs of size and mode, so no window inherits state from
// the one before.
TEST(ReadableLayoutsTest, NoTextRunsIntoAnotherAtAnySizeInAnyMode)
{
    platform::ui::applyAppearance(*qApp);
    // A fixed phase keeps the spinner from turning between runs, so the kept images of the loading
    // mode can be compared. The last line of the test lifts it again.
    platform::ui::Spinner::setFrozenPhaseForTesting(0);
    const std::vector<QSize> sizes = {{480, 400}, {960, 600}, {1920, 1080}};
    const std::vector<Mode> modes = {Mode::empty,          Mode::video,          Mode::videoTallWaveform,
                                     Mode::videoWaitingForWaveform, Mode::videoWithoutAudio, Mode::audioWithMeter,
                                     Mode::audioWithoutMeter, Mode::image,  Mode::loading,  Mode::error};
    for (const QSize size : sizes)
        for (const Mode mode : modes) {
            const std::string where = std::string(name(mode)) + " at " + std::to_string(size.width()) + "x"
                                      + std::to_string(size.height());
            SCOPED_TRACE(where);
            Shot shot(mode, size);
            // The holder is null because the loader probes png files itself. Loading here, in the
            // test body, lets the ASSERT checks stop the test when the image does not arrive.
            if (mode == Mode::image) {
                shot.load(nullptr, mediaPath("pv_still_64x32.png"));
                shot.settle();
                ASSERT_EQ(shot.state->mediaMode(), MediaMode::image)
                    << (shot.state->error() ? shot.state->error()->localizedDescription() : std::string("no error"));
                ASSERT_TRUE(shot.view->imageView());
                // Waits for the phase to leave loading, not for shown, so an image that fails ends
                // the wait at once and the next check reports it.
                ASSERT_TRUE(shot.w.pumpUntil([&] {
                    return shot.view->imageView()->phase() != LumivexFeature::ImageDisplayView::Phase::loading;
                }));
                ASSERT_EQ(shot.view->imageView()->phase(), LumivexFeature::ImageDisplayView::Phase::shown);
                shot.settle();
            }
            // The picture is taken and kept before the checks, so it is there to look at when they
            // fail.
            const QImage image = shot.window.grab().toImage();
            keep(image, QString::fromStdString(std::string(name(mode)) + "-" + std::to_string(size.width()) + "x"
                                               + std::to_string(size.height())));
            expectNoOverlap(shot.window, where);
            if (auto* audio = shot.view->audioPlayer(); audio && audio->timecodeOverlay())
                expectTimecodeOverlayCoversNothing(shot.window, *audio->timecodeOverlay(),
                                                   audio->waveformSection()->waveformDisplay(), where);
            // The alert is a window of its own and does not appear in the grab above, so it gets
            // its own picture and its own text check.
            if (mode == Mode::error) {
                QMessageBox* alert = shot.view->windowInput()->presentedAlert();
                ASSERT_TRUE(alert);
                keep(alert->grab().toImage(), QString::fromStdString(where + "-alert"));
                expectNoOverlap(*alert, where + " (alert)");
            }
        }
    platform::ui::Spinner::setFrozenPhaseForTesting(std::nullopt);
}
