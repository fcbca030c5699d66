#pragma once

#include <QObject>

#include <functional>

namespace LumivexFeature {

// Whether a drag scrub is in progress, and the three callbacks through which a
// scrub gesture reaches the window's scrub handlers.
class ScrubbingState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isScrubbing READ isScrubbing NOTIFY isScrubbingChanged)

public:
    using BeginCallback = std::function<void()>;
    using PositionCallback = std::function<void(double)>;
    using EndCallback = std::function<void(bool)>;

    explicit ScrubbingState(QObject* parent = nullptr) : QObject(parent) {}

    bool isScrubbing() const { return isScrubbing_; }
    bool shouldResumePlayback() const { return wasPlayingBeforeScrub_; }

    const BeginCallback& onBeginScrub() const { return onBeginScrub_; }
    const PositionCallback& onScrubToTime() const { return onScrubToTime_; }
    const EndCallback& onEndScrub() const { return onEndScrub_; }
    void setOnBeginScrub(BeginCallback callback);
    void setOnScrubToTime(PositionCallback callback);
    void setOnEndScrub(EndCallback callback);

    // Records the flag, marks scrubbing, then calls the begin callback.
    void beginScrubbing(bool wasPlaying);
    // Begins implicitly (not resuming afterwards) when idle, then passes the
    // time on unchanged.
    void scrubToTime(double seconds);
    // Clears the mark first, then calls the end callback with the recorded
    // flag and returns it; without a scrub in progress returns false and calls
    // nothing.
    bool endScrubbing();
    void reset();

Q_SIGNALS:
    void isScrubbingChanged();
    void wasPlayingBeforeScrubChanged();
    void callbacksChanged();

private:
    void setIsScrubbing(bool value);
    void setWasPlaying(bool value);

    bool isScrubbing_ = false;
    bool wasPlayingBeforeScrub_ = false;
    BeginCallback onBeginScrub_;
    PositionCallback onScrubToTime_;
    EndCallback onEndScrub_;
};

} // namespace LumivexFeature
