#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Foundation/MediaTime.h"

namespace platform {
class DispatchQueue;
class Logger;
}
namespace platform::media {
class Asset;
class AssetTrack;
}

namespace LumivexFeature {

const platform::Logger& keyframeLogger();

// The keyframe times of one video track as read from its compressed samples.
struct KeyframeList {
    std::vector<platform::MediaTime> times;  // in the order the samples came (decode order)
    // Highest presentation time read; the list is known to be complete up to it.
    platform::MediaTime readUpTo = platform::MediaTime::invalid;
    bool complete = false;  // the reader reached the end of the track
    // The presentation time of every sample read, ascending (the reading
    // visits each one anyway; a frame step then finds its GOP's frames
    // without reading the GOP again). Empty when not gathered.
    std::vector<platform::MediaTime> frameTimes;
};

// The frames of the GOP that holds a time, from a complete index.
struct IndexedGOP {
    platform::MediaTime keyframe;
    std::vector<platform::MediaTime> times;  // ascending, the keyframe first
    platform::MediaTime nextKeyframe = platform::MediaTime::invalid;  // invalid: the last GOP
};

// Reads every sample of the track (no decoding) and collects the sync ones.
// `cancelled` is checked between samples. Reports failures to the log and
// gives no value when reading could not start.
std::optional<KeyframeList> readKeyframes(const std::shared_ptr<const platform::media::Asset>& asset,
    const std::shared_ptr<platform::media::AssetTrack>& track, const std::atomic<bool>* cancelled = nullptr);

// The last time at or before `time` in an ascending list; none when there is none.
std::optional<platform::MediaTime> lastAtOrBefore(const std::vector<platform::MediaTime>& times,
    const platform::MediaTime& time);

// An index of its own, built and queried one operation at a time.
class KeyframeIndexActor {
public:
    bool hasIndex() const;
    int count() const;
    void build(const std::shared_ptr<const platform::media::Asset>& asset,
        const std::shared_ptr<platform::media::AssetTrack>& track);
    std::optional<platform::MediaTime> nearestKeyframeBefore(const platform::MediaTime& time) const;
    bool isNearKeyframe(const platform::MediaTime& time, double tolerance) const;
    void clear();
    std::vector<platform::MediaTime> snapshot() const;
    std::vector<platform::MediaTime> frameTimes() const;

private:
    mutable std::mutex operation_;  // held for a whole operation, build included
    std::vector<platform::MediaTime> index_;
    std::vector<platform::MediaTime> frameTimes_;
    platform::MediaTime readUpTo_ = platform::MediaTime::invalid;
    bool isBuilt_ = false;
};

// The keyframe index of the scrub decoder: built once in the background,
// queried by binary search on a snapshot from any thread.
class KeyframeIndexManager {
public:
    KeyframeIndexManager();
    ~KeyframeIndexManager();
    KeyframeIndexManager(const KeyframeIndexManager&) = delete;
    KeyframeIndexManager& operator=(const KeyframeIndexManager&) = delete;

    // Queues a build and returns at once. Nothing happens once a build has
    // read the whole track.
    void build(std::shared_ptr<const platform::media::Asset> asset, std::shared_ptr<platform::media::AssetTrack> track);
    // Builds in the actor copy and waits for it (call off the main thread);
    // the manager then answers from the actor's index.
    void buildAsync(const std::shared_ptr<const platform::media::Asset>& asset,
        const std::shared_ptr<platform::media::AssetTrack>& track);

    // The last keyframe at or before the time. A partial index (its reading
    // stopped early) answers only up to the last time it read.
    std::optional<platform::MediaTime> nearestKeyframeBefore(const platform::MediaTime& time) const;
    // The GOP whose keyframe is the last one at or before `time`, with every
    // frame time it shows; nothing until a complete index with frame times
    // exists.
    std::optional<IndexedGOP> gopAt(const platform::MediaTime& time) const;
    void clear();

    bool isBuilt() const;
    std::size_t count() const;
    // Waits until every queued build has run (tests, shutdown).
    void waitForBuilds();

    // Installs an index directly (tests and callers that already know it).
    void setIndexForTesting(KeyframeList list);

    struct State;

private:
    std::shared_ptr<State> state_;
    KeyframeIndexActor actor_;
    std::unique_ptr<platform::DispatchQueue> buildQueue_;
};

} // namespace LumivexFeature
