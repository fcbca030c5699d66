/*
 * Checks how the first bytes of a file are mapped to a media kind, and the name and category of
 * each kind. Small helpers build headers from byte values or literals, and a table pairs each
 * header with the kind expected. The rows also fix the edges of the rules: headers one byte too
 * short, near misses and formats that share a prefix. File names play no part here, since
 * detection gets nothing but the bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVRMediaHolder/Validation/MediaFileSignature.h"

using QVRMediaHolder::MediaFileSignature;
using Kind = MediaFileSignature::Kind;

namespace {

platform::Data bytes(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> out;
    // Each value should lie between 0 and 255, as the cast keeps just the low eight bits.
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return platform::Data(std::move(out));
}

platform::Data text(const std::string& s)
{
    return platform::Data::fromString(s);
}

// A literal with its embedded NUL bytes, without the terminator.
template <std::size_t N>
platform::Data lit(const char (&s)[N])
{
    // N counts the terminator: for "GIF89" it is 6, so the data holds 5 bytes, one short of a GIF
    // header.
    return platform::Data(s, N - 1);
}

// Four size bytes, then a four-letter tag at offset 4, then the brand.
platform::Data box(const std::string& tag, const std::string& brand = "")
{
    // The explicit length 4 is needed because a string built from the bare literal would end at
    // its first NUL and be empty. box("ftyp") gives 8 bytes, and a four-letter brand makes it 12.
    return text(std::string("\0\0\0\x18", 4) + tag + brand);
}

struct SignatureCase {
    const char* name;
    platform::Data header;
    Kind expected;
};

} // namespace

TEST(MediaFileSignature, DetectsEachRuleFromItsHeaderBytes)
{
    // Literals are split after some hex escapes, as in "\x10" "AIFF", because an escape takes in
    // every hex digit that follows and would swallow the A. An MPEG sync needs FF and then three
    // set top bits: FB and F1 have them, while DF is binary 11011111 and fails. RIFF needs all 12
    // bytes, as its form name fills bytes 8 to 11. Three bytes are too few even for the JPEG
    // start. An ftyp box with a missing or unfamiliar brand counts as MP4.
    const std::vector<SignatureCase> cases {
        {"jpeg", bytes({0xFF, 0xD8, 0xFF, 0xE0}), Kind::jpeg},
        {"png", bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A}), Kind::png},
        {"gif87a", lit("GIF87a"), Kind::gif},
        {"gif89a", lit("GIF89a\x01\x00"), Kind::gif},
        {"gif with 5 bytes is not gif", lit("GIF89"), Kind::unknown},
        {"bmp", lit("BM\x36\x00"), Kind::bmp},
        {"tiff little endian", bytes({0x49, 0x49, 0x2A, 0x00}), Kind::tiff},
        {"tiff big endian", bytes({0x4D, 0x4D, 0x00, 0x2A}), Kind::tiff},
        {"flac", lit("fLaC\0\0\0\x22"), Kind::flac},
        {"id3", lit("ID3\x04"), Kind::mp3},
        {"mpeg frame sync", bytes({0xFF, 0xFB, 0x90, 0x00}), Kind::mp3},
        {"adts aac reads as mp3", bytes({0xFF, 0xF1, 0x50, 0x80}), Kind::mp3},
        {"ff below e0 is not mp3", bytes({0xFF, 0xDF, 0x00, 0x00}), Kind::unknown},
        {"matroska and webm", bytes({0x1A, 0x45, 0xDF, 0xA3, 0x01, 0x00}), Kind::mkv},
        {"avi", lit("RIFF\x10\0\0\0AVI "), Kind::avi},
        {"wav", lit("RIFF\x10\0\0\0WAVE"), Kind::wav},
        {"webp", lit("RIFF\x10\0\0\0WEBP"), Kind::webp},
        {"other riff form", lit("RIFF\x10\0\0\0ABCD"), Kind::unknown},
        {"riff with 11 bytes", lit("RIFF\x10\0\0\0WAV"), Kind::unknown},
        {"aiff", lit("FORM\0\0\0\x10" "AIFF"), Kind::aiff},
        {"aifc is not aiff", lit("FORM\0\0\0\x10" "AIFC"), Kind::unknown},
        {"ftyp qt brand", box("ftyp", "qt  "), Kind::mov},
        {"ftyp mqt brand", box("ftyp", "mqt "), Kind::mov},
        {"ftyp M4A", box("ftyp", "M4A "), Kind::m4a},
        {"ftyp M4B", box("ftyp", "M4B "), Kind::m4a},
        {"ftyp heic", box("ftyp", "heic"), Kind::heic},
        {"ftyp mif1", box("ftyp", "mif1"), Kind::heic},
        {"ftyp msf1", box("ftyp", "msf1"), Kind::heic},
        {"ftyp hevc", box("ftyp", "hevc"), Kind::heic},
        {"ftyp isom", box("ftyp", "isom"), Kind::mp4},
        {"ftyp mp42", box("ftyp", "mp42"), Kind::mp4},
        {"ftyp 3gp", box("ftyp", "3gp4"), Kind::mp4},
        {"ftyp non-ascii brand", text(std::string("\0\0\0\x18" "ftyp\xC3\xA9xx", 12)), Kind::mp4},
        {"ftyp with 8 bytes", box("ftyp"), Kind::mp4},
        {"moov", box("moov"), Kind::mov},
        {"mdat", box("mdat"), Kind::mov},
        {"wide", box("wide"), Kind::mov},
        {"free", box("free"), Kind::mov},
        {"skip", box("skip"), Kind::mov},
        {"three bytes", bytes({0xFF, 0xD8, 0xFF}), Kind::unknown},
        {"empty", platform::Data(), Kind::unknown},
        {"text", lit("hello world!"), Kind::unknown},
    };
    // The case name is added to the message, since the table runs in one test and a failing row
    // could not be told apart otherwise.
    for (const auto& c : cases)
        EXPECT_EQ(MediaFileSignature::detect(c.header).kind(), c.expected) << c.name;
}

TEST(MediaFileSignature, NamesAndCategories)
{
    struct Row {
        Kind kind;
        const char* name;
        bool video, audio, image;
    };
    // Each kind belongs to one category, except unknown, which belongs to none. WebM and AAC have
    // names of their own although the header table above reports such files as mkv and mp3, so
    // these kinds are built directly here.
    const Row rows[] = {
        {Kind::mp4, "MP4", true, false, false},       {Kind::mov, "QuickTime MOV", true, false, false},
        {Kind::avi, "AVI", true, false, false},       {Kind::mkv, "Matroska", true, false, false},
        {Kind::webm, "WebM", true, false, false},     {Kind::mp3, "MP3", false, true, false},
        {Kind::wav, "WAV", false, true, false},       {Kind::aiff, "AIFF", false, true, false},
        {Kind::flac, "FLAC", false, true, false},     {Kind::aac, "AAC", false, true, false},
        {Kind::m4a, "M4A", false, true, false},       {Kind::jpeg, "JPEG", false, false, true},
        {Kind::png, "PNG", false, false, true},       {Kind::gif, "GIF", false, false, true},
        {Kind::tiff, "TIFF", false, false, true},     {Kind::heic, "HEIC", false, false, true},
        {Kind::webp, "WebP", false, false, true},     {Kind::bmp, "BMP", false, false, true},
        {Kind::unknown, "Unknown", false, false, false},
    };
    for (const auto& r : rows) {
        const MediaFileSignature s(r.kind);
        EXPECT_EQ(s.displayName(), r.name);
        EXPECT_EQ(s.isVideo(), r.video) << r.name;
        EXPECT_EQ(s.isAudio(), r.audio) << r.name;
        EXPECT_EQ(s.isImage(), r.image) << r.name;
    }
    // Twelve bytes reach the end of the last field the rules look at: four for the RIFF tag or box
    // size, four for the RIFF size or box tag, and four for the form name or brand.
    EXPECT_EQ(MediaFileSignature::minimumHeaderSize, 12u);
}
