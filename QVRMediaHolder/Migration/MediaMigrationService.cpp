/*
 * Converts legacy records into holders and reports why one could not be converted. A record passes
 * the offline check, gets a locator from its bookmark or path, is probed, and becomes a holder
 * with the original identifier and name. The single call throws on failure; the batch call runs it
 * for each record and turns what it throws into a failure result, so one bad record does not stop
 * the rest.
 */
#include "QVRMediaHolder/Migration/MediaMigrationService.h"

#include "QVRMediaHolder/Services/AVFoundationMediaProbe.h"
#include "QVRMediaHolder/Services/MediaProbe.h"
#include "QVRMediaHolder/Validation/MediaFileSystem.h"

namespace QVRMediaHolder {

// MARK: MigrationError

MigrationError MigrationError::probeFailed(const std::exception_ptr& error)
{
    MigrationError e(Kind::probeFailed);
    e.underlying_ = error;
    return e;
}

MigrationError MigrationError::missingData(std::string what)
{
    MigrationError e(Kind::missingData);
    e.text_ = std::move(what);
    return e;
}

MigrationError MigrationError::sourceOffline()
{
    return MigrationError(Kind::sourceOffline);
}

MigrationError MigrationError::locationResolutionFailed()
{
    return MigrationError(Kind::locationResolutionFailed);
}

MigrationError MigrationError::unsupportedMediaType()
{
    return MigrationError(Kind::unsupportedMediaType);
}

std::string MigrationError::description() const
{
    switch (kind_) {
    case Kind::probeFailed:
        // The stored exception may be of any type, so it is converted to a platform error to
        // obtain a readable text.
        return "Media probe failed: " + platform::toPlatformError(underlying_).localizedDescription();
    case Kind::missingData:
        return "Missing required data: " + text_;
    case Kind::sourceOffline:
        return "Source media is in offline state";
    case Kind::locationResolutionFailed:
        return "Failed to resolve file location";
    case Kind::unsupportedMediaType:
        return "Unsupported media type";
    }
    // Reached only if kind_ holds none of the listed values; it gives the function a return on
    // every path.
    return "Unsupported media type";
}

// MARK: MigrationResult

MigrationResult MigrationResult::success(std::shared_ptr<MediaHolder> holder)
{
    // The holder must not be null: isSuccess tests the pointer, so a null one would read as a
    // failure that carries no error.
    MigrationResult r;
    r.holder_ = std::move(holder);
    return r;
}

MigrationResult MigrationResult::failure(MigrationError error)
{
    MigrationResult r;
    r.error_ = std::move(error);
    return r;
}

// MARK: MediaMigrationService

MediaMigrationService& MediaMigrationService::shared()
{
    // Built on the first call; C++ makes this initialisation run once even when several threads
    // arrive together.
    static MediaMigrationService service(std::make_shared<const AVFoundationMediaProbe>());
    return service;
}

// A null probe is replaced by the AVFoundation probe, so migrate can dereference probe_ without a
// check.
MediaMigrationService::MediaMigrationService(std::shared_ptr<const MediaProbe> probe)
    : probe_(probe ? std::move(probe) : std::make_shared<const AVFoundationMediaProbe>())
{
}

std::shared_ptr<MediaHolder> MediaMigrationService::migrate(const QVRMediaMigrationContext& context) const
{
    // Comes first, so an offline record is refused without touching the file system or the probe.
    if (context.wasOffline)
        throw MigrationError::sourceOffline();

    // The bookmark wins; without one the path must name an existing item.
    std::optional<MediaLocator> locator;
    // With a bookmark the path is not checked at all, so a record whose file has moved can still
    // go on to the probe.
    if (context.bookmark)
        locator = MediaLocator::securityScopedBookmark(*context.bookmark);
    else if (MediaFileSystem::system()->fileExists(context.filePath))
        locator = MediaLocator::filePath(context.filePath);
    else
        throw MigrationError::locationResolutionFailed();

    // Optional so that it can be declared outside the try block and filled inside it.
    std::optional<MediaDescriptor> descriptor;
    try {
        descriptor = probe_->probe(*locator);
    } catch (...) {
        throw MigrationError::probeFailed(std::current_exception());
    }

    std::optional<std::string> bookmarkHash;
    // Same 16-character Base64 prefix as in the factory's bookmark route, here beside the record's
    // original identifier; a record without a bookmark has none.
    if (context.bookmark)
        bookmarkHash = context.bookmark->base64EncodedString().substr(0, 16);
    MediaID id(context.originalID, std::nullopt, std::move(bookmarkHash));
    return std::make_shared<MediaHolder>(std::move(id), std::move(*locator), std::move(*descriptor), std::nullopt,
                                         nullptr, context.name);
}

std::vector<MigrationResult> MediaMigrationService::migrateBatch(
    const std::vector<QVRMediaMigrationContext>& contexts) const
{
    std::vector<MigrationResult> results;
    results.reserve(contexts.size());
    for (const auto& context : contexts) {
        try {
            // A MigrationError keeps its own kind, such as sourceOffline. The general handler must
            // stay second; it wraps anything else thrown, for example while the holder is being
            // built, as probeFailed.
            results.push_back(MigrationResult::success(migrate(context)));
        } catch (const MigrationError& error) {
            results.push_back(MigrationResult::failure(error));
        } catch (...) {
            results.push_back(MigrationResult::failure(MigrationError::probeFailed(std::current_exception())));
        }
    }
    return results;
}

} // namespace QVRMediaHolder
