/*
 * Turns drag positions and single steps into decoded pictures, with the pictures decoded in blocks
 * on one queue. A drag request is stored as the pending one under frameLock_, and a self-renewing
 * pass on the queue picks it up, asks the lookahead and then the decoder, and posts the picture to
 * the main executor. Steps queue their own blocks on the same decoder, and the time left over goes
 * to decoding ahead in short slices. Generation counters end such slices once newer work has taken
 * over. The decoder's callbacks take frameLock_ themselves, so the code here calls the decoder
 * with that lock released. cancel() is one-way, whereas after cleanup() the state takes new
 * requests.
 */
#include "LumivexFeature/Engine/Scrubbing/ScrubState.h"

#include <algorithm>
#include <condition_variable>
#include <stop_token>

#include "Platform/Foundation/ApplicationEnd.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/StopScope.h"
#include "Platform/Media/AllocatorTrim.h"
#include "Platform/Media/Asset.h"

namespace LumivexFeature {

using platform::MediaTime;

const platform::Logger& scrubbingLogger()
{
    // A function-local static is built on first use, even when several threads get here at once.
    static const platform::Logger logger("Lumivex", "Scrubbing");
    return logger;
}

namespace {

// Seconds between the starts of two drag passes, so about 60 pictures a second at most while a
// drag goes on.
constexpr double rateLimit = 0.016;
// How long one slice of the fill decodes before it lets queued requests run.
constexpr double fillSlice = 0.008;

// A dispatch queue that runs its blocks inside a stop scope tied to one stop source. giveUp() thus
// reaches the block that is running as well as those still queued, and since a stop request cannot
// be taken back, blocks queued later start out stopped too.
class DispatchScrubQueue final : public ScrubQueue {
public:
    explicit DispatchScrubQueue(std::string label)
        : queue_(std::move(label), platform::DispatchQueue::QoS::userInteractive)
    {
    }
    void async(Block block) override { queue_.async(scoped(std::move(block))); }
    void asyncAfter(double seconds, Block block) override { queue_.asyncAfter(seconds, scoped(std::move(block))); }
    void sync(const Block& block) override { queue_.sync(scoped(block)); }
    bool isCurrent() const override { return queue_.isCurrent(); }
    void giveUp() override { stop_.request_stop(); }

private:
    Block scoped(Block block) const
    {
        // The token is captured by value and shares the source's stop state, so a request made
        // after the block was queued is still seen when it runs.
        return [stop = stop_.get_token(), block = std::move(block)] {
            const platform::StopScope scope(stop);
            block();
        };
    }

    std::stop_source stop_;
    platform::DispatchQueue queue_;  // last: its blocks end before the rest goes
};

} // namespace

std::shared_ptr<ScrubQueue> ScrubQueue::makeDispatchQueue(std::string label)
{
    return std::make_shared<DispatchScrubQueue>(std::move(label));
}

std::shared_ptr<ScrubState> ScrubState::make(Dependencies dependencies)
{
    // The state has to be owned by a shared_ptr, because its queued blocks lock a weak reference
    // to it before they touch anything.
    return std::shared_ptr<ScrubState>(new ScrubState(std::move(dependencies)));
}

// A dependency left empty gets its default here: a dispatch queue, the steady clock, the main
// executor, the media framework's source. The decoder receives callbacks instead of copies, so
// during a long decode it can see that the drag has moved on, or that cancel() was called. Several
// of them lock frameLock_, which therefore must not be held around a call into the decoder.
ScrubState::ScrubState(Dependencies dependencies)
    : deps_(std::move(dependencies))
    , queue_(deps_.queue ? deps_.queue : ScrubQueue::makeDispatchQueue("com.tarnholt.scrubbing.state"))
    , clock_(deps_.clock ? *deps_.clock : platform::steadyClock())
    , mainExecutor_(deps_.mainExecutor ? *deps_.mainExecutor : platform::mainExecutor())
    , decoder_(deps_.media ? deps_.media : ScrubMediaSource::makeDefault(),
          ScrubFrameDecoder::Context {
              [this] {
                  std::lock_guard guard(frameLock_);
                  return chaseTime_;
              },
              [this] {
                  std::lock_guard guard(frameLock_);
                  return velocityTracker_.velocity();
              },
              [this] {
                  std::lock_guard guard(frameLock_);
                  return velocityTracker_.direction();
              },
              [this](const std::shared_ptr<platform::media::PixelBuffer>& buffer) {
                  std::lock_guard guard(frameLock_);
                  latestDecodedBuffer_ = buffer;
              },
              [this] { return cancelled_.load(); },
              [this] {
                  // One atomic load gives a width and a height that belong together;
                  // setDisplaySize packs the width into the upper 32 bits and the height into the
                  // lower.
                  const std::uint64_t packed = displaySize_.load(std::memory_order_relaxed);
                  return std::pair<int, int>(static_cast<int>(packed >> 32), static_cast<int>(packed & 0xFFFFFFFFu));
              }})
{
}

ScrubState::~ScrubState()
{
    // Queued blocks hold only weak references. A lookahead pass under way
    // holds its decoder: it is stopped and waited for here, so the decoder
    // and its thread end with this state instead of on their own later.
    if (lookaheadCoordinator_)
        lookaheadCoordinator_->invalidate();
}

std::shared_ptr<const platform::media::Asset> ScrubState::getOrCreateAsset(const platform::Url& url)
{
    // The lock is held while the asset is made, so two threads asking for the same URL share one
    // asset. One asset is kept at a time: another URL replaces it, and going back to the first
    // makes it anew.
    std::lock_guard guard(assetLock_);
    if (cachedAsset_ && cachedAssetURL_ && *cachedAssetURL_ == url)
        return cachedAsset_;
    cachedAsset_ = platform::media::Asset::make(url);
    cachedAssetURL_ = url;
    scrubbingLogger().debug("getOrCreateAsset: created new AVAsset for URL");
    return cachedAsset_;
}

namespace {

// Adapts a completion that takes no frame time. An empty one has to stay empty: wrapped in a
// lambda it would look set, pass the test in processNextFrame and be called.
ScrubState::TimedCompletion untimed(ScrubState::Completion completion)
{
    if (!completion)
        return nullptr;
    return [completion = std::move(completion)](ScrubImage image, const MediaTime&) { completion(std::move(image)); };
}

} // namespace

void ScrubState::scrubWithDebounce(
    const MediaTime& time, const platform::Url& url, std::optional<double> duration, Completion completion)
{
    scrubShowingFrame(time, url, duration, untimed(std::move(completion)));
}

void ScrubState::scrubShowingFrame(
    const MediaTime& time, const platform::Url& url, std::optional<double> duration, TimedCompletion completion)
{
    {
        // The position is recorded before the request goes in, so the velocity read in
        // submitRequest, and by the decoder later, already includes this move.
        std::lock_guard guard(frameLock_);
        velocityTracker_.record(time.seconds(), clock_);
    }
    submitRequest(time, getOrCreateAsset(url), nullptr, duration, std::move(completion));
    updateLookahead(time);
}

// The same path as an asset scrub, but with no asset and no lookahead update. The producer alone
// marks the request as pending, and it is called with a null asset.
void ScrubState::scrubWithProducer(
    const MediaTime& time, std::optional<double> duration, FrameProducer producer, Completion completion)
{
    {
        std::lock_guard guard(frameLock_);
        velocityTracker_.record(time.seconds(), clock_);
    }
    submitRequest(time, nullptr, std::move(producer), duration, untimed(std::move(completion)));
}

// isFrameGenerationScheduled_ is set from the first request until a pass finds nothing newer, and
// the call that sets it is the one that queues a pass. Later calls just overwrite the pending
// fields. If 1.1 s and then 1.2 s arrive while the pass for 1.0 s decodes, the next pass goes
// straight to 1.2 s, and the completion given with 1.1 s is not called.
void ScrubState::submitRequest(const MediaTime& time, std::shared_ptr<const platform::media::Asset> asset,
    FrameProducer producer, std::optional<double> duration, TimedCompletion completion)
{
    // The newest request replaces any pending one; one pass at a time runs.
    bool schedule = false;
    double velocity = 0;
    {
        std::lock_guard guard(frameLock_);
        chaseTime_ = time;
        pendingScrubAsset_ = std::move(asset);
        pendingProducer_ = std::move(producer);
        pendingScrubDuration_ = duration;
        pendingScrubCompletion_ = std::move(completion);
        // A new request withdraws a clean-up that has not run yet; runCleanupBlock then leaves the
        // pending fields alone.
        cleanupRequested_ = false;
        if (!isFrameGenerationScheduled_) {
            isFrameGenerationScheduled_ = true;
            schedule = true;
        }
        velocity = velocityTracker_.velocity();
    }
    scrubbingLogger().debug(
        "scrubWithDebounce: time=%fs, velocity=%f, scheduling=%{bool}d", time.seconds(), velocity, schedule);
    if (schedule) {
        queue_->async([weak = weak()] {
            if (auto self = weak.lock())
                self->processNextFrame();
        });
    }
}

void ScrubState::updateLookahead(const MediaTime& time)
{
    // The pointer is copied under the lock and used after it, so the coordinator stays alive even
    // if fullCleanup takes it away meanwhile, and lookaheadLock_ is not held during its work.
    std::shared_ptr<LookaheadCoordinator> coordinator;
    {
        std::lock_guard guard(lookaheadLock_);
        if (lookaheadEnabled_)
            coordinator = lookaheadCoordinator_;
    }
    if (coordinator)
        coordinator->update(time.seconds());
}

// Returns null when lookahead is off, not configured or has no picture for the time; the caller
// then decodes.
ScrubImage ScrubState::preloadedFrame(const MediaTime& time, std::optional<double> duration)
{
    std::shared_ptr<LookaheadCoordinator> coordinator;
    {
        std::lock_guard guard(lookaheadLock_);
        if (lookaheadEnabled_)
            coordinator = lookaheadCoordinator_;
    }
    if (!coordinator)
        return nullptr;
    // The time the decoder would serve: clamped into the media.
    double seconds = time.seconds();
    // With a duration of 10 s, a request for 12 s becomes 9.999 s and one for -1 s becomes 0. The
    // inner maximum keeps the upper bound from going below zero for media shorter than a
    // millisecond.
    if (duration)
        seconds = std::max(0.0, std::min(seconds, std::max(*duration - 0.001, 0.0)));
    auto image = coordinator->getPredecodedFrame(seconds, 0.016);
    if (image)
        scrubbingLogger().debug("generateScrubFrameInternal: preload hit!");
    return image;
}

// One pass of the drag loop: copy the newest request, make its picture, then compare the target
// with chaseTime_ again. If it moved, another pass is queued; if not, the loop goes idle. The
// waited flag marks a pass that the rate limit has already put off once.
void ScrubState::processNextFrame(bool waited)
{
    const auto& log = scrubbingLogger();
    MediaTime target;
    std::shared_ptr<const platform::media::Asset> asset;
    std::optional<double> duration;
    TimedCompletion completion;
    FrameProducer producer;
    bool cleanupFlag = false;
    {
        std::lock_guard guard(frameLock_);
        target = chaseTime_;
        asset = pendingScrubAsset_;
        producer = pendingProducer_;
        duration = pendingScrubDuration_;
        completion = pendingScrubCompletion_;
        cleanupFlag = cleanupRequested_;
        // Reached when cancel() or a clean-up emptied the request after this pass was queued. The
        // flag is cleared under the same lock as the check, so the next request queues a pass of
        // its own.
        if (!asset && !producer)
            isFrameGenerationScheduled_ = false;
    }
    if (!asset && !producer) {
        log.debug("processNextFrame: no pending asset");
        return;
    }
    // A drag takes the decoder over from any fill a step left.
    ++fillGeneration_;
    const double now = clock_.now();
    // A pass that comes too early is put off by the remainder: if the last one began at 10.000 s
    // and it is now 10.006 s, the delay is 0.010 s. The scheduled flag stays set meanwhile, so new
    // requests only replace the pending one, and the delayed pass reads the newest. The final pass
    // before a clean-up does not wait.
    if (!cleanupFlag && !waited && hasGeneratedFrame_ && now - lastFrameGenerationTime_ < rateLimit) {
        // The steady clock never runs backwards, but a clamp keeps a bad
        // reading from stalling the loop.
        const double delay = std::clamp(rateLimit - (now - lastFrameGenerationTime_), 0.0, rateLimit);
        log.debug("processNextFrame: rate limiting, delay=%fs", delay);
        // The delayed pass has waited its turn and runs whatever the clock says.
        queue_->asyncAfter(delay, [weak = weak()] {
            if (auto self = weak.lock())
                self->processNextFrame(true);
        });
        return;
    }
    // The time noted is the start of the pass, so decoding counts towards the interval: after a
    // decode of 20 ms the next pass runs without a delay.
    lastFrameGenerationTime_ = now;
    hasGeneratedFrame_ = true;
    const std::uint64_t seq = nextFrameSequence();
    log.debug("processNextFrame: generating frame at %fs, seq=%llu, cleanup=%{bool}d", target.seconds(),
        static_cast<unsigned long long>(seq), cleanupFlag);
    ScrubImage image;
    // Stays invalid for a picture from the request's own producer or from the lookahead; a
    // completion must expect that.
    MediaTime frameTime = MediaTime::invalid;
    bool decoded = false;
    if (producer)
        image = producer(target, asset, duration);
    else if (!(image = preloadedFrame(target, duration))) {
        // Set only when the scrub decoder itself ran, since the fill further down goes on from
        // where that decoder stands.
        decoded = !deps_.producer;
        image = deps_.producer ? deps_.producer(target, asset, duration)
                               : decoder_.generateScrubFrameInternal(target, asset, duration);
        frameTime = decoder_.frameTimeOf(image);
    }
    log.debug("processNextFrame: frame generated, success=%{bool}d, seq=%llu", image != nullptr,
        static_cast<unsigned long long>(seq));
    if (completion)
        displayFrame(std::move(image), seq, std::move(completion), frameTime);
    if (cleanupFlag) {
        log.debug("processNextFrame: cleanup requested, stopping after final frame at %fs", target.seconds());
        // A request that came in while this final pass ran would otherwise
        // wait for the next request: keep the loop going for it.
        bool more = false;
        {
            std::lock_guard guard(frameLock_);
            more = !cleanupRequested_ && MediaTime::compare(chaseTime_, target) != 0;
            if (!more)
                isFrameGenerationScheduled_ = false;
        }
        if (!more)
            return;
        log.debug("processNextFrame: newer request pending, chase=%fs", snapshot().chaseTime.seconds());
        queue_->async([weak = weak()] {
            if (auto self = weak.lock())
                self->processNextFrame();
        });
        return;
    }
    MediaTime chase;
    {
        // Comparing and clearing the flag under one lock leaves no gap: a request for another time
        // either changed chaseTime_ before this and is seen here, or finds the flag cleared and
        // queues a pass itself.
        std::lock_guard guard(frameLock_);
        chase = chaseTime_;
        if (MediaTime::compare(chase, target) == 0)
            isFrameGenerationScheduled_ = false;
    }
    if (MediaTime::compare(chase, target) == 0) {
        log.debug("processNextFrame: no more pending requests");
        // The decoding goes on ahead of the drag meanwhile; the next request
        // takes the decoder over between two slices.
        if (decoded)
            scheduleFill();
        return;
    }
    log.debug("processNextFrame: newer request pending, chase=%fs", chase.seconds());
    // Queued again instead of looping in place, so that a step or a clean-up already waiting on
    // the queue gets its turn.
    queue_->async([weak = weak()] {
        if (auto self = weak.lock())
            self->processNextFrame();
    });
}

// Passes a picture on only if its number is above the last one displayed: after 7, a 6 is dropped
// and an 8 goes through. The completion of a dropped picture is not called, but a failed decode
// does reach its completion, with a null image.
void ScrubState::displayFrame(
    ScrubImage image, std::uint64_t sequenceNumber, TimedCompletion completion, MediaTime frameTime)
{
    std::uint64_t displayed = 0;
    bool stale = false;
    {
        std::lock_guard guard(frameLock_);
        displayed = lastDisplayedSequence_;
        stale = lastDisplayedSequence_ >= sequenceNumber;
        if (!stale) {
            lastDisplayedSequence_ = sequenceNumber;
            lastDisplayTime_ = clock_.now();
        }
    }
    if (stale) {
        scrubbingLogger().debug("displayFrame: discarding out-of-order frame (seq %llu <= displayed %llu)",
            static_cast<unsigned long long>(sequenceNumber), static_cast<unsigned long long>(displayed));
        return;
    }
    // Its owner has gone: nobody shows it, and a conversion would only
    // delay the end of this queue's work.
    if (cancelled_)
        return;
    // The one conversion for display happens here, off the main thread.
    if (image && deps_.prepareForDisplay)
        image->prepareBGRA();
    mainExecutor_.post([image = std::move(image), completion = std::move(completion), frameTime] {
        completion(image, frameTime);
    });
}

std::uint64_t ScrubState::nextFrameSequence()
{
    std::lock_guard guard(frameLock_);
    // Incremented before use, so the first number is 1 and lies above the initial 0 of
    // lastDisplayedSequence_.
    return ++frameSequenceNumber_;
}

// Both counters have to go back together. With only the frame number reset, the new pictures 1, 2,
// 3 would be dropped until they passed the old displayed number.
void ScrubState::resetScrubState()
{
    std::lock_guard guard(frameLock_);
    frameSequenceNumber_ = 0;
    lastDisplayedSequence_ = 0;
}

void ScrubState::setDisplaySize(int width, int height)
{
    // A negative size counts as 0; without the clamp its sign bits would spill into the other half
    // of the packed value.
    const auto w = static_cast<std::uint64_t>(std::max(width, 0));
    const auto h = static_cast<std::uint64_t>(std::max(height, 0));
    displaySize_.store((w << 32) | h, std::memory_order_relaxed);
}

// Only marks the clean-up and queues it. A pass that runs before the block sees the flag, skips
// the rate limit, delivers its picture and normally ends the loop.
void ScrubState::cleanup()
{
    scrubbingLogger().debug("cleanup() called - scheduling async cleanup");
    if (auto coordinator = lookaheadCoordinator())
        coordinator->reset();
    {
        std::lock_guard guard(frameLock_);
        cleanupRequested_ = true;
    }
    queue_->async([weak = weak()] {
        if (auto self = weak.lock())
            self->runCleanupBlock();
    });
}

void ScrubState::keepPlayedPictures(std::vector<ScrubFrameDecoder::PlayedPicture> pictures, int sourceWidth,
    int sourceHeight, MediaTime frameDuration)
{
    if (pictures.empty())
        return;
    // The decoder is used on the queue, so the pictures move there with the block; after a cancel
    // they are simply dropped.
    queue_->async([weak = weak(), pictures = std::move(pictures), sourceWidth, sourceHeight, frameDuration] {
        auto self = weak.lock();
        if (!self || self->cancelled_)
            return;
        self->decoder_.keepPlayedPictures(pictures, sourceWidth, sourceHeight, frameDuration);
    });
}

void ScrubState::runCleanupBlock()
{
    const auto& log = scrubbingLogger();
    log.debug("cleanup async block executing");
    // The pictures the scrubbing holds go now, but a decoder standing at
    // the picture on screen stays there with the pictures it has decoded
    // after it: the next step forward goes on from it, however long after
    // the last one it comes, instead of decoding from the keyframe again.
    // When the application is ending there is no next one: the decoder goes
    // with this state, and handing its memory back would only hold up the end.
    ++fillGeneration_;
    if (!platform::applicationIsEnding()) {
        decoder_.releaseAllButPosition();
        // The decoder's pictures were freed in its threads' heaps.
        platform::media::returnFreedMemoryToSystem();
    }
    {
        // This lock ends with its scope, because resetScrubState takes frameLock_ again.
        std::lock_guard guard(frameLock_);
        velocityTracker_.reset();
    }
    resetScrubState();
    log.debug("cleanup: acquiring frameLock");
    bool wasRequested = false;
    {
        std::lock_guard guard(frameLock_);
        wasRequested = cleanupRequested_;
        latestDecodedBuffer_.reset();
        // The request is dropped only if the clean-up still stands. When submitRequest has
        // withdrawn it, the chase time, the completion and the scheduled flag belong to the new
        // drag, and clearing them would lose its picture. With the flag cleared here, a delayed
        // pass still on the queue finds no request and returns.
        if (wasRequested) {
            chaseTime_ = MediaTime::zero;
            pendingScrubAsset_.reset();
            pendingProducer_ = nullptr;
            pendingScrubDuration_.reset();
            pendingScrubCompletion_ = nullptr;
            isFrameGenerationScheduled_ = false;
            cleanupRequested_ = false;
        }
        lastDisplayTime_ = 0;
    }
    if (!wasRequested)
        log.debug("cleanup: new scrub started, preserving pending state");
    log.debug("cleanup: frameLock released, hadPendingCompletion=%{bool}d, cleanedUp=%{bool}d", false, wasRequested);
    log.info("Scrubbing resources cleaned up");
}

// Goes further than cleanup(), which keeps the decoder at its position: the session and the cached
// asset go too. The clean-up block is queued first, and the sync call then waits for the block
// that drops the rest.
void ScrubState::fullCleanup()
{
    cleanup();
    std::shared_ptr<LookaheadCoordinator> coordinator;
    {
        // Moving the pointer out leaves the member null, so a later configureLookahead makes a new
        // coordinator, and invalidate() runs without lookaheadLock_.
        std::lock_guard guard(lookaheadLock_);
        coordinator = std::move(lookaheadCoordinator_);
    }
    if (coordinator)
        coordinator->invalidate();
    queue_->sync([this] {
        decoder_.dropSession();
        std::lock_guard guard(assetLock_);
        cachedAsset_.reset();
        cachedAssetURL_.reset();
        scrubbingLogger().info("Full scrubbing cleanup completed (session destroyed)");
    });
}

// Blocks the caller until the picture is decoded, which is why the block may capture by reference.
// It takes no part in the drag's rate limit, chase time or sequence numbers.
ScrubImage ScrubState::generateFrameImmediately(
    const MediaTime& time, const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration)
{
    ScrubImage result;
    queue_->sync([&] {
        result = decoder_.generateFrameImmediatelyInternal(time, asset, duration);
        // As after an asynchronous step: the pictures the next steps need
        // are decoded meanwhile, not when one of them finds none.
        scheduleFill();
    });
    return result;
}

// Waits at most maxWait seconds for a step. With 0.05 s allowed and a decode of 0.2 s, the caller
// gets an empty frame after 0.05 s, and onLate receives the picture on the main executor once it
// is ready, provided no newer stepFrame call was made. A picture that is in time is returned, and
// onLate is not called.
ScrubState::StepFrame ScrubState::stepFrame(StepBody body, double maxWait, std::function<void(StepFrame)> onLate)
{
    // Shared by the waiting caller and the queued block, which may outlive
    // the wait.
    struct Exchange {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
        StepFrame result;
    };
    auto exchange = std::make_shared<Exchange>();
    std::uint64_t sequence = 0;
    {
        std::lock_guard guard(frameLock_);
        // Numbered before the block is queued, so a block can tell whether a newer step was asked
        // for while it waited or decoded.
        sequence = ++stepSequence_;
    }
    queue_->async([weak = weak(), exchange, sequence, body = std::move(body), onLate = std::move(onLate)] {
        auto self = weak.lock();
        if (!self)
            return;
        const auto newest = [&] {
            std::lock_guard guard(self->frameLock_);
            return self->stepSequence_ == sequence;
        };
        {
            // A step is skipped only if its caller has gone and a newer step exists. One still
            // waited for must be answered, and the newest is still wanted by onLate. newest()
            // takes frameLock_ inside the exchange's mutex; the caller has released frameLock_
            // before it locks that mutex, so the two are not taken in the opposite order.
            std::lock_guard guard(exchange->mutex);
            if (exchange->abandoned && !newest()) {
                scrubbingLogger().debug("stepFrame: skipping a step superseded before it started");
                return;
            }
        }
        if (self->cancelled_)
            return;
        // The exchange's mutex is not held while decoding; otherwise the caller could not wake
        // from its wait and give up in time.
        StepFrame frame = body(self->decoder_);
        if (frame.image && self->deps_.prepareForDisplay)
            frame.image->prepareBGRA();
        self->scheduleFill();
        bool late = false;
        {
            // Finishing and giving up are settled under one mutex, so a picture goes either to the
            // waiting caller or to the late path, not to both.
            std::lock_guard guard(exchange->mutex);
            exchange->finished = true;
            late = exchange->abandoned;
            if (!late)
                exchange->result = frame;
        }
        exchange->done.notify_all();
        if (late && frame.image && onLate && newest())
            self->mainExecutor_.post([onLate, frame] { onLate(frame); });
    });
    // The predicate covers a block that finished before the wait began as well as a spurious
    // wake-up. A negative maxWait counts as 0. After a timeout the mutex is held again, so the
    // block sees abandoned in its next locked section.
    std::unique_lock lock(exchange->mutex);
    if (!exchange->done.wait_for(lock, std::chrono::duration<double>(std::max(maxWait, 0.0)),
            [&] { return exchange->finished; })) {
        exchange->abandoned = true;
        scrubbingLogger().debug("stepFrame: gave up waiting after %fs; the frame follows when decoded", maxWait);
        return {};
    }
    return exchange->result;
}

// Unlike stepFrame, no step is skipped for a newer one: each queued body runs unless the state is
// cancelled or gone. Moving betweenGeneration_ ends earlier work between steps after its first
// slice. done is called even when the frame has no image.
void ScrubState::stepFrameAsync(StepBody body, std::function<void(StepFrame)> done)
{
    ++betweenGeneration_;
    queue_->async([weak = weak(), body = std::move(body), done = std::move(done)] {
        auto self = weak.lock();
        if (!self || self->cancelled_)
            return;
        StepFrame frame = body(self->decoder_);
        if (frame.image && self->deps_.prepareForDisplay)
            frame.image->prepareBGRA();
        if (done)
            self->mainExecutor_.post([done, frame = std::move(frame)] { done(frame); });
        // The picture is on its way; decoding goes on behind it.
        self->scheduleFill();
    });
}

// Must run on the queue, as fillGeneration_ and the decoder are used there. Taking a new
// generation ends any older chain of slices, so two fills do not run side by side.
void ScrubState::scheduleFill()
{
    if (!deps_.decodeAhead_) {
        decoder_.cancelFill();
        return;
    }
    if (cancelled_ || !decoder_.hasPendingFill())
        return;
    const std::uint64_t generation = ++fillGeneration_;
    queue_->async([weak = weak(), generation] {
        if (auto self = weak.lock())
            self->runFill(generation);
    });
}

void ScrubState::stopDecodingAhead()
{
    // This counter is atomic and can move at once from the calling thread.
    ++betweenGeneration_;
    // The fill's generation belongs to the queue: moved there, after the
    // slice under way, whose successor then finds it moved.
    queue_->async([weak = weak()] {
        if (auto self = weak.lock())
            ++self->fillGeneration_;
    });
}

// Decodes for about fillSlice seconds, then queues itself again behind whatever is waiting. A fill
// of 40 ms thus takes some five turns, and a request waits for about one slice instead of the
// whole fill. The chain ends when continueFill reports nothing left.
void ScrubState::runFill(std::uint64_t generation)
{
    // A newer step, a drag or a clean-up has taken the decoder over.
    if (generation != fillGeneration_ || cancelled_)
        return;
    if (!decoder_.continueFill(fillSlice))
        return;
    queue_->async([weak = weak(), generation] {
        if (auto self = weak.lock())
            self->runFill(generation);
    });
}

// The slice does a small piece of work and returns true while more remains. A later call takes
// over from an earlier one through the generation number.
void ScrubState::runBetweenSteps(std::function<bool()> slice)
{
    // Like the decoder's fill, off where the tests count the queue's blocks.
    if (!deps_.decodeAhead_)
        return;
    const std::uint64_t generation = ++betweenGeneration_;
    // The lambda is mutable so that the slice can be moved on to the next turn; from a const
    // capture it would be copied.
    queue_->async([weak = weak(), generation, slice = std::move(slice)]() mutable {
        if (auto self = weak.lock())
            self->runBetween(generation, std::move(slice), true);
    });
}

// Two calls in a row get generations 1 and 2. The first call's slice still runs once, although the
// counter already stands at 2; its second turn finds 1 is not 2 and ends, while the second call's
// work goes on. cancel() stops even a first slice.
void ScrubState::runBetween(std::uint64_t generation, std::function<bool()> slice, bool first)
{
    // The first slice follows its step even when presses queue up behind
    // it, so that the work between steps keeps pace with a held key.
    if (cancelled_ || (!first && generation != betweenGeneration_.load()) || !slice())
        return;
    queue_->async([weak = weak(), generation, slice = std::move(slice)]() mutable {
        if (auto self = weak.lock())
            self->runBetween(generation, std::move(slice), false);
    });
}

void ScrubState::cancel()
{
    // The exchange lets one caller through, so a repeated or simultaneous cancel does nothing
    // more.
    if (cancelled_.exchange(true))
        return;
    // A picture being decoded ends at its next packet, not at the picture.
    queue_->giveUp();
    // Then the decoder and its threads end on the queue, while the owner ends
    // its other work, rather than once this state goes.
    queue_->async([weak = weak()] {
        if (auto self = weak.lock()) {
            self->decoder_.releaseMemory();
            scrubbingLogger().debug("cancel: the scrub decoder has ended");
        }
    });
    {
        // A pass still on the queue now finds neither asset nor producer, clears the scheduled
        // flag and returns without calling a completion.
        std::lock_guard guard(frameLock_);
        pendingScrubAsset_.reset();
        pendingProducer_ = nullptr;
        pendingScrubDuration_.reset();
        pendingScrubCompletion_ = nullptr;
    }
    if (auto coordinator = lookaheadCoordinator())
        coordinator->reset();
    scrubbingLogger().debug("cancel: scrub and step decodes stop at their next sample");
}

// Makes the coordinator on the first call, or the first after fullCleanup, and configures that
// same one again on later calls.
void ScrubState::configureLookahead(std::shared_ptr<const platform::media::Asset> asset,
    std::shared_ptr<platform::media::AssetTrack> track, double duration)
{
    std::shared_ptr<LookaheadCoordinator> coordinator;
    {
        std::lock_guard guard(lookaheadLock_);
        if (!lookaheadCoordinator_) {
            auto factory = deps_.lookaheadDecoderFactory;
            if (!factory) {
                auto media = deps_.media;
                // Captures the media source by value instead of this, so the factory does not
                // depend on the state's lifetime.
                factory = [media](std::shared_ptr<const platform::media::Asset> a,
                              std::shared_ptr<platform::media::AssetTrack> t, double d) {
                    return LookaheadDecoder::make(std::move(a), std::move(t), d, media);
                };
            }
            lookaheadCoordinator_ = std::make_shared<LookaheadCoordinator>(std::move(factory), &clock_);
        }
        coordinator = lookaheadCoordinator_;
    }
    coordinator->configure(std::move(asset), std::move(track), duration);
    scrubbingLogger().info("Lookahead coordinator configured for duration %fs", duration);
}

void ScrubState::setLookaheadEnabled(bool enabled)
{
    std::shared_ptr<LookaheadCoordinator> coordinator;
    {
        std::lock_guard guard(lookaheadLock_);
        // The setting is kept even without a coordinator. While it is off, updateLookahead and
        // preloadedFrame pass the coordinator by, and drags go to the decoder.
        lookaheadEnabled_ = enabled;
        coordinator = lookaheadCoordinator_;
    }
    if (coordinator)
        coordinator->setEnabled(enabled);
    scrubbingLogger().debug("Lookahead enabled: %{bool}d", enabled);
}

std::string ScrubState::getLookaheadStats() const
{
    if (auto coordinator = lookaheadCoordinator())
        return coordinator->statsDescription();
    return "Lookahead: not configured";
}

// Returns an owning copy, so the coordinator outlives the lock for as long as the caller uses it.
std::shared_ptr<LookaheadCoordinator> ScrubState::lookaheadCoordinator() const
{
    std::lock_guard guard(lookaheadLock_);
    return lookaheadCoordinator_;
}

void ScrubState::buildKeyframeIndex(
    std::shared_ptr<const platform::media::Asset> asset, std::shared_ptr<platform::media::AssetTrack> track)
{
    // Called on the caller's thread and not through queue_, unlike withDecoder.
    decoder_.keyframeIndexManager().build(std::move(asset), std::move(track));
}

void ScrubState::buildKeyframeIndexAsync(
    const std::shared_ptr<const platform::media::Asset>& asset, const std::shared_ptr<platform::media::AssetTrack>& track)
{
    decoder_.keyframeIndexManager().buildAsync(asset, track);
}

ScrubState::Snapshot ScrubState::snapshot() const
{
    // One lock for all the fields gives values from the same moment. The lock is taken here, so
    // callers must have released frameLock_ first.
    std::lock_guard guard(frameLock_);
    return Snapshot {chaseTime_, pendingScrubAsset_ != nullptr, static_cast<bool>(pendingScrubCompletion_),
        pendingScrubDuration_, isFrameGenerationScheduled_, cleanupRequested_, frameSequenceNumber_,
        lastDisplayedSequence_, velocityTracker_.velocity()};
}

// Runs the body on the queue, between passes and steps, and returns when it is done. The decoder
// reference is meant for the length of the call: used later, it would bypass the queue.
void ScrubState::withDecoder(const std::function<void(ScrubFrameDecoder&)>& body)
{
    queue_->sync([&] { body(decoder_); });
}

} // namespace LumivexFeature
