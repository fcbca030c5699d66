#include "LumivexFeature/Engine/Scrubbing/FrameAccurateScrubbing.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

#include "LumivexFeature/Engine/FFmpegRoute.h"
#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "Platform/Foundation/PrintLine.h"
#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/ThreadReaper.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetTrack.h"

namespace LumivexFeature {

using platform::MediaTime;

namespace {

// One whole standard-output line, never waiting for whoever reads it (a
// decoding thread and the main thread both print here).
void printLine(const std::string& line)
{
    platform::printLine(line);
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

std::string rectText(const platform::Rect& rect)
{
    return "(" + shortestDecimal(rect.origin.x) + ", " + shortestDecimal(rect.origin.y) + ", "
        + shortestDecimal(rect.size.width) + ", " + shortestDecimal(rect.size.height) + ")";
}

// The asset and its first video track; none (after logging a failure) when
// the tracks cannot be loaded or there is no video track.
std::pair<std::shared_ptr<const platform::media::Asset>, std::shared_ptr<platform::media::AssetTrack>> firstVideoTrack(
    const platform::Url& url)
{
    try {
        auto asset = platform::media::Asset::make(url);
        auto tracks = asset->tracks(platform::media::MediaType::video);
        if (tracks.empty())
            return {};
        return {std::move(asset), tracks.front()};
    } catch (const platform::Error& error) {
        scrubbingLogger().error("Failed to load video tracks for keyframe index: %s", error.localizedDescription());
        return {};
    }
}

enum class FFmpegSource { none, seek, fallback };

} // namespace

// The order of the pictures the steps have found, by their own times: a walk
// over pictures already passed asks for each one by its time (the decoder's
// cache has it) instead of searching for it again. Thread-safe.
class PictureOrder {
public:
    void link(double earlier, double later)
    {
        std::lock_guard lock(mutex_);
        if (after_.size() >= kMostKept) {
            after_.clear();
            before_.clear();
        }
        after_[earlier] = later;
        before_[later] = earlier;
    }
    // The time of the picture after (before) the one at `time`, when known.
    std::optional<double> after(double time, double slack) const { return find(after_, time, slack); }
    std::optional<double> before(double time, double slack) const { return find(before_, time, slack); }

private:
    static constexpr std::size_t kMostKept = 100'000;

    std::optional<double> find(const std::map<double, double>& links, double time, double slack) const
    {
        std::lock_guard lock(mutex_);
        const auto it = links.lower_bound(time - slack);
        if (it == links.end() || it->first > time + slack)
            return std::nullopt;
        return it->second;
    }

    mutable std::mutex mutex_;
    std::map<double, double> after_;
    std::map<double, double> before_;
};

namespace {

// Two times this close name the same picture (pictures of a player's files
// lie milliseconds apart or more).
double pictureSlack(double fps)
{
    return fps > 0 ? std::min(0.001, 0.25 / fps) : 0.001;
}

// A picture's time as the position names it: Matroska keeps times to the
// millisecond, so a picture of a constant-rate file may lie up to half a
// millisecond off its frame slot; it is named by the slot, as the platform
// route names it. Any other picture (of a variable rate) by its own time.
MediaTime namedPictureTime(double seconds, double fps)
{
    if (std::isfinite(fps) && fps > 0) {
        const MediaTime slot = stepTargetBy(seconds, fps, 0);
        if (std::abs(slot.seconds() - seconds) <= std::min(0.0006, 0.15 / fps))
            return slot;
    }
    return MediaTime::fromSeconds(seconds, 1'000'000);
}

// The picture `count` pictures on (back when negative) from the one on
// screen at `base` (the last one not after it), counted by the pictures'
// own times: the pictures of a variable-rate file lie off any frame grid.
// The walk stops at the first and at the last picture.
FFmpegRoute::NextPicture stepPictures(FFmpegRoute& route, PictureOrder& order, double base, long count, double fps)
{
    using Picture = FFmpegRoute::NextPicture;
    const double slack = pictureSlack(fps);
    const double frame = fps > 0 ? 1 / fps : 1.0 / 24;
    const double tick = 1e-6;  // the decoder counts in microseconds
    // The walk learns which picture follows which from their times alone:
    // making a full-size picture costs more than finding it, and only the
    // one the step lands on is shown.
    const auto firstFrom = [&route](double from) { return route.pictureTimeAt(from, 0); };
    // The time known to be a picture's; none when the decoder names another.
    const auto known = [&](std::optional<double> time) -> std::optional<double> {
        if (!time)
            return std::nullopt;
        const auto found = firstFrom(*time);
        if (!found || std::abs(*found - *time) > slack)
            return std::nullopt;
        return found;
    };
    // The picture at `time`, the time of one the walk has just found.
    const auto landOn = [&](double time) -> Picture {
        Picture picture = route.pictureAt(time, 0);
        if (!picture.picture || std::abs(picture.time - time) > slack)
            return {};
        return picture;
    };
    // The times of up to `wanted` pictures not after `limit`, the last ones
    // before it, oldest first: read forward from a little before it, from
    // further back while too few lie there.
    const auto timesUpTo = [&](double limit, long wanted) {
        std::vector<double> run;
        double reach = (static_cast<double>(wanted) + 0.5) * frame;
        for (int tries = 0; tries < 64; ++tries) {
            run.clear();
            const double from = std::max(limit - reach, 0.0);
            // Any picture at or after `from` will do to start from (the walk on
            // is exact): asked within half a frame after it, a picture decoded
            // lately comes from the decoder's cache.
            std::optional<double> at = route.pictureTimeAt(from + frame / 2, frame / 2);
            while (at && *at <= limit) {
                const double time = *at;
                run.push_back(time);
                if (time >= limit - 2 * slack)
                    break;  // the picture at the limit itself: none lies between
                at = firstFrom(time + tick);
                if (at && *at <= time)
                    break;  // no progress: a decoder that does not answer in order
                if (at)
                    order.link(time, *at);
            }
            if (static_cast<long>(run.size()) >= wanted || from <= 0)
                break;
            reach *= 2;
        }
        if (static_cast<long>(run.size()) > wanted)
            run.erase(run.begin(), run.end() - wanted);
        return run;
    };
    if (count > 0) {
        std::optional<double> at;
        double after = base + slack;  // the picture on screen lies at or before it
        for (long i = 0; i < count; ++i) {
            const double from = at ? *at : base;
            std::optional<double> next = known(order.after(from, slack));
            if (!next) {
                next = firstFrom(after + tick);
                if (!next || *next <= after)
                    break;  // the last picture
                // From the base too: a base that is no picture's time (a drag's
                // end) is found out when the link is used.
                order.link(from, *next);
            }
            after = *next;
            at = next;
        }
        if (at)
            return landOn(*at);
        count = 0;  // on the last picture already: it stays
    }
    // Back over the pictures whose order is known, then a search for the rest.
    std::optional<double> at;
    for (; count < 0; ++count) {
        const auto previous = known(order.before(at ? *at : base, slack));
        if (!previous)
            break;
        at = previous;
    }
    if (count == 0 && at)
        return landOn(*at);
    const auto run = timesUpTo((at ? *at : base) + slack, 1 - count);
    if (run.empty())
        return {};
    return landOn(run.front());  // the first picture when fewer lie before
}

} // namespace

std::string shortestDecimal(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

MediaTime stepTarget(double position, double fps, int direction)
{
    return stepTargetBy(position, fps, direction > 0 ? 1 : direction < 0 ? -1 : 0);
}

MediaTime stepTargetBy(double position, double fps, std::int64_t frames)
{
    if (!std::isfinite(fps) || fps <= 0)
        fps = 24;
    if (!std::isfinite(position))
        position = 0;
    const auto current = platform::checkedInt64(std::round(position * fps));
    std::int64_t index = current ? *current : 0;
    if (__builtin_add_overflow(index, frames, &index))
        index = frames < 0 ? 0 : std::numeric_limits<std::int64_t>::max() / 2;
    index = std::max<std::int64_t>(index, 0);
    const double whole = std::round(fps);
    if (std::abs(fps - whole) < 1e-6 && whole <= 1e6)
        return MediaTime::make(index, static_cast<std::int32_t>(whole));
    const double ntsc = fps * 1.001;
    const double ntscWhole = std::round(ntsc);
    if (std::abs(ntsc - ntscWhole) < 1e-3 && ntscWhole * 1000 <= 2e9 && index < (std::int64_t(1) << 52))
        return MediaTime::make(index * 1001, static_cast<std::int32_t>(ntscWhole * 1000));
    return MediaTime::fromSeconds(static_cast<double>(index) / fps, 1'000'000'000);
}

namespace {

ScrubState::Dependencies withQueue(ScrubState::Dependencies dependencies, std::shared_ptr<ScrubQueue>& made)
{
    if (!dependencies.queue) {
        made = ScrubQueue::makeDispatchQueue("com.tarnholt.scrubbing.state");
        dependencies.queue = made;
    }
    return dependencies;
}

// Where playing from the picture before `after` goes on with the paused
// playback reader: `after` itself, or, when the reader stands further on,
// the reader's next picture, with `held` filled with the step decoder's
// pictures of every frame from `after` up to it. The window's clean-up
// between two steps lets the decoder's pictures go: on an intra-frame file
// a few of them are made again, each from its own sample, rather than
// letting the reader go (playing would then make new readers and start
// with the pictures still to decode). `after` when the decoder lacks one of
// them, or they are more than a play should hold on to.
MediaTime heldUpTo(ScrubFrameDecoder& decoder, const MediaPlayerEngine& engine, const MediaTime& after,
    const std::shared_ptr<const platform::media::Asset>& asset, double duration,
    std::vector<VideoPath::HeldPicture>& held)
{
    held.clear();
    const MediaTime slack = MediaTime::make(1, 1000);
    const auto next = engine.pausedReaderNextPicture();
    if (!next || !next->isNumeric() || !(*next > after + slack) || !engine.cachedPreferredTransform().isIdentity())
        return after;
    // The run is walked first with the pictures the decoder holds: a run
    // too long, or missing more than are made again, is let go before any
    // picture is decoded for it.
    std::vector<VideoPath::HeldPicture> run;
    std::size_t bytes = 0;
    std::size_t missing = 0;
    MediaTime at = after;
    while ((*next - at).absoluteValue() >= slack) {
        if (run.size() >= FrameAccurateScrubbing::heldRunPictures)
            return after;
        auto picture = decoder.cachedPicture(at);
        if (picture)
            bytes += picture->dataSize();
        else
            ++missing;
        if (missing > FrameAccurateScrubbing::heldPicturesMadeAgain || bytes > FrameAccurateScrubbing::heldRunBytes)
            return after;
        run.push_back({std::move(picture), at});
        const auto following = decoder.stepTarget(at, 1, asset, duration);
        // A frame past the reader's next: it does not stand at one of the
        // file's frames.
        if (!following || !(following->time > at) || following->time > *next + slack)
            return after;
        at = following->time;
    }
    for (auto& entry : run) {
        if (entry.picture)
            continue;
        entry.picture = decoder.standAlonePicture(entry.time, asset, duration);
        if (!entry.picture)
            return after;
        bytes += entry.picture->dataSize();
        if (bytes > FrameAccurateScrubbing::heldRunBytes)
            return after;
    }
    held = std::move(run);
    return *next;
}

} // namespace

FrameAccurateScrubbing::FrameAccurateScrubbing(ScrubState::Dependencies dependencies)
    : state_(ScrubState::make(withQueue(std::move(dependencies), queue_)))
{
}

FrameAccurateScrubbing::~FrameAccurateScrubbing()
{
    state_->cancel();
    if (!queue_ || queue_->isCurrent())
        return;
    // The blocks queued ahead find the state cancelled and return at once;
    // the decode under way stops at its next sample. Once the queue reaches
    // this block nothing of the state runs there any more, and the state
    // (with its queue's thread) ends here, on this thread.
    struct Barrier {
        std::mutex mutex;
        std::condition_variable passed;
        bool reached = false;
    };
    auto barrier = std::make_shared<Barrier>();
    queue_->async([barrier] {
        {
            std::lock_guard lock(barrier->mutex);
            barrier->reached = true;
        }
        barrier->passed.notify_all();
    });
    std::unique_lock lock(barrier->mutex);
    if (barrier->passed.wait_for(lock, std::chrono::milliseconds(1500), [&] { return barrier->reached; })) {
        scrubbingLogger().debug("The state queue's work has ended with its engine");
    } else {
        // The state then ends on its queue's thread once the decode stops,
        // and hands that thread over; the end of `main` waits until then.
        scrubbingLogger().error("A scrub decode is still under way as its engine goes");
        queue_->async([hold = platform::holdEndOfMain()] {});
    }
}

void FrameAccurateScrubbing::scrubToTime(MediaPlayerEngine& engine, const MediaTime& time, Completion completion)
{
    if (engine.isFFmpegActive()) {
        scrubWithFFmpeg(engine, time, std::move(completion));
        return;
    }
    scrubPlatform(engine, time, std::move(completion), nullptr);
}

void FrameAccurateScrubbing::scrubShowingFrame(MediaPlayerEngine& engine, const MediaTime& time, FrameShown shown)
{
    if (engine.isFFmpegActive()) {
        scrubWithFFmpeg(engine, time, nullptr, std::move(shown));
        return;
    }
    // A drag moves the picture away from where the paused playback readers
    // stand (the picture shown on opening does not come this way).
    engine.releasePausedReaders();
    scrubPlatform(engine, time, nullptr, std::move(shown));
}

void FrameAccurateScrubbing::scrubPlatform(
    MediaPlayerEngine& engine, const MediaTime& time, Completion completion, FrameShown shown)
{
    const auto url = engine.resolvedURL();
    if (!url) {
        scrubbingLogger().error("scrubToTime: resolvedURL is nil");
        if (completion)
            completion(nullptr);
        return;
    }
    scrubbingLogger().debug("scrubToTime: calling scrubState.scrubWithDebounce");
    noteDisplaySize(engine);
    // The display wrapper: turns the picture upright and shows it; a missing
    // picture leaves the view as it is.
    std::weak_ptr<MediaPlayerEngine> weakEngine = engine.weak_from_this();
    // A frame that comes after the engine moved on (the drag ended and
    // playback was placed, or a play, pause or seek came) is not shown:
    // it would replace the frame the engine now stands at.
    const std::int64_t generation = engine.readerGeneration();
    state_->scrubShowingFrame(time, *url, engine.duration(),
        [weakEngine, time, generation, completion = std::move(completion), shown = std::move(shown)](
            ScrubImage image, const MediaTime& frameTime) {
            auto engine = weakEngine.lock();
            if (engine && engine->readerGeneration() != generation)
                image = nullptr;
            if (!engine || !image) {
                if (completion)
                    completion(std::move(image));
                return;
            }
            auto oriented = engine->applyOrientationTransform(std::move(image));
            if (auto view = engine->metalView())
                view->displayImage(oriented);
            // For the window's drags, a paused engine stands at the frame on
            // screen, so a step or a play counts from it.
            const MediaTime shows = frameTime.isNumeric() ? frameTime : time;
            if (shown && !engine->isPlaying())
                engine->setLastVideoTimestamp(shows);
            if (completion)
                completion(oriented);
            if (shown)
                shown(shows);
        });
}

void FrameAccurateScrubbing::scrubWithFFmpeg(
    MediaPlayerEngine& engine, const MediaTime& time, Completion completion, FrameShown shown)
{
    const auto& log = scrubbingLogger();
    const double seconds = time.seconds();
    const bool active = engine.isFFmpegActive();
    const bool hasView = engine.metalView() != nullptr;
    log.debug("scrubToTimeWithFFmpeg: %fs, ffmpegState.isActive=%{bool}d, metalView=%{bool}d", seconds, active,
        hasView);
    printLine("[FFmpeg Scrub] scrubToTimeWithFFmpeg: " + shortestDecimal(seconds) + "s, ffmpegState.isActive="
        + boolText(active) + ", metalView=" + boolText(hasView));
    if (!active) {
        log.error("scrubToTimeWithFFmpeg: FFmpeg not active");
        printLine("[FFmpeg Scrub] WARNING: FFmpeg not active!");
        if (completion)
            completion(nullptr);
        return;
    }
    // Decoding happens on the state queue, newest request first; the main
    // thread only stores the request and later shows the picture.
    std::weak_ptr<MediaPlayerEngine> weakEngine = engine.weak_from_this();
    auto source = std::make_shared<std::atomic<FFmpegSource>>(FFmpegSource::none);
    // The picture's own time, named as a step names it.
    auto shownAt = std::make_shared<std::atomic<double>>(seconds);
    double fps = 0;
    if (const auto info = engine.ffmpegState()->mediaInfo(); info && info->frameRate > 0)
        fps = info->frameRate;
    auto producer = [weakEngine, source, shownAt](const MediaTime& target,
                        const std::shared_ptr<const platform::media::Asset>&, std::optional<double>) -> ScrubImage {
        const auto& log = scrubbingLogger();
        auto engine = weakEngine.lock();
        FFmpegRoute* route = engine ? engine->ffmpegState() : nullptr;
        if (!route || !route->isActive()) {
            log.error("scrubToTimeWithFFmpeg: FFmpeg not active");
            printLine("[FFmpeg Scrub] WARNING: FFmpeg not active!");
            return nullptr;
        }
        const double at = target.seconds();
        if (auto landed = route->seekFrameAndTime(at); landed.picture) {
            if (auto image = platform::video::VideoImage::make(std::move(landed.picture))) {
                log.debug("scrubToTimeWithFFmpeg: got frame successfully");
                printLine("[FFmpeg Scrub] Got frame successfully via seek, size=" + rectText(image->extent()));
                source->store(FFmpegSource::seek);
                shownAt->store(landed.time);
                return image;
            }
        }
        log.error("scrubToTimeWithFFmpeg: seek failed at %fs, trying getFrame", at);
        printLine("[FFmpeg Scrub] seek failed, trying getFrame");
        if (auto found = route->pictureAt(at, 0.5); found.picture) {
            if (auto image = platform::video::VideoImage::make(std::move(found.picture))) {
                printLine("[FFmpeg Scrub] Got frame via getFrame fallback");
                source->store(FFmpegSource::fallback);
                shownAt->store(found.time);
                return image;
            }
        }
        log.error("scrubToTimeWithFFmpeg: getFrame also failed at %fs", at);
        printLine("[FFmpeg Scrub] getFrame also failed!");
        return nullptr;
    };
    // The decoder clamps by itself: no duration read on the caller's thread.
    // A frame that comes after the engine moved on is not shown (see above).
    const std::int64_t generation = engine.readerGeneration();
    state_->scrubWithProducer(time, std::nullopt, std::move(producer),
        [weakEngine, source, shownAt, fps, time, generation, completion = std::move(completion),
            shown = std::move(shown)](ScrubImage image) {
            auto engine = weakEngine.lock();
            if (engine && engine->readerGeneration() != generation)
                image = nullptr;
            if (engine && image) {
                auto view = engine->metalView();
                if (source->load() == FFmpegSource::seek)
                    printLine(std::string("[FFmpeg Scrub] Setting frame to metalView: ") + boolText(view != nullptr));
                if (view)
                    view->displayImage(image);
                // The requested time, as the drag asked for it.
                engine->setLastVideoTimestamp(time);
            }
            const bool landed = image != nullptr;
            if (completion)
                completion(std::move(image));
            if (shown && landed)
                shown(namedPictureTime(shownAt->load(), fps));
        });
}

EngineScrubbing::SteppedFrame FrameAccurateScrubbing::stepToFrame(
    MediaPlayerEngine& engine, const MediaTime& time, LateStep late)
{
    ScrubState::StepBody body;
    if (engine.isFFmpegActive()) {
        // Half a frame either side finds exactly the frame of the target.
        double tolerance = 0.016;
        double fps = 0;
        if (const auto info = engine.ffmpegState()->mediaInfo(); info && info->frameRate > 0) {
            fps = info->frameRate;
            tolerance = 0.5 / fps;
        }
        std::weak_ptr<MediaPlayerEngine> weakEngine = engine.weak_from_this();
        body = [weakEngine, time, tolerance, fps](ScrubFrameDecoder&) -> ScrubState::StepFrame {
            auto engine = weakEngine.lock();
            FFmpegRoute* route = engine ? engine->ffmpegState() : nullptr;
            if (!route)
                return {};
            auto found = route->pictureAt(time.seconds(), tolerance);
            if (!found.picture)
                return {};
            // Named by the picture's own time, as the platform route names it.
            return {platform::video::VideoImage::make(std::move(found.picture)),
                namedPictureTime(found.time, fps)};
        };
    } else {
        const auto url = engine.resolvedURL();
        if (!url)
            return {};
        noteDisplaySize(engine);
        engine.releasePausedReaders();
        // A fresh asset for each step, apart from the one scrubbing caches.
        auto asset = std::shared_ptr<const platform::media::Asset>(platform::media::Asset::make(*url));
        const double duration = engine.duration();
        body = [asset, time, duration](ScrubFrameDecoder& decoder) -> ScrubState::StepFrame {
            auto image = decoder.generateFrameImmediatelyInternal(time, asset, duration);
            if (!image)
                return {};
            return {std::move(image), decoder.lastDecodedTime()};
        };
    }
    auto frame = state_->stepFrame(std::move(body), stepWaitLimit,
        [late = std::move(late)](ScrubState::StepFrame frame) {
            if (late)
                late({std::move(frame.image), frame.frameTime});
        });
    return {std::move(frame.image), frame.frameTime};
}

void FrameAccurateScrubbing::stepFrames(MediaPlayerEngine& engine, int count, StepShown shown)
{
    // A chain at rest starts from the frame on screen; one under way counts
    // on from where its steps will land.
    if (!chain_.inFlight && chain_.pending.empty())
        chain_.base = engine.lastVideoTimestamp();
    chain_.pending.emplace_back(count, std::move(shown));
    if (!chain_.inFlight)
        dispatchStep(engine);
}

void FrameAccurateScrubbing::dispatchStep(MediaPlayerEngine& engine)
{
    if (chain_.pending.empty())
        return;
    // One press at a time; when far behind, the oldest presses at once.
    long total = 0;
    std::vector<StepShown> carried;
    do {
        total += chain_.pending.front().first;
        carried.push_back(std::move(chain_.pending.front().second));
        chain_.pending.pop_front();
    } while (chain_.pending.size() >= maxPendingSteps);
    const int count = static_cast<int>(std::clamp<long>(total, -1'000'000, 1'000'000));
    const MediaTime base = chain_.base;
    if (count == 0) {
        // They cancel out: they land on the frame the walk stands on.
        const auto at = base.isNumeric() ? std::optional<MediaTime>(base) : std::nullopt;
        engine.mainExecutor().post([carried = std::move(carried), at] {
            for (const auto& shown : carried)
                if (shown)
                    shown(at);
        });
        dispatchStep(engine);
        return;
    }
    chain_.inFlight = true;
    chain_.landing = std::move(carried);
    scrubbingLogger().debug("stepFrames: %d frames from %fs", count, base.seconds());
    ScrubState::StepBody body;
    if (engine.isFFmpegActive()) {
        // Counted in pictures by their own times, from the one on screen.
        double fps = 0;
        if (const auto info = engine.ffmpegState()->mediaInfo())
            fps = info->frameRate;
        if (!pictureOrder_)
            pictureOrder_ = std::make_shared<PictureOrder>();
        std::weak_ptr<MediaPlayerEngine> weakEngine = engine.weak_from_this();
        body = [weakEngine, order = pictureOrder_, base, count, fps](ScrubFrameDecoder&) -> ScrubState::StepFrame {
            auto engine = weakEngine.lock();
            FFmpegRoute* route = engine ? engine->ffmpegState() : nullptr;
            if (!route)
                return {};
            auto landed = stepPictures(*route, *order, base.isNumeric() ? base.seconds() : 0, count, fps);
            if (!landed.picture)
                return {};
            return {platform::video::VideoImage::make(std::move(landed.picture)), namedPictureTime(landed.time, fps)};
        };
    } else {
        const auto url = engine.resolvedURL();
        if (!url) {
            scrubbingLogger().error("stepToFrame: resolvedURL is nil");
            // Nothing steps without the file: every press still waiting fails.
            chain_.inFlight = false;
            auto failed = std::exchange(chain_.landing, {});
            for (auto& press : std::exchange(chain_.pending, {}))
                failed.push_back(std::move(press.second));
            engine.mainExecutor().post([failed = std::move(failed)] {
                for (const auto& shown : failed)
                    if (shown)
                        shown(std::nullopt);
            });
            return;
        }
        noteDisplaySize(engine);
        auto asset = state_->getOrCreateAsset(*url);
        const double duration = engine.duration();
        std::weak_ptr<MediaPlayerEngine> weakEngine = engine.weak_from_this();
        body = [weakEngine, asset, base, count, duration](ScrubFrameDecoder& decoder) -> ScrubState::StepFrame {
            const auto target = decoder.stepTarget(base, count, asset, duration);
            if (!target)
                return {};
            {
                // Held only while it is asked: an engine stopped for good (a
                // window closing, the player quitting) wants no more steps,
                // and none may decode on after it.
                auto engine = weakEngine.lock();
                if (!engine || !engine->isActive())
                    return {};
                // Forward from the picture on screen, the decoder that stands
                // at it goes on: this one when the last steps left it there,
                // else the paused playback reader when the pause (or steps
                // taken from it) left that there. Either decodes only the
                // pictures between.
                if (count > 0 && !decoder.reachesCheaply(target->time)) {
                    if (auto picture = engine->takePausedPicture(base, target->time)) {
                        decoder.keepSteppedPicture(picture, target->time);
                        return {platform::video::VideoImage::make(std::move(picture)), target->time};
                    }
                }
                // The steps move away from where the paused playback readers
                // stand, unless a step back lands just before the picture the
                // reader gives next, or before pictures the steps hold of
                // every frame up to it: playing from the step's picture then
                // goes on (through those) with it.
                const auto after = count < 0 ? decoder.stepTarget(target->time, 1, asset, duration) : std::nullopt;
                std::vector<VideoPath::HeldPicture> held;
                const MediaTime next = after ? heldUpTo(decoder, *engine, after->time, asset, duration, held)
                                             : MediaTime::invalid;
                if (!after || !engine->keepPausedReaderBefore(target->time, next, std::move(held)))
                    engine->releasePausedReaders();
            }
            auto frame = decoder.decodeStepTarget(*target, count, asset, duration);
            return {std::move(frame.image), frame.frameTime};
        };
    }
    std::weak_ptr<FrameAccurateScrubbing> weakSelf = weak_from_this();
    std::weak_ptr<MediaPlayerEngine> weakEngine = engine.weak_from_this();
    state_->stepFrameAsync(std::move(body), [weakSelf, weakEngine, base, count](ScrubState::StepFrame frame) {
        auto self = weakSelf.lock();
        if (!self)
            return;
        auto engine = weakEngine.lock();
        self->chain_.inFlight = false;
        const auto landed = std::exchange(self->chain_.landing, {});
        std::optional<MediaTime> shownAt;
        if (engine && frame.image && frame.frameTime.isNumeric()) {
            auto oriented = engine->applyOrientationTransform(std::move(frame.image));
            if (auto view = engine->metalView()) {
                view->displayImage(oriented);
                // The picture a pause under way then leaves on screen.
                engine->frameWasDisplayed(engine->readerGeneration(), frame.frameTime);
            } else {
                scrubbingLogger().error("displayFrameImmediately: metalView is nil");
            }
            engine->setSteppedPosition(frame.frameTime);
            self->chain_.base = frame.frameTime;
            shownAt = frame.frameTime;
        } else {
            scrubbingLogger().error("stepToFrame: failed to step %d frames from %fs", count, base.seconds());
        }
        if (engine && !self->chain_.pending.empty())
            self->dispatchStep(*engine);
        // Told after the next step is on its way: a press made from here
        // queues behind it.
        for (const auto& shown : landed)
            if (shown)
                shown(shownAt);
    });
    if (engine.isFFmpegActive()) {
        // Between the steps the decoder gets ahead of a walk back.
        state_->runBetweenSteps([weakEngine] {
            auto engine = weakEngine.lock();
            FFmpegRoute* route = engine ? engine->ffmpegState() : nullptr;
            return route && route->prefetchBehind();
        });
    }
}

void FrameAccurateScrubbing::noteDisplaySize(MediaPlayerEngine& engine)
{
    // A turned picture is fitted after turning: kept at its own size.
    int width = 0;
    int height = 0;
    if (auto view = engine.metalView(); view && engine.cachedPreferredTransform().isIdentity()) {
        const auto size = view->pictureSize();
        width = size.width;
        height = size.height;
    }
    state_->setDisplaySize(width, height);
}

void FrameAccurateScrubbing::pictureShown(
    MediaPlayerEngine& engine, const std::shared_ptr<const platform::video::VideoImage>& image, const MediaTime& time)
{
    // A turned picture is not what the step decoder makes (the engine turns
    // the steps' pictures itself).
    if (!image || !image->pixelBuffer() || !time.isNumeric() || engine.isFFmpegActive()
        || !engine.cachedPreferredTransform().isIdentity())
        return;
    std::lock_guard lock(playedLock_);
    // A picture repeated while playback caught up is the same frame.
    if (!played_.empty() && MediaTime::compare(played_.back().time, time) == 0)
        return;
    // The buffer only: a BGRA conversion made for the view goes with it.
    played_.push_back({image->pixelBuffer(), time});
    playedBytes_ += image->pixelBuffer()->dataSize();
    while (played_.size() > playedPicturesKept || (playedBytes_ > playedPicturesBytes && played_.size() > 1)) {
        playedBytes_ -= played_.front().picture->dataSize();
        played_.pop_front();
    }
}

void FrameAccurateScrubbing::playbackStarting()
{
    if (state_)
        state_->stopDecodingAhead();
}

void FrameAccurateScrubbing::playbackPaused(MediaPlayerEngine& engine)
{
    std::deque<ScrubFrameDecoder::PlayedPicture> played;
    {
        std::lock_guard lock(playedLock_);
        played.swap(played_);
        playedBytes_ = 0;
    }
    if (played.empty() || engine.isFFmpegActive() || !engine.resolvedURL())
        return;
    noteDisplaySize(engine);
    const platform::Size size = engine.cachedNaturalSize();
    const auto side = [](double value) {
        const auto whole = platform::checkedInt64(std::round(value));
        return whole && *whole > 0 && *whole < 65536 ? static_cast<int>(*whole) : 0;
    };
    state_->keepPlayedPictures(std::vector<ScrubFrameDecoder::PlayedPicture>(played.begin(), played.end()),
        side(size.width), side(size.height), engine.frameDuration());
}

void FrameAccurateScrubbing::cleanup()
{
    state_->cleanup();
}

void FrameAccurateScrubbing::cancel()
{
    state_->cancel();
}

void FrameAccurateScrubbing::fullCleanup()
{
    state_->fullCleanup();
}

void FrameAccurateScrubbing::buildKeyframeIndex(const platform::Url& url)
{
    // The tracks are loaded off the caller's thread, on a queue of this
    // machinery's own: it ends with it, and a load still waiting then is
    // dropped (the state is cancelled first).
    if (!indexLoading_) {
        try {
            indexLoading_ = std::make_unique<platform::DispatchQueue>("com.tarnholt.indexload");
        } catch (const std::system_error& error) {
            // Asked for on the main thread: without a thread (a task limit
            // reached), the file goes without its keyframe index.
            scrubbingLogger().error("The keyframe index is not built: a thread could not be made (%s)", error.what());
            return;
        }
    }
    indexLoading_->async([weak = std::weak_ptr<ScrubState>(state_), url] {
        auto state = weak.lock();
        if (!state || state->isCancelled())
            return;
        auto [asset, track] = firstVideoTrack(url);
        if (asset && track && !state->isCancelled())
            state->buildKeyframeIndex(std::move(asset), std::move(track));
    });
}

void FrameAccurateScrubbing::buildKeyframeIndexAsync(const platform::Url& url, double duration)
{
    auto [asset, track] = firstVideoTrack(url);
    if (!asset || !track)
        return;
    state_->buildKeyframeIndexAsync(asset, track);
    if (duration > 0)
        state_->configureLookahead(asset, track, duration);
}

void FrameAccurateScrubbing::setLookaheadEnabled(bool enabled)
{
    state_->setLookaheadEnabled(enabled);
}

std::string FrameAccurateScrubbing::getLookaheadStats() const
{
    return state_->getLookaheadStats();
}

void installFrameAccurateScrubbing(ScrubState::Dependencies dependencies)
{
    EngineScrubbing::setFactory([dependencies = std::move(dependencies)] {
        return std::make_shared<FrameAccurateScrubbing>(dependencies);
    });
}

} // namespace LumivexFeature
