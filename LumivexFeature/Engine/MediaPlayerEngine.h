#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LumivexFeature/Engine/AudioMeterData.h"
#include "LumivexFeature/Engine/AudioMeterState.h"
#include "LumivexFeature/Engine/EngineConfiguration.h"
#include "LumivexFeature/Engine/FFmpegRoute.h"
#include "LumivexFeature/Engine/MediaPlayerEngineDelegate.h"
#include "LumivexFeature/Engine/RenderView.h"
#include "LumivexFeature/Engine/EngineScrubbing.h"
#include "LumivexFeature/Engine/VideoPath.h"
#include "Platform/Audio/AudioEngine.h"
#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/AudioPlayerNode.h"
#include "Platform/Audio/AudioUnitTimePitch.h"
#include "Platform/Audio/PCMBuffer.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Foundation/Url.h"
#include "Platform/Media/AssetReader.h"
#include "Platform/Media/AssetReaderAudioMixOutput.h"
#include "Platform/Media/AssetTrack.h"
#include "Platform/Media/FormatDescription.h"
#include "Platform/Video/DisplayLink.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "QVRMediaHolder/Core/MediaLocator.h"

namespace LumivexFeature {

// Where an engine runs its main-thread hand-overs, which clock it reads for
// the audio-only position, and which audio output its graph plays on. The
// executor and clock must outlive the engine (queued work may hold it a
// little longer than its owner does).
struct EngineEnvironment {
    platform::Executor* mainExecutor = nullptr;  // platform::mainExecutor() when absent
    const platform::Clock* hostClock = nullptr;  // the steady clock when absent
    std::function<std::shared_ptr<platform::audio::AudioOutput>()> audioOutputFactory;  // default output when empty
};

// Plays one media item: video through the video path, audio through an audio
// graph fed from an asset reader, with transport, position and the reader
// generation that keeps work of an old position from landing.
//
// Owned by std::shared_ptr (use the make functions); every callback and
// queued block holds it weakly. play(), prepareForPlaybackAfterScrub(),
// displayFirstFrame() and the accessors are for the main thread.
//
// Transport requests (play, pause, the pause for scrubbing, seek, the
// preparation after a scrub and stop) form one sequence per engine: each runs after
// the one requested before it has finished, so the last request always
// decides the engine's state. All of them run on the engine's transport
// thread and return at once: nothing that seeks, reads or decodes blocks
// the caller. Completions come on the main executor.
class MediaPlayerEngine final : public std::enable_shared_from_this<MediaPlayerEngine> {
public:
    using Completion = std::function<void()>;

    // Engine for an item the media framework can read. Blocks (resolution,
    // set-up): call it off the main thread. Throws what fails.
    static std::shared_ptr<MediaPlayerEngine> make(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder,
                                                   const EngineConfiguration& configuration,
                                                   EngineEnvironment environment = {});
    // Engine for a file that needs the native decoding core. Throws what
    // fails (MediaError::engineCreationFailed when no FFmpeg route exists).
    static std::shared_ptr<MediaPlayerEngine> makeWithFFmpeg(const platform::Url& url,
                                                             const EngineConfiguration& configuration,
                                                             EngineEnvironment environment = {});

    ~MediaPlayerEngine();
    MediaPlayerEngine(const MediaPlayerEngine&) = delete;
    MediaPlayerEngine& operator=(const MediaPlayerEngine&) = delete;

    // Transport.
    void play(Completion completion = {});
    void pause(Completion completion = {});
    void pauseForScrubbing(Completion completion = {});
    // While paused, the latest picture at or before the new position is
    // shown and the position, the target, reported to the delegate. A seek
    // still waiting for its turn when a later one is asked for is left out
    // (its completion still comes): the engine goes to the last target only.
    void seek(double seconds, Completion completion = {});
    // Also safe while playing (a request that overtook the pause for the
    // scrub): then it repositions as a seek does and playback goes on.
    void prepareForPlaybackAfterScrub(double seconds, Completion completion = {});
    // `completion` runs on the main executor once every transport request
    // made before this call has finished.
    void whenTransportDone(Completion completion);
    // Ends playback for good. At once, the engine stops taking requests and
    // its sound and display link stop; the rest of the teardown takes its
    // turn after the request being carried out, undoing what that started.
    void stop();
    void displayFirstFrame();
    // `shown` runs on the main executor once the first picture is on the
    // render view (or could not be made), at once for media without pictures.
    void whenFirstPictureShown(Completion shown);
    void scrubToTime(const platform::MediaTime& time, EngineScrubbing::Completion completion);

    double currentTime() const;
    double duration() const;
    // The length of one loop pass: to the end of the file, the later of its
    // tracks (the time range's end, else the duration), in seconds.
    double passLength() const;
    // One frame of a stream of `framesPerSecond` (30 when unknown), as exact
    // as the rate: whole and n*1000/1001 rates exactly, others to the
    // nanosecond. The frame clock of media without sound runs from it.
    static platform::MediaTime frameDurationForRate(double framesPerSecond);

    // Frame-accurate stepping and scrub machinery (main thread).
    // Shows the frame at `time` exactly; true when one was shown. Bounded:
    // never blocks the caller for long.
    bool stepToFrame(const platform::MediaTime& time);
    bool stepToFrame(double seconds);
    // Moves `count` frames from the frame on screen (or from where steps
    // still on their way land); returns at once, `shown` gets the time of
    // the frame put on screen, or nothing when the step failed.
    void stepFrames(int count, EngineScrubbing::StepShown shown);
    // A scrub request whose `shown` gets the time of the frame put on screen.
    void scrubShowingFrame(const platform::MediaTime& time, EngineScrubbing::FrameShown shown);
    // Starts building the keyframe index in the background; returns at once.
    void buildKeyframeIndex();
    // Builds the keyframe index and configures the lookahead; returns when
    // built (blocks: off the main thread). Nothing in the player calls it.
    void buildKeyframeIndexAsync();
    void cleanupScrubbing();
    // While paused, lets the readers made for playing go: their decoder keeps
    // several full-size pictures (some 220 MB at 4K), and a frame step or a
    // scrub moves the picture away from where they stand anyway. Playing
    // makes them again at the frame on screen. Returns at once.
    void releasePausedReaders();
    // While paused, for a step forward from the picture on screen at `from`:
    // the picture at `target` taken from the paused playback reader when that
    // stands at `from` (where the pause, or the steps before, left it), so
    // that the step decodes only the pictures between the two instead of
    // the whole GOP from its keyframe. The readers then no longer stand where
    // the pause left them: playing makes them again. None otherwise (the
    // step decodes its picture itself). Any thread but the transport's.
    std::shared_ptr<platform::media::PixelBuffer> takePausedPicture(const platform::MediaTime& from,
                                                                    const platform::MediaTime& target);
    // While paused, for a step back that lands on the picture at `at`, the
    // file's next picture being the one at `next`: when the paused playback
    // reader's next picture is that one (the step moved one picture back
    // from where the pause, a paused seek or a step forward left it), the
    // reader is kept, so that playing from the step's picture goes on with
    // it instead of decoding the GOP from its keyframe again; true then.
    // With `held` (the pictures of every frame from the one after `at` up to
    // `next`, oldest first, that the steps hold decoded), the reader's next
    // picture is `next` further on: playing shows those first and goes on
    // with the reader. False, and nothing changed, otherwise (the caller
    // lets it go). Any thread but the transport's.
    bool keepPausedReaderBefore(const platform::MediaTime& at, const platform::MediaTime& next,
                                std::vector<VideoPath::HeldPicture> held = {});
    // While paused: the time of the picture the paused playback reader hands
    // out next; none when it is not known (no such reader, or playing).
    std::optional<platform::MediaTime> pausedReaderNextPicture() const;
    // Whether readers for playing the video are held (read-out).
    bool holdsVideoReader() const;
    void fullCleanupScrubbing();
    void setLookaheadEnabled(bool enabled);
    std::string getLookaheadStats();
    // The picture turned upright by the inverse of the track's preferred
    // transform, its extent moved back to the origin.
    std::shared_ptr<const platform::video::VideoImage> applyOrientationTransform(
        std::shared_ptr<const platform::video::VideoImage> image) const;

    // Audio meters (tap on the main mixer).
    bool isAudioMeteringEnabled() const;
    // Throws AudioMeterError.
    void installAudioMeterTap(std::uint32_t bufferSize);
    void removeAudioMeterTap();
    void resetPeakHold();
    void resetClipCount();
    void resetMeterState();
    QVRAudioMeter::MeterMode meterMode() const;
    void setMeterMode(QVRAudioMeter::MeterMode mode);
    QVRAudioMeter::MeterScale meterScale() const;
    void setMeterScale(QVRAudioMeter::MeterScale scale);
    std::shared_ptr<QVRAudioMeter::AudioMeterProcessor> audioMeterProcessor() const;
    // Throws the AudioMeterError an installation now would meet (a tap that
    // is installed already is not checked).
    void validateAudioMetering() const;
    bool isAudioMeteringReady() const;
    // Removes and reinstalls the tap; false (and the professional meter
    // delegate told) when that fails.
    bool recoverAudioMetering(std::uint32_t bufferSize);

    // FFmpeg route.
    std::optional<ZOZEZizaz::FFmpegMediaInfo> ffmpegMediaInfo() const;
    bool ffmpegHasAudio() const;

    bool isPlaying() const;
    void setIsPlaying(bool value);
    bool isLooping() const;
    void setIsLooping(bool value);
    float volume() const;
    void setVolume(float value);

    std::shared_ptr<MediaPlayerEngineDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<MediaPlayerEngineDelegate>& delegate);
    std::shared_ptr<RenderView> metalView() const;
    void setMetalView(const std::shared_ptr<RenderView>& view);
    std::shared_ptr<AudioMeterDelegate> audioMeterDelegate() const;
    void setAudioMeterDelegate(const std::shared_ptr<AudioMeterDelegate>& delegate);
    std::shared_ptr<DozAudioMeterDelegate> dozAudioMeterDelegate() const;
    void setDozAudioMeterDelegate(const std::shared_ptr<DozAudioMeterDelegate>& delegate);

    const std::shared_ptr<const QVRMediaHolder::MediaHolder>& holder() const { return holder_; }
    const EngineConfiguration& configuration() const { return configuration_; }
    const std::optional<platform::Url>& resolvedURL() const { return resolvedURL_; }
    platform::Executor& mainExecutor() const { return *mainExecutor_; }
    const std::shared_ptr<EngineScrubbing>& scrubState();
    FFmpegRoute* ffmpegState() const { return ffmpegState_.get(); }
    bool isFFmpegActive() const { return ffmpegState_ && ffmpegState_->isActive(); }

    // State shared with the video path, the FFmpeg route and scrubbing.
    bool isActive() const;
    std::int64_t readerGeneration() const;
    // The generation a picture taken for `generation` is drawn as, or none
    // when it is no longer drawn (a pause, seek or stop moved on since): the
    // current run's pictures, and the last ones of the pass a loop restart
    // followed on from, still on their way to the main thread (they count as
    // the new run's).
    std::optional<std::int64_t> drawingGeneration(std::int64_t generation) const;
    std::int64_t advanceReaderGeneration();
    std::optional<platform::MediaTimeRange> timeRange() const;
    void setTimeRange(const std::optional<platform::MediaTimeRange>& range);
    // Where the video's first picture lies on the engine's clock: its
    // pictures' frame grid runs from there (0 on the FFmpeg route, whose
    // times start at the first picture, and without video).
    double firstPictureTime() const;
    void setFirstPictureTime(const platform::MediaTime& time);
    // Where the video's last picture ends on the platform route (its track's
    // end), which lies before the media's end when the sound goes on longer.
    void setPicturesEnd(const platform::MediaTime& time);
    platform::MediaTime frameDuration() const;
    void setFrameDuration(const platform::MediaTime& duration);
    // The stream's stated rate as a duration (its average spacing), where the
    // frame duration is its shortest gap between two pictures: pictures timed
    // off their slots make that gap shorter than a frame. Zero when unknown.
    platform::MediaTime nominalFrameDuration() const;
    void setNominalFrameDuration(const platform::MediaTime& duration);
    platform::MediaTime lastVideoTimestamp() const;
    void setLastVideoTimestamp(const platform::MediaTime& time);
    // A frame step put the picture at `time` on screen: it becomes the
    // position, and when it is another picture than the one playing ended
    // on, the next play goes on from it instead of starting again.
    void setSteppedPosition(const platform::MediaTime& time);
    platform::MediaTime readerStartTime() const;
    // The position the current (or last) run of playback started from.
    platform::MediaTime runStartPosition() const;
    // The one clock picture and sound share while sound plays: the media
    // time heard now, from the audio output's played position, counted on
    // from where this play started (past a loop point it goes on growing).
    // Nothing while no sound plays.
    std::optional<double> audioClockTime() const;
    // The sound's player ran out of buffers at its latest render (its data
    // ended, or reading cannot keep up), as opposed to a device that stalls.
    bool isAudioStarved() const;
    // Changes with every start of playback (a new origin of that clock).
    std::int64_t playbackEpoch() const { return playbackEpoch_.load(); }
    // A pause has stopped the run at its call and the rest of it (on the
    // transport thread) has not run yet: the frame clock takes no picture.
    bool isHalted() const { return halted_.load(); }
    const std::shared_ptr<platform::video::DisplayLink>& displayLink() const { return displayLink_; }
    void setDisplayLink(std::shared_ptr<platform::video::DisplayLink> link) { displayLink_ = std::move(link); }
    platform::Size cachedNaturalSize() const { return cachedNaturalSize_; }
    void setCachedNaturalSize(const platform::Size& size) { cachedNaturalSize_ = size; }
    platform::AffineTransform cachedPreferredTransform() const { return cachedPreferredTransform_; }
    void setCachedPreferredTransform(const platform::AffineTransform& t) { cachedPreferredTransform_ = t; }
    platform::MediaTime cachedAssetDuration() const { return cachedAssetDuration_; }
    void setCachedAssetDuration(const platform::MediaTime& d) { cachedAssetDuration_ = d; }
    // The video path's end of data with looping off, or of a reader that
    // failed, from the display-link thread: stops the link and reading, and
    // reports the end (or why reading stopped) once.
    void videoDidReachEnd(std::int64_t generation);
    // Whether a pass whose reader has given its last sample goes round again:
    // looping is on and the reader did not fail short of the file's end. A
    // reader that failed is told as with looping off; a file cut short under
    // the player has merely ended where its data now ends, and loops.
    bool loopsAfter(const platform::media::AssetReader& reader) const;
    // The video path drew the frame of `time`, taken in `generation`, on the
    // main thread. A pause then keeps the position of the frame on screen,
    // not of one taken but dropped.
    void frameWasDisplayed(std::int64_t generation, const platform::MediaTime& time);

    // The audio graph (absent for items without audio).
    const std::shared_ptr<platform::audio::AudioEngine>& audioEngine() const { return audioEngine_; }
    const std::shared_ptr<platform::audio::AudioPlayerNode>& playerNode() const { return playerNode_; }
    const std::shared_ptr<platform::audio::AudioUnitTimePitch>& timePitchNode() const { return timePitchNode_; }
    const std::optional<platform::audio::AudioFormat>& processingFormat() const { return processingFormat_; }
    std::int64_t scheduledBufferCount() const { return scheduledBufferCount_.load(); }
    static constexpr std::int64_t targetScheduledBuffers = 12;
    // The text of a seek to where a file cut short under the player no longer
    // holds anything ("Seek failed: " comes before it in the window).
    static constexpr std::string_view shorterThanOpenedText = "The file is shorter than when it was opened";
    platform::DispatchQueue& bufferSchedulingQueue() { return bufferSchedulingQueue_; }
    platform::DispatchQueue& readerIOQueue() { return readerIOQueue_; }
    double audioLoopOffset() const;

    // Audio operations (also used by the FFmpeg route).
    void setupAudioPlayback(const platform::Url& url);
    // Lets go of what setupAudioPlayback made (reader, graph, format).
    void releaseAudioPlayback();
    void createAudioReader(const platform::Url& url, const platform::MediaTime& startTime);
    void startAudioEngine();
    void fadeOutAudio();
    void restoreAudioVolume();
    void markNeedsFadeIn() { needsFadeIn_.store(true); }
    bool needsFadeIn() const { return needsFadeIn_.load(); }
    // Clears the fade-in mark; true when it was set.
    bool takeNeedsFadeIn() { return needsFadeIn_.exchange(false); }
    void preScheduleInitialBuffers();
    std::shared_ptr<platform::audio::PCMBuffer> readNextPCMBuffer(std::int64_t expectedGeneration);
    void maintainBufferQueue();
    // Schedules a buffer of generation `generation` with the engine's
    // completion handling (count, refill, end of an audio-only item).
    void scheduleBuffer(std::shared_ptr<platform::audio::PCMBuffer> buffer, std::int64_t generation);
    // Hands a buffer read for `generation` to the player node, counted as
    // scheduled and in the node's run; `consumed` runs once it was played
    // (or emptied out). A buffer of a generation that has ended (read before
    // a seek, pause or stop) is dropped: false, as when the node refuses it.
    bool queueOnPlayerNode(std::shared_ptr<platform::audio::PCMBuffer> buffer, std::int64_t generation,
                           std::function<void()> consumed);
    static void applyFadeInToBuffer(platform::audio::PCMBuffer& buffer);
    // The stepped fade from `volume` to 0: ten steps, then 0 (sleeping one
    // step between the ten).
    static void fadeOutSteps(float volume, const std::function<void(float)>& setVolume,
                             const std::function<void()>& sleepStep);

private:
    struct PrivateTag {};
    // The FFmpeg route feeds the engine's audio graph and clock.
    friend class FFmpegEngineState;

public:
    MediaPlayerEngine(PrivateTag, std::shared_ptr<const QVRMediaHolder::MediaHolder> holder,
                      const EngineConfiguration& configuration, EngineEnvironment environment);

private:
    // Frames handed to the player node and not yet consumed, for one run of
    // the node (a new run starts whenever the node is stopped).
    struct PlayerRun {
        std::atomic<std::int64_t> frames {0};
    };
    // How much sound one reader's pass has given: where it started and the
    // frames read since (silence made up after its data included).
    struct SoundPass {
        explicit SoundPass(double from) : start(from) {}
        const double start;
        std::atomic<std::int64_t> frames {0};
    };
    struct AudioReaderPair {
        std::shared_ptr<platform::media::AssetReader> reader;
        std::shared_ptr<platform::media::AssetReaderAudioMixOutput> output;
        std::shared_ptr<SoundPass> pass;
    };

    bool isVideoMedia() const;
    bool isAudioOnlyPosition() const;
    // The playback clock of the run under way: the sound's played position
    // while sound plays, else the steady clock from where the run started;
    // nothing between runs.
    struct RunClock {
        double time = 0;
        bool fromSound = false;
    };
    std::optional<RunClock> runClock() const;
    // How far past a picture's time a position still lands on the picture:
    // one frame, at most a second (pictures rarer than one a second).
    double pictureReach() const;
    // Whether `position` lies that far or further past `picture`.
    bool isFarPast(const platform::MediaTime& position, const platform::MediaTime& picture) const;
    // Where a pause of video leaves the position, once the frame clock has
    // stopped and the position names the picture on screen: `clock` (the
    // run's clock as the pause began) when it lies past that picture's own
    // frame and the file holds no picture between the two, so that a pause
    // between pictures far apart keeps the time reached while pictures that
    // are only late (decoding behind the clock) keep the picture's.
    // `taken` is the last picture the frame clock took.
    // `next` is the picture read ahead and not yet due as the pause began.
    void keepClockPosition(const RunClock& clock, const platform::MediaTime& taken,
                           std::optional<platform::MediaTime> next);
    void setActive(bool value);
    std::uint64_t hostTimeNow() const;
    void resetClock(const platform::MediaTime& t);
    platform::MediaTime clampPlatform(const platform::MediaTime& target) const;
    // clampPlatform() for a seek that shows its picture paused: where the
    // sound goes on after the last picture, a target past the pictures is
    // held back into the last picture's own frame, so that it is the picture
    // shown and the position names it.
    platform::MediaTime clampPausedPlatform(const platform::MediaTime& target) const;
    // How far before the end a seek lands at most: 0.1 s, but no more than
    // half a frame of a video, so that a seek past the end lands on the last
    // picture (at 25 fps 0.1 s lies two and a half frames before the end).
    platform::MediaTime nearEndMargin() const;
    platform::MediaTime clampFFmpeg(const platform::MediaTime& target) const;
    void captureAudioOnlyPosition();
    void stopPlaybackInternal();
    void recreateReaders(const platform::MediaTime& startTime, const platform::Url& url);
    // Forgets the step back the paused reader was kept for, with the
    // pictures held for playing on from it.
    void letGoOfHeldPictures();
    // While paused: when the video reader stands at the picture at `at` (the
    // steps or a paused seek left it there), or its next picture is the one
    // after `at` (a step back left `at` on screen), it is kept and the
    // sound's reader made there; false, and nothing changed, otherwise.
    bool keepReaderAtSteppedPicture(const platform::MediaTime& at);
    void waitForDisplayLinkDrain();
    // Runs `work` on the main executor and returns once it has run (not for
    // the main thread).
    void runOnMainThreadAndWait(platform::Executor::Work work);
    // The main thread's half of showing a picture of the transport's: puts
    // `image` (if any) on the render view and reports `position` (by
    // default `shown`, the picture's time), unless the engine is gone or a
    // newer request moved on from `generation`.
    platform::Executor::Work pictureHandOver(std::shared_ptr<const platform::video::VideoImage> image,
                                             std::int64_t generation, const platform::MediaTime& shown,
                                             std::optional<platform::MediaTime> position = std::nullopt);
    // After a seek while playing, on the transport thread, on both roads:
    // the first picture of the new position (the platform route's reader
    // decodes it first; the FFmpeg route's seek landed on it) is converted
    // to BGRA here, and the main thread puts it on the render view and
    // reports its time; returns once it has, so that the sound of the new
    // position starts only then. Returns as well without a picture or a
    // render view, or when the main thread finds the engine gone or a newer
    // request moved on (nothing is shown or reported then).
    void showSeekPictureAndWait();
    // On the FFmpeg route, on the transport thread, before the sound (the
    // clock) starts: waits until the first pictures are decoded ahead, the
    // engine is stopped, or `prerollWaitMs` of the engine's clock pass.
    void waitForPicturesAhead();
    void stopPlayerNode();
    // Starts playing unless a pause was asked for after `pausesBefore` (the
    // count of pauses asked for when this play, or the seek resuming
    // playback, was asked for): false then, and nothing was started.
    bool playInternal(bool resuming, std::uint64_t pausesBefore);
    // What a pause stopped at its call, for the rest of it.
    struct Halt {
        std::int64_t runGeneration = 0;
        std::optional<RunClock> clock;
        std::optional<platform::MediaTime> next;
    };
    // The part of a pause that cannot wait for the request under way (a
    // play, a seek, a read of the file, a picture being decoded): on the
    // caller's thread, at once, the sound stops and the frame clock takes
    // no more pictures, so that the picture on screen stays there. The rest
    // of the pause takes its turn on the transport thread.
    void haltNow(bool forScrubbing);
    using TransportWork = std::function<void(const std::shared_ptr<MediaPlayerEngine>&)>;
    struct TransportSequence;
    // Queues `work` behind the transport requests made before it, on the
    // transport thread.
    void runTransport(TransportWork work, Completion completion);
    void pauseNow(bool forScrubbing);
    void seekNow(double seconds, std::uint64_t pausesBefore);
    // Logs and reports a seek that failed; playback is stopped.
    void failSeek(bool wasPlaying, const std::exception_ptr& failure);
    // Whether the file held open since the load is now shorter than it was.
    bool fileCutShort() const;
    void prepareNow(double seconds, std::uint64_t pausesBefore);
    // After a seek while paused, or a scrub's end: shows the frame at the
    // new position and reports its time (media without pictures: the
    // position).
    // Where no picture decodes at the position (past the last one of a file
    // that claims more than it holds), the engine goes back to `onScreen`,
    // the frame still on screen, and names it.
    // With `keepPosition` (a seek), a position past the picture's own frame
    // stays `position` and is what is reported, the picture being the
    // latest one at or before it.
    void presentPausedPosition(const platform::MediaTime& position,
                               std::optional<platform::MediaTime> onScreen = std::nullopt, bool keepPosition = false);
    // After a seek: plays on from `position` when the engine was playing,
    // else shows it.
    void resumeOrPresent(bool wasPlaying, std::uint64_t pausesBefore, const platform::MediaTime& position,
                         std::optional<platform::MediaTime> onScreen = std::nullopt);
    // The position of the frame on screen, once the frame clock has stopped
    // and the hand-overs queued before have run.
    void keepDisplayedPosition(std::int64_t runGeneration);
    void report(const MediaError& error);
    // On the main thread: whether the end of the run of `generation` is
    // still to be told (that run is current and nothing told its end yet);
    // from now on it counts as told.
    bool claimEndReport(std::int64_t generation);
    void reportEnd(std::int64_t generation);
    // Reading stopped short of the end (the data cannot be read on): the
    // sound stops with the picture, the delegate is told why, and playing
    // again starts from the beginning, as after the end.
    void reportReadingFailure(std::int64_t generation, const platform::PlatformError& failure);
    void handleAudioLoopPoint(std::int64_t capturedGeneration);
    // While a video loops, a pass of the sound lasts to the end of the file:
    // sound that ends before the picture is followed by silence until then,
    // so that the next pass of both starts at one time and the clock the
    // picture follows moves on by one pass length per pass. The next piece
    // of that silence for a pass whose sound started on the clock at `start`
    // and has given `frames` frames so far (at most 0.1 s), or none once the
    // pass is full.
    std::shared_ptr<platform::audio::PCMBuffer> silenceToPassEnd(double start, std::int64_t frames,
                                                                 const platform::audio::AudioFormat& format) const;
    void notifyDelegateOfError(const AudioMeterError& error);
    void setupAudioEngine();
    AudioReaderPair currentAudioReader() const;
    void clearAudioReader(bool cancel);
    std::shared_ptr<PlayerRun> currentRun() const;
    void startNewRun();

    // Locks and constant parts.
    mutable std::mutex stateLock_;
    mutable std::mutex internalStateLock_;
    const std::shared_ptr<const QVRMediaHolder::MediaHolder> holder_;
    std::weak_ptr<MediaPlayerEngineDelegate> delegate_;
    std::weak_ptr<RenderView> metalView_;
    mutable std::mutex referencesMutex_;  // the weak references above
    // The meter tap's state, with the meter delegates.
    const std::shared_ptr<AudioMeterState> meterState_ = std::make_shared<AudioMeterState>();

    bool isPlaying_ = false;   // stateLock_
    bool isLooping_ = false;   // stateLock_
    float volume_ = 1.0f;      // stateLock_
    bool isActive_ = true;     // internalStateLock_
    std::atomic<bool> tornDown_ {false};  // stopPlaybackInternal() ran
    std::int64_t readerGeneration_ = 0;  // internalStateLock_
    // The generation a loop restart followed on from, and the one it started
    // (internalStateLock_; -1: none).
    std::int64_t loopFollowedFrom_ = -1;
    std::int64_t loopFollowedInto_ = -1;

    std::shared_ptr<platform::video::DisplayLink> displayLink_;
    platform::MediaTime frameDuration_ = platform::MediaTime::zero;
    platform::MediaTime nominalFrameDuration_ = platform::MediaTime::zero;  // positionMutex_
    std::shared_ptr<VideoPath> videoPath_;  // video reader, output, frame clock
    std::optional<platform::MediaTimeRange> timeRange_;
    platform::MediaTime firstPictureTime_ = platform::MediaTime::zero;  // positionMutex_
    platform::MediaTime picturesEnd_ = platform::MediaTime::invalid;  // positionMutex_
    platform::Size cachedNaturalSize_ {0, 0};
    platform::AffineTransform cachedPreferredTransform_ {};
    platform::MediaTime cachedAssetDuration_ = platform::MediaTime::zero;

    std::shared_ptr<platform::audio::AudioEngine> audioEngine_;
    std::shared_ptr<platform::audio::AudioPlayerNode> playerNode_;
    std::shared_ptr<platform::audio::AudioUnitTimePitch> timePitchNode_;
    std::optional<platform::audio::AudioFormat> audioFormat_;
    std::optional<platform::audio::AudioFormat> processingFormat_;
    std::optional<platform::audio::AudioFormat> ffmpegAudioFormat_;
    AudioReaderPair audioReader_;  // readerMutex_
    mutable std::mutex readerMutex_;
    std::shared_ptr<const platform::media::FormatDescription> audioFormatDescription_;
    std::vector<std::shared_ptr<platform::media::AssetTrack>> audioTracksForReader_;
    std::atomic<std::int64_t> scheduledBufferCount_ {0};
    std::atomic<bool> needsFadeIn_ {false};

    // Position clock and saved position (positionMutex_: never held with the
    // two state locks' callers' work, only for these reads and writes).
    mutable std::mutex positionMutex_;
    std::uint64_t playbackStartHostTime_ = 0;
    platform::MediaTime playbackStartPTS_ = platform::MediaTime::zero;
    platform::MediaTime lastVideoTimestamp_ = platform::MediaTime::zero;
    double audioLoopOffset_ = 0;
    platform::MediaTime readerStartTime_ = platform::MediaTime::zero;
    // The readers were let go while paused: playing makes them again.
    std::atomic<bool> readersReleased_ {false};
    // The readers were made again once the steps settled: any move since
    // (a step that landed after) makes them again for playing.
    std::atomic<bool> readersAtSteppedFrame_ {false};
    // The picture a step back landed on with the paused playback reader kept
    // (its next picture being the one after), and the time of that next
    // picture (positionMutex_).
    platform::MediaTime steppedBackTo_ = platform::MediaTime::invalid;
    platform::MediaTime pictureAfterStepBack_ = platform::MediaTime::invalid;
    // The pictures between those two that playing shows before the reader's
    // next (positionMutex_): handed to the video path when playing keeps it.
    std::vector<VideoPath::HeldPicture> heldAfterStepBack_;
    // Where the sound of the current play starts (the audio clock's origin).
    platform::MediaTime audioClockOrigin_ = platform::MediaTime::zero;
    std::atomic<std::int64_t> playbackEpoch_ {0};
    // True after the media ended with looping off, until play() or seek().
    bool reachedEnd_ = false;
    // The frame last drawn by the video path and the generation it was taken in.
    std::int64_t displayedGeneration_ = -1;
    platform::MediaTime displayedTime_ = platform::MediaTime::invalid;

    std::optional<platform::Url> resolvedURL_;
    std::optional<QVRMediaHolder::MediaLocator::ResolvedURL> resolvedResource_;
    const EngineConfiguration configuration_;
    std::shared_ptr<EngineScrubbing> scrubState_;
    std::atomic<bool> hasDisplayedFirstFrame_ {false};
    std::mutex firstPictureMutex_;
    bool firstPictureShown_ = false;
    std::vector<Completion> firstPictureWaiters_;
    void firstPictureWasShown();
    std::shared_ptr<FFmpegRoute> ffmpegState_;

    platform::Executor* mainExecutor_;
    const platform::Clock* hostClock_;
    std::function<std::shared_ptr<platform::audio::AudioOutput>()> audioOutputFactory_;

    mutable std::mutex runMutex_;
    std::shared_ptr<PlayerRun> run_;
    // Held while a buffer is handed to the player node and while the node is
    // emptied. A reposition advances the generation before it empties the
    // node, so a buffer read for the old position (by a refill already under
    // way) is either emptied with the others or refused: never heard after it.
    std::mutex playerQueueMutex_;
    // Generation whose audio data has ended (looping off); refills stop.
    std::atomic<std::int64_t> endOfDataGeneration_ {-1};
    // Generation whose end was reported, so it is reported once.
    std::atomic<std::int64_t> endReportedGeneration_ {-1};

    platform::Logger log_ {"Lumivex", "Engine"};
    platform::Logger audioLog_ {"Lumivex", "Audio"};

    std::shared_ptr<TransportSequence> transport_;
    std::atomic<std::uint64_t> seeksAsked_ {0};
    // Pauses asked for (counted at the call, before their turn comes).
    std::atomic<std::uint64_t> pausesAsked_ {0};
    // Held while a pause halts the run, and while a play starts the sound
    // and the frame clock: a pause either finds the run started, and halts
    // it, or the play finds the pause asked for, and starts nothing.
    std::mutex haltMutex_;
    std::optional<Halt> halt_;  // haltMutex_
    std::atomic<bool> halted_ {false};

    // Declared last: destroyed first, so no queued block outlives the fields.
    platform::DispatchQueue bufferSchedulingQueue_ {"audio.buffer.scheduling", platform::DispatchQueue::QoS::utility};
    platform::DispatchQueue readerIOQueue_ {"reader.io", platform::DispatchQueue::QoS::utility};
    platform::DispatchQueue transportQueue_ {"engine.transport", platform::DispatchQueue::QoS::userInitiated};
};

} // namespace LumivexFeature
