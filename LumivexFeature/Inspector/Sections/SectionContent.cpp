/*
 * Turns the inspector view model's values into plain row, divider, note, status and card models,
 * creating no widgets. The section builders read the model afresh and append items in display
 * order; an optional value tested with an if gives no row when it is unset. Track titles and track
 * cards go through two templates that pick their source alike: the holder's tracks first, FFmpeg's
 * when the holder lists none. The remaining functions are small mappings, from confidence to
 * level, label and colour, and from core keys to filtered, sorted, coloured and copyable forms.
 */
#include "LumivexFeature/Inspector/Sections/SectionContent.h"

#include <cmath>
#include <algorithm>

#include "LumivexFeature/Inspector/Components/InspectorTheme.h"
#include "LumivexFeature/Inspector/InspectorFormatting.h"
#include "LumivexFeature/Inspector/InspectorViewModel.h"
#include "LumivexFeature/Theme/Theme.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Media/StreamFacts.h"
#include "Platform/UI/SystemColors.h"

namespace LumivexFeature {

using QVRMediaHolder::CoreKey;

namespace {

// Both strings are taken by value and moved on, so text built by a caller is not copied again.
// Monospaced suits values read character by character, such as paths, hashes and FourCC codes.
InspectorRowModel row(std::string label, std::string value, bool monospaced = false)
{
    return InspectorRowModel{std::move(label), std::move(value), monospaced};
}

std::string yesNo(bool value)
{
    return value ? "Yes" : "No";
}

// Goes through QString because its case mapping knows Unicode, while std::toupper handles one byte
// at a time and cannot map multi-byte UTF-8 letters.
std::string upper(const std::string& text)
{
    return QString::fromStdString(text).toUpper().toStdString();
}

} // namespace

// File sections ---------------------------------------------------------------------------

std::vector<InspectorItem> locationSectionItems(const InspectorViewModel& model)
{
    std::vector<InspectorItem> items;
    items.emplace_back(row("Type", model.locatorType()));
    items.emplace_back(row("Path", model.locatorPath(), true));
    // Type and path come from the model in any case, but these two answers need the locator
    // itself, so both rows disappear together without one.
    if (const auto locator = model.locator()) {
        items.emplace_back(row("Is Local", yesNo(locator->isLocal())));
        items.emplace_back(row("Requires Network", yesNo(locator->requiresNetwork())));
    }
    return items;
}

std::vector<InspectorItem> containerSectionItems(const InspectorViewModel& model)
{
    std::vector<InspectorItem> items;
    items.emplace_back(row("Media Type", model.mediaType()));
    items.emplace_back(row("Format", model.containerFormat()));
    items.emplace_back(row("Extension", model.containerExtension()));
    if (const auto uti = model.containerUTI()) {
        items.emplace_back(row("UTI", *uti, true));
    }
    items.emplace_back(row("Streaming", model.supportsStreaming() ? "Supported" : "Not Supported"));
    items.emplace_back(InspectorDividerModel{});
    items.emplace_back(row("Duration", model.durationFormatted(), true));
    items.emplace_back(row("Duration (s)", formatSeconds(model.duration())));
    items.emplace_back(row("Timebase", std::to_string(model.timebase())));
    items.emplace_back(row("File Size", model.fileSize()));
    // The test asks whether the size is known, not whether it is non-zero: a known size of 0 still
    // gets a row reading "0".
    if (const auto bytes = model.fileSizeBytes()) {
        items.emplace_back(row("Bytes", std::to_string(*bytes), true));
    }
    // Added without a condition because the Created row follows even when there is no file name,
    // so this divider cannot end up last in the list.
    items.emplace_back(InspectorDividerModel{});
    if (const auto name = model.fileName()) {
        items.emplace_back(row("File Name", *name));
    }
    items.emplace_back(row("Created", InspectorViewModel::formatDate(model.creationDate())));
    items.emplace_back(row("Modified", InspectorViewModel::formatDate(model.modificationDate())));
    items.emplace_back(row("Probe Backend", model.probeBackend()));
    items.emplace_back(row("Probed At", InspectorViewModel::formatDate(model.probedAt())));
    return items;
}

std::vector<InspectorItem> identitySectionItems(const InspectorViewModel& model)
{
    std::vector<InspectorItem> items;
    items.emplace_back(row("UUID", model.uuid(), true));
    if (const auto hash = model.contentHash()) {
        items.emplace_back(row("Content Hash", *hash, true));
    }
    if (const auto hash = model.bookmarkHash()) {
        items.emplace_back(row("Bookmark Hash", *hash, true));
    }
    return items;
}

// Timecode and analysis -------------------------------------------------------------------

std::vector<InspectorItem> timecodeSectionItems(const InspectorViewModel& model)
{
    std::vector<InspectorItem> items;
    // Without a timecode the note is the whole section, and the rate, source and confidence
    // getters below are not consulted.
    if (!model.hasTimecode()) {
        items.emplace_back(InspectorNoteModel{"No timecode available"});
        return items;
    }
    items.emplace_back(row("Start", model.timecodeStart(), true));
    items.emplace_back(row("Rate", platform::format("%.2f fps", model.timecodeRate())));
    items.emplace_back(row("Drop Frame", yesNo(model.timecodeDropFrame())));
    items.emplace_back(InspectorDividerModel{});
    items.emplace_back(row("Source Kind", model.timecodeSourceKind()));
    items.emplace_back(row("Source", model.timecodeSource()));
    // Confidence is a fraction here, shown as a whole percent: 0.85 times 100 prints as "85%". The
    // quality item that follows keeps the unscaled value, which is the scale confidenceLevel
    // compares against.
    items.emplace_back(row("Confidence", platform::format("%.0f%%", model.timecodeConfidence() * 100)));
    items.emplace_back(InspectorQualityModel{model.timecodeConfidence()});
    return items;
}

std::vector<InspectorItem> analysisSectionItems(const InspectorViewModel& model)
{
    std::vector<InspectorItem> items;
    items.emplace_back(InspectorStatusModel{"Waveform", model.hasWaveform()});
    items.emplace_back(InspectorStatusModel{"Peak Data", model.hasPeak()});
    items.emplace_back(InspectorStatusModel{"Keyframe Index", model.hasKeyframeIndex()});
    items.emplace_back(InspectorStatusModel{"Thumbnail Index", model.hasThumbnailIndex()});
    // The thumbnail index is left out of this test on purpose of display: a file with only
    // thumbnails still gets the note, while any one of the other three hides it.
    if (!model.hasWaveform() && !model.hasPeak() && !model.hasKeyframeIndex()) {
        items.emplace_back(InspectorNoteModel{"Analysis data will be generated as needed during playback."});
    }
    return items;
}

// The bounds must be tested from the highest down, since the first one reached decides. 0.75 fails
// 0.9, passes 0.7 and gives 2; with 0.3 tested first it would give 1. There is no upper limit, so
// 1.2 gives 3, and negative values fall through to 0.
int confidenceLevel(double confidence)
{
    if (confidence >= 0.9) {
        return 3;
    }
    if (confidence >= 0.7) {
        return 2;
    }
    if (confidence >= 0.3) {
        return 1;
    }
    return 0;
}

// Expects a level from confidenceLevel, not a raw confidence. The default covers 0 as well as
// numbers outside the range, so the function returns a label for any int.
std::string confidenceLabel(int level)
{
    switch (level) {
    case 3: return "High";
    case 2: return "Medium";
    case 1: return "Low";
    default: return "Unknown";
    }
}

// Levels 1 and 0 share the secondary text colour, so "Low" and "Unknown" differ only by their
// label.
QColor confidenceColor(int level)
{
    if (level == 3) {
        return InspectorTheme::Colors::success();
    }
    if (level == 2) {
        return InspectorTheme::Colors::warning();
    }
    return Theme::Colors::secondaryText();
}

namespace {

// The holder's tracks when it has any, else the FFmpeg route's, numbered by
// their position.
template <typename Tracks, typename FFmpegTracks, typename Card, typename FFmpegCard>
std::vector<InspectorCardModel> trackCards(const Tracks& tracks, const FFmpegTracks& ffmpegTracks, Card card,
                                           FFmpegCard ffmpegCard)
{
    std::vector<InspectorCardModel> cards;
    // The two lists are never merged: a single holder track is enough for the whole FFmpeg list to
    // be ignored, even when that list is longer.
    if (!tracks.empty()) {
        for (const auto& track : tracks)
            cards.push_back(card(track));
        return cards;
    }
    // Positions start at 0, so the first FFmpeg card is "Track 0". Holder cards show the track's
    // own trackIndex() instead, which need not match the position in the list.
    for (std::size_t i = 0; i < ffmpegTracks.size(); ++i)
        cards.push_back(ffmpegCard(ffmpegTracks[i], static_cast<std::int64_t>(i)));
    return cards;
}

// "Video Tracks (2)": counted as trackCards lists them.
template <typename Tracks, typename FFmpegTracks>
std::string trackSectionTitle(const std::string& kind, const Tracks& tracks, const FFmpegTracks& ffmpegTracks)
{
    // This must stay the same test as in trackCards, or the title would announce a number of cards
    // that the section does not show. With both lists empty the title ends in "(0)".
    const std::size_t count = tracks.empty() ? ffmpegTracks.size() : tracks.size();
    return kind + " Tracks (" + std::to_string(count) + ")";
}

// The codec block of an FFmpeg track's card, between two dividers.
void addFFmpegCodecRows(std::vector<InspectorCardItem>& items, const ZOZEZizaz::FFmpegCodec& codec)
{
    items.emplace_back(InspectorDividerModel{});
    items.emplace_back(row("Codec", codec.longName()));
    items.emplace_back(row("Short Name", codec.name(), true));
    if (codec.fourCC()) {
        items.emplace_back(row("FourCC", *codec.fourCC(), true));
    }
    items.emplace_back(InspectorDividerModel{});
}

// The colour block of a holder track's card; pictures leave out the matrix
// and the range.
void addColorRows(std::vector<InspectorCardItem>& items, const QVRMediaHolder::ColorInfo& color, bool matrixAndRange)
{
    items.emplace_back(InspectorDividerModel{});
    items.emplace_back(InspectorHeadingModel{"Color"});
    // Each fact is optional, so a track without any of them shows just the divider and the
    // heading. The raw values are copied into std::string because the row owns its text.
    if (color.primaries()) {
        items.emplace_back(row("Primaries", std::string(QVRMediaHolder::rawValue(*color.primaries()))));
    }
    if (color.transferFunction()) {
        items.emplace_back(row("Transfer", std::string(QVRMediaHolder::rawValue(*color.transferFunction()))));
    }
    if (matrixAndRange && color.matrix()) {
        items.emplace_back(row("Matrix", std::string(QVRMediaHolder::rawValue(*color.matrix()))));
    }
    // isFullRange() is an optional bool, so there are two questions here: the condition asks
    // whether the range is known, the dereference asks which it is. A known false gives "Limited";
    // an unset value gives no row.
    if (matrixAndRange && color.isFullRange()) {
        items.emplace_back(row("Range", *color.isFullRange() ? "Full" : "Limited"));
    }
    if (color.bitDepth()) {
        items.emplace_back(row("Bit Depth", std::to_string(*color.bitDepth()) + "-bit"));
    }
    if (color.chromaSubsampling()) {
        items.emplace_back(row("Chroma", std::string(QVRMediaHolder::rawValue(*color.chromaSubsampling()))));
    }
}

} // namespace

// Video tracks ----------------------------------------------------------------------------

std::string videoTrackSectionTitle(const InspectorViewModel& model)
{
    return trackSectionTitle("Video", model.videoTracks(), model.ffmpegVideoTracks());
}

std::vector<InspectorCardModel> videoTrackCards(const InspectorViewModel& model)
{
    // The lambdas adapt the card builders to the two call shapes trackCards uses: a holder track
    // alone, since it carries its own index, and an FFmpeg track together with its position.
    return trackCards(model.videoTracks(), model.ffmpegVideoTracks(),
                      [](const auto& track) { return videoTrackCard(track); },
                      [](const auto& track, std::int64_t i) { return ffmpegVideoTrackCard(track, i); });
}

// Builds the card in blocks parted by dividers: codec, then picture and timing, then colour. The
// first divider sets the title and badges apart from the rows.
InspectorCardModel videoTrackCard(const QVRMediaHolder::VideoTrackDescriptor& track)
{
    InspectorCardModel card;
    card.title = "Track " + std::to_string(track.trackIndex());
    if (track.isHDR()) {
        card.badges.push_back({"HDR", Theme::Colors::hdrBadge()});
    }
    if (track.isVFR()) {
        card.badges.push_back({"VFR", InspectorTheme::Colors::warning()});
    }
    auto& items = card.items;
    const auto& codec = track.codec();
    items.emplace_back(InspectorDividerModel{});
    items.emplace_back(row("Codec", codec.displayName()));
    items.emplace_back(row("FourCC", codec.fourCC(), true));
    if (codec.profile()) {
        items.emplace_back(row("Profile", *codec.profile()));
    }
    if (codec.level()) {
        items.emplace_back(row("Level", *codec.level()));
    }
    items.emplace_back(InspectorDividerModel{});
    items.emplace_back(
        row("Resolution", formatPixelDimension(track.size().width) + " x " + formatPixelDimension(track.size().height)));
    if (track.displayAspectRatio()) {
        items.emplace_back(row("Display AR", platform::format("%.3f", *track.displayAspectRatio())));
        // Non-square pixels: the shape of one stored pixel, the display
        // aspect over the storage aspect.
        if (track.size().width > 0 && track.size().height > 0) {
            // With 720 x 576 shown at 1.778 this is 1.778 * 576 / 720 = 1.422, which gets a row.
            // 1920 x 1080 at 1.7778 gives about 1.00001, which counts as square. The size check
            // above keeps a zero width out of the division.
            const double pixel = *track.displayAspectRatio() * track.size().height / track.size().width;
            // The tolerance is half of the last printed digit: a smaller difference would show as
            // "1.000" and tell the reader nothing. The first condition drops a zero or negative
            // aspect, which describes no pixel shape.
            if (pixel > 0 && std::abs(pixel - 1.0) >= 0.0005)
                items.emplace_back(row("Pixel AR", platform::format("%.3f", pixel)));
        }
    }
    items.emplace_back(row("Frame Rate", platform::format("%.2f fps", track.nominalFrameRate())));
    if (track.fieldOrder()) {
        items.emplace_back(row("Scan", std::string(platform::media::displayName(*track.fieldOrder()))));
    }
    items.emplace_back(row("Timescale", std::to_string(track.timescale())));
    if (track.averageBitRate()) {
        items.emplace_back(row("Bitrate", formatBitrate(*track.averageBitRate())));
    }
    items.emplace_back(row("Est. Frames", formatFrameCount(track)));
    // True asks for the matrix and range rows too; imageCard passes false for the same block.
    addColorRows(items, track.colorInfo(), true);
    return card;
}

// The FFmpeg counterpart of videoTrackCard. The index is only printed in the title; nothing is
// looked up with it, so the caller must pass the one that belongs to this track.
InspectorCardModel ffmpegVideoTrackCard(const ZOZEZizaz::FFmpegVideoTrack& track, std::int64_t index)
{
    InspectorCardModel card;
    card.title = "Track " + std::to_string(index);
    if (track.isHDR()) {
        card.badges.push_back({"HDR", Theme::Colors::hdrBadge()});
    }
    if (track.isHighBitDepth()) {
        card.badges.push_back({"10-bit", InspectorTheme::Colors::infoBadge()});
    }
    if (track.isHardwareDecodable()) {
        card.badges.push_back({"HW", Theme::Colors::controlAccent()});
    }
    auto& items = card.items;
    addFFmpegCodecRows(items, track.codec());
    items.emplace_back(row("Resolution", std::to_string(track.width()) + " x " + std::to_string(track.height())));
    // A picture without height has no meaningful aspect, so both rows are skipped. Here the pixel
    // aspect is read from the track, whereas videoTrackCard works it out from the display aspect
    // and the size.
    if (track.height() > 0) {
        items.emplace_back(row("Display AR", platform::format("%.3f", track.displayAspectRatio())));
        // Same tolerance as in videoTrackCard: 1.0004 counts as square and gets no row, 1.0667 is
        // shown as "1.067".
        if (std::abs(track.pixelAspectRatio() - 1.0) >= 0.0005)
            items.emplace_back(row("Pixel AR", platform::format("%.3f", track.pixelAspectRatio())));
    }
    items.emplace_back(row("Frame Rate", platform::format("%.2f fps", track.frameRate())));
    if (track.fieldOrder()) {
        items.emplace_back(row("Scan", std::string(platform::media::displayName(*track.fieldOrder()))));
    }
    items.emplace_back(row("Pixel Format", track.pixelFormat(), true));
    if (track.bitRate()) {
        items.emplace_back(row("Bitrate", formatBitrate(*track.bitRate())));
    }
    items.emplace_back(InspectorDividerModel{});
    items.emplace_back(InspectorHeadingModel{"Color"});
    if (track.colorSpace()) {
        items.emplace_back(row("Color Space", *track.colorSpace()));
    }
    if (track.colorPrimaries()) {
        items.emplace_back(row("Primaries", *track.colorPrimaries()));
    }
    if (track.colorTransfer()) {
        items.emplace_back(row("Transfer", *track.colorTransfer()));
    }
    // Copied into a string of its own because the first letter is changed in place: a raw value of
    // "full" is shown as "Full".
    std::string range(ZOZEZizaz::rawValue(track.colorRange()));
    if (!range.empty()) {
        // The cast matters: std::toupper is undefined for negative arguments other than EOF, and a
        // plain char above 127 can be negative. The empty check above makes sure there is a first
        // letter to change.
        range[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(range[0])));
    }
    // Added in every case, unlike the Range row of addColorRows, which needs a known value.
    items.emplace_back(row("Range", range));
    if (track.bitDepth()) {
        items.emplace_back(row("Bit Depth", std::to_string(*track.bitDepth()) + "-bit"));
    }
    if (const auto chroma = track.chromaSubsampling()) {
        items.emplace_back(row("Chroma", *chroma));
    }
    return card;
}

// Audio tracks ----------------------------------------------------------------------------

std::string audioTrackSectionTitle(const InspectorViewModel& model)
{
    return trackSectionTitle("Audio", model.audioTracks(), model.ffmpegAudioTracks());
}

std::vector<InspectorCardModel> audioTrackCards(const InspectorViewModel& model)
{
    // Chosen as in videoTrackCards, so the audio source is decided separately: a file can show
    // holder video cards next to FFmpeg audio cards.
    return trackCards(model.audioTracks(), model.ffmpegAudioTracks(),
                      [](const auto& track) { return audioTrackCard(track); },
                      [](const auto& track, std::int64_t i) { return ffmpegAudioTrackCard(track, i); });
}

InspectorCardModel audioTrackCard(const QVRMediaHolder::AudioTrackDescriptor& track)
{
    InspectorCardModel card;
    card.title = "Track " + std::to_string(track.trackIndex());
    // The language goes beside the title as a badge instead of into a row, in capitals: "eng"
    // becomes "ENG". A track without a language code gets no badge.
    if (track.languageCode()) {
        card.badges.push_back({upper(*track.languageCode()), InspectorTheme::Colors::infoBadge()});
    }
    auto& items = card.items;
    items.emplace_back(InspectorDividerModel{});
    items.emplace_back(row("Codec", track.codec().displayName()));
    items.emplace_back(row("FourCC", track.codec().fourCC(), true));
    items.emplace_back(InspectorDividerModel{});
    // The layout text and the plain count are both listed, since the holder supplies a description
    // for every track. The FFmpeg card has to treat its layout as optional.
    items.emplace_back(row("Channels", track.channelLayoutDescription()));
    items.emplace_back(row("Channel Count", std::to_string(track.channelCount())));
    items.emplace_back(row("Sample Rate", formatSampleRate(track.sampleRate())));
    if (track.bitsPerSample()) {
        items.emplace_back(row("Bit Depth", std::to_string(*track.bitsPerSample()) + "-bit"));
    }
    if (track.averageBitRate()) {
        items.emplace_back(row("Bitrate", formatBitrate(*track.averageBitRate())));
    }
    return card;
}

InspectorCardModel ffmpegAudioTrackCard(const ZOZEZizaz::FFmpegAudioTrack& track, std::int64_t index)
{
    InspectorCardModel card;
    card.title = "Track " + std::to_string(index);
    if (track.languageCode()) {
        card.badges.push_back({upper(*track.languageCode()), InspectorTheme::Colors::infoBadge()});
    }
    if (track.isSurround()) {
        card.badges.push_back({"Surround", Theme::Colors::controlAccent()});
    }
    auto& items = card.items;
    // This call brings its own divider before and after the codec rows, so the channel rows follow
    // directly; another divider here would show as a double line.
    addFFmpegCodecRows(items, track.codec());
    // Without a named layout the Channels row is missing, and the count below is what still tells
    // how many channels there are.
    if (track.channelLayout()) {
        items.emplace_back(row("Channels", *track.channelLayout()));
    }
    items.emplace_back(row("Channel Count", std::to_string(track.channels())));
    items.emplace_back(row("Sample Rate", formatSampleRate(track.sampleRate())));
    if (track.bitDepth()) {
        items.emplace_back(row("Bit Depth", std::to_string(*track.bitDepth()) + "-bit"));
    }
    if (track.bitRate()) {
        items.emplace_back(row("Bitrate", formatBitrate(*track.bitRate())));
    }
    return card;
}

// Image -----------------------------------------------------------------------------------

InspectorCardModel imageCard(const InspectorViewModel& model)
{
    InspectorCardModel card;
    card.title = "Properties";
    if (model.isHDR()) {
        card.badges.push_back({"HDR", Theme::Colors::hdrBadge()});
    }
    auto& items = card.items;
    items.emplace_back(InspectorDividerModel{});
    // The size is asked of the model, not of a track, so the resolution can appear even when the
    // holder lists no video track and the card ends early below.
    if (const auto size = model.videoSize()) {
        items.emplace_back(
            row("Resolution", formatPixelDimension(size->width) + " \u00D7 " + formatPixelDimension(size->height)));
    }
    // The image's codec and colour facts are taken from the holder's first video track. The list
    // is held in a named local because the reference below points into it and must not outlive it.
    const auto tracks = model.videoTracks();
    if (tracks.empty()) {
        return card;
    }
    const auto& track = tracks.front();
    items.emplace_back(row("Format", track.codec().displayName()));
    if (track.codec().profile()) {
        items.emplace_back(row("Profile", *track.codec().profile()));
    }
    addColorRows(items, track.colorInfo(), false);
    return card;
}

// Core Normalized -------------------------------------------------------------------------

std::string coreNormalizedTitle(int keyCount)
{
    return "Core Normalized (" + std::to_string(keyCount) + ")";
}

// The array is built on the first call, in a thread-safe way as C++11 guarantees for local
// statics, and the returned reference stays valid until the program ends. A name added here also
// needs a branch in namespaceColor, or it shows gray.
const std::array<std::string, 6>& coreNamespaces()
{
    static const std::array<std::string, 6> namespaces{"asset", "container", "video", "audio", "timecode", "color"};
    return namespaces;
}

// For display only. filteredCoreKeys compares namespaces exactly, so it must be given the plain
// "timecode" and not this capitalised title.
QString namespaceChipTitle(const std::string& ns)
{
    return capitalizedWords(QString::fromStdString(ns));
}

// A key has to pass both filters. An unset namespace lets every namespace through and an empty
// search text matches every key, so with neither given the result is the full key list, sorted.
// The result may be empty.
std::vector<CoreKey> filteredCoreKeys(const std::optional<std::string>& selectedNamespace, const QString& searchText)
{
    std::vector<CoreKey> keys;
    for (CoreKey key : CoreKey::allCases()) {
        if (selectedNamespace && key.namespaceName() != *selectedNamespace) {
            continue;
        }
        if (!searchText.isEmpty()) {
            // The length is passed along with the pointer, so the conversion does not rely on a
            // terminating null. The cast turns the unsigned size into Qt's signed size type.
            const QString raw = QString::fromUtf8(key.rawValue().data(), static_cast<qsizetype>(key.rawValue().size()));
            const QString property = QString::fromStdString(key.propertyName());
            // A key is dropped only when both texts miss. With the raw value "core/video.width",
            // searching for "WID" finds it despite the capitals, and "core/" finds it through the
            // raw value even if the property name lacks that part.
            if (!raw.contains(searchText, Qt::CaseInsensitive) && !property.contains(searchText, Qt::CaseInsensitive)) {
                continue;
            }
        }
        keys.push_back(key);
    }
    // Orders by plain character comparison, not by the user's locale, so the order is the same on
    // every system. Being stable, the sort leaves keys with equal raw values in the order of
    // allCases().
    std::stable_sort(keys.begin(), keys.end(), [](CoreKey a, CoreKey b) { return a.rawValue() < b.rawValue(); });
    return keys;
}

// Matches the exact lower-case names from coreNamespaces. Any other text, including a chip title
// such as "Video", ends at gray.
QColor namespaceColor(const std::string& ns)
{
    using platform::ui::SystemColors;
    if (ns == "asset") {
        return SystemColors::blue();
    }
    if (ns == "container") {
        return SystemColors::green();
    }
    if (ns == "video") {
        return SystemColors::purple();
    }
    if (ns == "audio") {
        return SystemColors::orange();
    }
    if (ns == "timecode") {
        return SystemColors::pink();
    }
    if (ns == "color") {
        return SystemColors::yellow();
    }
    return SystemColors::gray();
}

// Uses the raw key, not the property name, so the pasted line still tells which namespace the
// value belongs to. The value is appended unchanged; an empty one leaves the key, colon and space.
QString coreKeyCopyText(CoreKey key, const QString& value)
{
    return QString::fromUtf8(key.rawValue().data(), static_cast<qsizetype>(key.rawValue().size()))
        + QStringLiteral(": ") + value;
}

} // namespace LumivexFeature
