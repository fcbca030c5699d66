// The application shell with real windows on the offscreen platform: which
// window acts on a request, what it prints, the menus, the recent menu, the
// window's minimum size, the About and notices dialogs, and a file named on
// the command line.

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QThreadPool>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Lumivex/LumivexApp.h"
#include "Lumivex/PlayerWindow.h"
#include "Lumivex/SessionBus.h"
#include "Platform/Foundation/SharedWorkers.h"
#include "LumivexFeature/Views/WindowCascade.h"
#include "LumivexFeature/ContentView.h"
#include "LumivexFeature/Theme/AppIcon.h"
#include "LumivexFeature/Inspector/InspectorPanelController.h"
#include "LumivexFeature/Views/AboutView.h"
#include "LumivexFeature/Views/ApplicationRequests.h"
#include "LumivexFeature/Views/ImageDisplayView.h"
#include "LumivexFeature/Views/RecentFilesManager.h"
#include "LumivexFeature/Views/ThirdPartyLicensesView.h"
#include "LumivexFeature/Views/WindowInput.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/PrintLine.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Media/Asset.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/WidgetTesting.h"

namespace {

using Lumivex::LumivexApp;
using Lumivex::PlayerWindow;
using LumivexFeature::MediaMode;
using platform::Url;

const std::string kStill = std::string(LUMIVEX_TEST_MEDIA_DIR) + "/pv_still_64x32.png";

bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    return platform::ui::testing::processEventsUntil(done, timeoutMs);
}

void settle()
{
    platform::ui::testing::processQueuedEvents();
}

// Gives `window` the keyboard focus, as a click on it would.
void activate(QWidget* window)
{
    window->show();
    window->activateWindow();
    if (!pumpUntil([&] { return QApplication::activeWindow() == window; }, 2000))
        QApplication::setActiveWindow(window);
    settle();
    ASSERT_EQ(QApplication::activeWindow(), window);
}

// The shell's own lines among everything printed.
std::vector<std::string> shellLines(const platform::PrintLineCapture& capture)
{
    std::vector<std::string> lines;
    for (const auto& line : capture.lines()) {
        if (line.rfind("PlayerWindowView: ", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

// A dialog as it appears: its rendering over the window background the
// window system paints behind it.
QImage renderDialog(QWidget& dialog, QSize size)
{
    const QImage drawn = platform::ui::testing::render(dialog, size);
    QImage shown(size, QImage::Format_ARGB32);
    shown.fill(dialog.palette().color(QPalette::Window));
    QPainter painter(&shown);
    painter.drawImage(0, 0, drawn);
    return shown;
}

std::vector<QString> texts(const QMenu& menu)
{
    std::vector<QString> out;
    for (QAction* action : menu.actions())
        out.push_back(action->isSeparator() ? QStringLiteral("---") : action->text());
    return out;
}

class ShellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // As the program starts: this build's version, the dark appearance.
        LumivexApp::applyBuildInfo();
        platform::ui::applyAppearance(*qApp);
        LumivexApp::installServices();
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        defaults_ = std::make_unique<platform::UserDefaults>(path("defaults.ini"));
        recent_ = std::make_unique<LumivexFeature::RecentFilesManager>(*defaults_);
        LumivexApp::Environment env = shellEnvironment();
        env.picker = [this](const LumivexFeature::MediaOpenPanel::Request& request) -> std::optional<Url> {
            ++pickerCalls_;
            lastRequest_ = request;
            return picked_;
        };
        app_ = std::make_unique<LumivexApp>(std::move(env));
    }

    void TearDown() override
    {
        app_.reset();
        platform::waitForWorkers();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The application over this test's recent list and settings.
    LumivexApp::Environment shellEnvironment()
    {
        LumivexApp::Environment env;
        env.recentFiles = recent_.get();
        env.windowEnvironment = [this] {
            LumivexFeature::AppState::Environment e;
            e.debugLogPath = path("debug.log");
            e.userDefaults = defaults_.get();
            return e;
        };
        return env;
    }

    std::string path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)).toStdString(); }

    Url makeFile(const QString& name)
    {
        const QString file = dir_.filePath(name);
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        return Url::fromFilePath(file.toStdString());
    }

    static bool showsStill(PlayerWindow* w)
    {
        return w->appState().media().mediaMode() == MediaMode::image && !w->appState().isLoading();
    }

    QTemporaryDir dir_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::unique_ptr<LumivexFeature::RecentFilesManager> recent_;
    std::unique_ptr<LumivexApp> app_;
    std::optional<Url> picked_;
    std::optional<LumivexFeature::MediaOpenPanel::Request> lastRequest_;
    int pickerCalls_ = 0;
};

TEST_F(ShellTest, OpenLoadsOnlyInTheActiveWindowAndPrintsWhatEachWindowDid)
{
    PlayerWindow* a = app_->newWindow();
    PlayerWindow* b = app_->newWindow();
    ASSERT_NE(&a->appState(), &b->appState());
    activate(a);

    picked_ = Url::fromFilePath(kStill);
    platform::PrintLineCapture capture;
    app_->openAction()->trigger();

    EXPECT_EQ(pickerCalls_, 1);
    ASSERT_TRUE(lastRequest_.has_value());
    EXPECT_FALSE(lastRequest_->allowsMultipleSelection);
    EXPECT_EQ(shellLines(capture), (std::vector<std::string>{
                                       "PlayerWindowView: Received openMediaFile for pv_still_64x32.png, "
                                       "controlActiveState = key",
                                       "PlayerWindowView: Loading media from " + kStill,
                                       "PlayerWindowView: Received openMediaFile for pv_still_64x32.png, "
                                       "controlActiveState = inactive",
                                       "PlayerWindowView: Ignoring - not key window",
                                   }));
    ASSERT_TRUE(pumpUntil([&] { return showsStill(a); }));
    // The window's title names what it shows.
    EXPECT_EQ(a->windowTitle(), QStringLiteral("pv_still_64x32.png"));
    EXPECT_EQ(b->appState().media().mediaMode(), MediaMode::empty);
    EXPECT_EQ(b->windowTitle(), QStringLiteral("Lumivex"));
    // The menu remembers the file itself: once, however many windows are open.
    EXPECT_EQ(recent_->recentFiles(), std::vector<Url>{*picked_});

    // A cancelled dialog posts nothing.
    picked_.reset();
    platform::PrintLineCapture cancelled;
    app_->openAction()->trigger();
    EXPECT_TRUE(shellLines(cancelled).empty());
    EXPECT_EQ(recent_->recentFiles().size(), 1u);
}

TEST_F(ShellTest, RequestsReachOneWindowWhereverTheFocusIs)
{
    PlayerWindow* a = app_->newWindow();
    PlayerWindow* b = app_->newWindow();
    QWidget unrelated;
    unrelated.resize(200, 100);
    // A panel of window B (as its inspector is), and a closed window's serial.
    auto* panel = new QWidget(b, Qt::Tool);
    panel->resize(200, 100);
    PlayerWindow* gone = app_->newWindow();
    const auto goneSerial = gone->serial();
    delete gone;

    const Url url = Url::fromFilePath(kStill);
    struct Case {
        const char* name;
        std::vector<QWidget*> activations;  // in order; the last has the focus
        std::optional<std::uint64_t> origin;
        PlayerWindow* expected;
        const char* stateA;
        const char* stateB;
    };
    const std::vector<Case> cases = {
        {"player window A has the focus", {b, a}, {}, a, "key", "inactive"},
        {"player window B has the focus", {a, b}, {}, b, "inactive", "key"},
        {"B's panel has the focus: B was active last", {a, b, panel}, {}, b, "inactive", "active"},
        {"another window has the focus: A was active last", {b, a, &unrelated}, {}, a, "active", "inactive"},
        {"the request names B as its origin", {a}, b->serial(), b, "key", "inactive"},
        {"the origin window has closed", {b}, goneSerial, b, "inactive", "key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (QWidget* w : c.activations)
            activate(w);
        platform::Notification request{"openMediaFile", {{"url", url}}};
        if (c.origin)
            request.userInfo.emplace(std::string(Lumivex::requestOriginKey), *c.origin);
        platform::PrintLineCapture capture;
        platform::NotificationCenter::defaultCenter().post(request);
        auto verdict = [&](PlayerWindow* w) {
            return w == c.expected ? std::string("PlayerWindowView: Loading media from ") + kStill
                                   : std::string("PlayerWindowView: Ignoring - not key window");
        };
        EXPECT_EQ(shellLines(capture),
                  (std::vector<std::string>{
                      std::string("PlayerWindowView: Received openMediaFile for pv_still_64x32.png, "
                                  "controlActiveState = ")
                          + c.stateA,
                      verdict(a),
                      std::string("PlayerWindowView: Received openMediaFile for pv_still_64x32.png, "
                                  "controlActiveState = ")
                          + c.stateB,
                      verdict(b),
                  }));
        ASSERT_TRUE(pumpUntil([&] { return !a->appState().isLoading() && !b->appState().isLoading(); }));
    }
}

TEST_F(ShellTest, AnOpenRequestWithoutAFileURLIsReportedAndIgnored)
{
    PlayerWindow* a = app_->newWindow();
    activate(a);
    const std::vector<platform::Notification> requests = {
        {"openMediaFile", {}},
        {"openMediaFile", {{"url", std::string(kStill)}}},  // a path text is not a URL
        {"openMediaFile", {{"file", Url::fromFilePath(kStill)}}},
    };
    for (const auto& request : requests) {
        platform::PrintLineCapture capture;
        platform::NotificationCenter::defaultCenter().post(request);
        EXPECT_EQ(shellLines(capture), std::vector<std::string>{"PlayerWindowView: No URL in notification"});
    }
    settle();
    EXPECT_FALSE(a->appState().isLoading());
    EXPECT_EQ(a->appState().media().mediaMode(), MediaMode::empty);
    // Nor does a recent-files request without a URL change the list.
    platform::NotificationCenter::defaultCenter().post("addToRecentFiles", {{"url", std::string(kStill)}});
    EXPECT_TRUE(recent_->recentFiles().empty());
}

TEST_F(ShellTest, ToggleInspectorTogglesOnlyTheFocusedWindowsInspectorAlsoFromItsPanel)
{
    PlayerWindow* a = app_->newWindow();
    PlayerWindow* b = app_->newWindow();
    activate(b);
    activate(a);
    app_->toggleInspectorAction()->trigger();
    settle();
    EXPECT_TRUE(a->appState().isInspectorVisible());
    EXPECT_FALSE(b->appState().isInspectorVisible());
    auto* panel = a->findChild<LumivexFeature::InspectorPanel*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());

    // With the panel focused, the request still belongs to its window, even
    // when another player window was active more recently.
    activate(b);
    activate(panel);
    app_->toggleInspectorAction()->trigger();
    settle();
    EXPECT_FALSE(a->appState().isInspectorVisible());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(b->appState().isInspectorVisible());

    // A request carrying other user info is a plain toggle.
    activate(b);
    platform::NotificationCenter::defaultCenter().post("toggleInspector", {{"url", Url::fromFilePath(kStill)}});
    settle();
    EXPECT_TRUE(b->appState().isInspectorVisible());
    EXPECT_FALSE(a->appState().isInspectorVisible());
}

TEST_F(ShellTest, MenusHoldTheCommandsWithTheirShortcuts)
{
    PlayerWindow* a = app_->newWindow();
    std::vector<QString> menus;
    for (QAction* action : a->menuBar()->actions())
        menus.push_back(action->text());
    EXPECT_EQ(menus, (std::vector<QString>{"&File", "&Window", "&Help"}));
    QMenu* file = a->menuBar()->actions()[0]->menu();
    EXPECT_EQ(texts(*file), (std::vector<QString>{"New Window", "Open...", "Open Recent", "---", "Close", "---",
                                                  "Quit"}));
    EXPECT_EQ(file->actions()[2]->menu(), a->recentMenu());
    EXPECT_EQ(texts(*a->menuBar()->actions()[1]->menu()), std::vector<QString>{"Toggle Inspector"});
    EXPECT_EQ(texts(*a->menuBar()->actions()[2]->menu()), std::vector<QString>{"About Lumivex"});

    struct Shortcut {
        QAction* action;
        const char* keys;
    };
    for (const Shortcut& s : {Shortcut{app_->openAction(), "Ctrl+O"}, Shortcut{app_->newWindowAction(), "Ctrl+N"},
                              Shortcut{app_->closeAction(), "Ctrl+W"}, Shortcut{app_->quitAction(), "Ctrl+Q"},
                              Shortcut{app_->toggleInspectorAction(), "Ctrl+Alt+I"},
                              Shortcut{app_->aboutAction(), ""}})
        EXPECT_EQ(s.action->shortcut().toString(), QString::fromLatin1(s.keys)) << s.action->text().toStdString();

    // New Window opens a further independent player; Close closes the focused one.
    app_->newWindowAction()->trigger();
    ASSERT_EQ(app_->windows().size(), 2u);
    QPointer<PlayerWindow> second = app_->windows()[1];
    activate(second);
    app_->closeAction()->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(app_->windows(), std::vector<PlayerWindow*>{a});
}

TEST_F(ShellTest, RecentMenuListsNamesNewestFirstAndClearMenuStoresAnEmptyList)
{
    PlayerWindow* a = app_->newWindow();
    PlayerWindow* b = app_->newWindow();
    activate(a);
    EXPECT_TRUE(a->recentMenu()->actions().isEmpty());

    const Url first = makeFile(QStringLiteral("first clip.mp4"));
    const Url second = makeFile(QStringLiteral("Tom & Jerry.mov"));
    picked_ = first;
    app_->openAction()->trigger();
    settle();
    EXPECT_EQ(texts(*a->recentMenu()), (std::vector<QString>{"first clip.mp4", "---", "Clear Menu"}));

    picked_ = second;
    app_->openAction()->trigger();
    settle();
    // Names as they are ("&&" shows one "&" rather than marking a shortcut).
    const std::vector<QString> both{"Tom && Jerry.mov", "first clip.mp4", "---", "Clear Menu"};
    EXPECT_EQ(texts(*a->recentMenu()), both);
    EXPECT_EQ(texts(*b->recentMenu()), both);

    // An entry moves its file to the front and opens it in the focused window.
    platform::PrintLineCapture capture;
    a->recentMenu()->actions()[1]->trigger();
    settle();
    EXPECT_EQ(recent_->recentFiles(), (std::vector<Url>{first, second}));
    EXPECT_EQ(texts(*a->recentMenu()).front(), QStringLiteral("first clip.mp4"));
    const auto lines = shellLines(capture);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "PlayerWindowView: Loading media from " + first.path());
    pumpUntil([&] { return !a->appState().isLoading(); });

    // "Clear Menu" empties every window's menu and stores an empty list.
    a->recentMenu()->actions().back()->trigger();
    settle();
    EXPECT_TRUE(recent_->recentFiles().empty());
    EXPECT_TRUE(a->recentMenu()->actions().isEmpty());
    EXPECT_TRUE(b->recentMenu()->actions().isEmpty());
    recent_->waitForPendingWrites();
    defaults_->synchronize();
    platform::UserDefaults reread(defaults_->filePath());
    EXPECT_TRUE(reread.contains(LumivexFeature::RecentFilesManager::userDefaultsKey));
    EXPECT_EQ(reread.dataArrayValue(LumivexFeature::RecentFilesManager::userDefaultsKey),
              std::vector<platform::Data>{});
    LumivexFeature::RecentFilesManager nextLaunch(reread);
    EXPECT_TRUE(nextLaunch.recentFiles().empty());
}

TEST_F(ShellTest, AnIconStillBeingDrawnHoldsNothingUpAndIsTheApplicationsOnceAWindowShows)
{
    QApplication::setWindowIcon(QIcon());
    std::promise<std::vector<QImage>> drawing;
    LumivexApp::Environment env = shellEnvironment();
    env.iconImages = drawing.get_future().share();
    {
        // Made while the pictures are not drawn yet: nothing waits for them.
        LumivexApp other(std::move(env));
        EXPECT_TRUE(QApplication::windowIcon().isNull());
        QImage red(32, 32, QImage::Format_ARGB32_Premultiplied);
        red.fill(Qt::red);
        drawing.set_value({red});
        PlayerWindow* w = other.newWindow();
        settle();
        ASSERT_FALSE(QApplication::windowIcon().isNull());
        EXPECT_EQ(QApplication::windowIcon().pixmap(32, 32).toImage().pixel(16, 16), QColor(Qt::red).rgba());
        EXPECT_EQ(w->windowIcon().pixmap(32, 32).toImage().pixel(16, 16), QColor(Qt::red).rgba());
    }
    // The application's own icon again, for the tests after this one.
    QApplication::setWindowIcon(LumivexFeature::Theme::applicationIcon());
}

TEST_F(ShellTest, AWindowCannotBeMadeSmallerThanFourHundredEightyByFourHundred)
{
    PlayerWindow* a = app_->newWindow();
    settle();
    EXPECT_EQ(a->minimumSize(), QSize(480, 400));
    a->resize(100, 100);
    settle();
    EXPECT_EQ(a->size(), QSize(480, 400));
    // The content fits the smallest window (its own minimum is no larger).
    EXPECT_LE(a->minimumSizeHint().width(), 480);
    EXPECT_LE(a->minimumSizeHint().height(), 400);
    a->resize(1200, 800);
    settle();
    EXPECT_EQ(a->size(), QSize(1200, 800));
}

TEST_F(ShellTest, NewWindowsCascadeFromTheActiveOneAndStayOnScreen)
{
    PlayerWindow* a = app_->newWindow();
    settle();
    const QRect available = a->screen()->availableGeometry();
    a->resize(480, 400);
    a->move(available.topLeft() + QPoint(40, 30));
    settle();
    const int step = LumivexFeature::titleBarHeight(*a);
    ASSERT_GT(step, 10);
    PlayerWindow* b = app_->newWindow();
    settle();
    EXPECT_EQ(b->frameGeometry().topLeft(), a->frameGeometry().topLeft() + QPoint(step, step));
    // From the active window, wherever it is: one near the bottom-right corner
    // sends the next window back to the screen's edge instead of off it.
    activate(a);
    a->resize(b->size());
    a->move(available.right() - a->frameGeometry().width() + 1, available.bottom() - a->frameGeometry().height() + 1);
    settle();
    PlayerWindow* c = app_->newWindow();
    settle();
    EXPECT_TRUE(available.contains(c->frameGeometry())) << c->frameGeometry().x() << "," << c->frameGeometry().y();
    EXPECT_NE(c->frameGeometry().topLeft(), a->frameGeometry().topLeft());
}

TEST_F(ShellTest, OneAboutDialogOverTheFocusedWindowShowingThisBuild)
{
    PlayerWindow* a = app_->newWindow();
    PlayerWindow* b = app_->newWindow();
    activate(b);
    activate(a);
    app_->aboutAction()->trigger();
    settle();
    ASSERT_NE(app_->aboutView(), nullptr);
    EXPECT_TRUE(app_->showAbout());
    EXPECT_EQ(app_->aboutView()->parentWidget(), a);
    QPointer<LumivexFeature::AboutView> about = app_->aboutView();

    activate(b);
    app_->aboutAction()->trigger();
    settle();
    EXPECT_EQ(app_->aboutView(), about.data());
    int aboutDialogs = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        aboutDialogs += qobject_cast<LumivexFeature::AboutView*>(w) != nullptr && w->isVisible();
    EXPECT_EQ(aboutDialogs, 1);

    const QString version = QStringLiteral("Version %1 (%2)").arg(LUMIVEX_EXPECTED_VERSION, LUMIVEX_EXPECTED_BUILD);
    bool showsVersion = false;
    for (QLabel* label : about->findChildren<QLabel*>())
        showsVersion = showsVersion || label->text() == version;
    EXPECT_TRUE(showsVersion) << version.toStdString();

    // Rendered and kept for a look (LUMIVEX_RENDER_DIR); the text is drawn.
    const QImage aboutImage = renderDialog(*about, QSize(340, 300));
    const QColor background = about->palette().color(QPalette::Window);
    auto drawnIn = [&](const QImage& image, const QRect& area) {
        return platform::ui::testing::countPixels(
            image, area, [&](const QColor& c) { return !platform::ui::testing::near(c, background, 60); });
    };
    // Name, version line and description below the icon; nothing at the edge.
    EXPECT_GT(drawnIn(aboutImage, QRect(24, 110, 292, 100)), 200);
    // The application's icon fills its 80 x 80 area at the top, in the theme's
    // blue (the play symbol) and orange (the waveform).
    const QRect iconArea(130, 24, 80, 80);
    EXPECT_GT(drawnIn(aboutImage, iconArea), 800); // empty before the icon existed
    const auto countNear = [&](const QColor& colour) {
        return platform::ui::testing::countPixels(
            aboutImage, iconArea, [&](const QColor& c) { return platform::ui::testing::near(c, colour, 40); });
    };
    EXPECT_GT(countNear(QColor(0x0A, 0x84, 0xFF)), 200);
    EXPECT_GT(countNear(QColor(0xFF, 0x95, 0x00)), 50);
    EXPECT_FALSE(a->windowIcon().isNull());
    EXPECT_EQ(a->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    EXPECT_EQ(drawnIn(aboutImage, QRect(0, 0, 20, 300)), 0);

    about->showThirdPartyLicenses();
    settle();
    LumivexFeature::ThirdPartyLicensesView* notices = about->licensesView();
    ASSERT_NE(notices, nullptr);
    notices->sections().front()->setExpanded(true);
    const QImage noticesImage = renderDialog(*notices, QSize(600, 500));
    if (const char* dir = std::getenv("LUMIVEX_RENDER_DIR")) {
        aboutImage.save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("about.png")));
        noticesImage.save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("notices.png")));
    }
    EXPECT_GT(drawnIn(noticesImage, QRect(0, 0, 600, 60)), 200);  // the title row

    // Escape closes it; the next "About Lumivex" makes a fresh one.
    notices->closeButton()->click();
    settle();
    about->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(about.isNull());
    EXPECT_FALSE(app_->showAbout());
}

// The file named on the command line is taken as the bytes given, so a name
// that is not valid text opens as any other, and it is read once: the load
// begun ahead of the window reads it, the window's load reads nothing of it
// again.
TEST_F(ShellTest, AFileNamedOnTheCommandLineIsTakenAsItsBytesAndReadOnce)
{
    struct Case {
        const char* name;
        const char* source;
        MediaMode mode;
    };
    const Case cases[] = {
        {"read-once.mp4", "h264_aac_25fps_tc.mp4", MediaMode::video},
        {"bad\xff\xfe.mp4", "h264_aac_25fps_tc.mp4", MediaMode::video},
        {"bad\xff\xfe.png", "pv_still_64x32.png", MediaMode::image},
    };
    std::string program = "lumivex";
    for (const auto& c : cases) {
        SCOPED_TRACE(QByteArray(c.name).toPercentEncoding().toStdString());
        // A copy of its own: nothing in this process has read it.
        const std::string file = dir_.path().toStdString() + "/" + c.name;
        ASSERT_TRUE(std::filesystem::copy_file(std::string(LUMIVEX_TEST_MEDIA_DIR "/") + c.source, file));
        std::string argument = file;
        char* argv[] = {program.data(), argument.data(), nullptr};
        const auto named = LumivexApp::commandLineFile(2, argv);
        ASSERT_TRUE(named.has_value());
        EXPECT_EQ(named->path(), file);

        // A fresh start for each file.
        app_ = std::make_unique<LumivexApp>(shellEnvironment());
        const auto before = platform::media::Asset::fileReadCount();
        app_->prepareFromCommandLine(named);
        PlayerWindow* window = app_->newWindow();
        app_->openFromCommandLine(named, window);
        const auto shown = [&] {
            const auto& state = window->appState();
            if (state.error() || state.media().mediaMode() != c.mode)
                return false;
            if (c.mode == MediaMode::image)
                return window->content()->imageView() && !window->content()->imageView()->image().isNull();
            return state.isReadyForPlayback();
        };
        ASSERT_TRUE(pumpUntil([&] { return shown() || window->appState().error().has_value(); }));
        EXPECT_FALSE(window->appState().error().has_value())
            << window->appState().error()->localizedDescription();
        EXPECT_TRUE(shown());
        // The window shows the file named, not one named like it.
        const auto& holder = window->appState().media().currentHolder();
        ASSERT_TRUE(holder);
        auto resolved = holder->locator().resolve();
        EXPECT_EQ(resolved.url().path(), file);
        resolved.stopAccessing();
        if (c.mode == MediaMode::video) {
            EXPECT_EQ(platform::media::Asset::fileReadCount(), before + 1);
        }
    }

    char* noFile[] = {program.data(), nullptr};
    EXPECT_FALSE(LumivexApp::commandLineFile(1, noFile).has_value());
    std::string empty;
    char* emptyFile[] = {program.data(), empty.data(), nullptr};
    EXPECT_FALSE(LumivexApp::commandLineFile(2, emptyFile).has_value());
}

// Engines made through it, by the real factory.
class CountingFactory final : public LumivexFeature::WindowEngineFactory {
public:
    std::shared_ptr<LumivexFeature::WindowEngineFactory> real = WindowEngineFactory::defaultFactory();
    std::atomic<int> made {0};
    std::shared_ptr<LumivexFeature::WindowEngine> makeEngine(
        std::shared_ptr<const QVRMediaHolder::MediaHolder> holder) override
    {
        auto engine = real->makeEngine(std::move(holder));
        ++made;
        return engine;
    }
    std::shared_ptr<LumivexFeature::WindowEngine> makeFFmpegEngine(const Url& url) override
    {
        auto engine = real->makeFFmpegEngine(url);
        ++made;
        return engine;
    }
};

// The load of a file named first begins before the application object is
// made, unless that first argument is an option Qt takes out; the first
// window takes that load over and reads nothing of the file again.
TEST_F(ShellTest, AFileNamedFirstIsLoadedBeforeTheApplicationAndTheWindowTakesThatLoad)
{
    struct Case {
        std::vector<std::string> args; // FILE: a copy nothing in this process has read yet
        bool ahead;
    };
    const Case cases[] = {
        {{"lumivex"}, false},
        {{"lumivex", ""}, false},
        {{"lumivex", "-style", "fusion", "FILE"}, false},
        {{"lumivex", "-reverse", "FILE"}, false},
        {{"lumivex", "FILE", "-reverse"}, true},
        {{"lumivex", "FILE"}, true},
    };
    // Both the load begun ahead and a window's own make their engines here.
    auto factory = std::make_shared<CountingFactory>();
    LumivexFeature::WindowEngineFactory::setDefault(factory);
    struct RestoreDefault {
        std::shared_ptr<LumivexFeature::WindowEngineFactory> real;
        ~RestoreDefault() { LumivexFeature::WindowEngineFactory::setDefault(real); }
    } restore {factory->real};
    int copies = 0;
    for (const auto& c : cases) {
        factory->made = 0;
        const std::string file = dir_.path().toStdString() + "/ahead" + std::to_string(++copies) + ".mp4";
        ASSERT_TRUE(std::filesystem::copy_file(std::string(LUMIVEX_TEST_MEDIA_DIR "/h264_aac_25fps_tc.mp4"), file));
        auto args = c.args;
        std::replace(args.begin(), args.end(), std::string("FILE"), file);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto before = platform::media::Asset::fileReadCount();
        auto ahead = LumivexApp::prepareBeforeApplication(static_cast<int>(args.size()), argv.data());
        ASSERT_EQ(ahead != nullptr, c.ahead);
        if (!ahead)
            continue;
        EXPECT_EQ(ahead->url().path(), file);

        app_ = std::make_unique<LumivexApp>(shellEnvironment());
        const auto named = LumivexApp::commandLineFile(static_cast<int>(args.size()), argv.data());
        app_->prepareFromCommandLine(named, std::move(ahead));
        PlayerWindow* window = app_->newWindow();
        app_->openFromCommandLine(named, window);
        ASSERT_TRUE(pumpUntil([&] {
            return window->appState().isReadyForPlayback() || window->appState().error().has_value();
        }));
        EXPECT_FALSE(window->appState().error().has_value());
        EXPECT_EQ(window->appState().media().mediaMode(), MediaMode::video);
        EXPECT_EQ(platform::media::Asset::fileReadCount(), before + 1);
        EXPECT_EQ(factory->made, 1);
    }
}

// `lumivex FILE`: FILE's item and engine are made while the first window is
// built, and that window shows FILE with the engine made for it, not a second.
TEST_F(ShellTest, AFileNamedOnTheCommandLineIsLoadedWhileTheFirstWindowIsBuilt)
{
    auto factory = std::make_shared<CountingFactory>();
    const auto startApplication = [&] {
        LumivexApp::Environment env;
        env.recentFiles = recent_.get();
        env.windowEnvironment = [this, factory] {
            LumivexFeature::AppState::Environment e;
            e.debugLogPath = path("debug.log");
            e.userDefaults = defaults_.get();
            e.engineFactory = factory;
            return e;
        };
        app_ = std::make_unique<LumivexApp>(std::move(env));
    };

    // The platform route, then the FFmpeg route.
    for (const char* name : {"h264_aac_25fps_tc.mp4", "ar_pal_wide.mkv"}) {
        SCOPED_TRACE(name);
        startApplication();
        factory->made = 0;
        const auto file = Url::fromFilePath(std::string(LUMIVEX_TEST_MEDIA_DIR "/") + name);
        app_->prepareFromCommandLine(file);
        // Made before any window exists.
        ASSERT_TRUE(pumpUntil([&] { return factory->made == 1; }));
        PlayerWindow* window = app_->newWindow();
        app_->openFromCommandLine(file, window);
        ASSERT_TRUE(pumpUntil([&] {
            return window->appState().media().mediaMode() == MediaMode::video
                   && window->appState().isReadyForPlayback();
        }));
        EXPECT_EQ(factory->made, 1);
        EXPECT_TRUE(window->appState().engine());
        EXPECT_FALSE(window->appState().error().has_value());
    }
}

TEST_F(ShellTest, AFileNamedOnTheCommandLineOpensInThatWindowOrShowsItsError)
{
    PlayerWindow* a = app_->newWindow();
    PlayerWindow* first = app_->newWindow();
    activate(a);

    // Relative to the directory the player started in.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral(LUMIVEX_TEST_MEDIA_DIR)));
    platform::PrintLineCapture capture;
    std::string program = "lumivex";
    std::string relative = "pv_still_64x32.png";
    char* argv[] = {program.data(), relative.data(), nullptr};
    app_->openFromCommandLine(LumivexApp::commandLineFile(2, argv), first);
    QDir::setCurrent(previous);
    ASSERT_TRUE(pumpUntil([&] { return showsStill(first); }));
    EXPECT_EQ(first->windowTitle(), QStringLiteral("pv_still_64x32.png"));
    EXPECT_EQ(a->appState().media().mediaMode(), MediaMode::empty);
    EXPECT_EQ(shellLines(capture)[3], "PlayerWindowView: Loading media from " + kStill);
    EXPECT_EQ(recent_->recentFiles(), std::vector<Url>{Url::fromFilePath(kStill)});

    // A file that is not there ends as that window's error.
    app_->openFromCommandLine(Url::fromFilePath(path("missing.mp4")), first);
    ASSERT_TRUE(pumpUntil([&] { return first->appState().error().has_value(); }));
    EXPECT_FALSE(a->appState().error().has_value());
    // ... shown in that window's "Error" alert.
    ASSERT_TRUE(pumpUntil([&] { return first->content()->windowInput()->presentedAlert() != nullptr; }));
    EXPECT_EQ(PlayerWindow::owning(first->content()->windowInput()->presentedAlert()), first);
    EXPECT_EQ(a->content()->windowInput()->presentedAlert(), nullptr);

    // No file named: nothing happens.
    platform::PrintLineCapture none;
    app_->openFromCommandLine(std::nullopt, first);
    EXPECT_TRUE(shellLines(none).empty());
}

// Loads the kernel holds (playlists whose segment is a FIFO nobody writes:
// its open never returns) do not keep the user from opening another file, on
// a machine whose load workers have two places (two cores).
TEST_F(ShellTest, LoadsHeldByTheKernelLeaveTheNextFileFreeToLoadAndPlay)
{
    QThreadPool* pool = &platform::loadWorkers();
    struct RestorePool {
        QThreadPool* pool;
        int count;
        ~RestorePool() { pool->setMaxThreadCount(count); }
    } restorePool {pool, pool->maxThreadCount()};
    pool->setMaxThreadCount(2);

    const QString fifo = dir_.filePath(QStringLiteral("seg.ts"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    std::vector<QString> playlists;
    for (const char* name : {"one.m3u8", "two.m3u8"}) {
        playlists.push_back(dir_.filePath(QString::fromLatin1(name)));
        QFile file(playlists.back());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg.ts\n#EXT-X-ENDLIST\n");
    }
    // Whatever happens, the held opens return at the end: a writer comes, the
    // FIFO goes, the writer goes (the opens read the end of the stream, and
    // any open after them finds no file), so nothing of this test is left
    // waiting.
    struct ReleaseFIFO {
        QString path;
        ~ReleaseFIFO()
        {
            const QByteArray name = QFile::encodeName(path);
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ::unlink(name.constData());
            if (fd >= 0)
                ::close(fd);
        }
    } releaseFIFO {fifo};
    // Whether a thread of this process waits for a writer of the FIFO.
    const auto heldOpens = [] {
        int held = 0;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile wchan(tasks.filePath(task + QStringLiteral("/wchan")));
            if (wchan.open(QIODevice::ReadOnly) && wchan.readAll().startsWith("wait_for_partner"))
                ++held;
        }
        return held;
    };

    PlayerWindow* window = app_->newWindow();
    activate(window);
    // One held file, then another, as a user who sees nothing happen would.
    for (std::size_t i = 0; i < playlists.size(); ++i) {
        picked_ = Url::fromFilePath(playlists[i].toStdString());
        app_->openFileForFocusedWindow();
        ASSERT_TRUE(pumpUntil([&] { return heldOpens() == static_cast<int>(i + 1); }, 60000))
            << "the playlist's load is not held";
    }
    picked_ = Url::fromFilePath(std::string(LUMIVEX_TEST_MEDIA_DIR "/h264_aac_25fps_tc.mp4"));
    app_->openFileForFocusedWindow();
    ASSERT_TRUE(pumpUntil([&] { return window->appState().isReadyForPlayback(); }, 60000))
        << "the next file did not load while the others were held";
    EXPECT_EQ(window->appState().media().mediaMode(), MediaMode::video);
    EXPECT_FALSE(window->appState().error().has_value());
    window->appState().play();
    EXPECT_TRUE(pumpUntil([&] { return window->appState().currentTime() > 0; }, 60000));
    EXPECT_EQ(heldOpens(), 2);
}

// Without a session bus to find, libdbus forks the player to run dbus-launch;
// where none is installed that cannot succeed, and the player names a bus that
// does not exist instead (no fork, no bus, as before). Wherever a bus or a
// dbus-launch may be found, libdbus is left to it.
TEST(SessionBusTest, NoLaunchOfADBusLaunchThatIsNotInstalled)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        std::set<std::string> files;      // exist
        std::set<std::string> programs;   // exist and can be run
        bool avoided;
    };
    const std::string runtime = "/run/user/1000";
    const Case cases[] = {
        {"a bus named", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}, {"PATH", "/usr/bin"}}, {}, {}, false},
        {"an empty name counts as named", {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"PATH", "/usr/bin"}}, {}, {}, false},
        {"the user's bus socket", {{"XDG_RUNTIME_DIR", runtime}, {"PATH", "/usr/bin"}}, {runtime + "/bus"}, {}, false},
        {"dbus-launch of the build", {{"PATH", "/opt/bin"}}, {}, {"/usr/bin/dbus-launch"}, false},
        {"dbus-launch on the path", {{"PATH", "/usr/bin:/opt/x/bin"}}, {}, {"/opt/x/bin/dbus-launch"}, false},
        {"an empty path entry is the current directory", {{"PATH", "/usr/bin::/sbin"}}, {}, {"./dbus-launch"}, false},
        {"no PATH: the default path", {}, {}, {"/bin/dbus-launch"}, false},
        {"a dbus-launch that cannot be run", {{"PATH", "/usr/bin"}}, {"/usr/bin/dbus-launch"}, {}, true},
        {"nothing anywhere", {{"PATH", "/usr/local/bin:/usr/bin:/bin"}}, {}, {}, true},
        {"a runtime directory without a bus", {{"XDG_RUNTIME_DIR", runtime}, {"PATH", "/usr/bin"}}, {runtime}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto address = Lumivex::sessionBusWithoutLaunch(
            [&](const char* name) -> const char* {
                const auto it = c.variables.find(name);
                return it == c.variables.end() ? nullptr : it->second.c_str();
            },
            [&](const std::string& file) { return c.files.count(file) > 0 || c.programs.count(file) > 0; },
            [&](const std::string& file) { return c.programs.count(file) > 0; });
        EXPECT_EQ(address.has_value(), c.avoided);
        if (address)
            EXPECT_EQ(*address, "unix:path=/nonexistent/lumivex-no-session-bus");
    }

    // A bus named in the environment stays the one used.
    const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string previous = before != nullptr ? before : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/lumivex-test-named-bus", 1);
    Lumivex::avoidFutileSessionBusLaunch();
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/tmp/lumivex-test-named-bus");
    if (before != nullptr)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace
