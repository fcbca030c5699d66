#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "LumivexFeature/Engine/Scrubbing/GOPCache.h"
#include "LumivexFeature/Engine/Scrubbing/GOPDecodeCache.h"
#include "LumivexFeature/Engine/Scrubbing/KeyframeIndexManager.h"
#include "LumivexFeature/Engine/Scrubbing/ScrubImage.h"
#include "LumivexFeature/Engine/Scrubbing/ScrubMedia.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"

namespace platform::media {
class Asset;
}

namespace LumivexFeature {

// The decoding half of the scrub state: answers one requested time from the
// caches or by decoding forward from a keyframe. Used only on the scrubbing
// state queue, one call at a time.
class ScrubFrameDecoder {
public:
    // What the decoder reads of its owner's shared state (under the owner's lock).
    struct Context {
        std::function<platform::MediaTime()> chaseTime;
        std::function<double()> velocity;
        std::function<int()> direction;
        std::function<void(const std::shared_ptr<platform::media::PixelBuffer>&)> setLatestFrame;
        // True once the owner is gone or going: decoding stops at the next sample.
        std::function<bool()> cancelled;
        // The largest picture the view shows unscaled, in device pixels
        // (0 × 0: unknown); pictures much larger are kept at the view's size.
        std::function<std::pair<int, int>()> displaySize;
    };

    struct Rules {
        int skipInterval = 2;
        double skipZone = 0.2;
        int chaseCheckInterval = 20;
        double abortDistance = 5;
        bool fast = false;
    };

    struct Counts {
        long samples = 0;
        long skipped = 0;
        long fast = 0;
        long full = 0;
    };

    ScrubFrameDecoder(std::shared_ptr<ScrubMediaSource> media, Context context);

    ScrubImage generateScrubFrameInternal(platform::MediaTime time,
        const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration);
    ScrubImage generateFrameImmediatelyInternal(platform::MediaTime time,
        const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration);

    // A picture and the presentation time of the frame it shows.
    struct FrameAt {
        ScrubImage image;
        platform::MediaTime frameTime = platform::MediaTime::invalid;
    };
    // The frame `count` frames after (count > 0) or before (count < 0) the
    // frame on screen at `base` (the last frame whose time is not after it),
    // counting the frames the file holds, not a time grid; stops at the first
    // and the last frame. Nothing when the frames cannot be read or decoded.
    FrameAt stepFrames(const platform::MediaTime& base, int count,
        const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration);
    // The two halves of stepFrames(): which frame the step lands on (its
    // time and its GOP's keyframe), then its picture decoded.
    struct StepTarget {
        platform::MediaTime time;
        platform::MediaTime keyframe;
    };
    std::optional<StepTarget> stepTarget(const platform::MediaTime& base, int count,
        const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration);
    FrameAt decodeStepTarget(const StepTarget& target, int count,
        const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration);
    // Whether the picture at `target` is cached, or this decoder's reader
    // stands just before it: no decode from a keyframe is needed.
    bool reachesCheaply(const platform::MediaTime& target) const;
    // The cached picture of the frame at `time` (none unless it is known to
    // show that frame, or may: a picture of unknown frame at that time).
    std::shared_ptr<platform::media::PixelBuffer> cachedPicture(const platform::MediaTime& time) const;
    // The picture of the frame at `time` decoded again from its own sample,
    // when every sample of the file is a picture of its own (an intra-frame
    // codec: one sample to decode); none otherwise, or when it cannot be
    // decoded. Kept like the steps' own pictures.
    std::shared_ptr<platform::media::PixelBuffer> standAlonePicture(const platform::MediaTime& time,
        const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration);
    // A picture of the frame at `time` that a step showed from elsewhere (the
    // paused playback reader), kept among the step pictures like playback's
    // own, so a step back to it finds it.
    void keepSteppedPicture(const std::shared_ptr<platform::media::PixelBuffer>& picture,
        const platform::MediaTime& time);
    // The presentation time of the frame a picture handed out by this decoder
    // shows; invalid when it is not known.
    platform::MediaTime frameTimeOf(const ScrubImage& image) const;

    // A picture playback showed and the presentation time of its frame.
    struct PlayedPicture {
        std::shared_ptr<platform::media::PixelBuffer> picture;
        platform::MediaTime time = platform::MediaTime::invalid;
    };
    // Keeps the pictures playback showed last before it paused (oldest
    // first) among the step pictures, so that the first steps back from the
    // paused picture are answered from them, without a reader or a decode
    // from the keyframe; the refill behind them follows as behind any step
    // back. `sourceWidth` × `sourceHeight` is the source's picture size and
    // `frameDuration` its frame period (both for before the first decode).
    void keepPlayedPictures(const std::vector<PlayedPicture>& pictures, int sourceWidth, int sourceHeight,
        const platform::MediaTime& frameDuration);

    // Drops the reader and the last-decoded state (the session stays warm).
    void resetReader();
    // Drops every picture held (both caches, the last decoded picture), the
    // reader and the session with its decoding threads; the keyframe index
    // and the frame times read stay.
    void releaseMemory();
    // As releaseMemory(), but a decoder standing at a picture stays there:
    // its reader, its session, that picture and those decoded after it are
    // kept, so that the next step forward decodes on from it instead of
    // from the keyframe. Without such a position, releaseMemory(); but a
    // session of an intra-frame format stays, flushed (releaseAllButSession).
    void releaseAllButPosition();

    // Decoding that goes on after a frame step was answered, a slice at a
    // time: ahead of a forward step, so the following steps find their
    // pictures decoded (the GOP is decoded once, as one stream); or, when a
    // backward step nears the first picture still cached, the pictures
    // before it, from their keyframe.
    bool hasPendingFill() const { return fill_.active; }
    // Decodes toward the fill's goal for about `maxSeconds`; true while more
    // remains.
    bool continueFill(double maxSeconds);
    void cancelFill() { fill_ = Fill {}; }
    // How many pictures the GOP decode cache's byte budget holds.
    int budgetFrames() const;
    // How many pictures already passed a walk in `direction` keeps cached.
    int passedShare(int direction) const;
    // Drops the session, the pool and both GOP caches.
    void dropSession();

    KeyframeIndexManager& keyframeIndexManager() { return keyframeIndex_; }
    platform::MediaTime lastDecodedTime() const { return lastDecodedTime_; }

private:
    friend struct ScrubTestAccess;

    bool canReuseExistingReader(const platform::MediaTime& t) const;
    bool canReuseExistingReaderForStepping(const platform::MediaTime& t) const;
    void setupNewReader(const platform::MediaTime& t, const std::shared_ptr<const platform::media::Asset>& asset,
        std::optional<double> duration);
    ScrubImage decodeUntilTime(const platform::MediaTime& t);
    ScrubImage decodeExactFrame(const platform::MediaTime& t);
    // As releaseMemory(), but the session and its pool stay, holding no picture.
    void releaseAllButSession();
    bool ensureDecompressionSession(const std::shared_ptr<const platform::media::FormatDescription>& description);
    // The size decoded pictures are kept at for a picture of the source's
    // size: fitted into the view when that makes them much smaller, else
    // (0, 0), their own size.
    std::pair<int, int> outputSizeFor(int sourceWidth, int sourceHeight) const;

    Rules rulesFor(double velocity) const;
    int sampleLimit(const Rules& rules, const platform::MediaTime& t) const;
    // Half of the track's frame period in milliseconds (the fuzzy window of
    // the decode cache stays below it); 20 while unknown.
    double fuzzyWindowMs() const;

    void cacheGOPDecodedFrame(const ScrubImage& image, const platform::MediaTime& time);
    std::optional<GOPDecodeCache::Hit> getGOPCachedFrame(const platform::MediaTime& time, double windowMs);
    void clearGOPDecodeCache();

    // The presentation times of one GOP's frames, sorted, and the keyframe
    // that follows it (invalid at the end of the media).
    struct GOPFrames {
        platform::MediaTime keyframe;
        std::vector<platform::MediaTime> times;
        platform::MediaTime nextKeyframe = platform::MediaTime::invalid;
    };
    const GOPFrames* gopContaining(const platform::MediaTime& time,
        const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration);
    void recordFrameTime(const std::shared_ptr<platform::media::PixelBuffer>& buffer, const platform::MediaTime& pts);
    bool isNearKeyframe(const platform::MediaTime& time) const;
    bool withinHalfFrame(const platform::MediaTime& a, const platform::MediaTime& b) const;
    void ensurePixelBufferPool(int width, int height);
    // Follows the view's size: a new output size drops the pictures kept at
    // the old one and sizes the budget from the new one.
    void applyDisplaySize(bool force = false);
    void raiseMaxRead(const platform::MediaTime& pts);
    // A decoded picture with a time, at or past the floor, is recorded and
    // its time given back; any other is passed over.
    std::optional<platform::MediaTime> acceptDecoded(const ScrubVideoDecoder::Frame& frame);
    bool isCancelled() const { return context_.cancelled && context_.cancelled(); }
    // Plans the fill after a step answered `time` moving in `direction`.
    void planFill(const platform::MediaTime& time, int direction,
        const std::shared_ptr<const platform::media::Asset>& asset, std::optional<double> duration);
    platform::MediaTime framesFrom(const platform::MediaTime& time, double frames) const;
    // The earliest picture cached in an unbroken run of frames down from `time`.
    platform::MediaTime cachedFloorBelow(const platform::MediaTime& time) const;

    struct Fill {
        bool active = false;
        int direction = 0;
        bool newReader = false;  // start a reader for `from` (its keyframe) first
        platform::MediaTime from = platform::MediaTime::invalid;
        platform::MediaTime floor = platform::MediaTime::invalid;
        platform::MediaTime goal = platform::MediaTime::invalid;  // done once a picture at or past it is out
        std::shared_ptr<const platform::media::Asset> asset;
        std::optional<double> duration;
    };
    Fill fill_;
    // The pictures playback showed that the last pause left here: the next
    // pause's replace them, so pauses never add up to more than one set.
    // (Held weakly: the cache decides how long they live.)
    std::vector<std::pair<platform::MediaTime, std::weak_ptr<platform::media::PixelBuffer>>> played_;
    // Pictures before it are decoded for reference only (no output, not
    // cached); invalid: every picture is wanted.
    platform::MediaTime floor_ = platform::MediaTime::invalid;
    // A new reader's step sets the floor, in this direction, once the
    // session tells the size its pictures are kept at (0: none to set).
    int floorDirection_ = 0;
    // Where a frame step stands and which way it moves: the caches keep the
    // pictures around it.
    std::optional<GOPDecodeCache::Focus> focus_;
    // The direction of the step being decoded (0: judge by the time).
    int stepDirection_ = 0;
    ScrubMemoryBudget budget_ = ScrubMemoryBudget::forPicture(1920, 1080);
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    int outputWidth_ = 0;
    int outputHeight_ = 0;
    std::size_t pictureBytes_ = 0;

    std::shared_ptr<ScrubMediaSource> media_;
    Context context_;

    std::unique_ptr<ScrubVideoDecoder> session_;
    std::shared_ptr<const platform::media::FormatDescription> scrubFormatDescription_;
    std::unique_ptr<ScrubSampleReader> reader_;
    platform::MediaTime readerStart_ = platform::MediaTime::zero;
    platform::MediaTime frameDuration_ = platform::MediaTime::invalid;
    platform::MediaTime lastDecodedTime_ = platform::MediaTime::zero;
    ScrubImage lastDecodedImage_;
    platform::MediaTime readerMaxReadPTS_ = platform::MediaTime::zero;
    std::shared_ptr<platform::media::PixelBufferPool> pixelBufferPool_;
    int poolWidth_ = 0;
    int poolHeight_ = 0;
    int currentMaxDecodeFrames_ = 90;
    KeyframeIndexManager keyframeIndex_;
    GOPCache gopCache_ {30};
    GOPDecodeCache gopDecodeCache_;
    platform::MediaTime currentGOPStartTime_ = platform::MediaTime::invalid;
    platform::MediaTime currentGOPEndTime_ = platform::MediaTime::invalid;
    int maxGOPCacheFrames_ = 300;
    Counts lastCounts_;
    // Where the current reader's first sample lay (its keyframe).
    platform::MediaTime firstSampleTime_ = platform::MediaTime::invalid;
    // A keyframe known to lie at or before the next new reader's target.
    std::optional<platform::MediaTime> keyframeHint_;
    // Frame times of the GOPs read for steps, by keyframe.
    std::map<platform::MediaTime, GOPFrames> gopFrames_;
    // Which frame each picture handed out shows, by its pixel buffer.
    struct TimedBuffer {
        std::weak_ptr<platform::media::PixelBuffer> buffer;
        platform::MediaTime time;
    };
    std::map<const platform::media::PixelBuffer*, TimedBuffer> frameTimes_;
};

} // namespace LumivexFeature
