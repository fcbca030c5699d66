#pragma once

#include <QObject>

namespace LumivexFeature {

// Whether the window plays, loops, and where it is, as the controls and the
// timecode show it.
class PlaybackState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPlaying READ isPlaying WRITE setIsPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(bool isLooping READ isLooping WRITE setIsLooping NOTIFY isLoopingChanged)
    Q_PROPERTY(double currentTime READ currentTime WRITE setCurrentTime NOTIFY currentTimeChanged)

public:
    explicit PlaybackState(QObject* parent = nullptr) : QObject(parent) {}

    bool isPlaying() const { return isPlaying_; }
    bool isLooping() const { return isLooping_; }
    double currentTime() const { return currentTime_; }

    void setIsPlaying(bool value);
    void setIsLooping(bool value);
    // A NaN always counts as a change.
    void setCurrentTime(double seconds);

    void reset();
    void updateTime(double seconds) { setCurrentTime(seconds); }

Q_SIGNALS:
    void isPlayingChanged();
    void isLoopingChanged();
    void currentTimeChanged();

private:
    bool isPlaying_ = false;
    bool isLooping_ = false;
    double currentTime_ = 0;
};

} // namespace LumivexFeature
