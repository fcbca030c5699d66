#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "LumivexFeature/Engine/Scrubbing/LookaheadDecoder.h"
#include "LumivexFeature/Engine/Scrubbing/ScrubFrameDecoder.h"
#include "LumivexFeature/Engine/Scrubbing/ScrubState.h"

namespace LumivexFeature {

// What the scrub tests read or drive inside the scrubbing classes; the
// classes name it as a friend and the player never uses it.
struct ScrubTestAccess {
    // Scrub state -------------------------------------------------------------------------

    // No decoding after a step was answered: the queue runs only the steps' own blocks.
    static ScrubState::Dependencies withoutDecodingAhead(ScrubState::Dependencies dependencies)
    {
        dependencies.decodeAhead_ = false;
        return dependencies;
    }

    // Decoder -------------------------------------------------------------------------------

    static const ScrubFrameDecoder::Counts& lastCounts(const ScrubFrameDecoder& d) { return d.lastCounts_; }
    static int currentMaxDecodeFrames(const ScrubFrameDecoder& d) { return d.currentMaxDecodeFrames_; }
    static int maxGOPCacheFrames(const ScrubFrameDecoder& d) { return d.maxGOPCacheFrames_; }
    static ScrubFrameDecoder::Rules rulesFor(const ScrubFrameDecoder& d, double velocity) { return d.rulesFor(velocity); }
    static int sampleLimit(const ScrubFrameDecoder& d, const ScrubFrameDecoder::Rules& rules, const platform::MediaTime& t)
    {
        return d.sampleLimit(rules, t);
    }
    static platform::MediaTime readerMaxReadPTS(const ScrubFrameDecoder& d) { return d.readerMaxReadPTS_; }
    static bool canReuseExistingReader(const ScrubFrameDecoder& d, const platform::MediaTime& t)
    {
        return d.canReuseExistingReader(t);
    }
    static std::pair<int, int> outputSizeFor(const ScrubFrameDecoder& d, int sourceWidth, int sourceHeight)
    {
        return d.outputSizeFor(sourceWidth, sourceHeight);
    }
    // The size decoded pictures are kept at now ((0, 0): their own size).
    static std::pair<int, int> outputSize(const ScrubFrameDecoder& d) { return {d.outputWidth_, d.outputHeight_}; }
    static const ScrubMemoryBudget& budget(const ScrubFrameDecoder& d) { return d.budget_; }
    static GOPCache& gopCache(ScrubFrameDecoder& d) { return d.gopCache_; }
    static GOPDecodeCache& gopDecodeCache(ScrubFrameDecoder& d) { return d.gopDecodeCache_; }
    static bool hasReader(const ScrubFrameDecoder& d) { return d.reader_ != nullptr; }
    // Where the last step stood and which way it went, as the caches keep it.
    static std::optional<GOPDecodeCache::Focus> focus(const ScrubFrameDecoder& d) { return d.focus_; }
    static bool hasSession(const ScrubFrameDecoder& d) { return d.session_ != nullptr; }
    // Leaves the decoder standing at no picture, as a refill's new reader does.
    static void resetReader(ScrubFrameDecoder& d) { d.resetReader(); }
    // Pictures the decoder's session has made (0 without one).
    static std::uint64_t picturesDecoded(const ScrubFrameDecoder& d)
    {
        return d.session_ ? d.session_->picturesDecoded() : 0;
    }
    static void cacheGOPDecodedFrame(ScrubFrameDecoder& d, const ScrubImage& image, const platform::MediaTime& time)
    {
        d.cacheGOPDecodedFrame(image, time);
    }
    static std::optional<GOPDecodeCache::Hit> getGOPCachedFrame(
        ScrubFrameDecoder& d, const platform::MediaTime& time, double windowMs)
    {
        return d.getGOPCachedFrame(time, windowMs);
    }

    // Lookahead -----------------------------------------------------------------------------

    static std::optional<double> currentPredictionTarget(const LookaheadDecoder& l)
    {
        std::lock_guard guard(l.lock_);
        return l.currentPredictionTarget_;
    }
    // Least recently used first.
    static std::vector<double> cacheOrder(const LookaheadDecoder& l)
    {
        std::lock_guard guard(l.lock_);
        return l.cacheAccessOrder_;
    }
    static std::size_t cacheBytes(const LookaheadDecoder& l)
    {
        std::lock_guard guard(l.lock_);
        return l.cacheBytes_;
    }
    static void setMaxBytes(LookaheadDecoder& l, std::size_t maxBytes)
    {
        std::lock_guard guard(l.lock_);
        l.maxBytes_ = maxBytes;
    }
    // Inserts a frame as a pass would.
    static void cacheFrame(LookaheadDecoder& l, ScrubImage image, double time) { l.cacheFrame(std::move(image), time); }
    // Waits until the passes queued so far have run (not from the decode queue).
    static void waitForPasses(LookaheadDecoder& l) { l.decodeQueue_.sync([] {}); }
};

} // namespace LumivexFeature
