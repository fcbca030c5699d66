/*
 * Holds the probed facts of one media item, answers questions derived from them and converts them
 * to and from keyed coded data. Questions about the picture go to the first video track, except
 * HDR, which looks at every one. A new descriptor stamps its probe time from the clock, while a
 * decoded one starts from the private default constructor and has its fields filled in one by one.
 */
#include "QVRMediaHolder/Core/MediaDescriptor.h"

#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/Format.h"

namespace QVRMediaHolder {

namespace {

// A picture dimension as a whole number (fraction dropped); a value that is
// not finite or beyond the 64-bit range prints as the double's own text.
std::string dimensionText(double value)
{
    // 1920.0 prints as "1920", where std::to_string on the double itself would give "1920.000000".
    if (auto whole = platform::checkedInt64(value))
        return std::to_string(*whole);
    return platform::formatDouble(value);
}

} // namespace

MediaDescriptor::MediaDescriptor(MediaType mediaType, ContainerInfo container, platform::MediaTime duration,
                                 std::int32_t timebase, std::vector<VideoTrackDescriptor> videoTracks,
                                 std::vector<AudioTrackDescriptor> audioTracks, KeyframeHint keyframeHint,
                                 std::optional<std::uint64_t> fileSize, std::optional<platform::Date> creationDate,
                                 std::optional<platform::Date> modificationDate, std::optional<std::string> fileName,
                                 std::string probeBackend, const platform::Clock& clock)
    : mediaType_(mediaType)
    , container_(std::move(container))
    , duration_(duration)
    , timebase_(timebase)
    , videoTracks_(std::move(videoTracks))
    , audioTracks_(std::move(audioTracks))
    , keyframeHint_(keyframeHint)
    , fileSize_(fileSize)
    , creationDate_(creationDate)
    , modificationDate_(modificationDate)
    , fileName_(std::move(fileName))
    , probeBackend_(std::move(probeBackend))
    , probedAt_(platform::Date::now(clock))
{
}

// Returns a copy of the first track, so the result stays valid after the descriptor is gone. The
// empty check must come first, because front() on an empty vector is undefined.
std::optional<VideoTrackDescriptor> MediaDescriptor::primaryVideoTrack() const
{
    if (videoTracks_.empty())
        return std::nullopt;
    return videoTracks_.front();
}

std::optional<AudioTrackDescriptor> MediaDescriptor::primaryAudioTrack() const
{
    if (audioTracks_.empty())
        return std::nullopt;
    return audioTracks_.front();
}

std::optional<platform::Size> MediaDescriptor::videoSize() const
{
    if (videoTracks_.empty())
        return std::nullopt;
    return videoTracks_.front().size();
}

std::optional<float> MediaDescriptor::frameRate() const
{
    if (videoTracks_.empty())
        return std::nullopt;
    return videoTracks_.front().nominalFrameRate();
}

bool MediaDescriptor::isHDR() const
{
    for (const auto& track : videoTracks_)
        if (track.isHDR())
            return true;
    return false;
}

// Absence has two causes that the caller cannot tell apart here: no video track, or a first track
// whose own estimate is undefined. Use hasVideo() to separate them.
std::optional<std::int64_t> MediaDescriptor::estimatedFrameCount() const
{
    if (videoTracks_.empty())
        return std::nullopt;
    return videoTracks_.front().estimatedFrameCountIfDefined();
}

// The size and frame rate part is left out when there is no video track, so the duration then
// follows the container format directly.
std::string MediaDescriptor::description() const
{
    std::string text(rawValue(mediaType_));
    text += " - ";
    text += container_.format();
    if (!videoTracks_.empty()) {
        const auto& track = videoTracks_.front();
        text += ", " + dimensionText(track.size().width) + "x" + dimensionText(track.size().height);
        text += ", " + platform::format("%.2f fps", static_cast<double>(track.nominalFrameRate()));
    }
    text += ", " + platform::format("%.2f sec", durationSeconds());
    // Asks about all video tracks, so the text can end in HDR even when the first track, whose
    // size is printed above, is not HDR.
    if (isHDR())
        text += ", HDR";
    return text;
}

} // namespace QVRMediaHolder

namespace platform::coding {

using QVRMediaHolder::MediaDescriptor;

// The key strings are the stored format and must match those in decode exactly; renaming one on a
// single side makes data written by the other unreadable.
void Coding<MediaDescriptor>::encode(Encoder& e, const MediaDescriptor& v)
{
    auto c = e.keyed();
    c.encode("mediaType", v.mediaType());
    c.encode("container", v.container());
    c.encode("duration", v.duration());
    c.encode("timebase", v.timebase());
    c.encode("videoTracks", v.videoTracks());
    c.encode("audioTracks", v.audioTracks());
    c.encode("keyframeHint", v.keyframeHint());
    // An absent optional writes no key at all, which is why decode reads these four with
    // decodeIfPresent.
    c.encodeIfPresent("fileSize", v.fileSize());
    c.encodeIfPresent("creationDate", v.creationDate());
    c.encodeIfPresent("modificationDate", v.modificationDate());
    c.encodeIfPresent("fileName", v.fileName());
    c.encode("probeBackend", v.probeBackend());
    c.encode("probedAt", v.probedAt());
}

MediaDescriptor Coding<MediaDescriptor>::decode(Decoder& d)
{
    auto c = d.keyed();
    // The public constructor would stamp the current time, so decoding begins with the private
    // default constructor, reachable through the friend declaration. A field added to the class
    // must be assigned here too, or it silently keeps its default.
    MediaDescriptor v;
    v.mediaType_ = c.decode<QVRMediaHolder::MediaType>("mediaType");
    v.container_ = c.decode<QVRMediaHolder::ContainerInfo>("container");
    v.duration_ = c.decode<platform::MediaTime>("duration");
    v.timebase_ = c.decode<std::int32_t>("timebase");
    v.videoTracks_ = c.decode<std::vector<QVRMediaHolder::VideoTrackDescriptor>>("videoTracks");
    v.audioTracks_ = c.decode<std::vector<QVRMediaHolder::AudioTrackDescriptor>>("audioTracks");
    v.keyframeHint_ = c.decode<QVRMediaHolder::KeyframeHint>("keyframeHint");
    v.fileSize_ = c.decodeIfPresent<std::uint64_t>("fileSize");
    v.creationDate_ = c.decodeIfPresent<platform::Date>("creationDate");
    v.modificationDate_ = c.decodeIfPresent<platform::Date>("modificationDate");
    v.fileName_ = c.decodeIfPresent<std::string>("fileName");
    v.probeBackend_ = c.decode<std::string>("probeBackend");
    // Restores the time of the original probe, not the time of decoding.
    v.probedAt_ = c.decode<platform::Date>("probedAt");
    return v;
}

} // namespace platform::coding
