/*
 * Connects a lambda to one signal and tallies its emissions, cutting the connection on destruction
 * so the captured pointer does not outlive the counter.
 */
#pragma once

#include <QObject>

// Counts emissions of one signal.
class SignalCounter {
public:
    template <class Object, class Signal>
    SignalCounter(Object* object, Signal signal)
    {
        connection_ = QObject::connect(object, signal, [this] { ++count_; });
    }
    ~SignalCounter() { QObject::disconnect(connection_); }
    int count() const { return count_; }
    void clear() { count_ = 0; }

private:
    int count_ = 0;
    QMetaObject::Connection connection_;
};
