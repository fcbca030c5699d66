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

WaveformStripContent waveformStripContent(bool hasWaveformData, bool isGeneratingWaveform, bool generationFailed)
{
    if (hasWaveformData)
        return WaveformStripContent::waveform;
    if (isGeneratingWaveform)
        return WaveformStripContent::progress;
    return generationFailed ? WaveformStripContent::failed : WaveformStripContent::placeholder;
}

std::shared_ptr<const QVRMediaHolder::WaveformData> waveformAlongTimeline(
    std::shared_ptr<const QVRMediaHolder::WaveformData> data, double duration)
{
    // About 58 hours at 20 pairs a second: more is a damaged duration, and
    // the data is shown as it is.
    constexpr std::int64_t maxAddedPairs = std::int64_t {1} << 22;
    if (!data || !(duration > 0) || data->samplesPerSecond() < 1)
        return data;
    const auto slots = platform::checkedInt64(std::trunc(duration * static_cast<double>(data->samplesPerSecond())));
    const auto count = static_cast<std::int64_t>(std::min(data->minSamples().size(), data->maxSamples().size()));
    if (!slots || *slots <= count || *slots - count > maxAddedPairs)
        return data;
    std::vector<float> mins(data->minSamples().begin(), data->minSamples().begin() + count);
    std::vector<float> maxs(data->maxSamples().begin(), data->maxSamples().begin() + count);
    mins.resize(static_cast<std::size_t>(*slots), 0.0f);
    maxs.resize(static_cast<std::size_t>(*slots), 0.0f);
    return std::make_shared<const QVRMediaHolder::WaveformData>(data->samplesPerSecond(), std::move(mins),
                                                                std::move(maxs), data->channelCount(),
                                                                data->generatedAt());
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
