#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Coding.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreCandidate.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreKey.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreNormalizedValue.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreValue.h"

namespace QVRMediaHolder {

// The normalized metadata of one media item: per key, the reported
// candidates and the resolved answer. A plain value without locks.
//
// The first candidate of a key becomes its resolved value unless one is
// already set; setResolved sets it directly and resolveByConfidence picks the
// most confident candidate. Entries are kept in key declaration order; callers
// must not rely on any particular order.
class CoreNormalizedStore {
public:
    using Map = std::map<CoreKey, CoreNormalizedValue>;

    CoreNormalizedStore() = default;
    explicit CoreNormalizedStore(Map values)
        : values_(std::move(values))
    {
    }

    // Appends the candidate; resolves the key to its value only when the key
    // has no resolved value yet.
    void addCandidate(CoreKey key, CoreCandidate candidate);
    void addCandidate(CoreKey key, CoreValue value, std::string source,
                      std::optional<double> confidence = std::nullopt);
    // Sets (or, with none, clears) the resolved value and keeps the
    // candidates. An absent key gets an entry without candidates.
    void setResolved(CoreKey key, std::optional<CoreValue> value);
    // Resolves to the first candidate of highest confidence (absent counts as
    // 0, ties keep the earlier) and returns it; none, changing nothing, when
    // the key has no candidates.
    std::optional<CoreValue> resolveByConfidence(CoreKey key);
    // Adds every candidate of `other` as addCandidate does; other's resolved
    // values are not copied.
    void merge(const CoreNormalizedStore& other);
    // Removes the key's entry with its candidates and returns it.
    std::optional<CoreNormalizedValue> removeValue(CoreKey key);
    void removeAll() { values_.clear(); }

    // store[key] reads the resolved value; store[key] = value sets it as
    // setResolved does, store[key] = std::nullopt removes the whole entry.
    class Subscript {
    public:
        Subscript& operator=(std::optional<CoreValue> value);
        operator std::optional<CoreValue>() const { return store_.resolvedValue(key_); }

    private:
        friend class CoreNormalizedStore;
        Subscript(CoreNormalizedStore& store, CoreKey key)
            : store_(store)
            , key_(key)
        {
        }
        CoreNormalizedStore& store_;
        CoreKey key_;
    };
    Subscript operator[](CoreKey key) { return Subscript(*this, key); }
    std::optional<CoreValue> operator[](CoreKey key) const { return resolvedValue(key); }

    std::optional<CoreValue> resolvedValue(CoreKey key) const;
    // Empty when the key is absent.
    std::vector<CoreCandidate> candidates(CoreKey key) const;
    std::optional<CoreNormalizedValue> normalizedValue(CoreKey key) const;
    // True only when the key has at least one candidate.
    bool contains(CoreKey key) const;

    std::optional<std::int64_t> intValue(CoreKey key) const;
    std::optional<std::int64_t> int64Value(CoreKey key) const;
    std::optional<double> doubleValue(CoreKey key) const;
    std::optional<bool> boolValue(CoreKey key) const;
    std::optional<std::string> stringValue(CoreKey key) const;

    std::vector<CoreKey> allKeys() const;
    std::size_t count() const { return values_.size(); }
    bool isEmpty() const { return values_.empty(); }
    std::vector<CoreKey> keysWithConflicts() const;

    // "CoreNormalizedStore(empty)", or a header with the key count followed by
    // one line per key ("  core/video.fps: resolved: 25 (1 candidates)"),
    // sorted, without a trailing line break.
    std::string description() const;

    const Map& values() const { return values_; }

    friend bool operator==(const CoreNormalizedStore&, const CoreNormalizedStore&) = default;

private:
    Map values_;
};

} // namespace QVRMediaHolder

// A list of {"key": raw key text, "value": coded normalized value}. Reading
// skips elements whose key names no key and lets the last of several elements
// with the same key win.
template <>
struct platform::coding::Coding<QVRMediaHolder::CoreNormalizedStore> {
    static void encode(Encoder& e, const QVRMediaHolder::CoreNormalizedStore& v);
    static QVRMediaHolder::CoreNormalizedStore decode(Decoder& d);
};
