/*
 * Collects the values that different sources report for each key and keeps one of them as the
 * resolved value. Candidates enter through addCandidate(), where the first one resolves the key;
 * resolveByConfidence() and setResolved() can change that choice later. The typed readers look
 * only at the resolved value, whereas contains() looks only at the candidates, so the two can
 * disagree. Coding writes the entries as a list and restores them whole.
 */
#include "QVRMediaHolder/Core/CoreNormalized/CoreNormalizedStore.h"

#include <algorithm>

namespace QVRMediaHolder {

namespace {

// One element of the coded form.
struct CodableEntry {
    // Kept as text, because a key read from coded data may not be one of the known keys.
    std::string key;
    CoreNormalizedValue value;
};

} // namespace

void CoreNormalizedStore::addCandidate(CoreKey key, CoreCandidate candidate)
{
    // Creates an empty entry when the key is new.
    CoreNormalizedValue& entry = values_[key];
    // Only an unresolved entry takes the value, so later candidates never displace the first. The
    // value has to be copied before the candidate is moved into the list below.
    if (!entry.resolved)
        entry.resolved = candidate.value();
    entry.candidates.push_back(std::move(candidate));
}

void CoreNormalizedStore::addCandidate(CoreKey key, CoreValue value, std::string source,
                                       std::optional<double> confidence)
{
    addCandidate(key, CoreCandidate(std::move(value), CoreProvenance(std::move(source), confidence)));
}

void CoreNormalizedStore::setResolved(CoreKey key, std::optional<CoreValue> value)
{
    // Also creates an entry for a new key. That entry has no candidates, so contains() is false
    // although resolvedValue() returns the value. Passing an empty optional clears the choice but
    // keeps the candidates, and the next addCandidate() then resolves the key again.
    values_[key].resolved = std::move(value);
}

std::optional<CoreValue> CoreNormalizedStore::resolveByConfidence(CoreKey key)
{
    auto it = values_.find(key);
    // With nothing to choose from, the entry is left as it is, including a value put there by
    // setResolved().
    if (it == values_.end() || it->second.candidates.empty())
        return std::nullopt;
    const std::vector<CoreCandidate>& candidates = it->second.candidates;
    const CoreCandidate* best = &candidates.front();
    // A missing confidence counts as 0.0. For candidates with none, 0.7, 0.9 and 0.9, the third
    // wins: it beats 0.7, and the fourth only ties with it. If none has a confidence, the first
    // candidate is chosen.
    double bestConfidence = best->provenance().confidence().value_or(0.0);
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        double confidence = candidates[i].provenance().confidence().value_or(0.0);
        // Strictly greater: ties keep the earlier candidate (and a NaN
        // confidence never wins).
        if (confidence > bestConfidence) {
            best = &candidates[i];
            bestConfidence = confidence;
        }
    }
    // Replaces whatever was resolved before, including a value set by hand.
    it->second.resolved = best->value();
    return it->second.resolved;
}

void CoreNormalizedStore::merge(const CoreNormalizedStore& other)
{
    if (&other == this) {
        // Merging a store into itself doubles every candidate list; work from
        // a copy so the lists are not read while they grow.
        CoreNormalizedStore copy = other;
        // The copy has another address, so this call goes past the self-check and recurses only
        // once.
        merge(copy);
        return;
    }
    // Only candidates are carried over, after the existing ones and without removing duplicates. A
    // value already resolved here stays; a key without one takes the other store's first
    // candidate, whichever value was resolved there. Entries without candidates add nothing.
    for (const auto& [key, entry] : other.values_)
        for (const CoreCandidate& candidate : entry.candidates)
            addCandidate(key, candidate);
}

std::optional<CoreNormalizedValue> CoreNormalizedStore::removeValue(CoreKey key)
{
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    // Moved out first, because erase() destroys the entry the iterator points to.
    CoreNormalizedValue removed = std::move(it->second);
    values_.erase(it);
    return removed;
}

// Assigning an empty optional removes the whole entry with its candidates, unlike setResolved(),
// which would keep them.
CoreNormalizedStore::Subscript& CoreNormalizedStore::Subscript::operator=(std::optional<CoreValue> value)
{
    if (value)
        store_.setResolved(key_, std::move(value));
    else
        store_.removeValue(key_);
    return *this;
}

std::optional<CoreValue> CoreNormalizedStore::resolvedValue(CoreKey key) const
{
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    // May be empty for a stored key too, so an empty result does not prove that the key is absent.
    return it->second.resolved;
}

std::vector<CoreCandidate> CoreNormalizedStore::candidates(CoreKey key) const
{
    // Uses find() because operator[] would insert an entry, which a const method cannot do. The
    // list is returned as a copy, so changing it does not affect the store.
    auto it = values_.find(key);
    if (it == values_.end())
        return {};
    return it->second.candidates;
}

std::optional<CoreNormalizedValue> CoreNormalizedStore::normalizedValue(CoreKey key) const
{
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

bool CoreNormalizedStore::contains(CoreKey key) const
{
    auto it = values_.find(key);
    return it != values_.end() && !it->second.candidates.empty();
}

// Like the other typed readers below, this is empty both when nothing is resolved and when the
// resolved value has no such form. It does not fall back to another candidate.
std::optional<std::int64_t> CoreNormalizedStore::intValue(CoreKey key) const
{
    auto v = resolvedValue(key);
    return v ? v->intValue() : std::nullopt;
}

std::optional<std::int64_t> CoreNormalizedStore::int64Value(CoreKey key) const
{
    auto v = resolvedValue(key);
    return v ? v->int64Value() : std::nullopt;
}

std::optional<double> CoreNormalizedStore::doubleValue(CoreKey key) const
{
    auto v = resolvedValue(key);
    return v ? v->doubleValue() : std::nullopt;
}

std::optional<bool> CoreNormalizedStore::boolValue(CoreKey key) const
{
    auto v = resolvedValue(key);
    return v ? v->boolValue() : std::nullopt;
}

std::optional<std::string> CoreNormalizedStore::stringValue(CoreKey key) const
{
    auto v = resolvedValue(key);
    return v ? v->stringValue() : std::nullopt;
}

std::vector<CoreKey> CoreNormalizedStore::allKeys() const
{
    std::vector<CoreKey> keys;
    keys.reserve(values_.size());
    // Lists every entry in the store's order, including those without candidates, so a listed key
    // can still fail contains().
    for (const auto& entry : values_)
        keys.push_back(entry.first);
    return keys;
}

std::vector<CoreKey> CoreNormalizedStore::keysWithConflicts() const
{
    std::vector<CoreKey> keys;
    for (const auto& [key, entry] : values_)
        if (entry.hasConflicts())
            keys.push_back(key);
    return keys;
}

std::string CoreNormalizedStore::description() const
{
    if (values_.empty())
        return "CoreNormalizedStore(empty)";
    std::vector<std::string> lines;
    lines.reserve(values_.size());
    for (const auto& [key, entry] : values_)
        lines.push_back("  " + std::string(key.rawValue()) + ": " + entry.description());
    // The store runs in declaration order, which puts container keys before color keys. Sorting
    // the finished lines makes the text alphabetical instead, with "core/color" ahead of
    // "core/container".
    std::sort(lines.begin(), lines.end());
    std::string text = "CoreNormalizedStore(" + std::to_string(values_.size()) + " keys):\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The line break goes between lines only, so the text does not end in one.
        if (i > 0)
            text += "\n";
        text += lines[i];
    }
    return text;
}

} // namespace QVRMediaHolder

namespace platform::coding {

using QVRMediaHolder::CoreKey;
using QVRMediaHolder::CoreNormalizedStore;
using QVRMediaHolder::CoreNormalizedValue;

void Coding<CoreNormalizedStore>::encode(Encoder& e, const CoreNormalizedStore& v)
{
    auto list = e.unkeyed();
    // Each entry becomes an object with "key" and "value" in a list, rather than a member named
    // after the key.
    for (const auto& [key, entry] : v.values()) {
        auto element = list.nestedKeyed();
        element.encode("key", std::string(key.rawValue()));
        element.encode("value", entry);
    }
}

CoreNormalizedStore Coding<CoreNormalizedStore>::decode(Decoder& d)
{
    auto list = d.unkeyed();
    CoreNormalizedStore::Map values;
    while (!list.isAtEnd()) {
        auto element = list.nestedKeyed();
        // Braced initialisers run from left to right, so "key" is read before "value". The value
        // is decoded before the key is checked, so even the value of an unknown key has to be
        // readable.
        QVRMediaHolder::CodableEntry entry{element.decode<std::string>("key"),
                                           element.decode<CoreNormalizedValue>("value")};
        // Keys this version does not know are skipped, so newer vocabularies
        // still read; a repeated key replaces the earlier entry.
        if (std::optional<CoreKey> key = CoreKey::fromRawValue(entry.key))
            values.insert_or_assign(*key, std::move(entry.value));
    }
    // The map is handed over complete instead of going through addCandidate(), so each entry keeps
    // the resolved value it was coded with.
    return CoreNormalizedStore(std::move(values));
}

} // namespace platform::coding
