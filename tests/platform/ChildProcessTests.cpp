// Child processes started by a test program, as the settings' lock tests
// start their holders. Under ThreadSanitizer (scripts/tsan-tests.sh) a child
// started so must leave the parent's view of its locks as it was: a value
// that two threads share under a lock after a child started is no race.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace {

TEST(ChildProcessTest, ChildrenStartAndEndAsAskedAndLocksTakenAfterwardsStillOrderTheThreads)
{
    const struct {
        const char* name;
        QString program;
        QStringList arguments;
        bool starts;
        QByteArray said;
    } cases[] = {
        {"a child that ends at once", QStringLiteral("/bin/true"), {}, true, {}},
        {"a child that writes", QStringLiteral("/bin/echo"), {QStringLiteral("written")}, true, "written\n"},
        {"a program that is not there", QStringLiteral("/nonexistent/lumivex-no-such-program"), {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess child;
        child.start(c.program, c.arguments);
        if (!c.starts) {
            EXPECT_FALSE(child.waitForStarted(60000));
            EXPECT_EQ(child.error(), QProcess::FailedToStart);
            continue;
        }
        ASSERT_TRUE(child.waitForFinished(60000)) << child.errorString().toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        EXPECT_EQ(child.readAllStandardOutput(), c.said);
    }

    // Both threads change the count under the one lock: a report here is the
    // sanitizer no longer seeing this thread's locks.
    std::mutex mutex;
    int count = 0;
    constexpr int times = 1000;
    std::thread other([&] {
        for (int i = 0; i < times; ++i) {
            std::lock_guard lock(mutex);
            ++count;
        }
    });
    for (int i = 0; i < times; ++i) {
        std::lock_guard lock(mutex);
        ++count;
    }
    other.join();
    EXPECT_EQ(count, 2 * times);
}

} // namespace
