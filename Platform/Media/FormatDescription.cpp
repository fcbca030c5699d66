/*
 * Reads, compares and looks up extension values and turns four-character codes into text;
 * comparing nested dictionaries re-enters the value comparison for their entries.
 */
#include "Platform/Media/FormatDescription.h"

#include "Platform/Foundation/Text.h"

namespace platform::media {

std::optional<double> FormatDescription::ExtensionValue::asNumber() const
{
    if (const auto* i = asInteger())
        return static_cast<double>(*i);
    if (const auto* d = asReal())
        return *d;
    return std::nullopt;
}

bool operator==(const FormatDescription::ExtensionValue& a, const FormatDescription::ExtensionValue& b)
{
    // Kinds must match, so integer 1 differs from real 1.0; this also guarantees b holds a
    // dictionary whenever a does.
    if (a.value_.index() != b.value_.index())
        return false;
    // The variant's own equality would compare the shared pointers by address, not the
    // dictionaries' contents.
    if (const auto* da = a.asDictionary())
        return *da == *b.asDictionary();
    return a.value_ == b.value_;
}

const FormatDescription::ExtensionValue* FormatDescription::extension(std::string_view key) const
{
    if (!extensions)
        return nullptr;
    auto it = extensions->find(key);
    return it == extensions->end() ? nullptr : &it->second;
}

std::string FormatDescription::fourCCString(FourCharCode code)
{
    // Shifting keeps the order independent of host endianness: 0x61766331 gives "avc1".
    const char bytes[4] = {
        static_cast<char>((code >> 24) & 0xFF),
        static_cast<char>((code >> 16) & 0xFF),
        static_cast<char>((code >> 8) & 0xFF),
        static_cast<char>(code & 0xFF),
    };
    // The explicit length is needed because the array has no terminator and may contain zero
    // bytes.
    return platform::text::decodeUtf8Lossy(std::string_view(bytes, 4));
}

} // namespace platform::media
