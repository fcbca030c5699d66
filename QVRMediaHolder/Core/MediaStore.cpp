/*
 * Keeps the analysis results, their cache validity and the user's annotations of a media item in
 * memory behind one mutex. Setters store a result together with its validity record under a single
 * lock, and readers get copies, so nothing guarded is handed out by reference. Validity and
 * pending marks are keyed by the raw text of the analysis type. The cache checks copy a record
 * under the lock and judge it after release. snapshot() and restore() move the three stored parts
 * as a unit, while pending marks stay outside them.
 */
#include "QVRMediaHolder/Core/MediaStore.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Text.h"

namespace QVRMediaHolder {

namespace {

// One key for the two zeros, so -0 and 0 name the same marker.
double markerKey(double time)
{
    // -0.0 == 0.0 holds, so both come back as +0. Other values pass unchanged, NaN included, which
    // is why callers filter NaN first.
    return time == 0.0 ? 0.0 : time;
}

} // namespace

MediaStore::MediaStore(AnalysisState analysis, std::map<std::string, CacheValidity> cacheValidity,
                       UserAnnotations annotations)
    : analysis_(std::move(analysis))
    , cacheValidity_(std::move(cacheValidity))
    , annotations_(std::move(annotations))
{
}

// Copies the whole state under the lock. Later changes to the store do not show in the copy; to
// ask only whether a result exists, the has... methods avoid that copying.
AnalysisState MediaStore::analysisState() const
{
    std::lock_guard lock(mutex_);
    return analysis_;
}

bool MediaStore::hasWaveform() const
{
    std::lock_guard lock(mutex_);
    return analysis_.waveform.has_value();
}

bool MediaStore::hasPeak() const
{
    std::lock_guard lock(mutex_);
    return analysis_.peak.has_value();
}

bool MediaStore::hasKeyframeIndex() const
{
    std::lock_guard lock(mutex_);
    return analysis_.keyframeIndex.has_value();
}

bool MediaStore::hasThumbnailIndex() const
{
    std::lock_guard lock(mutex_);
    return analysis_.thumbnailIndex.has_value();
}

// Takes no lock itself: the caller must already hold mutex_. An existing record for the type is
// replaced.
void MediaStore::setValidityLocked(AnalysisType type, CacheValidity validity)
{
    cacheValidity_.insert_or_assign(std::string(rawValue(type)), std::move(validity));
}

// Result and validity change under one lock, so no reader sees the new waveform with the old
// record. The pending mark is not touched; markTaskComplete() is a separate call. The three
// setters below follow the same pattern.
void MediaStore::setWaveform(WaveformData waveform, CacheValidity validity)
{
    std::lock_guard lock(mutex_);
    analysis_.waveform = std::move(waveform);
    setValidityLocked(AnalysisType::waveform, std::move(validity));
}

void MediaStore::setPeak(PeakData peak, CacheValidity validity)
{
    std::lock_guard lock(mutex_);
    analysis_.peak = std::move(peak);
    setValidityLocked(AnalysisType::peak, std::move(validity));
}

void MediaStore::setKeyframeIndex(KeyframeIndex index, CacheValidity validity)
{
    std::lock_guard lock(mutex_);
    analysis_.keyframeIndex = std::move(index);
    setValidityLocked(AnalysisType::keyframeIndex, std::move(validity));
}

void MediaStore::setThumbnailIndex(ThumbnailIndex index, CacheValidity validity)
{
    std::lock_guard lock(mutex_);
    analysis_.thumbnailIndex = std::move(index);
    setValidityLocked(AnalysisType::thumbnailIndex, std::move(validity));
}

void MediaStore::clearAnalysis(AnalysisType type)
{
    std::lock_guard lock(mutex_);
    switch (type) {
    case AnalysisType::waveform: analysis_.waveform.reset(); break;
    case AnalysisType::peak: analysis_.peak.reset(); break;
    case AnalysisType::keyframeIndex: analysis_.keyframeIndex.reset(); break;
    case AnalysisType::thumbnailIndex: analysis_.thumbnailIndex.reset(); break;
    }
    // The record goes with the result; if it stayed, isCacheValid() could still answer true for
    // data that is gone.
    cacheValidity_.erase(std::string(rawValue(type)));
}

// Annotations are kept, and so are pending marks, since a running task still has to report its own
// end.
void MediaStore::clearAllAnalysis()
{
    std::lock_guard lock(mutex_);
    analysis_ = AnalysisState();
    cacheValidity_.clear();
}

void MediaStore::markTaskPending(AnalysisType type)
{
    std::lock_guard lock(mutex_);
    // Marks form a set, not a count: marking a type twice and completing it once leaves it not
    // pending. Completing an unmarked type does nothing.
    pendingTasks_.insert(std::string(rawValue(type)));
}

void MediaStore::markTaskComplete(AnalysisType type)
{
    std::lock_guard lock(mutex_);
    pendingTasks_.erase(std::string(rawValue(type)));
}

bool MediaStore::isTaskPending(AnalysisType type) const
{
    std::lock_guard lock(mutex_);
    return pendingTasks_.contains(std::string(rawValue(type)));
}

UserAnnotations MediaStore::userAnnotations() const
{
    std::lock_guard lock(mutex_);
    return annotations_;
}

// Replaces all annotations at once. A caller that reads, edits and writes back can overwrite a
// change made in between; the single-field methods below do their edit under one lock.
void MediaStore::updateAnnotations(UserAnnotations annotations)
{
    std::lock_guard lock(mutex_);
    annotations_ = std::move(annotations);
}

void MediaStore::addTag(const std::string& tag)
{
    std::lock_guard lock(mutex_);
    // Comparison ignores how accents are encoded: "é" as one code point equals "e" plus a
    // combining accent. The spelling added first stays, and new tags go to the end.
    const bool present = std::any_of(annotations_.tags.begin(), annotations_.tags.end(),
                                     [&](const std::string& t) { return platform::text::equalNFC(t, tag); });
    if (!present)
        annotations_.tags.push_back(tag);
}

void MediaStore::removeTag(const std::string& tag)
{
    std::lock_guard lock(mutex_);
    // Removes every match, because a list given to the constructor, updateAnnotations() or
    // restore() is not checked for duplicates.
    std::erase_if(annotations_.tags, [&](const std::string& t) { return platform::text::equalNFC(t, tag); });
}

void MediaStore::setMarker(double time, std::string label)
{
    // A time that is not a number equals no time, and would break the
    // ordering of the marker map.
    if (std::isnan(time))
        return;
    std::lock_guard lock(mutex_);
    // A marker already at this time gets the new label. Times match exactly: one set at 0.1 + 0.2
    // is not found under 0.3.
    annotations_.markers.insert_or_assign(markerKey(time), std::move(label));
}

void MediaStore::removeMarker(double time)
{
    if (std::isnan(time))
        return;
    std::lock_guard lock(mutex_);
    annotations_.markers.erase(markerKey(time));
}

// Both points are replaced together, so passing nothing for one clears it. Values are stored as
// given, without comparing the two.
void MediaStore::setInOutPoints(std::optional<double> inPoint, std::optional<double> outPoint)
{
    std::lock_guard lock(mutex_);
    annotations_.inPoint = inPoint;
    annotations_.outPoint = outPoint;
}

void MediaStore::setRating(std::optional<std::int64_t> rating)
{
    std::lock_guard lock(mutex_);
    annotations_.rating = rating;
}

void MediaStore::setNotes(std::optional<std::string> notes)
{
    std::lock_guard lock(mutex_);
    annotations_.notes = std::move(notes);
}

// Nothing means no record was stored for the type, which the checks below treat as not valid.
std::optional<CacheValidity> MediaStore::getCacheValidity(AnalysisType type) const
{
    std::lock_guard lock(mutex_);
    const auto it = cacheValidity_.find(std::string(rawValue(type)));
    if (it == cacheValidity_.end())
        return std::nullopt;
    return it->second;
}

bool MediaStore::isCacheValid(AnalysisType type, const platform::Clock& clock) const
{
    // getCacheValidity() locks and releases the mutex itself, so it must not be held here. The
    // clock is then consulted on a copy, outside the lock, and the answer describes the moment of
    // that copy.
    const auto validity = getCacheValidity(type);
    return validity && validity->isValid(clock);
}

bool MediaStore::isCacheValid(AnalysisType type, const std::optional<std::string>& sourceHash,
                              const platform::Clock& clock) const
{
    const auto validity = getCacheValidity(type);
    return validity && validity->isValid(sourceHash, clock);
}

bool MediaStore::isCacheValidAndCompatible(AnalysisType type, const std::string& requiredVersion,
                                           const std::optional<std::string>& sourceHash,
                                           const platform::Clock& clock) const
{
    const auto validity = getCacheValidity(type);
    if (!validity)
        return false;
    // An incompatible version settles the answer before the source hash or the clock is looked at.
    if (!validity->isCompatible(requiredVersion))
        return false;
    return validity->isValid(sourceHash, clock);
}

// All three parts are copied under one lock, so they belong to the same moment.
MediaStore::Snapshot MediaStore::snapshot() const
{
    std::lock_guard lock(mutex_);
    return Snapshot {analysis_, cacheValidity_, annotations_};
}

// Overwrites all three parts and merges nothing: a tag added after the snapshot is lost. Pending
// marks keep their present state.
void MediaStore::restore(const Snapshot& snapshot)
{
    std::lock_guard lock(mutex_);
    analysis_ = snapshot.analysis;
    cacheValidity_ = snapshot.cacheValidity;
    annotations_ = snapshot.annotations;
}

} // namespace QVRMediaHolder

namespace QVRMediaHolder {

void encode(platform::coding::Encoder& encoder, const MediaStore::Snapshot& value)
{
    auto c = encoder.keyed();
    c.encode("analysis", value.analysis);
    c.encode("cacheValidity", value.cacheValidity);
    c.encode("annotations", value.annotations);
}

// Reads the keys encode() writes, so the two must change together. Fields are filled in place one
// after another, so a failure part way can leave the earlier ones already replaced.
void decode(platform::coding::Decoder& decoder, MediaStore::Snapshot& value)
{
    auto c = decoder.keyed();
    c.decode("analysis", value.analysis);
    c.decode("cacheValidity", value.cacheValidity);
    c.decode("annotations", value.annotations);
}

} // namespace QVRMediaHolder
