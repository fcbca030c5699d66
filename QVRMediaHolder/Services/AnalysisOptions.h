/*
 * Holds a set of analyses in one integer, one bit for each single analysis, with groups formed by
 * combining bits. Queries and algebra reduce to bitwise operations, and the operators forward to
 * the named methods. The constants are declared in the struct but defined after it, because a
 * constexpr object needs its type complete. Bits without a name are kept and compared like the
 * others.
 */
#pragma once

#include <cstdint>
#include <initializer_list>

namespace QVRMediaHolder {

// Which analyses a combined request runs. A set of bits over a signed 64-bit
// raw value, with the usual set algebra.
struct AnalysisOptions {
    std::int64_t rawValue = 0;

    constexpr AnalysisOptions() = default;
    // Explicit, so that a plain integer does not silently become a set.
    constexpr explicit AnalysisOptions(std::int64_t raw)
        : rawValue(raw)
    {
    }
    // The union of the members; repeating one changes nothing.
    constexpr AnalysisOptions(std::initializer_list<AnalysisOptions> members)
    {
        for (auto m : members)
            rawValue |= m.rawValue;
    }

    static const AnalysisOptions waveform;
    static const AnalysisOptions peak;
    static const AnalysisOptions keyframeIndex;
    // Accepted, never acted on.
    static const AnalysisOptions thumbnailIndex;
    static const AnalysisOptions audio;
    static const AnalysisOptions video;
    static const AnalysisOptions all;
    static const AnalysisOptions defaultOptions;

    constexpr bool isEmpty() const { return rawValue == 0; }
    // Asks for every bit of the member: audio (3) contains peak (2), but peak does not contain
    // audio. The empty set is contained in every set.
    constexpr bool contains(AnalysisOptions member) const { return (rawValue & member.rawValue) == member.rawValue; }
    constexpr AnalysisOptions unionWith(AnalysisOptions other) const { return AnalysisOptions(rawValue | other.rawValue); }
    constexpr AnalysisOptions intersection(AnalysisOptions other) const
    {
        return AnalysisOptions(rawValue & other.rawValue);
    }
    constexpr AnalysisOptions symmetricDifference(AnalysisOptions other) const
    {
        return AnalysisOptions(rawValue ^ other.rawValue);
    }
    // For example, all (15) without audio (3) leaves 12, which is video.
    constexpr AnalysisOptions subtracting(AnalysisOptions other) const
    {
        return AnalysisOptions(rawValue & ~other.rawValue);
    }
    // True when nothing remains after taking the other set away, so equal sets are subsets of each
    // other.
    constexpr bool isSubset(AnalysisOptions other) const { return subtracting(other).isEmpty(); }
    constexpr bool isSuperset(AnalysisOptions other) const { return other.isSubset(*this); }
    constexpr bool isDisjoint(AnalysisOptions other) const { return intersection(other).isEmpty(); }
    // Inserting and removing answer whether the set changed.
    constexpr bool insert(AnalysisOptions member)
    {
        // With a group, one missing bit counts as a change: inserting audio (3) into waveform (1)
        // answers true.
        const bool had = contains(member);
        rawValue |= member.rawValue;
        return !had;
    }
    constexpr bool remove(AnalysisOptions member)
    {
        // Here a partial overlap is enough: removing audio (3) from waveform (1) answers true and
        // leaves the set empty.
        const bool had = !intersection(member).isEmpty();
        rawValue &= ~member.rawValue;
        return had;
    }
    constexpr void formUnion(AnalysisOptions other) { rawValue |= other.rawValue; }

    constexpr friend AnalysisOptions operator|(AnalysisOptions a, AnalysisOptions b) { return a.unionWith(b); }
    constexpr friend AnalysisOptions operator&(AnalysisOptions a, AnalysisOptions b) { return a.intersection(b); }
    constexpr friend AnalysisOptions operator^(AnalysisOptions a, AnalysisOptions b)
    {
        return a.symmetricDifference(b);
    }
    constexpr friend bool operator==(AnalysisOptions, AnalysisOptions) = default;
};

// Each single analysis needs a bit of its own; sharing one would make two analyses
// indistinguishable.
inline constexpr AnalysisOptions AnalysisOptions::waveform(std::int64_t {1});
inline constexpr AnalysisOptions AnalysisOptions::peak(std::int64_t {2});
inline constexpr AnalysisOptions AnalysisOptions::keyframeIndex(std::int64_t {4});
inline constexpr AnalysisOptions AnalysisOptions::thumbnailIndex(std::int64_t {8});
// The groups are written as sums: 3 is waveform and peak, 12 is keyframeIndex and thumbnailIndex,
// 15 is all four. A new bit does not join them by itself.
inline constexpr AnalysisOptions AnalysisOptions::audio(std::int64_t {3});
inline constexpr AnalysisOptions AnalysisOptions::video(std::int64_t {12});
inline constexpr AnalysisOptions AnalysisOptions::all(std::int64_t {15});
inline constexpr AnalysisOptions AnalysisOptions::defaultOptions(std::int64_t {15});

} // namespace QVRMediaHolder
