#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace Lumivex {

// Ends the application cleanly on SIGINT (Ctrl+C), SIGTERM (kill) and SIGHUP
// (its terminal closed): the signal handler only writes a byte into a pipe,
// and the event loop, woken by it, runs the given quit on the main thread, as
// the Quit command does. Once the first signal has been taken the quit has
// begun: further SIGINT, SIGTERM and SIGHUP (a session's end sends SIGTERM
// and then SIGHUP, a closing terminal may hang up more than once) are
// ignored until the process has ended, with status 0. One instance at a
// time.
class TerminationSignals final : public QObject {
public:
    // Call first thing in main, before any thread starts. A signal that comes
    // while the application starts is held in the pipe until an instance
    // exists and the event loop runs, then quits as any other. SIGPIPE is
    // taken by a handler that does nothing from here on: a write to a pipe or
    // terminal nobody reads any more fails with EPIPE, and what was to be
    // written is dropped, instead of the process ending; a program the
    // process starts gets SIGPIPE's default back, as from a shell. A signal the process was started ignoring
    // (`nohup`, a shell's background job) stays ignored. The signals are
    // then unblocked: the program that starts the player holds them while
    // the player's libraries load, and one that came then is taken here.
    static void installAtStart();

    // From here on SIGINT, SIGTERM and SIGHUP are ignored, for the rest of
    // the process: call it once the application has begun to end, whatever
    // began it (Quit, the last window closed, a signal).
    static void ignoreFromNowOn();

    explicit TerminationSignals(std::function<void()> quit, QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the pipe or the handlers could not be set up; the signals
    // then keep their default action.
    bool isActive() const { return notifier_ != nullptr; }

private:
    void takeSignal();

    std::function<void()> quit_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace Lumivex
