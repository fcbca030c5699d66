/*
 * Builds codec descriptions from four-character codes, and hashes and codes them. The name comes
 * from the codec registry when a description is built, and from the stored data when one is
 * decoded.
 */
#include "QVRMediaHolder/Core/CodecInfo.h"

#include "Platform/Foundation/Text.h"
#include "Platform/Media/FormatDescription.h"
#include "QVRMediaHolder/Core/CodecRegistry.h"

namespace QVRMediaHolder {

CodecInfo CodecInfo::from(std::uint32_t fourCC)
{
    std::string code = platform::media::FormatDescription::fourCCString(fourCC);
    // Trimming affects the lookup only; the description keeps the code as fourCCString gave it.
    // The name must be found before the next line moves the code away.
    std::string name = CodecRegistry::displayName(platform::text::trimmingHorizontalWhitespace(code));
    return CodecInfo(std::move(code), std::move(name));
}

CodecInfo CodecInfo::from(const platform::media::FormatDescription& formatDescription)
{
    // Only the media subtype is used, so profile and level are not taken from the format
    // description.
    return from(formatDescription.mediaSubType);
}

void CodecInfo::hash(Hasher& hasher) const
{
    hasher.combine(fourCC_);
    hasher.combine(displayName_);
    hasher.combine(profile_);
    hasher.combine(level_);
}

std::size_t CodecInfo::hashValue() const
{
    Hasher hasher;
    hash(hasher);
    return hasher.finalize();
}

} // namespace QVRMediaHolder

namespace platform::coding {

using QVRMediaHolder::CodecInfo;

void Coding<CodecInfo>::encode(Encoder& e, const CodecInfo& v)
{
    auto c = e.keyed();
    c.encode("fourCC", v.fourCC());
    c.encode("displayName", v.displayName());
    c.encodeIfPresent("profile", v.profile());
    c.encodeIfPresent("level", v.level());
}

CodecInfo Coding<CodecInfo>::decode(Decoder& d)
{
    auto c = d.keyed();
    auto fourCC = c.decode<std::string>("fourCC");
    // Read back rather than looked up again, so a saved name stays the same if the registry's name
    // changes.
    auto displayName = c.decode<std::string>("displayName");
    auto profile = c.decodeIfPresent<std::string>("profile");
    auto level = c.decodeIfPresent<std::string>("level");
    return CodecInfo(std::move(fourCC), std::move(displayName), std::move(profile), std::move(level));
}

} // namespace platform::coding
