/*
 * Builds a capability set by starting empty and letting independent rules add flags from the
 * descriptor, the backend name, the analysis results and the timecode. No rule removes a flag, so
 * the order of the blocks does not affect the result. Rules about codec and colour look at the
 * first video track alone.
 */
#include "QVRMediaHolder/Core/CapabilityCalculator.h"

#include "Platform/Foundation/Text.h"
#include "QVRMediaHolder/Core/CodecRegistry.h"

namespace QVRMediaHolder {

Capability CapabilityCalculator::calculate(const MediaDescriptor& descriptor, std::string_view backend,
                                           const std::optional<AnalysisState>& analysisState,
                                           const std::optional<TimecodeExtractionResult>& timecode)
{
    using C = Capability;
    Capability caps;

    // The match is case-sensitive, and another backend name adds no flag.
    if (backend == "AVFoundation")
        caps.insert(C::avFoundationBacked);

    if (!descriptor.videoTracks().empty()) {
        caps.formUnion({C::videoPlayback, C::randomFrameAccess, C::frameExtraction, C::thumbnailGeneratable});
        // The two hints exclude each other, and any other hint adds neither flag.
        if (descriptor.keyframeHint() == KeyframeHint::allKeyframes)
            caps.insert(C::frameAccurateSeeking);
        else if (descriptor.keyframeHint() == KeyframeHint::hasKeyframes)
            caps.insert(C::keyframeIndexGeneratable);
        // The first track exists because of the enclosing check. Padding blanks are trimmed for
        // the registry lookup, so a code padded to four characters is looked up by its bare name.
        const auto& code = descriptor.videoTracks().front().codec().fourCC();
        if (CodecRegistry::supportsReversePlayback(platform::text::trimmingHorizontalWhitespace(code)))
            caps.insert(C::reversePlayback);
        caps.insert(C::variableSpeed);
    }

    if (!descriptor.audioTracks().empty())
        caps.formUnion({C::audioPlayback, C::audioExtraction, C::waveformGeneratable, C::peakGeneratable});

    caps.insert(C::composable);

    if (!descriptor.videoTracks().empty()) {
        const auto& color = descriptor.videoTracks().front().colorInfo();
        // Primaries and HDR are tested separately, so either flag group can appear without the
        // other.
        if (color.primaries())
            caps.insert(C::colorProfileInspection);
        if (color.isHDR())
            caps.formUnion({C::hdrMetadata, C::hdrTonemapping});
    }

    if (analysisState) {
        if (analysisState->waveform)
            caps.insert(C::waveformAvailable);
        if (analysisState->peak)
            caps.insert(C::peakAvailable);
        // An existing index gives frame-accurate seeking even when the hint above did not.
        // keyframeIndexGeneratable stays set if the hint added it.
        if (analysisState->keyframeIndex)
            caps.formUnion({C::keyframeIndexAvailable, C::frameAccurateSeeking});
        if (analysisState->thumbnailIndex)
            caps.insert(C::thumbnailIndexAvailable);
    }

    // Adds exactly one of the two flags when a timecode is given, and neither when there is none.
    if (timecode) {
        if (timecode->sourceKind == "tmcd" || timecode->sourceKind == "metadata")
            caps.insert(C::timecodeAvailable);
        else
            caps.insert(C::timecodeInferable);
    }
    return caps;
}

Capability CapabilityCalculatorCompat::calculate(const MediaDescriptor& descriptor, std::string_view backend,
                                                 const std::optional<AnalysisState>& analysisState,
                                                 const std::optional<TimecodeExtractionResult>& timecode) const
{
    return CapabilityCalculator::calculate(descriptor, backend, analysisState, timecode);
}

} // namespace QVRMediaHolder
