#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "LumivexFeature/Models/TimecodeComponents.h"
#include "LumivexFeature/Models/TimecodeDisplayState.h"
#include "LumivexFeature/Models/TimecodeProvider.h"
#include "QVRMediaHolder/Core/TimecodeExtractionResult.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

namespace LumivexFeature {

// The running timecode of one player window: the start timecode of the
// current source, counted on by the playback time at the source's rate, with
// drop-frame numbering where it applies. Main thread only.
//
// displayState and currentTimecode notify on every assignment, also when the
// value does not change; the signal carries the value just stored.
class TimecodeViewModel : public QObject {
    Q_OBJECT
public:
    // Hidden, "--:--:--:--", no source, 24 frames per second, not drop-frame.
    explicit TimecodeViewModel(QObject* parent = nullptr);
    // As above, then setProvider(provider).
    explicit TimecodeViewModel(std::shared_ptr<const TimecodeProvider> provider, QObject* parent = nullptr);

    const TimecodeDisplayState& displayState() const { return displayState_; }
    // The latest timecode text, kept up to date whatever the display state.
    const std::string& currentTimecode() const { return currentTimecode_; }

    // A file starts loading: the placeholder is shown; the previous source's
    // start, rate and flag stay.
    void setLoading();
    // The holder's probed timecode becomes the source; none clears it.
    void setHolder(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder);
    void setProvider(std::shared_ptr<const TimecodeProvider> provider);
    // A file decoded natively: estimated timecode from 00:00:00:00 at the
    // given rate, never drop-frame. The duration is not used.
    void setFFmpegMedia(double duration, double frameRate);
    // A file decoded natively with the start timecode found in it: a
    // timecode track or timecode tag is shown as read ("ready"), an inferred
    // one as above at its rate.
    void setFFmpegMedia(double duration, const QVRMediaHolder::TimecodeExtractionResult& timecode);
    // Where the pictures of the file being shown lie: the time of its first
    // picture on the player's clock. Their frame grid runs from there, and
    // updatePictureTime names each picture by its own slot on it. Kept until
    // the next setLoading() or clearTimecode(); 0 until given.
    void setPictureOrigin(double seconds);
    // The playback position in seconds. Changes nothing without a start or
    // when the frame count cannot be computed. A position between pictures
    // names the frame slot it lies in; the time of the last picture given to
    // updatePictureTime names that picture as it did there.
    void updatePlaybackTime(double seconds);
    // The time of a picture put on screen, however it got there (played,
    // paused on, stepped, sought, scrubbed to): every picture is named here
    // and nowhere else. A picture is named by the nearest slot of its
    // stream's own frame grid (see pictureFrame), so that jittered times
    // keep one label per picture. Counted in seconds, as updatePlaybackTime.
    void updatePictureTime(double seconds);
    // No source: hidden, "--:--:--:--".
    void clearTimecode();

    // Whole frames elapsed after `seconds` at `frameRate`; no value when the
    // product is not finite or leaves the 64-bit range. A frame's own time
    // gives that frame even where the product falls a hair short of it.
    static std::optional<std::int64_t> elapsedFrames(double frameRate, double seconds);
    // The frame slot of a picture's time at `frameRate`, for a stream whose
    // first picture lies at `origin`: the grid of slots is moved by the part
    // of a frame the first picture lies off the slots of elapsedFrames, and
    // the picture takes the nearest slot on it. So pictures timed up to
    // nearly half a frame either side of their place are named by it, while
    // a stream that starts part of a frame late keeps the labels its
    // pictures' times have as positions. The first picture is named as its
    // time is as a position. No value as for elapsedFrames.
    static std::optional<std::int64_t> pictureFrame(double frameRate, double seconds, double origin = 0);
    // The rate elapsed frames are counted at: the rate itself, or the exact
    // n·1000/1001 ratio for a rate that is one of those given in single
    // precision.
    static double countingRate(double frameRate);
    // The rate the running timecode counts labels at for a source's frame
    // rate: the rate itself, or one a second for positive rates below that.
    static double labelRate(double frameRate);

Q_SIGNALS:
    void displayStateChanged(const LumivexFeature::TimecodeDisplayState& state);
    void currentTimecodeChanged(const std::string& timecode);

private:
    void updateFromProvider(std::shared_ptr<const TimecodeProvider> provider);
    void assignDisplayState(TimecodeDisplayState state);
    void assignCurrentTimecode(std::string timecode);
    void showTime(double seconds, bool isPictureTime);

    TimecodeDisplayState displayState_;
    std::string currentTimecode_ = TimecodeDisplayState::placeholder;
    std::shared_ptr<const TimecodeProvider> provider_;
    std::optional<TimecodeComponents> baseTimecodeComponents_;
    double frameRate_ = 24;
    bool isDropFrame_ = false;
    // The time of the last picture named, while the source stays.
    std::optional<double> pictureTime_;
    // The time of the first picture of the file shown (setPictureOrigin).
    double pictureOrigin_ = 0;
};

} // namespace LumivexFeature
