/*
 * Answers questions about a four-character codec code by looking it up in fixed tables. Each table
 * is a function-local static, built on the first call and then shared read-only by reference. The
 * query methods go through those accessors and differ mainly in how they prepare the code: some
 * try a lower-cased form, one trims blanks, others need an exact match. The tables are independent
 * of each other, so a code can be in one and absent from another: "dvh1" has characteristics but
 * no display name.
 */
#include "QVRMediaHolder/Core/CodecRegistry.h"

#include "Platform/Foundation/Text.h"

namespace QVRMediaHolder {

namespace {

using CS = ChromaSubsampling;

// Lower-cased code first, then the code as given.
bool containsLowercasedOrExact(const CodecRegistry::CodeSet& set, std::string_view code)
{
    // The stored codes are not all lower case, so both tests are needed. "APCH" is found here as
    // "apch", while "AVdn" turns into "avdn", which no set holds, and is found only by the exact
    // test below. The input "avdn" fails both.
    if (set.contains(platform::text::lowercased(code)))
        return true;
    return set.contains(code);
}

} // namespace

const CodecRegistry::CodeSet& CodecRegistry::intraOnlyCodecs()
{
    // Codes are four characters long, and shorter names are filled up with a blank that belongs to
    // the key. The intra-only test does not trim or pad, so "png " is found and "png" is not.
    static const CodeSet table{
        // Apple DozRes family.
        "apch", "apcn", "apcs", "apco", "ap4h", "ap4x", "aprh", "aprn",
        // Avid and CineForm.
        "AVdn", "AVdh", "cfhd",
        // Uncompressed.
        "r210", "v210", "v410", "r10k", "v308", "v408",
        // JPEG and motion JPEG.
        "jpeg", "mjpg", "mjpa", "mjpb", "dmb1",
        // Still-image codecs.
        "png ", "tiff", "tif ", "bmp ", "tga ", "dpx ", "exr ",
    };
    return table;
}

const CodecRegistry::CodeSet& CodecRegistry::editFriendlyCodecs()
{
    // Each code here is also in the intra-only set, and the DozRes codes are repeated in all three
    // sets. Nothing derives one set from another, so a new code has to be added to every set it
    // belongs to.
    static const CodeSet table{
        "apch", "apcn", "apcs", "apco", "ap4h", "ap4x", "aprh", "aprn", "AVdn", "AVdh", "cfhd",
    };
    return table;
}

const CodecRegistry::CodeSet& CodecRegistry::dozResCodecs()
{
    static const CodeSet table{
        "apch", "apcn", "apcs", "apco", "ap4h", "ap4x", "aprh", "aprn",
    };
    return table;
}

const CodecRegistry::DisplayNameMap& CodecRegistry::codecDisplayNames()
{
    static const DisplayNameMap table{
        {"apch", "Apple DozRes 422 HQ"},
        {"apcn", "Apple DozRes 422"},
        {"apcs", "Apple DozRes 422 LT"},
        {"apco", "Apple DozRes 422 Proxy"},
        {"ap4h", "Apple DozRes 4444"},
        {"ap4x", "Apple DozRes 4444 XQ"},
        {"aprh", "Apple DozRes RAW HQ"},
        {"aprn", "Apple DozRes RAW"},
        {"avc1", "H.264"},
        {"avc3", "H.264"},
        {"hvc1", "H.265/HEVC"},
        {"hev1", "H.265/HEVC"},
        {"av01", "AV1"},
        {"vp08", "VP8"},
        {"vp09", "VP9"},
        {"AVdn", "Avid DNxHD"},
        {"AVdh", "Avid DNxHR"},
        {"mp4a", "AAC"},
        {"ac-3", "Dolby Digital"},
        {"ec-3", "Dolby Digital Plus"},
        {"alac", "Apple Lossless"},
        {"lpcm", "Linear PCM"},
        {"sowt", "Linear PCM (Little Endian)"},
        {"twos", "Linear PCM (Big Endian)"},
        {".mp3", "MP3"},
    };
    return table;
}

const CodecRegistry::CharacteristicsMap& CodecRegistry::codecCharacteristics()
{
    // Rows are initialised by position, so the order of the values in the braces matters. The keys
    // keep their trailing blanks, which characteristics() relies on.
    static const CharacteristicsMap table{
        {"apch", {CS::cs422, 10, false}},
        {"apcn", {CS::cs422, 10, false}},
        {"apcs", {CS::cs422, 10, false}},
        {"apco", {CS::cs422, 10, false}},
        {"ap4h", {CS::cs444, 12, true}},
        {"ap4x", {CS::cs444, 12, true}},
        {"aprh", {CS::cs444, 12, false}},
        {"aprn", {CS::cs444, 12, false}},
        {"avc1", {CS::cs420, 8, false}},
        {"avc3", {CS::cs420, 8, false}},
        {"hvc1", {CS::cs420, 8, false}},
        {"hev1", {CS::cs420, 8, false}},
        {"dvh1", {CS::cs420, 10, false}},
        {"av01", {CS::cs420, 10, false}},
        {"vp08", {CS::cs420, 8, false}},
        {"vp09", {CS::cs420, 8, false}},
        {"AVdn", {CS::cs422, 8, false}},
        {"AVdh", {CS::cs422, 10, false}},
        {"cfhd", {CS::cs422, 10, false}},
        {"r210", {CS::cs444, 10, false}},
        {"v210", {CS::cs422, 10, false}},
        {"v410", {CS::cs444, 10, false}},
        {"r10k", {CS::cs444, 10, false}},
        {"v308", {CS::cs444, 8, false}},
        {"v408", {CS::cs444, 8, true}},
        {"jpeg", {CS::cs422, 8, false}},
        {"mjpg", {CS::cs422, 8, false}},
        {"mjpa", {CS::cs422, 8, false}},
        {"mjpb", {CS::cs422, 8, false}},
        {"dmb1", {CS::cs420, 8, false}},
        {"png ", {CS::cs444, 8, true}},
        {"tiff", {CS::cs444, 16, false}},
        {"tif ", {CS::cs444, 16, false}},
        {"bmp ", {CS::cs444, 8, false}},
        {"tga ", {CS::cs444, 8, true}},
        {"dpx ", {CS::cs444, 10, false}},
        {"exr ", {CS::cs444, 16, true}},
    };
    return table;
}

std::string CodecRegistry::displayName(std::string_view code)
{
    // No trimming or case change takes place here: "avc1" gives "H.264", but "AVC1" comes back as
    // "AVC1".
    const auto& names = codecDisplayNames();
    if (auto it = names.find(code); it != names.end())
        return it->second;
    return std::string(code);
}

bool CodecRegistry::isIntraOnly(std::string_view code)
{
    return containsLowercasedOrExact(intraOnlyCodecs(), code);
}

bool CodecRegistry::supportsReversePlayback(std::string_view code)
{
    // Delegates rather than keeping a table of its own, so the two answers cannot drift apart.
    return isIntraOnly(code);
}

bool CodecRegistry::isEditFriendly(std::string_view code)
{
    return containsLowercasedOrExact(editFriendlyCodecs(), code);
}

bool CodecRegistry::isDozRes(std::string_view code)
{
    // Stricter than isEditFriendly: "APCH" passes there through its lower-cased form but fails
    // here.
    return dozResCodecs().contains(code);
}

std::optional<CodecCharacteristics> CodecRegistry::characteristics(std::string_view code)
{
    const auto& table = codecCharacteristics();
    // The trimmed form finds codes with stray blanks, such as "apch ".
    if (auto it = table.find(platform::text::trimmingHorizontalWhitespace(code)); it != table.end())
        return it->second;
    // Trimming also removes the blank that is part of some keys: "png " becomes "png", which is
    // not in the table. This second lookup with the code as given finds it.
    if (auto it = table.find(code); it != table.end())
        return it->second;
    return std::nullopt;
}

} // namespace QVRMediaHolder
