#include "LumivexFeature/Views/PlayerLayoutModel.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/CheckedInt.h"

namespace LumivexFeature {

VideoLayoutGeometry videoLayoutGeometry(double height, double effectiveRatio, bool showAudioWaveform,
                                        bool showAudioMeter, bool hasAudio)
{
    VideoLayoutGeometry g;
    g.meterWidth = showAudioMeter && hasAudio ? kMeterColumnWidth : 0;
    const bool strip = showAudioWaveform && hasAudio;
    g.waveformHeight = strip ? height * effectiveRatio : 0;
    g.dividerSpace = strip ? kDividerHeight : 0;
    g.topRowHeight = height - g.waveformHeight - g.dividerSpace;
    return g;
}

double readWaveformHeightRatio(const platform::UserDefaults& defaults)
{
    const auto stored = defaults.doubleValue(kWaveformHeightRatioKey);
    if (!stored || !std::isfinite(*stored))
        return kDefaultWaveformRatio;
    return std::clamp(*stored, kMinWaveformRatio, kMaxWaveformRatio);
}

double draggedWaveformRatio(double totalHeight, double startRatio, double translationY)
{
    if (!(totalHeight > 0))
        return std::clamp(startRatio, kMinWaveformRatio, kMaxWaveformRatio);
    const double ratio = (totalHeight * startRatio - translationY) / totalHeight;
    return std::clamp(ratio, kMinWaveformRatio, kMaxWaveformRatio);
}

void DividerDrag::changed(double totalHeight, double persistedRatio, double translationY)
{
    if (!isDragging_) {
        if (std::abs(translationY) < kDividerDragMinimumDistance)
            return;
        isDragging_ = true;
        dragStartRatio_ = persistedRatio;
    }
    dragRatio_ = draggedWaveformRatio(totalHeight, dragStartRatio_, translationY);
}

std::optional<double> DividerDrag::ended()
{
    auto result = dragRatio_;
    dragRatio_.reset();
    isDragging_ = false;
    return result;
}

QString analyzingAudioText(double progress)
{
    long long percent = 0;
    if (auto value = platform::checkedInt64(std::trunc(progress * 100)))
        percent = *value;
    return QStringLiteral("Analyzing audio... %1%").arg(percent);
}

double playheadPosition(double currentTime, double duration)
{
    return duration > 0 ? currentTime / duration : 0;
}

WaveformStripContent waveformStripContent(bool hasWaveformData, bool isGeneratingWaveform)
{
    if (hasWaveformData)
        return WaveformStripContent::waveform;
    return isGeneratingWaveform ? WaveformStripContent::progress : WaveformStripContent::placeholder;
}

std::vector<MenuEntryState> videoContextMenu(bool showTimecodeOverlay, bool showAudioWaveform, bool showAudioMeter,
                                             bool hasAudio)
{
    return {{QStringLiteral("Show Timecode"), showTimecodeOverlay, true},
            {QStringLiteral("Show Waveform"), showAudioWaveform && hasAudio, hasAudio},
            {QStringLiteral("Show Audio Meter"), showAudioMeter && hasAudio, hasAudio}};
}

std::vector<MenuEntryState> audioContextMenu(bool showTimecodeOverlay, bool showAudioMeter)
{
    return {{QStringLiteral("Show Timecode"), showTimecodeOverlay, true},
            {QStringLiteral("Show Audio Meter"), showAudioMeter, true}};
}

std::string videoLayoutIdentity(const std::optional<std::string>& urlAbsoluteString,
                                const std::optional<std::string>& holderID)
{
    if (urlAbsoluteString)
        return *urlAbsoluteString;
    if (holderID)
        return *holderID;
    return "none";
}

} // namespace LumivexFeature
