/*
 * Steers a background decoder that prepares frames ahead of a drag, and counts how often a
 * requested frame was ready. Positions fed to update give a velocity, which starts or stops
 * prediction; getPredecodedFrame then looks in the decoder's cache. A caller that needs the
 * decoding capacity brackets its work with pauseForMainDecode and resumeAfterMainDecode. configure
 * must supply a decoder before there is anything to predict with. Methods copy the shared decoder
 * pointer under stateLock_ and call the decoder after releasing it, so a slow decoder call does
 * not block the state and a concurrent configure cannot destroy the decoder mid-call.
 */
#include "LumivexFeature/Engine/Scrubbing/LookaheadCoordinator.h"

#include <cmath>

#include <cstdio>
#include "Platform/Foundation/Logger.h"

namespace LumivexFeature {

namespace {

const platform::Logger& coordinatorLogger()
{
    static const platform::Logger logger("Lumivex", "LookaheadCoordinator");
    return logger;
}

} // namespace

// An empty factory falls back to LookaheadDecoder::make. A clock passed in is kept by reference,
// so it must outlive the coordinator.
LookaheadCoordinator::LookaheadCoordinator(DecoderFactory factory, const platform::Clock* clock)
    : factory_(factory ? std::move(factory)
                       : DecoderFactory([](std::shared_ptr<const platform::media::Asset> asset,
                                            std::shared_ptr<platform::media::AssetTrack> track, double duration) {
                             return LookaheadDecoder::make(std::move(asset), std::move(track), duration);
                         }))
    , clock_(clock ? *clock : platform::steadyClock())
{
    coordinatorLogger().debug("LookaheadCoordinator initialized");
}

// Direction is ignored and both limits are included: -0.5 gives speed 0.5 and is accepted, while
// 0.1 and 12 are rejected.
bool LookaheadCoordinator::shouldEnableLookahead(double velocity)
{
    const double speed = std::abs(velocity);
    return speed >= minVelocityForLookahead && speed <= maxVelocityForLookahead;
}

void LookaheadCoordinator::configure(std::shared_ptr<const platform::media::Asset> asset,
    std::shared_ptr<platform::media::AssetTrack> track, double duration)
{
    std::shared_ptr<LookaheadDecoder> old;
    {
        std::lock_guard guard(stateLock_);
        old = std::move(decoder_);
    }
    // The old decoder's work stops before the new one exists.
    if (old)
        old->invalidate();
    // The factory gets copies, because the same pointers are moved into the members below. It runs
    // without the lock; until the new decoder is stored, other calls find none and do nothing.
    auto fresh = factory_(asset, track, duration);
    {
        std::lock_guard guard(stateLock_);
        asset_ = std::move(asset);
        videoTrack_ = std::move(track);
        duration_ = duration;
        decoder_ = std::move(fresh);
        // Velocity and hit counts belong to the previous asset, so they start over. The enabled
        // and paused flags carry across.
        velocityTracker_.reset();
        hitCount_ = 0;
        missCount_ = 0;
    }
    coordinatorLogger().debug("Configured for new asset, duration=%fs", duration);
}

// Disabling stops prediction but keeps the cached frames. Enabling starts nothing by itself; the
// next update does.
void LookaheadCoordinator::setEnabled(bool enabled)
{
    std::shared_ptr<LookaheadDecoder> decoder;
    {
        std::lock_guard guard(stateLock_);
        isEnabled_ = enabled;
        decoder = decoder_;
    }
    if (!enabled && decoder)
        decoder->stopPrediction();
    coordinatorLogger().debug("Enabled=%{bool}d", enabled);
}

void LookaheadCoordinator::update(double currentTime)
{
    std::shared_ptr<LookaheadDecoder> decoder;
    double velocity = 0;
    {
        std::lock_guard guard(stateLock_);
        if (!isEnabled_ || isPaused_)
            return;
        // Recording comes before reading the velocity, so the decision includes this position.
        // Positions that arrive while disabled or paused are not recorded.
        velocityTracker_.record(currentTime, clock_);
        lastUpdateTime_ = currentTime;
        velocity = velocityTracker_.velocity();
        decoder = decoder_;
    }
    if (!decoder)
        return;
    if (shouldEnableLookahead(velocity))
        decoder->startPrediction(currentTime, velocity);
    else
        decoder->stopPrediction();
}

// A request while disabled or paused returns nothing and leaves the counts alone. Otherwise it
// counts as a hit or a miss, and having no decoder is a miss.
ScrubImage LookaheadCoordinator::getPredecodedFrame(double time, double tolerance)
{
    std::shared_ptr<LookaheadDecoder> decoder;
    {
        std::lock_guard guard(stateLock_);
        if (!isEnabled_ || isPaused_)
            return nullptr;
        decoder = decoder_;
    }
    ScrubImage image = decoder ? decoder->getPredecodedFrame(time, tolerance) : nullptr;
    std::lock_guard guard(stateLock_);
    if (image)
        ++hitCount_;
    else
        ++missCount_;
    return image;
}

void LookaheadCoordinator::pauseForMainDecode()
{
    std::shared_ptr<LookaheadDecoder> decoder;
    {
        std::lock_guard guard(stateLock_);
        if (isPaused_)
            return;
        // The flag is set before prediction stops, so an update that takes the lock from here on
        // returns early. Pauses do not nest: one resume ends the pause however often it was
        // requested.
        isPaused_ = true;
        decoder = decoder_;
    }
    if (decoder)
        decoder->stopPrediction();
    coordinatorLogger().debug("Paused for main decode");
}

void LookaheadCoordinator::resumeAfterMainDecode()
{
    std::shared_ptr<LookaheadDecoder> decoder;
    double velocity = 0;
    double position = 0;
    {
        std::lock_guard guard(stateLock_);
        if (!isPaused_)
            return;
        isPaused_ = false;
        // Updates are ignored during the pause, so prediction restarts from the last position
        // recorded before it, without waiting for the next update.
        velocity = velocityTracker_.velocity();
        position = lastUpdateTime_;
        decoder = decoder_;
    }
    if (std::abs(velocity) >= minVelocityForLookahead && decoder)
        decoder->startPrediction(position, velocity);
    coordinatorLogger().debug("Resumed after main decode");
}

// Keeps the asset, the decoder and the hit counts; only the motion history and the cached frames
// go. Prediction stops before the cache is cleared.
void LookaheadCoordinator::reset()
{
    std::shared_ptr<LookaheadDecoder> decoder;
    {
        std::lock_guard guard(stateLock_);
        velocityTracker_.reset();
        decoder = decoder_;
    }
    if (decoder) {
        decoder->stopPrediction();
        decoder->clearCache();
    }
    coordinatorLogger().debug("Reset");
}

void LookaheadCoordinator::invalidate()
{
    std::shared_ptr<LookaheadDecoder> decoder;
    {
        std::lock_guard guard(stateLock_);
        // Moving the pointer out leaves decoder_ null, so later calls find no decoder until
        // configure runs again.
        decoder = std::move(decoder_);
        asset_.reset();
        videoTrack_.reset();
        velocityTracker_.reset();
    }
    if (decoder)
        decoder->invalidate();
    coordinatorLogger().debug("Invalidated");
}

void LookaheadCoordinator::clearCache()
{
    if (auto decoder = this->decoder())
        decoder->clearCache();
}

double LookaheadCoordinator::hitRate() const
{
    std::lock_guard guard(stateLock_);
    const long total = hitCount_ + missCount_;
    // The zero check avoids dividing by zero before the first request. Three hits and one miss
    // give 0.75.
    return total == 0 ? 0.0 : static_cast<double>(hitCount_) / static_cast<double>(total);
}

double LookaheadCoordinator::currentVelocity() const
{
    std::lock_guard guard(stateLock_);
    return velocityTracker_.velocity();
}

bool LookaheadCoordinator::isActive() const
{
    auto decoder = this->decoder();
    // True while a decoding pass is pending or running, not merely while lookahead is switched on.
    return decoder && decoder->isPredicting();
}

std::size_t LookaheadCoordinator::cacheSize() const
{
    auto decoder = this->decoder();
    return decoder ? decoder->cacheSize() : 0;
}

std::string LookaheadCoordinator::statsDescription() const
{
    // Each value is fetched under its own short lock, so together they may not describe one single
    // moment. stateLock_ must not be held here, since these calls take it themselves.
    const bool active = isActive();
    const std::size_t size = cacheSize();
    const double rate = hitRate();
    const double velocity = currentVelocity();
    char text[160];
    std::snprintf(text, sizeof text, "Lookahead: active=%s, cache=%zu, hitRate=%.1f%%, velocity=%.2f",
        active ? "true" : "false", size, rate * 100, velocity);
    return text;
}

std::shared_ptr<LookaheadDecoder> LookaheadCoordinator::decoder() const
{
    std::lock_guard guard(stateLock_);
    return decoder_;
}

} // namespace LumivexFeature
