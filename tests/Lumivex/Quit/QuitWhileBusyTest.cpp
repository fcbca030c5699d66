#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>
#include "tests/support/PlayerProcessSupport.h"

// The player program is quit (SIGTERM, or Ctrl+Q on its window) while it is
// busy with a 4K file: loading it, playing it, stepping with "." held down,
// dragging the seek slider. Every run must end by itself with status 0 and
// without a sanitizer report: no work may outlive the application.
//
// LUMIVEX_QUIT_ROUNDS sets the rounds per case (3 by default, to keep the
// suite short; 20 for a thorough run). The keyboard and mouse cases need an
// X display and xdotool; without them only the load case runs.

namespace {

int rounds()
{
    const char* value = std::getenv("LUMIVEX_QUIT_ROUNDS");
    const int n = value ? std::atoi(value) : 0;
    return n > 0 ? n : 3;
}

// LUMIVEX_QUIT_BOTH_ROUTES=1 also plays the file through the native decoder
// (Matroska) in every other pair of rounds.
bool bothRoutes()
{
    return qEnvironmentVariableIntValue("LUMIVEX_QUIT_BOTH_ROUTES") == 1;
}

// How long the player may take to end after the quit before it counts as
// hanging; generous, for loaded machines (the sanitizers' own exit checks
// take seconds). The slowest end of each case is printed.
constexpr int kEndBoundMs = 60000;

// The player's last line, as `main` returns.
const QByteArray kEndOfMain = "Lumivex ended with status 0";

QString mediaFile(bool nativeRoute)
{
    return QStringLiteral(LUMIVEX_TEST_MEDIA_DIR "/quit_uhd_h264_aac.") +
           (nativeRoute ? QStringLiteral("mkv") : QStringLiteral("mp4"));
}

bool canDriveWindows()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") && !QStandardPaths::findExecutable("xdotool").isEmpty();
}

using testsupport::xdotool;

using testsupport::PrivateDisplay;

enum class Quit { signal, shortcut };

class Player {
public:
    bool start(const QString& file, bool onDisplay)
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                           onDisplay ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
        environment.insert(QStringLiteral("LUMIVEX_LOG"), QStringLiteral("debug"));
        // The user's settings and recent files stay untouched.
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path());
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral(LUMIVEX_PLAYER_PROGRAM), {file});
        return process_.waitForStarted(60000);
    }

    // Runs until the condition holds or the player ended; false when neither
    // came within the bound (a loaded machine; this is no timing).
    bool waitUntil(const std::function<bool()>& condition, int boundMs = 120000)
    {
        QDeadlineTimer deadline(boundMs);
        for (;;) {
            read();
            if (condition())
                return true;
            if (process_.state() != QProcess::Running || deadline.hasExpired())
                return false;
            process_.waitForReadyRead(20);
        }
    }
    bool waitFor(const QByteArray& text, int boundMs = 120000)
    {
        return waitUntil([&] { return output_.contains(text); }, boundMs);
    }
    qsizetype count(const QByteArray& text) const { return output_.count(text); }
    bool running() const { return process_.state() == QProcess::Running; }

    // The visible window of the player that takes the focus.
    bool focusWindow()
    {
        return waitUntil(
            [&] {
                const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--pid"), QString::number(process_.processId())});
                if (!found)
                    return false;
                for (const QString& id : found->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                    if (xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}, 5000)) {
                        window_ = id;
                        return true;
                    }
                }
                return false;
            },
            60000);
    }
    // The window's place on the screen: x, y, width, height.
    std::optional<std::array<int, 4>> geometry() const
    {
        const auto shell = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window_});
        if (!shell)
            return std::nullopt;
        std::array<int, 4> g {-1, -1, -1, -1};
        const char* keys[] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
        for (const QString& line : shell->split(QLatin1Char('\n'))) {
            for (int i = 0; i < 4; ++i) {
                if (line.startsWith(QLatin1String(keys[i])))
                    g[static_cast<std::size_t>(i)] = line.mid(static_cast<int>(std::strlen(keys[i]))).toInt();
            }
        }
        return g;
    }

    // Quits the player and waits for it to end: the milliseconds it took,
    // or nothing when it did not end within the bound (it is then killed).
    // `toEndOfMain` is set to the milliseconds until the player said `main`
    // ends (the sanitizers' own exit checks come after it).
    std::optional<qint64> quit(Quit how, std::optional<qint64>& toEndOfMain)
    {
        QElapsedTimer took;
        took.start();
        if (how == Quit::signal)
            ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        else
            xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+q")});
        if (how == Quit::shortcut && window_.isEmpty())
            ADD_FAILURE() << "Ctrl+Q without a focused window of the player";
        if (waitFor(kEndOfMain, kEndBoundMs))
            toEndOfMain = took.elapsed();
        const bool ended = process_.waitForFinished(kEndBoundMs);
        const qint64 ms = took.elapsed();
        read();
        if (!ended) {
            process_.kill();
            process_.waitForFinished(60000);
            return std::nullopt;
        }
        return ms;
    }

    int exitCode() const { return process_.exitCode(); }
    bool normalExit() const { return process_.exitStatus() == QProcess::NormalExit; }
    // The sanitizers' reports in what the player printed.
    bool sanitizerReported() const
    {
        for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                                 "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer"}) {
            if (output_.contains(mark))
                return true;
        }
        return false;
    }
    const QByteArray& output() const { return output_; }

    ~Player()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(60000);
        }
    }

private:
    void read() { output_ += process_.readAll(); }

    QTemporaryDir home_;
    QProcess process_;
    QByteArray output_;
    QString window_;
};

// A key or mouse button held down for the busy part is let go however the
// round ends, so the next round starts with nothing held.
struct Release {
    QStringList command;
    ~Release()
    {
        if (!command.isEmpty())
            xdotool(command);
    }
};

// Makes the player busy the way the quit should find it; true when it got
// there. A key or button it holds is named in the release.
using Busy = std::function<bool(Player&, Release&)>;

struct Case {
    const char* name;
    bool needsDisplay;
    Busy busy;
};

void runRounds(const Case& c)
{
    PrivateDisplay display;
    const bool onDisplay = canDriveWindows() && display.start();
    if (c.needsDisplay && !onDisplay)
        GTEST_SKIP() << "needs an X display, Xvfb and xdotool";
    qint64 worst = 0;
    qint64 worstToEndOfMain = 0;
    std::vector<qint64> toEnds;
    for (int round = 0; round < rounds(); ++round) {
        SCOPED_TRACE(round);
        // Both ways of quitting in turn (and both routes, when asked).
        const bool nativeRoute = bothRoutes() && (round / 2) % 2 == 1;
        const Quit how = onDisplay && round % 2 == 1 ? Quit::shortcut : Quit::signal;
        Player player;
        ASSERT_TRUE(player.start(mediaFile(nativeRoute), onDisplay));
        Release release;
        const bool busy = c.busy(player, release);
        if (!busy)
            std::fprintf(stderr, "%s\n", player.output().right(4000).constData());
        ASSERT_TRUE(busy) << "the player never got busy";
        ASSERT_TRUE(player.running());
        std::optional<qint64> toEndOfMain;
        const auto took = player.quit(how, toEndOfMain);
        if (!took || !toEndOfMain || player.exitCode() != 0 || player.sanitizerReported())
            std::fprintf(stderr, "%s\n", player.output().right(20000).constData());
        else if (*toEndOfMain > 2000)  // where a slow end spent its time
            std::fprintf(stderr, "round %d ended slowly:\n%s\n", round, player.output().right(6000).constData());
        ASSERT_TRUE(took.has_value()) << "the player did not end after the quit";
        worst = std::max(worst, *took);
        // Every thread of the player ended before `main` returned.
        EXPECT_TRUE(toEndOfMain.has_value()) << "main did not end in order";
        worstToEndOfMain = std::max(worstToEndOfMain, toEndOfMain.value_or(0));
        if (toEndOfMain)
            toEnds.push_back(*toEndOfMain);
        EXPECT_TRUE(player.normalExit());
        EXPECT_EQ(player.exitCode(), 0);
        EXPECT_FALSE(player.sanitizerReported());
    }
    std::printf("%s: %d rounds, the slowest reached the end of main %lld ms and ended %lld ms after the quit\n",
                c.name, rounds(), static_cast<long long>(worstToEndOfMain), static_cast<long long>(worst));
    // The spread, for comparing runs on a machine whose load varies.
    std::sort(toEnds.begin(), toEnds.end());
    if (!toEnds.empty()) {
        const auto over = std::count_if(toEnds.begin(), toEnds.end(), [](qint64 ms) { return ms > 2000; });
        std::printf("%s: to the end of main, median %lld ms, %lld of %zu rounds over 2 s\n", c.name,
                    static_cast<long long>(toEnds[toEnds.size() / 2]), static_cast<long long>(over), toEnds.size());
    }
}

// Presses Space until the engine reports playback under way.
bool playing(Player& player)
{
    if (!player.focusWindow())
        return false;
    return player.waitUntil(
        [&] {
            if (player.count("Playback started") > 0)
                return true;
            xdotool({QStringLiteral("key"), QStringLiteral("space")});
            return player.waitFor("Playback started", 1500);
        },
        120000);
}

} // namespace

TEST(QuitWhileBusy, DuringTheLoadOfA4KFile)
{
    runRounds({"load", false, [](Player& player, Release&) {
                   // Ctrl+Q goes to the focused window.
                   return player.waitFor("Loading media from") && (!canDriveWindows() || player.focusWindow());
               }});
}

TEST(QuitWhileBusy, WhilePlaying)
{
    runRounds({"playing", true, [](Player& player, Release&) { return playing(player); }});
}

TEST(QuitWhileBusy, WhileAStepKeyIsHeld)
{
    runRounds({"held step", true, [](Player& player, Release& release) {
                   if (!player.focusWindow())
                       return false;
                   // The key repeats while held; steps begin once the file is ready.
                   release.command = {QStringLiteral("keyup"), QStringLiteral("period")};
                   xdotool({QStringLiteral("keydown"), QStringLiteral("period")});
                   return player.waitUntil([&] { return player.count("seekForwardOneFrame: using") >= 3; });
               }});
}

TEST(QuitWhileBusy, WhileTheSeekSliderIsDragged)
{
    runRounds({"drag", true, [](Player& player, Release& release) {
                   if (!player.focusWindow())
                       return false;
                   // Ready once Space plays; paused again, the slider is dragged.
                   if (!playing(player))
                       return false;
                   xdotool({QStringLiteral("key"), QStringLiteral("space")});
                   const auto g = player.geometry();
                   if (!g)
                       return false;
                   const auto [x, y, width, height] = *g;
                   // The seek slider spans the controls bar, 38 pixels above the
                   // window's bottom edge, its handle at the left end.
                   const int sliderY = y + height - 38;
                   xdotool({QStringLiteral("mousemove"), QString::number(x + 22), QString::number(sliderY)});
                   release.command = {QStringLiteral("mouseup"), QStringLiteral("1")};
                   xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
                   int step = 0;
                   return player.waitUntil([&] {
                       // Keeps moving: a drag in progress.
                       const int along = x + 40 + (step++ % 40) * (width / 50);
                       xdotool({QStringLiteral("mousemove"), QString::number(along), QString::number(sliderY)});
                       return player.count("scrubToTime called") >= 4;
                   });
               }});
}
