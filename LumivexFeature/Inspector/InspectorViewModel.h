#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumivexFeature/Inspector/InspectorSection.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Url.h"
#include "QVRMediaHolder/Core/AnalysisData/AnalysisState.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreKey.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreNormalizedStore.h"
#include "QVRMediaHolder/Core/MediaDescriptor.h"
#include "QVRMediaHolder/Core/MediaID.h"
#include "QVRMediaHolder/Core/MediaLocator.h"
#include "QVRMediaHolder/Core/TimecodeExtractionResult.h"
#include "ZOZEZizaz/Public/FFmpegMediaInfo.h"

namespace QVRMediaHolder {
class MediaHolder;
}

namespace LumivexFeature {

class MediaState;

// The one source of display data of a window's inspector. It mirrors the
// window's media state (holder, FFmpeg description, URL, route flag), keeps
// the holder's analysis state and which sections are expanded, and derives
// every text the inspector shows. Main thread only; never writes the media
// state.
class InspectorViewModel final : public QObject {
    Q_OBJECT

public:
    using Holder = std::shared_ptr<QVRMediaHolder::MediaHolder>;

    // Mirrors `media`, which belongs to the window state `appState`; both are
    // held weakly. Copies the media state at once and follows its changes;
    // the analysis state is first read by refreshAnalysisState(). Hand-overs
    // to the main thread go through `executor`; store and file-system reads
    // run on `background` (the global thread pool when none is given).
    InspectorViewModel(QObject* appState, MediaState* media, platform::Executor& executor = platform::mainExecutor(),
                       platform::Executor* background = nullptr, QObject* parent = nullptr);
    ~InspectorViewModel() override;

    // Mirrors.
    const Holder& currentHolder() const { return currentHolder_; }
    const std::optional<ZOZEZizaz::FFmpegMediaInfo>& ffmpegMediaInfo() const { return ffmpegMediaInfo_; }
    const std::optional<platform::Url>& currentURL() const { return currentURL_; }
    bool isUsingFFmpeg() const { return isUsingFFmpeg_; }
    const std::optional<QVRMediaHolder::AnalysisState>& analysisState() const { return analysisState_; }

    // Which sections are open; all nine at first.
    const std::set<InspectorSection>& expandedSections() const { return expandedSections_; }
    void setExpandedSections(std::set<InspectorSection> sections);
    bool isExpanded(InspectorSection section) const { return expandedSections_.count(section) != 0; }
    void toggleSection(InspectorSection section);

    // Reads the current holder's analysis state off the main thread and
    // stores it when it arrives, unless the holder is no longer current by
    // then. Without a holder the analysis state becomes none at once.
    void refreshAnalysisState();

    // Media summary.
    bool hasMedia() const;
    const Holder& holder() const { return currentHolder_; }
    std::string displayName() const;
    std::string mediaType() const;
    bool isHDR() const;
    bool hasVideo() const;
    bool isImage() const;
    bool hasAudio() const;

    // Identity and location.
    std::optional<QVRMediaHolder::MediaID> mediaID() const;
    std::string uuid() const;
    std::optional<std::string> contentHash() const;
    std::optional<std::string> bookmarkHash() const;
    std::optional<QVRMediaHolder::MediaLocator> locator() const;
    std::string locatorType() const;
    std::string locatorPath() const;

    // Container and file.
    const QVRMediaHolder::MediaDescriptor* descriptor() const;
    std::string containerFormat() const;
    std::string containerExtension() const;
    std::optional<std::string> containerUTI() const;
    bool supportsStreaming() const;
    double duration() const;
    std::string durationFormatted() const;
    int timebase() const;
    std::string fileSize() const;
    std::optional<std::uint64_t> fileSizeBytes() const;
    std::optional<platform::Date> creationDate() const;
    std::optional<platform::Date> modificationDate() const;
    std::optional<std::string> fileName() const;
    std::string probeBackend() const;
    std::optional<platform::Date> probedAt() const;
    static std::string formatDate(const std::optional<platform::Date>& date);

    // Tracks.
    std::vector<QVRMediaHolder::VideoTrackDescriptor> videoTracks() const;
    std::vector<ZOZEZizaz::FFmpegVideoTrack> ffmpegVideoTracks() const;
    std::vector<QVRMediaHolder::AudioTrackDescriptor> audioTracks() const;
    std::vector<ZOZEZizaz::FFmpegAudioTrack> ffmpegAudioTracks() const;
    std::optional<platform::Size> videoSize() const;
    std::optional<float> frameRate() const;

    // Timecode: the holder's timecode result; on the FFmpeg route the start
    // timecode found in what libavformat reports.
    std::optional<QVRMediaHolder::TimecodeExtractionResult> timecode() const;
    bool hasTimecode() const;
    std::string timecodeStart() const;
    double timecodeRate() const;
    bool timecodeDropFrame() const;
    std::string timecodeSourceKind() const;
    std::string timecodeSource() const;
    double timecodeConfidence() const;

    // Normalized keys and analysis.
    std::optional<QVRMediaHolder::CoreNormalizedStore> coreStore() const;
    int coreKeyCount() const;
    std::string coreValue(QVRMediaHolder::CoreKey key) const;
    // A key's text in `store` as the Core Normalized section shows it ("-"
    // without a value); coreValue() and the section's rows both use it.
    static std::string coreValueText(const std::optional<QVRMediaHolder::CoreNormalizedStore>& store,
                                     QVRMediaHolder::CoreKey key);
    bool hasWaveform() const;
    bool hasPeak() const;
    bool hasKeyframeIndex() const;
    bool hasThumbnailIndex() const;

Q_SIGNALS:
    void currentHolderChanged();
    void ffmpegMediaInfoChanged();
    void currentURLChanged();
    void isUsingFFmpegChanged();
    void analysisStateChanged();
    void expandedSectionsChanged();
    // The file attributes read for the current URL arrived.
    void fileAttributesChanged();
    // Any of the above: what the views redraw on.
    void changed();

private:
    struct FileAttributes {
        std::optional<std::uint64_t> size;
        std::optional<platform::Date> creationDate;
        std::optional<platform::Date> modificationDate;
    };

    void mediaStateChanged();
    void copyMediaState();
    void runInBackground(std::function<void()> work);
    void readFileAttributes();
    void setCurrentHolder(Holder holder);
    void setFFmpegMediaInfo(std::optional<ZOZEZizaz::FFmpegMediaInfo> info);
    void setCurrentURL(std::optional<platform::Url> url);
    void setIsUsingFFmpeg(bool value);
    std::optional<std::uint64_t> fileSizeValue() const;
    std::optional<QVRMediaHolder::CoreNormalizedStore> makeCoreStoreFromFFmpeg() const;

    QPointer<QObject> appState_;
    QPointer<MediaState> media_;
    platform::Executor& executor_;
    platform::Executor* background_;
    // Shared with work running elsewhere, which finds the view model through
    // it only while it lives (checked on the main thread).
    std::shared_ptr<InspectorViewModel*> self_;

    Holder currentHolder_;
    std::optional<ZOZEZizaz::FFmpegMediaInfo> ffmpegMediaInfo_;
    std::optional<platform::Url> currentURL_;
    bool isUsingFFmpeg_ = false;
    std::optional<QVRMediaHolder::AnalysisState> analysisState_;
    std::set<InspectorSection> expandedSections_;

    bool copyPending_ = false;
    // The attributes of the file at currentURL_, read off the main thread.
    std::optional<FileAttributes> fileAttributes_;
    std::uint64_t attributeGeneration_ = 0;
};

} // namespace LumivexFeature
