#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Url.h"

namespace QVRMediaHolder {

// Where the bytes of one media item are: a file path, a security-scoped
// bookmark, a URL, an HTTP location or an S3 object. An immutable value.
class MediaLocator {
public:
    // Declaration order; the index feeds hashing.
    enum class Kind { filePath = 0, securityScopedBookmark = 1, url = 2, http = 3, s3 = 4 };

    // The URL to open and whether resolve() started a security-scoped access
    // on it. Every successful resolve() is matched by one stopAccessing().
    class ResolvedURL {
    public:
        const platform::Url& url() const { return url_; }
        bool isSecurityScoped() const { return isSecurityScoped_; }
        // Ends the security-scoped access when there is one; otherwise does nothing.
        void stopAccessing() const;

    private:
        friend class MediaLocator;
        ResolvedURL(platform::Url url, bool isSecurityScoped)
            : url_(std::move(url))
            , isSecurityScoped_(isSecurityScoped)
        {
        }
        platform::Url url_;
        bool isSecurityScoped_ = false;
    };

    // The error of resolve().
    class ResolutionError : public platform::Error {
    public:
        enum class Kind {
            fileNotFound,
            bookmarkStale,
            bookmarkResolutionFailed,
            securityScopeAccessDenied,
            networkNotImplemented,
            unsupportedLocatorType,
        };

        static ResolutionError fileNotFound(std::string path);
        static ResolutionError bookmarkStale(std::optional<std::string> originalPath,
                                             std::optional<platform::Date> createdAt);
        static ResolutionError bookmarkResolutionFailed(const platform::Error& underlyingError);
        static ResolutionError securityScopeAccessDenied(platform::Url url);
        static ResolutionError networkNotImplemented(std::optional<platform::Url> url);
        static ResolutionError unsupportedLocatorType();

        Kind kind() const { return kind_; }
        // fileNotFound's path.
        const std::string& path() const { return text_; }
        // bookmarkStale's payload.
        const std::optional<std::string>& originalPath() const { return originalPath_; }
        const std::optional<platform::Date>& createdAt() const { return createdAt_; }
        // bookmarkResolutionFailed's underlying error, as a platform error object.
        const std::optional<platform::PlatformError>& underlyingError() const { return underlying_; }
        // securityScopeAccessDenied's and networkNotImplemented's URL.
        const std::optional<platform::Url>& url() const { return url_; }

        std::string description() const override;

    private:
        explicit ResolutionError(Kind kind)
            : kind_(kind)
        {
        }
        Kind kind_;
        std::string text_;
        std::optional<std::string> originalPath_;
        std::optional<platform::Date> createdAt_;
        std::optional<platform::PlatformError> underlying_;
        std::string underlyingDescription_;
        std::optional<platform::Url> url_;
    };

    // The five cases.
    static MediaLocator filePath(std::string path);
    static MediaLocator securityScopedBookmark(platform::Data bookmark);
    static MediaLocator url(platform::Url url);
    static MediaLocator http(platform::Url url, bool supportsRangeRequests);
    static MediaLocator s3(std::string bucket, std::string key, std::string region);

    // A filePath locator for a file URL; nothing for any other URL.
    static std::optional<MediaLocator> fromFileURL(const platform::Url& url);
    // A securityScopedBookmark locator holding a new bookmark of the URL;
    // throws the platform's bookmark-creation error.
    static MediaLocator fromSecurityScopedURL(const platform::Url& url);

    Kind kind() const { return kind_; }
    // Payloads: the path of filePath; the bookmark bytes; the URL of url and
    // http; http's flag; the three texts of s3. Empty for other cases.
    const std::string& path() const;
    const platform::Data& bookmarkData() const;
    const platform::Url& urlValue() const;
    bool supportsRangeRequests() const { return kind_ == Kind::http && flag_; }
    const std::string& bucket() const;
    const std::string& key() const;
    const std::string& region() const;

    bool isLocal() const;
    bool requiresNetwork() const { return !isLocal(); }
    // The local path of a filePath locator or of a url locator holding a file
    // URL; nothing otherwise (a bookmark is never resolved here).
    std::optional<std::string> filePath() const;
    std::string description() const;

    // Resolves the locator into a URL to open; throws ResolutionError.
    // A security-scoped result must be ended with stopAccessing().
    ResolvedURL resolve() const;

    friend bool operator==(const MediaLocator& a, const MediaLocator& b);
    std::size_t hashValue() const;

private:
    explicit MediaLocator(Kind kind)
        : kind_(kind)
    {
    }
    Kind kind_;
    std::string text1_;
    std::string text2_;
    std::string text3_;
    platform::Data bookmark_;
    platform::Url url_;
    bool flag_ = false;
};

} // namespace QVRMediaHolder

// A keyed object with the case name as its only key, holding the payload:
// {"filePath": {"_0": path}}, {"securityScopedBookmark": {"_0": bytes}},
// {"url": {"_0": url}}, {"http": {"url": url, "supportsRangeRequests": flag}},
// {"s3": {"bucket": b, "key": k, "region": r}}.
template <>
struct platform::coding::Coding<QVRMediaHolder::MediaLocator> {
    static void encode(Encoder& e, const QVRMediaHolder::MediaLocator& v);
    static QVRMediaHolder::MediaLocator decode(Decoder& d);
};

template <>
struct std::hash<QVRMediaHolder::MediaLocator> {
    std::size_t operator()(const QVRMediaHolder::MediaLocator& locator) const noexcept { return locator.hashValue(); }
};
