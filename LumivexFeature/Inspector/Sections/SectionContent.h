#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LumivexFeature/Inspector/InspectorContent.h"
#include "QVRMediaHolder/Core/AudioTrackDescriptor.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreKey.h"
#include "QVRMediaHolder/Core/VideoTrackDescriptor.h"
#include "ZOZEZizaz/Public/FFmpegAudioTrack.h"
#include "ZOZEZizaz/Public/FFmpegVideoTrack.h"

// What each inspector section lists, derived from the view model on every
// call (nothing is kept between calls).
namespace LumivexFeature {

class InspectorViewModel;

// Location: Type, Path, and Is Local / Requires Network when a locator is known.
std::vector<InspectorItem> locationSectionItems(const InspectorViewModel& model);
// Container: type, format and streaming; duration, timebase and size; names and dates.
std::vector<InspectorItem> containerSectionItems(const InspectorViewModel& model);
// Identity: UUID and the hashes that are known.
std::vector<InspectorItem> identitySectionItems(const InspectorViewModel& model);
// Timecode: the start timecode's rows and quality, or a note when there is none.
std::vector<InspectorItem> timecodeSectionItems(const InspectorViewModel& model);
// Analysis State: four status rows and, while none of the first three
// exists, a note.
std::vector<InspectorItem> analysisSectionItems(const InspectorViewModel& model);

// "Video Tracks (N)" and one card per track, from the holder when it has video
// tracks, else from the FFmpeg description.
std::string videoTrackSectionTitle(const InspectorViewModel& model);
std::vector<InspectorCardModel> videoTrackCards(const InspectorViewModel& model);
InspectorCardModel videoTrackCard(const QVRMediaHolder::VideoTrackDescriptor& track);
InspectorCardModel ffmpegVideoTrackCard(const ZOZEZizaz::FFmpegVideoTrack& track, std::int64_t index);

// "Audio Tracks (N)" and its cards, chosen the same way.
std::string audioTrackSectionTitle(const InspectorViewModel& model);
std::vector<InspectorCardModel> audioTrackCards(const InspectorViewModel& model);
InspectorCardModel audioTrackCard(const QVRMediaHolder::AudioTrackDescriptor& track);
InspectorCardModel ffmpegAudioTrackCard(const ZOZEZizaz::FFmpegAudioTrack& track, std::int64_t index);

// The still image's one card.
InspectorCardModel imageCard(const InspectorViewModel& model);

// The timecode confidence gauge: 3 (High) from 0.9, 2 (Medium) from 0.7,
// 1 (Low) from 0.3, else 0 (Unknown, also for NaN).
int confidenceLevel(double confidence);
std::string confidenceLabel(int level);
QColor confidenceColor(int level);

// Core Normalized section.
std::string coreNormalizedTitle(int keyCount);
// The six namespaces offered as chips, in order.
const std::array<std::string, 6>& coreNamespaces();
// The chip title of a namespace ("Timecode").
QString namespaceChipTitle(const std::string& ns);
// The keys shown for a namespace choice and a search text, sorted by raw value.
std::vector<QVRMediaHolder::CoreKey> filteredCoreKeys(const std::optional<std::string>& selectedNamespace,
                                                      const QString& searchText);
// The dot colour of a namespace.
QColor namespaceColor(const std::string& ns);
// What a key row's copy button puts on the clipboard ("core/video.width: 1920").
QString coreKeyCopyText(QVRMediaHolder::CoreKey key, const QString& value);

} // namespace LumivexFeature
