/*
 * Builds media items and answers questions about them. A URL factory validates a file URL, turns
 * the URL into a locator, picks a probe and hands the resulting descriptor and optional timecode
 * to the constructor; the locator factory skips validation and goes straight to the AVFoundation
 * probe. Afterwards the getters read either the fixed descriptor and timecode or a fresh copy from
 * the store, which is where later analysis results appear. The locator must stay whole until the
 * probe has run, so it is moved only into the finished holder.
 */
#include "QVRMediaHolder/Core/MediaHolder.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/OpenedFile.h"
#include "Platform/Foundation/Text.h"
#include "QVRMediaHolder/Services/AVFoundationMediaProbe.h"
#include "QVRMediaHolder/Services/ImageMediaProbe.h"
#include "QVRMediaHolder/Validation/MediaFileValidator.h"

namespace QVRMediaHolder {

const char* const QVRMediaHolderVersion = "0.1.0";
const char* const QVRMediaHolderDescription =
    "QVRMediaHolder - Media Holder Framework for macOS and iOS\n"
    "\n"
    "A player-independent, extensible framework for managing media metadata,\n"
    "analysis, and caching for professional media applications.\n"
    "\n"
    "Main features:\n"
    "- Player-agnostic media representation\n"
    "- Pluggable backends (AVFoundation, FFmpeg, RAW SDKs)\n"
    "- Analysis services (waveform, peak, keyframe indexing)\n"
    "- Capability-based feature detection\n"
    "- Thread-safe, actor-based design\n";

namespace {

// Extensions that select the image probe; built once, read-only afterwards.
bool isImageExtension(const std::string& lowercasedExtension)
{
    // Entries must be lower case and without a dot, because the search compares exactly. The count
    // must match the list: a larger one would pad the array with empty entries, which would match
    // an empty extension.
    static constexpr std::array<std::string_view, 11> imageExtensions {"jpg",  "jpeg", "png", "gif",  "tiff", "tif",
                                                                       "heic", "heif", "webp", "bmp", "ico"};
    return std::find(imageExtensions.begin(), imageExtensions.end(), lowercasedExtension) != imageExtensions.end();
}


// What a probe run yields; the timecode is absent only when an image probe ran.
struct ProbeOutcome {
    MediaDescriptor descriptor;
    std::optional<TimecodeExtractionResult> timecode;
};

// An image probe gives the descriptor alone; every other probe is the
// AVFoundation probe (a probe of another kind is replaced by a new one),
// which also gives the start timecode.
ProbeOutcome runProbe(const std::shared_ptr<const MediaProbe>& probe, const MediaLocator& locator)
{
    // dynamic_cast on a null pointer gives null, so a missing probe falls through to the
    // AVFoundation branch.
    if (const auto* image = dynamic_cast<const ImageMediaProbe*>(probe.get()))
        return ProbeOutcome {image->probe(locator), std::nullopt};
    return [&] {
        const auto* av = dynamic_cast<const AVFoundationMediaProbe*>(probe.get());
        ExtendedProbeResult result = av ? av->probeExtended(locator) : AVFoundationMediaProbe().probeExtended(locator);
        return ProbeOutcome {result.descriptor(), result.timecode()};
    }();
}

// Sixteen base64 characters carry the first 12 bytes of the bookmark; a shorter bookmark gives its
// whole encoding.
std::string bookmarkHash(const platform::Data& bookmark)
{
    return bookmark.base64EncodedString().substr(0, 16);
}

// The name a holder gets from its locator when the descriptor has none.
std::string deriveDisplayName(const MediaLocator& locator, const MediaDescriptor& descriptor)
{
    if (descriptor.fileName())
        return *descriptor.fileName();
    switch (locator.kind()) {
    case MediaLocator::Kind::filePath:
        return platform::Url::fromFilePath(locator.path()).lastPathComponent();
    // Bookmark data is opaque and offers no readable name, hence the fixed text.
    case MediaLocator::Kind::securityScopedBookmark:
        return "Media";
    case MediaLocator::Kind::url:
    case MediaLocator::Kind::http:
        return locator.urlValue().lastPathComponent();
    // A key that parses as a URL is cut down to its last path component; one that does not is used
    // whole.
    case MediaLocator::Kind::s3: {
        if (const auto url = platform::Url::fromString(locator.key()))
            return url->lastPathComponent();
        return locator.key();
    }
    }
    // Reached only by a kind the switch does not list, since each case returns.
    return "Media";
}

std::string integerText(double value)
{
    if (const auto v = platform::checkedInt64(value))
        return std::to_string(*v);
    // Sizes that are not finite or out of range: the double's own text.
    return platform::formatDouble(value);
}

} // namespace

namespace detail {

// A given probe wins whatever the extension says. Otherwise the extension is lower-cased first, so
// "JPG" matches the "jpg" entry and selects the image probe.
std::shared_ptr<const MediaProbe> chooseProbe(const platform::Url& url, std::shared_ptr<const MediaProbe> given)
{
    if (given)
        return given;
    if (isImageExtension(platform::text::lowercased(url.pathExtension())))
        return std::make_shared<const ImageMediaProbe>();
    return std::make_shared<const AVFoundationMediaProbe>();
}

} // namespace detail

// Members are initialized in declaration order, and the display name fallback relies on it: it
// reads the member descriptor_, already filled, because the parameter has been moved from by then.
// Keep descriptor_ declared before displayName_. The store is never left null here, which lets the
// getters dereference it without a check.
MediaHolder::MediaHolder(MediaID id, MediaLocator locator, MediaDescriptor descriptor,
                         std::optional<TimecodeExtractionResult> timecode, std::shared_ptr<MediaStore> store,
                         std::optional<std::string> displayName)
    : id_(std::move(id))
    , locator_(std::move(locator))
    , descriptor_(std::move(descriptor))
    , timecode_(std::move(timecode))
    , store_(store ? std::move(store) : std::make_shared<MediaStore>())
    , displayName_(displayName ? std::move(*displayName) : descriptor_.fileName().value_or("Untitled"))
{
}

// The order matters: validation rejects a bad file before it is opened, and the file is opened
// before the bookmark and the probe, which may take a while.
std::shared_ptr<MediaHolder> MediaHolder::createSecurityScoped(const platform::Url& url,
                                                               std::shared_ptr<const MediaProbe> probe,
                                                               const MediaValidationConfig& validationConfig)
{
    if (url.isFileURL())
        MediaFileValidator(validationConfig).validate(url.path());
    // Held from the validation on: what is played, stepped and analysed later
    // is this file, even once its path names another or none.
    std::shared_ptr<const platform::OpenedFile> opened =
        url.isFileURL() ? platform::OpenedFile::open(url.path()) : nullptr;
    MediaLocator locator = MediaLocator::fromSecurityScopedURL(url);
    // Reads the bookmark out of the locator, so it has to come before the locator is moved into
    // the holder.
    MediaID id(std::nullopt, bookmarkHash(locator.bookmarkData()));
    // The probe is chosen from the original URL, whose extension is at hand, but reads through the
    // bookmark locator.
    ProbeOutcome outcome = runProbe(detail::chooseProbe(url, std::move(probe)), locator);
    auto holder = std::make_shared<MediaHolder>(std::move(id), std::move(locator), std::move(outcome.descriptor),
                                                std::move(outcome.timecode), nullptr, url.lastPathComponent());
    // The constructor does not take the open file, so it is set here, before the pointer is
    // returned and any other thread can see the holder. A URL that is not a file URL leaves it
    // null.
    holder->openedFile_ = std::move(opened);
    return holder;
}

// Unlike createSecurityScoped, this makes no bookmark, gives the identity no hash text and keeps
// no file open, so later readers resolve the locator again.
std::shared_ptr<MediaHolder> MediaHolder::create(const platform::Url& url, std::shared_ptr<const MediaProbe> probe,
                                                 const MediaValidationConfig& validationConfig)
{
    if (url.isFileURL())
        MediaFileValidator(validationConfig).validate(url.path());
    MediaLocator locator = url.isFileURL() ? MediaLocator::filePath(url.path()) : MediaLocator::url(url);
    MediaID id(std::nullopt, std::nullopt);
    ProbeOutcome outcome = runProbe(detail::chooseProbe(url, std::move(probe)), locator);
    // Passing the URL's last path component means the constructor's fallback to the descriptor's
    // file name is not used for holders made here.
    return std::make_shared<MediaHolder>(std::move(id), std::move(locator), std::move(outcome.descriptor),
                                         std::move(outcome.timecode), nullptr, url.lastPathComponent());
}

// With no URL to judge by, there is no choice by extension: even a given image probe is replaced,
// so holders made here carry a timecode result.
std::shared_ptr<MediaHolder> MediaHolder::create(const MediaLocator& locator, std::shared_ptr<const MediaProbe> probe,
                                                 std::optional<std::string> displayName)
{
    // Only the AVFoundation probe gives a timecode; any other is replaced.
    const auto* av = dynamic_cast<const AVFoundationMediaProbe*>(probe.get());
    ExtendedProbeResult result = av ? av->probeExtended(locator) : AVFoundationMediaProbe().probeExtended(locator);
    MediaID id(std::nullopt, std::nullopt);
    // A caller's name wins; otherwise the descriptor's file name, then a name derived from the
    // locator.
    std::string name = displayName ? std::move(*displayName) : deriveDisplayName(locator, result.descriptor());
    return std::make_shared<MediaHolder>(std::move(id), locator, result.descriptor(),
                                         result.timecode(), nullptr, std::move(name));
}

double MediaHolder::duration() const
{
    return descriptor_.durationSeconds();
}

// Goes by the probed media type, not by whether video tracks exist; descriptor().hasVideo()
// answers that other question.
bool MediaHolder::isVideo() const
{
    return descriptor_.mediaType() == MediaType::video;
}

bool MediaHolder::isAudioOnly() const
{
    return descriptor_.mediaType() == MediaType::audio;
}

bool MediaHolder::isImage() const
{
    return descriptor_.mediaType() == MediaType::image;
}

std::optional<platform::Size> MediaHolder::videoSize() const
{
    return descriptor_.videoSize();
}

std::optional<float> MediaHolder::frameRate() const
{
    return descriptor_.frameRate();
}

bool MediaHolder::isHDR() const
{
    return descriptor_.isHDR();
}

bool MediaHolder::isLocal() const
{
    return locator_.isLocal();
}

AnalysisState MediaHolder::getAnalysisState() const
{
    return store_->analysisState();
}

// Each getter takes its own copy of the state, so two calls in a row may straddle an update. Call
// getAnalysisState() once when several results must belong together.
std::optional<WaveformData> MediaHolder::getWaveform() const
{
    return store_->analysisState().waveform;
}

std::optional<PeakData> MediaHolder::getPeak() const
{
    return store_->analysisState().peak;
}

std::optional<KeyframeIndex> MediaHolder::getKeyframeIndex() const
{
    return store_->analysisState().keyframeIndex;
}

UserAnnotations MediaHolder::getAnnotations() const
{
    return store_->userAnnotations();
}

Capability MediaHolder::capabilities() const
{
    const AnalysisState state = store_->analysisState();
    return CapabilityCalculator::calculate(descriptor_, descriptor_.probeBackend(), state, timecode_);
}

// Passes no analysis state, so the store is not read and later analysis does not alter the input.
Capability MediaHolder::baseCapabilities() const
{
    return CapabilityCalculator::calculate(descriptor_, descriptor_.probeBackend(), std::nullopt, timecode_);
}

// Only the source kinds "tmcd" and "metadata" count as available. Any other kind with a result
// present is inferable, so a newly introduced embedded kind has to be added to this test.
TimecodeAvailability MediaHolder::timecodeAvailability() const
{
    if (!timecode_)
        return TimecodeAvailability::unavailable;
    if (timecode_->sourceKind == "tmcd" || timecode_->sourceKind == "metadata")
        return TimecodeAvailability::available;
    return TimecodeAvailability::inferable;
}

std::optional<std::string> MediaHolder::getTimecodeStart() const
{
    if (!timecode_)
        return std::nullopt;
    return timecode_->start;
}

std::optional<double> MediaHolder::getTimecodeRate() const
{
    if (!timecode_)
        return std::nullopt;
    return timecode_->rate;
}

// False also when there is no timecode at all; check timecode() to tell that from a non-drop-frame
// one.
bool MediaHolder::getTimecodeDropFrame() const
{
    return timecode_ && timecode_->dropFrame;
}

std::optional<std::string> MediaHolder::getTimecodeSourceKind() const
{
    if (!timecode_)
        return std::nullopt;
    return timecode_->sourceKind;
}

// Builds the text from the fixed members alone, without reading the store.
std::string MediaHolder::description() const
{
    std::string text = "MediaHolder(" + displayName_ + ")\n  ID: " + id_.description() + "\n  Type: "
        + std::string(rawValue(descriptor_.mediaType())) + "\n  Duration: " + platform::format("%.2f", duration())
        + "s\n  ";
    if (!descriptor_.videoTracks().empty()) {
        const auto& track = descriptor_.videoTracks().front();
        text += "Video: " + integerText(track.size().width) + "x" + integerText(track.size().height) + " @ "
            + platform::formatFloat(track.nominalFrameRate()) + " fps";
    } else {
        text += "No video";
    }
    text += "\n  ";
    if (!descriptor_.audioTracks().empty())
        text += "Audio: " + std::to_string(descriptor_.audioTracks().size()) + " track(s)";
    else
        text += "No audio";
    text += "\n  ";
    if (timecode_) {
        text += "Timecode: " + timecode_->start + " @ " + platform::formatDouble(timecode_->rate) + " fps ("
            + timecode_->sourceKind + ")";
    } else {
        text += "Timecode: none";
    }
    // Uses the base capabilities, so finished analysis does not show up in this line;
    // capabilities() includes it.
    text += "\n  Capabilities: " + baseCapabilities().description();
    return text;
}

// Hashes the identity alone, to agree with operator==, which compares nothing else. Mixing in
// another member would let equal holders hash differently and break unordered containers.
std::size_t MediaHolder::hashValue() const
{
    return std::hash<MediaID>()(id_);
}

} // namespace QVRMediaHolder
