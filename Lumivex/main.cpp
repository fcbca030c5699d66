// Application entry point: the dark appearance, the services every window
// needs, the first player window, a file named on the command line, and a
// clean end on SIGINT, SIGTERM and SIGHUP.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <QApplication>

#include "Lumivex/LumivexApp.h"
#include "Lumivex/PlayerWindow.h"
#include "Lumivex/SessionBus.h"
#include "Lumivex/TerminationSignals.h"
#include "LumivexFeature/Views/RecentFilesManager.h"
#include "Platform/Foundation/ApplicationEnd.h"
#include "Platform/Foundation/ApplicationStart.h"
#include "Platform/Foundation/LineWriter.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/MainExecutorEnd.h"
#include "Platform/Foundation/PrintLine.h"
#include "Platform/Foundation/SharedWorkers.h"
#include "Platform/Foundation/StandardStreams.h"
#include "Platform/Foundation/ThreadReaper.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Appearance.h"

namespace {

constexpr std::chrono::milliseconds kThreadsEndBound {1000};
// How long the workers of the shared pool get to end once the event loop has
// ended (their owners asked them to stop as they went).
constexpr std::chrono::milliseconds kWorkersEndBound {2000};
// How long the whole end may take from the moment the quit begins: closing
// the windows stops their engines, whose threads may be held in a read by
// the kernel, or decoding a picture of enormous size, for any time.
constexpr std::chrono::milliseconds kQuitBound {2500};

[[noreturn]] void cannotOpenDisplay(const std::string& why)
{
    platform::writeLastLine("lumivex: cannot open a display: " + why);
    // Threads of the services may run already: end here, as a normal exit
    // with a failure status, without tidying what they hold.
    std::_Exit(1);
}

[[noreturn]] void cannotStart(const std::string& why)
{
    platform::writeLastLine("lumivex: cannot start: " + why);
    std::_Exit(1);
}

// While the player starts, a thread the system refuses (a task limit, no
// address space left for a thread's stack) ends the start: one line that
// says so, and status 1, where the refusal would otherwise abort. The
// exception has found no handler, so nothing was unwound: the threads
// already running are left as they are.
std::terminate_handler terminateBeforeStart = nullptr;

void refusedWhileStarting()
{
    if (const std::exception_ptr thrown = std::current_exception()) {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::system_error& error) {
            if (error.code() == std::errc::resource_unavailable_try_again)
                cannotStart(std::string("a thread could not be made (") + error.what() + ")");
        } catch (...) {
        }
    }
    if (terminateBeforeStart != nullptr)
        terminateBeforeStart();
    std::abort();
}

// Qt's own threads, made as the application and its first window are (the
// one that reads the window system's events, the session bus's), tell of a
// refusal only in a warning, and go on without them: no window would ever
// take a click, or the start would wait for good for the bus's thread.
void endStartIfThreadRefused(const QString& message)
{
    if (!message.startsWith(QLatin1String("QThread::start: Thread creation error")))
        return;
    const qsizetype open = message.lastIndexOf(QLatin1Char('('));
    const QString reason = open >= 0 && message.endsWith(QLatin1Char(')')) ? message.mid(open + 1).chopped(1) : message;
    cannotStart("a thread could not be made (" + reason.toStdString() + ")");
}

QtMessageHandler previousMessageHandler = nullptr;
QtMessageHandler handlerAfterStart = nullptr;

void startingMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    endStartIfThreadRefused(message);
    if (handlerAfterStart != nullptr)
        handlerAfterStart(type, context, message);
}

// What Qt says while QApplication is made, held until it is made: should the
// platform fail, its own warnings ("could not connect to display", "could
// not load the Qt platform plugin … even though it was found") would only
// muddle the one line that says what is wrong.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString message;
};
// Other threads (the services, the file's load begun ahead) may speak meanwhile.
std::mutex heldMessagesMutex;
std::vector<HeldMessage> heldMessages;

// While QApplication is made: a display that is named but cannot be reached
// (nobody serves DISPLAY, the window system refuses the connection) fails
// Qt's platform plugin, which Qt treats as fatal and aborts on.
void failedPlatformHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        const auto named = [](const char* name) {
            const char* value = std::getenv(name);
            return std::string(name) + (value != nullptr && value[0] != '\0' ? "=" + std::string(value) : " unset");
        };
        cannotOpenDisplay("none answers (" + named("DISPLAY") + ", " + named("WAYLAND_DISPLAY") + ")");
    }
    endStartIfThreadRefused(message);
    if (type != QtFatalMsg) {
        std::lock_guard lock(heldMessagesMutex);
        heldMessages.push_back({type, context.category != nullptr ? context.category : "", message});
        return;
    }
    if (previousMessageHandler != nullptr)
        previousMessageHandler(type, context, message);
}

// Qt's messages go where they went before, beginning with those held.
void releaseHeldMessages()
{
    qInstallMessageHandler(previousMessageHandler);
    std::lock_guard lock(heldMessagesMutex);
    for (const auto& held : heldMessages) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.c_str());
        if (previousMessageHandler != nullptr)
            previousMessageHandler(held.type, context, held.message);
    }
    heldMessages.clear();
}

// Whether the workers of the shared pool and the loads' have all ended by
// `deadline`.
bool workersEnd(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return platform::waitForWorkers(static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
}

// The quit has begun (Quit, a signal, the last window closed): from here
// the end is bounded, and what must be kept is written before the windows
// close and their engines stop.
void quitBegins(Lumivex::LumivexApp& shell)
{
    platform::armEndWatch(kQuitBound, 0);
    shell.recentFiles().finishWrites();
    platform::UserDefaults::standard().synchronize();
}

// The application from its QApplication to the end of its event loop; the
// windows, their engines and QApplication's own threads are gone when it
// returns.
int run(int argc, char** argv)
{
    // Without a display Qt would abort, with a core dump and advice to
    // reinstall: one plain line and status 1 instead, before anything starts.
    if (const auto why = Lumivex::LumivexApp::missingDisplay(argc, argv))
        cannotOpenDisplay(*why);
    // Before any thread reads the environment.
    Lumivex::avoidFutileSessionBusLaunch();
    terminateBeforeStart = std::set_terminate(&refusedWhileStarting);
    // The threads that write the player's lines are made now too: without
    // one, its lines would wait for good once one of them had to wait, and a
    // player that runs on would say nothing at all.
    if (const auto refused = platform::startLineWritersAhead())
        cannotStart("a thread could not be made (" + *refused + ")");
    // The shared workers' threads are made now, while a refusal can still
    // end the start with a reason: later work given to them, a load or
    // Qt's own scaling of a picture, must never wait for a thread that was
    // refused.
    if (const auto refused = platform::makeSharedWorkersAhead())
        cannotStart("a thread could not be made (" + *refused + ")");
    // Likewise the thread that bounds the quit.
    platform::prepareEndWatch();
    Lumivex::LumivexApp::installServices();
    // The file's load needs no application object: it begins beside its
    // making, and waits for it only where it looks up Qt's plugins.
    platform::beginApplicationSetUp();
    auto ahead = Lumivex::LumivexApp::prepareBeforeApplication(argc, argv);
    // Qt reads the arguments before a "--" only: those after it are file
    // names, whatever they look like.
    int options = Lumivex::LumivexApp::endOfOptions(argc, argv);
    const std::vector<std::string> afterOptions(argv + std::min(options + 1, argc), argv + argc);
    if (options < argc)
        argv[options] = nullptr;
    previousMessageHandler = qInstallMessageHandler(&failedPlatformHandler);
    QApplication app(options, argv);
    platform::endApplicationSetUp();
    // From here until the application object goes, an exit() of Qt's (the
    // display has gone away) ends the process at once, with its status.
    platform::watchForLibraryExit();
    releaseHeldMessages();
    handlerAfterStart = qInstallMessageHandler(&startingMessageHandler);
    // Qt has taken its own options out of argv: the file named, as its bytes.
    const auto file = Lumivex::LumivexApp::commandLineFile(options, argv, afterOptions);
    QApplication::setApplicationName(QStringLiteral("Lumivex"));
    Lumivex::LumivexApp::applyBuildInfo();
    // Fusion with the dark palette and no focus rings on any control.
    platform::ui::applyAppearance(app);

    int status = 0;
    std::chrono::steady_clock::time_point workersDeadline;
    {
        Lumivex::LumivexApp::Environment environment;
        environment.iconImages = Lumivex::LumivexApp::drawIconAhead();
        Lumivex::LumivexApp shell(std::move(environment));
        // The file's item and engine are made while the first window is built.
        shell.prepareFromCommandLine(file, std::move(ahead));
        QObject::connect(&shell, &Lumivex::LumivexApp::quitBegins, &shell, [&shell] { quitBegins(shell); });
        QObject::connect(&app, &QGuiApplication::lastWindowClosed, &shell, [&shell] { quitBegins(shell); });
        Lumivex::PlayerWindow* first = shell.newWindow();
        shell.openFromCommandLine(file, first);
        // Ctrl+C, kill and a closed terminal close the windows and stop their
        // engines as Quit does, from the event loop's first turn.
        Lumivex::TerminationSignals terminationSignals([&shell] { shell.quit(); });
        // Started: from here a refused thread fails the work that needed it.
        std::set_terminate(terminateBeforeStart);
        qInstallMessageHandler(handlerAfterStart);
        status = QApplication::exec();
        // However the loop ended, the end is bounded from here at the latest.
        quitBegins(shell);
        // However the loop ended (Quit, or the last window closed), the
        // process ends from here: a signal now changes nothing.
        Lumivex::TerminationSignals::ignoreFromNowOn();
        platform::setApplicationEnding(true);
        platform::Logger("Lumivex", "App").debug("Quit: the event loop ended");
        workersDeadline = std::chrono::steady_clock::now() + kWorkersEndBound;
    }
    platform::Logger("Lumivex", "App").debug("Quit: the windows are gone");
    // Nothing runs the work still waiting for the main thread any more: let
    // go of it while the application object still exists, so the engines it
    // holds end here, with their threads.
    platform::dropMainExecutorWork();
    // The application object waits, without a bound, for every worker of the
    // shared pool as it goes; a worker the kernel holds (opening a FIFO, a
    // read of a hung network mount) would hold the quit forever. The workers
    // get a short while; then the process ends with the quit's status, and
    // nothing is torn down that such a worker may still be using.
    if (!workersEnd(workersDeadline)) {
        platform::Logger("Lumivex", "App")
            .error("Work on the shared workers did not end within %fs of the quit; the process ends now",
                   std::chrono::duration<double>(kWorkersEndBound).count());
        platform::endProcessNow(status);
    }
    return status;
}

// The answer to `--help` or `--version` is all the run is for: it goes to
// the standard output the player was given, written and waited for here, as
// a command-line tool writes it, so that a write the output refuses (a full
// disk, /dev/full, a reader that has gone) is known. The system's error
// number then, nothing when it was all written.
std::optional<int> writeAnswer(std::string_view text)
{
    const int fd = qvr_ffmpeg_core::log::startingDescriptor(STDOUT_FILENO);
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A description made non-blocking by whoever shares it.
            pollfd room {fd, POLLOUT, 0};
            if (::poll(&room, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        return n < 0 ? errno : EIO;
    }
    return std::nullopt;
}

void openStandardDescriptorsAtLoad(int, char**, char**)
{
    platform::openClosedStandardDescriptors();
    // The lines written to the end reach their readers before the player
    // has ended: from here, the delivery follows the destructors of the
    // player's own objects too.
    platform::deliverStandardStreamsLast();
}

} // namespace

// Started with standard input, output or error closed (`lumivex FILE >&-`, a
// launcher that closes them), the process would hand those numbers to the
// first descriptors it makes: the pipe of the termination signals would take
// standard error and read the first log line as a signal. They are opened on
// /dev/null before the initialisers of the libraries the player loads run
// (some make descriptors of their own), ahead of `main` and anything in it.
__attribute__((section(".preinit_array"), used)) void (*openStandardDescriptorsFirst)(int, char**, char**) =
    &openStandardDescriptorsAtLoad;

int main(int argc, char** argv)
{
    // First, before any thread runs: what other libraries write to standard
    // output and error themselves (the sound system's errors, the graphics
    // drivers' warnings) goes where the player's own lines go, in order, to
    // the end, and holds up none of its threads when nobody reads it.
    platform::captureStandardStreams();
    // Before anything else: a signal that comes while the player starts is
    // held until the event loop takes it, and a log line written to a pipe or
    // terminal nobody reads any more does not end the player.
    Lumivex::TerminationSignals::installAtStart();
    platform::sendQtMessagesToStandardError();
    // `--help`, `--version` and an option nobody knows are answered at once:
    // no window, no display needed.
    if (const auto answer = Lumivex::LumivexApp::answerCommandLine(argc, argv)) {
        if (answer->status == 0) {
            if (const auto error = writeAnswer(answer->text)) {
                platform::writeLineToStandardError(std::string("lumivex: write error: ") + std::strerror(*error));
                return 1;
            }
            return 0;
        }
        std::string_view text = answer->text;
        for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1))
            platform::writeLineToStandardError(text.substr(0, end));
        return answer->status;
    }
    const int status = run(argc, argv);
    // Then what was posted as the application object went, what the services
    // still run on threads of their own, and the threads handed over at their
    // owners' end: no thread of the player outlives `main`.
    platform::dropMainExecutorWork();
    Lumivex::LumivexApp::endServices();
    // Their owners stopped that work as they went, so it ends at once; work
    // that has not ended within the bound ends the process here, with an
    // error line, rather than run on into the statics' destruction.
    platform::Logger("Lumivex", "App").debug("Quit: joining the threads let go by their owners");
    platform::endAdoptedThreads(kThreadsEndBound, status);
    platform::Logger("Lumivex", "App").info("Lumivex ended with status %d", status);
    // Everything ended in order, in time.
    platform::disarmEndWatch();
    return status;
}
