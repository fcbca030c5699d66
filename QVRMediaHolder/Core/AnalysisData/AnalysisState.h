#pragma once

#include <optional>

#include "Platform/Foundation/Coding.h"
#include "QVRMediaHolder/Core/AnalysisData/KeyframeIndex.h"
#include "QVRMediaHolder/Core/AnalysisData/PeakData.h"
#include "QVRMediaHolder/Core/AnalysisData/ThumbnailIndex.h"
#include "QVRMediaHolder/Core/AnalysisData/WaveformData.h"

namespace QVRMediaHolder {

// The analysis results of one item, at most one of each kind. Each field can
// be replaced on its own.
struct AnalysisState {
    std::optional<WaveformData> waveform;
    std::optional<PeakData> peak;
    std::optional<KeyframeIndex> keyframeIndex;
    std::optional<ThumbnailIndex> thumbnailIndex;

    // At least one result is present.
    bool hasAnyData() const { return waveform || peak || keyframeIndex || thumbnailIndex; }
    // All four results, thumbnail index included, are present.
    bool isComplete() const { return waveform && peak && keyframeIndex && thumbnailIndex; }
};

} // namespace QVRMediaHolder

// Keyed: "waveform", "peak", "keyframeIndex", "thumbnailIndex", each only
// when present.
template <>
struct platform::coding::Coding<QVRMediaHolder::AnalysisState> {
    static void encode(Encoder& e, const QVRMediaHolder::AnalysisState& v)
    {
        auto c = e.keyed();
        c.encodeIfPresent("waveform", v.waveform);
        c.encodeIfPresent("peak", v.peak);
        c.encodeIfPresent("keyframeIndex", v.keyframeIndex);
        c.encodeIfPresent("thumbnailIndex", v.thumbnailIndex);
    }
    static QVRMediaHolder::AnalysisState decode(Decoder& d)
    {
        auto c = d.keyed();
        QVRMediaHolder::AnalysisState v;
        v.waveform = c.decodeIfPresent<QVRMediaHolder::WaveformData>("waveform");
        v.peak = c.decodeIfPresent<QVRMediaHolder::PeakData>("peak");
        v.keyframeIndex = c.decodeIfPresent<QVRMediaHolder::KeyframeIndex>("keyframeIndex");
        v.thumbnailIndex = c.decodeIfPresent<QVRMediaHolder::ThumbnailIndex>("thumbnailIndex");
        return v;
    }
};
