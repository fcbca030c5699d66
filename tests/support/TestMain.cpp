// Shared GoogleTest entry point. Qt-dependent code needs an application object
// before anything touches the event loop, settings or the locale, so every test
// binary that links this main gets one for its whole run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "Platform/Foundation/ThreadReaper.h"

#ifdef LUMIVEX_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    // Without a session bus, libdbus (loaded by SDL) forks dbus-launch to
    // start one. A fork while another thread holds the sanitizer allocator's
    // lock leaves the child hung on it, and the parent waiting for the child.
    // An address that cannot connect makes SDL go on without the bus instead.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumivex-test-bus", 1);
#ifdef LUMIVEX_TEST_GUI
    // Widget tests render off screen unless a test run picked a platform itself.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    TestApplication::setApplicationName(QStringLiteral("Lumivex"));
    const int status = RUN_ALL_TESTS();
    // As at the end of the player's main: threads whose owners ended on them
    // were handed over to be joined here, and a test process must not end
    // with them still running (the thread sanitizer reports each as leaked).
    // Work that never lets go fails the run instead of hanging it.
    platform::endAdoptedThreads(std::chrono::seconds(30), status != 0 ? status : 1);
    return status;
}
