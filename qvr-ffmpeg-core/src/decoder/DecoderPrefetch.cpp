// Starting and stopping the decoder's prefetch workers.
#include "qvr-ffmpeg-core/src/decoder/Decoder.h"

#include "qvr-ffmpeg-core/src/Logger.h"
#include "qvr-ffmpeg-core/src/error/Error.h"
#include "qvr-ffmpeg-core/src/threading/PrefetchManager.h"

#include <cmath>

namespace qvr_ffmpeg_core::decoder {

// The manager is built on the first call and reused, keeping the frame rate and duration it was
// given then. Later calls pass only a new start, direction and velocity.
void Decoder::start_prefetch(int32_t direction, double velocity)
{
    if (!is_prepared())
        throw error::Error::notPrepared();
    if (!config_.enablePrefetch) {
        QVR_LOG(Decoder, debug, "Prefetch disabled in config, skipping");
        return;
    }
    QVR_LOG(Decoder, info, "Starting prefetch: direction={}, velocity={}", direction, velocity);
    double frameRate = 30.0;
    int64_t durationUs = 0;
    {
        // The values are copied and this lock released before managerLock_ is taken, so the two
        // are never held together here.
        std::shared_lock lock(mediaInfoLock_);
        if (mediaInfo_) {
            if (!mediaInfo_->videoTracks.empty())
                frameRate = mediaInfo_->videoTracks.front().frameRate;
            const double us = std::trunc(mediaInfo_->duration * 1000000.0);
            // Converting a double outside int64_t's range is undefined, hence the bounds: 12.5 s
            // gives 12,500,000, NaN or a negative gives 0.
            durationUs = (std::isfinite(us) && us > 0) ? (us < 9.2e18 ? static_cast<int64_t>(us) : INT64_MAX) : 0;
        }
    }
    std::lock_guard slot(managerLock_);
    if (!manager_) {
        auto ctx = std::make_shared<threading::PrefetchContext>();
        ctx->path = path_;
        ctx->cache = cache_;
        ctx->frameRate = frameRate;
        ctx->durationUs = durationUs;
        ctx->config = config_;
        manager_ = std::make_shared<threading::PrefetchManager>(std::move(ctx));
    }
    const int64_t startUs = currentTimeUs_->load(std::memory_order_acquire);
    manager_->start(startUs, direction, velocity);
    // Set after the start, so an exception from it does not turn the flag on.
    prefetching_.store(true, std::memory_order_release);
}

// Keeps the manager for the next start, and does no harm when none was built.
void Decoder::stop_prefetch()
{
    QVR_LOG(Decoder, info, "Stopping prefetch");
    {
        std::lock_guard slot(managerLock_);
        if (manager_)
            manager_->stop();
    }
    prefetching_.store(false, std::memory_order_release);
}

// Null until start_prefetch has built the manager.
std::shared_ptr<threading::PrefetchManager> Decoder::prefetch_manager()
{
    std::lock_guard slot(managerLock_);
    return manager_;
}

} // namespace qvr_ffmpeg_core::decoder
