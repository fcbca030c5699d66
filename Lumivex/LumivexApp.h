#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "LumivexFeature/Models/AppState.h"
#include "LumivexFeature/Views/MediaOpenPanel.h"
#include "Platform/Foundation/Url.h"

#include "LumivexFeature/Views/AboutView.h"

class QAction;
class QMenu;

namespace LumivexFeature {
class RecentFilesManager;
}

namespace Lumivex {

class PlayerWindow;

// The application: the shared recent-files list, the player windows, their
// menus and the About dialog. Menu commands reach the windows only as
// application requests; each window decides whether it acts.
class LumivexApp final : public QObject {
    Q_OBJECT
public:
    struct Environment {
        // The recent list (default: the application's shared list).
        LumivexFeature::RecentFilesManager* recentFiles = nullptr;
        // How "Open..." asks for a file (default: the file dialog over the
        // window that asked).
        LumivexFeature::MediaOpenPanel::Picker picker;
        // What each new window's state is made with (default: the defaults).
        std::function<LumivexFeature::AppState::Environment()> windowEnvironment;
        // The application icon's pictures, being drawn on another thread
        // (default: drawn here, at once). Taken when the first window shows.
        std::shared_future<std::vector<QImage>> iconImages;
    };

    LumivexApp();
    explicit LumivexApp(Environment environment, QObject* parent = nullptr);
    ~LumivexApp() override;

    // The application's version and build number, as this build was made.
    static void applyBuildInfo();
    // Starts drawing the application icon's pictures on a thread of its
    // own, to be given to the application as its `iconImages`.
    static std::shared_future<std::vector<QImage>> drawIconAhead();
    // Sends FFmpeg's and SDL's messages through the log's writer, and
    // registers the engine, its video, FFmpeg and scrubbing parts, the
    // waveform sources and the inspector before the first window opens.
    static void installServices();
    // Ends what the services run on threads of their own (the media
    // analyses, the picture blocks made ahead), each joined within a bound.
    // Once the application and its windows are gone, before `main` returns.
    static void endServices();

    // Opens a further independent player window, shown and centred.
    PlayerWindow* newWindow();
    std::vector<PlayerWindow*> windows() const;
    LumivexFeature::RecentFilesManager& recentFiles() const { return *recentFiles_; }

    // Menu commands.
    void openFileForFocusedWindow();
    void openRecentFile(const platform::Url& url);
    void requestToggleInspector();
    void showAboutDialog();
    void closeActiveWindow();
    // Closes every window and ends the event loop; quitBegins() comes first.
    void quit();

    // The About dialog while it is shown (one for the whole application).
    LumivexFeature::AboutView* aboutView() const { return about_; }
    bool showAbout() const { return about_ != nullptr; }

    // What the command line asks for besides a file: `--help` and
    // `--version` are answered on standard output with status 0; an option
    // before any "--" that neither the player nor Qt takes is refused with
    // one line on standard error and status 2. Nothing when the player is to
    // start. Only the arguments are looked at: no window, no display.
    struct CommandLineAnswer {
        int status = 0;
        std::string text; // whole lines
    };
    static std::optional<CommandLineAnswer> answerCommandLine(int argc, char** argv);

    // The index of the first "--" in argv, or argc. Only the arguments before
    // it are given to QApplication: everything after it is a file name, also
    // one that looks like an option of Qt's (`lumivex -- -reverse`).
    static int endOfOptions(int argc, char** argv);
    // `lumivex FILE` and `lumivex -- FILE`: FILE as the bytes given (a name
    // need not be valid text), relative to the directory the player was
    // started in. `argc` and `argv` are what QApplication's constructor left
    // of the arguments before any "--" once it has taken Qt's own options
    // out; `afterOptions` are the arguments after the "--". The first name
    // of either is the file; further ones are ignored. Nothing when no file
    // is named.
    static std::optional<platform::Url> commandLineFile(int argc, char** argv,
                                                        const std::vector<std::string>& afterOptions = {});
    // Begins loading the file named first on the command line before the
    // application object exists (its making, the platform's and the first
    // window's, are not needed for the file's item, engine and picture), when
    // that first argument is no option Qt would take out, or "--" and then
    // the file. Call it after installServices() with the whole command line.
    // Nothing when no such file is named.
    static std::shared_ptr<LumivexFeature::PreparedLoad> prepareBeforeApplication(int argc, char** argv);
    // Why no display can be opened, when that is plain before Qt tries and
    // fails (Qt then aborts): no platform is chosen (QT_QPA_PLATFORM, or
    // Qt's -platform option before any "--") and neither DISPLAY nor
    // WAYLAND_DISPLAY names a display. Nothing otherwise.
    static std::optional<std::string> missingDisplay(int argc, char** argv);
    // Begins loading `file` (its media item and engine, on worker threads)
    // while the first window is built, or takes over `ahead`, begun by
    // prepareBeforeApplication (a window's load lets go of one made for
    // another file); openFromCommandLine hands what is made to that window.
    // An engine no window takes is stopped and let go before the application
    // ends.
    void prepareFromCommandLine(const std::optional<platform::Url>& file,
                                std::shared_ptr<LumivexFeature::PreparedLoad> ahead = nullptr);
    // Opens `file` in `window` the way "Open..." does.
    void openFromCommandLine(const std::optional<platform::Url>& file, PlayerWindow* window);


    QAction* newWindowAction() const { return newWindow_; }
    QAction* openAction() const { return open_; }
    QAction* closeAction() const { return close_; }
    QAction* quitAction() const { return quit_; }
    QAction* toggleInspectorAction() const { return toggleInspector_; }
    QAction* aboutAction() const { return aboutItem_; }

    // Fills an "Open Recent" menu: one entry per file (its name), then a
    // divider and "Clear Menu" when there is any.
    void fillRecentMenu(QMenu& menu);

Q_SIGNALS:
    // The quit has begun: nothing has closed yet.
    void quitBegins();

private:
    void installMenus(PlayerWindow& window);
    // The window a menu command comes from: the player window that owns the
    // focused window, if any.
    std::optional<std::uint64_t> currentOrigin() const;
    void postOpen(const platform::Url& url, std::optional<std::uint64_t> origin);

    LumivexFeature::RecentFilesManager* recentFiles_;
    LumivexFeature::MediaOpenPanel::Picker picker_;
    std::function<LumivexFeature::AppState::Environment()> windowEnvironment_;
    std::vector<QPointer<PlayerWindow>> windows_;
    QPointer<LumivexFeature::AboutView> about_;
    std::shared_future<std::vector<QImage>> iconImages_;
    std::shared_ptr<LumivexFeature::PreparedLoad> prepared_;

    QAction* newWindow_ = nullptr;
    QAction* open_ = nullptr;
    QAction* close_ = nullptr;
    QAction* quit_ = nullptr;
    QAction* toggleInspector_ = nullptr;
    QAction* aboutItem_ = nullptr;
};

} // namespace Lumivex
