#include "Lumivex/TerminationSignals.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace Lumivex {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// Read end and write end of the pipe; -1 while no instance exists.
int readEnd = -1;
volatile std::sig_atomic_t writeEnd = -1;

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

void setAction(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals)
        ::sigaction(number, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void()> quit, QObject* parent)
    : QObject(parent)
    , quit_(std::move(quit))
{
    int ends[2];
    if (readEnd >= 0 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd = ends[0];
    writeEnd = ends[1];
    notifier_ = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { takeSignal(); });
    setAction(&onTerminationSignal);
}

TerminationSignals::~TerminationSignals()
{
    if (!notifier_)
        return;
    setAction(SIG_DFL);
    delete notifier_;
    const int write = writeEnd;
    writeEnd = -1;
    ::close(write);
    ::close(readEnd);
    readEnd = -1;
}

void TerminationSignals::takeSignal()
{
    char bytes[16];
    while (::read(readEnd, bytes, sizeof bytes) > 0) {
    }
    // A second Ctrl+C while the windows close ends the process at once.
    setAction(SIG_DFL);
    notifier_->setEnabled(false);
    if (quit_)
        quit_();
}

} // namespace Lumivex
