#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QString>

#include "QVRMediaHolder/Core/AnalysisData/WaveformData.h"

namespace LumivexFeature {

// A value a view shows and may change: read through `get`, written through
// `set`. The owner keeps the value; the view keeps no copy.
template <class T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;

    T operator()() const { return get ? get() : T {}; }
    void write(T value) const
    {
        if (set)
            set(std::move(value));
    }
};

// The player area's display switches (persisted by their owner).
struct DisplaySwitches {
    Binding<bool> showTimecodeOverlay;
    Binding<bool> showAudioWaveform;
    Binding<bool> showAudioMeter;
};

// What a drag on the waveform reports; any of them may be empty.
struct WaveformScrubCallbacks {
    std::function<void()> onScrubStart;
    std::function<void(double seconds)> onScrub;
    std::function<void()> onScrubEnd;
};

// The waveform as the window state has it: data once generated, whether a
// generation runs and how far it has come.
struct WaveformValues {
    std::shared_ptr<const QVRMediaHolder::WaveformData> data;
    bool isGenerating = false;
    double progress = 0;
    // Why no waveform could be made for the file ("Waveform generation
    // failed: …"), shown in place of the placeholder.
    std::optional<QString> failure;
};

} // namespace LumivexFeature
