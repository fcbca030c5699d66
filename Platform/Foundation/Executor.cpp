#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/MainExecutorEnd.h"

#include <atomic>
#include <exception>
#include <memory>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <sys/syscall.h>
#include <unistd.h>

#include "Platform/Foundation/Logger.h"

namespace platform {

namespace {

const Logger& executorLogger()
{
    static const Logger logger("Lumivex", "Executor");
    return logger;
}

void runGuarded(Executor::Work& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        executorLogger().error("Work on the main executor threw: %s", e.what());
    } catch (...) {
        executorLogger().error("Work on the main executor threw a non-standard exception");
    }
}

// The thread of the living application object, recorded when the application
// is constructed and cleared when it is destroyed, so that isMainThread() never
// dereferences an application that another thread is destroying.
std::atomic<QThread*> applicationThread{nullptr};
std::atomic<bool> applicationAlive{false};

// The single FIFO of the main thread. One queued call into the event loop is
// outstanding at a time; it runs the work that was pending when it started and
// schedules another turn when more arrived, so other events are not starved.
class MainDispatcher final : public Executor {
public:
    // A new application object exists: forget a drain its predecessor lost
    // and run the work that waited meanwhile.
    void applicationStarted()
    {
        bool schedule = false;
        {
            std::lock_guard lock(mutex_);
            if (!scheduled_ && !pending_.empty()) {
                scheduled_ = true;
                schedule = true;
            }
        }
        if (schedule)
            scheduleDrain();
    }

    void post(Work work) override
    {
        bool schedule = false;
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(work));
            if (!scheduled_) {
                scheduled_ = true;
                schedule = true;
            }
        }
        if (schedule)
            scheduleDrain();
    }

    void dropPending()
    {
        for (;;) {
            std::deque<Work> dropped;
            {
                std::lock_guard lock(mutex_);
                if (pending_.empty())
                    return;
                dropped.swap(pending_);
            }
            // Outside the lock: what the work holds may post while it goes.
            dropped.clear();
        }
    }

private:
    QObject* target()
    {
        std::call_once(targetOnce_, [this] {
            // Never destroyed: posts may come until the very end of the process.
            target_ = new QObject();
            if (auto* app = QCoreApplication::instance(); app && target_->thread() != app->thread())
                target_->moveToThread(app->thread());
        });
        return target_;
    }

    // Owned by the queued call; when Qt deletes the call unrun (its
    // application object was destroyed first), the drain is no longer
    // outstanding and the next post or application schedules another.
    struct DrainTicket {
        MainDispatcher* dispatcher;
        bool ran = false;
        ~DrainTicket()
        {
            if (!ran) {
                // Runs inside Qt's posted-event cleanup: only reset the flag,
                // posting from here would re-enter Qt's event list lock.
                std::lock_guard lock(dispatcher->mutex_);
                dispatcher->scheduled_ = false;
            }
        }
    };

    void scheduleDrain()
    {
        if (!applicationAlive.load()) {
            executorLogger().error("Main executor used without an application object; work waits");
            std::lock_guard lock(mutex_);
            scheduled_ = false;
            return;
        }
        postDrainToQtEventList(target(), std::make_shared<DrainTicket>(DrainTicket{this}));
    }

    // Puts the drain call on Qt's posted-event list, and does nothing else.
    // Posters on several threads grow that list one after the other under
    // Qt's own lock, which the thread sanitizer cannot see (Qt is not
    // instrumented): its builds leave out the races reported inside this
    // call by its name, and only those.
    static void postDrainToQtEventList(QObject* target, std::shared_ptr<DrainTicket> ticket)
    {
        QMetaObject::invokeMethod(
            target,
            [ticket = std::move(ticket)] {
                ticket->ran = true;
                ticket->dispatcher->drain();
            },
            Qt::QueuedConnection);
    }

    void drain()
    {
        std::size_t budget;
        {
            std::lock_guard lock(mutex_);
            budget = pending_.size();
        }
        for (std::size_t i = 0; i < budget; ++i) {
            Work work;
            {
                std::lock_guard lock(mutex_);
                if (pending_.empty())
                    break;
                work = std::move(pending_.front());
                pending_.pop_front();
            }
            runGuarded(work);
        }
        bool again = false;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty())
                scheduled_ = false;
            else
                again = true;
        }
        if (again)
            scheduleDrain();
    }

    std::mutex mutex_;
    std::deque<Work> pending_;
    bool scheduled_ = false;
    std::once_flag targetOnce_;
    QObject* target_ = nullptr;
};

MainDispatcher& mainDispatcher()
{
    // Never destroyed, like its dispatcher object.
    static MainDispatcher* dispatcher = new MainDispatcher();
    return *dispatcher;
}

void applicationDestroyed()
{
    applicationAlive.store(false);
    applicationThread.store(nullptr);
}

// Runs in every QCoreApplication's constructor, on its thread (or at once when
// one already exists while this library is loaded).
void applicationCreated()
{
    applicationThread.store(QThread::currentThread());
    applicationAlive.store(true);
    // Post routines run once each, so each application gets its own.
    qAddPostRoutine(applicationDestroyed);
    mainDispatcher().applicationStarted();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(applicationCreated)

Executor& mainExecutor()
{
    return mainDispatcher();
}

void dropMainExecutorWork()
{
    mainDispatcher().dropPending();
}

bool isMainThread()
{
    if (QThread* thread = applicationThread.load())
        return QThread::currentThread() == thread;
    return syscall(SYS_gettid) == getpid();
}

void ManualExecutor::post(Work work)
{
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
}

bool ManualExecutor::runOne()
{
    Work work;
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty())
            return false;
        work = std::move(pending_.front());
        pending_.pop_front();
    }
    work();
    return true;
}

std::size_t ManualExecutor::runAll()
{
    std::size_t count = 0;
    while (runOne())
        ++count;
    return count;
}

std::size_t ManualExecutor::pendingCount() const
{
    std::lock_guard lock(mutex_);
    return pending_.size();
}

} // namespace platform
