#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "Platform/Foundation/Clock.h"
#include "QVRMediaHolder/Core/AnalysisData/AnalysisState.h"
#include "QVRMediaHolder/Core/AnalysisType.h"
#include "QVRMediaHolder/Core/CacheValidity.h"
#include "QVRMediaHolder/Core/UserAnnotations.h"

namespace QVRMediaHolder {

// The mutable companion of one media item: its analysis results with one
// validity entry per kind, the user's annotations and the analysis kinds in
// progress. Thread-safe: every operation runs under the store's lock and
// hands out copies.
class MediaStore {
public:
    // The store's persistent state (the pending set is not part of it).
    struct Snapshot {
        AnalysisState analysis;
        std::map<std::string, CacheValidity> cacheValidity;
        UserAnnotations annotations;
    };

    MediaStore() = default;
    MediaStore(AnalysisState analysis, std::map<std::string, CacheValidity> cacheValidity,
               UserAnnotations annotations);
    MediaStore(const MediaStore&) = delete;
    MediaStore& operator=(const MediaStore&) = delete;

    AnalysisState analysisState() const;
    bool hasWaveform() const;
    bool hasPeak() const;
    bool hasKeyframeIndex() const;
    bool hasThumbnailIndex() const;

    void setWaveform(WaveformData waveform, CacheValidity validity);
    void setPeak(PeakData peak, CacheValidity validity);
    void setKeyframeIndex(KeyframeIndex index, CacheValidity validity);
    void setThumbnailIndex(ThumbnailIndex index, CacheValidity validity);
    // Removes the result and its validity entry; the pending mark stays.
    void clearAnalysis(AnalysisType type);
    // Empties the results and the validity map; pending set and annotations stay.
    void clearAllAnalysis();

    void markTaskPending(AnalysisType type);
    void markTaskComplete(AnalysisType type);
    bool isTaskPending(AnalysisType type) const;

    UserAnnotations userAnnotations() const;
    void updateAnnotations(UserAnnotations annotations);
    // Appends the tag unless an equal one is there.
    void addTag(const std::string& tag);
    // Removes every equal tag.
    void removeTag(const std::string& tag);
    // Sets the label at exactly that time; a time that is not a number is
    // ignored, and -0 is the same time as 0.
    void setMarker(double time, std::string label);
    void removeMarker(double time);
    void setInOutPoints(std::optional<double> inPoint, std::optional<double> outPoint);
    void setRating(std::optional<std::int64_t> rating);
    void setNotes(std::optional<std::string> notes);

    std::optional<CacheValidity> getCacheValidity(AnalysisType type) const;
    // Age rule with the default maximum age; false without an entry.
    bool isCacheValid(AnalysisType type, const platform::Clock& clock = platform::systemClock()) const;
    // Hash rule; false without an entry.
    bool isCacheValid(AnalysisType type, const std::optional<std::string>& sourceHash,
                      const platform::Clock& clock = platform::systemClock()) const;
    // Entry present, then the version rule, then the hash rule.
    bool isCacheValidAndCompatible(AnalysisType type, const std::string& requiredVersion,
                                   const std::optional<std::string>& sourceHash,
                                   const platform::Clock& clock = platform::systemClock()) const;

    Snapshot snapshot() const;
    // Replaces results, validity entries and annotations; the pending set stays.
    void restore(const Snapshot& snapshot);

private:
    mutable std::mutex mutex_;
    AnalysisState analysis_;
    std::map<std::string, CacheValidity> cacheValidity_;
    UserAnnotations annotations_;
    std::set<std::string> pendingTasks_;

    void setValidityLocked(AnalysisType type, CacheValidity validity);
};

// Keyed: "analysis", "cacheValidity" (an object keyed by the map's texts),
// "annotations".
void encode(platform::coding::Encoder& encoder, const MediaStore::Snapshot& value);
void decode(platform::coding::Decoder& decoder, MediaStore::Snapshot& value);

} // namespace QVRMediaHolder
