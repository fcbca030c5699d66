// Window input: keys gated by readiness, file drops, the error alert and the title.

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QWidget>

#include "LumivexFeature/Views/ApplicationRequests.h"
#include "LumivexFeature/Views/WindowInput.h"
#include "tests/LumivexFeature/AppState/AppStateTestSupport.h"

namespace {

using namespace apptest;
using LumivexFeature::WindowInput;

// A window content with its input applied, on a window state with a fake engine.
struct InputWindow {
    // Declared before content, so the widget is destroyed while the window state its input works
    // on still exists.
    Window w;
    AppState* state = nullptr;
    QWidget content;
    WindowInput* input = nullptr;
    // What dropTargetedChanged reported, in order, so a test can check the sequence and not just
    // the last value.
    std::vector<bool> targeted;

    InputWindow()
    {
        state = &w.make(w.givenHolder());
        input = WindowInput::apply(*state, &content);
        // The callback keeps this object's address, so an InputWindow has to stay where it was
        // made.
        input->dropTargetedChanged = [this](bool t) { targeted.push_back(t); };
    }

    void loadVideo()
    {
        w.loadHolder(makeHolder(QVRMediaHolder::MediaType::video));
        ASSERT_TRUE(state->isReadyForPlayback());
    }

    // Sends a key press to the content; true when it was taken (not passed on).
    bool press(int key, const QString& text, bool autoRepeat = false)
    {
        // sendEvent delivers before it returns, so the event can live on the stack and its
        // accepted flag tells straight afterwards whether the key was taken.
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text, autoRepeat);
        QCoreApplication::sendEvent(&content, &event);
        // Seeks reach the engine in a later turn. Running the queue here finishes the work of one
        // press before the next is sent.
        w.executor.runAll();
        return event.isAccepted();
    }
};

// Key code and text are separate because character keys are matched by their text as well: "m"
// mutes, while "M" from the same key is passed on. Arrow keys carry no text.
struct Key {
    const char* name;
    int key;
    QString text;
};

const std::vector<Key>& allKeys()
{
    static const std::vector<Key> keys {
        {"left", Qt::Key_Left, {}},  {"right", Qt::Key_Right, {}}, {"up", Qt::Key_Up, {}},
        {"down", Qt::Key_Down, {}},  {"m", Qt::Key_M, "m"},        {"comma", Qt::Key_Comma, ","},
        {"period", Qt::Key_Period, "."},
    };
    return keys;
}

TEST(WindowInputTest, KeysDoNothingAndPassOnUntilTheWindowIsReady)
{
    // Empty window, still image, and a load held while its engine is made.
    for (auto type : {std::optional<QVRMediaHolder::MediaType>(), std::optional(QVRMediaHolder::MediaType::image),
                      std::optional(QVRMediaHolder::MediaType::video)}) {
        InputWindow win;
        std::optional<QCoro::Task<>> pending;
        // An empty optional equals no media type, so the empty window skips both branches and is
        // tested as it was made.
        if (type == QVRMediaHolder::MediaType::image) {
            win.w.loadHolder(makeHolder(*type));
        } else if (type) {
            win.w.nextHolder = makeHolder(*type);
            // Closed before the load starts, so the making of the engine stops at the gate and the
            // window stays between empty and ready.
            win.w.factory->gate.close();
            pending.emplace(win.state->loadMedia(platform::Url::fromFilePath("/tmp/clip.mov")));
            // Waits until the factory has reached the gate. Without this the keys could be sent
            // before the load had got that far.
            ASSERT_TRUE(win.w.pumpUntil([&] { return win.w.factory->gate.arrivals() == 1; }));
            EXPECT_TRUE(win.state->isLoading() || win.state->isPreparing());
        }
        ASSERT_FALSE(win.state->isReadyForPlayback());
        // Both forms of the volume are noted before the keys, since up, down and "m" would change
        // them in a ready window.
        const float volume = win.state->volume();
        const float db = win.state->volumeDisplayDB();
        for (const auto& key : allKeys()) {
            SCOPED_TRACE(key.name);
            EXPECT_FALSE(win.press(key.key, key.text));
        }
        EXPECT_EQ(win.state->volume(), volume);
        EXPECT_EQ(win.state->volumeDisplayDB(), db);
        EXPECT_EQ(win.state->currentTime(), 0);
        if (pending) {
            // Lets the held load run to its end while the window and the task still exist, instead
            // of leaving the engine's maker waiting at the gate.
            win.w.factory->gate.open();
            ASSERT_TRUE(win.w.pumpUntil([&] { return pending->isReady(); }));
        }
    }
}

TEST(WindowInputTest, ReadyKeysSeekStepAndChangeTheVolumeWithinTheirLimits)
{
    InputWindow win;
    win.loadVideo();
    AppState& state = *win.state;
    const double duration = state.duration();
    // The positions below need a clip this long: 6 s has to lie inside it, and the last second has
    // to be well away from the start.
    ASSERT_GT(duration, 10);

    // Left two seconds in seeks to 0; right near the end seeks to the duration.
    state.seek(2);
    win.w.executor.runAll();
    // The arrows move by 5 s, so 2 - 5 = -3 is held at 0, 11.55 + 5 = 16.55 is held at 12.55, and
    // 6 - 5 = 1 needs no limit. The last two are sent as repeats, which seek just as a first press
    // does.
    EXPECT_TRUE(win.press(Qt::Key_Left, {}));
    EXPECT_EQ(state.currentTime(), 0);
    state.seek(duration - 1);
    win.w.executor.runAll();
    EXPECT_TRUE(win.press(Qt::Key_Right, {}, true));
    EXPECT_EQ(state.currentTime(), duration);
    state.seek(6);
    win.w.executor.runAll();
    EXPECT_TRUE(win.press(Qt::Key_Left, {}, true));
    EXPECT_DOUBLE_EQ(state.currentTime(), 1);

    // Up at +9 dB gives +10 and stays there; down at -58 dB gives -60.
    state.setVolumeDisplayDB(9);
    EXPECT_TRUE(win.press(Qt::Key_Up, {}));
    EXPECT_FLOAT_EQ(state.volumeDisplayDB(), 10);
    // A repeat at the limit is still taken, so a key held down does not start to act on something
    // else once the volume stops moving.
    EXPECT_TRUE(win.press(Qt::Key_Up, {}, true));
    EXPECT_FLOAT_EQ(state.volumeDisplayDB(), 10);
    state.setVolumeDisplayDB(-58);
    EXPECT_TRUE(win.press(Qt::Key_Down, {}));
    EXPECT_FLOAT_EQ(state.volumeDisplayDB(), -60);
    EXPECT_TRUE(win.press(Qt::Key_Down, {}, true));
    EXPECT_FLOAT_EQ(state.volumeDisplayDB(), -60);

    // "," and "." step on press and on every repeat.
    const auto engine = win.w.engine();
    engine->time = 5;
    // The steps made so far are left out, so the comparison covers just the four presses below.
    const std::size_t before = engine->stepCounts.size();
    EXPECT_TRUE(win.press(Qt::Key_Period, "."));
    EXPECT_TRUE(win.press(Qt::Key_Period, ".", true));
    EXPECT_TRUE(win.press(Qt::Key_Period, ".", true));
    EXPECT_TRUE(win.press(Qt::Key_Comma, ","));
    // Has to stop the test on failure, since the range copied below starts at the old count.
    ASSERT_EQ(engine->stepCounts.size(), before + 4);
    EXPECT_EQ(std::vector<int>(engine->stepCounts.begin() + static_cast<std::ptrdiff_t>(before), engine->stepCounts.end()),
              (std::vector<int> {1, 1, 1, -1}));
    win.w.executor.runAll();
    // Three steps forward and one back make two frames. At 25 fps a frame lasts 0.04 s, so the
    // time goes from 5 to 5.08.
    EXPECT_NEAR(state.currentTime(), 5 + 2 / 25.0, 1e-6);

    // Other keys, and other characters, are left to the rest of the window.
    EXPECT_FALSE(win.press(Qt::Key_A, "a"));
    // Same key code as the mute key but another character: the text decides.
    EXPECT_FALSE(win.press(Qt::Key_M, "M"));
}

TEST(WindowInputTest, MuteTogglesOnPressButNotOnRepeat)
{
    InputWindow win;
    win.loadVideo();
    AppState& state = *win.state;
    state.setVolume(0.5f);
    EXPECT_TRUE(win.press(Qt::Key_M, "m"));
    EXPECT_EQ(state.volume(), 0.0f);
    // Holding the key repeats the press: the sound stays off.
    EXPECT_TRUE(win.press(Qt::Key_M, "m", true));
    EXPECT_TRUE(win.press(Qt::Key_M, "m", true));
    EXPECT_EQ(state.volume(), 0.0f);
    EXPECT_TRUE(win.press(Qt::Key_M, "m"));
    // The sound comes back at 1.0 and not at the 0.5 from before. The key works on the volume, so
    // the mute flag stays false throughout.
    EXPECT_EQ(state.volume(), 1.0f);
    EXPECT_FALSE(state.isMuted());
}

// A drop of these URLs on the content: whether the drag was taken, and what
// the window was asked to remember.
struct DropCase {
    const char* name;
    QList<QUrl> urls;
    std::optional<std::string> opened;  // path of the file loaded, none when refused
};

TEST(WindowInputTest, OnlyADropWhoseFirstURLIsALocalFileIsTakenAndOpened)
{
    const std::string first = "/tmp/first.mov";
    const std::vector<DropCase> cases {
        {"no URLs", {}, std::nullopt},
        {"one file", {QUrl::fromLocalFile("/tmp/first.mov")}, first},
        {"three files",
         {QUrl::fromLocalFile("/tmp/first.mov"), QUrl::fromLocalFile("/tmp/second.mov"),
          QUrl::fromLocalFile("/tmp/third.mov")},
         first},
        {"web address", {QUrl("https://example.com/clip.mov")}, std::nullopt},
        {"web address before a file", {QUrl("https://example.com/a.mov"), QUrl::fromLocalFile("/tmp/first.mov")},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputWindow win;
        // Set before any event is sent, because a drop that is taken leads to a load.
        win.w.nextHolder = makeHolder(QVRMediaHolder::MediaType::video);
        std::vector<std::string> remembered;
        auto& center = platform::NotificationCenter::defaultCenter();
        const auto observer = center.addObserver(std::string(LumivexFeature::ApplicationNotification::addToRecentFiles),
                                                 [&](const platform::Notification& n) {
                                                     if (auto url = LumivexFeature::requestedURL(n))
                                                         remembered.push_back(url->path());
                                                 });
        // Drag and drop events hold a pointer to this data and do not own it, so it has to outlive
        // both of them.
        QMimeData mime;
        mime.setUrls(c.urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&win.content, &enter);
        EXPECT_EQ(enter.isAccepted(), c.opened.has_value());
        // Sent in the refused cases too: a drop must come back unaccepted there, just like the
        // drag before it.
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&win.content, &drop);
        EXPECT_EQ(drop.isAccepted(), c.opened.has_value());
        // The center is shared by the whole process and the observer refers to this case's list,
        // so it has to be removed before the list goes.
        center.removeObserver(observer);

        if (c.opened) {
            // The highlight comes on as the drag enters and goes off with the drop.
            EXPECT_EQ(win.targeted, (std::vector<bool> {true, false}));
            EXPECT_EQ(remembered, std::vector<std::string> {*c.opened});
            ASSERT_TRUE(win.w.pumpUntil([&] { return win.state->isReadyForPlayback(); }));
            // One engine even for three files: the second and third URLs are not opened.
            EXPECT_EQ(win.w.factory->made().size(), 1u);
        } else {
            // Counts just the true values, so a report of false for a refused drag is allowed.
            EXPECT_EQ(std::count(win.targeted.begin(), win.targeted.end(), true), 0);
            EXPECT_TRUE(remembered.empty());
            EXPECT_FALSE(win.state->isLoading());
            EXPECT_TRUE(win.w.factory->made().empty());
        }
    }
}

TEST(WindowInputTest, TheErrorAlertsOKClearsTheErrorAndTheNextErrorShowsAgain)
{
    InputWindow win;
    std::vector<std::pair<QString, QString>> shown;
    // The real message box, recorded on its way out.
    delete win.input;
    win.input = WindowInput::apply(*win.state, &win.content, [&](QWidget* parent, const QString& t, const QString& m) {
        shown.emplace_back(t, m);
        return WindowInput::defaultAlertPresenter(parent, t, m);
    });
    EXPECT_EQ(win.input->presentedAlert(), nullptr);

    const auto first = LumivexFeature::MediaError::unsupportedFormat("first problem");
    win.state->setError(first);
    ASSERT_NE(win.input->presentedAlert(), nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Error");
    EXPECT_EQ(shown[0].second.toStdString(), first.localizedDescription());
    // Fetched before the click, because once OK is pressed the input no longer gives out the box.
    QMessageBox* box = win.input->presentedAlert();
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().front()->text(), "OK");
    box->buttons().front()->click();
    EXPECT_FALSE(win.state->error().has_value());
    EXPECT_EQ(win.input->presentedAlert(), nullptr);

    const auto second = LumivexFeature::MediaError::unsupportedFormat("second problem");
    win.state->setError(second);
    ASSERT_NE(win.input->presentedAlert(), nullptr);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].second.toStdString(), second.localizedDescription());
    // Shows that the second box was made from the second error and does not repeat the first text.
    EXPECT_NE(shown[1].second, shown[0].second);
    // An error cleared elsewhere takes its alert away.
    win.state->setError(std::nullopt);
    EXPECT_EQ(win.input->presentedAlert(), nullptr);
    QCoreApplication::processEvents();
}

TEST(WindowInputTest, TheTitleNamesTheOpenFileOnBothRoads)
{
    {
        InputWindow win;
        EXPECT_EQ(win.content.windowTitle(), "Lumivex");
        win.loadVideo();
        EXPECT_EQ(win.content.windowTitle(), "clip.mov");
        win.state->cleanup();
        EXPECT_EQ(win.content.windowTitle(), "Lumivex");
    }
    {
        // A file the FFmpeg road plays has no media item; its own name is the title.
        InputWindow win;
        // Set before the load, which uses it to take the FFmpeg road. The assertion on
        // isUsingFFmpeg() below makes sure that this road was really taken, as the title alone
        // would not tell.
        win.w.factory->ffmpegInfo = ffmpegInfo("/media/movie.MKV", 12.5, {25}, 1);
        auto task = win.state->loadMedia(platform::Url::fromFilePath("/media/movie.MKV"));
        ASSERT_TRUE(win.w.pumpUntil([&] { return task.isReady(); }));
        ASSERT_TRUE(win.state->media().isUsingFFmpeg());
        EXPECT_EQ(win.content.windowTitle(), "movie.MKV");
        EXPECT_EQ(win.input->title(), "movie.MKV");
    }
}

TEST(WindowInputTest, TheContentTakesFocusAndDropsWithoutAFocusRing)
{
    InputWindow win;
    // Strong focus accepts both Tab and a click, so the content can receive the keys. Without
    // acceptDrops Qt would send it no drag events.
    EXPECT_EQ(win.content.focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(win.content.acceptDrops());
    EXPECT_FALSE(win.content.testAttribute(Qt::WA_MacShowFocusRect));
}

} // namespace
