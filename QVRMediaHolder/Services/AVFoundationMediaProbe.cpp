/*
 * Turns a located audiovisual file into a media descriptor and a start-timecode result. The probe
 * resolves the locator, lets an injected factory make the asset, loads its properties and builds a
 * descriptor for each video and audio track, while an injected reader supplies the file's size,
 * dates and content type. Helper functions map codec, colour, container and keyframe facts and
 * fall back to fixed values where a fact is absent. A failing track is logged and left out,
 * whereas a failure to resolve the locator or load the properties ends the probe.
 */
#include "QVRMediaHolder/Services/AVFoundationMediaProbe.h"

#include <cmath>
#include <limits>

#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Media/StreamFacts.h"
#include "QVRMediaHolder/Core/CodecRegistry.h"
#include "QVRMediaHolder/Services/MediaProbeError.h"
#include "QVRMediaHolder/Services/TimecodeExtraction.h"

namespace QVRMediaHolder {

namespace {

using TrackType = platform::media::MediaType;

// Every field is absent, so a track without a format description claims no colour facts instead of
// guessed ones.
ColorInfo noColorInfo()
{
    return ColorInfo(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// The placeholder matches none of the codes determineKeyframeHint() lists.
CodecInfo unknownCodec()
{
    return CodecInfo("????", "Unknown");
}

// May throw when the track's properties fail to load; probeExtended() catches that, logs it and
// goes on with the next track.
VideoTrackDescriptor buildVideoTrackDescriptor(const ProbeTrack& track, std::int64_t index)
{
    const auto p = track.loadVideoProperties();
    CodecInfo codec = unknownCodec();
    ColorInfo color = noColorInfo();
    std::optional<platform::media::FieldOrder> fieldOrder;
    // Only the first format description counts. An empty list or a null first entry keeps the
    // unknown codec, the empty colour and no field order.
    if (!p.formatDescriptions.empty() && p.formatDescriptions.front()) {
        codec = CodecInfo::from(*p.formatDescriptions.front());
        color = ColorInfo::from(*p.formatDescriptions.front());
        if (const auto& configuration = p.formatDescriptions.front()->codecConfiguration)
            fieldOrder = platform::media::fieldOrder(*configuration);
    }
    bool isVFR = false;
    // The segments have their own try block because they decide one flag only. Without it, a
    // failure here would reach probeExtended() and cost the whole track.
    try {
        isVFR = track.loadSegments().size() >= 2;
    } catch (...) {
        isVFR = false;
    }
    // A zero-height picture has no aspect ratio; 0 keeps the descriptor's
    // coded form valid (a non-finite number cannot be written as JSON).
    // The display aspect: the stored width widened by the pixel aspect.
    const double height = p.naturalSize.height;
    // Square pixels are assumed until the codec configuration gives a ratio with both parts
    // positive; the test also keeps a zero denominator out of the division.
    double pixelAspect = 1.0;
    if (!p.formatDescriptions.empty() && p.formatDescriptions.front()
        && p.formatDescriptions.front()->codecConfiguration) {
        const auto& c = *p.formatDescriptions.front()->codecConfiguration;
        if (c.sampleAspectNumerator > 0 && c.sampleAspectDenominator > 0)
            pixelAspect = static_cast<double>(c.sampleAspectNumerator) / c.sampleAspectDenominator;
    }
    // A stored 1440 x 1080 picture with a pixel aspect of 4:3 gives 1440 * 1.333 / 1080, about
    // 1.778, which is 16:9.
    double aspect = height != 0 ? p.naturalSize.width * pixelAspect / height : 0.0;
    // Catches what the zero-height test lets through, such as an infinite or NaN width or height.
    if (!std::isfinite(aspect)) {
        aspect = 0.0;
    }
    return VideoTrackDescriptor(index, index, std::move(codec), p.naturalSize, aspect, p.nominalFrameRate,
                                p.minFrameDuration, isVFR, std::move(color), p.timeRange,
                                p.minFrameDuration.timescale, std::nullopt, fieldOrder);
}

// Like its video counterpart, it lets a property failure escape to probeExtended(), but a missing
// format description or language does not fail the track.
AudioTrackDescriptor buildAudioTrackDescriptor(const ProbeTrack& track, std::int64_t index)
{
    const auto p = track.loadAudioProperties();
    CodecInfo codec = unknownCodec();
    // 48000 Hz and 2 channels stand unless the first format description carries a basic audio
    // description, which then replaces both together. The bit depth has no such default and stays
    // absent.
    double sampleRate = 48000.0;
    std::int64_t channels = 2;
    std::optional<std::int64_t> bitsPerSample;
    if (!p.formatDescriptions.empty() && p.formatDescriptions.front()) {
        const auto& format = *p.formatDescriptions.front();
        codec = CodecInfo::from(format);
        if (format.codecConfiguration)
            if (auto bits = platform::media::audioBitDepth(*format.codecConfiguration))
                bitsPerSample = *bits;
        if (format.audioBasicDescription) {
            sampleRate = format.audioBasicDescription->sampleRate;
            channels = format.audioBasicDescription->channelCount;
        }
    }
    std::optional<std::string> language;
    // The language is optional, so a failure to load it leaves it absent and keeps the track.
    try {
        language = track.loadLanguageCode();
    } catch (...) {
        language = std::nullopt;
    }
    return AudioTrackDescriptor(index, index, std::move(codec), sampleRate, channels, std::nullopt, bitsPerSample,
                                std::nullopt, p.timeRange, std::move(language));
}

// Judges the whole file by its first video track. A file without video, or with a codec neither
// test knows, yields unknown.
KeyframeHint determineKeyframeHint(const std::vector<VideoTrackDescriptor>& video)
{
    if (video.empty()) {
        return KeyframeHint::unknown;
    }
    // Codes shorter than four characters may be padded with blanks, which would defeat the exact
    // comparisons below.
    const std::string code = platform::text::trimmingHorizontalWhitespace(video.front().codec().fourCC());
    // Asked before the list, so that a codec the registry calls intra-only gets the stronger
    // answer.
    if (CodecRegistry::isIntraOnly(code)) {
        return KeyframeHint::allKeyframes;
    }
    for (const char* keyed : {"avc1", "avc3", "hvc1", "hev1", "av01", "vp09"}) {
        if (code == keyed) {
            return KeyframeHint::hasKeyframes;
        }
    }
    return KeyframeHint::unknown;
}

// Names the format by the lowercased extension alone; the file's content is not looked at. An
// extension outside the chain, such as "caf", keeps "Unknown" and no streaming.
ContainerInfo buildContainerInfo(const platform::Url& url, const FileResourceValues& info)
{
    const std::string ext = platform::text::lowercased(url.pathExtension());
    std::string format = "Unknown";
    bool streaming = false;
    if (ext == "mov") {
        format = "QuickTime", streaming = true;
    } else if (ext == "mp4" || ext == "m4v") {
        format = "MPEG-4", streaming = true;
    } else if (ext == "m4a") {
        format = "MPEG-4 Audio", streaming = true;
    } else if (ext == "ts" || ext == "mts" || ext == "m2ts") {
        format = "MPEG-2 Transport Stream", streaming = true;
    } else if (ext == "wav") {
        format = "WAVE";
    } else if (ext == "aiff" || ext == "aif") {
        format = "AIFF";
    } else if (ext == "mp3") {
        format = "MP3", streaming = true;
    }
    return ContainerInfo(format, ext, info.contentType, streaming);
}

// Ends the security-scoped access of a resolved URL on every way out.
class ScopeGuard {
public:
    // Keeps a reference, not a copy, so the resolved URL must outlive the guard. probeExtended()
    // declares the URL first, and locals are destroyed in reverse order.
    explicit ScopeGuard(const MediaLocator::ResolvedURL& resolved) : resolved_(resolved) {}
    ~ScopeGuard() { resolved_.stopAccessing(); }
    // A copy would end the same access a second time.
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    const MediaLocator::ResolvedURL& resolved_;
};

} // namespace

AVFoundationMediaProbe::AVFoundationMediaProbe()
    : AVFoundationMediaProbe(makePlatformProbeAsset, FileResourceValues::read)
{
}

// Both functions are called without a test for emptiness during a probe, so pass callable ones: an
// empty std::function throws std::bad_function_call.
AVFoundationMediaProbe::AVFoundationMediaProbe(AssetFactory assets, FileInfoReader fileInfo)
    : assets_(std::move(assets))
    , fileInfo_(std::move(fileInfo))
{
}

std::string AVFoundationMediaProbe::identifier() const
{
    return "AVFoundation";
}

std::string AVFoundationMediaProbe::displayName() const
{
    return "AVFoundation";
}

std::set<std::string> AVFoundationMediaProbe::supportedExtensions() const
{
    return {"mov", "mp4", "m4v", "3gp", "3g2", "m4a", "aac", "mp3", "wav", "aiff", "aif", "caf", "ts", "mts", "m2ts"};
}

std::set<std::string> AVFoundationMediaProbe::supportedUTTypes() const
{
    return {"public.movie", "public.audio", "com.apple.quicktime-movie", "public.mpeg-4", "public.mpeg-4-audio"};
}

// Runs the full extended probe, timecode extraction included, and drops the timecode result.
MediaDescriptor AVFoundationMediaProbe::probe(const MediaLocator& locator) const
{
    return probeExtended(locator).descriptor();
}

ExtendedProbeResult AVFoundationMediaProbe::probeExtended(const MediaLocator& locator) const
{
    std::optional<MediaLocator::ResolvedURL> resolved;
    // Only resolution errors are translated; any other exception passes through unchanged.
    try {
        resolved = locator.resolve();
    } catch (const MediaLocator::ResolutionError& error) {
        throw MediaProbeError::locatorResolutionFailed(error);
    }
    // From here on, each return or throw ends the access, so everything that touches the file has
    // to come after this line and before the function returns.
    ScopeGuard scope(*resolved);
    const platform::Url& url = resolved->url();

    auto asset = assets_(url);
    ProbeAsset::Properties properties;
    // The original exception travels inside the new error, so the cause is not lost.
    try {
        properties = asset->loadProperties();
    } catch (...) {
        throw MediaProbeError::propertyLoadFailed(std::current_exception());
    }
    // One of the two flags is enough: an asset that can be read but not played is still described.
    if (!properties.isPlayable && !properties.isReadable) {
        throw MediaProbeError::notPlayable("Asset is not playable or readable");
    }
    if (properties.tracks.empty()) {
        throw MediaProbeError::noTracksFound();
    }

    // Outside any try block, so an error of the reader leaves the probe as it is.
    const FileResourceValues fileInfo = fileInfo_(url);

    std::vector<VideoTrackDescriptor> video;
    std::vector<AudioTrackDescriptor> audio;
    std::int64_t videoIndex = 0;
    std::int64_t audioIndex = 0;
    for (const auto& track : properties.tracks) {
        if (!track || track->mediaType() != TrackType::video) {
            continue;
        }
        // The number is taken before the build, so a failing track still uses it up. If the first
        // of three video tracks fails, the other two keep 1 and 2. Video and audio are counted
        // apart, each from 0.
        const std::int64_t index = videoIndex++;
        try {
            video.push_back(buildVideoTrackDescriptor(*track, index));
        } catch (...) {
            timecode::probeLogger().error("Failed to process video track %ld: %s", static_cast<long>(index),
                                          platform::localizedDescription(std::current_exception()));
        }
    }
    for (const auto& track : properties.tracks) {
        if (!track || track->mediaType() != TrackType::audio) {
            continue;
        }
        const std::int64_t index = audioIndex++;
        try {
            audio.push_back(buildAudioTrackDescriptor(*track, index));
        } catch (...) {
            timecode::probeLogger().error("Failed to process audio track %ld: %s", static_cast<long>(index),
                                          platform::localizedDescription(std::current_exception()));
        }
    }

    // These defaults remain when no video or audio track could be described, for instance in a
    // file that holds only a timecode track. Such a file is still a success, with media type
    // unknown.
    QVRMediaHolder::MediaType mediaType = QVRMediaHolder::MediaType::unknown;
    std::int32_t timebase = 600;
    float timecodeRate = 30.0f;
    // Video wins over audio: a film with sound takes its timebase and timecode rate from its first
    // described picture track.
    if (!video.empty()) {
        mediaType = QVRMediaHolder::MediaType::video;
        timebase = video.front().timescale();
        // An estimated timecode counts at the rate the pictures are timed
        // on, so that its seconds are the pictures' own.
        timecodeRate = static_cast<float>(timecode::pictureTimingRate(video.front().nominalFrameRate(), std::nullopt,
                                                                      video.front().minFrameDuration()));
    } else if (!audio.empty()) {
        mediaType = QVRMediaHolder::MediaType::audio;
        // A rate that does not fit the timebase leaves the default.
        const auto rate = platform::checkedInt64(std::trunc(audio.front().sampleRate()));
        // The timebase is 32 bits wide. A rate of 44100.0 becomes 44100, while 0 or anything above
        // 2147483647 keeps 600.
        if (rate && *rate > 0 && *rate <= std::numeric_limits<std::int32_t>::max()) {
            timebase = static_cast<std::int32_t>(*rate);
        }
    }
    // Must run before the video list is moved into the descriptor below, as must the reads of the
    // timebase and rate above.
    const KeyframeHint keyframeHint = determineKeyframeHint(video);
    ContainerInfo container = buildContainerInfo(url, fileInfo);

    // Takes the full track list, not the two descriptor lists, so tracks of other kinds are within
    // its reach.
    TimecodeExtractionResult startTimecode = timecode::extractTimecode(*asset, properties.tracks, timecodeRate);

    MediaDescriptor descriptor(mediaType, std::move(container), properties.duration, timebase, std::move(video),
                               std::move(audio), keyframeHint, fileInfo.size, fileInfo.creationDate,
                               fileInfo.modificationDate, url.lastPathComponent(), identifier());
    return ExtendedProbeResult(std::move(descriptor), std::move(startTimecode));
}

} // namespace QVRMediaHolder
