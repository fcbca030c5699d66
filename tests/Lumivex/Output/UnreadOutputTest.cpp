#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <optional>
#include <vector>

#include <unistd.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "tests/support/UnreadPipe.h"
#include "tests/support/PlayerProcessSupport.h"

// The player program with its standard error, or its standard output and
// error together (`lumivex FILE 2>&1 | less`), going to a pipe nobody reads,
// full before the player writes a byte. The native core logs every picture,
// and nothing of that may hold up playback: a file on the FFmpeg route plays,
// its pictures keep coming, and SIGTERM ends the player within the bound a
// quit always has, with status 0.

namespace {

// Generous: a loaded machine and the sanitizers' exit checks, not a timing.
constexpr int kEndBoundMs = 60000;

using testsupport::runTool;

std::optional<QByteArray> xdotool(const QStringList& arguments)
{
    return runTool(QStringLiteral("xdotool"), arguments);
}

using testsupport::PrivateDisplay;

// The pixels of the upper part of the window, where the picture is (the
// controls and their time read-outs are below it).
std::optional<QByteArray> pictureArea(const QString& window)
{
    const auto shell = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    if (!shell)
        return std::nullopt;
    int x = -1, y = -1, width = -1, height = -1;
    for (const QByteArray& line : shell->split('\n')) {
        const auto value = [&](const char* key) { return line.mid(static_cast<int>(qstrlen(key))).toInt(); };
        if (line.startsWith("X="))
            x = value("X=");
        else if (line.startsWith("Y="))
            y = value("Y=");
        else if (line.startsWith("WIDTH="))
            width = value("WIDTH=");
        else if (line.startsWith("HEIGHT="))
            height = value("HEIGHT=");
    }
    if (x < 0 || y < 0 || width < 16 || height < 16)
        return std::nullopt;
    const QString crop = QStringLiteral("%1x%2+%3+%4").arg(width).arg(height * 3 / 5).arg(x).arg(y);
    return runTool(QStringLiteral("import"), {QStringLiteral("-silent"), QStringLiteral("-window"), QStringLiteral("root"),
                                          QStringLiteral("-crop"), crop, QStringLiteral("+repage"),
                                          QStringLiteral("rgb:-")});
}

// Waits until the picture area has shown `changes` pictures different from
// the one before; false when it stopped changing (a bound for a frozen
// picture, not a timing).
bool picturesKeepComing(const QString& window, int changes, int boundMs = 60000)
{
    QDeadlineTimer deadline(boundMs);
    auto previous = pictureArea(window);
    int seen = 0;
    while (seen < changes && !deadline.hasExpired()) {
        const auto now = pictureArea(window);
        if (now && previous && *now != *previous)
            ++seen;
        previous = now;
    }
    return seen >= changes;
}

// Waits until the file is ready to play: its window is named after it (on
// the FFmpeg route once the file is ready, on the platform's route before its
// engine is made), and its picture area is the same in two captures in a
// row. While the file loads, the window shows a spinner where the picture
// goes, which moves by itself: taken for pictures, it would have a press made
// before the file was ready, which does nothing, count as the start of
// playback. False when the deadline passed first (a bound for a hang, not a
// timing).
bool readyToPlay(const QString& window, const QString& fileName, const QDeadlineTimer& deadline)
{
    std::optional<QByteArray> previous;
    while (!deadline.hasExpired()) {
        const auto title = xdotool({QStringLiteral("getwindowname"), window});
        if (!title || QString::fromUtf8(*title).trimmed() != fileName) {
            previous.reset();
            QThread::msleep(100);
            continue;
        }
        const auto now = pictureArea(window);
        if (now && previous && *now == *previous)
            return true;
        previous = now;
    }
    return false;
}

// The threads of the process held in a write to a pipe or a terminal, other
// than those of the line writers, whose place that is: "name (kernel wait)".
std::vector<std::string> threadsHeldInAWrite(qint64 pid)
{
    const QStringList writers {QStringLiteral("log.stderr"), QStringLiteral("log.stdout"), QStringLiteral("qvr.log")};
    std::vector<std::string> held;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        QFile wchan(tasks.filePath(task + QStringLiteral("/wchan")));
        if (!comm.open(QIODevice::ReadOnly) || !wchan.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        const QByteArray wait = wchan.readAll();
        if ((wait.contains("pipe_write") || wait.contains("tty_write")) && !writers.contains(name))
            held.push_back(name.toStdString() + " (" + wait.toStdString() + ")");
    }
    return held;
}

// How the player is started.
struct Start {
    // Go to a pipe nobody reads, full before the player writes a byte.
    std::vector<int> piped;
    // Closed.
    std::vector<int> closed = {};
    // SDL's audio driver; "alsa" with ALSA's configuration missing: the
    // sound library writes its own errors to standard error as it opens,
    // on the player's thread, whether the machine has a sound card or not.
    const char* audioDriver = "dummy";
    // Seeks (Right, Left) after the pictures came, and the pictures still come.
    bool seeks = false;
};

// Starts the player on `file` as `start` says; plays it with Space, sees the
// pictures keep coming, seeks if asked, and ends it with SIGTERM.
void playsOnAndQuits(const QString& file, const Start& start)
{
    const std::vector<int>& streams = start.piped;
    const std::vector<int>& closed = start.closed;
    testsupport::UnreadPipe pipe;
    ASSERT_TRUE(pipe.valid());
    ASSERT_TRUE(pipe.fill());

    QTemporaryDir home;
    QProcess player;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QString::fromLatin1(start.audioDriver));
    environment.insert(QStringLiteral("ALSA_CONFIG_PATH"), home.filePath(QStringLiteral("no-such-alsa.conf")));
    // The user's settings and recent files stay untouched.
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    // A checked build's own reports at the end (leaks, the suppressions
    // used) are no output of the player's: they go to a file, or would wait
    // for the pipe's reader like any write.
    const QString sanitizerLog = home.filePath(QStringLiteral("sanitizer"));
    const auto addOption = [&](const char* name, const QString& option) {
        const QString key = QString::fromLatin1(name);
        const QString value = environment.value(key);
        environment.insert(key, value.isEmpty() ? option : value + QLatin1Char(':') + option);
    };
    addOption("ASAN_OPTIONS", QStringLiteral("log_path=") + sanitizerLog);
    addOption("LSAN_OPTIONS", QStringLiteral("print_suppressions=0"));
    player.setProcessEnvironment(environment);
    player.setProcessChannelMode(QProcess::ForwardedChannels);
    const int writeEnd = pipe.writeEnd();
    player.setChildProcessModifier([writeEnd, streams, closed] {
        // Started as from a shell.
        testsupport::restoreDefaultSignals();
        for (int stream : streams)
            ::dup2(writeEnd, stream);
        for (int fd : closed)
            ::close(fd);
    });
    player.start(QStringLiteral(LUMIVEX_PLAYER_PROGRAM), {file});
    ASSERT_TRUE(player.waitForStarted(60000));

    // The player's window, focused.
    QString window;
    QDeadlineTimer shown(120000);
    while (window.isEmpty() && !shown.hasExpired() && player.state() == QProcess::Running) {
        const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                    QString::number(player.processId())});
        for (const QByteArray& id : found.value_or(QByteArray()).split('\n')) {
            if (!id.isEmpty() && xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(id)})) {
                window = QString::fromLatin1(id);
                break;
            }
        }
        if (window.isEmpty())
            QThread::msleep(100);
    }
    ASSERT_FALSE(window.isEmpty()) << "the player showed no window";

    // Space plays once the file is ready (see readyToPlay): a press before
    // that does nothing. Moving is two changes after a press made then. A
    // press is given long enough to show on a loaded machine; another is
    // made only once the picture holds still again, which it does not while
    // the first one plays: a second press never pauses what the first began.
    const QString name = QFileInfo(file).fileName();
    bool playing = false;
    QDeadlineTimer ready(120000);
    while (!playing && !ready.hasExpired() && player.state() == QProcess::Running) {
        if (!readyToPlay(window, name, ready))
            break;
        xdotool({QStringLiteral("key"), QStringLiteral("space")});
        playing = picturesKeepComing(window, 2, 20000);
    }
    ASSERT_TRUE(playing) << "Space did not start playback";
    EXPECT_TRUE(picturesKeepComing(window, 5)) << "the pictures froze";
    if (start.seeks) {
        // 5 s on, then 10 s back: the end of the file stays far.
        for (const char* key : {"Right", "Left", "Left"})
            xdotool({QStringLiteral("key"), QString::fromLatin1(key)});
        EXPECT_TRUE(picturesKeepComing(window, 5)) << "the pictures froze after the seeks";
    }
    ASSERT_EQ(player.state(), QProcess::Running);
    // (What the window shows may move while a thread that makes the pictures
    // is held: this says which.)
    EXPECT_EQ(threadsHeldInAWrite(player.processId()), std::vector<std::string>());

    ::kill(static_cast<pid_t>(player.processId()), SIGTERM);
    const bool ended = player.waitForFinished(kEndBoundMs);
    if (!ended) {
        player.kill();
        player.waitForFinished(kEndBoundMs);
    }
    EXPECT_TRUE(ended) << "the player outlived SIGTERM";
    EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.exitCode(), 0);
    for (const QString& report : QDir(home.path()).entryList({QStringLiteral("sanitizer.*")}, QDir::Files)) {
        QFile file(home.filePath(report));
        file.open(QIODevice::ReadOnly);
        ADD_FAILURE() << file.readAll().toStdString();
    }
}

// A file as a failing disk or a download gone wrong leaves it: 60 s of H.264
// (the encoder's own GOP, with B-frames) and AAC, with one byte in every 3000
// changed from byte 20000 on (past an MP4's header). FFmpeg warns thousands
// of times decoding it, far more than the 64 KiB a pipe holds at most.
bool makeDamagedFile(const QString& path, const QStringList& format)
{
    const QString clean = path + QStringLiteral(".clean");
    QStringList arguments {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                           QStringLiteral("-nostdin"), QStringLiteral("-y"),
                           QStringLiteral("-f"), QStringLiteral("lavfi"),
                           QStringLiteral("-i"), QStringLiteral("testsrc2=size=640x360:rate=25:duration=60"),
                           QStringLiteral("-f"), QStringLiteral("lavfi"),
                           QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=60"),
                           QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                           QStringLiteral("veryfast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                           QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("96k"),
                           QStringLiteral("-shortest")};
    arguments << format << clean;
    if (!runTool(QStringLiteral("ffmpeg"), arguments, 600000))
        return false;
    QFile in(clean);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = in.readAll();
    // An MP4's header (its sample tables) is left whole: damage there is a
    // fault of another kind, which this test is not about.
    qsizetype first = 20000;
    for (qsizetype at = 0; at + 8 <= bytes.size();) {
        const auto byte = [&](qsizetype i) { return static_cast<quint32>(static_cast<unsigned char>(bytes[at + i])); };
        const qsizetype size = static_cast<qsizetype>(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3));
        if (size < 8 || !format.contains(QStringLiteral("mp4")))
            break;
        if (bytes.mid(at + 4, 4) == "moov")
            first = std::max(first, at + size);
        at += size;
    }
    for (qsizetype i = first; i < bytes.size(); i += 3000)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.flush();
}

} // namespace

TEST(UnreadOutput, PlaysOnAndQuitsWhilePipedOutputIsNotRead)
{
    struct Case {
        const char* name;
        std::vector<int> streams;
    };
    const Case cases[] = {
        {"standard error", {STDERR_FILENO}},
        {"standard output and error", {STDOUT_FILENO, STDERR_FILENO}},
    };
    PrivateDisplay display;
    if (!display.start({"Xvfb", "xdotool", "import"}))
        GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Pictures only (no sound to lead), every one a key frame, 22 s long.
        playsOnAndQuits(QStringLiteral(LUMIVEX_TEST_MEDIA_DIR "/many_keyframes.mkv"), {c.streams});
    }
}

// Started with standard input, output and error closed (`lumivex FILE <&-
// >&- 2>&-`, a launcher that closes them), the player takes no descriptor it
// makes for one of them: it plays on until it is told to end.
TEST(UnreadOutput, PlaysOnAndQuitsWithItsStandardDescriptorsClosed)
{
    PrivateDisplay display;
    if (!display.start({"Xvfb", "xdotool", "import"}))
        GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import";
    playsOnAndQuits(QStringLiteral(LUMIVEX_TEST_MEDIA_DIR "/many_keyframes.mkv"),
                    {{}, {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}});
}

// Another library of the process writes its own lines to standard error
// itself: the sound library (ALSA, without a sound card or its configuration)
// as the player opens its sound, on the player's thread. With standard output
// and error going to one pipe nobody reads, that holds up nothing either: the
// file loads, plays, seeks, and SIGTERM ends the player with status 0.
TEST(UnreadOutput, AnotherLibrarysOwnLinesHoldNothingUpWhileOutputIsNotRead)
{
    PrivateDisplay display;
    if (!display.start({"Xvfb", "xdotool", "import"}))
        GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import";
    Start start {{STDOUT_FILENO, STDERR_FILENO}};
    start.audioDriver = "alsa";
    start.seeks = true;
    playsOnAndQuits(QStringLiteral(LUMIVEX_TEST_MEDIA_DIR "/e2e_numbered_16s.mp4"), start);
}

// A damaged file (a byte in every 3000 changed, past its header) on either
// route: FFmpeg warns of every picture and sound block it cannot decode whole
// ("[h264 @ 0x…] error while decoding MB …", "[aac @ 0x…] …"), far more than a
// pipe holds, and those warnings must not hold up decoding either. Standard
// output and error go to the one pipe nobody reads (`lumivex FILE 2>&1 | less`).
TEST(UnreadOutput, ADamagedFilePlaysOnAndQuitsWhileFFmpegsWarningsAreNotRead)
{
    PrivateDisplay display;
    if (!display.start({"Xvfb", "xdotool", "import", "ffmpeg"}))
        GTEST_SKIP() << "needs Xvfb, xdotool, ImageMagick's import and the ffmpeg tool";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Case {
        const char* route;
        const char* name;
        QStringList format;
    };
    const Case cases[] = {
        {"the FFmpeg route", "damaged.mkv", {QStringLiteral("-f"), QStringLiteral("matroska")}},
        // The header first, where it stays whole.
        {"the platform's route", "damaged.mp4",
         {QStringLiteral("-movflags"), QStringLiteral("+faststart"), QStringLiteral("-f"), QStringLiteral("mp4")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        const QString file = folder.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(makeDamagedFile(file, c.format));
        playsOnAndQuits(file, {{STDOUT_FILENO, STDERR_FILENO}});
    }
}

// The last line of a program that ends on its own, with nobody reading it:
// the launcher that finds no player beside it, and the player that finds no
// display. Each ends with its status within a bound, whether the line gets
// through or not; when the pipe is read, the line is there, whole.
TEST(UnreadOutput, ALastLineBeforeTheEndDoesNotWaitForTheReader)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The launcher alone in a folder of its own, without the player it starts.
    const QString lonelyLauncher = folder.filePath(QStringLiteral("lumivex"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMIVEX_PLAYER_PROGRAM), lonelyLauncher));
    ASSERT_TRUE(QFile::setPermissions(lonelyLauncher, QFile::permissions(lonelyLauncher) | QFile::ExeOwner));
    struct Case {
        const char* name;
        QString program;
        int status;
        const char* line;
    };
    const Case cases[] = {
        {"the launcher without its player", lonelyLauncher, 127, "Lumivex: cannot start "},
        {"the player without a display", QStringLiteral(LUMIVEX_PLAYER_PROGRAM), 1, "lumivex: cannot open a display: "},
    };
    for (const auto& c : cases) {
        for (const bool read : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (read ? ", the pipe read" : ", the pipe full and unread"));
            testsupport::UnreadPipe pipe;
            ASSERT_TRUE(pipe.valid());
            if (!read) {
                ASSERT_TRUE(pipe.fill());
            }
            QTemporaryDir home;
            auto environment = QProcessEnvironment::systemEnvironment();
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
                environment.remove(QString::fromLatin1(name));
            environment.insert(QStringLiteral("HOME"), home.path());
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
            QProcess program;
            program.setProcessEnvironment(environment);
            program.setProcessChannelMode(QProcess::ForwardedChannels);
            const int writeEnd = pipe.writeEnd();
            program.setChildProcessModifier([writeEnd] {
                testsupport::restoreDefaultSignals();
                ::dup2(writeEnd, STDOUT_FILENO);
                ::dup2(writeEnd, STDERR_FILENO);
            });
            program.start(c.program, {});
            ASSERT_TRUE(program.waitForStarted(60000));
            const bool ended = program.waitForFinished(kEndBoundMs);
            if (!ended) {
                program.kill();
                program.waitForFinished(kEndBoundMs);
            }
            EXPECT_TRUE(ended) << "its last line waited for the reader";
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(program.exitCode(), c.status);
            if (read) {
                const std::string start = c.line;
                const bool said = pipe.readUntil([&](const auto& lines) {
                    return std::any_of(lines.begin(), lines.end(),
                                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
                }, 5000);
                EXPECT_TRUE(said) << "the line did not come";
            }
        }
    }
}
