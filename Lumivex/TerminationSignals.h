#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace Lumivex {

// Ends the application cleanly on SIGINT (Ctrl+C) and SIGTERM (kill): the
// signal handler only writes a byte into a pipe, and the event loop, woken by
// it, runs the given quit on the main thread, as the Quit command does. Once
// the first signal has been taken, a second one ends the process at once.
// One instance at a time.
class TerminationSignals final : public QObject {
public:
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
