/*
 * Tests how a still picture becomes a media descriptor, from locator to file, image source, and
 * finally container, codec, colour and size. Generated pictures run through the real image source,
 * while a configurable fake covers property combinations and failures that are hard to make as
 * files. The fake is passed to the probe as its opening function, but the locator must still lead
 * to a real file, because resolution happens first. The last test follows the same pictures
 * through the holder factories and the registry and expects the same tracks.
 */
#include "QVRMediaHolder/Services/ImageMediaProbe.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Platform/Foundation/Bookmark.h"
#include "Platform/Foundation/JSONCoder.h"
#include "Platform/Foundation/SecurityScope.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "QVRMediaHolder/Services/MediaProbeError.h"
#include "QVRMediaHolder/Services/MediaProbeRegistry.h"
#include "QVRMediaHolder/Validation/MediaValidationConfig.h"
#include "tests/QVRMediaHolder/support/MediaHolderTestSupport.h"

using namespace QVRMediaHolder;
using platform::media::ImageProperties;
using platform::media::ImageSource;

namespace {

std::string mediaPath(const std::string& name)
{
    // The environment variable wins over the directory compiled in, and an empty value counts as
    // unset.
    const char* dir = std::getenv("LUMIVEX_TEST_MEDIA_DIR");
    return std::string(dir && *dir ? dir : LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

// A source that says what the test wants it to say.
class FakeImageSource : public ImageSource {
public:
    std::size_t images = 1;
    // By default the fake is one 640 x 480 picture without depth, profile or Exif colour space; a
    // test changes just the field it is about.
    std::optional<ImageProperties> properties = ImageProperties {640, 480, std::nullopt, std::nullopt, std::nullopt};
    std::optional<std::string> typeIdentifier = "public.png";

    std::size_t count() const override { return images; }
    std::optional<ImageProperties> propertiesAtIndex(std::size_t index) const override
    {
        // With images set to 0 even index 0 has no properties, so the fake stays consistent with
        // its own count.
        return index < images ? properties : std::nullopt;
    }
    std::optional<std::string> type() const override { return typeIdentifier; }
};

// The fake is captured by value and copied again for each opened source, so a change made to it
// afterwards needs a new probe. The seen pointer is captured as it is, so the optional it points
// to must outlive the probe; it receives the URL handed to the opening function.
ImageMediaProbe fakeProbe(const FakeImageSource& fake, std::optional<platform::Url>* seen = nullptr)
{
    return ImageMediaProbe([fake, seen](const platform::Url& url) -> std::unique_ptr<ImageSource> {
        if (seen)
            *seen = url;
        return std::make_unique<FakeImageSource>(fake);
    });
}

class ImageMediaProbeTest : public mhtest::ScopeBalancedTest {
protected:
    // A real file for the fakes to stand for: resolution and the file
    // system's values need one.
    std::string file(const std::string& name, const std::string& bytes = "x")
    {
        return dir_.write(name, bytes);
    }
    mhtest::TempDir dir_;
};

// Runs f and returns the MediaProbeError it throws, so that a test can check the kind and the text
// on separate lines. Exceptions of other types pass through and end the test.
template <class F>
MediaProbeError probeError(F&& f)
{
    try {
        f();
    } catch (const MediaProbeError& error) {
        return error;
    }
    ADD_FAILURE() << "no MediaProbeError";
    // The failure is already recorded; this value just lets the caller go on, and its kind is one
    // that no test here expects, so the checks that follow fail too.
    return MediaProbeError::accessDenied();
}

// Turns the underlying error into a PlatformError, so that its domain and code can be compared.
platform::PlatformError wrapped(const MediaProbeError& error)
{
    return platform::toPlatformError(error.underlyingError());
}

} // namespace

// Each generated picture: size, depth, primaries, container and codec.
TEST_F(ImageMediaProbeTest, DescribesEachImageFormat)
{
    struct Case {
        const char* file;
        double width, height;
        std::int64_t depth;
        ColorPrimaries primaries;
        const char* container;
        const char* codec;
        const char* fourCC;
        const char* contentType;
    };
    // The fourCC column is the first four characters of the type identifier: public.png gives publ
    // and com.microsoft.bmp gives com. with its dot. The two exif1 pictures expect bt709 despite
    // their names, because an Exif colour space of 1 overrides the profile, as the test of
    // primaries below shows with fakes.
    const Case cases[] = {
        {"img_8bit.png", 64, 48, 8, ColorPrimaries::bt709, "PNG", "PNG", "publ", "public.png"},
        {"img_16bit.png", 64, 48, 16, ColorPrimaries::bt709, "PNG", "PNG", "publ", "public.png"},
        {"img_p3.jpg", 64, 48, 8, ColorPrimaries::p3, "JPEG", "JPEG", "publ", "public.jpeg"},
        {"img_p3_exif1.jpg", 64, 48, 8, ColorPrimaries::bt709, "JPEG", "JPEG", "publ", "public.jpeg"},
        {"img_anim.gif", 40, 30, 8, ColorPrimaries::bt709, "GIF", "GIF", "com.", "com.compuserve.gif"},
        {"img_16bit.tiff", 64, 48, 16, ColorPrimaries::bt709, "TIFF", "TIFF", "publ", "public.tiff"},
        {"img.bmp", 32, 24, 8, ColorPrimaries::bt709, "BMP", "BMP", "com.", "com.microsoft.bmp"},
        {"img.ico", 32, 32, 8, ColorPrimaries::bt709, "ICO", "ICO", "com.", "com.microsoft.ico"},
        {"img.webp", 64, 48, 8, ColorPrimaries::bt709, "WebP", "WebP", "org.", "org.webmproject.webp"},
        {"img.heic", 64, 48, 8, ColorPrimaries::bt709, "HEIC", "HEIC", "publ", "public.heic"},
        {"img_10bit.heic", 64, 48, 10, ColorPrimaries::bt709, "HEIC", "HEIC", "publ", "public.heic"},
        {"img_p3_exif1.heic", 64, 48, 8, ColorPrimaries::bt709, "HEIC", "HEIC", "publ", "public.heic"},
    };
    // One probe serves all the pictures, so nothing may carry over from one call to the next.
    const ImageMediaProbe probe;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = mediaPath(c.file);
        const MediaDescriptor d = probe.probe(MediaLocator::filePath(path));
        EXPECT_EQ(d.mediaType(), MediaType::image);
        EXPECT_EQ(d.container().format(), c.container);
        EXPECT_EQ(d.container().uniformTypeIdentifier(), std::optional<std::string>(c.contentType));
        EXPECT_FALSE(d.container().supportsStreaming());
        // A still has no end, so its duration is infinite here and in the track's time range
        // below.
        EXPECT_EQ(d.duration(), platform::MediaTime::positiveInfinity);
        EXPECT_EQ(d.timebase(), 1);
        EXPECT_EQ(d.keyframeHint(), KeyframeHint::allKeyframes);
        EXPECT_TRUE(d.audioTracks().empty());
        EXPECT_EQ(d.fileSize(), std::filesystem::file_size(path));
        EXPECT_TRUE(d.modificationDate());
        EXPECT_EQ(d.fileName(), c.file);
        EXPECT_EQ(d.probeBackend(), "ImageIO");
        // The track is taken by index next, so a wrong count has to end the test here. The
        // animated GIF also has to give a single track.
        ASSERT_EQ(d.videoTracks().size(), 1u);
        const VideoTrackDescriptor& t = d.videoTracks()[0];
        EXPECT_EQ(t.id(), 0);
        EXPECT_EQ(t.trackIndex(), 0);
        EXPECT_EQ(t.size().width, c.width);
        EXPECT_EQ(t.size().height, c.height);
        // An exact comparison of doubles works because the expected ratio comes from the same
        // division, for example 64 / 48.
        EXPECT_EQ(t.displayAspectRatio(), c.width / c.height);
        // A still has no frame rate: the rate is zero and the shortest frame duration is the
        // invalid time, not a zero one.
        EXPECT_EQ(t.nominalFrameRate(), 0.0f);
        EXPECT_EQ(t.minFrameDuration(), platform::MediaTime::invalid);
        EXPECT_FALSE(t.isVFR());
        EXPECT_EQ(t.timeRange().start, platform::MediaTime::zero);
        EXPECT_EQ(t.timeRange().duration, platform::MediaTime::positiveInfinity);
        EXPECT_EQ(t.timescale(), 1);
        EXPECT_EQ(t.averageBitRate(), std::nullopt);
        EXPECT_EQ(t.codec().displayName(), c.codec);
        EXPECT_EQ(t.codec().fourCC(), c.fourCC);
        EXPECT_EQ(t.codec().profile(), std::nullopt);
        EXPECT_EQ(t.colorInfo().primaries(), c.primaries);
        EXPECT_EQ(t.colorInfo().transferFunction(), TransferFunction::sRGB);
        // The matrix and the chroma subsampling stay unset even for JPEG and HEIC; they are not
        // filled with a guess.
        EXPECT_EQ(t.colorInfo().matrix(), std::nullopt);
        EXPECT_EQ(t.colorInfo().isFullRange(), true);
        EXPECT_EQ(t.colorInfo().bitDepth(), c.depth);
        EXPECT_EQ(t.colorInfo().chromaSubsampling(), std::nullopt);
        // The coded form holds only finite numbers, so it must encode.
        EXPECT_NO_THROW(platform::coding::JSONEncoder().encode(d));
    }
}

TEST_F(ImageMediaProbeTest, TextFileWithAnImageNameHoldsNoImage)
{
    const MediaProbeError error
        = probeError([] { ImageMediaProbe().probe(MediaLocator::filePath(mediaPath("not_an_image.png"))); });
    // This is the error of a source with zero images, not the unsupportedFormat that follows when
    // no source can be made.
    EXPECT_EQ(error.kind(), MediaProbeError::Kind::noTracksFound);
    EXPECT_EQ(error.description(), "No media tracks found in file");
}

TEST_F(ImageMediaProbeTest, NameDecidesContainerAndContentDecidesCodec)
{
    // PNG bytes under a JPEG name: the container follows the extension, while the codec follows
    // what the image source finds in the bytes.
    const std::string disguised = dir_.file("picture.jpeg");
    std::filesystem::copy_file(mediaPath("img_8bit.png"), disguised);
    const std::string upper = dir_.file("PHOTO.JPG");
    std::filesystem::copy_file(mediaPath("img_p3.jpg"), upper);
    // No image type belongs to this extension, so the container falls back to the plain name Image
    // and has no type identifier, although the bytes are a PNG.
    const std::string other = dir_.file("picture.dat");
    std::filesystem::copy_file(mediaPath("img_8bit.png"), other);

    const ImageMediaProbe probe;
    const MediaDescriptor d1 = probe.probe(MediaLocator::filePath(disguised));
    EXPECT_EQ(d1.container().format(), "JPEG");
    EXPECT_EQ(d1.container().uniformTypeIdentifier(), "public.jpeg");
    EXPECT_EQ(d1.videoTracks()[0].codec().displayName(), "PNG");

    const MediaDescriptor d2 = probe.probe(MediaLocator::filePath(upper));
    // The extension is lowered for the lookup and stored that way, while the file name keeps its
    // capitals.
    EXPECT_EQ(d2.container().fileExtension(), "jpg");
    EXPECT_EQ(d2.container().format(), "JPEG");
    EXPECT_EQ(d2.fileName(), "PHOTO.JPG");

    const MediaDescriptor d3 = probe.probe(MediaLocator::filePath(other));
    EXPECT_EQ(d3.container().format(), "Image");
    EXPECT_EQ(d3.container().fileExtension(), "dat");
    EXPECT_EQ(d3.container().uniformTypeIdentifier(), std::nullopt);
}

TEST_F(ImageMediaProbeTest, PrimariesFromProfileNameAndExifColorSpace)
{
    struct Case {
        std::optional<std::string> profile;
        std::optional<std::int64_t> exif;
        ColorPrimaries primaries;
    };
    // The first six rows have no Exif value, so the profile name decides, and a name that mentions
    // neither P3 nor 2020 gives bt709, as does no name. In the last four, an Exif value of 1 or 2
    // forces bt709 over a wide profile, while 65535 and 0 leave the decision to the profile.
    const Case cases[] = {
        {"Display P3", std::nullopt, ColorPrimaries::p3},
        {"DCI-P3 D65", std::nullopt, ColorPrimaries::p3},
        {"ITU-R BT.2020", std::nullopt, ColorPrimaries::bt2020},
        {"Adobe RGB (1998)", std::nullopt, ColorPrimaries::bt709},
        {"sRGB IEC61966-2.1", std::nullopt, ColorPrimaries::bt709},
        {std::nullopt, std::nullopt, ColorPrimaries::bt709},
        {"Display P3", 1, ColorPrimaries::bt709},
        {"Rec. 2020", 2, ColorPrimaries::bt709},
        {"Display P3", 65535, ColorPrimaries::p3},
        {"Display P3", 0, ColorPrimaries::p3},
    };
    // One file is enough for all the rows, because the fake ignores its contents.
    const std::string path = file("x.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile.value_or("-") + " / " + (c.exif ? std::to_string(*c.exif) : "-"));
        FakeImageSource fake;
        // A depth of 16 differs from the 8 used when none is given, so the check below shows that
        // the source's depth is passed on.
        fake.properties = ImageProperties {10, 10, 16, c.profile, c.exif};
        const MediaDescriptor d = fakeProbe(fake).probe(MediaLocator::filePath(path));
        const ColorInfo& color = d.videoTracks()[0].colorInfo();
        EXPECT_EQ(color.primaries(), c.primaries);
        EXPECT_EQ(color.transferFunction(), TransferFunction::sRGB);
        EXPECT_EQ(color.isFullRange(), true);
        EXPECT_EQ(color.bitDepth(), 16);
    }
}

TEST_F(ImageMediaProbeTest, FailuresOfTheImageSource)
{
    const std::string path = file("x.png");
    const MediaLocator locator = MediaLocator::filePath(path);

    const MediaProbeError noSource = probeError([&] {
        // An opening function that returns a null pointer means the format cannot be read at all.
        ImageMediaProbe([](const platform::Url&) { return std::unique_ptr<ImageSource>(); }).probe(locator);
    });
    EXPECT_EQ(noSource.kind(), MediaProbeError::Kind::unsupportedFormat);
    EXPECT_EQ(noSource.description(), "Unsupported format: Failed to create image source");

    // Here a source exists but holds no image, which is a different error from having no source.
    FakeImageSource empty;
    empty.images = 0;
    EXPECT_EQ(probeError([&] { fakeProbe(empty).probe(locator); }).kind(), MediaProbeError::Kind::noTracksFound);

    FakeImageSource noProperties;
    noProperties.properties = std::nullopt;
    const MediaProbeError e1 = probeError([&] { fakeProbe(noProperties).probe(locator); });
    EXPECT_EQ(e1.kind(), MediaProbeError::Kind::propertyLoadFailed);
    EXPECT_EQ(wrapped(e1).domain(), "ImageProbe");
    // Missing properties and bad dimensions share the kind and the domain; the code, -1 here and
    // -2 below, tells them apart.
    EXPECT_EQ(wrapped(e1).code(), -1);
    EXPECT_EQ(e1.description(), "Property load failed: Failed to get image properties");

    const std::optional<std::int64_t> none;
    // Width and height must both be present and above zero. The rows break one side at a time,
    // then both, so a check of one side alone would let some of them through.
    const std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> badSizes[] = {
        {none, 480}, {640, none}, {0, 480}, {640, 0}, {-1, 480}, {none, none}};
    for (const auto& [w, h] : badSizes) {
        FakeImageSource bad;
        bad.properties = ImageProperties {w, h, std::nullopt, std::nullopt, std::nullopt};
        const MediaProbeError e2 = probeError([&] { fakeProbe(bad).probe(locator); });
        EXPECT_EQ(e2.kind(), MediaProbeError::Kind::propertyLoadFailed);
        EXPECT_EQ(wrapped(e2).domain(), "ImageProbe");
        EXPECT_EQ(wrapped(e2).code(), -2);
        EXPECT_EQ(e2.description(), "Property load failed: Invalid image dimensions");
    }
}

// A header that promises more pixels than a still may decode to is refused
// when the file is opened, with the reason, instead of opening an image that
// can never be shown.
TEST_F(ImageMediaProbeTest, ClaimedSizeBeyondTheDecodeLimitIsRefused)
{
    const MediaLocator locator = MediaLocator::filePath(file("x.png"));
    // 16384 x 16384 x 4 is 1,073,741,824 bytes, the largest size that still opens.
    const std::int64_t side = 16384; // side x side x 4 bytes = the limit exactly
    // If the limit changes, the rows below no longer sit on its edge, so the test stops here
    // instead of checking the wrong sizes.
    ASSERT_EQ(side * side * 4, maxStillImageBytes);
    struct Case {
        std::int64_t width, height;
        bool refused;
    };
    // One more row of pixels adds 16384 x 4 = 65,536 bytes and is refused, and the one-pixel-wide
    // picture is over by 4 bytes, so it is the area that counts, not the length of a side. The
    // last two rows would overflow a plain 64-bit product: the largest value times 4 wraps to -4,
    // and its square wraps to 1, both of which would look small enough. The size check must
    // therefore not rely on such a product.
    const Case cases[] = {
        {640, 480, false},
        {side, side, false},
        {side, side + 1, true},
        {65535, 65535, true},
        {1, maxStillImageBytes / 4 + 1, true},
        {std::numeric_limits<std::int64_t>::max(), 1, true},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        FakeImageSource fake;
        fake.properties = ImageProperties {c.width, c.height, std::nullopt, std::nullopt, std::nullopt};
        if (!c.refused) {
            // Getting a descriptor at all shows that the size was accepted; the width shows that
            // it is the claimed one.
            EXPECT_EQ(fakeProbe(fake).probe(locator).videoTracks().at(0).size().width, static_cast<double>(c.width));
            continue;
        }
        const MediaProbeError error = probeError([&] { fakeProbe(fake).probe(locator); });
        EXPECT_EQ(error.kind(), MediaProbeError::Kind::notPlayable);
        // The message repeats the claimed numbers as whole integers, even the largest 64-bit ones,
        // so they must not pass through a double on the way.
        EXPECT_EQ(error.text(), "the picture is too large to show (" + std::to_string(c.width) + " x "
                                    + std::to_string(c.height) + " pixels)");
    }

    // Real headers, read without decoding.
    struct FileCase {
        const char* file;
        const char* refusal; // empty: opens
    };
    // The two huge headers claim about 17.2 and 14.4 billion bytes at 4 bytes a pixel, far above
    // the limit. The small picture shows that a real file still gets through the same check.
    const FileCase files[] = {
        {"still_64x48.png", ""},
        {"huge_claimed.png", "the picture is too large to show (65535 x 65535 pixels)"},
        {"huge_claimed.jpg", "the picture is too large to show (60000 x 60000 pixels)"},
    };
    const ImageMediaProbe probe;
    for (const FileCase& f : files) {
        SCOPED_TRACE(f.file);
        const MediaLocator real = MediaLocator::filePath(mediaPath(f.file));
        if (std::string(f.refusal).empty()) {
            EXPECT_EQ(probe.probe(real).videoTracks().at(0).size().width, 64.0);
            continue;
        }
        const MediaProbeError error = probeError([&] { probe.probe(real); });
        EXPECT_EQ(error.kind(), MediaProbeError::Kind::notPlayable);
        EXPECT_EQ(error.text(), f.refusal);
    }
}

TEST_F(ImageMediaProbeTest, CodecFromTheTypeIdentifier)
{
    struct Case {
        std::optional<std::string> type;
        const char* file;
        const char* fourCC;
        const char* displayName;
    };
    // Known identifiers get a short display name, and public.heif shares HEIC with public.heic. An
    // unknown identifier is shown as it is, and one shorter than four characters, such as ab, is
    // its own fourCC. Without an identifier the extension in capitals serves as both, which is why
    // webp gives WEBP here and not the WebP of the known type.
    const Case cases[] = {
        {"public.heif", "x.heif", "publ", "HEIC"},
        {"com.microsoft.ico", "x.ico", "com.", "ICO"},
        {"public.pbm", "x.png", "publ", "public.pbm"},
        {"ab", "x.png", "ab", "ab"},
        {std::nullopt, "x.webp", "WEBP", "WEBP"},
        {std::nullopt, "x.Tif", "TIF", "TIF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        FakeImageSource fake;
        fake.typeIdentifier = c.type;
        const MediaDescriptor d = fakeProbe(fake).probe(MediaLocator::filePath(file(c.file)));
        EXPECT_EQ(d.videoTracks()[0].codec().fourCC(), c.fourCC);
        EXPECT_EQ(d.videoTracks()[0].codec().displayName(), c.displayName);
        EXPECT_EQ(d.videoTracks()[0].colorInfo().bitDepth(), 8); // no depth given
    }
}

TEST_F(ImageMediaProbeTest, ResolutionFailuresAndSecurityScope)
{
    // The path is looked up before any source is made, so a missing file is a resolution error
    // that names the path.
    const MediaProbeError missing
        = probeError([&] { ImageMediaProbe().probe(MediaLocator::filePath(dir_.file("gone.png"))); });
    EXPECT_EQ(missing.kind(), MediaProbeError::Kind::locatorResolutionFailed);
    EXPECT_EQ(missing.description(), "Locator resolution failed: File not found: " + dir_.file("gone.png"));

    // This probe reads local files; an http locator is refused at the same step, even one that
    // supports range requests.
    const MediaProbeError remote = probeError(
        [&] { ImageMediaProbe().probe(MediaLocator::http(*platform::Url::fromString("https://e.com/a.png"), true)); });
    EXPECT_EQ(remote.kind(), MediaProbeError::Kind::locatorResolutionFailed);

    // A bookmark is resolved with security scope, and the access ends on
    // success and on failure alike (the fixture checks the balance).
    const std::string png = dir_.file("scoped.png");
    std::filesystem::copy_file(mediaPath("img_8bit.png"), png);
    const auto bookmark = MediaLocator::fromSecurityScopedURL(platform::Url::fromFilePath(png));
    // Records the URL that the probe hands to the opening function, to show where the bookmark
    // led.
    std::optional<platform::Url> seen;
    FakeImageSource fake;
    EXPECT_NO_THROW(fakeProbe(fake, &seen).probe(bookmark));
    // The optional is dereferenced next, so it must have been filled.
    ASSERT_TRUE(seen);
    // The expected path is made canonical because the temporary directory may itself lie behind a
    // symbolic link, and the resolved URL has none left in it.
    EXPECT_EQ(seen->path(), std::filesystem::canonical(png).string());
    // The same bookmark is used again with the real source, so a first resolution must not use it
    // up.
    EXPECT_EQ(ImageMediaProbe().probe(bookmark).videoTracks()[0].size().width, 64);
    // The probe made earlier holds its own copy of the fake, so the change takes effect through
    // the new probe built on the next line.
    fake.images = 0;
    EXPECT_EQ(probeError([&] { fakeProbe(fake).probe(bookmark); }).kind(), MediaProbeError::Kind::noTracksFound);
    // Checked here as well as in the fixture, directly after the call that threw, so an access
    // left open by the error path shows at this line.
    EXPECT_EQ(platform::SecurityScope::openAccessCount(), 0);
}

TEST_F(ImageMediaProbeTest, SpecialFilesAreNoImageSources)
{
    const std::string fifo = dir_.file("pipe.png");
    // The FIFO has no writer, so a probe that opened it for plain reading would never return.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const MediaProbeError error = probeError([&] { ImageMediaProbe().probe(MediaLocator::filePath(fifo)); });
    EXPECT_EQ(error.kind(), MediaProbeError::Kind::unsupportedFormat);
    // A folder with an image extension passes a test by name, so it has to be refused for not
    // being a regular file, with the same error as the FIFO.
    const std::string folder = dir_.file("folder.png");
    std::filesystem::create_directory(folder);
    EXPECT_EQ(probeError([&] { ImageMediaProbe().probe(MediaLocator::filePath(folder)); }).kind(),
              MediaProbeError::Kind::unsupportedFormat);
}

// The holder factories and the registry pick the image probe for image
// extensions and keep its descriptor, without a timecode.
TEST_F(ImageMediaProbeTest, HolderFactoriesYieldTheDescriptorEndToEnd)
{
    for (const char* name : {"img_8bit.png", "img_16bit.png", "img_p3.jpg", "img_p3_exif1.jpg", "img_anim.gif",
                             "img_16bit.tiff", "img.bmp", "img.ico", "img.webp", "img.heic", "img_10bit.heic",
                             "img_p3_exif1.heic"}) {
        SCOPED_TRACE(name);
        const platform::Url url = platform::Url::fromFilePath(mediaPath(name));
        // The reference is the probe called directly, whose values the format test above checks
        // one by one; the lines below just have to find the same ones.
        const MediaDescriptor expected = ImageMediaProbe().probe(MediaLocator::filePath(url.path()));
        const auto holder = MediaHolder::createSecurityScoped(url, nullptr, MediaValidationConfig::defaultConfig());
        // The holder is dereferenced from here on, so a null one must end the test.
        ASSERT_TRUE(holder);
        EXPECT_TRUE(holder->isImage());
        // This factory keeps a bookmark instead of the path it was given, so the descriptor has to
        // come out the same through the bookmark's resolution.
        EXPECT_EQ(holder->locator().kind(), MediaLocator::Kind::securityScopedBookmark);
        EXPECT_EQ(holder->displayName(), name);
        EXPECT_EQ(holder->timecode(), std::nullopt);
        const MediaDescriptor& d = holder->descriptor();
        EXPECT_EQ(d.container(), expected.container());
        EXPECT_EQ(d.videoTracks(), expected.videoTracks());
        EXPECT_EQ(d.fileSize(), expected.fileSize());
        EXPECT_EQ(d.fileName(), expected.fileName());
        EXPECT_EQ(holder->videoSize(), expected.videoSize());

        // The plain factory takes the same URL without asking for a security scope and must reach
        // the same tracks.
        const auto plain = MediaHolder::create(url, nullptr, MediaValidationConfig::defaultConfig());
        EXPECT_EQ(plain->descriptor().videoTracks(), expected.videoTracks());

        // A new registry without any setup must already know the image probe for these extensions.
        MediaProbeRegistry registry;
        EXPECT_EQ(registry.probe(MediaLocator::filePath(url.path())).videoTracks(), expected.videoTracks());
    }
    // The text file passes validation only when signatures are not checked,
    // and then fails in the probe.
    const platform::Url text = platform::Url::fromFilePath(mediaPath("not_an_image.png"));
    // The kind proves that validation let the file through: the error comes from the probe, which
    // found no image in the text.
    EXPECT_EQ(probeError([&] { MediaHolder::createSecurityScoped(text, nullptr, MediaValidationConfig::relaxed()); })
                  .kind(),
              MediaProbeError::Kind::noTracksFound);
}
