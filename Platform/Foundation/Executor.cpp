#include "Platform/Foundation/Executor.h"

#include <exception>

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

// The single FIFO of the main thread. One queued call into the event loop is
// outstanding at a time; it runs the work that was pending when it started and
// schedules another turn when more arrived, so other events are not starved.
class MainDispatcher final : public Executor {
public:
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

    void scheduleDrain()
    {
        if (QCoreApplication::instance() == nullptr) {
            executorLogger().error("Main executor used without an application object; work waits");
            std::lock_guard lock(mutex_);
            scheduled_ = false;
            return;
        }
        QMetaObject::invokeMethod(target(), [this] { drain(); }, Qt::QueuedConnection);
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

} // namespace

Executor& mainExecutor()
{
    // Never destroyed, like its dispatcher object.
    static MainDispatcher* dispatcher = new MainDispatcher();
    return *dispatcher;
}

bool isMainThread()
{
    if (auto* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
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
