/*
 * Opens image files through ImageSource and checks the type identifier, the image count and the
 * properties reported for each index. Fixtures are found by mediaPath, while tests that need
 * renamed, empty or damaged files make them in a TempDir that is deleted at the end of its scope.
 * A null source means the URL gave no readable regular file; a source with count 0 means the file
 * opened but holds no image. The last tests feed raw header bytes to the type sniffer, damage real
 * files and read from several threads at once.
 */
#include "Platform/Media/ImageSource.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

using platform::Url;
using platform::media::ImageProperties;
using platform::media::ImageSource;

namespace platform::media {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ImageProperties. Without it a failed comparison would not show the fields by name.
void PrintTo(const ImageProperties& p, std::ostream* os)
{
    // Works for any optional field; an empty one prints as a dash, for example "width=64 height=48
    // depth=8 profile=- exifColorSpace=- ".
    auto field = [&](const char* name, const auto& value) {
        *os << name << "=";
        if (value)
            *os << *value;
        else
            *os << "-";
        *os << " ";
    };
    field("width", p.pixelWidth);
    field("height", p.pixelHeight);
    field("depth", p.depth);
    field("profile", p.profileName);
    field("exifColorSpace", p.exifColorSpace);
}
} // namespace platform::media

namespace {

std::string mediaPath(const std::string& name)
{
    // An unset or empty environment variable falls back to the macro of the same name, which the
    // build has to define as a string literal.
    const char* dir = std::getenv("LUMIVEX_TEST_MEDIA_DIR");
    return std::string(dir && *dir ? dir : LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

// The result is null when the path gives no source.
std::unique_ptr<ImageSource> open(const std::string& path)
{
    return ImageSource::createWithURL(Url::fromFilePath(path));
}

// A file that cannot be opened gives an empty vector, which the damage test rejects before using
// it.
std::vector<char> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is flushed and closed on return, so the caller can open the path at once and find the
// new content in place of the old.
void writeAll(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Owns a fresh directory for the length of a scope and removes it with everything in it. file()
// only joins a path; it creates nothing.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp overwrites the trailing XXXXXX in the buffer it is given, so the pattern has to
        // be a modifiable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "imgsrc-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// count is the number of images in the file and, as indices start at 0, also the first index past
// the end. first holds the properties expected at index 0.
struct FileCase {
    const char* file;
    const char* type;
    std::size_t count;
    ImageProperties first;
};

// Arguments left out become nullopt, so a row without a profile or Exif colour space expects none
// to be reported, not merely ignores it.
ImageProperties props(std::int64_t w, std::int64_t h, std::int64_t depth, std::optional<std::string> profile = {},
                      std::optional<std::int64_t> exifColorSpace = {})
{
    return ImageProperties {w, h, depth, std::move(profile), exifColorSpace};
}

} // namespace

TEST(ImageSource, ReadsEachContainerWithoutDecoding)
{
    // The rows come in telling pairs: img_p3.jpg and img_p3_exif1.jpg differ in the Exif colour
    // space, nullopt against 1, and img.heic and img_10bit.heic in depth, 8 against 10.
    const FileCase cases[] = {
        {"img_8bit.png", "public.png", 1, props(64, 48, 8)},
        {"img_16bit.png", "public.png", 1, props(64, 48, 16)},
        {"img_p3.jpg", "public.jpeg", 1, props(64, 48, 8, "Display P3")},
        {"img_p3_exif1.jpg", "public.jpeg", 1, props(64, 48, 8, "Display P3", 1)},
        {"img_anim.gif", "com.compuserve.gif", 3, props(40, 30, 8)},
        {"img_16bit.tiff", "public.tiff", 1, props(64, 48, 16)},
        {"img.bmp", "com.microsoft.bmp", 1, props(32, 24, 8)},
        {"img.ico", "com.microsoft.ico", 2, props(32, 32, 8)},
        {"img.webp", "org.webmproject.webp", 1, props(64, 48, 8)},
        {"img.heic", "public.heic", 1, props(64, 48, 8)},
        {"img_10bit.heic", "public.heic", 1, props(64, 48, 10)},
        {"img_p3_exif1.heic", "public.heic", 1, props(64, 48, 8, "Display P3", 1)},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.file);
        const auto source = open(mediaPath(c.file));
        // A null source ends the whole test, so the rows after it are not tried.
        ASSERT_TRUE(source);
        EXPECT_EQ(source->type(), std::optional<std::string>(c.type));
        EXPECT_EQ(source->count(), c.count);
        EXPECT_EQ(source->propertiesAtIndex(0), std::optional(c.first));
        // One past the last image, for example index 3 of the three-frame GIF, has to give no
        // value.
        EXPECT_EQ(source->propertiesAtIndex(c.count), std::nullopt);
    }
}

TEST(ImageSource, LaterImagesHaveTheirOwnProperties)
{
    const auto icon = open(mediaPath("img.ico"));
    ASSERT_TRUE(icon);
    // The first image in this file is 32 by 32, so a reader that ignored the index would fail the
    // size checks here.
    const auto second = icon->propertiesAtIndex(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->pixelWidth, 16);
    EXPECT_EQ(second->pixelHeight, 16);
}

TEST(ImageSource, ContentDecidesNotTheName)
{
    TempDir dir;
    const std::string disguised = dir.file("really-a-png.jpeg");
    std::filesystem::copy_file(mediaPath("img_16bit.png"), disguised);
    const auto source = open(disguised);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), "public.png");
    EXPECT_EQ(source->count(), 1u);
    ASSERT_TRUE(source->propertiesAtIndex(0));
    // Depth 16 shows that the properties, and not just the type, are read from the PNG content.
    EXPECT_EQ(source->propertiesAtIndex(0)->depth, 16);
}

TEST(ImageSource, ReadableFileThatIsNoImageHoldsNoImage)
{
    const auto source = open(mediaPath("not_an_image.png"));
    // Not being an image is no reason for a null source. The type is empty and the count 0, so
    // even index 0 is out of range.
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), std::nullopt);
    EXPECT_EQ(source->count(), 0u);
    EXPECT_EQ(source->propertiesAtIndex(0), std::nullopt);
}

TEST(ImageSource, OnlyReadableRegularFilesGiveASource)
{
    TempDir dir;
    EXPECT_FALSE(open(dir.file("missing.png")));
    // An empty name leaves the path ending in a slash, which is the directory itself.
    EXPECT_FALSE(open(dir.file("")));
    // A FIFO without a writer would block an ordinary open forever.
    ASSERT_EQ(::mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
    // Mode 0600 lets the owner read the pipe, so it is refused for what it is and not for its
    // permissions.
    EXPECT_FALSE(open(dir.file("pipe.png")));
    // A character device opens without blocking, but it is not a regular file either.
    EXPECT_FALSE(open("/dev/null"));
    EXPECT_FALSE(ImageSource::createWithURL(*Url::fromString("https://example.com/a.png")));
    // An empty file opens but holds nothing.
    writeAll(dir.file("empty.png"), {});
    const auto empty = open(dir.file("empty.png"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->count(), 0u);
}

TEST(ImageSource, SniffsTypesFromTheFirstBytes)
{
    // A view made from a plain literal ends at the first zero byte, so rows that contain zeros
    // pass their length explicitly.
    auto bytes = [](std::string_view text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    // Builds a file type box: size, "ftyp", major brand, four zero bytes, compatible brands. The
    // four fixed parts take 16 bytes, so "mif1heic" gives size 24. Only the lowest size byte is
    // written, which limits the brands to 239 bytes.
    auto ftyp = [&](std::string_view major, std::string_view compatible) {
        std::string box(4, '\0');
        box[3] = static_cast<char>(16 + compatible.size());
        box += "ftyp";
        box += major;
        box += std::string(4, '\0');
        box += compatible;
        return bytes(box);
    };
    struct Case {
        std::vector<std::uint8_t> header;
        std::optional<std::string> type;
    };
    // A matching start is not always enough: a bare "BM", an icon header with no images and a RIFF
    // file that is not WebP give no type. Major brand mif1 does not decide alone: with heic among
    // the compatible brands the type is public.heic, without it public.heif.
    const Case cases[] = {
        {bytes("\xFF\xD8\xFF\xE0"), "public.jpeg"},
        {bytes("\x89PNG\r\n\x1A\n"), "public.png"},
        {bytes("GIF87a"), "com.compuserve.gif"},
        {bytes("GIF89a"), "com.compuserve.gif"},
        {bytes(std::string_view("II*\0", 4)), "public.tiff"},
        {bytes(std::string_view("MM\0*", 4)), "public.tiff"},
        {bytes(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), "org.webmproject.webp"},
        {bytes(std::string_view("RIFF\x10\0\0\0WAVEfmt ", 16)), std::nullopt},
        {bytes(std::string_view("BM\x36\0\0\0\0\0\0\0\x36\0\0\0", 14)), "com.microsoft.bmp"},
        {bytes("BM"), std::nullopt},
        {bytes(std::string_view("\0\0\1\0\2\0", 6)), "com.microsoft.ico"},
        {bytes(std::string_view("\0\0\1\0\0\0", 6)), std::nullopt},
        {ftyp("heic", "mif1heic"), "public.heic"},
        {ftyp("mif1", "mif1heic"), "public.heic"},
        {ftyp("mif1", "mif1"), "public.heif"},
        {ftyp("avif", "mif1avif"), std::nullopt},
        {ftyp("isom", "isomavc1"), std::nullopt},
        {bytes("GIF8"), std::nullopt},
        {{}, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The headers are raw bytes, so the row index is what identifies a failure.
        SCOPED_TRACE(i);
        EXPECT_EQ(ImageSource::typeIdentifierForContent(cases[i].header), cases[i].type);
    }
}

// Damaged files: every prefix length class and flipped bytes must give a
// source that answers without a crash or a sanitizer report.
TEST(ImageSource, DamagedFilesAnswerWithoutCrashing)
{
    TempDir dir;
    // The fixed seed repeats the same damage from run to run with the same standard library; the
    // standard does not fix how uniform_int_distribution maps the generator's output.
    std::mt19937 random(7);
    for (const char* name : {"img_8bit.png", "img_p3_exif1.jpg", "img_anim.gif", "img_16bit.tiff", "img.bmp",
                             "img.ico", "img.webp", "img.heic", "img_p3_exif1.heic"}) {
        SCOPED_TRACE(name);
        const std::vector<char> original = readAll(mediaPath(name));
        ASSERT_FALSE(original.empty());
        for (int round = 0; round < 12; ++round) {
            std::vector<char> damaged = original;
            // Rounds 0 to 5 cut the file to between one and six eighths of its length; rounds 6 to
            // 11 keep the length and overwrite bytes.
            if (round < 6) {
                // Multiplying before dividing keeps the fractions right: 1000 bytes give 125 in
                // round 0 and 750 in round 5.
                damaged.resize(original.size() * static_cast<std::size_t>(round + 1) / 8);
            } else {
                // Offsets start at 8, so the first eight bytes survive and formats recognised by
                // them still get past the type check. The file has to be longer than eight bytes,
                // or the range would be empty.
                for (int flips = 0; flips < 8; ++flips)
                    damaged[std::uniform_int_distribution<std::size_t>(8, damaged.size() - 1)(random)]
                        = static_cast<char>(random());
            }
            const std::string path = dir.file(std::string("damaged-") + std::to_string(round) + "-" + name);
            writeAll(path, damaged);
            const auto source = open(path);
            // Damaged files are still readable regular files, so a source is due whatever they
            // contain.
            ASSERT_TRUE(source);
            const std::size_t count = source->count();
            // Goes one index past the end on purpose, and stops after four in case the damage
            // turned the count into a huge number.
            for (std::size_t i = 0; i <= count && i < 4; ++i)
                (void)source->propertiesAtIndex(i);
            (void)source->type();
        }
    }
}

// Sources share no state: several threads reading every kind of file at once
// see what one thread sees.
TEST(ImageSource, ConcurrentSourcesAreIndependent)
{
    const char* names[] = {"img_p3_exif1.jpg", "img_16bit.png", "img_anim.gif", "img_16bit.tiff",
                           "img.webp", "img.ico", "img_p3_exif1.heic", "img_10bit.heic"};
    // Filled by one thread before the others start and only read afterwards, so it needs no lock.
    std::vector<std::optional<ImageProperties>> expected;
    for (const char* name : names)
        expected.push_back(open(mediaPath(name))->propertiesAtIndex(0));
    std::vector<std::thread> threads;
    std::atomic<int> mismatches {0};
    for (int t = 0; t < 4; ++t) {
        // The lambda captures locals by reference, which holds only because the threads are joined
        // before the function ends.
        threads.emplace_back([&] {
            for (int round = 0; round < 3; ++round)
                for (std::size_t i = 0; i < std::size(names); ++i) {
                    const auto source = open(mediaPath(names[i]));
                    // The order matters: a null source counts as a mismatch and is not
                    // dereferenced.
                    if (!source || source->count() == 0 || source->propertiesAtIndex(0) != expected[i])
                        ++mismatches;
                }
        });
    }
    // All counting is finished after the joins, and destroying a std::thread that is still
    // joinable would end the process.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
