#include "Lumivex/LumivexApp.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "Lumivex/PlayerWindow.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegEngineState.h"
#include "LumivexFeature/Engine/MediaPlayerEngineVideo.h"
#include "LumivexFeature/Engine/Scrubbing/FrameAccurateScrubbing.h"
#include "LumivexFeature/Inspector/InspectorPanelController.h"
#include "LumivexFeature/Models/DebugLog.h"
#include "LumivexFeature/Models/MediaPlayerEngineAdapter.h"
#include "LumivexFeature/Views/AboutView.h"
#include "LumivexFeature/Views/ApplicationRequests.h"
#include "LumivexFeature/Views/RecentFilesManager.h"
#include "LumivexFeature/Views/StillImageLoading.h"
#include "LumivexFeature/Views/WindowCascade.h"
#include "LumivexFeature/Theme/AppIcon.h"
#include "Platform/Foundation/ApplicationEnd.h"
#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/LineWriter.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Audio/SDLLog.h"
#include "Platform/Media/FFmpegLog.h"
#include "QVRMediaHolder/Services/MediaAnalysisService.h"
#include "qvr-ffmpeg-core/src/decoder/DecodedFrame.h"
#include "Platform/Foundation/NotificationCenter.h"

#ifndef LUMIVEX_VERSION
#error "LUMIVEX_VERSION must name the project version"
#endif
#ifndef LUMIVEX_BUILD_NUMBER
#error "LUMIVEX_BUILD_NUMBER must name the build"
#endif

namespace Lumivex {

using LumivexFeature::AppState;
using LumivexFeature::MediaOpenPanel;
using LumivexFeature::RecentFilesManager;

namespace {

constexpr QSize initialWindowSize(960, 600);

// Menu texts take "&" as a shortcut marker; a file name is shown as it is.
QString menuText(const std::string& name)
{
    QString text = QString::fromStdString(name);
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}

QAction* makeAction(const QString& text, const QKeySequence& shortcut, QObject* parent)
{
    auto* action = new QAction(text, parent);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        // One action serves every window's menu bar; its shortcut works in
        // whichever of the application's windows has the focus (the inspector
        // and dialogs too), and the request is routed from there.
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    return action;
}

} // namespace

void LumivexApp::applyBuildInfo()
{
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMIVEX_VERSION));
    const QString build = QStringLiteral(LUMIVEX_BUILD_NUMBER);
    if (qApp && !build.isEmpty())
        qApp->setProperty("buildNumber", build);
}

void LumivexApp::installServices()
{
    // FFmpeg's and SDL's own messages through the log's writer, before any
    // file is opened or sound set up: a decoding thread never waits for a
    // reader of standard error.
    platform::media::sendFFmpegLogToStandardError();
    platform::audio::sendSDLLogToStandardError();
    // Settings the system refuses to write are also told in the debug log,
    // where a user who looks for what went wrong looks. Made here, before
    // the settings exist, so that what it uses outlives their last write.
    platform::UserDefaults::setWriteFailureListener(
        [log = LumivexFeature::DebugLog()](const std::string& line) { log.write("[UserDefaults] " + line); });
    LumivexFeature::installWindowStateServices();
    LumivexFeature::installVideoPath();
    LumivexFeature::installFFmpegRoute();
    LumivexFeature::installFrameAccurateScrubbing();
    LumivexFeature::prepareStillImageReading();
    LumivexFeature::InspectorWindowLinks links;
    links.mediaState = [](QObject* appState) -> LumivexFeature::MediaState* {
        auto* state = qobject_cast<AppState*>(appState);
        return state ? &state->media() : nullptr;
    };
    links.ownerWindow = [](QObject* appState) -> QWidget* {
        return appState ? qobject_cast<PlayerWindow*>(appState->parent()) : nullptr;
    };
    LumivexFeature::registerInspectorPanelController(std::move(links));
}

void LumivexApp::endServices()
{
    platform::Logger("Lumivex", "App").debug("Quit: ending the services");
    if (!QVRMediaHolder::MediaAnalysisService::shared().endAll())
        platform::Logger("Lumivex", "App").error("A media analysis is still under way at exit");
    qvr_ffmpeg_core::decoder::buffers::endReserve();
}

LumivexApp::LumivexApp()
    : LumivexApp(Environment{})
{
}

LumivexApp::LumivexApp(Environment environment, QObject* parent)
    : QObject(parent)
    , recentFiles_(environment.recentFiles ? environment.recentFiles : &RecentFilesManager::shared())
    , picker_(std::move(environment.picker))
    , windowEnvironment_(std::move(environment.windowEnvironment))
    , iconImages_(std::move(environment.iconImages))
{
    if (!iconImages_.valid())
        QApplication::setWindowIcon(LumivexFeature::Theme::applicationIcon());
    newWindow_ = makeAction(QStringLiteral("New Window"), QKeySequence(Qt::CTRL | Qt::Key_N), this);
    open_ = makeAction(QStringLiteral("Open..."), QKeySequence(Qt::CTRL | Qt::Key_O), this);
    close_ = makeAction(QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W), this);
    quit_ = makeAction(QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    toggleInspector_ =
        makeAction(QStringLiteral("Toggle Inspector"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I), this);
    aboutItem_ = makeAction(QStringLiteral("About Lumivex"), {}, this);
    connect(newWindow_, &QAction::triggered, this, [this] { newWindow(); });
    connect(open_, &QAction::triggered, this, [this] { openFileForFocusedWindow(); });
    connect(close_, &QAction::triggered, this, [this] { closeActiveWindow(); });
    connect(quit_, &QAction::triggered, this, [this] { quit(); });
    connect(toggleInspector_, &QAction::triggered, this, [this] { requestToggleInspector(); });
    connect(aboutItem_, &QAction::triggered, this, [this] { showAboutDialog(); });

    // An entry of the recent menu may have started the change: the menus are
    // refilled on a later turn, never under the entry being triggered.
    connect(recentFiles_, &RecentFilesManager::recentFilesChanged, this, [this] {
        QPointer<LumivexApp> self(this);
        platform::mainExecutor().post([self] {
            if (!self)
                return;
            for (auto* window : self->windows()) {
                if (window->recentMenu())
                    self->fillRecentMenu(*window->recentMenu());
            }
        });
    });
}

LumivexApp::~LumivexApp()
{
    delete about_.data();
    for (const auto& window : windows_)
        delete window.data();
    // The list is stored off the main thread; what is pending is not lost,
    // and the writer ends with the application.
    recentFiles_->finishWrites();
    // Nothing made ahead outlives the application.
    if (prepared_)
        prepared_->settle();
}

PlayerWindow* LumivexApp::newWindow()
{
    // The window the new one cascades from: the active one before it opens.
    PlayerWindow* last = PlayerWindow::mostRecentlyActive();
    if (last && !last->isVisible())
        last = nullptr;
    AppState::Environment environment = windowEnvironment_ ? windowEnvironment_() : AppState::Environment{};
    auto* window = new PlayerWindow(std::move(environment), *recentFiles_);
    windows_.erase(std::remove(windows_.begin(), windows_.end(), nullptr), windows_.end());
    windows_.emplace_back(window);
    installMenus(*window);

    QScreen* screen = QGuiApplication::primaryScreen();
    if (last && last->screen())
        screen = last->screen();
    // A window opened from another takes its size, as a cascade does.
    QSize size = last ? last->size() : initialWindowSize;
    if (screen) {
        const QRect available = screen->availableGeometry();
        size = size.boundedTo(available.size()).expandedTo(window->minimumSize());
        window->resize(size);
        if (last) {
            // A new window opens one title bar below and right of the active
            // one, so the user sees that it opened.
            const int step = LumivexFeature::titleBarHeight(*last);
            const QSize frame = size + (last->frameGeometry().size() - last->size());
            window->move(LumivexFeature::cascadedPosition(last->frameGeometry(), frame, available, step));
        } else {
            window->move(available.center() - QPoint(size.width() / 2, size.height() / 2));
        }
    } else {
        window->resize(size);
    }
    if (iconImages_.valid()) {
        // Drawn meanwhile on another thread; every window shows with it.
        QApplication::setWindowIcon(LumivexFeature::Theme::applicationIcon(iconImages_.get()));
        iconImages_ = {};
    }
    window->show();
    window->activateWindow();
    return window;
}

std::vector<PlayerWindow*> LumivexApp::windows() const
{
    std::vector<PlayerWindow*> open;
    for (const auto& window : windows_) {
        if (window)
            open.push_back(window.data());
    }
    return open;
}

void LumivexApp::installMenus(PlayerWindow& window)
{
    QMenuBar* bar = window.menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->addAction(newWindow_);
    file->addAction(open_);
    QMenu* recent = file->addMenu(QStringLiteral("Open Recent"));
    window.setRecentMenu(recent);
    fillRecentMenu(*recent);
    file->addSeparator();
    file->addAction(close_);
    file->addSeparator();
    file->addAction(quit_);

    QMenu* windowMenu = bar->addMenu(QStringLiteral("&Window"));
    windowMenu->addAction(toggleInspector_);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->addAction(aboutItem_);
}

void LumivexApp::fillRecentMenu(QMenu& menu)
{
    menu.clear();
    const auto files = recentFiles_->recentFiles();
    for (const auto& url : files) {
        QAction* entry = menu.addAction(menuText(url.lastPathComponent()));
        connect(entry, &QAction::triggered, this, [this, url] { openRecentFile(url); });
    }
    if (!files.empty()) {
        menu.addSeparator();
        QAction* clear = menu.addAction(QStringLiteral("Clear Menu"));
        connect(clear, &QAction::triggered, this, [this] { recentFiles_->clearRecentFiles(); });
    }
}

std::optional<std::uint64_t> LumivexApp::currentOrigin() const
{
    if (auto* window = PlayerWindow::owning(QApplication::activeWindow()))
        return window->serial();
    return std::nullopt;
}

void LumivexApp::postOpen(const platform::Url& url, std::optional<std::uint64_t> origin)
{
    platform::Notification request{std::string(LumivexFeature::ApplicationNotification::openMediaFile),
                                   {{std::string(LumivexFeature::ApplicationNotification::urlKey), url}}};
    if (origin)
        request.userInfo.emplace(std::string(requestOriginKey), *origin);
    platform::NotificationCenter::defaultCenter().post(request);
}

void LumivexApp::openFileForFocusedWindow()
{
    // The window that asked is known before the dialog takes the focus.
    const auto origin = currentOrigin();
    auto picker = picker_;
    if (!picker) {
        QWidget* over = PlayerWindow::requestTarget(origin);
        picker = MediaOpenPanel::fileDialogPicker(over);
    }
    const auto url = MediaOpenPanel(std::move(picker)).run();
    if (!url)
        return;
    recentFiles_->addRecentFile(*url);
    postOpen(*url, origin);
}

void LumivexApp::openRecentFile(const platform::Url& url)
{
    const auto origin = currentOrigin();
    recentFiles_->addRecentFile(url);
    postOpen(url, origin);
}

void LumivexApp::requestToggleInspector()
{
    platform::Notification request{std::string(LumivexFeature::ApplicationNotification::toggleInspector), {}};
    if (const auto origin = currentOrigin())
        request.userInfo.emplace(std::string(requestOriginKey), *origin);
    platform::NotificationCenter::defaultCenter().post(request);
}

void LumivexApp::showAboutDialog()
{
    // One About dialog for the application, over the window it was asked
    // from; asking again brings the open one forward.
    if (about_) {
        about_->raise();
        about_->activateWindow();
        return;
    }
    PlayerWindow* over = PlayerWindow::requestTarget(currentOrigin());
    about_ = new LumivexFeature::AboutView(over);
    about_->setAttribute(Qt::WA_DeleteOnClose);
    about_->open();
}

void LumivexApp::closeActiveWindow()
{
    if (QWidget* active = QApplication::activeWindow())
        active->close();
}

void LumivexApp::quit()
{
    Q_EMIT quitBegins();
    platform::Logger("Lumivex", "App").debug("Quit: closing the windows");
    // From here on nothing tidies up for later: the process ends.
    platform::setApplicationEnding(true);
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

std::shared_future<std::vector<QImage>> LumivexApp::drawIconAhead()
{
    return std::async(std::launch::async, [] { return LumivexFeature::Theme::applicationIconImages(); }).share();
}

namespace {

// Qt's own options, which QApplication takes out of the arguments (also
// written with two dashes): those followed by a value, those given alone,
// and those whose value follows an "=".
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "style", "stylesheet", "geometry", "title", "display", "name", "visual"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "testability", "nograb", "dograb"};
constexpr std::string_view kQtOptionsWithEquals[] = {"style=", "stylesheet=", "qmljsdebugger="};

} // namespace

std::optional<LumivexApp::CommandLineAnswer> LumivexApp::answerCommandLine(int argc, char** argv)
{
    const int end = endOfOptions(argc, argv);
    for (int i = 1; i < end; ++i) {
        const std::string_view argument(argv[i] != nullptr ? argv[i] : "");
        if (argument == "--help") {
            return CommandLineAnswer {0, "Usage: lumivex [FILE]\n"
                                         "       lumivex -- FILE\n"
                                         "Plays FILE in a window of its own. Everything after \"--\" is a file "
                                         "name, also one starting with \"-\".\n"
                                         "Options: --help, --version, and Qt's own (-platform, -style, "
                                         "-display and the like).\n"};
        }
        if (argument == "--version")
            return CommandLineAnswer {0, "Lumivex " LUMIVEX_VERSION " (" LUMIVEX_BUILD_NUMBER ")\n"};
        // A file name, or "-".
        if (argument.size() < 2 || argument[0] != '-')
            continue;
        std::string_view option = argument.substr(argument.starts_with("--") ? 2 : 1);
        const auto among = [&](const auto& names) {
            return std::find(std::begin(names), std::end(names), option) != std::end(names);
        };
        const auto startsAmong = [&](const auto& names) {
            return std::any_of(std::begin(names), std::end(names), [&](std::string_view name) {
                return option.size() > name.size() && option.starts_with(name);
            });
        };
        if (among(kQtFlags) || startsAmong(kQtOptionsWithEquals))
            continue;
        if (among(kQtOptionsWithValue)) {
            if (i + 1 >= end)
                return CommandLineAnswer {2, "lumivex: option '" + std::string(argument) + "' needs a value\n"};
            ++i;
            continue;
        }
        return CommandLineAnswer {2, "lumivex: unknown option '" + platform::escapeControls(argument)
                                         + "' (lumivex --help tells the usage)\n"};
    }
    return std::nullopt;
}

int LumivexApp::endOfOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && std::string_view(argv[i]) == "--")
            return i;
    }
    return argc;
}

std::optional<platform::Url> LumivexApp::commandLineFile(int argc, char** argv,
                                                         const std::vector<std::string>& afterOptions)
{
    std::string name;
    if (argc >= 2 && argv[1] != nullptr)
        name = argv[1];
    else if (!afterOptions.empty())
        name = afterOptions.front();
    if (name.empty())
        return std::nullopt;
    return platform::Url::fromFilePath(name);
}

std::shared_ptr<LumivexFeature::PreparedLoad> LumivexApp::prepareBeforeApplication(int argc, char** argv)
{
    // Qt's own options (and the values after some of them) all follow a
    // first argument starting with '-': a first argument without one is what
    // commandLineFile() finds once Qt has taken them out, and so is the
    // argument after a first "--".
    if (argc < 2 || argv[1] == nullptr)
        return nullptr;
    const int end = endOfOptions(argc, argv);
    std::optional<platform::Url> file;
    if (end == 1)
        file = commandLineFile(1, argv, std::vector<std::string>(argv + 2, argv + argc));
    else if (argv[1][0] != '-')
        file = commandLineFile(2, argv);
    return file ? AppState::prepareLoad(AppState::Environment{}, *file) : nullptr;
}

std::optional<std::string> LumivexApp::missingDisplay(int argc, char** argv)
{
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && value[0] != '\0';
    };
    if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY"))
        return std::nullopt;
    const int end = endOfOptions(argc, argv);
    for (int i = 1; i < end; ++i) {
        const std::string_view argument(argv[i] != nullptr ? argv[i] : "");
        if (argument == "-platform" || argument == "--platform")
            return std::nullopt;
    }
    return std::string("neither DISPLAY nor WAYLAND_DISPLAY is set");
}

void LumivexApp::prepareFromCommandLine(const std::optional<platform::Url>& file,
                                        std::shared_ptr<LumivexFeature::PreparedLoad> ahead)
{
    if (prepared_) {
        if (ahead)
            ahead->release();
        return;
    }
    if (ahead) {
        prepared_ = std::move(ahead);
        return;
    }
    if (!file)
        return;
    prepared_ = AppState::prepareLoad(windowEnvironment_ ? windowEnvironment_() : AppState::Environment{}, *file);
}

void LumivexApp::openFromCommandLine(const std::optional<platform::Url>& file, PlayerWindow* window)
{
    if (!window || !file)
        return;
    if (prepared_)
        window->appState().offerPreparedLoad(prepared_);
    recentFiles_->addRecentFile(*file);
    postOpen(*file, window->serial());
}

} // namespace Lumivex
