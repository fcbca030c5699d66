/*
 * Keeps the process-wide factories for scrubbing, the FFmpeg route and the video path behind one
 * mutex, so they can be set and read from different threads.
 */
#include "LumivexFeature/Engine/ScrubState.h"

#include <mutex>

#include "LumivexFeature/Engine/FFmpegRoute.h"
#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "LumivexFeature/Engine/VideoPath.h"

namespace LumivexFeature {

namespace {
std::mutex factoryMutex;
ScrubState::Factory scrubFactory;
FFmpegRoute::Factory ffmpegFactory;
VideoPath::Factory videoFactory;
} // namespace

void ScrubState::scrubToTime(MediaPlayerEngine& engine, const platform::MediaTime&, Completion completion)
{
    if (!completion)
        return;
    // Without an installed implementation there is no picture: the caller still gets its answer, a
    // null one, through the main executor.
    engine.mainExecutor().post([completion = std::move(completion)] { completion(nullptr); });
}

std::shared_ptr<ScrubState> ScrubState::make()
{
    // Copied under the lock but called after it: a factory that calls setFactory would otherwise
    // deadlock.
    Factory factory;
    {
        std::lock_guard lock(factoryMutex);
        factory = scrubFactory;
    }
    // An unset factory and one returning null both end in the base object, so callers never get
    // null.
    if (factory)
        if (auto state = factory())
            return state;
    return std::make_shared<ScrubState>();
}

void ScrubState::setFactory(Factory factory)
{
    std::lock_guard lock(factoryMutex);
    scrubFactory = std::move(factory);
}

void FFmpegRoute::setFactory(Factory factory)
{
    std::lock_guard lock(factoryMutex);
    ffmpegFactory = std::move(factory);
}

FFmpegRoute::Factory FFmpegRoute::factory()
{
    std::lock_guard lock(factoryMutex);
    return ffmpegFactory;
}

void VideoPath::setFactory(Factory factory)
{
    std::lock_guard lock(factoryMutex);
    videoFactory = std::move(factory);
}

VideoPath::Factory VideoPath::factory()
{
    std::lock_guard lock(factoryMutex);
    // A copy, empty until one is set; a later setFactory does not change it.
    return videoFactory;
}

} // namespace LumivexFeature
