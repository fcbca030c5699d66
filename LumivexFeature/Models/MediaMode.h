#pragma once

#include <string_view>

namespace QVRMediaHolder {
class MediaHolder;
}

namespace LumivexFeature {

// Which kind of media a window shows; decides its controls and layout.
class MediaMode {
public:
    enum Value { empty, video, audioOnly, image };

    constexpr MediaMode(Value value = empty) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // The holder's media type decides: video, audio only, image; anything
    // else (image sequences, unknown media) shows as empty.
    static MediaMode from(const QVRMediaHolder::MediaHolder& holder);

    constexpr bool showsPlaybackControls() const { return value_ == video || value_ == audioOnly; }
    constexpr bool showsSeekSlider() const { return showsPlaybackControls(); }
    constexpr bool showsVolumeControl() const { return showsPlaybackControls(); }
    constexpr bool showsVideoPlayer() const { return value_ == video; }
    constexpr bool showsWaveform() const { return value_ == audioOnly; }
    constexpr bool showsImage() const { return value_ == image; }

    // The case name: "empty", "video", "audioOnly", "image".
    std::string_view name() const;

private:
    Value value_;
};

} // namespace LumivexFeature
