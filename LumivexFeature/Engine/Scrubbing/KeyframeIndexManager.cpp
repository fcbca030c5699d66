/*
 * Reads a track sample by sample to list its keyframe and frame times, then answers which keyframe
 * or group of pictures a time belongs to. Builds run either on a background queue or, through the
 * actor, on the caller's own thread; both end by publishing a new list in the shared state.
 * Queries copy the list's pointer under the lock and search without it, so a build can replace the
 * list meanwhile. A reading that breaks off may still leave a partial list, but it does not count
 * as built, so a later build reads again.
 */
#include "LumivexFeature/Engine/Scrubbing/KeyframeIndexManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stop_token>

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/StopScope.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetReader.h"
#include "Platform/Media/AssetReaderTrackOutput.h"
#include "Platform/Media/AssetTrack.h"
#include "Platform/Media/SampleBuffer.h"

namespace LumivexFeature {

using platform::MediaTime;

const platform::Logger& keyframeLogger()
{
    static const platform::Logger logger("Lumivex", "KeyframeIndex");
    return logger;
}

// What a background build shares with the manager. A running build holds it by a shared pointer,
// so it stays valid when the manager goes first.
struct KeyframeIndexManager::State {
    mutable std::mutex lock;
    // Replaced as a whole, never changed in place, so a query can search a
    // shared snapshot without the lock.
    std::shared_ptr<const KeyframeList> index = std::make_shared<KeyframeList>();
    // True only together with a complete list; a partial one can be in place while this is false.
    bool isBuilt = false;
    std::atomic<bool> cancelled {false};
    // Stops the reading of a build under way, inside FFmpeg's I/O too, as
    // soon as the kernel lets its open or read return.
    std::stop_source stop;
};

// Returns none when reading cannot start. Once it has started, a list comes back even if the
// reading fails or is cancelled midway, with `complete` telling the two cases apart.
std::optional<KeyframeList> readKeyframes(const std::shared_ptr<const platform::media::Asset>& asset,
    const std::shared_ptr<platform::media::AssetTrack>& track, const std::atomic<bool>* cancelled)
{
    using namespace platform::media;
    std::shared_ptr<AssetReader> reader;
    try {
        reader = AssetReader::make(asset);
    } catch (const platform::Error& error) {
        keyframeLogger().error("Failed to build keyframe index: %s", error.localizedDescription());
        return std::nullopt;
    }
    auto output = AssetReaderTrackOutput::make(track);
    if (!reader->canAddOutput(output)) {
        keyframeLogger().error("Cannot add output for keyframe indexing");
        return std::nullopt;
    }
    reader->addOutput(output);
    if (!reader->startReading()) {
        keyframeLogger().error("Failed to start reading for keyframe index");
        return std::nullopt;
    }
    KeyframeList list;
    while (auto sample = output->copyNextSampleBuffer()) {
        const MediaTime pts = sample->presentationTimeStamp();
        // Presentation times need not rise from sample to sample, so the highest is kept: after 0,
        // 3, 1 the list has been read up to 3.
        if (pts.isNumeric() && (!list.readUpTo.isValid() || pts > list.readUpTo))
            list.readUpTo = pts;
        if (pts.isNumeric())
            list.frameTimes.push_back(pts);
        if (sample->isSync())
            list.times.push_back(pts);
        // Checked after each sample, so a cancelled build stops without reading the rest of the
        // file.
        if (cancelled && cancelled->load())
            break;
    }
    // Taken before the reader is cancelled below, so it tells how the reading itself ended.
    list.complete = reader->status() == AssetReader::Status::completed;
    // Sorting comes first because unique drops only neighbouring duplicates, and gopAt searches
    // these times by halves.
    std::sort(list.frameTimes.begin(), list.frameTimes.end());
    list.frameTimes.erase(std::unique(list.frameTimes.begin(), list.frameTimes.end()), list.frameTimes.end());
    if (!list.complete)
        keyframeLogger().warning("Keyframe index incomplete: reading stopped at %fs (%s)",
            list.readUpTo.isValid() ? list.readUpTo.seconds() : 0.0, statusName(reader->status()));
    reader->cancelReading();
    return list;
}

// Binary search that counts on ascending times. With 0, 2, 4 and a time of 3, it meets 2 and
// remembers it, then meets 4 and stops with 2. A time before the first entry gives none. The
// indices are signed because `hi` can drop to -1.
std::optional<MediaTime> lastAtOrBefore(const std::vector<MediaTime>& times, const MediaTime& time)
{
    if (times.empty())
        return std::nullopt;
    std::ptrdiff_t lo = 0;
    std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(times.size()) - 1;
    std::optional<MediaTime> result;
    while (lo <= hi) {
        const std::ptrdiff_t mid = lo + (hi - lo) / 2;
        if (MediaTime::compare(times[static_cast<std::size_t>(mid)], time) <= 0) {
            result = times[static_cast<std::size_t>(mid)];
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return result;
}

namespace {

// A partial list knows nothing past the last time it read: a later keyframe
// may exist there, so it gives no answer rather than a wrong one.
std::optional<MediaTime> answer(const KeyframeList& list, const MediaTime& time)
{
    // Read up to 10 s, a partial list gives no answer for 12 s but still searches for 10 s itself.
    if (!list.complete && (!list.readUpTo.isValid() || MediaTime::compare(time, list.readUpTo) > 0))
        return std::nullopt;
    return lastAtOrBefore(list.times, time);
}

} // namespace

bool KeyframeIndexActor::hasIndex() const
{
    std::lock_guard guard(operation_);
    return isBuilt_;
}

// Can be above zero while hasIndex is false, after a reading that broke off.
int KeyframeIndexActor::count() const
{
    std::lock_guard guard(operation_);
    return static_cast<int>(index_.size());
}

// The lock is held for the whole reading, so every other call on the actor waits for it, and a
// second build then finds the first one's result. No cancel flag is passed. A reading that could
// not start leaves the earlier lists as they were.
void KeyframeIndexActor::build(const std::shared_ptr<const platform::media::Asset>& asset,
    const std::shared_ptr<platform::media::AssetTrack>& track)
{
    std::lock_guard guard(operation_);
    if (isBuilt_)
        return;
    auto list = readKeyframes(asset, track);
    if (!list)
        return;
    index_ = std::move(list->times);
    frameTimes_ = std::move(list->frameTimes);
    readUpTo_ = list->readUpTo;
    isBuilt_ = list->complete;
}

std::optional<MediaTime> KeyframeIndexActor::nearestKeyframeBefore(const MediaTime& time) const
{
    std::lock_guard guard(operation_);
    return lastAtOrBefore(index_, time);
}

// Looks only backward: a keyframe just after the time does not count. It takes no lock itself,
// because nearestKeyframeBefore locks the same non-recursive mutex.
bool KeyframeIndexActor::isNearKeyframe(const MediaTime& time, double tolerance) const
{
    const auto keyframe = nearestKeyframeBefore(time);
    return keyframe && std::abs((time - *keyframe).seconds()) < tolerance;
}

void KeyframeIndexActor::clear()
{
    std::lock_guard guard(operation_);
    index_.clear();
    frameTimes_.clear();
    readUpTo_ = MediaTime::invalid;
    isBuilt_ = false;
}

std::vector<MediaTime> KeyframeIndexActor::snapshot() const
{
    std::lock_guard guard(operation_);
    return index_;
}

std::vector<MediaTime> KeyframeIndexActor::frameTimes() const
{
    std::lock_guard guard(operation_);
    return frameTimes_;
}

KeyframeIndexManager::KeyframeIndexManager()
    : state_(std::make_shared<State>())
    , buildQueue_(std::make_unique<platform::DispatchQueue>("com.tarnholt.keyframeindex",
          platform::DispatchQueue::QoS::utility))
{
    // A build holds all it uses (the state, the asset and the track), so the
    // manager need not outwait one the kernel holds in an open or a read of
    // its file: it runs on after the manager, to the end of `main` at most.
    buildQueue_->setEndBound(std::chrono::milliseconds(250));
}

KeyframeIndexManager::~KeyframeIndexManager()
{
    // A running build stops at its next sample or I/O wait; queued ones find
    // the flag set.
    state_->cancelled = true;
    state_->stop.request_stop();
    // The queue goes only after both signals, so a running build is already on its way out while
    // the queue ends.
    buildQueue_.reset();
}

void KeyframeIndexManager::build(std::shared_ptr<const platform::media::Asset> asset,
    std::shared_ptr<platform::media::AssetTrack> track)
{
    // A queued build does not keep the state alive; if the state is gone when its turn comes, it
    // returns at once.
    std::weak_ptr<State> weak = state_;
    buildQueue_->async([weak, asset = std::move(asset), track = std::move(track)] {
        const auto state = weak.lock();
        if (!state || state->cancelled)
            return;
        {
            // Checked when the build runs rather than when it is asked for, so one that starts
            // after a complete build reads nothing.
            std::lock_guard guard(state->lock);
            if (state->isBuilt)
                return;
        }
        std::optional<KeyframeList> list;
        {
            // The stop token covers the reading only; the scope ends before the result is
            // published.
            const platform::StopScope scope(state->stop.get_token());
            list = readKeyframes(asset, track, &state->cancelled);
        }
        // A reading cut short by cancellation also returns a list, so the flag is checked again to
        // keep it from being published.
        if (!list || state->cancelled)
            return;
        // Both values are taken now because the list is moved away below.
        const std::size_t count = list->times.size();
        const bool complete = list->complete;
        {
            std::lock_guard guard(state->lock);
            // A partial list is published too, so times it has reached get answers. Queries still
            // holding the old list keep it alive until they finish.
            state->index = std::make_shared<const KeyframeList>(std::move(*list));
            state->isBuilt = complete;
        }
        keyframeLogger().info("Keyframe index built: %ld keyframes", static_cast<long>(count));
    });
}

// Runs on the calling thread and returns when the reading is over. Only a complete result is
// copied into the state that queries use; otherwise the state keeps what it had. Once the actor is
// built, a further call copies its lists again without reading the file.
void KeyframeIndexManager::buildAsync(const std::shared_ptr<const platform::media::Asset>& asset,
    const std::shared_ptr<platform::media::AssetTrack>& track)
{
    actor_.build(asset, track);
    if (!actor_.hasIndex())
        return;
    KeyframeList list;
    list.times = actor_.snapshot();
    list.frameTimes = actor_.frameTimes();
    // `readUpTo` can stay unset, since a complete list is searched without looking at it.
    list.complete = true;
    std::lock_guard guard(state_->lock);
    state_->index = std::make_shared<const KeyframeList>(std::move(list));
    state_->isBuilt = true;
}

std::optional<MediaTime> KeyframeIndexManager::nearestKeyframeBefore(const MediaTime& time) const
{
    std::shared_ptr<const KeyframeList> snapshot;
    {
        std::lock_guard guard(state_->lock);
        snapshot = state_->index;
    }
    return answer(*snapshot, time);
}

// With keyframes 0, 2, 4 and a time of 3, the group starts at 2, ends before 4 and holds the frame
// times from 2 up to but not including 4. A time of exactly 2 belongs to the group it starts.
// After the last keyframe, the group runs to the end of the list. A partial list gives none, as it
// could lack frames or the next keyframe.
std::optional<IndexedGOP> KeyframeIndexManager::gopAt(const MediaTime& time) const
{
    std::shared_ptr<const KeyframeList> snapshot;
    {
        std::lock_guard guard(state_->lock);
        snapshot = state_->index;
    }
    const KeyframeList& list = *snapshot;
    if (!list.complete || list.frameTimes.empty() || list.times.empty())
        return std::nullopt;
    // Keyframe times are stored in reading order, while the search needs them ascending; the copy
    // is sorted because the snapshot is shared and must not change.
    std::vector<MediaTime> keyframes = list.times;
    std::sort(keyframes.begin(), keyframes.end());
    auto next = std::upper_bound(keyframes.begin(), keyframes.end(), time);
    if (next == keyframes.begin())
        return std::nullopt;
    IndexedGOP gop;
    gop.keyframe = *std::prev(next);
    if (next != keyframes.end())
        gop.nextKeyframe = *next;
    const auto first = std::lower_bound(list.frameTimes.begin(), list.frameTimes.end(), gop.keyframe);
    const auto last = gop.nextKeyframe.isValid()
        ? std::lower_bound(first, list.frameTimes.end(), gop.nextKeyframe)
        : list.frameTimes.end();
    gop.times.assign(first, last);
    // The keyframe is a frame of the list, or the list is not this track's.
    if (gop.times.empty() || gop.times.front() != gop.keyframe)
        return std::nullopt;
    return gop;
}

void KeyframeIndexManager::clear()
{
    {
        std::lock_guard guard(state_->lock);
        state_->index = std::make_shared<KeyframeList>();
        state_->isBuilt = false;
    }
    // Done after the state's lock is released: the actor may be in the middle of a long reading,
    // and queries would otherwise wait for it too.
    actor_.clear();
}

bool KeyframeIndexManager::isBuilt() const
{
    std::lock_guard guard(state_->lock);
    return state_->isBuilt;
}

// Counts a partial list as well, so a number above zero does not mean isBuilt.
std::size_t KeyframeIndexManager::count() const
{
    std::lock_guard guard(state_->lock);
    return state_->index->times.size();
}

void KeyframeIndexManager::waitForBuilds()
{
    // The empty block waits its turn behind the builds queued before it.
    buildQueue_->sync([] {});
}

void KeyframeIndexManager::setIndexForTesting(KeyframeList list)
{
    // Read before the list is moved. A list marked complete also makes later background builds
    // return without reading.
    const bool complete = list.complete;
    std::lock_guard guard(state_->lock);
    state_->index = std::make_shared<const KeyframeList>(std::move(list));
    state_->isBuilt = complete;
}

} // namespace LumivexFeature
