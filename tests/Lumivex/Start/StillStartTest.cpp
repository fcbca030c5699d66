// The player program started on a still picture, as a desktop starts it, many
// times over with other work beside it. The picture's load begins on a worker
// before the application object exists, and reads the file's header with Qt's
// image readers while the main thread sets Qt up: every start must show the
// picture, and every player must end cleanly.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "tests/support/PlayerProcessSupport.h"

namespace {

using testsupport::PrivateDisplay;
using testsupport::processEventsUntil;

// Threads that keep every core busy while they live: the player's threads
// then run in whatever order the scheduler picks.
class BusyLoops {
public:
    BusyLoops()
    {
        const unsigned count = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyLoops()
    {
        stop_ = true;
        for (auto& thread : threads_)
            thread.join();
    }

private:
    std::atomic<bool> stop_ {false};
    std::vector<std::thread> threads_;
};

struct Start {
    std::unique_ptr<QProcess> player;
    QByteArray output;
};

} // namespace

TEST(StillStartTest, StartingOnAStillNeverCrashes)
{
    PrivateDisplay display;
    if (!display.start())
        GTEST_SKIP() << "Xvfb is not installed";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());

    const QString folder = QStringLiteral(LUMIVEX_TEST_MEDIA_DIR);
    const QString stills[] = {folder + QStringLiteral("/still_64x48.png"), folder + QStringLiteral("/img_anim.gif")};
    // Rounds of players started side by side, each on each picture: before
    // the load waited for Qt's set-up, one start in 10 to 25 crashed.
    constexpr int rounds = 6;
    constexpr int playersPerPicture = 2;

    auto environment = testsupport::playerEnvironment(home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("LUMIVEX_LOG"), QStringLiteral("info"));

    const BusyLoops busy;
    int started = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<Start> starts;
        for (const QString& still : stills) {
            for (int i = 0; i < playersPerPicture; ++i) {
                Start start {std::make_unique<QProcess>(), {}};
                start.player->setProcessEnvironment(environment);
                start.player->setProcessChannelMode(QProcess::MergedChannels);
                start.player->setChildProcessModifier([] { testsupport::restoreDefaultSignals(); });
                start.player->start(QStringLiteral(LUMIVEX_PLAYER_PROGRAM), {still});
                ASSERT_TRUE(start.player->waitForStarted(60000));
                starts.push_back(std::move(start));
                ++started;
            }
        }
        for (Start& start : starts) {
            QProcess& player = *start.player;
            SCOPED_TRACE(player.arguments().join(QLatin1Char(' ')).toStdString());
            // Shown, or ended meanwhile.
            processEventsUntil([&] {
                start.output += player.readAll();
                return player.state() != QProcess::Running
                    || start.output.contains("loadImage: Successfully loaded image");
            });
            EXPECT_EQ(player.state(), QProcess::Running) << start.output.toStdString();
            EXPECT_TRUE(start.output.contains("loadImage: Successfully loaded image")) << start.output.toStdString();
            if (player.state() == QProcess::Running)
                ::kill(static_cast<pid_t>(player.processId()), SIGTERM);
            if (!player.waitForFinished(60000)) {
                player.kill();
                player.waitForFinished(60000);
            }
            start.output += player.readAll();
            EXPECT_EQ(player.exitStatus(), QProcess::NormalExit) << start.output.toStdString();
            EXPECT_EQ(player.exitCode(), 0) << start.output.toStdString();
        }
    }
    EXPECT_EQ(started, rounds * playersPerPicture * 2);
}
