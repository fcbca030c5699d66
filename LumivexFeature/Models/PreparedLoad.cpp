#include "LumivexFeature/Models/PreparedLoad.h"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "LumivexFeature/Engine/FFmpegSupport/FFmpegDecoderBridge.h"
#include "LumivexFeature/Models/MediaMode.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/SharedWorkers.h"
#include "Platform/Foundation/StopScope.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

namespace LumivexFeature {

namespace {

// A load waits on the world outside (opening and reading the file) for as
// long as that takes, and the kernel may hold it there for good: a FIFO that
// a playlist names as a segment, a file on a hung network mount. Meanwhile
// its worker gives up its place among the load workers, which have as many
// places as the processor has cores (two on a small machine): the next file
// the user opens does not queue behind a held load. Loads run on a pool of
// their own, never on the shared one: the place given up lets the pool make
// a thread, which the system may refuse (and Qt then drops the work it was
// for), and the shared pool runs the pieces of Qt's own painting that the
// main thread waits for.
class OutsideWait {
public:
    OutsideWait()
    {
        QThreadPool* pool = &platform::loadWorkers();
        if (pool->contains(QThread::currentThread())) {
            pool_ = pool;
            pool_->releaseThread();
        }
    }
    ~OutsideWait()
    {
        if (pool_ != nullptr) {
            pool_->reserveThread();
        }
    }
    OutsideWait(const OutsideWait&) = delete;
    OutsideWait& operator=(const OutsideWait&) = delete;

private:
    QThreadPool* pool_ = nullptr;
};

std::exception_ptr noEngineAvailable()
{
    return std::make_exception_ptr(MediaError::engineCreationFailed(std::make_exception_ptr(platform::PlatformError(
        "MediaPlayerEngine", -1,
        {{std::string(platform::NSLocalizedDescriptionKey), std::string("No playback engine available")}}))));
}

// Makes an engine on the calling worker. A stop requested meanwhile ends the
// making at its next check (between its stages, in its reads): what was made
// so far is let go here, on this thread, and the outcome carries the stop.
template <class Make>
PreparedLoad::EngineOutcome engineOutcome(const std::shared_ptr<WindowEngineFactory>& factory, std::stop_token stop,
                                          Make make)
{
    PreparedLoad::EngineOutcome outcome;
    try {
        if (!factory) {
            std::rethrow_exception(noEngineAvailable());
        }
        const platform::StopScope scope(std::move(stop));
        platform::StopScope::throwIfStopRequested();
        {
            const OutsideWait outside;
            outcome.value = make(*factory);
        }
        if (platform::StopScope::stopRequested()) {
            // Made just as it was given up: nobody takes it.
            outcome.value->stop();
            outcome.value.reset();
            throw platform::OperationStopped();
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

PreparedLoad::EngineOutcome engineFor(const std::shared_ptr<WindowEngineFactory>& factory,
                                      std::shared_ptr<QVRMediaHolder::MediaHolder> holder, std::stop_token stop)
{
    return engineOutcome(factory, std::move(stop),
                         [&](WindowEngineFactory& f) { return f.makeEngine(std::move(holder)); });
}

} // namespace

QFuture<PreparedLoad::HolderOutcome> PreparedLoad::makeHolder(HolderFactory factory, platform::Url url,
                                                              std::stop_token stop)
{
    return QtConcurrent::run(&platform::loadWorkers(), [factory = std::move(factory), url = std::move(url), stop = std::move(stop)] {
        HolderOutcome outcome;
        try {
            const platform::StopScope scope(stop);
            platform::StopScope::throwIfStopRequested();
            const OutsideWait outside;
            outcome.value = factory(url);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
}

QFuture<PreparedLoad::EngineOutcome> PreparedLoad::makeEngine(std::shared_ptr<WindowEngineFactory> factory,
                                                              std::shared_ptr<QVRMediaHolder::MediaHolder> holder,
                                                              std::stop_token stop)
{
    return QtConcurrent::run(&platform::loadWorkers(), [factory = std::move(factory), holder = std::move(holder), stop = std::move(stop)] {
        return engineFor(factory, holder, stop);
    });
}

QFuture<PreparedLoad::EngineOutcome> PreparedLoad::makeFFmpegEngine(std::shared_ptr<WindowEngineFactory> factory,
                                                                    platform::Url url, std::stop_token stop)
{
    return QtConcurrent::run(&platform::loadWorkers(), [factory = std::move(factory), url = std::move(url), stop = std::move(stop)] {
        return engineOutcome(factory, stop, [&](WindowEngineFactory& f) { return f.makeFFmpegEngine(url); });
    });
}

struct PreparedLoad::Making {
    std::mutex mutex;
    std::condition_variable made;
    bool done = false;
    bool givenUp = false;
    // Requested together with `givenUp`: the making ends at its next check.
    std::stop_source stop;

    void giveUp()
    {
        {
            std::lock_guard lock(mutex);
            givenUp = true;
        }
        stop.request_stop();
    }
};

PreparedLoad::EngineOutcome PreparedLoad::deliver(const std::shared_ptr<Making>& making, EngineOutcome outcome)
{
    bool givenUp = false;
    {
        std::lock_guard lock(making->mutex);
        making->done = true;
        givenUp = making->givenUp;
    }
    making->made.notify_all();
    if (givenUp && outcome.value) {
        // The process is ending and nobody waits for this engine any more.
        outcome.value->stop();
        outcome.value.reset();
    }
    return outcome;
}

PreparedLoad::PreparedLoad(PrivateTag, platform::Url url, platform::Executor& mainExecutor)
    : url_(std::move(url))
    , mainExecutor_(mainExecutor)
{
}

std::shared_ptr<PreparedLoad> PreparedLoad::start(platform::Url url, HolderFactory holderFactory,
                                                  std::shared_ptr<WindowEngineFactory> engineFactory,
                                                  platform::Executor& mainExecutor)
{
    auto load = std::make_shared<PreparedLoad>(PrivateTag {}, url, mainExecutor);
    auto making = load->making_ = std::make_shared<Making>();
    if (FFmpegDecoderBridge::requiresFFmpeg(url)) {
        load->engine_ = QtConcurrent::run(&platform::loadWorkers(), [factory = std::move(engineFactory), url = std::move(url), making] {
            return deliver(making, engineOutcome(factory, making->stop.get_token(), [&](WindowEngineFactory& f) {
                               return f.makeFFmpegEngine(url);
                           }));
        });
        return load;
    }
    load->holder_ = makeHolder(std::move(holderFactory), std::move(url), making->stop.get_token());
    // The engine follows the item on a worker as soon as it is there, as the
    // window would make it: only for media it plays.
    load->engine_ = load->holder_.then(&platform::loadWorkers(),
                                       [factory = std::move(engineFactory), making](HolderOutcome created) {
                                           if (created.error || !created.value
                                               || !MediaMode::from(*created.value).showsPlaybackControls()) {
                                               return deliver(making, EngineOutcome {});
                                           }
                                           return deliver(making, engineFor(factory, std::move(created.value),
                                                                            making->stop.get_token()));
                                       });
    return load;
}

QFuture<PreparedLoad::HolderOutcome> PreparedLoad::takeHolder()
{
    return std::exchange(holder_, {});
}

QFuture<PreparedLoad::EngineOutcome> PreparedLoad::takeEngine()
{
    return std::exchange(engine_, {});
}

void PreparedLoad::release()
{
    if (std::exchange(released_, true) || !engine_.isValid()) {
        return;
    }
    // Nobody waits for an engine still being made.
    making_->giveUp();
    if (engine_.isFinished()) {
        stopUnclaimedEngine();
        return;
    }
    std::weak_ptr<PreparedLoad> weak = weak_from_this();
    platform::Executor* executor = &mainExecutor_;
    engine_.then(QtFuture::Launch::Sync, [weak, executor](const EngineOutcome&) {
        executor->post([weak] {
            if (auto self = weak.lock()) {
                self->stopUnclaimedEngine();
            }
        });
    });
}

void PreparedLoad::settle(std::chrono::milliseconds bound)
{
    // At the end of the process nothing still being made is wanted, taken
    // over by a window or not: its making is stopped at its next check, and
    // what it made so far is let go on its worker.
    making_->giveUp();
    {
        std::unique_lock lock(making_->mutex);
        if (!making_->made.wait_for(lock, bound, [&] { return making_->done; })) {
            // Stuck in a step that does not check: the main thread does not
            // wait for it, its worker stops what it makes once it is done.
            lock.unlock();
            engine_ = {};
            platform::Logger("Lumivex", "Loading")
                .warning("The engine made ahead is not ready at exit; it is stopped once it is made");
            return;
        }
    }
    if (!engine_.isValid()) {
        // Taken by a window, or never to be made: nothing of it is ours.
        return;
    }
    // Delivered: the future ends as its worker returns.
    engine_.waitForFinished();
    stopUnclaimedEngine();
}

void PreparedLoad::stopUnclaimedEngine()
{
    QFuture<EngineOutcome> engine = std::exchange(engine_, {});
    if (!engine.isValid()) {
        return;
    }
    std::shared_ptr<WindowEngine> unclaimed = engine.result().value;
    engine = {};
    if (unclaimed) {
        unclaimed->stop();
    }
}

} // namespace LumivexFeature
