// The engine's scrub and step operations (the scrub machinery itself lives
// in Scrubbing/).
#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "Platform/Media/AllocatorTrim.h"

namespace LumivexFeature {

using platform::MediaTime;

namespace {

const platform::Logger& engineLogger()
{
    static const platform::Logger logger("Lumivex", "Engine");
    return logger;
}

// Shows the picture at once on the calling (main) thread.
void displayFrameImmediately(MediaPlayerEngine& engine, const std::shared_ptr<const platform::video::VideoImage>& image)
{
    if (auto view = engine.metalView())
        view->displayImage(image);
    else
        engineLogger().error("displayFrameImmediately: metalView is nil");
}

// Seconds made into a time without rounding to a coarse time base, so a
// frame time computed by the caller reaches the decoder as it is.
MediaTime exactTime(double seconds)
{
    return MediaTime::fromSeconds(seconds, 1'000'000'000);
}

} // namespace

std::shared_ptr<const platform::video::VideoImage> MediaPlayerEngine::applyOrientationTransform(
    std::shared_ptr<const platform::video::VideoImage> image) const
{
    const platform::AffineTransform transform = cachedPreferredTransform();
    if (!image || transform.isIdentity())
        return image;
    auto oriented = image->transformed(transform.inverted());
    const platform::Rect extent = oriented->extent();
    if (extent.minX() != 0 || extent.minY() != 0)
        oriented = oriented->transformed(platform::AffineTransform::translation(-extent.minX(), -extent.minY()));
    return oriented;
}

bool MediaPlayerEngine::stepToFrame(const MediaTime& time)
{
    const bool ffmpeg = isFFmpegActive();
    if (!ffmpeg && !resolvedURL_) {
        engineLogger().error("stepToFrame: resolvedURL is nil");
        return false;
    }
    // A frame that took longer than the step may wait is shown when ready.
    std::weak_ptr<MediaPlayerEngine> weak = weak_from_this();
    auto late = [weak](EngineScrubbing::SteppedFrame frame) {
        auto self = weak.lock();
        if (!self || !frame.image)
            return;
        displayFrameImmediately(*self, self->applyOrientationTransform(frame.image));
        if (frame.frameTime.isNumeric())
            self->setSteppedPosition(frame.frameTime);
        engineLogger().debug("stepToFrame: displayed a late frame at %fs", frame.frameTime.seconds());
    };
    auto frame = scrubState()->stepToFrame(*this, time, std::move(late));
    if (!frame.image) {
        if (ffmpeg)
            engineLogger().error("stepToFrameWithFFmpeg: failed to get frame at %fs", time.seconds());
        else
            engineLogger().error("stepToFrame: failed to decode frame at %fs", time.seconds());
        return false;
    }
    displayFrameImmediately(*this, applyOrientationTransform(frame.image));
    // The position is the frame shown, so the next step counts from it.
    setSteppedPosition(frame.frameTime.isNumeric() ? frame.frameTime : time);
    if (ffmpeg)
        engineLogger().debug("stepToFrameWithFFmpeg: displayed frame at %fs", time.seconds());
    return true;
}

bool MediaPlayerEngine::stepToFrame(double seconds)
{
    return stepToFrame(exactTime(seconds));
}

void MediaPlayerEngine::stepFrames(int count, EngineScrubbing::StepShown shown)
{
    scrubState()->stepFrames(*this, count, std::move(shown));
}

void MediaPlayerEngine::scrubShowingFrame(const MediaTime& time, EngineScrubbing::FrameShown shown)
{
    engineLogger().debug("scrubToTime called: %fs", time.seconds());
    scrubState()->scrubShowingFrame(*this, time, std::move(shown));
}

void MediaPlayerEngine::buildKeyframeIndex()
{
    if (!resolvedURL_)
        return;
    scrubState()->buildKeyframeIndex(*resolvedURL_);
}

void MediaPlayerEngine::buildKeyframeIndexAsync()
{
    if (!resolvedURL_)
        return;
    scrubState()->buildKeyframeIndexAsync(*resolvedURL_, duration());
}

void MediaPlayerEngine::cleanupScrubbing()
{
    scrubState()->cleanup();
    // The steps are over: the readers let go for them are made again at the
    // frame on screen, now that the scrub machinery's memory is going, so
    // that a play starts at once instead of opening them first. Whether they
    // were let go is asked in turn: a release still waiting behind another
    // request (a pause under way) has not run yet.
    runTransport(
        [](const std::shared_ptr<MediaPlayerEngine>& self) {
            if (!self->readersReleased_.load() || !self->isActive() || self->isPlaying() || self->isFFmpegActive()
                || !self->resolvedURL_)
                return;
            self->readerIOQueue_.sync([&] {
                const MediaTime at = self->lastVideoTimestamp();
                try {
                    if (self->keepReaderAtSteppedPicture(at))
                        return;
                    self->recreateReaders(at, *self->resolvedURL_);
                    // A step still on its way lands after this: playing
                    // then makes them again, however small the move.
                    self->readersAtSteppedFrame_.store(true);
                } catch (const std::exception&) {
                    // Playing makes them again, and reports what fails then.
                    self->readersReleased_.store(true);
                }
            });
        },
        {});
}

bool MediaPlayerEngine::keepReaderAtSteppedPicture(const MediaTime& at)
{
    if (!videoPath_ || !resolvedURL_)
        return false;
    // The steps forward left the video reader at the picture on screen: it
    // stays, for the next step forward and for playing on from there (a new
    // one would decode the GOP from its keyframe again). Or a step back left
    // it just before the next picture after the one on screen: it goes on
    // with that one. The sound's reader is made there.
    if (!videoPath_->steppedTo(at)) {
        MediaTime steppedBack;
        MediaTime next;
        std::vector<VideoPath::HeldPicture> held;
        {
            std::lock_guard lock(positionMutex_);
            steppedBack = steppedBackTo_;
            next = pictureAfterStepBack_;
            held = heldAfterStepBack_;
        }
        const bool atStepBack = steppedBack.isNumeric() && at.isNumeric()
            && (steppedBack - at).absoluteValue() < MediaTime::make(1, 1000);
        // Several steps back from where the reader stands: the pictures the
        // steps hold of the frames between go first.
        if (!atStepBack || !videoPath_->goesOnAfter(held, next)) {
            // Not for this reader: the pictures go with the steps' caches.
            std::lock_guard lock(positionMutex_);
            if (steppedBackTo_ == steppedBack)
                heldAfterStepBack_.clear();
            return false;
        }
        if (!held.empty()) {
            log_.debug("the video reader goes on at %fs after %ld pictures the steps hold", next.seconds(),
                       static_cast<long>(held.size()));
            // The reader hands out the first of them next from now on.
            std::lock_guard lock(positionMutex_);
            if (steppedBackTo_ == steppedBack) {
                pictureAfterStepBack_ = held.front().time;
                heldAfterStepBack_.clear();
            }
        } else {
            log_.debug("the video reader stands before the picture at %fs, after the one stepped back to",
                       next.seconds());
        }
    }
    {
        std::lock_guard lock(positionMutex_);
        readerStartTime_ = at;
    }
    clearAudioReader(true);
    if (holder_ && holder_->descriptor().hasAudio())
        createAudioReader(*resolvedURL_, at);
    readersReleased_.store(false);
    readersAtSteppedFrame_.store(true);
    return true;
}

void MediaPlayerEngine::releasePausedReaders()
{
    // Readers the steps have read from are held on after being marked let
    // go (for more steps forward): they go now.
    if (isFFmpegActive() || (readersReleased_.load() && !holdsVideoReader()))
        return;
    // On the transport thread, in turn with play, pause and seek: a play
    // asked before this runs first, and one asked after makes the readers.
    runTransport(
        [](const std::shared_ptr<MediaPlayerEngine>& self) {
            if (!self->isActive() || self->isPlaying() || self->isFFmpegActive() || !self->videoPath_
                || (self->readersReleased_.load() && !self->videoPath_->hasReader()))
                return;
            self->readersReleased_.store(true);
            self->videoPath_->cancelReading();
            {
                std::lock_guard lock(self->positionMutex_);
                self->heldAfterStepBack_.clear();
            }
            // Its pictures were freed in the decoding threads' heaps.
            platform::media::returnFreedMemoryToSystem();
            engineLogger().debug("Paused: playback readers released until playing");
        },
        {});
}

bool MediaPlayerEngine::keepPausedReaderBefore(const MediaTime& at, const MediaTime& next,
                                               std::vector<VideoPath::HeldPicture> held)
{
    if (!isActive() || isPlaying() || isFFmpegActive() || !videoPath_ || !at.isNumeric() || !next.isNumeric()
        || !(next > at) || (!held.empty() && !(held.front().time > at)) || !videoPath_->standsBefore(next, false))
        return false;
    const std::size_t between = held.size();
    {
        std::lock_guard lock(positionMutex_);
        steppedBackTo_ = at;
        pictureAfterStepBack_ = next;
        heldAfterStepBack_ = std::move(held);
    }
    // The picture on screen moves from where the readers start: playing
    // looks at them again (and keeps the video reader when it still stands
    // there).
    readersAtSteppedFrame_.store(true);
    if (between == 0)
        engineLogger().debug("stepFrames: the paused playback reader kept, its next picture at %fs follows the one at %fs",
                             next.seconds(), at.seconds());
    else
        engineLogger().debug("stepFrames: the paused playback reader kept, its next picture at %fs follows %ld held "
                             "after the one at %fs",
                             next.seconds(), static_cast<long>(between), at.seconds());
    return true;
}

std::optional<MediaTime> MediaPlayerEngine::pausedReaderNextPicture() const
{
    if (!isActive() || isPlaying() || isFFmpegActive() || !videoPath_)
        return std::nullopt;
    return videoPath_->pausedNextPicture();
}

std::shared_ptr<platform::media::PixelBuffer> MediaPlayerEngine::takePausedPicture(const MediaTime& from,
                                                                                  const MediaTime& target)
{
    // A turned picture is not what the steps show (they turn their own).
    if (!isActive() || isPlaying() || isFFmpegActive() || !videoPath_ || !cachedPreferredTransform().isIdentity())
        return nullptr;
    // Marked before it is read from: a play from here makes the readers
    // again where the steps leave the picture, and the clean-up after the
    // steps makes them there for playing.
    readersReleased_.store(true);
    auto picture = videoPath_->takePictureAt(from, target);
    if (picture)
        engineLogger().debug("stepFrames: the picture at %fs taken from the paused playback reader", target.seconds());
    return picture;
}

bool MediaPlayerEngine::holdsVideoReader() const
{
    return videoPath_ && videoPath_->hasReader();
}

void MediaPlayerEngine::fullCleanupScrubbing()
{
    scrubState()->fullCleanup();
}

void MediaPlayerEngine::setLookaheadEnabled(bool enabled)
{
    scrubState()->setLookaheadEnabled(enabled);
}

std::string MediaPlayerEngine::getLookaheadStats()
{
    return scrubState()->getLookaheadStats();
}

} // namespace LumivexFeature
