#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "LumivexFeature/Engine/Scrubbing/LookaheadCoordinator.h"
#include "LumivexFeature/Engine/Scrubbing/ScrubFrameDecoder.h"
#include "LumivexFeature/Engine/Scrubbing/ScrubImage.h"
#include "LumivexFeature/Engine/Scrubbing/VelocityTracker.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Foundation/Url.h"

namespace platform {
class Logger;
}
namespace platform::media {
class Asset;
class AssetTrack;
}

namespace LumivexFeature {

const platform::Logger& scrubbingLogger();

// The serial queue the scrub passes run on; a seam so tests can run the
// passes by hand.
class ScrubQueue {
public:
    using Block = std::function<void()>;
    virtual ~ScrubQueue() = default;
    virtual void async(Block block) = 0;
    virtual void asyncAfter(double seconds, Block block) = 0;
    // Runs the block on the queue after everything queued before it and waits.
    virtual void sync(const Block& block) = 0;
    virtual bool isCurrent() const = 0;
    // The work of its blocks is given up for good: the reading of media in
    // the one under way (and in those to come) ends at its next read.
    virtual void giveUp() {}

    // A dispatch queue with its own thread.
    static std::shared_ptr<ScrubQueue> makeDispatchQueue(std::string label);
};

// Turns a fast stream of scrub requests into frames: the newest request wins,
// one pass at a time on the state queue, a pass at most every 16 ms, frames
// delivered on the main executor in request order. Owns the decoder, its
// caches and the keyframe index between requests. The engine that owns it
// passes in what it needs of the engine (the media URL and duration); the
// picture orientation is the engine's to apply to the delivered image.
class ScrubState : public std::enable_shared_from_this<ScrubState> {
public:
    using Completion = std::function<void(ScrubImage)>;
    // A completion that is also told the presentation time of the frame the
    // picture shows (invalid when not known).
    using TimedCompletion = std::function<void(ScrubImage, platform::MediaTime)>;
    // Produces the picture for one time on the state queue (decoding by default).
    using FrameProducer = std::function<ScrubImage(
        const platform::MediaTime&, const std::shared_ptr<const platform::media::Asset>&, std::optional<double>)>;

    struct Dependencies {
        std::shared_ptr<ScrubQueue> queue;                 // default: "com.tarnholt.scrubbing.state"
        const platform::Clock* clock = nullptr;            // default: the steady clock
        platform::Executor* mainExecutor = nullptr;        // default: the main executor
        std::shared_ptr<ScrubMediaSource> media;           // default: the media framework
        FrameProducer producer;                            // default: the scrub decoder
        // Converts the delivered picture to BGRA on the state queue (off the
        // main thread) before delivery; tests with fake pictures turn it off.
        bool prepareForDisplay = true;
        // Makes the lookahead decoder once lookahead is configured (default:
        // over `media`).
        LookaheadCoordinator::DecoderFactory lookaheadDecoderFactory;

    private:
        friend class ScrubState;
        friend struct ScrubTestAccess;
        // Keeps decoding after a step was answered (ahead of a forward step,
        // behind a backward one); only tests that count the queue's blocks
        // turn it off.
        bool decodeAhead_ = true;
    };

    // A stepped picture and the presentation time of the frame it shows.
    struct StepFrame {
        ScrubImage image;
        platform::MediaTime frameTime = platform::MediaTime::invalid;
    };
    // Produces a stepped picture on the state queue.
    using StepBody = std::function<StepFrame(ScrubFrameDecoder&)>;

    static std::shared_ptr<ScrubState> make(Dependencies dependencies);
    static std::shared_ptr<ScrubState> make() { return make(Dependencies {}); }
    ~ScrubState();
    ScrubState(const ScrubState&) = delete;
    ScrubState& operator=(const ScrubState&) = delete;

    void scrubWithDebounce(const platform::MediaTime& time, const platform::Url& url, std::optional<double> duration,
        Completion completion);
    void scrubShowingFrame(const platform::MediaTime& time, const platform::Url& url, std::optional<double> duration,
        TimedCompletion completion);
    // The same pipeline for a source that is not read through an asset (the
    // FFmpeg route): `producer` makes the picture on the state queue.
    void scrubWithProducer(const platform::MediaTime& time, std::optional<double> duration, FrameProducer producer,
        Completion completion);
    // The largest picture the view shows unscaled (device pixels; 0 × 0:
    // unknown). Any thread; later decodes keep much larger pictures at it.
    void setDisplaySize(int width, int height);
    // Keeps the pictures playback showed last before it paused (oldest
    // first) for the steps that follow; returns at once, the decoder takes
    // them on the state queue.
    void keepPlayedPictures(std::vector<ScrubFrameDecoder::PlayedPicture> pictures, int sourceWidth,
        int sourceHeight, platform::MediaTime frameDuration);
    void cleanup();
    // The decoding ahead of the next step (a fill, the work between steps)
    // ends after the slice under way; the fill stays planned for the next
    // step to take up. Returns at once.
    void stopDecodingAhead();
    void fullCleanup();
    // The owner lets go: pending requests are dropped, and the decode under
    // way stops at its next sample. Returns at once; never waits for the queue.
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    // Runs `body` on the state queue after the work queued before it and
    // waits at most `maxWait` seconds. A step that took longer answers
    // nothing; when it finishes and no newer step was asked meanwhile, its
    // picture goes to `onLate` on the main executor. A step that had not
    // started when a newer one was asked and its caller gave up is skipped.
    StepFrame stepFrame(StepBody body, double maxWait, std::function<void(StepFrame)> onLate);
    // Runs `body` on the state queue after the work queued before it and
    // hands its frame (made ready for display) to `done` on the main
    // executor; never waits.
    void stepFrameAsync(StepBody body, std::function<void(StepFrame)> done);
    // Work for the time between steps: `slice` runs on the state queue once
    // after the work queued before it (the step just asked), then again
    // while it returns true and no newer step was asked; a step asked gives
    // way to nothing but the slice running.
    void runBetweenSteps(std::function<bool()> slice);
    ScrubImage generateFrameImmediately(const platform::MediaTime& time,
        const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration);
    void buildKeyframeIndex(std::shared_ptr<const platform::media::Asset> asset,
        std::shared_ptr<platform::media::AssetTrack> track);
    void buildKeyframeIndexAsync(const std::shared_ptr<const platform::media::Asset>& asset,
        const std::shared_ptr<platform::media::AssetTrack>& track);
    void configureLookahead(std::shared_ptr<const platform::media::Asset> asset,
        std::shared_ptr<platform::media::AssetTrack> track, double duration);
    void setLookaheadEnabled(bool enabled);
    std::string getLookaheadStats() const;
    std::shared_ptr<LookaheadCoordinator> lookaheadCoordinator() const;

    // Read-outs for the engine and tests.
    struct Snapshot {
        platform::MediaTime chaseTime;
        bool hasPendingAsset = false;
        bool hasPendingCompletion = false;
        std::optional<double> pendingDuration;
        bool isFrameGenerationScheduled = false;
        bool cleanupRequested = false;
        std::uint64_t frameSequenceNumber = 0;
        std::uint64_t lastDisplayedSequence = 0;
        double velocity = 0;
    };
    Snapshot snapshot() const;
    // Runs on the state queue and waits (not from the queue itself).
    void withDecoder(const std::function<void(ScrubFrameDecoder&)>& body);
    KeyframeIndexManager& keyframeIndexManager() { return decoder_.keyframeIndexManager(); }
    std::shared_ptr<const platform::media::Asset> getOrCreateAsset(const platform::Url& url);

private:
    explicit ScrubState(Dependencies dependencies);
    // Stores a request as the pending one and schedules a pass if none is.
    void submitRequest(const platform::MediaTime& time, std::shared_ptr<const platform::media::Asset> asset, FrameProducer producer,
        std::optional<double> duration, TimedCompletion completion);
    void processNextFrame(bool waited = false);
    void displayFrame(
        ScrubImage image, std::uint64_t sequenceNumber, TimedCompletion completion, platform::MediaTime frameTime);
    std::uint64_t nextFrameSequence();
    void resetScrubState();
    void runCleanupBlock();
    void updateLookahead(const platform::MediaTime& time);
    // After a step was answered: keeps the decoder's fill going, a slice at a
    // time, behind whatever is queued (state queue only).
    void scheduleFill();
    void runFill(std::uint64_t generation);
    void runBetween(std::uint64_t generation, std::function<bool()> slice, bool first);
    ScrubImage preloadedFrame(const platform::MediaTime& time, std::optional<double> duration);
    std::weak_ptr<ScrubState> weak() { return weak_from_this(); }

    Dependencies deps_;
    std::shared_ptr<ScrubQueue> queue_;
    const platform::Clock& clock_;
    platform::Executor& mainExecutor_;

    mutable std::mutex frameLock_;
    platform::MediaTime chaseTime_ = platform::MediaTime::zero;
    std::shared_ptr<const platform::media::Asset> pendingScrubAsset_;
    std::optional<double> pendingScrubDuration_;
    TimedCompletion pendingScrubCompletion_;
    FrameProducer pendingProducer_;
    std::uint64_t stepSequence_ = 0;
    bool isFrameGenerationScheduled_ = false;
    bool cleanupRequested_ = false;
    std::uint64_t frameSequenceNumber_ = 0;
    std::uint64_t lastDisplayedSequence_ = 0;
    double lastDisplayTime_ = 0;
    std::shared_ptr<platform::media::PixelBuffer> latestDecodedBuffer_;
    VelocityTracker velocityTracker_;

    std::atomic<bool> cancelled_ {false};
    std::atomic<std::uint64_t> displaySize_ {0};
    std::atomic<std::uint64_t> betweenGeneration_ {0}; // a newer step or slice chain ends the older chain

    // State queue only.
    std::uint64_t fillGeneration_ = 0;
    double lastFrameGenerationTime_ = 0;
    bool hasGeneratedFrame_ = false;
    ScrubFrameDecoder decoder_;

    // Written only by configureLookahead / setLookaheadEnabled / fullCleanup.
    mutable std::mutex lookaheadLock_;
    std::shared_ptr<LookaheadCoordinator> lookaheadCoordinator_;
    bool lookaheadEnabled_ = true;

    // Caller's thread (and fullCleanup while the caller waits).
    std::mutex assetLock_;
    std::shared_ptr<const platform::media::Asset> cachedAsset_;
    std::optional<platform::Url> cachedAssetURL_;
};

} // namespace LumivexFeature
