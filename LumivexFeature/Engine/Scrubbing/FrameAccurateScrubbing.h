#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "LumivexFeature/Engine/EngineScrubbing.h"
#include "LumivexFeature/Engine/Scrubbing/ScrubState.h"
#include "Platform/Foundation/DispatchQueue.h"

namespace LumivexFeature {

class PictureOrder;

// The engine's scrub machinery over ScrubState: media the platform reads are
// decoded from their nearest keyframe; FFmpeg-route media go through the same
// newest-request-wins pipeline with the FFmpeg decoder's seek and
// frame-at-time as the frame producer. Pictures reach the engine's render
// view on the main executor, turned upright by the engine's orientation.
class FrameAccurateScrubbing final : public EngineScrubbing,
                                     public std::enable_shared_from_this<FrameAccurateScrubbing> {
public:
    // Longest a frame step keeps its caller waiting; a slower frame is shown
    // when it is ready.
    static constexpr double stepWaitLimit = 0.3;
    // Presses waiting beyond this many are taken together, so a walk that
    // falls far behind a held key catches up instead of trailing it. Five
    // seconds of key repeat: a slow first step into a cold GOP, with the key
    // held all the while, still has every press shown one frame at a time.
    static constexpr std::size_t maxPendingSteps = 125;

    // The first steps of a walk back, while the refill behind them decodes
    // from the keyframe; fewer when the view's pictures are large.
    static constexpr std::size_t playedPicturesKept = 8;
    static constexpr std::size_t playedPicturesBytes = std::size_t(48) << 20;
    // Playing after a walk back goes on with the paused playback reader
    // through at most this many pictures the steps hold decoded between the
    // picture on screen and the reader's next (more: the readers are made
    // again at the picture on screen).
    static constexpr std::size_t heldRunPictures = 2 * playedPicturesKept;
    static constexpr std::size_t heldRunBytes = 2 * playedPicturesBytes;
    // Of those, how many a step back decodes again (one sample each, on an
    // intra-frame file) when the clean-up let them go.
    static constexpr std::size_t heldPicturesMadeAgain = 4;

    explicit FrameAccurateScrubbing(ScrubState::Dependencies dependencies = {});
    // Its engine is gone: the scrub and step decodes under way stop at their
    // next sample, and the state queue's work under way is waited for (a
    // bounded time); work that outlasts the wait holds the end of `main`
    // until it is over, so no decode outlives the application.
    ~FrameAccurateScrubbing() override;

    void scrubToTime(MediaPlayerEngine& engine, const platform::MediaTime& time, Completion completion) override;
    void scrubShowingFrame(MediaPlayerEngine& engine, const platform::MediaTime& time, FrameShown shown) override;
    void stepFrames(MediaPlayerEngine& engine, int count, StepShown shown) override;
    // Playback's last pictures are kept (as the view got them, at most
    // `playedPicturesKept` of them and `playedPicturesBytes` together) and
    // handed to the step decoder when playback pauses: the first steps back
    // then show them instead of decoding from the keyframe. Not on the FFmpeg
    // route, whose decoder keeps the pictures it made.
    void pictureShown(MediaPlayerEngine& engine, const std::shared_ptr<const platform::video::VideoImage>& image,
        const platform::MediaTime& time) override;
    void playbackPaused(MediaPlayerEngine& engine) override;
    void playbackStarting() override;
    void cleanup() override;
    void cancel() override;
    void buildKeyframeIndex(const platform::Url& url) override;
    void buildKeyframeIndexAsync(const platform::Url& url, double duration) override;
    SteppedFrame stepToFrame(MediaPlayerEngine& engine, const platform::MediaTime& time, LateStep late) override;
    void fullCleanup() override;
    void setLookaheadEnabled(bool enabled) override;
    std::string getLookaheadStats() const override;

    const std::shared_ptr<ScrubState>& state() const { return state_; }

private:
    // `shown` (when given) learns the time of the picture shown, by its
    // own time as the steps name pictures.
    void scrubWithFFmpeg(
        MediaPlayerEngine& engine, const platform::MediaTime& time, Completion completion, FrameShown shown = nullptr);
    void scrubPlatform(
        MediaPlayerEngine& engine, const platform::MediaTime& time, Completion completion, FrameShown shown);
    void dispatchStep(MediaPlayerEngine& engine);
    // Tells the decoder the size the engine's view shows pictures at.
    void noteDisplaySize(MediaPlayerEngine& engine);

    // The state queue when made here (a queue passed in is its giver's).
    std::shared_ptr<ScrubQueue> queue_;
    std::shared_ptr<ScrubState> state_;
    // Frame steps still to be shown (main thread only): steps asked while one
    // is being decoded wait their turn and count from where it lands, each
    // shown in turn, so a held key walks frame by frame instead of jumping
    // over the presses that came in during a slow step. Each press is told
    // once where it landed, so its caller knows when the walk is at rest.
    struct StepChain {
        std::deque<std::pair<int, StepShown>> pending;
        bool inFlight = false;
        platform::MediaTime base = platform::MediaTime::zero;
        // The presses the step under way carries.
        std::vector<StepShown> landing;
    };
    StepChain chain_;
    // The pictures playback showed last, oldest first (main thread and the
    // pausing thread).
    std::mutex playedLock_;
    std::deque<ScrubFrameDecoder::PlayedPicture> played_;
    std::size_t playedBytes_ = 0;
    // Which picture follows which on the FFmpeg route, as the steps found them
    // (shared with the step decodes on the state queue).
    std::shared_ptr<PictureOrder> pictureOrder_;
    // Loads the tracks for buildKeyframeIndex (made on first use). Declared
    // last: it is joined before the state goes.
    std::unique_ptr<platform::DispatchQueue> indexLoading_;
};

// Makes every new engine scrub and step through FrameAccurateScrubbing
// (called once at start-up). `dependencies` are for tests and benchmarks.
void installFrameAccurateScrubbing(ScrubState::Dependencies dependencies = {});

// The frame a step lands on, counted in frames rather than seconds so that
// repeated steps never drift: frame round(position × fps) moved by
// `direction` (±1), never before frame 0. The time is exact: in the frame
// rate's own time base (n/fps for whole rates, n·1001/(fps·1001) for the
// 1000/1001 rates), else to the nanosecond. Frame rates ≤ 0 or not finite
// count as 24.
platform::MediaTime stepTarget(double position, double fps, int direction);
// The same, `frames` frames away (negative: back), never before frame 0.
platform::MediaTime stepTargetBy(double position, double fps, std::int64_t frames);

// Seconds printed as the diagnostics print them: the shortest text that
// reads back as the same double, with ".0" on whole numbers ("0.0", "1.5").
std::string shortestDecimal(double value);

} // namespace LumivexFeature
