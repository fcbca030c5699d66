#include "Platform/Media/ImageSource.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <type_traits>
#include <limits>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSize>

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include "Platform/Foundation/ApplicationStart.h"

namespace platform::media {

QByteArray qtImageFormat(const std::string& type)
{
    if (type == "public.jpeg")
        return "jpeg";
    if (type == "public.png")
        return "png";
    if (type == "com.compuserve.gif")
        return "gif";
    if (type == "public.tiff")
        return "tiff";
    if (type == "org.webmproject.webp")
        return "webp";
    if (type == "com.microsoft.bmp")
        return "bmp";
    if (type == "com.microsoft.ico")
        return "ico";
    return {};
}

namespace {

// Embedded profiles and EXIF blocks above this are not metadata but damage.
constexpr std::size_t maxMetadataBytes = 64u << 20;

// How much of the start of a file the content sniffing looks at.
constexpr std::size_t sniffBytes = 256;

std::uint32_t bigEndian32(std::span<const std::uint8_t> b, std::size_t at)
{
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8)
        | std::uint32_t(b[at + 3]);
}

bool startsWith(std::span<const std::uint8_t> b, std::string_view magic, std::size_t at = 0)
{
    if (b.size() < at + magic.size())
        return false;
    return std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

// The brand decides between a HEVC-coded file and a generic HEIF one; other
// ISO-BMFF images (AVIF, ...) are not HEIF files of ours.
std::optional<std::string> heifType(std::span<const std::uint8_t> b)
{
    if (!startsWith(b, "ftyp", 4) || b.size() < 16)
        return std::nullopt;
    static constexpr std::array<std::string_view, 8> hevcBrands {"heic", "heix", "hevc", "hevx",
                                                                 "heim", "heis", "hevm", "hevs"};
    auto isHevcBrand = [&](std::size_t at) {
        for (std::string_view brand : hevcBrands)
            if (startsWith(b, brand, at))
                return true;
        return false;
    };
    if (isHevcBrand(8))
        return "public.heic";
    if (!startsWith(b, "mif1", 8) && !startsWith(b, "msf1", 8))
        return std::nullopt;
    // Compatible brands follow the minor version, up to the end of the box.
    const std::size_t boxEnd = std::min<std::size_t>(bigEndian32(b, 0), b.size());
    for (std::size_t at = 16; at + 4 <= boxEnd; at += 4)
        if (isHevcBrand(at))
            return "public.heic";
    return "public.heif";
}

// A damaged file can make an image plugin announce a format number outside
// the enumeration (seen with corrupt JPEG markers); such a number is no
// format at all.
std::optional<QImage::Format> announcedFormat(const QImageReader& reader)
{
    const QImage::Format format = reader.imageFormat();
    std::underlying_type_t<QImage::Format> raw {};
    std::memcpy(&raw, &format, sizeof raw);
    if (raw < 0 || raw >= QImage::NImageFormats) {
        return std::nullopt;
    }
    return static_cast<QImage::Format>(raw);
}

bool isHeif(const std::optional<std::string>& type)
{
    return type && (*type == "public.heic" || *type == "public.heif");
}

// Bits per colour component of the picture format the reader announces.
std::optional<std::int64_t> depthOf(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Invalid:
        return std::nullopt;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return 1;
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
        return 10;
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
        return 16;
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return 32;
    default:
        return 8;
    }
}

std::optional<std::int64_t> announcedDepth(const QImageReader& reader)
{
    const auto format = announcedFormat(reader);
    return format ? depthOf(*format) : std::nullopt;
}

// The description of an ICC profile, as the colour-space parser reads it.
std::optional<std::string> profileDescription(const std::uint8_t* bytes, std::size_t size)
{
    if (bytes == nullptr || size == 0 || size > maxMetadataBytes)
        return std::nullopt;
    const QColorSpace space
        = QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size)));
    if (!space.isValid())
        return std::nullopt;
    const QString text = space.description();
    if (text.isEmpty())
        return std::nullopt;
    return text.toStdString();
}

bool isIntegerType(Exiv2::TypeId type)
{
    switch (type) {
    case Exiv2::unsignedByte:
    case Exiv2::signedByte:
    case Exiv2::unsignedShort:
    case Exiv2::signedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedLong:
        return true;
    default:
        return false;
    }
}

std::optional<std::int64_t> exifColorSpace(const Exiv2::ExifData& exif)
{
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.ColorSpace"));
    if (it == exif.end() || it->count() != 1 || !isIntegerType(it->typeId()))
        return std::nullopt;
    return static_cast<std::int64_t>(it->toLong(0));
}

// The ICC profile stored as a TIFF tag, for containers whose reader does not
// hand it out by itself.
std::vector<std::uint8_t> iccFromExif(const Exiv2::ExifData& exif)
{
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.InterColorProfile"));
    if (it == exif.end())
        return {};
    const long size = it->size();
    if (size <= 0 || static_cast<std::size_t>(size) > maxMetadataBytes)
        return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    it->copy(bytes.data(), Exiv2::invalidByteOrder);
    return bytes;
}

void initializeExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The XMP parser must be set up once before threads use the library,
        // and warnings about odd files are no business of standard error.
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

struct Metadata {
    std::optional<std::string> profileName;
    std::optional<std::int64_t> exifColorSpace;
};

// ICC description and EXIF colour space of a file Exiv2 reads. The path names
// the already opened descriptor, so a file replaced meanwhile is not read.
Metadata readMetadata(const std::string& descriptorPath)
{
    initializeExiv2();
    Metadata metadata;
    try {
        auto image = Exiv2::ImageFactory::open(descriptorPath, false);
        if (!image.get())
            return metadata;
        // Still-image parsers only: Exiv2's video parsers (chosen for HEIC's
        // QuickTime-like header) loop for ever on some damaged files.
        if (image->mimeType().rfind("image/", 0) != 0)
            return metadata;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        metadata.exifColorSpace = exifColorSpace(exif);
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf* icc = image->iccProfile();
            if (icc != nullptr && icc->size_ > 0)
                metadata.profileName = profileDescription(icc->pData_, static_cast<std::size_t>(icc->size_));
        } else {
            const auto icc = iccFromExif(exif);
            metadata.profileName = profileDescription(icc.data(), icc.size());
        }
    } catch (const std::exception&) {
        // No metadata Exiv2 can read (an unsupported or damaged container):
        // the picture simply has no profile or EXIF colour space.
    }
    return metadata;
}

// libheif reads through the opened descriptor with positioned reads.
struct HeifInput {
    int fd = -1;
    std::int64_t size = 0;
    std::int64_t position = 0;
    // While decoding: libheif asks whether the file reaches as far as the
    // next piece of coded data (a grid's next tile) before reading it. Once
    // the picture is no longer wanted the answer is no, and the decode ends
    // with an error at that tile. A failed read itself would abort the
    // process inside libheif, so reads never fail on that account.
    std::stop_token stop;
    const std::function<void()>* progress = nullptr;

    static std::int64_t getPosition(void* self) { return static_cast<HeifInput*>(self)->position; }

    static int read(void* data, std::size_t size, void* self)
    {
        auto* in = static_cast<HeifInput*>(self);
        auto* out = static_cast<char*>(data);
        while (size > 0) {
            const ssize_t n = ::pread(in->fd, out, size, in->position);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 1;
            out += n;
            size -= static_cast<std::size_t>(n);
            in->position += n;
        }
        return 0;
    }

    static int seek(std::int64_t position, void* self)
    {
        auto* in = static_cast<HeifInput*>(self);
        if (position < 0 || position > in->size)
            return 1;
        in->position = position;
        return 0;
    }

    static heif_reader_grow_status waitForFileSize(std::int64_t target, void* self)
    {
        auto* in = static_cast<HeifInput*>(self);
        if (in->stop.stop_requested())
            return heif_reader_grow_status_size_beyond_eof;
        if (in->progress != nullptr && *in->progress)
            (*in->progress)();
        return target > in->size ? heif_reader_grow_status_size_beyond_eof : heif_reader_grow_status_size_reached;
    }
};

struct HeifContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
using HeifContext = std::unique_ptr<heif_context, HeifContextDeleter>;
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleDeleter>;
using HeifImage = std::unique_ptr<heif_image, HeifImageDeleter>;

// An opened HEIF file: its context and its top-level images, primary first.
struct HeifFile {
    // The context reads through it for as long as it lives (pictures and
    // metadata blocks are read when asked for): it keeps its address when
    // the file is moved, and goes after the context.
    std::unique_ptr<HeifInput> input;
    HeifContext context;
    std::vector<heif_item_id> images;
};

std::optional<HeifFile> openHeif(int fd, std::int64_t size)
{
    // Registers libheif's codecs once, before any thread makes a context;
    // the library stays initialised for the life of the process.
    static const bool initialised = heif_init(nullptr).code == heif_error_Ok;
    if (!initialised)
        return std::nullopt;
    static const heif_reader reader {1, &HeifInput::getPosition, &HeifInput::read, &HeifInput::seek,
                                     &HeifInput::waitForFileSize};
    HeifFile file;
    file.input = std::make_unique<HeifInput>(HeifInput {fd, size, 0, {}, nullptr});
    file.context.reset(heif_context_alloc());
    if (!file.context)
        return std::nullopt;
    if (heif_context_read_from_reader(file.context.get(), &reader, file.input.get(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    const int count = heif_context_get_number_of_top_level_images(file.context.get());
    if (count <= 0)
        return file;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    const int listed = heif_context_get_list_of_top_level_image_IDs(file.context.get(), ids.data(), count);
    ids.resize(static_cast<std::size_t>(std::max(listed, 0)));
    heif_item_id primary = 0;
    if (heif_context_get_primary_image_ID(file.context.get(), &primary).code == heif_error_Ok) {
        if (auto it = std::find(ids.begin(), ids.end(), primary); it != ids.end())
            std::rotate(ids.begin(), it, it + 1);
    }
    file.images = std::move(ids);
    return file;
}

// ---- The size a HEIF picture's coded data decodes to.
//
// The stored-size field ('ispe') is a claim that nothing holds the coded
// picture to: libheif decodes a grid at the size its grid record names and a
// single picture at the size of its coded stream. Both are read here from
// the file's boxes, without decoding anything.

constexpr std::uint32_t fourCC(const char (&name)[5])
{
    return (std::uint32_t(std::uint8_t(name[0])) << 24) | (std::uint32_t(std::uint8_t(name[1])) << 16)
        | (std::uint32_t(std::uint8_t(name[2])) << 8) | std::uint32_t(std::uint8_t(name[3]));
}

// Big-endian fields read from a byte range; any read past its end marks the
// whole read as failed and gives 0.
class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::uint8_t> bytes)
        : bytes_(bytes)
    {
    }

    std::uint64_t read(std::size_t width)
    {
        if (!ok_ || width > 8 || bytes_.size() - at_ < width) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = (value << 8) | bytes_[at_++];
        return value;
    }
    std::span<const std::uint8_t> take(std::size_t count)
    {
        if (!ok_ || bytes_.size() - at_ < count) {
            ok_ = false;
            return {};
        }
        const auto part = bytes_.subspan(at_, count);
        at_ += count;
        return part;
    }
    std::span<const std::uint8_t> rest() const { return ok_ ? bytes_.subspan(at_) : std::span<const std::uint8_t> {}; }
    bool ok() const { return ok_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

struct BoxView {
    std::uint32_t type = 0;
    std::span<const std::uint8_t> body;
};

// The boxes laid one after another in `bytes`, up to the first that does not fit.
std::vector<BoxView> boxesIn(std::span<const std::uint8_t> bytes)
{
    std::vector<BoxView> boxes;
    ByteCursor cursor(bytes);
    while (cursor.rest().size() >= 8) {
        std::uint64_t size = cursor.read(4);
        const auto type = static_cast<std::uint32_t>(cursor.read(4));
        std::uint64_t header = 8;
        if (size == 1) {
            size = cursor.read(8);
            header = 16;
        } else if (size == 0) {
            size = header + cursor.rest().size();
        }
        if (!cursor.ok() || size < header || size - header > cursor.rest().size())
            break;
        boxes.push_back({type, cursor.take(static_cast<std::size_t>(size - header))});
    }
    return boxes;
}

std::optional<BoxView> boxOf(const std::vector<BoxView>& boxes, std::uint32_t type)
{
    for (const BoxView& box : boxes)
        if (box.type == type)
            return box;
    return std::nullopt;
}

// Reads the bits of an HEVC parameter set, emulation-prevention bytes removed.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> nal)
    {
        int zeros = 0;
        for (const std::uint8_t byte : nal) {
            if (zeros >= 2 && byte == 3) {
                zeros = 0;
                continue;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            bytes_.push_back(byte);
        }
    }

    std::uint32_t bits(int count)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (bit_ >= bytes_.size() * 8) {
                ok_ = false;
                return 0;
            }
            value = (value << 1) | ((bytes_[bit_ / 8] >> (7 - bit_ % 8)) & 1u);
            ++bit_;
        }
        return value;
    }
    // Exp-Golomb, as the parameter sets code their sizes.
    std::uint32_t unsignedGolomb()
    {
        int leadingZeros = 0;
        while (ok_ && bits(1) == 0)
            if (++leadingZeros > 31) {
                ok_ = false;
                return 0;
            }
        if (!ok_)
            return 0;
        return static_cast<std::uint32_t>((std::uint64_t {1} << leadingZeros) - 1 + bits(leadingZeros));
    }
    bool ok() const { return ok_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t bit_ = 0;
    bool ok_ = true;
};

struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The picture size an HEVC sequence parameter set codes: the luma size less
// the conformance window.
std::optional<PixelSize> spsSize(std::span<const std::uint8_t> nal)
{
    BitReader r(nal);
    r.bits(16); // NAL unit header
    r.bits(4); // video parameter set id
    const std::uint32_t subLayers = r.bits(3);
    r.bits(1);
    // profile_tier_level: the general profile and level, then what each sub-layer adds.
    r.bits(88);
    r.bits(8);
    std::array<bool, 8> profilePresent {}, levelPresent {};
    for (std::uint32_t i = 0; i < subLayers; ++i) {
        profilePresent[i] = r.bits(1) != 0;
        levelPresent[i] = r.bits(1) != 0;
    }
    if (subLayers > 0)
        for (std::uint32_t i = subLayers; i < 8; ++i)
            r.bits(2);
    for (std::uint32_t i = 0; i < subLayers; ++i) {
        if (profilePresent[i])
            r.bits(88);
        if (levelPresent[i])
            r.bits(8);
    }
    r.unsignedGolomb(); // sequence parameter set id
    const std::uint32_t chroma = r.unsignedGolomb();
    bool separatePlanes = false;
    if (chroma == 3)
        separatePlanes = r.bits(1) != 0;
    const std::int64_t width = r.unsignedGolomb();
    const std::int64_t height = r.unsignedGolomb();
    std::int64_t left = 0, right = 0, top = 0, bottom = 0;
    if (r.bits(1) != 0) {
        left = r.unsignedGolomb();
        right = r.unsignedGolomb();
        top = r.unsignedGolomb();
        bottom = r.unsignedGolomb();
    }
    if (!r.ok() || chroma > 3)
        return std::nullopt;
    const std::int64_t unitX = !separatePlanes && (chroma == 1 || chroma == 2) ? 2 : 1;
    const std::int64_t unitY = !separatePlanes && chroma == 1 ? 2 : 1;
    PixelSize size {width - unitX * (left + right), height - unitY * (top + bottom)};
    if (size.width <= 0 || size.height <= 0)
        return std::nullopt;
    return size;
}

// The first sequence parameter set of an HEVC configuration record.
std::optional<PixelSize> hvcCSize(std::span<const std::uint8_t> body)
{
    ByteCursor cursor(body);
    cursor.take(22);
    const std::uint64_t arrays = cursor.read(1);
    for (std::uint64_t a = 0; a < arrays && cursor.ok(); ++a) {
        const std::uint64_t type = cursor.read(1) & 0x3F;
        const std::uint64_t units = cursor.read(2);
        for (std::uint64_t u = 0; u < units && cursor.ok(); ++u) {
            const auto nal = cursor.take(static_cast<std::size_t>(cursor.read(2)));
            if (type == 33 && cursor.ok())
                return spsSize(nal);
        }
    }
    return std::nullopt;
}

// The coded size of item `id` of the HEIF file on `fd`: a grid's output size,
// or the size of a HEVC picture's coded stream. Nothing for other kinds of
// item, or when the boxes cannot be read.
std::optional<PixelSize> heifCodedSize(int fd, std::int64_t fileSize, heif_item_id id)
{
    // The top-level boxes' headers, up to the metadata box.
    std::int64_t at = 0;
    std::vector<std::uint8_t> meta;
    while (at + 8 <= fileSize) {
        std::array<std::uint8_t, 16> header {};
        if (::pread(fd, header.data(), header.size(), at) < 8)
            return std::nullopt;
        ByteCursor cursor(header);
        std::uint64_t size = cursor.read(4);
        const auto type = static_cast<std::uint32_t>(cursor.read(4));
        std::uint64_t headerSize = 8;
        if (size == 1) {
            size = cursor.read(8);
            headerSize = 16;
        } else if (size == 0) {
            size = static_cast<std::uint64_t>(fileSize - at);
        }
        if (!cursor.ok() || size < headerSize || size > static_cast<std::uint64_t>(fileSize - at))
            return std::nullopt;
        if (type == fourCC("meta")) {
            if (size - headerSize > maxMetadataBytes)
                return std::nullopt;
            meta.resize(static_cast<std::size_t>(size - headerSize));
            std::size_t got = 0;
            while (got < meta.size()) {
                const ssize_t n = ::pread(fd, meta.data() + got, meta.size() - got,
                                          static_cast<off_t>(at + static_cast<std::int64_t>(headerSize + got)));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return std::nullopt;
                got += static_cast<std::size_t>(n);
            }
            break;
        }
        at += static_cast<std::int64_t>(size);
    }
    if (meta.size() < 4)
        return std::nullopt;
    const auto boxes = boxesIn(std::span<const std::uint8_t>(meta).subspan(4));

    // The item's type.
    std::uint32_t itemType = 0;
    if (const auto iinf = boxOf(boxes, fourCC("iinf"))) {
        ByteCursor cursor(iinf->body);
        const std::uint64_t version = cursor.read(1);
        cursor.read(3);
        cursor.read(version == 0 ? 2 : 4);
        for (const BoxView& infe : boxesIn(cursor.rest())) {
            if (infe.type != fourCC("infe"))
                continue;
            ByteCursor entry(infe.body);
            const std::uint64_t entryVersion = entry.read(1);
            entry.read(3);
            if (entryVersion < 2)
                continue;
            const std::uint64_t itemId = entry.read(entryVersion == 2 ? 2 : 4);
            entry.read(2);
            const std::uint64_t type = entry.read(4);
            if (entry.ok() && itemId == id) {
                itemType = static_cast<std::uint32_t>(type);
                break;
            }
        }
    }

    if (itemType == fourCC("hvc1")) {
        const auto iprp = boxOf(boxes, fourCC("iprp"));
        if (!iprp)
            return std::nullopt;
        const auto parts = boxesIn(iprp->body);
        const auto ipco = boxOf(parts, fourCC("ipco"));
        const auto ipma = boxOf(parts, fourCC("ipma"));
        if (!ipco || !ipma)
            return std::nullopt;
        const auto properties = boxesIn(ipco->body);
        ByteCursor cursor(ipma->body);
        const std::uint64_t version = cursor.read(1);
        const std::uint64_t flags = cursor.read(3);
        const std::uint64_t entries = cursor.read(4);
        for (std::uint64_t e = 0; e < entries && cursor.ok(); ++e) {
            const std::uint64_t itemId = cursor.read(version < 1 ? 2 : 4);
            const std::uint64_t count = cursor.read(1);
            for (std::uint64_t p = 0; p < count && cursor.ok(); ++p) {
                const std::uint64_t index = (flags & 1) != 0 ? cursor.read(2) & 0x7FFF : cursor.read(1) & 0x7F;
                if (itemId == id && index >= 1 && index <= properties.size()
                    && properties[index - 1].type == fourCC("hvcC"))
                    return hvcCSize(properties[index - 1].body);
            }
        }
        return std::nullopt;
    }

    if (itemType != fourCC("grid"))
        return std::nullopt;
    // The grid record: where the item's data lies.
    const auto iloc = boxOf(boxes, fourCC("iloc"));
    if (!iloc)
        return std::nullopt;
    ByteCursor cursor(iloc->body);
    const std::uint64_t version = cursor.read(1);
    cursor.read(3);
    const std::uint64_t sizes = cursor.read(2);
    const std::size_t offsetSize = (sizes >> 12) & 15, lengthSize = (sizes >> 8) & 15, baseSize = (sizes >> 4) & 15;
    const std::size_t indexSize = version == 1 || version == 2 ? sizes & 15 : 0;
    const std::uint64_t items = cursor.read(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < items && cursor.ok(); ++i) {
        const std::uint64_t itemId = cursor.read(version < 2 ? 2 : 4);
        const std::uint64_t method = version == 1 || version == 2 ? cursor.read(2) & 15 : 0;
        cursor.read(2);
        const std::uint64_t base = cursor.read(baseSize);
        const std::uint64_t extents = cursor.read(2);
        std::optional<std::uint64_t> offset;
        for (std::uint64_t x = 0; x < extents && cursor.ok(); ++x) {
            cursor.read(indexSize);
            const std::uint64_t extentOffset = cursor.read(offsetSize);
            cursor.read(lengthSize);
            if (x == 0)
                offset = extentOffset;
        }
        if (!cursor.ok() || itemId != id || !offset)
            continue;
        if (base > std::uint64_t(INT64_MAX / 2) || *offset > std::uint64_t(INT64_MAX / 2))
            return std::nullopt;
        const std::uint64_t start = base + *offset;
        std::array<std::uint8_t, 12> record {};
        std::span<const std::uint8_t> bytes;
        if (method == 0) {
            if (start >= static_cast<std::uint64_t>(fileSize))
                return std::nullopt;
            const ssize_t n = ::pread(fd, record.data(), record.size(), static_cast<off_t>(start));
            if (n < 8)
                return std::nullopt;
            bytes = std::span<const std::uint8_t>(record.data(), static_cast<std::size_t>(n));
        } else if (method == 1) {
            const auto idat = boxOf(boxes, fourCC("idat"));
            if (!idat || start >= idat->body.size())
                return std::nullopt;
            bytes = idat->body.subspan(static_cast<std::size_t>(start));
        } else {
            return std::nullopt;
        }
        ByteCursor grid(bytes);
        grid.read(1);
        const std::uint64_t gridFlags = grid.read(1);
        grid.read(2);
        const std::size_t field = (gridFlags & 1) != 0 ? 4 : 2;
        const auto width = static_cast<std::int64_t>(grid.read(field));
        const auto height = static_cast<std::int64_t>(grid.read(field));
        if (!grid.ok() || width <= 0 || height <= 0)
            return std::nullopt;
        return PixelSize {width, height};
    }
    return std::nullopt;
}

std::optional<std::int64_t> heifExifColorSpace(heif_image_handle* handle)
{
    heif_item_id block = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &block, 1) < 1)
        return std::nullopt;
    const std::size_t size = heif_image_handle_get_metadata_size(handle, block);
    if (size < 4 || size > maxMetadataBytes)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    if (heif_image_handle_get_metadata(handle, block, bytes.data()).code != heif_error_Ok)
        return std::nullopt;
    // The block starts with the offset of the TIFF header after these 4 bytes.
    const std::size_t offset = std::size_t(4) + bigEndian32(bytes, 0);
    if (offset >= size)
        return std::nullopt;
    initializeExiv2();
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, bytes.data() + offset, static_cast<std::uint32_t>(size - offset));
        return exifColorSpace(exif);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ImageProperties> heifProperties(const HeifFile& file, std::size_t index)
{
    if (index >= file.images.size())
        return std::nullopt;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_image_handle(file.context.get(), file.images[index], &raw).code != heif_error_Ok)
        return std::nullopt;
    const HeifHandle handle(raw);
    ImageProperties properties;
    // The size the picture decodes to, before its orientation is applied, as
    // the other containers report it; the stored-size field only when the
    // coded data does not say.
    const auto coded = heifCodedSize(file.input->fd, file.input->size, file.images[index]);
    properties.pixelWidth = coded ? coded->width : heif_image_handle_get_ispe_width(raw);
    properties.pixelHeight = coded ? coded->height : heif_image_handle_get_ispe_height(raw);
    if (const int bits = heif_image_handle_get_luma_bits_per_pixel(raw); bits > 0)
        properties.depth = bits;
    const heif_color_profile_type profileType = heif_image_handle_get_color_profile_type(raw);
    if (profileType == heif_color_profile_type_prof || profileType == heif_color_profile_type_rICC) {
        const std::size_t size = heif_image_handle_get_raw_color_profile_size(raw);
        if (size > 0 && size <= maxMetadataBytes) {
            std::vector<std::uint8_t> icc(size);
            if (heif_image_handle_get_raw_color_profile(raw, icc.data()).code == heif_error_Ok)
                properties.profileName = profileDescription(icc.data(), icc.size());
        }
    }
    properties.exifColorSpace = heifExifColorSpace(raw);
    return properties;
}

// Bytes a HEIF decode holds at its peak for a picture of this coded size:
// libheif's full-size planes (counted as 4:4:4, two bytes a sample beyond 8
// bits, alpha in a plane of its own) while it converts them into the
// interleaved 8-bit picture it hands out. Nothing for a size no decode could
// hold.
std::optional<std::int64_t> heifDecodeBytes(std::int64_t width, std::int64_t height, int bits, bool alpha)
{
    constexpr std::int64_t largestSide = std::int64_t {1} << 31;
    if (width <= 0 || height <= 0 || width > largestSide || height > largestSide)
        return std::nullopt;
    const std::int64_t pixels = width * height;
    // Beyond this no limit a caller gives could be met, and the products below stay in range.
    if (pixels > (std::int64_t {1} << 40))
        return std::nullopt;
    const std::int64_t planes = alpha ? 4 : 3;
    const std::int64_t sampleBytes = bits > 8 ? 2 : 1;
    return pixels * planes * sampleBytes + pixels * planes;
}

// The type of the opened file by its first bytes.
std::optional<std::string> sniffType(int fd)
{
    std::array<std::uint8_t, sniffBytes> header {};
    std::size_t got = 0;
    while (got < header.size()) {
        const ssize_t n = ::pread(fd, header.data() + got, header.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return ImageSource::typeIdentifierForContent(std::span(header.data(), got));
}

// A local regular file opened for reading, with its size; -1 for anything
// else. Non-blocking, so that a FIFO cannot hang the open; anything but a
// regular file is refused once opened.
int openRegularFile(const Url& url, std::int64_t& size)
{
    if (!url.isFileURL())
        return -1;
    const std::string path = url.path();
    if (path.empty() || path.find('\0') != std::string::npos)
        return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = static_cast<std::int64_t>(st.st_size);
    return fd;
}

class FileImageSource final : public ImageSource {
public:
    FileImageSource(int fd, std::int64_t size)
        : fd_(fd)
        , size_(size)
        , type_(sniffType(fd))
    {
    }

    ~FileImageSource() override { ::close(fd_); }

    FileImageSource(const FileImageSource&) = delete;
    FileImageSource& operator=(const FileImageSource&) = delete;

    std::size_t count() const override
    {
        if (!type_)
            return 0;
        if (isHeif(type_)) {
            const auto file = openHeif(fd_, size_);
            return file ? file->images.size() : 0;
        }
        QFile device;
        QImageReader reader;
        if (!openReader(device, reader) || !reader.canRead())
            return 0;
        // A reader that can read the file holds at least the image it can read.
        const int images = reader.imageCount();
        return images > 0 ? static_cast<std::size_t>(images) : 1;
    }

    std::optional<ImageProperties> propertiesAtIndex(std::size_t index) const override
    {
        if (!type_)
            return std::nullopt;
        if (isHeif(type_)) {
            const auto file = openHeif(fd_, size_);
            return file ? heifProperties(*file, index) : std::nullopt;
        }
        ImageProperties properties;
        {
            QFile device;
            QImageReader reader;
            if (!openReader(device, reader) || !reader.canRead())
                return std::nullopt;
            if (index > 0) {
                const int images = reader.imageCount();
                if (index >= static_cast<std::size_t>(std::max(images, 1)) || index > std::size_t(INT_MAX)
                    || !reader.jumpToImage(static_cast<int>(index)))
                    return std::nullopt;
            }
            const QSize size = reader.size();
            if (size.isValid()) {
                properties.pixelWidth = size.width();
                properties.pixelHeight = size.height();
            }
            properties.depth = announcedDepth(reader);
            // GIF palettes and WebP pictures hold 8 bits per component by
            // definition; their readers do not announce a format before decoding.
            if (!properties.depth && (*type_ == "com.compuserve.gif" || *type_ == "org.webmproject.webp"))
                properties.depth = 8;
        }
        const Metadata metadata = readMetadata(descriptorPath());
        properties.profileName = metadata.profileName;
        properties.exifColorSpace = metadata.exifColorSpace;
        return properties;
    }

    std::optional<std::string> type() const override { return type_; }

private:
    std::string descriptorPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

    // The Qt reader over the opened descriptor, for the sniffed format only:
    // a file is read as what its content is, whatever its name says.
    bool openReader(QFile& device, QImageReader& reader) const
    {
        const QByteArray format = qtImageFormat(*type_);
        if (format.isEmpty() || ::lseek(fd_, 0, SEEK_SET) != 0)
            return false;
        // The reader looks Qt's image plugins up, which must not overlap
        // the making of the application object.
        waitForApplicationSetUp();
        if (!device.open(fd_, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            return false;
        reader.setDevice(&device);
        reader.setFormat(format);
        reader.setDecideFormatFromContent(false);
        reader.setAutoDetectImageFormat(false);
        return true;
    }

    int fd_;
    std::int64_t size_;
    std::optional<std::string> type_;
};

} // namespace

std::optional<std::string> ImageSource::typeIdentifierForContent(std::span<const std::uint8_t> b)
{
    if (startsWith(b, "\xFF\xD8\xFF"))
        return "public.jpeg";
    if (startsWith(b, "\x89PNG\r\n\x1A\n"))
        return "public.png";
    if (startsWith(b, "GIF87a") || startsWith(b, "GIF89a"))
        return "com.compuserve.gif";
    if (startsWith(b, std::string_view("II*\0", 4)) || startsWith(b, std::string_view("MM\0*", 4))
        || startsWith(b, std::string_view("II+\0", 4)) || startsWith(b, std::string_view("MM\0+", 4)))
        return "public.tiff";
    if (startsWith(b, "RIFF") && startsWith(b, "WEBP", 8))
        return "org.webmproject.webp";
    if (startsWith(b, "BM") && b.size() >= 14)
        return "com.microsoft.bmp";
    // Reserved 0, type 1 (icon), at least one entry.
    if (startsWith(b, std::string_view("\0\0\1\0", 4)) && b.size() >= 6 && (b[4] != 0 || b[5] != 0))
        return "com.microsoft.ico";
    return heifType(b);
}

std::unique_ptr<ImageSource> ImageSource::createWithURL(const Url& url)
{
    std::int64_t size = 0;
    const int fd = openRegularFile(url, size);
    if (fd < 0)
        return nullptr;
    return std::make_unique<FileImageSource>(fd, size);
}

std::optional<QImage> decodeHeifImage(const Url& url, std::int64_t byteLimit, std::stop_token stop,
                                      const std::function<void()>& progress)
{
    std::int64_t size = 0;
    const int fd = openRegularFile(url, size);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } const closer {fd};
    if (stop.stop_requested() || !isHeif(sniffType(fd)))
        return std::nullopt;
    const auto file = openHeif(fd, size);
    if (!file || file->images.empty() || stop.stop_requested())
        return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_image_handle(file->context.get(), file->images.front(), &rawHandle).code != heif_error_Ok)
        return std::nullopt;
    const HeifHandle handle(rawHandle);
    const bool alpha = heif_image_handle_has_alpha_channel(rawHandle) != 0;
    // What the decode holds at its peak, checked before anything is decoded:
    // the size comes from the coded data (a grid's record, the coded stream),
    // not from the stored-size field, which may claim far less.
    const auto coded = heifCodedSize(fd, size, file->images.front());
    const std::int64_t width = coded ? coded->width : heif_image_handle_get_width(rawHandle);
    const std::int64_t height = coded ? coded->height : heif_image_handle_get_height(rawHandle);
    const int bits = std::max({heif_image_handle_get_luma_bits_per_pixel(rawHandle),
                               heif_image_handle_get_chroma_bits_per_pixel(rawHandle), 8});
    const auto needed = heifDecodeBytes(width, height, bits, alpha);
    if (!needed || *needed > byteLimit)
        return std::nullopt;
    // From here the reads of coded data answer to `stop`.
    file->input->stop = stop;
    file->input->progress = &progress;
    // libheif applies the picture's rotation and mirroring by default, and
    // converts deeper pictures to 8 bits for this chroma.
    heif_image* rawImage = nullptr;
    const heif_error decoded = heif_decode_image(rawHandle, &rawImage, heif_colorspace_RGB,
                                                 alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                                 nullptr);
    HeifImage image(rawImage);
    if (decoded.code != heif_error_Ok || !image || stop.stop_requested())
        return std::nullopt;
    int stride = 0;
    std::uint8_t* pixels = heif_image_get_plane(rawImage, heif_channel_interleaved, &stride);
    const int decodedWidth = heif_image_get_width(rawImage, heif_channel_interleaved);
    const int decodedHeight = heif_image_get_height(rawImage, heif_channel_interleaved);
    if (pixels == nullptr || decodedWidth <= 0 || decodedHeight <= 0
        || stride < decodedWidth * (alpha ? 4 : 3))
        return std::nullopt;
    // The picture keeps libheif's pixels rather than a copy of them, so a
    // large picture is not held twice; they go with the last QImage sharing them.
    QImage picture(
        pixels, decodedWidth, decodedHeight, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888,
        [](void* held) { heif_image_release(static_cast<heif_image*>(held)); }, rawImage);
    if (picture.isNull())
        return std::nullopt;
    static_cast<void>(image.release());
    return picture;
}

} // namespace platform::media
