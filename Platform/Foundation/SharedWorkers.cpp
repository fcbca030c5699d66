#include "Platform/Foundation/SharedWorkers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <QString>
#include <QThreadPool>
#include <QtGlobal>

namespace platform {

namespace {

// The pool says nothing to its caller when the system refuses a thread; the
// thread itself tells Qt's message handler, on the thread that asked for it:
// "QThread::start: Thread creation error (<the system's reason>)".
std::mutex refusalMutex;
std::optional<std::string> refusal;
QtMessageHandler handlerBefore = nullptr;

void noteRefusal(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("QThread::start: Thread creation error"))) {
        QString reason = message;
        const qsizetype open = message.lastIndexOf(QLatin1Char('('));
        if (open >= 0 && message.endsWith(QLatin1Char(')')))
            reason = message.mid(open + 1, message.size() - open - 2);
        std::lock_guard lock(refusalMutex);
        if (!refusal)
            refusal = reason.toStdString();
        return;
    }
    if (handlerBefore != nullptr)
        handlerBefore(type, context, message);
}

// Holds each thread it reaches until every one has been reached, so that
// each is given to a thread of its own.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int reached = 0;
    bool open = false;
};

// Makes every thread `pool` runs at once and keeps them; false when the
// system refused one (its reason is noted).
bool makeAhead(QThreadPool& pool)
{
    pool.setExpiryTimeout(-1);
    const int count = pool.maxThreadCount();
    auto gate = std::make_shared<Gate>();
    for (int i = 0; i < count; ++i) {
        pool.start([gate] {
            std::unique_lock lock(gate->mutex);
            ++gate->reached;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->open; });
        });
    }
    bool refused = false;
    {
        std::lock_guard lock(refusalMutex);
        refused = refusal.has_value();
    }
    {
        std::unique_lock lock(gate->mutex);
        // Every thread was made: each reaches the gate (the pool had no other
        // work yet). Work given to a thread that was refused never runs.
        if (!refused)
            gate->changed.wait(lock, [&] { return gate->reached == count; });
        gate->open = true;
    }
    gate->changed.notify_all();
    return !refused;
}

} // namespace

QThreadPool& loadWorkers()
{
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("Load (pooled)"));
        if (QThreadPool* shared = QThreadPool::globalInstance())
            made->setMaxThreadCount(shared->maxThreadCount());
        return made;
    }();
    return *pool;
}

bool waitForWorkers(int msecs)
{
    if (msecs < 0) {
        const bool loads = loadWorkers().waitForDone();
        QThreadPool* shared = QThreadPool::globalInstance();
        return (shared == nullptr || shared->waitForDone()) && loads;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msecs);
    const bool loads = loadWorkers().waitForDone(msecs);
    QThreadPool* shared = QThreadPool::globalInstance();
    if (shared == nullptr)
        return loads;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return shared->waitForDone(static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0))) && loads;
}

std::optional<std::string> makeSharedWorkersAhead()
{
    QThreadPool* pool = QThreadPool::globalInstance();
    handlerBefore = qInstallMessageHandler(&noteRefusal);
    const bool made = (pool == nullptr || makeAhead(*pool)) && makeAhead(loadWorkers());
    qInstallMessageHandler(handlerBefore);
    if (made)
        return std::nullopt;
    std::lock_guard lock(refusalMutex);
    return refusal;
}

} // namespace platform
