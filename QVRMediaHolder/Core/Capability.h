/*
 * Represents a set of features as a 64-bit mask, with set algebra done by bitwise operators. The
 * single flags are built by bit(), and the named groups are unions of those flags, so a group can
 * be passed wherever one flag can. Equality, hash and coding rest on the raw value alone, which
 * means that bits without a name take part in them too. The constants are declared inside the
 * struct and defined after it, singles before groups.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "Platform/Foundation/Coding.h"

namespace QVRMediaHolder {

// A set of feature flags of one media item, one bit per flag. Bits that
// carry no flag are kept as given. The bit numbers are part of the coded form.
struct Capability {
    std::uint64_t rawValue = 0;

    constexpr Capability() = default;
    // Explicit, so that a plain integer does not turn into a capability set by accident.
    constexpr explicit Capability(std::uint64_t raw)
        : rawValue(raw)
    {
    }
    // The union of the members.
    constexpr Capability(std::initializer_list<Capability> members)
    {
        // Starts from the zero of the member initializer. Duplicate or overlapping members do no
        // harm, since OR sets a bit once.
        for (const auto& m : members)
            rawValue |= m.rawValue;
    }

    // The argument must be below 64, because a wider shift is undefined. The shifted one is 64
    // bits wide so that the upper flags fit: bit(10) is 1024, and bit(40) would not fit in a
    // 32-bit one.
    static constexpr Capability bit(unsigned n) { return Capability(std::uint64_t{1} << n); }

    // Declared const only, since the struct is still incomplete here and cannot have constexpr
    // members of its own type. The definitions below the struct make them compile-time constants.
    static const Capability videoPlayback;
    static const Capability audioPlayback;
    static const Capability randomFrameAccess;
    static const Capability frameAccurateSeeking;
    static const Capability reversePlayback;
    static const Capability variableSpeed;
    // The Available flags say that a result exists, the Generatable flags further down that one
    // can be made. They are independent bits, so a set may hold both for the same kind of
    // analysis.
    static const Capability waveformAvailable;
    static const Capability peakAvailable;
    static const Capability keyframeIndexAvailable;
    static const Capability thumbnailIndexAvailable;
    static const Capability waveformGeneratable;
    static const Capability peakGeneratable;
    static const Capability keyframeIndexGeneratable;
    static const Capability thumbnailGeneratable;
    static const Capability colorProfileInspection;
    static const Capability hdrMetadata;
    static const Capability hdrTonemapping;
    static const Capability avFoundationBacked;
    static const Capability ffmpegBacked;
    static const Capability rawBacked;
    static const Capability remoteRangeReadable;
    static const Capability streamable;
    static const Capability progressiveDownload;
    static const Capability frameExtraction;
    static const Capability audioExtraction;
    static const Capability composable;
    static const Capability timecodeAvailable;
    static const Capability timecodeInferable;

    // Groups of several bits. contains() with a group asks for all of its bits; to ask for at
    // least one, test that isDisjoint() is false.
    static const Capability standardPlayback;
    static const Capability fullPlayback;
    static const Capability allAnalysisAvailable;
    static const Capability allAnalysisGeneratable;

    // Looks at the whole mask, so a set holding just an unnamed bit is not empty, although
    // description() shows no name for it.
    constexpr bool isEmpty() const { return rawValue == 0; }
    // Every bit of `member` is in the set.
    constexpr bool contains(Capability member) const { return (rawValue & member.rawValue) == member.rawValue; }

    constexpr Capability unionWith(Capability o) const { return Capability(rawValue | o.rawValue); }
    constexpr Capability intersection(Capability o) const { return Capability(rawValue & o.rawValue); }
    constexpr Capability symmetricDifference(Capability o) const { return Capability(rawValue ^ o.rawValue); }
    // Clears the bits of the argument; those that are not set here are ignored. Symmetric
    // difference would switch them on instead.
    constexpr Capability subtracting(Capability o) const { return Capability(rawValue & ~o.rawValue); }
    constexpr void formUnion(Capability o) { rawValue |= o.rawValue; }
    constexpr void formIntersection(Capability o) { rawValue &= o.rawValue; }
    constexpr void formSymmetricDifference(Capability o) { rawValue ^= o.rawValue; }
    constexpr void subtract(Capability o) { rawValue &= ~o.rawValue; }
    // Adds the member; true when it was not already in the set.
    constexpr bool insert(Capability member)
    {
        // Must be read before the OR below, after which it would always be false. A group that is
        // only partly present counts as new: inserting standardPlayback (7) into 1 gives 7 and
        // returns true.
        const bool inserted = !contains(member);
        rawValue |= member.rawValue;
        return inserted;
    }
    // Removes the member; true when it was in the set.
    constexpr bool remove(Capability member)
    {
        // Tests for any shared bit, unlike insert(), which tests for the whole member. Removing
        // standardPlayback (7) from 9 leaves 8 and returns true although only one of its bits was
        // there.
        const bool removed = (rawValue & member.rawValue) != 0;
        rawValue &= ~member.rawValue;
        return removed;
    }
    // Adds the member; true when it was already in the set.
    constexpr bool update(Capability member)
    {
        // The opposite answer to insert() for the same change to the set. An empty member counts
        // as present, so this returns true for it and insert() returns false.
        const bool present = contains(member);
        rawValue |= member.rawValue;
        return present;
    }
    // No bit may lie outside the other set. Equal sets are subsets of each other, and the empty
    // set is a subset of every set.
    constexpr bool isSubset(Capability of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isSuperset(Capability of) const { return of.isSubset(*this); }
    // The empty set is disjoint with every set, itself included.
    constexpr bool isDisjoint(Capability with) const { return (rawValue & with.rawValue) == 0; }

    friend constexpr Capability operator|(Capability a, Capability b) { return a.unionWith(b); }
    friend constexpr Capability operator&(Capability a, Capability b) { return a.intersection(b); }
    friend constexpr Capability operator^(Capability a, Capability b) { return a.symmetricDifference(b); }
    friend constexpr bool operator==(Capability, Capability) = default;

    // "Capability[" + the names of the present flags among videoPlayback,
    // audioPlayback, randomFrameAccess, frameAccurateSeeking,
    // waveformAvailable, peakAvailable, keyframeIndexAvailable,
    // colorProfileInspection, hdrMetadata, avFoundationBacked, rawBacked,
    // timecodeAvailable, timecodeInferable (in this order, joined by ", ") + "]".
    std::string description() const;
    // Equal sets have equal raw values, so they hash alike.
    std::size_t hashValue() const { return std::hash<std::uint64_t>{}(rawValue); }
};

// A new flag needs a number not used below, such as one of 6 to 9, and at most 63. Reusing or
// moving a number changes the meaning of values already encoded.
inline constexpr Capability Capability::videoPlayback = Capability::bit(0);
inline constexpr Capability Capability::audioPlayback = Capability::bit(1);
inline constexpr Capability Capability::randomFrameAccess = Capability::bit(2);
inline constexpr Capability Capability::frameAccurateSeeking = Capability::bit(3);
inline constexpr Capability Capability::reversePlayback = Capability::bit(4);
inline constexpr Capability Capability::variableSpeed = Capability::bit(5);
// Each Available flag sits ten bits below its Generatable partner, for example waveform at 10 and
// 20 and the thumbnail index at 13 and 23. The code shown here does not compute one from the
// other.
inline constexpr Capability Capability::waveformAvailable = Capability::bit(10);
inline constexpr Capability Capability::peakAvailable = Capability::bit(11);
inline constexpr Capability Capability::keyframeIndexAvailable = Capability::bit(12);
inline constexpr Capability Capability::thumbnailIndexAvailable = Capability::bit(13);
inline constexpr Capability Capability::waveformGeneratable = Capability::bit(20);
inline constexpr Capability Capability::peakGeneratable = Capability::bit(21);
inline constexpr Capability Capability::keyframeIndexGeneratable = Capability::bit(22);
inline constexpr Capability Capability::thumbnailGeneratable = Capability::bit(23);
inline constexpr Capability Capability::colorProfileInspection = Capability::bit(30);
inline constexpr Capability Capability::hdrMetadata = Capability::bit(31);
inline constexpr Capability Capability::hdrTonemapping = Capability::bit(32);
inline constexpr Capability Capability::avFoundationBacked = Capability::bit(40);
inline constexpr Capability Capability::ffmpegBacked = Capability::bit(41);
inline constexpr Capability Capability::rawBacked = Capability::bit(42);
inline constexpr Capability Capability::remoteRangeReadable = Capability::bit(50);
inline constexpr Capability Capability::streamable = Capability::bit(51);
inline constexpr Capability Capability::progressiveDownload = Capability::bit(52);
inline constexpr Capability Capability::frameExtraction = Capability::bit(55);
inline constexpr Capability Capability::audioExtraction = Capability::bit(56);
inline constexpr Capability Capability::composable = Capability::bit(57);
inline constexpr Capability Capability::timecodeAvailable = Capability::bit(60);
inline constexpr Capability Capability::timecodeInferable = Capability::bit(61);

// The groups have to follow the single flags, whose values they read at compile time. This one is
// bits 0 to 2, raw value 7.
inline constexpr Capability Capability::standardPlayback{videoPlayback, audioPlayback, randomFrameAccess};
// Bits 0 to 5, raw value 63, and therefore a superset of standardPlayback.
inline constexpr Capability Capability::fullPlayback{videoPlayback,        audioPlayback,   randomFrameAccess,
                                                     frameAccurateSeeking, reversePlayback, variableSpeed};
// Bits 10 to 13: 1024 + 2048 + 4096 + 8192 = 15360.
inline constexpr Capability Capability::allAnalysisAvailable{waveformAvailable, peakAvailable, keyframeIndexAvailable,
                                                             thumbnailIndexAvailable};
inline constexpr Capability Capability::allAnalysisGeneratable{waveformGeneratable, peakGeneratable,
                                                               keyframeIndexGeneratable, thumbnailGeneratable};

} // namespace QVRMediaHolder

// The raw value as one unsigned 64-bit integer.
template <>
struct platform::coding::Coding<QVRMediaHolder::Capability> {
    static void encode(Encoder& e, const QVRMediaHolder::Capability& v) { e.encode(v.rawValue); }
    static QVRMediaHolder::Capability decode(Decoder& d)
    {
        // Any 64-bit value is accepted. Bits without a name survive decoding and encoding again,
        // so they are not lost on the way through.
        return QVRMediaHolder::Capability(d.decode<std::uint64_t>());
    }
};

// Allows capability sets as keys in the unordered standard containers.
template <>
struct std::hash<QVRMediaHolder::Capability> {
    std::size_t operator()(const QVRMediaHolder::Capability& v) const { return v.hashValue(); }
};
