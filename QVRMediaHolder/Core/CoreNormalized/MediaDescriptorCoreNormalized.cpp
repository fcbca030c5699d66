/*
 * Flattens a probed media description into keyed candidates. The descriptor builder adds container
 * facts, then those of the first video track, then the audio track count and the first audio
 * track; the other builders run it and append timecode facts. Facts that are absent or cannot be
 * represented are skipped, so a missing key means nothing was reported. Since the first candidate
 * of a key becomes its answer, skipping also leaves room for a later source to supply it.
 */
#include "QVRMediaHolder/Core/CoreNormalized/MediaDescriptorCoreNormalized.h"

#include <cstdint>
#include <limits>

#include "Platform/Foundation/CheckedInt.h"
#include "QVRMediaHolder/Core/RawValueEnum.h"

namespace QVRMediaHolder {

namespace {

// Codec, frame rate and HDR flag are added for every track passed in; the rest depend on what the
// track states. For the scan, a variable frame rate takes precedence: such a track is recorded as
// "variable" even when it also has a field order.
void addVideoFacts(CoreNormalizedStore& store, const VideoTrackDescriptor& track, const std::string& source)
{
    store.addCandidate(CoreKey::videoCodec, CoreValue(track.codec().fourCC()), source);
    // Sizes come from files: a value with no integer form is left out.
    if (auto width = platform::checkedInt64(track.size().width))
        store.addCandidate(CoreKey::videoWidth, CoreValue::int_(*width), source);
    // Width and height are checked separately, so a store can hold one without the other.
    if (auto height = platform::checkedInt64(track.size().height))
        store.addCandidate(CoreKey::videoHeight, CoreValue::int_(*height), source);
    store.addCandidate(CoreKey::videoFPS, CoreValue::double_(static_cast<double>(track.nominalFrameRate())), source);
    // The scan as the stream states it; nothing when it does not say.
    if (track.isVFR())
        store.addCandidate(CoreKey::videoScan, CoreValue("variable"), source);
    else if (track.fieldOrder())
        store.addCandidate(CoreKey::videoScan, CoreValue(std::string(platform::media::scanType(*track.fieldOrder()))),
                           source);

    const ColorInfo& color = track.colorInfo();
    if (color.bitDepth())
        store.addCandidate(CoreKey::videoBitDepth, CoreValue::int_(*color.bitDepth()), source);
    if (color.chromaSubsampling())
        store.addCandidate(CoreKey::videoChroma, CoreValue(rawValue(*color.chromaSubsampling())), source);
    // Two tests are needed: the optional may be empty, or it may hold the explicit unknown value.
    // Storing the latter would make "unknown" the resolved value, and a real value added later
    // would remain a mere candidate. Transfer function and matrix follow the same rule.
    if (color.primaries() && *color.primaries() != ColorPrimaries::unknown)
        store.addCandidate(CoreKey::colorPrimaries, CoreValue(rawValue(*color.primaries())), source);
    if (color.transferFunction() && *color.transferFunction() != TransferFunction::unknown)
        store.addCandidate(CoreKey::colorTransfer, CoreValue(rawValue(*color.transferFunction())), source);
    if (color.matrix() && *color.matrix() != MatrixCoefficients::unknown)
        store.addCandidate(CoreKey::colorMatrix, CoreValue(rawValue(*color.matrix())), source);
    // The condition tests whether the range is stated, not whether it is full: a present false
    // gives "limited", and an empty optional adds nothing.
    if (color.isFullRange())
        store.addCandidate(CoreKey::colorRange, CoreValue(*color.isFullRange() ? "full" : "limited"), source);
    // Added whatever its value, so a resolved false does not prove that the track carried any
    // color information.
    store.addCandidate(CoreKey::colorHDR, CoreValue(color.isHDR()), source);
}

void addAudioFacts(CoreNormalizedStore& store, const AudioTrackDescriptor& track, const std::string& source)
{
    store.addCandidate(CoreKey::audioChannels, CoreValue::int_(track.channelCount()), source);
    store.addCandidate(CoreKey::audioSampleRateHz, CoreValue::double_(track.sampleRate()), source);
    // Only the bit depth is optional here; channel count and sample rate are recorded as reported,
    // including zero.
    if (track.bitsPerSample())
        store.addCandidate(CoreKey::audioBitDepth, CoreValue::int_(*track.bitsPerSample()), source);
}

} // namespace

CoreNormalizedStore makeCoreNormalizedStore(const MediaDescriptor& descriptor, const std::optional<std::string>& source)
{
    // Only a missing source falls back to the probe backend; a source that is present but empty is
    // used as it stands.
    const std::string& from = source ? *source : descriptor.probeBackend();
    CoreNormalizedStore store;

    store.addCandidate(CoreKey::containerFormat, CoreValue(descriptor.container().format()), from);
    store.addCandidate(CoreKey::containerDurationSeconds, CoreValue::double_(descriptor.durationSeconds()), from);
    store.addCandidate(CoreKey::containerTrackCount, CoreValue::int_(descriptor.totalTrackCount()), from);
    // The comparison is made in unsigned arithmetic before the cast, so 9223372036854775807 is
    // kept and one more is dropped. The value is made with kind int64, so CoreValue::intValue
    // gives none for it and int64Value must be used.
    if (const auto& size = descriptor.fileSize();
        size && *size <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        store.addCandidate(CoreKey::containerSizeBytes, CoreValue::int64(static_cast<std::int64_t>(*size)), from);

    // The emptiness check must come first, because front() on an empty list is undefined.
    if (!descriptor.videoTracks().empty())
        addVideoFacts(store, descriptor.videoTracks().front(), from);

    // Added outside the check below, so an item without audio has a count of 0 instead of a
    // missing key.
    store.addCandidate(CoreKey::audioTrackCount,
                       CoreValue::int_(static_cast<std::int64_t>(descriptor.audioTracks().size())), from);
    if (!descriptor.audioTracks().empty())
        addAudioFacts(store, descriptor.audioTracks().front(), from);

    return store;
}

CoreNormalizedStore makeCoreNormalizedStore(const MediaDescriptor& descriptor, const TimecodeExtractionResult& timecode,
                                            const std::optional<std::string>& source)
{
    CoreNormalizedStore store = makeCoreNormalizedStore(descriptor, source);
    // The given source labels only the descriptor facts added by the previous call; a sourceKind
    // of "x" labels the timecode facts "avfoundation:x".
    addTimecodeFacts(store, timecode, "avfoundation:" + timecode.sourceKind);
    return store;
}

// Appends without clearing. On a store that already has timecode answers, those stay resolved and
// the new values become further candidates, which may then conflict. Calling it twice with the
// same timecode doubles the candidates.
void addTimecodeFacts(CoreNormalizedStore& store, const TimecodeExtractionResult& timecode, const std::string& from)
{
    // All five facts share one confidence, so a later resolveByConfidence weighs each of them
    // equally against other sources.
    const std::optional<double> confidence = timecode.confidence;
    store.addCandidate(CoreKey::timecodeStart, CoreValue(timecode.start), from, confidence);
    store.addCandidate(CoreKey::timecodeRate, CoreValue::double_(timecode.rate), from, confidence);
    store.addCandidate(CoreKey::timecodeDropFrame, CoreValue::bool_(timecode.dropFrame), from, confidence);
    store.addCandidate(CoreKey::timecodeSourceKind, CoreValue(timecode.sourceKind), from, confidence);
    store.addCandidate(CoreKey::timecodeSource, CoreValue(timecode.source), from, confidence);
}

CoreNormalizedStore makeCoreNormalizedStore(const ExtendedProbeResult& result, const std::optional<std::string>& source)
{
    // Unpacks the result and forwards to the overload above, so the same labelling of sources
    // applies.
    return makeCoreNormalizedStore(result.descriptor(), result.timecode(), source);
}

} // namespace QVRMediaHolder
