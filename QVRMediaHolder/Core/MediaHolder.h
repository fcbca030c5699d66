#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Url.h"
#include "QVRMediaHolder/Core/CapabilityCalculator.h"
#include "QVRMediaHolder/Core/MediaDescriptor.h"
#include "QVRMediaHolder/Core/MediaID.h"
#include "QVRMediaHolder/Core/MediaLocator.h"
#include "QVRMediaHolder/Core/MediaStore.h"
#include "QVRMediaHolder/Validation/MediaValidationConfig.h"
#include "QVRMediaHolder/Core/TimecodeAvailability.h"
#include "QVRMediaHolder/Core/TimecodeExtractionResult.h"

namespace platform {
class OpenedFile;
}

namespace QVRMediaHolder {

class MediaProbe;

// One opened media item: identity, location, probed description, start
// timecode, per-item store and display name. Immutable once made (whatever is
// learned later goes into the store); shared between threads through
// std::shared_ptr. Holds no security-scoped access; an item made for a file
// URL by createSecurityScoped holds the file open (openedFile()), so that
// its readers read the file that was opened, whatever becomes of its path.
class MediaHolder final {
public:
    // An absent store becomes a new empty one; an absent display name becomes
    // the descriptor's file name, else "Untitled".
    MediaHolder(MediaID id, MediaLocator locator, MediaDescriptor descriptor,
                std::optional<TimecodeExtractionResult> timecode = std::nullopt,
                std::shared_ptr<MediaStore> store = nullptr, std::optional<std::string> displayName = std::nullopt);

    // The factories block while validating and probing: call them off the
    // main thread. Every error reaches the caller unchanged.

    // Validates a file URL, bookmarks the URL with security scope and probes
    // through the bookmark locator.
    static std::shared_ptr<MediaHolder> createSecurityScoped(const platform::Url& url,
                                                             std::shared_ptr<const MediaProbe> probe,
                                                             const MediaValidationConfig& validationConfig);
    // Validates a file URL and probes through a filePath locator (a url
    // locator for any other URL).
    static std::shared_ptr<MediaHolder> create(const platform::Url& url, std::shared_ptr<const MediaProbe> probe,
                                               const MediaValidationConfig& validationConfig);
    // Probes the locator with the AVFoundation probe, without validation.
    static std::shared_ptr<MediaHolder> create(const MediaLocator& locator, std::shared_ptr<const MediaProbe> probe,
                                               std::optional<std::string> displayName);

    const MediaID& id() const { return id_; }
    const MediaLocator& locator() const { return locator_; }
    const MediaDescriptor& descriptor() const { return descriptor_; }
    const std::optional<TimecodeExtractionResult>& timecode() const { return timecode_; }
    const std::shared_ptr<MediaStore>& store() const { return store_; }
    const std::string& displayName() const { return displayName_; }
    // The file held open since the item was made; none when it is not held
    // (readers then resolve the locator).
    const std::shared_ptr<const platform::OpenedFile>& openedFile() const { return openedFile_; }

    double duration() const;
    bool isVideo() const;
    bool isAudioOnly() const;
    bool isImage() const;
    std::optional<platform::Size> videoSize() const;
    std::optional<float> frameRate() const;
    bool isHDR() const;
    bool isLocal() const;

    // Copies out of the store.
    AnalysisState getAnalysisState() const;
    std::optional<WaveformData> getWaveform() const;
    std::optional<PeakData> getPeak() const;
    std::optional<KeyframeIndex> getKeyframeIndex() const;
    UserAnnotations getAnnotations() const;

    // Capabilities with the store's current analysis state, and without it.
    Capability capabilities() const;
    Capability baseCapabilities() const;

    TimecodeAvailability timecodeAvailability() const;
    std::optional<std::string> getTimecodeStart() const;
    std::optional<double> getTimecodeRate() const;
    bool getTimecodeDropFrame() const;
    std::optional<std::string> getTimecodeSourceKind() const;

    // Eight lines: name, ID, type, duration, video, audio, timecode, capabilities.
    std::string description() const;

    // Holders are equal when their identities are.
    friend bool operator==(const MediaHolder& a, const MediaHolder& b) { return a.id_ == b.id_; }
    std::size_t hashValue() const;

private:
    MediaID id_;
    MediaLocator locator_;
    MediaDescriptor descriptor_;
    std::optional<TimecodeExtractionResult> timecode_;
    std::shared_ptr<MediaStore> store_;
    std::string displayName_;
    std::shared_ptr<const platform::OpenedFile> openedFile_;
};

namespace detail {
// The probe the URL factories use: the given one, or by the URL's lower-cased
// extension an image probe for image extensions and an AVFoundation probe
// otherwise.
std::shared_ptr<const MediaProbe> chooseProbe(const platform::Url& url, std::shared_ptr<const MediaProbe> given);
} // namespace detail

// Module constants.
extern const char* const QVRMediaHolderVersion;
extern const char* const QVRMediaHolderDescription;

} // namespace QVRMediaHolder

template <>
struct std::hash<QVRMediaHolder::MediaHolder> {
    std::size_t operator()(const QVRMediaHolder::MediaHolder& holder) const noexcept { return holder.hashValue(); }
};
