/*
 * Exercises the drop zone, the still-image view and its metadata bar as real widgets, rendering
 * them to images and checking pixels, child widgets and state. Pictures are read away from the
 * main thread and their results return to it later, so tests run the event loop until the view
 * leaves its loading phase. Holders are mostly built by hand from claimed sizes and formats, which
 * lets a test describe a file that is damaged, absent or never read. Where timing matters,
 * injected loaders wait on promises and a manual executor holds back completions, so the order of
 * events is fixed by the test. A global environment applies the application's appearance before
 * the tests run, which requires an existing QApplication.
 */
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <QDeadlineTimer>
#include <QApplication>
#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include "LumivexFeature/Theme/Theme.h"
#include "LumivexFeature/Views/ApplicationRequests.h"
#include "LumivexFeature/Views/DropZoneView.h"
#include "LumivexFeature/Views/ImageDisplayView.h"
#include "LumivexFeature/Views/ImageMetadataBar.h"
#include "LumivexFeature/Views/StillImageLoading.h"
#include "LumivexFeature/Views/SymbolView.h"
#include "Platform/Media/ImageSource.h"
#include "QVRMediaHolder/Services/ImageMediaProbe.h"
#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/SecurityScope.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/Spinner.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/WidgetTesting.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

using namespace LumivexFeature;
namespace ui = platform::ui::testing;
using platform::ui::SystemColors;
using Phase = ImageDisplayView::Phase;
using namespace QVRMediaHolder;

namespace {

// Runs the event loop until `condition` holds, for at most five seconds.
bool waitFor(const std::function<bool()>& condition)
{
    // The deadline is looked at between calls of the condition, so a condition that blocks would
    // defeat the limit. Conditions must poll, as the future checks below do with a zero timeout.
    QDeadlineTimer deadline(5000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // A finished load reaches its view through the main thread's event loop; sleeping alone
        // would leave the view in its loading phase until the deadline.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(2);
    }
    return true;
}

std::string media(const std::string& name)
{
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

// Writes nothing unless the environment variable names a folder. The result of saving is ignored,
// so these pictures can never make a test pass or fail.
void saveForLooking(const QImage& image, const QString& name)
{
    if (const char* dir = std::getenv("LUMIVEX_RENDER_DIR"))
        image.save(QDir(QString::fromUtf8(dir)).filePath(name + QStringLiteral(".png")));
}

// Describes a single frame of 1/25 second. The size and primaries are claims taken from the caller
// and need not match a real file, and the codec says PNG whatever the extension.
VideoTrackDescriptor videoTrack(double width, double height, std::optional<ColorPrimaries> primaries)
{
    return VideoTrackDescriptor(1, 0, CodecInfo("png ", "PNG"), platform::Size{width, height}, std::nullopt, 0,
                                platform::MediaTime(1, 25), false,
                                ColorInfo(primaries, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt),
                                platform::MediaTimeRange{platform::MediaTime::zero, platform::MediaTime(1, 25)}, 600,
                                std::nullopt);
}

// Builds a holder without touching the disk, so the metadata tests can state sizes that no file
// has. Tests that switch between holders count on separate calls giving different identities; the
// display name lets an injected loader tell them apart.
std::shared_ptr<const MediaHolder> imageHolder(MediaLocator locator, std::string extension,
                                               std::vector<VideoTrackDescriptor> tracks,
                                               std::optional<std::uint64_t> fileSize,
                                               std::optional<std::string> displayName = std::nullopt)
{
    MediaDescriptor descriptor(MediaType::image, ContainerInfo("Image", std::move(extension), std::nullopt, false),
                               platform::MediaTime::zero, 600, std::move(tracks), {}, KeyframeHint::allKeyframes,
                               fileSize, std::nullopt, std::nullopt, std::string("still"), "ImageIO");
    return std::make_shared<const MediaHolder>(MediaID(), std::move(locator), std::move(descriptor), std::nullopt,
                                               nullptr, std::move(displayName));
}

std::shared_ptr<const MediaHolder> fileHolder(const std::string& path)
{
    // Drops the leading dot. The path must have an extension, because substr(1) on an empty string
    // throws.
    const std::string extension = std::filesystem::path(path).extension().string().substr(1);
    // The 64 by 32 size and the byte count are the same for each file passed in. Loading tests
    // must therefore check the decoded picture and not this description.
    return imageHolder(MediaLocator::filePath(path), extension, {videoTrack(64, 32, ColorPrimaries::bt709)},
                       std::uint64_t{133});
}

// A PNG header that claims 100000 × 100000 pixels (ten gigapixels) in a few bytes.
std::string writeGigapixelClaim(const std::filesystem::path& path, std::uint32_t side = 100000)
{
    // Table for the CRC-32 that PNG requires on each chunk: entry n is what byte n becomes after
    // eight shifts through the reversed polynomial. The checksums have to be right, or a reader
    // could reject the file for them and never get to the claimed size.
    std::uint32_t table[256];
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    const auto crc = [&table](const std::string& bytes) {
        // PNG's checksum starts from all ones and is inverted at the end; leaving out either step
        // gives a value readers reject.
        std::uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : bytes)
            c = table[(c ^ b) & 0xFF] ^ (c >> 8);
        return c ^ 0xFFFFFFFFu;
    };
    // PNG stores integers with the most significant byte first: 100000 is 0x000186A0 and is
    // written as 00 01 86 A0.
    const auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // The length counts the data alone, while the checksum covers type and data. The empty IEND
    // chunk thus has length 0 but still carries a checksum over its type.
    const auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(std::uint32_t(data.size())) + type + data + be32(crc(type + data));
    };
    // Width, height, 8 bits per channel and colour type 6 (RGBA), then the default compression,
    // filter and no interlacing. At four bytes a pixel, a side of 100000 claims 40 GB.
    const std::string ihdr = be32(side) + be32(side) + std::string{8, 6, 0, 0, 0};
    // The explicit length is needed because the data contains zero bytes, at the first of which a
    // plain C string would end.
    const std::string idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
    // Binary mode keeps the line-end bytes inside the PNG signature from being translated on
    // platforms that do so.
    std::ofstream out(path, std::ios::binary);
    out << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", ihdr) << chunk("IDAT", idat) << chunk("IEND", "");
    return path.string();
}

// A fresh folder for one test, removed with its contents at the end of the scope. Declare it
// before a view that reads from it, so that the view is destroyed first.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // mkdtemp replaces the X characters in place and creates the folder under that name, so it
        // needs a writable buffer and not a constant.
        std::string pattern = (std::filesystem::temp_directory_path() / "pv-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The views as the application shows them: dark Fusion.
class DarkAppearance : public ::testing::Environment {
public:
    void SetUp() override { platform::ui::applyAppearance(*qApp); }
};
// Runs during static initialisation, before main, so that googletest knows the environment before
// it starts the tests. Googletest owns the object and deletes it; the pointer exists just to give
// the call a place at namespace scope and must not be deleted.
const auto* const darkAppearance = ::testing::AddGlobalTestEnvironment(new DarkAppearance);

} // namespace

// ---------------------------------------------------------------- drop zone

TEST(DropZoneView, KindsAndTheirSymbols)
{
    EXPECT_EQ(DropZoneView::fileKinds(), (QStringList{"Video", "Audio", "Image"}));
    // Matching is by exact case: "video" is not a known kind and gets the general document symbol,
    // as do empty and unknown kinds.
    const std::pair<QString, QString> cases[] = {
        {"Video", "film"}, {"Audio", "waveform"}, {"Image", "photo"}, {"video", "doc"}, {"", "doc"}, {"Text", "doc"}};
    for (const auto& [kind, icon] : cases)
        EXPECT_EQ(DropZoneView::iconForType(kind), icon) << kind.toStdString();

    DropZoneView view([](const MediaOpenPanel::Request&) { return std::nullopt; });
    // Rendering gives the view its size and lays out the chips; their positions are read after
    // this for that reason.
    ui::render(view, QSize(500, 400));
    // The chips stand left to right in list order, each with its kind's symbol.
    int lastX = -1;
    for (const QString& kind : DropZoneView::fileKinds()) {
        auto* chip = view.findChild<QWidget*>(QStringLiteral("chip.") + kind);
        ASSERT_NE(chip, nullptr) << kind.toStdString();
        // Strictly greater, so two chips stacked at the same x would fail as well as a wrong
        // order.
        EXPECT_GT(chip->mapTo(&view, QPoint()).x(), lastX);
        lastX = chip->mapTo(&view, QPoint()).x();
        auto* symbol = chip->findChild<SymbolView*>();
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(symbol->symbolName(), DropZoneView::iconForType(kind));
        EXPECT_EQ(chip->findChild<QLabel*>()->text(), kind);
    }
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("dropTitle"))->text(), "Drop media file here");
    EXPECT_EQ(view.openButton()->text(), "Open file");
}

TEST(DropZoneView, OpenFilePostsAddThenOpenAndNothingWhenCancelled)
{
    auto& center = platform::NotificationCenter::defaultCenter();
    QObject context;
    std::vector<std::pair<std::string, std::optional<platform::Url>>> seen;
    for (const char* name : {"openMediaFile", "addToRecentFiles"})
        center.addObserver(name, &context,
                           [&seen](const platform::Notification& n) { seen.emplace_back(n.name, requestedURL(n)); });

    // Left empty for the first click, which plays a cancelled dialog. The picker reads it by
    // reference, so assigning a URL later changes the outcome of the second click.
    std::optional<platform::Url> answer;
    int asked = 0;
    DropZoneView view([&](const MediaOpenPanel::Request& request) {
        ++asked;
        EXPECT_FALSE(request.allowsMultipleSelection);
        return answer;
    });
    view.openButton()->click();
    EXPECT_EQ(asked, 1);
    // The list is never cleared, so this check is also what ties the two notifications compared
    // below to the second click.
    EXPECT_TRUE(seen.empty());

    answer = platform::Url::fromFilePath("/media/clip.mov");
    view.openButton()->click();
    const std::vector<std::pair<std::string, std::optional<platform::Url>>> expected{
        {"addToRecentFiles", answer}, {"openMediaFile", answer}};
    EXPECT_EQ(seen, expected);
}

TEST(DropZoneView, DashedOutlineKeeps40PointsFromEveryEdge)
{
    const QColor background = Theme::Colors::background();
    // The outline is half transparent, so the colour to look for is its blend with the background
    // and not the theme colour itself.
    const QColor dash = ui::composite(SystemColors::withOpacity(Theme::Colors::secondaryText(), 0.5), background);
    for (const QSize size : {QSize(400, 300), QSize(720, 480)}) {
        DropZoneView view([](const MediaOpenPanel::Request&) { return std::nullopt; });
        const QImage image = ui::render(view, size);
        saveForLooking(image, QStringLiteral("drop-zone-%1x%2").arg(size.width()).arg(size.height()));
        // The outline is two pixels thick. At a width of 400 the left side covers x 40 and 41 and
        // the right side x 358 and 359, which leaves 40 free pixels on either side.
        const int w = size.width();
        const int h = size.height();
        // Straight runs of the four sides, clear of the rounded corners.
        const QRect left(40, 60, 2, h - 120), right(w - 42, 60, 2, h - 120);
        const QRect top(60, 40, w - 120, 2), bottom(60, h - 42, w - 120, 2);
        // Pixels of the outline are the dash colour, the background, or (at a
        // dash's antialiased end) a blend of the two.
        const auto blend = [&](const QColor& c) {
            // Works whichever of the two colours is the brighter in a channel, and allows 3 levels
            // of rounding beyond both ends.
            const auto within = [](int v, int a, int b) { return v >= std::min(a, b) - 3 && v <= std::max(a, b) + 3; };
            return within(c.red(), background.red(), dash.red()) && within(c.green(), background.green(), dash.green()) &&
                   within(c.blue(), background.blue(), dash.blue());
        };
        for (const QRect& side : {left, right, top, bottom}) {
            const int inked = ui::countNear(image, side, dash, 3);
            // Dashes and gaps of 10: about half of each run is inked.
            EXPECT_NEAR(double(inked) / (side.width() * side.height()), 0.5, 0.15)
                << size.width() << "x" << size.height();
            // The ratio alone would accept stray colours in the gaps; this requires each pixel of
            // the run to lie between dash and background.
            EXPECT_EQ(ui::countPixels(image, side, blend), side.width() * side.height());
        }
        // One point further out and one further in there is only background.
        for (const QRect& outside : {QRect(39, 60, 1, h - 120), QRect(42, 60, 1, h - 120), QRect(w - 40, 60, 1, h - 120),
                                     QRect(w - 43, 60, 1, h - 120), QRect(60, 39, w - 120, 1),
                                     QRect(60, 42, w - 120, 1), QRect(60, h - 40, w - 120, 1),
                                     QRect(60, h - 43, w - 120, 1)})
            EXPECT_EQ(ui::countNear(image, outside, background, 2), outside.width() * outside.height());
        EXPECT_TRUE(ui::near(ui::pixel(image, {10, 10}), background, 1));
    }
}

// -------------------------------------------------------------- still image

TEST(ImageDisplayView, AspectFit)
{
    // The smaller of the two scales wins: 200 / 64 = 3.125 against 200 / 32 = 6.25. The picture
    // becomes 200 x 100, and the 100 points left over are split evenly, giving y = 50.
    EXPECT_EQ(ImageDisplayView::aspectFitRect({64, 32}, {0, 0, 200, 200}), QRectF(0, 50, 200, 100));
    EXPECT_EQ(ImageDisplayView::aspectFitRect({32, 64}, {0, 0, 200, 100}), QRectF(75, 0, 50, 100));
    // Small pictures are enlarged too, and the result is placed relative to the area's own origin,
    // not to zero.
    EXPECT_EQ(ImageDisplayView::aspectFitRect({10, 10}, {20, 10, 40, 40}), QRectF(20, 10, 40, 40));
    // An empty picture or an empty area has no usable scale and yields an empty rectangle.
    EXPECT_TRUE(ImageDisplayView::aspectFitRect({0, 10}, {0, 0, 10, 10}).isEmpty());
    EXPECT_TRUE(ImageDisplayView::aspectFitRect({10, 10}, {0, 0, 0, 10}).isEmpty());
}

TEST(ImageDisplayView, LoadsEachFormatAndFitsIt)
{
    // The loading state shows a spinner; a fixed phase keeps its drawing independent of the moment
    // of rendering.
    platform::ui::Spinner::setFrozenPhaseForTesting(0);
    // HEIC from ImageMagick and from libheif's heif-enc.
    for (const char* name : {"pv_still_64x32.png", "pv_still_64x32.jpg", "pv_still_64x32.tiff", "pv_still_64x32.webp",
                             "pv_still_64x32.heic", "pv_still_64x32_heif_enc.heic"}) {
        SCOPED_TRACE(name);
        ImageDisplayView view(fileHolder(media(name)));
        // Holds even if the read is quick, since the result cannot be taken over before the event
        // loop runs again.
        EXPECT_EQ(view.phase(), Phase::loading);
        ui::render(view, QSize(200, 200));
        // Waits for the end of loading and not for success, so a failed read is reported as such
        // at once instead of as a timeout.
        ASSERT_TRUE(waitFor([&] { return view.phase() != Phase::loading; }));
        ASSERT_EQ(view.phase(), Phase::shown);
        EXPECT_EQ(view.image().size(), QSize(64, 32));
        // Samples are taken in the middle of each colour half, away from the blended seam. The
        // tolerance of 12 leaves room for lossy formats, while the plain background must match
        // within 1.
        const QImage image = ui::render(view, QSize(200, 200));
        // 64 × 32 fitted into 200 × 200: 200 × 100 from y = 50; red left, blue right, background above.
        EXPECT_TRUE(ui::near(ui::pixel(image, {50, 100}), QColor(255, 0, 0), 12));
        EXPECT_TRUE(ui::near(ui::pixel(image, {150, 100}), QColor(0, 0, 255), 12));
        EXPECT_TRUE(ui::near(ui::pixel(image, {100, 20}), Theme::Colors::background(), 1));
        EXPECT_TRUE(ui::near(ui::pixel(image, {100, 180}), Theme::Colors::background(), 1));
        if (std::string(name).ends_with(".png"))
            saveForLooking(image, QStringLiteral("still-image-shown"));
    }
}

TEST(ImageDisplayView, FailuresShowTheNoticeAndLogWhy)
{
    TemporaryFolder folder;
    const std::string notImage = (folder.path() / "notes.png").string();
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // view opens the file.
    std::ofstream(notImage) << "not a picture";
    const std::string gigapixel = writeGigapixelClaim(folder.path() / "huge.png");
    // The largest PNG side; the window refuses it when opening, a view reached
    // directly must still say it failed.
    const std::string squareClaim = writeGigapixelClaim(folder.path() / "square.png", 65535);

    struct Case {
        const char* name;
        std::shared_ptr<const MediaHolder> holder;
        std::string logged;
    };
    // The expected text is compared as a prefix, because the message for an unresolved locator
    // goes on with a reason that is not fixed here. At four bytes a pixel the 65535 square would
    // take about 17 GB, so it has to be refused on its claimed size.
    const Case cases[] = {
        {"no holder", nullptr, "loadImage: holder is nil"},
        {"missing file", fileHolder((folder.path() / "gone.png").string()), "loadImage: Failed to resolve locator: "},
        {"not an image", fileHolder(notImage), "loadImage: NSImage(contentsOf:) returned nil for " + notImage},
        {"gigapixel claim", fileHolder(gigapixel), "loadImage: NSImage(contentsOf:) returned nil for " + gigapixel},
        {"65535 x 65535 claim", fileHolder(squareClaim),
         "loadImage: NSImage(contentsOf:) returned nil for " + squareClaim},
        {"HEIC whose coded picture is damaged", fileHolder(media("pv_still_64x32_damaged.heic")),
         "loadImage: NSImage(contentsOf:) returned nil for " + media("pv_still_64x32_damaged.heic")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to exist before the view, so that a message logged as early as the constructor is
        // captured too.
        platform::LogCapture capture;
        ImageDisplayView view(c.holder);
        ui::render(view, QSize(300, 200));
        ASSERT_TRUE(waitFor([&] { return view.phase() != Phase::loading; }));
        EXPECT_EQ(view.phase(), Phase::failed);
        bool found = false;
        // Looks through the whole category, since other records may stand before or after the
        // expected error.
        for (const auto& record : capture.records("Lumivex.Image"))
            if (record.level == platform::LogLevel::Error && record.message.starts_with(c.logged))
                found = true;
        EXPECT_TRUE(found);

        // The notice, not the spinner: the secondary colour in the middle, no accent anywhere.
        const QImage image = ui::render(view, QSize(300, 200));
        EXPECT_GT(ui::countNear(image, image.rect(), Theme::Colors::secondaryText(), 10), 100);
        // The accent colour would give away a spinner that is still being drawn; the wide
        // tolerance of 40 also catches its fainter pixels.
        EXPECT_EQ(ui::countNear(image, image.rect(), Theme::Colors::controlAccent(), 40), 0);
        if (std::string(c.name) == "not an image")
            saveForLooking(image, QStringLiteral("still-image-failed"));
    }
    // The reader itself refuses the claim, so the protection does not depend on the view.
    EXPECT_FALSE(readStillImage(gigapixel).has_value());
    // The limit may not fall below 64 MiB, which is what a 4096 x 4096 picture takes at four bytes
    // a pixel.
    EXPECT_GE(stillImageByteLimit(), std::int64_t{64} * 1024 * 1024);
}

// Calls the reader directly, without a view or the event loop, so a failure here points at
// decoding and not at delivery or drawing.
TEST(ImageDisplayView, HeicPicturesOfEachDepthAndProfileAreRead)
{
    struct Case {
        const char* name;
        QSize size;
    };
    const Case cases[] = {
        {"img.heic", {64, 48}},
        {"img_10bit.heic", {64, 48}},
        {"img_p3_exif1.heic", {64, 48}},
        {"pv_still_64x32_heif_enc.heic", {64, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = readStillImage(media(c.name));
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->size(), c.size);
    }
    // A file named .heic that holds a PNG is read as the PNG it is.
    TemporaryFolder folder;
    const auto renamed = folder.path() / "renamed.heic";
    std::filesystem::copy_file(media("pv_still_64x32.png"), renamed);
    const auto png = readStillImage(renamed.string());
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->size(), QSize(64, 32));
}

// A read told to stop ends at the next piece of the file its reader asks for
// (a grid's next tile, a PNG's next block of rows), without a picture, where
// an unstopped read of the same file makes one.
TEST(ImageDisplayView, AReadNoLongerWantedEndsBetweenTilesOrRows)
{
    TemporaryFolder folder;
    // Noise does not compress: a PNG read in many blocks.
    const std::string noise = (folder.path() / "noise.png").string();
    QImage picture(512, 512, QImage::Format_RGB32);
    // A fixed seed gives the same noise, and so the same file content, on each run.
    std::uint32_t state = 12345;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            // A linear congruential step; the unsigned arithmetic wraps modulo 2^32 by design.
            state = state * 1664525u + 1013904223u;
            // The low bits of such a generator repeat after short periods and would compress well,
            // so the upper 24 bits become the colour.
            picture.setPixel(x, y, state >> 8);
        }
    ASSERT_TRUE(picture.save(QString::fromStdString(noise)));

    struct Case {
        std::string path;
        QSize size;
    };
    for (const Case& c : {Case {media("pv_grid_1024.heic"), {1024, 1024}}, Case {noise, picture.size()}}) {
        SCOPED_TRACE(c.path);
        const std::string& path = c.path;
        // Atomic because the decoder may call back from several threads when it works on tiles at
        // the same time.
        std::atomic<int> wholeReads {0};
        const std::function<void()> countWhole = [&] { ++wholeReads; };
        const auto whole = readStillImage(path, 0, {}, countWhole);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(whole->size(), c.size);
        // Shows that the file is really read in many pieces. Without this lower bound, the small
        // count after a stop could simply be the whole file.
        ASSERT_GT(wholeReads.load(), 16);

        // Stopped as its first piece is read.
        std::stop_source stop;
        std::atomic<int> reads {0};
        const std::function<void()> stopAtFirst = [&] {
            ++reads;
            // The request comes from inside the read, so at least one piece has been asked for and
            // the stop is known to arrive midway, not before the start.
            stop.request_stop();
        };
        EXPECT_FALSE(readStillImage(path, 0, stop.get_token(), stopAtFirst).has_value());
        // Only what was already under way: libheif decodes a few tiles at once.
        EXPECT_LT(reads.load(), 8) << "of " << wholeReads.load();
    }
}

// The load of a picture the window no longer wants, because another file was
// opened or the view went with its window, is stopped and gives nothing.
TEST(ImageDisplayView, ALoadIsStoppedWhenAnotherFileOpensOrTheViewGoes)
{
    // Both ways of losing interest in a load run through the same steps: hold the read, withdraw
    // the wish, let the read go on, and see what it was told.
    for (const bool viewGoes : {false, true}) {
        SCOPED_TRACE(viewGoes ? "the view goes" : "another file opens");
        const auto grid = fileHolder(media("pv_grid_1024.heic"));
        const auto png = fileHolder(media("pv_still_64x32.png"));
        std::promise<void> started, release;
        std::shared_future<void> gate = release.get_future().share();
        std::promise<std::pair<bool, bool>> ended; // (stop requested, picture read)
        auto view = std::make_unique<ImageDisplayView>(
            grid, [&, gridId = grid->id()](const MediaHolder& holder, std::stop_token stop) -> std::optional<QImage> {
                // Just the grid's load is held. The PNG that replaces it passes straight through,
                // and must not reach the promise below, which can be set once only.
                if (holder.id() != gridId)
                    return loadStillImage(holder, stop);
                started.set_value();
                gate.wait();
                // The token is passed on after the gate opens, by which time the stop has been
                // requested, so the real loader has to notice it and return no picture.
                auto image = loadStillImage(holder, stop);
                ended.set_value({stop.stop_requested(), image.has_value()});
                return image;
            });
        ui::render(*view, QSize(100, 100));
        // Blocks the main thread without running events, so the load must already be under way on
        // another thread.
        started.get_future().wait();
        if (viewGoes) {
            // Destroying the view must not wait for its load: the loader is still held at the
            // gate, which opens only afterwards, so waiting here would never end.
            view.reset();
        } else {
            view->setHolder(png);
        }
        // Must come after the view has gone or changed its holder. Released earlier, the read
        // could finish before anyone asked it to stop.
        release.set_value();
        auto result = ended.get_future();
        // The loader uses this scope's promises by reference, so the test waits for its report
        // before they are destroyed.
        ASSERT_TRUE(waitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        const auto [stopped, read] = result.get();
        EXPECT_TRUE(stopped);
        EXPECT_FALSE(read);
        if (view) {
            // Stopping the old load must leave the new one alone: the PNG still has to arrive and
            // be shown.
            ASSERT_TRUE(waitFor([&] { return view->phase() != Phase::loading; }));
            EXPECT_EQ(view->phase(), Phase::shown);
            EXPECT_EQ(view->image().size(), QSize(64, 32));
        }
    }
}

// The limit holds what a HEIF decode takes: libheif's planes and the
// converted picture at the size the coded data decodes to, whatever the
// stored-size field claims. A refused picture is not read at all.
TEST(ImageDisplayView, TheLimitBoundsWhatAHeifDecodeHolds)
{
    struct Case {
        const char* name;
        const char* file;
        std::int64_t limit;
        std::optional<QSize> decoded;
    };
    // Each size is tried with 4 and with 6 bytes a pixel. Room for the converted picture alone
    // must be refused and room for the planes as well must suffice. For the file with the false
    // stored size, 640 x 480 x 4 is 1,228,800 bytes, far more than 64 x 48 pixels would need, so a
    // check that believed the stored size would wrongly let it through.
    const std::int64_t grid = 1024 * 1024, lie = 640 * 480;
    const Case cases[] = {
        {"16000 x 16000 grid of one tile", "pv_grid_16000.heic", stillImageByteLimit(), std::nullopt},
        {"1024 x 1024 grid: 4 bytes a pixel", "pv_grid_1024.heic", grid * 4, std::nullopt},
        {"1024 x 1024 grid: planes and picture", "pv_grid_1024.heic", grid * 6, QSize(1024, 1024)},
        {"coded 640 x 480, stored 64 x 48: 4 bytes a pixel", "pv_still_640x480_stored_64x48.heic", lie * 4,
         std::nullopt},
        {"coded 640 x 480, stored 64 x 48: planes and picture", "pv_still_640x480_stored_64x48.heic", lie * 6,
         QSize(640, 480)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> reads {0};
        const std::function<void()> count = [&] { ++reads; };
        // Goes to the decoder directly, because here the limit itself is the input under test.
        const auto image
            = platform::media::decodeHeifImage(platform::Url::fromFilePath(media(c.file)), c.limit, {}, count);
        EXPECT_EQ(image.has_value(), c.decoded.has_value());
        if (image && c.decoded)
            EXPECT_EQ(image->size(), *c.decoded);
        // No piece may have been asked for, which shows that the refusal rests on the size and
        // comes before decoding.
        if (!c.decoded)
            EXPECT_EQ(reads.load(), 0) << "coded data read for a picture beyond the limit";
    }
}

// The size the bar (and the inspector, from the same description) states is
// the size the picture decodes to.
TEST(ImageDisplayView, TheStatedSizeIsTheDecodedPicturesSize)
{
    struct Case {
        const char* file;
        const char* stated;
    };
    const Case cases[] = {
        {"pv_still_640x480_stored_64x48.heic", "640 x 480"},
        {"pv_grid_1024.heic", "1024 x 1024"},
        {"pv_still_64x32_heif_enc.heic", "64 x 32"},
        {"pv_still_png_named.jpg", "64 x 32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto locator = MediaLocator::filePath(media(c.file));
        // Uses the real probe instead of a hand-built description, since the point is whether the
        // probed size agrees with the decoder.
        const auto holder = std::make_shared<const MediaHolder>(MediaID(), locator, ImageMediaProbe().probe(locator),
                                                                std::nullopt, nullptr, std::nullopt);
        const auto items = ImageMetadataBar::items(holder.get());
        ASSERT_FALSE(items.empty());
        // The size is the first item whenever it is known, which the item tests below also rely
        // on.
        EXPECT_EQ(items.front().value.toStdString(), c.stated);
        const auto image = readStillImage(media(c.file));
        ASSERT_TRUE(image.has_value());
        const auto size = holder->videoSize();
        ASSERT_TRUE(size.has_value());
        // Compared as floating-point sizes, so a fraction in the stated size is not hidden by
        // rounding.
        EXPECT_EQ(QSizeF(size->width, size->height), QSizeF(image->size()));
    }
}

TEST(ImageDisplayView, LargePicturesAreReducedForDisplayOffTheMainThread)
{
    TemporaryFolder folder;
    const std::string wide = (folder.path() / "wide.png").string();
    // Very wide and low, so that one side alone exceeds the display limit and the scaled height
    // shows whether the proportions are kept.
    QImage source(4200, 100, QImage::Format_RGB32);
    source.fill(Qt::darkCyan);
    ASSERT_TRUE(source.save(QString::fromStdString(wide)));

    ImageDisplayView view(fileHolder(wide));
    // Qt's readers take what the view accepts: up to 1 GiB of pixels.
    EXPECT_GE(std::int64_t{QImageReader::allocationLimit()} * 1024 * 1024, stillImageByteLimit());
    ui::render(view, QSize(400, 100));
    ASSERT_TRUE(waitFor([&] { return view.phase() != Phase::loading; }));
    ASSERT_EQ(view.phase(), Phase::shown);
    EXPECT_EQ(view.image().width(), stillImageDisplayMaxSide);
    // The height shrinks by the same factor as the width; one pixel of difference is allowed for
    // rounding.
    EXPECT_NEAR(view.image().height(), 100.0 * stillImageDisplayMaxSide / 4200, 1);
}

TEST(ImageDisplayView, SecurityScopedAccessEndsAfterEveryRead)
{
    TemporaryFolder folder;
    const std::string bad = (folder.path() / "bad.png").string();
    std::ofstream(bad) << "nope";
    // The count is process-wide, so the test compares with the value found at the start and does
    // not expect zero.
    const std::int64_t before = platform::SecurityScope::openAccessCount();
    for (const std::string& path : {media("pv_still_64x32.png"), bad}) {
        const auto locator = MediaLocator::fromSecurityScopedURL(platform::Url::fromFilePath(path));
        const auto holder = imageHolder(locator, "png", {}, std::nullopt);
        // A count is never -1, so a loader that did not run cannot pass unnoticed. Atomic because
        // the loader writes it away from the main thread.
        std::atomic<std::int64_t> during{-1};
        // The loader sees the access open while it reads, closed afterwards.
        ImageDisplayView view(holder, [&during](const MediaHolder& h, std::stop_token) {
            auto resolved = h.locator().resolve();
            during = platform::SecurityScope::openAccessCount();
            resolved.stopAccessing();
            return readStillImage(resolved.url().path());
        });
        ui::render(view, QSize(100, 100));
        ASSERT_TRUE(waitFor([&] { return view.phase() != Phase::loading; }));
        EXPECT_EQ(during.load(), before + 1);
        EXPECT_EQ(platform::SecurityScope::openAccessCount(), before);

        // And the view's own loader does the same.
        const auto result = loadStillImage(*holder);
        // Of the two files one is readable and one is not, so the access has to be given back
        // after a failure as well as after a success.
        EXPECT_EQ(result.has_value(), path != bad);
        EXPECT_EQ(platform::SecurityScope::openAccessCount(), before);
    }
}

TEST(ImageDisplayView, NewestLoadWinsWhateverOrderReadsFinish)
{
    for (const bool olderFinishesFirst : {true, false}) {
        SCOPED_TRACE(olderFinishesFirst ? "older read ends first" : "newer read ends first");
        // Keeps finished loads queued until runAll, so the test decides when each result reaches
        // the view.
        platform::ManualExecutor executor;
        std::promise<void> releaseA, releaseB;
        // One gate for each picture. When the newer read is to end first, the older one is still
        // blocked, so the two reads must be able to run side by side.
        std::shared_future<void> gateA = releaseA.get_future().share(), gateB = releaseB.get_future().share();
        std::atomic<int> finished{0};
        const auto a = imageHolder(MediaLocator::filePath("/a.png"), "png", {}, std::nullopt, "A");
        const auto b = imageHolder(MediaLocator::filePath("/b.png"), "png", {}, std::nullopt, "B");
        ImageDisplayView view(
            a,
            [&](const MediaHolder& holder, std::stop_token) -> std::optional<QImage> {
                // The loader ignores its stop token on purpose and returns a full picture even for
                // the replaced holder. The view itself then has to drop the outdated result.
                const bool isA = holder.displayName() == "A";
                (isA ? gateA : gateB).wait();
                QImage image(8, 8, QImage::Format_RGB32);
                image.fill(isA ? Qt::red : Qt::green);
                ++finished;
                return image;
            },
            &executor);
        ui::render(view, QSize(80, 80));
        view.setHolder(b);
        EXPECT_EQ(view.phase(), Phase::loading);
        // One load for the holder given at construction and one for its replacement.
        EXPECT_EQ(view.loadCount(), 2u);

        std::promise<void>& first = olderFinishesFirst ? releaseA : releaseB;
        std::promise<void>& second = olderFinishesFirst ? releaseB : releaseA;
        first.set_value();
        // Waits until the released read has queued its completion, then delivers it before the
        // other read is let go. That fixes the order in which the view receives the results.
        ASSERT_TRUE(waitFor([&] { return executor.pendingCount() == 1; }));
        executor.runAll();
        second.set_value();
        ASSERT_TRUE(waitFor([&] { return executor.pendingCount() == 1; }));
        executor.runAll();
        EXPECT_EQ(finished.load(), 2);
        ASSERT_EQ(view.phase(), Phase::shown);
        // Green is the newer picture. Red must lose both when it arrives first, with the view
        // still loading, and when it arrives last, with green already on display.
        EXPECT_EQ(view.image().pixelColor(0, 0), QColor(Qt::green));

        // The same identity again does not reload.
        view.setHolder(std::make_shared<const MediaHolder>(*b));
        // The copy is a different object carrying the same id, so the decision to reload must rest
        // on the id and not on the address.
        EXPECT_EQ(view.loadCount(), 2u);
    }
}

// ------------------------------------------------------------- metadata bar

TEST(ImageMetadataBar, ItemsInOrderWhenKnown)
{
    using Items = std::vector<MetadataItem>;
    const auto locator = MediaLocator::filePath("/media/frame.png");
    EXPECT_EQ(ImageMetadataBar::items(nullptr), Items{});
    // The order is size, format, primaries, file size. The format is the extension in capitals,
    // not the container or codec name from the description.
    EXPECT_EQ(ImageMetadataBar::items(
                  imageHolder(locator, "png", {videoTrack(1920, 1080, ColorPrimaries::bt709)}, 2'345'678).get()),
              (Items{{"aspectratio", "1920 x 1080"}, {"doc.text", "PNG"}, {"paintpalette", "Rec.709"},
                     {"doc", "2.3 MB"}}));
    // Without a video track there is neither a size nor a colour item, and the remaining ones keep
    // their order.
    EXPECT_EQ(ImageMetadataBar::items(imageHolder(locator, "jpeg", {}, 512).get()),
              (Items{{"doc.text", "JPEG"}, {"doc", "512 bytes"}}));
    // No picture could be read: the header's size and primaries describe none.
    EXPECT_EQ(ImageMetadataBar::items(
                  imageHolder(locator, "heic", {videoTrack(640, 480, ColorPrimaries::bt709)}, 13'000).get(), false),
              (Items{{"doc.text", "HEIC"}, {"doc", "13 KB"}}));
    // Fractions are cut, so 640.9 x 480.2 reads 640 x 480. Primaries that are known to be unknown
    // still get an item, and a missing file size gets none.
    EXPECT_EQ(ImageMetadataBar::items(
                  imageHolder(locator, "tif", {videoTrack(640.9, 480.2, ColorPrimaries::unknown)}, std::nullopt).get()),
              (Items{{"aspectratio", "640 x 480"}, {"doc.text", "TIF"}, {"paintpalette", "Unknown"}}));
    // Absent primaries leave their item out, unlike the unknown value above, whereas an empty
    // extension keeps its item with empty text.
    EXPECT_EQ(ImageMetadataBar::items(imageHolder(locator, "", {videoTrack(8, 8, std::nullopt)}, std::nullopt).get()),
              (Items{{"aspectratio", "8 x 8"}, {"doc.text", ""}}));
    // A size that is not a finite whole number is left out, not guessed.
    EXPECT_EQ(ImageMetadataBar::items(
                  imageHolder(locator, "png", {videoTrack(std::numeric_limits<double>::infinity(), 8, std::nullopt)},
                              std::nullopt)
                      .get()),
              (Items{{"doc.text", "PNG"}}));
}

TEST(ImageMetadataBar, PrimariesAndFileSizeTexts)
{
    const std::pair<ColorPrimaries, QString> primaries[] = {
        {ColorPrimaries::bt709, "Rec.709"},          {ColorPrimaries::bt2020, "Rec.2020"},
        {ColorPrimaries::p3, "P3"},                  {ColorPrimaries::bt601NTSC, "Rec.601 NTSC"},
        {ColorPrimaries::bt601PAL, "Rec.601 PAL"},   {ColorPrimaries::unknown, "Unknown"}};
    for (const auto& [value, text] : primaries)
        EXPECT_EQ(colorPrimariesDisplayName(value), text);

    // Units are powers of 1000, and the unit is chosen after rounding: 999,499 bytes round to 999
    // KB, but 999,500 would round to 1000 KB and becomes 1 MB. KB are shown whole, MB with at most
    // one decimal and larger units with two; trailing zeros are dropped, as in 5 MB. The largest
    // 64-bit value checks that nothing overflows.
    const std::pair<std::uint64_t, QString> sizes[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {5'000'000, "5 MB"},
        {2'345'678, "2.3 MB"},
        {1'234'567'890, "1.23 GB"},
        {std::numeric_limits<std::uint64_t>::max(), "18.45 EB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(formatFileSize(bytes), text) << bytes;
}

TEST(ImageMetadataBar, DrawsItemsAtTheLeadingEdge)
{
    const auto holder = imageHolder(MediaLocator::filePath("/media/frame.png"), "png",
                                    {videoTrack(1920, 1080, ColorPrimaries::bt709)}, 2'345'678);
    ImageMetadataBar bar(holder);
    // Rendered at the bar's own preferred height and far wider than its items, which leaves a free
    // strip on the right to check.
    const QImage image = ui::render(bar, QSize(600, bar.sizeHint().height()));
    saveForLooking(image, QStringLiteral("image-metadata-bar"));
    EXPECT_TRUE(ui::near(ui::pixel(image, {590, 2}), Theme::Colors::secondaryBackground(), 1));
    auto* first = bar.findChild<QWidget*>(QStringLiteral("item.aspectratio"));
    ASSERT_NE(first, nullptr);
    // The leading inset is 16 points, measured from the bar and not from the item's direct parent.
    EXPECT_EQ(first->mapTo(&bar, QPoint()).x(), 16);
    // White text somewhere in the left half, nothing but background on the far right.
    EXPECT_GT(ui::countNear(image, QRect(0, 0, 300, image.height()), Qt::white, 60), 0);
    EXPECT_EQ(ui::countNear(image, QRect(500, 0, 100, image.height()), Theme::Colors::secondaryBackground(), 1),
              100 * image.height());

    bar.setHolder(nullptr);
    // The event loop does not run between the change and these checks, so an old item still
    // parented to the bar and merely scheduled for deletion would be found.
    EXPECT_TRUE(bar.shownItems().empty());
    EXPECT_EQ(bar.findChild<QWidget*>(QStringLiteral("item.aspectratio")), nullptr);
}
