#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "QVRMediaHolder/Core/CodecCharacteristics.h"

namespace QVRMediaHolder {

// The fixed catalogue of four-character codec codes. Codes are compared
// exactly as stored (some end in a blank, e.g. "png ", some are mixed case,
// e.g. "AVdn"); only the operations documented below lower-case or trim.
// All operations are pure and thread-safe; the tables are built once.
class CodecRegistry {
public:
    CodecRegistry() = delete;

    using CodeSet = std::set<std::string, std::less<>>;
    using DisplayNameMap = std::map<std::string, std::string, std::less<>>;
    using CharacteristicsMap = std::map<std::string, CodecCharacteristics, std::less<>>;

    static const CodeSet& intraOnlyCodecs();
    static const CodeSet& editFriendlyCodecs();
    static const CodeSet& dozResCodecs();
    static const DisplayNameMap& codecDisplayNames();
    static const CharacteristicsMap& codecCharacteristics();

    // The display name of exactly this code, or the code itself unchanged.
    static std::string displayName(std::string_view code);
    // Lower-cased code in the intra-only set, else the unchanged code in it.
    static bool isIntraOnly(std::string_view code);
    // Same test as isIntraOnly.
    static bool supportsReversePlayback(std::string_view code);
    // Lower-cased, then unchanged, against the edit-friendly set.
    static bool isEditFriendly(std::string_view code);
    // Exact membership only (no lower-casing).
    static bool isDozRes(std::string_view code);
    // The code with horizontal white space trimmed, else the unchanged code.
    static std::optional<CodecCharacteristics> characteristics(std::string_view code);
};

} // namespace QVRMediaHolder
