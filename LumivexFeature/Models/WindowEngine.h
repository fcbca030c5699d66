#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "LumivexFeature/Engine/AudioMeterData.h"
#include "LumivexFeature/Models/MediaError.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Foundation/Url.h"
#include "ZOZEZizaz/Public/FFmpegMediaInfo.h"

namespace QVRMediaHolder {
class MediaHolder;
}

namespace LumivexFeature {

class MediaPlayerEngine;

// What one engine tells the window. Called from any thread; the receiver hops
// to the main thread itself.
class WindowEngineEvents {
public:
    virtual ~WindowEngineEvents() = default;
    virtual void engineDidFinishPlaying() = 0;
    virtual void engineDidUpdateTime(double seconds) = 0;
    virtual void engineDidEncounterError(const MediaError& error) = 0;
    virtual void engineDidUpdateAudioLevels(const AudioMeterData& data) = 0;
    virtual void engineDidUpdateDozAudioMeter(const DozAudioMeterData& data) = 0;
};

// The part of a playback engine a player window drives. The application's
// engine sits behind it (see MediaPlayerEngineAdapter); tests put a scripted
// engine in its place. Everything is called on the main thread; completions
// come back on the main thread.
class WindowEngine {
public:
    using Completion = std::function<void()>;

    virtual ~WindowEngine() = default;

    // Events go to `events` while it exists; the engine holds it weakly.
    virtual void setEvents(std::weak_ptr<WindowEngineEvents> events) = 0;

    virtual void play() = 0;
    virtual void pause(Completion completion) = 0;
    virtual void pauseForScrubbing(Completion completion) = 0;
    virtual void seek(double seconds, Completion completion) = 0;
    // Final: the engine ignores every later transport call.
    virtual void stop() = 0;
    virtual void prepareForPlaybackAfterScrub(double seconds) = 0;

    virtual double currentTime() const = 0;
    // The time of the video's first picture on the engine's clock, where
    // its pictures' frame grid lies (0 without video).
    virtual double firstPictureTime() const { return 0; }
    virtual void setIsLooping(bool looping) = 0;
    virtual void setVolume(float volume) = 0;

    virtual bool isAudioMeteringEnabled() const = 0;
    // Throws the meter's error when the tap cannot be installed.
    virtual void installAudioMeterTap(std::uint32_t bufferSize) = 0;
    virtual void resetPeakHold() = 0;
    virtual void resetClipCount() = 0;

    virtual std::optional<ZOZEZizaz::FFmpegMediaInfo> ffmpegMediaInfo() const = 0;
    virtual bool ffmpegHasAudio() const = 0;

    // Shows the frame at `time`; true when one was shown.
    virtual bool stepToFrame(const platform::MediaTime& time) = 0;
    // Moves `count` frames (negative: back) from the frame on screen, or
    // from where the steps still on their way land; every call counts.
    // Returns at once; `shown` gets the time of the frame put on screen, or
    // nothing when the step failed, on the main thread.
    virtual void stepFrames(int count, std::function<void(std::optional<double>)> shown) = 0;
    // Shows the frame at `time` when it is still the newest request; `shown`
    // gets the time of the frame put on screen, on the main thread.
    virtual void scrubToTime(const platform::MediaTime& time, std::function<void(double)> shown) = 0;
    virtual void cleanupScrubbing() = 0;
    virtual void buildKeyframeIndex() = 0;
    // Calls `shown` once on the main thread when the media's first picture
    // is on screen (or could not be made); at once for an engine that shows
    // none.
    virtual void whenFirstPictureShown(std::function<void()> shown)
    {
        if (shown)
            shown();
    }

    // The engine itself, for the views that draw it; none for stand-ins.
    virtual std::shared_ptr<MediaPlayerEngine> mediaPlayerEngine() const = 0;
};

// Makes a window's engines. Both calls block (they open and set up the file):
// the window calls them off the main thread. They throw what fails.
class WindowEngineFactory {
public:
    virtual ~WindowEngineFactory() = default;
    virtual std::shared_ptr<WindowEngine> makeEngine(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder) = 0;
    virtual std::shared_ptr<WindowEngine> makeFFmpegEngine(const platform::Url& url) = 0;

    // The factory windows use when none is given; the application installs
    // the real one at start-up. Safe from any thread.
    static void setDefault(std::shared_ptr<WindowEngineFactory> factory);
    static std::shared_ptr<WindowEngineFactory> defaultFactory();
};

} // namespace LumivexFeature
