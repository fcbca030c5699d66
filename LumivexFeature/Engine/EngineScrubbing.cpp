/*
 * Keeps the process-wide factories for scrubbing, the FFmpeg route and the video path, and the
 * scrubbing behaviour used when no factory supplies an object. That fallback shows no pictures but
 * still answers its callers through the engine's main executor. A factory set later affects only
 * later lookups, not objects already made.
 */
#include "LumivexFeature/Engine/EngineScrubbing.h"

#include <mutex>
#include <system_error>

#include "LumivexFeature/Engine/FFmpegRoute.h"
#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "LumivexFeature/Engine/VideoPath.h"
#include "Platform/Foundation/Logger.h"

namespace LumivexFeature {

namespace {
// One mutex guards all three factories; getters return copies, so no factory runs under it.
std::mutex factoryMutex;
EngineScrubbing::Factory scrubFactory;
FFmpegRoute::Factory ffmpegFactory;
VideoPath::Factory videoFactory;
} // namespace

void EngineScrubbing::scrubToTime(MediaPlayerEngine& engine, const platform::MediaTime&, Completion completion)
{
    if (!completion)
        return;
    // A null image tells the caller that no picture came, so a waiting caller still gets its
    // answer.
    engine.mainExecutor().post([completion = std::move(completion)] { completion(nullptr); });
}

void EngineScrubbing::scrubShowingFrame(MediaPlayerEngine& engine, const platform::MediaTime& time, FrameShown shown)
{
    // The time is captured by value because the callback may run after this call returns. A null
    // image leaves the shown callback uncalled.
    scrubToTime(engine, time, [time, shown = std::move(shown)](std::shared_ptr<const platform::video::VideoImage> image) {
        if (image && shown)
            shown(time);
    });
}

void EngineScrubbing::stepFrames(MediaPlayerEngine& engine, int, StepShown shown)
{
    if (shown)
        engine.mainExecutor().post([shown = std::move(shown)] { shown(std::nullopt); });
}

std::shared_ptr<EngineScrubbing> EngineScrubbing::make()
{
    Factory factory;
    {
        std::lock_guard lock(factoryMutex);
        // Copied so that the factory runs unlocked; one that called setFactory() under this
        // non-recursive mutex would deadlock.
        factory = scrubFactory;
    }
    if (factory) {
        try {
            // A null result falls through to the plain object below, as does a std::system_error;
            // other exceptions reach the caller.
            if (auto state = factory())
                return state;
        } catch (const std::system_error& error) {
            // Made on the main thread as the first picture is asked for:
            // without the threads the machinery runs on (a task limit
            // reached), the file plays on without scrubbing's pictures.
            platform::Logger("Lumivex", "Scrubbing")
                .error("Scrubbing is not available: a thread could not be made (%s)", error.what());
        }
    }
    return std::make_shared<EngineScrubbing>();
}

void EngineScrubbing::setFactory(Factory factory)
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
    return videoFactory;
}

} // namespace LumivexFeature
