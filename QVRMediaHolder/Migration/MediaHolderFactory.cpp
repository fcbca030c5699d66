/*
 * Builds holders from a URL, a path or a bookmark. The URL and path routes hand over to
 * MediaHolder's create functions with a null argument and the default validation configuration,
 * while the bookmark route probes, resolves and assembles the holder here.
 */
#include "QVRMediaHolder/Migration/MediaHolderFactory.h"

#include "QVRMediaHolder/Services/AVFoundationMediaProbe.h"

namespace QVRMediaHolder {

std::shared_ptr<MediaHolder> MediaHolderFactory::create(const platform::Url& url, bool securityScoped)
{
    if (securityScoped)
        return MediaHolder::createSecurityScoped(url, nullptr, MediaValidationConfig::defaultConfig());
    return MediaHolder::create(url, nullptr, MediaValidationConfig::defaultConfig());
}

std::shared_ptr<MediaHolder> MediaHolderFactory::createFromPath(const std::string& path)
{
    return MediaHolder::create(platform::Url::fromFilePath(path), nullptr, MediaValidationConfig::defaultConfig());
}

std::shared_ptr<MediaHolder> MediaHolderFactory::createFromBookmark(const platform::Data& bookmark)
{
    return createFromBookmark(bookmark, AVFoundationMediaProbe());
}

std::shared_ptr<MediaHolder> MediaHolderFactory::createFromBookmark(const platform::Data& bookmark,
                                                                    const AVFoundationMediaProbe& probe)
{
    MediaLocator locator = MediaLocator::securityScopedBookmark(bookmark);
    MediaDescriptor descriptor = probe.probe(locator);
    // The identifier text is the first 16 Base64 characters, which cover the bookmark's first 12
    // bytes; a shorter text is used whole.
    MediaID id(std::nullopt, bookmark.base64EncodedString().substr(0, 16));

    // Access lasts just long enough to read the file name, which is kept as a separate string
    // before stopAccessing.
    const MediaLocator::ResolvedURL resolved = locator.resolve();
    std::string displayName = resolved.url().lastPathComponent();
    resolved.stopAccessing();

    return std::make_shared<MediaHolder>(std::move(id), std::move(locator), std::move(descriptor), std::nullopt,
                                         nullptr, std::move(displayName));
}

} // namespace QVRMediaHolder
