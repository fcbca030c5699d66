#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/UserDefaults.h"
#include "QVRMediaHolder/Core/AnalysisData/WaveformData.h"

namespace LumivexFeature {

// Pure parts of the player layouts (video with waveform, audio-only view and
// the window content): geometry, texts, menu states. Tested without a screen.

inline constexpr double kMinWaveformRatio = 0.1;
inline constexpr double kMaxWaveformRatio = 0.5;
inline constexpr double kDefaultWaveformRatio = 0.2;
inline constexpr double kDividerHeight = 8;
inline constexpr double kMeterColumnWidth = 70;
inline constexpr double kDividerDragMinimumDistance = 10;
inline constexpr const char* kWaveformHeightRatioKey = "waveformHeightRatio";

struct VideoLayoutGeometry {
    double meterWidth = 0;
    double waveformHeight = 0;
    double dividerSpace = 0;
    double topRowHeight = 0;
    friend bool operator==(const VideoLayoutGeometry&, const VideoLayoutGeometry&) = default;
};

// The split of height H: meter column, waveform strip, divider and the top
// row holding the picture.
VideoLayoutGeometry videoLayoutGeometry(double height, double effectiveRatio, bool showAudioWaveform,
                                        bool showAudioMeter, bool hasAudio);

// The stored waveform share, clamped to [0.1, 0.5]; absent or not a finite
// number reads 0.2. Another program may have written anything there, and a
// share outside the bounds would squeeze the picture to nothing.
double readWaveformHeightRatio(const platform::UserDefaults& defaults);

// The share while the divider is dragged by `translationY` points (negative
// is up, which enlarges the strip) from `startRatio`, clamped to the bounds.
double draggedWaveformRatio(double totalHeight, double startRatio, double translationY);

// The divider handle's drag: changes start once the pointer has moved 10
// points; the share is stored once, at the end.
class DividerDrag {
public:
    // A pointer movement of the drag (translation from the press).
    void changed(double totalHeight, double persistedRatio, double translationY);
    // Ends the drag; the share to store, when the drag really moved it.
    std::optional<double> ended();

    bool isDragging() const { return isDragging_; }
    std::optional<double> dragRatio() const { return dragRatio_; }

private:
    bool isDragging_ = false;
    double dragStartRatio_ = 0;
    std::optional<double> dragRatio_;
};

// "Analyzing audio... 42%": the percentage truncated toward zero.
QString analyzingAudioText(double progress);

// The playhead as a share of the duration (0 when the duration is not positive).
double playheadPosition(double currentTime, double duration);

// What the waveform area shows: the waveform once there is data, else the
// progress while a generation runs, else why the generation failed, else the
// placeholder.
enum class WaveformStripContent { waveform, progress, placeholder, failed };
WaveformStripContent waveformStripContent(bool hasWaveformData, bool isGeneratingWaveform,
                                          bool generationFailed = false);

// The waveform laid along the timeline of `duration` seconds: data that ends
// before the duration at its rate (a file whose data stops short of the
// length it states) is followed by silent pairs up to it, so every pair is
// drawn at its own time and the rest of the strip stays empty instead of
// the data being stretched across it. The data itself when it covers the
// duration, when the duration is not a positive finite number, or when the
// pairs to add would be beyond any real length.
std::shared_ptr<const QVRMediaHolder::WaveformData> waveformAlongTimeline(
    std::shared_ptr<const QVRMediaHolder::WaveformData> data, double duration);

struct MenuEntryState {
    QString title;
    bool checked = false;
    bool enabled = true;
    friend bool operator==(const MenuEntryState&, const MenuEntryState&) = default;
};
// The video area's menu: "Show Timecode", "Show Waveform", "Show Audio Meter".
std::vector<MenuEntryState> videoContextMenu(bool showTimecodeOverlay, bool showAudioWaveform, bool showAudioMeter,
                                             bool hasAudio);
// The audio-only view's menu: "Show Timecode", "Show Audio Meter".
std::vector<MenuEntryState> audioContextMenu(bool showTimecodeOverlay, bool showAudioMeter);

// The video layout's identity: the URL's absolute string, else the holder's
// id, else "none". A new file gives a fresh layout.
std::string videoLayoutIdentity(const std::optional<std::string>& urlAbsoluteString,
                                const std::optional<std::string>& holderID);

} // namespace LumivexFeature
