#pragma once

#include <QFuture>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

#include "LumivexFeature/Models/WindowEngine.h"
#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/Url.h"

namespace QVRMediaHolder {
class MediaHolder;
}

namespace LumivexFeature {

// The blocking steps of a load, each on a worker thread, and a load begun
// before the window that shows it exists: `lumivex FILE` makes FILE's media
// item and engine while the application and its first window start. The
// window takes them over when it loads the same file; an engine nobody takes
// is stopped and let go. Its methods are for the main thread.
class PreparedLoad final : public std::enable_shared_from_this<PreparedLoad> {
public:
    // Builds a media item for a file URL (validation and probing). Blocks;
    // runs off the main thread. Throws what fails.
    using HolderFactory = std::function<std::shared_ptr<QVRMediaHolder::MediaHolder>(const platform::Url& url)>;

    template <class T>
    struct Outcome {
        std::shared_ptr<T> value;
        std::exception_ptr error;
    };
    using HolderOutcome = Outcome<QVRMediaHolder::MediaHolder>;
    using EngineOutcome = Outcome<WindowEngine>;

    // The steps: a failure is carried in the outcome, never thrown. A stop
    // requested through `stop` ends a step at its next check (the outcome
    // then carries platform::OperationStopped); an engine made meanwhile is
    // stopped and let go on the worker.
    static QFuture<HolderOutcome> makeHolder(HolderFactory factory, platform::Url url, std::stop_token stop = {});
    static QFuture<EngineOutcome> makeEngine(std::shared_ptr<WindowEngineFactory> factory,
                                             std::shared_ptr<QVRMediaHolder::MediaHolder> holder,
                                             std::stop_token stop = {});
    static QFuture<EngineOutcome> makeFFmpegEngine(std::shared_ptr<WindowEngineFactory> factory, platform::Url url,
                                                   std::stop_token stop = {});

    // Starts the load of `url` the way a window loads it: on the FFmpeg route
    // its engine alone, otherwise its media item, then an engine when the
    // item is played (not for a still image). `mainExecutor` is the main
    // thread's, where an engine nobody takes is stopped.
    static std::shared_ptr<PreparedLoad> start(platform::Url url, HolderFactory holderFactory,
                                               std::shared_ptr<WindowEngineFactory> engineFactory,
                                               platform::Executor& mainExecutor);

    PreparedLoad(const PreparedLoad&) = delete;
    PreparedLoad& operator=(const PreparedLoad&) = delete;

    const platform::Url& url() const { return url_; }
    // Hands the media item over; not made (an invalid future) on the FFmpeg
    // route.
    QFuture<HolderOutcome> takeHolder();
    // Hands the engine over: from here on it is the caller's to stop. An
    // empty outcome when none is made (a still image, a failed item).
    QFuture<EngineOutcome> takeEngine();
    // Nobody will take the engine: its making is stopped, and an engine
    // already made is stopped and let go on the main thread.
    void release();
    // Stops the making of an engine still being made (taken by a window or
    // not) and waits for it to end, at most `bound`; stops an engine nobody
    // took. For the end of the process, before the application object goes.
    // A making that has not ended within the bound stops what it makes on its
    // worker; nothing waits for it here.
    void settle(std::chrono::milliseconds bound = std::chrono::milliseconds(1000));

private:
    struct PrivateTag {};

public:
    PreparedLoad(PrivateTag, platform::Url url, platform::Executor& mainExecutor);

private:
    void stopUnclaimedEngine();

    // Whether the engine made ahead is there yet; shared with its worker,
    // which stops it at once when the load was given up meanwhile.
    struct Making;
    static EngineOutcome deliver(const std::shared_ptr<Making>& making, EngineOutcome outcome);

    platform::Url url_;
    platform::Executor& mainExecutor_;
    QFuture<HolderOutcome> holder_;
    QFuture<EngineOutcome> engine_;
    bool released_ = false;
    std::shared_ptr<Making> making_;
};

} // namespace LumivexFeature
