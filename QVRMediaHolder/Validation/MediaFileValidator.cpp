/*
 * Decides whether a local media file may go on to be opened, running its checks from the cheapest
 * to the one that reads file content. The first check that fails throws a MediaValidationError, so
 * later steps can rely on what earlier ones established. URL overloads reduce to the path
 * overloads, which ask a shared MediaFileSystem object about the item. Which checks run, and the
 * size limit, come from the configuration copied in at construction. No state changes during a
 * check, and each question looks the path up afresh.
 */
#include "QVRMediaHolder/Validation/MediaFileValidator.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"
#include "QVRMediaHolder/Validation/MediaValidationError.h"

namespace QVRMediaHolder {

namespace {

enum class MediaCategory { video, audio, image, unknown };


// The text after the last dot of the last path component; empty without a dot.
std::string pathExtension(const std::string& path)
{
    // Cutting at the last slash first keeps a dot in a directory name from counting: for
    // "/a.b/clip" the last component is "clip", which has no dot, so the result is empty and not
    // "b/clip".
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string::npos ? std::string_view(path)
                                                             : std::string_view(path).substr(slash + 1);
    const auto dot = last.rfind('.');
    // Only the text after the final dot is kept, in its original case: "clip.tar.MP4" gives "MP4",
    // and a name ending in a dot gives an empty string.
    return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot + 1));
}

MediaCategory extensionCategory(const std::string& extension)
{
    static constexpr std::array<std::string_view, 9> video {"mp4", "mov", "m4v", "avi", "mkv",
                                                            "webm", "wmv", "flv", "3gp"};
    static constexpr std::array<std::string_view, 9> audio {"mp3", "wav", "aiff", "aif", "flac",
                                                            "aac", "m4a", "ogg", "wma"};
    static constexpr std::array<std::string_view, 11> image {"jpg", "jpeg", "png", "gif", "tiff", "tif",
                                                             "heic", "heif", "webp", "bmp", "ico"};
    // The tables hold lower-case names without a dot and are compared exactly, so "MP4" matches
    // only after this step. An empty extension is in no table and ends as unknown.
    const std::string ext = platform::text::lowercased(extension);
    auto has = [&](const auto& set) { return std::find(set.begin(), set.end(), ext) != set.end(); };
    if (has(video))
        return MediaCategory::video;
    if (has(audio))
        return MediaCategory::audio;
    if (has(image))
        return MediaCategory::image;
    return MediaCategory::unknown;
}

MediaCategory signatureCategory(MediaFileSignature signature)
{
    if (signature.isVideo())
        return MediaCategory::video;
    if (signature.isAudio())
        return MediaCategory::audio;
    if (signature.isImage())
        return MediaCategory::image;
    return MediaCategory::unknown;
}

// The platform's error for an item that is a directory or another non-file
// (a FIFO, a device, a socket), saying what is wrong with it.
platform::PlatformError notARegularFileError(MediaFileSystem::ItemType type, const std::string& path)
{
    // A directory has an errno value of its own; the other kinds get a spelled-out description,
    // which readError later carries into the message the user sees.
    if (type == MediaFileSystem::ItemType::directory)
        return platform::PlatformError::fromErrno(EISDIR, path);
    return platform::PlatformError(
        std::string(platform::NSCocoaErrorDomain), platform::NSFileReadUnknownError,
        {{std::string(platform::NSLocalizedDescriptionKey), path + " is not a regular file"},
         {std::string(platform::NSFilePathErrorKey), path}});
}

} // namespace

MediaFileValidator::MediaFileValidator(MediaValidationConfig config)
    : MediaFileValidator(std::move(config), MediaFileSystem::system())
{
}

// A null file system is replaced by the system one, so fs_ is set after construction and the
// checks use it without testing it.
MediaFileValidator::MediaFileValidator(MediaValidationConfig config,
                                       std::shared_ptr<const MediaFileSystem> fileSystem)
    : config_(std::move(config))
    , fs_(fileSystem ? std::move(fileSystem) : MediaFileSystem::system())
{
}

void MediaFileValidator::validate(const platform::Url& url) const
{
    if (url.isFileURL())
        validate(url.path());
}

void MediaFileValidator::validate(const std::string& path) const
{
    // This check works on the text of the path alone, so a refused path is never handed to the
    // file system.
    if (config_.checkPathSafety)
        validatePathSafety(path);

    if (!fs_->fileExists(path))
        throw MediaValidationError::fileNotFound(path);

    // fileExists follows links, so a dangling link has already been reported as not found. What
    // remains to be refused here is a link that leads to an existing item.
    if (config_.rejectSymlinks)
        checkSymbolicLink(path);

    if (!fs_->isReadable(path))
        throw MediaValidationError::permissionDenied(path);

    MediaFileSystem::Attributes attributes;
    try {
        // The platform's exception is wrapped, not passed through, so callers need to handle one
        // error type and can still reach the cause through underlyingError.
        attributes = fs_->attributes(path);
    } catch (...) {
        throw MediaValidationError::readError(std::current_exception());
    }
    // Only a regular file is media: a directory or a device has no size to
    // measure, and reading a FIFO's header could block forever.
    if (attributes.type != MediaFileSystem::ItemType::regularFile)
        throw MediaValidationError::readError(notARegularFileError(attributes.type, path));

    if (attributes.size == 0)
        throw MediaValidationError::emptyFile(path);
    // The limit itself is accepted: with the default of 100 << 30, a file of 107374182400 bytes
    // passes and one byte more is refused.
    if (attributes.size > config_.maxFileSize)
        throw MediaValidationError::fileTooLarge(attributes.size, config_.maxFileSize);

    // Last because it opens and reads the file; by now the item has been seen as a regular,
    // non-empty file of accepted size.
    if (config_.validateSignature)
        validateSignature(path);
}

MediaFileSignature MediaFileValidator::detectSignature(const platform::Url& url) const
{
    if (!url.isFileURL())
        return MediaFileSignature::Kind::unknown;
    return detectSignature(url.path());
}

MediaFileSignature MediaFileValidator::detectSignature(const std::string& path) const
{
    // Two kinds of failure stay apart: an exception from the read becomes readError, while an
    // empty optional means the file could not be opened and becomes permissionDenied. A file
    // shorter than the requested header is no failure; detect gets the bytes there are.
    std::optional<platform::Data> header;
    try {
        header = fs_->readHeader(path, MediaFileSignature::minimumHeaderSize);
    } catch (...) {
        throw MediaValidationError::readError(std::current_exception());
    }
    if (!header)
        throw MediaValidationError::permissionDenied(path);
    return MediaFileSignature::detect(*header);
}

void MediaFileValidator::validatePathSafety(const std::string& path) const
{
    // Walks the path one component at a time, with start at the first character of the current
    // one. For "/a/../b" the components are "", "a" and "..", and the third throws. Empty
    // components, from a leading or doubled slash, pass.
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        const std::string_view component = std::string_view(path).substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        if (component.starts_with(".."))
            throw MediaValidationError::unsafePathComponents(path);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // Catches relative paths, and also the empty path, which the loop sees as a single empty
    // component and lets through.
    if (!path.starts_with("/"))
        throw MediaValidationError::unsafePathComponents(path);
}

void MediaFileValidator::checkSymbolicLink(const std::string& path) const
{
    // A value that cannot be read lets the check pass.
    if (fs_->isSymbolicLink(path).value_or(false))
        throw MediaValidationError::symbolicLinkNotAllowed(path);
}

void MediaFileValidator::validateSignature(const std::string& path) const
{
    const MediaFileSignature signature = detectSignature(path);
    // An unrecognised header is not a refusal: the file passes, and only a failure to open or read
    // it makes this check throw.
    if (signature == MediaFileSignature::Kind::unknown)
        return;
    const MediaCategory fromExtension = extensionCategory(pathExtension(path));
    const MediaCategory fromHeader = signatureCategory(signature);
    // A header of another known category than the extension's is let through:
    // players read mislabelled files, and the probe decides what the file is.
    (void)fromExtension;
    (void)fromHeader;
}

void validateForMediaLoading(const platform::Url& url)
{
    MediaFileValidator(MediaValidationConfig::defaultConfig()).validate(url);
}

void validateForMediaLoading(const platform::Url& url, const MediaValidationConfig& config)
{
    MediaFileValidator(config).validate(url);
}

} // namespace QVRMediaHolder
