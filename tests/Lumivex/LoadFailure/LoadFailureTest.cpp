#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/support/PlayerProcessSupport.h"

namespace {

using testsupport::processEventsUntil;

} // namespace

// A file the player cannot open: besides the window's alert, standard error
// gets one line, at the default log level, that names the file and gives the
// alert's reason; a user who started the player from a shell or a script
// learns why nothing plays.
TEST(LoadFailureTest, AFileThatCannotBeOpenedIsNamedOnStandardErrorWithTheReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = QDir(dir.path()).canonicalPath();
    struct Case {
        const char* name;
        const char* file;
        // What the file holds; nothing: no file at all.
        const char* bytes;
        // The alert's text, up to the reason the file itself gave.
        QString reason;
    };
    const Case cases[] = {
        {"a missing file", "nonexistent.mp4", nullptr, QStringLiteral("Failed to load \"nonexistent.mp4\": File not found")},
        {"a damaged file", "damaged.mp4", "\x00\x00\x00\x18" "ftypmp42 these bytes are no movie at all",
         QStringLiteral("\"damaged.mp4\" cannot be played: ")},
        {"a damaged file of the FFmpeg road", "damaged.mkv", "\x1a\x45\xdf\xa3 no Matroska follows",
         QStringLiteral("Failed to load \"damaged.mkv\": ")},
        {"a file of an unknown kind", "notes.xyz", "plain text, no media\n",
         QStringLiteral("\"notes.xyz\" cannot be played: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = folder + QLatin1Char('/') + QString::fromLatin1(c.file);
        if (c.bytes != nullptr) {
            QFile made(file);
            ASSERT_TRUE(made.open(QIODevice::WriteOnly));
            // The damaged MP4's header begins with NUL bytes.
            const qsizetype size = c.bytes[0] == '\0' ? 4 + qsizetype(std::strlen(c.bytes + 4)) : qsizetype(std::strlen(c.bytes));
            made.write(c.bytes, size);
        }

        QProcess player;
        auto environment = testsupport::playerEnvironment(folder);
        // The default level, whatever the test's own environment asks.
        environment.remove(QStringLiteral("LUMIVEX_LOG"));
        player.setProcessEnvironment(environment);
        player.setProcessChannelMode(QProcess::SeparateChannels);
        player.setChildProcessModifier([] { testsupport::restoreDefaultSignals(); });
        player.start(QStringLiteral(LUMIVEX_PLAYER_PROGRAM), {file});
        ASSERT_TRUE(player.waitForStarted(60000));

        QByteArray errors;
        processEventsUntil([&] {
            player.readAllStandardOutput();
            errors += player.readAllStandardError();
            return player.state() != QProcess::Running || QString::fromUtf8(errors).contains(c.reason);
        });
        EXPECT_EQ(player.state(), QProcess::Running) << errors.toStdString();
        ::kill(static_cast<pid_t>(player.processId()), SIGTERM);
        const bool ended = player.waitForFinished(60000);
        if (!ended) {
            player.kill();
            player.waitForFinished(60000);
        }
        errors += player.readAllStandardError();
        EXPECT_TRUE(ended);

        const QStringList lines = QString::fromUtf8(errors).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList told = lines.filter(c.reason);
        ASSERT_EQ(told.size(), 1) << errors.toStdString();
        EXPECT_TRUE(told.front().contains(file)) << told.front().toStdString();
        EXPECT_TRUE(told.front().contains(QStringLiteral("[error]"))) << told.front().toStdString();
    }
}
