// Application entry point: the dark appearance, the services every window
// needs, the first player window, a file named on the command line, and a
// clean end on SIGINT and SIGTERM.
#include <QApplication>

#include "Lumivex/LumivexApp.h"
#include "Lumivex/PlayerWindow.h"
#include "Lumivex/TerminationSignals.h"
#include "Platform/UI/Appearance.h"

int main(int argc, char** argv)
{
    // Before any thread reads the environment.
    Lumivex::LumivexApp::avoidFutileSessionBusLaunch();
    // A file named on the command line is read while Qt and the window start.
    const std::jthread readAhead = Lumivex::LumivexApp::readAheadCommandLineFile(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumivex"));
    Lumivex::LumivexApp::applyBuildInfo();
    // Fusion with the dark palette and no focus rings on any control.
    platform::ui::applyAppearance(app);
    Lumivex::LumivexApp::installServices();

    Lumivex::LumivexApp::Environment environment;
    environment.iconImages = Lumivex::LumivexApp::drawIconAhead();
    Lumivex::LumivexApp shell(std::move(environment));
    // The file's item and engine are made while the first window is built.
    shell.prepareFromCommandLine(QCoreApplication::arguments());
    // Ctrl+C and kill close the windows and stop their engines as Quit does.
    Lumivex::TerminationSignals terminationSignals([&shell] { shell.quit(); });
    Lumivex::PlayerWindow* first = shell.newWindow();
    shell.openFromCommandLine(QCoreApplication::arguments(), first);
    return QApplication::exec();
}
