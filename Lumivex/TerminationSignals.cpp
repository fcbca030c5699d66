#include "Lumivex/TerminationSignals.h"

#include <cerrno>
#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace Lumivex {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Read end and write end of the pipe; -1 while none is open.
int readEnd = -1;
volatile std::sig_atomic_t writeEnd = -1;
// Whether an instance reads the pipe.
bool instanceExists = false;
// Whether the process has begun to end: the three signals are ignored from
// then on.
bool ending = false;

// A write to a pipe or terminal whose reader has gone fails with EPIPE
// instead of ending the process. The signal is handled, not ignored: a
// handled signal is set back to its default when a program is executed, an
// ignored one stays ignored, and a program the player or one of its
// libraries starts (a shell, a pipeline in it) must end by SIGPIPE as it
// would when started from a shell.
extern "C" void onBrokenPipe(int) {}

extern "C" void onTerminationSignal(int number)
{
    // Only async-signal-safe work here: one byte into the pipe.
    const int saved = errno;
    const char byte = static_cast<char>(number);
    if (writeEnd >= 0) {
        [[maybe_unused]] const auto written = ::write(writeEnd, &byte, 1);
    }
    errno = saved;
}

void setAction(int number, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(number, &action, nullptr);
}

// Signals the process was started ignoring (`nohup`, a shell's background
// job) stay ignored.
bool ignoredAtStart[std::size(kSignals)] = {};

void setActions(void (*handler)(int))
{
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (!ignoredAtStart[i])
            setAction(kSignals[i], handler);
    }
}

// Opens the pipe and installs the handlers, unless that is done; false when
// the pipe cannot be made.
bool catchSignals()
{
    if (readEnd >= 0)
        return true;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    readEnd = ends[0];
    writeEnd = ends[1];
    setActions(&onTerminationSignal);
    return true;
}

} // namespace

void TerminationSignals::installAtStart()
{
    ending = false;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction current {};
        ignoredAtStart[i] = ::sigaction(kSignals[i], nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
    }
    // Started ignoring it, the player leaves it so (and so does what it
    // starts, as it would have from the player's own starter).
    struct sigaction brokenPipe {};
    if (::sigaction(SIGPIPE, nullptr, &brokenPipe) != 0 || brokenPipe.sa_handler != SIG_IGN)
        setAction(SIGPIPE, &onBrokenPipe);
    catchSignals();
    // The program that started the player held these signals while its
    // libraries loaded; one that came in the meantime is taken now, by the
    // handler just installed, and waits in the pipe for the event loop.
    sigset_t held;
    sigemptyset(&held);
    for (int number : kSignals)
        sigaddset(&held, number);
    ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}

void TerminationSignals::ignoreFromNowOn()
{
    ending = true;
    for (int number : kSignals)
        setAction(number, SIG_IGN);
}

TerminationSignals::TerminationSignals(std::function<void()> quit, QObject* parent)
    : QObject(parent)
    , quit_(std::move(quit))
{
    if (instanceExists || !catchSignals())
        return;
    instanceExists = true;
    // What is in the pipe already (a signal of the start) wakes the event
    // loop as soon as it runs.
    notifier_ = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { takeSignal(); });
}

TerminationSignals::~TerminationSignals()
{
    if (!notifier_)
        return;
    // Once the quit has begun the signals stay ignored to the process's
    // end: the default action here would end the last moments of an orderly
    // quit by the signal.
    if (!ending)
        setActions(SIG_DFL);
    delete notifier_;
    const int write = writeEnd;
    writeEnd = -1;
    ::close(write);
    ::close(readEnd);
    readEnd = -1;
    instanceExists = false;
}

void TerminationSignals::takeSignal()
{
    char bytes[16];
    while (::read(readEnd, bytes, sizeof bytes) > 0) {
    }
    // The quit has begun and ends the process with status 0: a second
    // Ctrl+C or kill, the hang-up a session's end sends after its SIGTERM,
    // and a closing terminal's further hang-ups change nothing.
    ignoreFromNowOn();
    notifier_->setEnabled(false);
    if (quit_)
        quit_();
}

} // namespace Lumivex
