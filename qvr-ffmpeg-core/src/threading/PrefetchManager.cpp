/*
 * Runs generations of background workers that walk along the timeline from a start position and
 * fill the frame cache ahead of it. start ends the previous generation, spawns threads and queues
 * one Start command; the worker that receives it runs a cycle, while the other waits for its own
 * command. A stop works on two paths: the shared stopping flag breaks off decoding in progress,
 * and a queued command per worker ends its loop. Decoding contexts outlive their workers in a
 * shared pool, so the next generation can pick them up.
 */
#include "qvr-ffmpeg-core/src/threading/PrefetchManager.h"

#include "qvr-ffmpeg-core/src/Logger.h"
#include "qvr-ffmpeg-core/src/SaturatingMath.h"
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "qvr-ffmpeg-core/src/error/Error.h"

#include <cmath>
#include <pthread.h>

namespace qvr_ffmpeg_core::threading {

using error::Error;

namespace {

// Nothing reads the results inside the core: a full queue drops the result so
// a worker never blocks on it (stop waits for the workers while holding the
// decoder's lock).
void publish(Channel<PrefetchResult>& results, PrefetchResult r)
{
    results.try_send(std::move(r));
}

} // namespace

std::unique_ptr<decoder::FFmpegContext> ContextPool::take()
{
    std::lock_guard lock(mutex);
    // An empty pool gives null, which tells the worker to open a context of its own.
    if (spare.empty())
        return nullptr;
    auto ctx = std::move(spare.back());
    spare.pop_back();
    return ctx;
}

void ContextPool::give(std::unique_ptr<decoder::FFmpegContext> ctx)
{
    // A worker that never obtained a context returns null here; the pool must hold only real ones,
    // because take hands out whatever is stored.
    if (!ctx)
        return;
    std::lock_guard lock(mutex);
    spare.push_back(std::move(ctx));
}

// Defined here because the header only forward-declares FFmpegContext, and destroying the
// unique_ptrs needs the complete type.
ContextPool::~ContextPool() = default;

// No thread runs until start. The queues and the shared state are held by shared_ptr, and each
// worker gets its own references to them.
PrefetchManager::PrefetchManager(std::shared_ptr<const PrefetchContext> context)
    : commands_(std::make_shared<Channel<PrefetchCommand>>(kCommandCapacity)),
      results_(std::make_shared<Channel<PrefetchResult>>(kResultCapacity)),
      context_(std::move(context)),
      shared_(std::make_shared<Shared>())
{
}

PrefetchManager::~PrefetchManager()
{
    // The flag goes first so that a worker busy decoding gives up and gets to its command.
    // try_send never blocks here, even on a full queue, and closing then wakes workers that are
    // waiting without a message.
    shared_->stopping.store(true, std::memory_order_release);
    for (size_t i = 0; i < kWorkerCount; ++i)
        commands_->try_send({PrefetchCommand::Kind::Shutdown, 0, 0.0, 0});
    // No sender is left once the manager goes: waiting workers end too.
    commands_->close();
    std::lock_guard lock(workersMutex_);
    for (auto& t : workers_)
        if (t.joinable())
            t.join();
    workers_.clear();
}

size_t PrefetchManager::worker_count() const
{
    // stop holds this mutex while it joins, so a call during a stop waits until the workers are
    // gone and then gives 0.
    std::lock_guard lock(workersMutex_);
    return workers_.size();
}

int PrefetchManager::pause_ms(double velocity)
{
    // Speeds below 0.5 count as 0.5, and the sign is ignored. Velocity 2 gives 100 / 2 = 50 ms and
    // -8 gives 12 ms; velocity 1 gives 100, which is outside 1 to 99 and so means no pause. NaN
    // passes through max and is caught by the next check.
    const double v = std::max(std::abs(velocity), 0.5);
    if (!std::isfinite(v))
        return 0;
    const double p = std::trunc(100.0 / v);
    return (p >= 1 && p <= 99) ? static_cast<int>(p) : 0;
}

int64_t PrefetchManager::step_us(double frameRate)
{
    // Written as a negated comparison so that NaN also takes the fallback, which is the step of 30
    // frames per second.
    if (!(frameRate > 0) || !std::isfinite(frameRate))
        return 33333;
    // 25 frames per second give 40000 us. A tiny rate can give a quotient beyond int64_t, where
    // the cast would be undefined, so it is capped.
    const double s = std::trunc(1000000.0 / frameRate);
    return s < 9.2e18 ? static_cast<int64_t>(s) : INT64_MAX;
}

void PrefetchManager::start(int64_t startUs, int32_t direction, double velocity)
{
    // The old workers must be joined before the queue is cleared and the flag is reset: one still
    // running could take the new Start or miss its reason to end.
    stop();
    // Whatever a previous generation left unread must not reach the new one.
    commands_->clear();
    shared_->stopping.store(false, std::memory_order_release);
    running_.store(true, std::memory_order_release);
    {
        std::lock_guard lock(workersMutex_);
        // If the second thread fails to start, workers_ holds just the first. One Stop is sent for
        // each thread that exists, and all are joined before the throw, since destroying a
        // joinable std::thread terminates the program.
        try {
            for (size_t i = 0; i < kWorkerCount; ++i)
                workers_.emplace_back(worker_loop, i, commands_, results_, context_, shared_);
        } catch (const std::system_error&) {
            QVR_LOG(Threading, error, "Failed to spawn prefetch worker");
            for (size_t i = 0; i < workers_.size(); ++i)
                commands_->send({PrefetchCommand::Kind::Stop, 0, 0.0, 0});
            for (auto& t : workers_)
                t.join();
            workers_.clear();
            running_.store(false, std::memory_order_release);
            throw Error::unknown("Failed to spawn prefetch worker");
        }
        // A single Start for the whole generation, so only one worker runs the cycle.
        commands_->send({PrefetchCommand::Kind::Start, direction, velocity, startUs});
    }
}

void PrefetchManager::stop()
{
    // The exchange lets just one of several concurrent callers do the stopping. running()
    // therefore turns false before the workers have been joined.
    if (!running_.exchange(false, std::memory_order_acq_rel))
        return;
    shared_->stopping.store(true, std::memory_order_release);
    // A worker ends on the first Stop it takes, so one command per worker reaches them all.
    for (size_t i = 0; i < kWorkerCount; ++i)
        commands_->send({PrefetchCommand::Kind::Stop, 0, 0.0, 0});
    std::lock_guard lock(workersMutex_);
    for (auto& t : workers_)
        if (t.joinable())
            t.join();
    workers_.clear();
}

void PrefetchManager::worker_loop(size_t index, std::shared_ptr<Channel<PrefetchCommand>> commands,
                                  std::shared_ptr<Channel<PrefetchResult>> results,
                                  std::shared_ptr<const PrefetchContext> context, std::shared_ptr<Shared> shared)
{
    // Linux limits thread names to 15 characters: "prefetch-worker-N" is
    // named in its short form.
    const std::string shortName = "prefetch-wkr-" + std::to_string(index);
    // "prefetch-wkr-0" has 14 characters; a name over the limit would be refused and the thread
    // would keep its old one.
    pthread_setname_np(pthread_self(), shortName.c_str());
    QVR_LOG(Threading, debug, "Prefetch worker started");
    std::unique_ptr<decoder::FFmpegContext> ctx;
    // Whichever way the worker ends, its decoding context goes back to the
    // pool for the next generation.
    struct GiveBack {
        Shared& shared;
        std::unique_ptr<decoder::FFmpegContext>& ctx;
        ~GiveBack()
        {
            // A pooled context must not keep watching the flag; the next worker to use it sets the
            // flag again before its cycle.
            if (ctx)
                ctx->set_interrupt(nullptr);
            shared.pool.give(std::move(ctx));
        }
    } giveBack{*shared, ctx};
    try {
        for (;;) {
            PrefetchCommand cmd;
            // A timeout just waits again; it ends nothing.
            const auto status = commands->recv_timeout(std::chrono::milliseconds(100), cmd);
            if (status == Channel<PrefetchCommand>::Status::Timeout)
                continue;
            if (status == Channel<PrefetchCommand>::Status::Closed)
                break;
            if (cmd.kind == PrefetchCommand::Kind::Stop) {
                QVR_LOG(Threading, debug, "Prefetch stop received");
                publish(*results, {PrefetchResult::Kind::Stopped, 0, {}});
                break;
            }
            if (cmd.kind == PrefetchCommand::Kind::Shutdown) {
                QVR_LOG(Threading, debug, "Prefetch shutdown received");
                break;
            }
            QVR_LOG(Threading, debug, "Starting prefetch: dir={}, vel={}, time={}", cmd.direction, cmd.velocity,
                    cmd.startUs);
            if (!context) {
                QVR_LOG(Threading, debug, "No prefetch context, skipping");
                continue;
            }
            if (!ctx)
                ctx = shared->pool.take();
            if (!ctx) {
                try {
                    // FFmpeg's decoding threads take the name of the thread
                    // that opens the decoder; the context outlives this
                    // worker in the pool, so its threads are named apart.
                    pthread_setname_np(pthread_self(), "prefetch-codec");
                    // A destructor restores the worker's name even when open throws.
                    struct RestoreName {
                        const std::string& name;
                        ~RestoreName() { pthread_setname_np(pthread_self(), name.c_str()); }
                    } restore{shortName};
                    ctx = decoder::FFmpegContext::open(context->path, context->config, &shared->stopping);
                    ctx->set_picture_budget(kWorkerPictureBudget);
                } catch (const Error& e) {
                    if (shared->stopping.load(std::memory_order_acquire))
                        continue; // the stop that interrupted the opening is next
                    QVR_LOG(Threading, error, "Failed to create FFmpegContext for prefetch: {}", e.debug());
                    // A failed opening does not end the worker: it reports the error and waits for
                    // its next command.
                    publish(*results, {PrefetchResult::Kind::Error, 0, e.debug()});
                    continue;
                }
            }
            // Needed for contexts from the pool, whose interrupt was cleared when they were given
            // back.
            ctx->set_interrupt(&shared->stopping);
            if (!run_cycle(cmd, *ctx, *commands, *results, *context, *shared))
                return; // interrupted by stop or shutdown

        }
    } catch (const std::exception& e) {
        QVR_LOG(Threading, error, "Prefetch worker failed: {}", e.what());
    } catch (...) {
        QVR_LOG(Threading, error, "Prefetch worker failed");
    }
    QVR_LOG(Threading, debug, "Prefetch worker stopped");
}

bool PrefetchManager::run_cycle(const PrefetchCommand& cmd, decoder::FFmpegContext& ctx,
                                Channel<PrefetchCommand>& commands, Channel<PrefetchResult>& results,
                                const PrefetchContext& context, Shared& shared)
{
    const int64_t step = step_us(context.frameRate);
    // Half a step either way: at 25 frames per second the step is 40000 us and a cached frame
    // within 20000 us is asked for.
    const int64_t tolerance = step / 2;
    int64_t target = cmd.startUs;
    int decoded = 0;
    // Ends the cycle and the worker on a stop or shutdown; a start is ignored.
    auto ended = [&](const PrefetchCommand& pending) {
        if (pending.kind == PrefetchCommand::Kind::Start)
            return false;
        QVR_LOG(Threading, debug, "Prefetch interrupted by command");
        if (pending.kind == PrefetchCommand::Kind::Stop)
            publish(results, {PrefetchResult::Kind::Stopped, 0, {}});
        return true;
    };
    for (;;) {
        // Commands are checked before each target, so a stop is noticed between two frames.
        while (auto pending = commands.try_recv())
            if (ended(*pending))
                return false;
        // The step comes before the first probe, so the start position itself is skipped: from
        // 1000000 us forward at 25 frames per second, the first target is 1040000 us. Both bounds
        // are inclusive.
        target = satAdd(target, satMul(cmd.direction, step));
        if (target < 0 || target > context.durationUs) {
            QVR_LOG(Threading, debug, "Prefetch reached bounds: time={}", target);
            break;
        }
        if (context.cache->get(target, tolerance)) {
            QVR_LOG(Threading, trace, "Prefetch: cache hit for time={}", target);
            if (cmd.direction == 0) {
                // The target never moves: nothing is left to decode, so wait
                // for a command as an idle worker does instead of probing
                // the cache again at once.
                PrefetchCommand pending;
                const auto status = commands.recv_timeout(kIdleWait, pending);
                if (status == Channel<PrefetchCommand>::Status::Closed)
                    return false;
                if (status == Channel<PrefetchCommand>::Status::Received && ended(pending))
                    return false;
            }
            continue;
        }
        try {
            const uint64_t before = ctx.pictures_received();
            // Targets follow each other, so the context decodes on from the
            // previous one instead of seeking for each.
            auto frame = ctx.seek_precise(target);
            shared.picturesDecoded.fetch_add(ctx.pictures_received() - before, std::memory_order_relaxed);
            if (!frame) {
                QVR_LOG(Threading, trace, "Prefetch: no frame at time={}", target);
            } else {
                ++decoded;
                const int64_t pts = frame->ptsUs;
                // Keyframes go to the second tier as well. This must come before the third-tier
                // insert, which moves the frame away; pts was saved for the same reason.
                if (frame->isKeyframe)
                    context.cache->insert_l2(pts, *frame);
                context.cache->insert_l3(pts, std::move(*frame));
                QVR_LOG(Threading, trace, "Prefetch: decoded frame at {} us (target: {})", pts, target);
                publish(results, {PrefetchResult::Kind::FrameDecoded, pts, {}});
            }
        } catch (const Error& e) {
            // A failed target is skipped and the cycle goes on with the next.
            QVR_LOG(Threading, warn, "Prefetch decode error: {}", e.debug());
        }
        // Applies after failed attempts too, but not after cache hits, which continue the loop
        // earlier.
        if (const int p = pause_ms(cmd.velocity); p > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(p));
        // Only decoded frames count towards the limit, so a long run of cached targets does not
        // use it up.
        if (decoded >= kMaxFramesPerCycle)
            break;
    }
    QVR_LOG(Threading, debug, "Prefetch cycle complete: decoded {} frames", decoded);
    return true;
}

} // namespace qvr_ffmpeg_core::threading
