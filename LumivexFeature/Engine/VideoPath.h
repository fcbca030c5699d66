#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Foundation/Url.h"

namespace platform::media {
class PixelBuffer;
class SampleBuffer;
}

namespace LumivexFeature {

class MediaPlayerEngine;

// The engine's video half (video reader, frame clock on the display link,
// hand-over to the render view). The video path registers a factory; the
// core calls it in the order of its transport. Every call but
// setupVideoPlayback may come from the reader queue or a transport thread.
class VideoPath {
public:
    using Factory = std::function<std::shared_ptr<VideoPath>(const std::weak_ptr<MediaPlayerEngine>& engine)>;

    virtual ~VideoPath() = default;

    // Builds the video reader at 0, the engine's time range, frame duration
    // and display link (not started). Throws what fails.
    virtual void setupVideoPlayback(const platform::Url& url) = 0;
    // A new reading video reader at `startTime` replaces the current one.
    virtual void createVideoReaderSync(const platform::Url& url, const platform::MediaTime& startTime) = 0;
    // Cancels the current reader and drops reader and output.
    virtual void cancelReading() = 0;
    // Whether a reader (with its decoder) is held.
    virtual bool hasReader() const { return false; }
    // Zeroes the display-link accumulator.
    virtual void resetFrameClock() = 0;
    // Makes the engine's display link (not started) with the frame clock as
    // its handler; for engines made on the FFmpeg route alone. A path
    // without a frame clock of its own leaves the link to the engine.
    virtual void setupDisplayLink() {}
    // The next frame of the current reader, taken while the frame clock is
    // stopped (a seek while paused shows it); none without a reading reader.
    // The reader then stands at it, as the steps leave it (`steppedTo`).
    virtual std::shared_ptr<platform::media::SampleBuffer> takeNextFrame() { return nullptr; }
    // Waits until the current reader's first picture is decoded and takes
    // it (the frame clock goes on from the picture after it), for the engine
    // to put on screen before sound started next runs ahead of it. None when
    // there is no render view to show it, or when decoding has not got on
    // for `limitSeconds`. Never called on the main thread.
    virtual std::shared_ptr<platform::media::SampleBuffer> waitForFirstPicture(double limitSeconds)
    {
        (void)limitSeconds;
        return nullptr;
    }
    // Waits as waitForFirstPicture does and says whether the current reader
    // has a first picture, leaving it to be taken. Never called on the main
    // thread.
    virtual bool hasFirstPicture(double limitSeconds)
    {
        (void)limitSeconds;
        return true;
    }
    // While paused, for a step forward from the picture on screen at `from`:
    // the picture of the current reader that starts at `target` (within a
    // millisecond), read on from where the reader stands, so that the step
    // decodes the pictures between the two and no more. Only a reader that
    // stands at `from` serves: one made there and not read past its first
    // picture, or one that the steps (or a paused seek) left there. None otherwise, and none
    // when the reader has no picture starting at `target` (it then serves no
    // more steps).
    virtual std::shared_ptr<platform::media::PixelBuffer> takePictureAt(const platform::MediaTime& from,
                                                                        const platform::MediaTime& target)
    {
        (void)from;
        (void)target;
        return nullptr;
    }
    // Whether the current reader is one that frame steps took pictures from
    // and left at the picture at `at` (its next picture is the one after).
    virtual bool steppedTo(const platform::MediaTime& at) const
    {
        (void)at;
        return false;
    }
    // While paused: whether the current reader's next picture is the one at
    // `next` (within a millisecond), so that playing from the picture before
    // it (a step back left on screen) goes on with this reader instead of
    // decoding the GOP from its key frame again. Serves a reader made at
    // `next` and not read past its first picture, or one whose last picture
    // taken for a step or a paused seek is the one at `next` (it is handed
    // out again as the next one). With `goOn`, the reader is made to stand
    // so; without it, nothing changes.
    virtual bool standsBefore(const platform::MediaTime& next, bool goOn)
    {
        (void)next;
        (void)goOn;
        return false;
    }
    // A decoded picture with the time of the frame it shows.
    struct HeldPicture {
        std::shared_ptr<platform::media::PixelBuffer> picture;
        platform::MediaTime time = platform::MediaTime::invalid;
    };
    // While paused: the time of the picture the current reader hands out
    // next, as standsBefore() would find it there; none when no reader is
    // known to stand so (it was read on, or never read from where it was
    // made).
    virtual std::optional<platform::MediaTime> pausedNextPicture() const { return std::nullopt; }
    // While paused: standsBefore(next, true), and when the reader stands
    // so, the pictures of `first` (every frame between the picture on
    // screen and `next`, oldest first, decoded elsewhere) are handed out
    // before its next one. False, and nothing changed, otherwise.
    virtual bool goesOnAfter(const std::vector<HeldPicture>& first, const platform::MediaTime& next)
    {
        return first.empty() && standsBefore(next, true);
    }
    // The time of the picture read ahead and waiting for its time on the
    // sound's clock (the picture's own start, not the slot repeating it);
    // none when no picture waits. Read while the frame clock is stopped.
    virtual std::optional<platform::MediaTime> nextPictureTime() const { return std::nullopt; }
    // Whether the file holds a picture that starts after `after` and at or
    // before `until`, as its packets tell (nothing is decoded): how far the
    // decoding has got says nothing about it. None when the file cannot
    // tell (it cannot be read).
    virtual std::optional<bool> filePictureBetween(const platform::MediaTime& after, const platform::MediaTime& until)
    {
        (void)after;
        (void)until;
        return std::nullopt;
    }
    // Why the current reader's pictures ended short of the file's end: its
    // error when reading failed (the data cannot be read on), none while it
    // reads or when its data simply ended.
    virtual std::optional<platform::PlatformError> readingFailure() const { return std::nullopt; }
    // Puts the current reader's first picture on the render view once it is
    // decoded, leaving it to the reader (playing starts with it), then calls
    // `done` (also when the reader moved on first). False when the path has
    // no reader to show it from: the caller shows it another way.
    virtual bool showFirstPicture(std::function<void()> done)
    {
        (void)done;
        return false;
    }

    static void setFactory(Factory factory);
    static Factory factory();
};

} // namespace LumivexFeature
