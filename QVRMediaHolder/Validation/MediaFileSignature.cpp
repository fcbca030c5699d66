/*
 * Tells a media file's kind from its leading bytes, without regard to its name. detect() compares
 * fixed signatures in turn and returns at the first match; a file with an "ftyp" box is passed on
 * to kindForBrand(), which reads the brand. The resulting kind then drives the display name and
 * the video, audio and image tests. Twelve bytes are enough for each check, and shorter input
 * skips the ones it cannot satisfy.
 */
#include "QVRMediaHolder/Validation/MediaFileSignature.h"

#include <cstdint>
#include <string_view>

namespace QVRMediaHolder {

namespace {

using Kind = MediaFileSignature::Kind;

bool bytesAt(const platform::Data& d, std::size_t offset, std::string_view expected)
{
    if (d.size() < offset + expected.size())
        return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The cast makes both sides unsigned, since char may be signed.
        if (d.data()[offset + i] != static_cast<std::uint8_t>(expected[i]))
            return false;
    }
    return true;
}

// The brand of an "ftyp" box (bytes 8-11) decides between the ISO family members.
Kind kindForBrand(const platform::Data& d)
{
    // The box is known but its brand is cut off, so the general member of the family is returned.
    if (d.size() < 12)
        return Kind::mp4;
    std::string brand;
    for (std::size_t i = 8; i < 12; ++i) {
        const auto c = d.data()[i];
        if (c >= 0x80)
            return Kind::mp4; // not ASCII text
        brand += static_cast<char>(c);
    }
    // Brands are four characters, padded with spaces, so the spaces in these literals count.
    if (brand.starts_with("qt") || brand == "mqt ")
        return Kind::mov;
    if (brand == "M4A " || brand == "M4B ")
        return Kind::m4a;
    if (brand == "heic" || brand == "mif1" || brand == "msf1" || brand == "hevc")
        return Kind::heic;
    return Kind::mp4;
}

} // namespace

MediaFileSignature MediaFileSignature::detect(const platform::Data& d)
{
    const std::size_t n = d.size();
    // The checks below read b[0] to b[3] without testing the size again.
    if (n < 4)
        return Kind::unknown;
    const auto* b = d.data();

    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return Kind::jpeg;
    if (b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47)
        return Kind::png;
    if (n >= 6 && (bytesAt(d, 0, "GIF87a") || bytesAt(d, 0, "GIF89a")))
        return Kind::gif;
    if (b[0] == 0x42 && b[1] == 0x4D)
        return Kind::bmp;
    if ((b[0] == 0x49 && b[1] == 0x49 && b[2] == 0x2A && b[3] == 0x00)
        || (b[0] == 0x4D && b[1] == 0x4D && b[2] == 0x00 && b[3] == 0x2A))
        return Kind::tiff;
    if (bytesAt(d, 0, "fLaC"))
        return Kind::flac;
    if (bytesAt(d, 0, "ID3"))
        return Kind::mp3;
    // Eleven set bits in a row: all of the first byte and the top three of the second. JPEG's
    // second byte, 0xD8, is below 0xE0 and cannot match.
    if (b[0] == 0xFF && b[1] >= 0xE0) // MPEG audio frame sync (also ADTS)
        return Kind::mp3;
    // This is the EBML header, which WebM shares, so a WebM file is reported as mkv too.
    if (b[0] == 0x1A && b[1] == 0x45 && b[2] == 0xDF && b[3] == 0xA3)
        return Kind::mkv;
    // Bytes 4 to 7 hold the chunk size, so the form type starts at 8. Other RIFF types fall
    // through to the later checks.
    if (n >= 12 && bytesAt(d, 0, "RIFF")) {
        if (bytesAt(d, 8, "AVI "))
            return Kind::avi;
        if (bytesAt(d, 8, "WAVE"))
            return Kind::wav;
        if (bytesAt(d, 8, "WEBP"))
            return Kind::webp;
    }
    if (n >= 12 && bytesAt(d, 0, "FORM") && bytesAt(d, 8, "AIFF"))
        return Kind::aiff;
    if (n >= 8) {
        if (bytesAt(d, 4, "ftyp"))
            return kindForBrand(d);
        // QuickTime files without an "ftyp" box start directly with one of these atoms, its type
        // following a 4-byte size.
        for (std::string_view tag : {"moov", "mdat", "wide", "free", "skip"}) {
            if (bytesAt(d, 4, tag))
                return Kind::mov;
        }
    }
    return Kind::unknown;
}

std::string MediaFileSignature::displayName() const
{
    switch (kind_) {
    case Kind::mp4: return "MP4";
    case Kind::mov: return "QuickTime MOV";
    case Kind::avi: return "AVI";
    case Kind::mkv: return "Matroska";
    case Kind::webm: return "WebM";
    case Kind::mp3: return "MP3";
    case Kind::wav: return "WAV";
    case Kind::aiff: return "AIFF";
    case Kind::flac: return "FLAC";
    case Kind::aac: return "AAC";
    case Kind::m4a: return "M4A";
    case Kind::jpeg: return "JPEG";
    case Kind::png: return "PNG";
    case Kind::gif: return "GIF";
    case Kind::tiff: return "TIFF";
    case Kind::heic: return "HEIC";
    case Kind::webp: return "WebP";
    case Kind::bmp: return "BMP";
    case Kind::unknown: return "Unknown";
    }
    return "Unknown";
}

bool MediaFileSignature::isVideo() const
{
    // Relies on the order of Kind's enumerators, as do the two tests below: a new kind must be
    // placed inside its group's range.
    return kind_ >= Kind::mp4 && kind_ <= Kind::webm;
}

bool MediaFileSignature::isAudio() const
{
    return kind_ >= Kind::mp3 && kind_ <= Kind::m4a;
}

bool MediaFileSignature::isImage() const
{
    return kind_ >= Kind::jpeg && kind_ <= Kind::bmp;
}

} // namespace QVRMediaHolder
