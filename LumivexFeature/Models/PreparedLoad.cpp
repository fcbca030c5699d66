#include "LumivexFeature/Models/PreparedLoad.h"

#include <QtConcurrent/QtConcurrentRun>

#include <utility>

#include "LumivexFeature/Engine/FFmpegSupport/FFmpegDecoderBridge.h"
#include "LumivexFeature/Models/MediaMode.h"
#include "Platform/Foundation/Error.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

namespace LumivexFeature {

namespace {

std::exception_ptr noEngineAvailable()
{
    return std::make_exception_ptr(MediaError::engineCreationFailed(std::make_exception_ptr(platform::PlatformError(
        "MediaPlayerEngine", -1,
        {{std::string(platform::NSLocalizedDescriptionKey), std::string("No playback engine available")}}))));
}

template <class Make>
PreparedLoad::EngineOutcome engineOutcome(const std::shared_ptr<WindowEngineFactory>& factory, Make make)
{
    PreparedLoad::EngineOutcome outcome;
    try {
        if (!factory) {
            std::rethrow_exception(noEngineAvailable());
        }
        outcome.value = make(*factory);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

PreparedLoad::EngineOutcome engineFor(const std::shared_ptr<WindowEngineFactory>& factory,
                                      std::shared_ptr<QVRMediaHolder::MediaHolder> holder)
{
    return engineOutcome(factory, [&](WindowEngineFactory& f) { return f.makeEngine(std::move(holder)); });
}

} // namespace

QFuture<PreparedLoad::HolderOutcome> PreparedLoad::makeHolder(HolderFactory factory, platform::Url url)
{
    return QtConcurrent::run([factory = std::move(factory), url = std::move(url)] {
        HolderOutcome outcome;
        try {
            outcome.value = factory(url);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
}

QFuture<PreparedLoad::EngineOutcome> PreparedLoad::makeEngine(std::shared_ptr<WindowEngineFactory> factory,
                                                              std::shared_ptr<QVRMediaHolder::MediaHolder> holder)
{
    return QtConcurrent::run([factory = std::move(factory), holder = std::move(holder)] {
        return engineFor(factory, holder);
    });
}

QFuture<PreparedLoad::EngineOutcome> PreparedLoad::makeFFmpegEngine(std::shared_ptr<WindowEngineFactory> factory,
                                                                    platform::Url url)
{
    return QtConcurrent::run([factory = std::move(factory), url = std::move(url)] {
        return engineOutcome(factory, [&](WindowEngineFactory& f) { return f.makeFFmpegEngine(url); });
    });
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
    if (FFmpegDecoderBridge::requiresFFmpeg(url)) {
        load->engine_ = makeFFmpegEngine(std::move(engineFactory), std::move(url));
        return load;
    }
    load->holder_ = makeHolder(std::move(holderFactory), std::move(url));
    // The engine follows the item on a worker as soon as it is there, as the
    // window would make it: only for media it plays.
    load->engine_ = load->holder_.then(QtFuture::Launch::Async,
                                       [factory = std::move(engineFactory)](HolderOutcome created) {
                                           if (created.error || !created.value
                                               || !MediaMode::from(*created.value).showsPlaybackControls()) {
                                               return EngineOutcome {};
                                           }
                                           return engineFor(factory, std::move(created.value));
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

void PreparedLoad::settle()
{
    if (holder_.isValid()) {
        holder_.waitForFinished();
    }
    if (engine_.isValid()) {
        engine_.waitForFinished();
        stopUnclaimedEngine();
    }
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
