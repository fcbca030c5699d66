#include "LumivexFeature/Engine/FFmpegSupport/FFmpegPictureFeed.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include <pthread.h>

#include "LumivexFeature/Engine/CatchUpPolicy.h"
#include "Platform/Foundation/ThreadReaper.h"

namespace LumivexFeature {

struct FFmpegPictureFeed::Run {
    Source source;
    Timing timing;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Picture> queue;  // mutex
    std::size_t bytes = 0;      // mutex
    bool stopped = false;       // mutex
    bool ended = false;         // mutex
    std::deque<double> read;    // mutex: times of the latest pictures read, made or not
    // Where playing was last seen (mutex).
    std::optional<double> position;

    // The stepping thread's own.
    std::optional<double> lastTime;
    std::pair<int, int> size {-1, -1};
    CatchUpPolicy catchUp;

    std::atomic<std::int64_t> unmade {0};
    std::atomic<std::int64_t> jumps {0};

    void remember(double time)
    {
        std::lock_guard lock(mutex);
        read.push_back(time);
        if (read.size() > rememberedReads)
            read.pop_front();
    }

    bool full() const
    {
        return queue.size() >= maximumPictures || (queue.size() >= minimumPictures && bytes >= byteBudget);
    }

    // The picture read last lies far enough past where playing is (mutex).
    bool farAhead() const
    {
        return position && !read.empty() && read.back() - *position >= leadSeconds;
    }

    // Where playing is now, asked outside the lock and kept.
    void lookAtPosition()
    {
        if (!timing.position)
            return;
        const std::optional<double> now = timing.position();
        std::lock_guard lock(mutex);
        position = now;
    }
};

namespace {

std::size_t bytesOf(const platform::media::PixelBuffer* buffer)
{
    return buffer ? buffer->dataSize() : 0;
}

} // namespace

FFmpegPictureFeed::FFmpegPictureFeed() = default;

FFmpegPictureFeed::~FFmpegPictureFeed()
{
    stop();
}

void FFmpegPictureFeed::start(Source source, Timing timing)
{
    std::lock_guard control(control_);
    stopLocked();
    auto run = std::make_shared<Run>();
    run->source = std::move(source);
    run->timing = std::move(timing);
    if (!(run->timing.frameDuration > 0) || !std::isfinite(run->timing.frameDuration))
        run->timing.frameDuration = 0.04;
    run->catchUp.setFrameDuration(run->timing.frameDuration);
    try {
        thread_ = std::thread([run] {
            pthread_setname_np(pthread_self(), "ffmpeg.pictures");
            loop(run);
        });
    } catch (const std::system_error&) {
        return;  // no thread: nothing is decoded ahead and the read goes to the decoder
    }
    std::lock_guard lock(mutex_);
    run_ = std::move(run);
}

void FFmpegPictureFeed::stop()
{
    std::lock_guard control(control_);
    stopLocked();
}

void FFmpegPictureFeed::stopLocked()
{
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(mutex_);
        run = std::move(run_);
    }
    if (run) {
        {
            std::lock_guard lock(run->mutex);
            run->stopped = true;
            run->queue.clear();
            run->bytes = 0;
        }
        run->changed.notify_all();
    }
    if (!thread_.joinable())
        return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Only when one of the feed's own callbacks let go of the last
        // reference to the feed's owner: the run is stopped, so the thread
        // returns as soon as that callback does, touching nothing of this;
        // the end of `main` joins it.
        platform::adoptThread(std::move(thread_));
        return;
    }
    // Returns after the decoder call under way, if any.
    thread_.join();
}

std::shared_ptr<FFmpegPictureFeed::Run> FFmpegPictureFeed::currentRun() const
{
    std::lock_guard lock(mutex_);
    return run_;
}

bool FFmpegPictureFeed::isRunning() const
{
    std::lock_guard lock(mutex_);
    return run_ != nullptr;
}

FFmpegPictureFeed::Taken FFmpegPictureFeed::take()
{
    const std::shared_ptr<Run> run = currentRun();
    Taken taken;
    if (!run)
        return taken;
    {
        std::lock_guard lock(run->mutex);
        if (!run->queue.empty()) {
            taken.status = Status::picture;
            taken.picture = std::move(run->queue.front());
            run->queue.pop_front();
            run->bytes -= std::min(run->bytes, bytesOf(taken.picture.buffer.get()));
        } else if (run->ended) {
            taken.status = Status::ended;
        }
    }
    if (taken.status == Status::picture)
        run->changed.notify_all();
    return taken;
}

bool FFmpegPictureFeed::isSettled() const
{
    const std::shared_ptr<Run> run = currentRun();
    if (!run)
        return true;
    run->lookAtPosition();  // playing may have come nearer since the read last looked
    std::lock_guard lock(run->mutex);
    return run->ended || run->stopped || run->full() || run->farAhead();
}

bool FFmpegPictureFeed::waitUntilAhead(std::size_t count, std::chrono::milliseconds bound) const
{
    const std::shared_ptr<Run> run = currentRun();
    if (!run)
        return true;
    run->lookAtPosition();
    std::unique_lock lock(run->mutex);
    return run->changed.wait_for(lock, bound, [&] {
        return run->ended || run->stopped || run->full() || run->farAhead() || run->queue.size() >= count;
    });
}

std::int64_t FFmpegPictureFeed::picturesLeftUnmade() const
{
    std::lock_guard lock(mutex_);
    return run_ ? run_->unmade.load() : 0;
}

bool FFmpegPictureFeed::readPictureBetween(double after, double until) const
{
    const std::shared_ptr<Run> run = currentRun();
    if (!run)
        return false;
    std::lock_guard lock(run->mutex);
    return std::any_of(run->read.begin(), run->read.end(),
                       [&](double time) { return time > after && time <= until; });
}

std::int64_t FFmpegPictureFeed::jumps() const
{
    std::lock_guard lock(mutex_);
    return run_ ? run_->jumps.load() : 0;
}

void FFmpegPictureFeed::loop(const std::shared_ptr<Run>& run)
{
    for (;;) {
        run->lookAtPosition();
        {
            std::unique_lock lock(run->mutex);
            run->changed.wait(lock, [&] { return run->stopped || !run->full(); });
            if (run->stopped)
                return;
            if (run->farAhead()) {
                // Playing moves on by itself: looked at again shortly.
                run->changed.wait_for(lock, leadPoll, [&] { return run->stopped; });
                continue;
            }
        }
        if (!stepRun(*run))
            return;
    }
}

bool FFmpegPictureFeed::stepRun(Run& run)
{
    {
        std::lock_guard lock(run.mutex);
        if (run.stopped || run.ended)
            return false;
        if (run.full())
            return true;
    }
    const double frame = run.timing.frameDuration;
    const std::pair<int, int> size = run.timing.pictureSize ? run.timing.pictureSize() : std::pair<int, int> {0, 0};
    const std::optional<double> heard = run.timing.soundTime ? run.timing.soundTime() : std::nullopt;
    // How far the next picture (one picture after the last) is behind the
    // sound; below zero it is ahead.
    double late = -std::numeric_limits<double>::infinity();
    if (heard && run.lastTime)
        late = *heard - (*run.lastTime + frame);

    const auto finish = [&run] {
        {
            std::lock_guard lock(run.mutex);
            run.ended = true;
        }
        run.changed.notify_all();
        return false;
    };
    if (size != run.size) {
        run.size = size;
        if (run.source.setPictureSize)
            run.source.setPictureSize(size.first, size.second);
    }
    CatchUpPolicy& policy = run.catchUp;
    const bool wasSkipping = policy.skipsNonReference();
    const auto tellSkipping = [&run, &policy, wasSkipping] {
        if (policy.skipsNonReference() != wasSkipping && run.source.skipNonReference)
            run.source.skipNonReference(policy.skipsNonReference());
    };
    if (const auto target = policy.jumpTarget(heard, late, run.source.keyFrameFrom);
        target && run.source.jumpToKeyFrame) {
        // Even the pictures others refer to decode slower than the sound
        // plays: go on from a key frame the sound has not reached yet.
        const auto key = run.source.jumpToKeyFrame(*target);
        policy.jumped(key.has_value());
        if (key) {
            ++run.jumps;
            run.lastTime = *key - frame;
            return true;
        }
    }
    // A late picture after a stretch of sound of unmade ones is made, late
    // as it is: on screen it moves the picture on.
    if (policy.tooLate(late, heard)) {
        // This picture would be passed over on screen: decode it only for
        // the ones that refer to it.
        tellSkipping();
        const auto time = run.source.skip ? run.source.skip() : std::nullopt;
        if (!time)
            return finish();
        run.lastTime = *time;
        run.remember(*time);
        ++run.unmade;
        return true;
    }
    auto picture = run.source.next ? run.source.next() : std::nullopt;
    if (!picture || !picture->buffer)
        return finish();
    run.lastTime = picture->time;
    run.remember(picture->time);
    policy.made(late);
    tellSkipping();
    {
        std::lock_guard lock(run.mutex);
        if (run.stopped)
            return false;
        run.bytes += bytesOf(picture->buffer.get());
        run.queue.push_back(std::move(*picture));
    }
    run.changed.notify_all();
    return true;
}

} // namespace LumivexFeature
