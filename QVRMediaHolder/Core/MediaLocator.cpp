/*
 * Represents a media source as one tagged value and turns it into a URL to open. A factory sets
 * kind_ and just the payload members its case uses; later calls switch on kind_ first, because
 * text1_ and url_ serve more than one case. resolve() checks that files exist, resolves bookmarks
 * through the platform, and reports failure by throwing a ResolutionError. A resolved bookmark
 * leaves a security-scoped access running until the caller ends it through
 * ResolvedURL::stopAccessing(). Equality, hashing and the keyed coding each handle the payload
 * case by case, so a new case has to be added to all of them.
 */
#include "QVRMediaHolder/Core/MediaLocator.h"

#include <cmath>
#include <ctime>
#include <functional>

#include <sys/stat.h>

#include "Platform/Foundation/Bookmark.h"
#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/SecurityScope.h"

namespace QVRMediaHolder {

namespace {

// The file manager's existence check (links followed).
bool itemExists(const std::string& path)
{
    struct stat st {};
    // c_str() ends at the first zero byte, so a path "/a", zero byte, "b" would otherwise be
    // tested as "/a". Directories count as existing, while a dangling link, or a parent directory
    // that may not be searched, makes stat() fail and counts as absent.
    return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

// Expects a value from 0 to 99: 7 gives "07" and 42 gives "42". Higher digits are dropped.
std::string twoDigits(int v)
{
    std::string s;
    s += static_cast<char>('0' + (v / 10) % 10);
    s += static_cast<char>('0' + v % 10);
    return s;
}

// The platform's standard date text: "2024-05-01 12:00:00 +0000" (UTC).
std::string standardDateText(platform::Date date)
{
    // Outside the 64-bit range a date names no calendar second.
    const auto whole = platform::checkedInt64(std::floor(date.timeIntervalSince1970()));
    // Rounding down keeps times before 1970 in the right second: -0.5 becomes -1, which is
    // 23:59:59 on 1969-12-31, where truncation would give midnight of 1970-01-01.
    if (!whole)
        return "(invalid date)";
    const auto t = static_cast<std::time_t>(*whole);
    std::tm tm {};
    // A count of seconds can fit 64 bits and still lie in a year too large for the int field of
    // std::tm; gmtime_r then returns null.
    if (::gmtime_r(&t, &tm) == nullptr)
        return "(invalid date)";
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets here and below. Padding makes
    // year 33 print as "0033".
    std::string year = std::to_string(tm.tm_year + 1900);
    while (year.size() < 4)
        year.insert(year.begin(), '0');
    return year + "-" + twoDigits(tm.tm_mon + 1) + "-" + twoDigits(tm.tm_mday) + " " + twoDigits(tm.tm_hour)
        + ":" + twoDigits(tm.tm_min) + ":" + twoDigits(tm.tm_sec) + " +0000";
}

// Mixes one more value into a running hash. The shifted seed takes part, so the order of calls
// affects the result, and hashValue() must feed its fields in a fixed order. Overflow wraps, as
// unsigned arithmetic does.
void hashCombine(std::size_t& seed, std::size_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

// MARK: ResolvedURL

void MediaLocator::ResolvedURL::stopAccessing() const
{
    // The flag is set just for results whose access was started, so callers can call this on every
    // result without checking its kind. It is not cleared here, and each copy of the result
    // carries it too: call this once per resolve(), not once per copy.
    if (isSecurityScoped_)
        platform::SecurityScope::stopAccessing(url_);
}

// MARK: ResolutionError

MediaLocator::ResolutionError MediaLocator::ResolutionError::fileNotFound(std::string path)
{
    ResolutionError e(Kind::fileNotFound);
    e.text_ = std::move(path);
    return e;
}

MediaLocator::ResolutionError MediaLocator::ResolutionError::bookmarkStale(std::optional<std::string> originalPath,
                                                                          std::optional<platform::Date> createdAt)
{
    ResolutionError e(Kind::bookmarkStale);
    e.originalPath_ = std::move(originalPath);
    e.createdAt_ = createdAt;
    return e;
}

// Stores the cause in two forms while the caught error is still alive: an error object for callers
// to inspect and the localized message that description() prints. The reference itself is not
// kept.
MediaLocator::ResolutionError MediaLocator::ResolutionError::bookmarkResolutionFailed(
    const platform::Error& underlyingError)
{
    ResolutionError e(Kind::bookmarkResolutionFailed);
    e.underlying_ = underlyingError.asPlatformError();
    e.underlyingDescription_ = underlyingError.localizedDescription();
    return e;
}

MediaLocator::ResolutionError MediaLocator::ResolutionError::securityScopeAccessDenied(platform::Url url)
{
    ResolutionError e(Kind::securityScopeAccessDenied);
    e.url_ = std::move(url);
    return e;
}

// The URL is optional because an S3 location has to be turned into a URL from text first;
// description() has a shorter message for when there is none.
MediaLocator::ResolutionError MediaLocator::ResolutionError::networkNotImplemented(std::optional<platform::Url> url)
{
    ResolutionError e(Kind::networkNotImplemented);
    e.url_ = std::move(url);
    return e;
}

MediaLocator::ResolutionError MediaLocator::ResolutionError::unsupportedLocatorType()
{
    return ResolutionError(Kind::unsupportedLocatorType);
}

std::string MediaLocator::ResolutionError::description() const
{
    switch (kind_) {
    case Kind::fileNotFound:
        return "File not found: " + text_;
    case Kind::bookmarkStale: {
        std::string text = "Bookmark is stale";
        // Each part appears only when its value is known. resolve() passes the path but no
        // creation date, so its message reads "Bookmark is stale (original path: /a.mov)".
        if (originalPath_)
            text += " (original path: " + *originalPath_ + ")";
        if (createdAt_)
            text += " (created: " + standardDateText(*createdAt_) + ")";
        return text;
    }
    case Kind::bookmarkResolutionFailed:
        return "Bookmark resolution failed: " + underlyingDescription_;
    case Kind::securityScopeAccessDenied:
        return "Security scope access denied for: " + (url_ ? url_->path() : std::string());
    case Kind::networkNotImplemented:
        if (url_)
            return "Network access not implemented for: " + url_->absoluteString();
        return "Network access not implemented";
    case Kind::unsupportedLocatorType:
        return "Unsupported locator type";
    }
    return "Unsupported locator type";
}

// MARK: MediaLocator

MediaLocator MediaLocator::filePath(std::string path)
{
    MediaLocator l(Kind::filePath);
    l.text1_ = std::move(path);
    return l;
}

MediaLocator MediaLocator::securityScopedBookmark(platform::Data bookmark)
{
    MediaLocator l(Kind::securityScopedBookmark);
    l.bookmark_ = std::move(bookmark);
    return l;
}

MediaLocator MediaLocator::url(platform::Url url)
{
    MediaLocator l(Kind::url);
    l.url_ = std::move(url);
    return l;
}

MediaLocator MediaLocator::http(platform::Url url, bool supportsRangeRequests)
{
    MediaLocator l(Kind::http);
    l.url_ = std::move(url);
    l.flag_ = supportsRangeRequests;
    return l;
}

// Bucket, key and region go into text1_, text2_ and text3_ in that order, which equality, hashing
// and the accessors rely on.
MediaLocator MediaLocator::s3(std::string bucket, std::string key, std::string region)
{
    MediaLocator l(Kind::s3);
    l.text1_ = std::move(bucket);
    l.text2_ = std::move(key);
    l.text3_ = std::move(region);
    return l;
}

// Keeps just the path, so the resulting locator compares unequal to url(url) even though both name
// the same file.
std::optional<MediaLocator> MediaLocator::fromFileURL(const platform::Url& url)
{
    if (!url.isFileURL())
        return std::nullopt;
    return filePath(url.path());
}

// The bookmark is created here, at once, while the caller still has the URL; resolve() later works
// from the stored bytes alone.
MediaLocator MediaLocator::fromSecurityScopedURL(const platform::Url& url)
{
    return securityScopedBookmark(platform::Bookmark::create(url));
}

// The payload accessors answer only for their own case: the text fields are
// shared between cases (a path and an S3 bucket live in the same member).
namespace {
// The accessors return references, so the empty answer needs storage that outlives the call. One
// static string serves them all.
const std::string& emptyText()
{
    static const std::string empty;
    return empty;
}
} // namespace

const std::string& MediaLocator::path() const
{
    return kind_ == Kind::filePath ? text1_ : emptyText();
}

const platform::Data& MediaLocator::bookmarkData() const
{
    static const platform::Data empty;
    return kind_ == Kind::securityScopedBookmark ? bookmark_ : empty;
}

const platform::Url& MediaLocator::urlValue() const
{
    static const platform::Url empty;
    // Both url and http keep their address in url_, so callers that must tell them apart check
    // kind().
    return kind_ == Kind::url || kind_ == Kind::http ? url_ : empty;
}

const std::string& MediaLocator::bucket() const
{
    return kind_ == Kind::s3 ? text1_ : emptyText();
}

const std::string& MediaLocator::key() const
{
    return kind_ == Kind::s3 ? text2_ : emptyText();
}

const std::string& MediaLocator::region() const
{
    return kind_ == Kind::s3 ? text3_ : emptyText();
}

bool MediaLocator::isLocal() const
{
    switch (kind_) {
    case Kind::filePath:
    case Kind::securityScopedBookmark:
        return true;
    case Kind::url:
        // The one case that depends on its payload: a file URL is local, any other scheme needs
        // the network. An http locator is remote whatever its URL says.
        return url_.isFileURL();
    case Kind::http:
    case Kind::s3:
        return false;
    }
    return false;
}

// Looks at the stored values only, so a path returned here may name a file that does not exist.
std::optional<std::string> MediaLocator::filePath() const
{
    if (kind_ == Kind::filePath)
        return text1_;
    if (kind_ == Kind::url && url_.isFileURL())
        return url_.path();
    return std::nullopt;
}

std::string MediaLocator::description() const
{
    switch (kind_) {
    case Kind::filePath:
        return "file:" + text1_;
    case Kind::securityScopedBookmark:
        // The bytes are left out, so all bookmark locators print the same text and cannot be told
        // apart by it.
        return "bookmark:<data>";
    case Kind::url:
        return "url:" + url_.absoluteString();
    case Kind::http:
        return "http:" + url_.absoluteString() + " (range:" + (flag_ ? "true" : "false") + ")";
    case Kind::s3:
        return "s3://" + text1_ + "/" + text2_ + " (" + text3_ + ")";
    }
    return {};
}

MediaLocator::ResolvedURL MediaLocator::resolve() const
{
    switch (kind_) {
    case Kind::filePath: {
        // Checked at the moment of the call; the file can still vanish before the caller opens it,
        // so opening needs its own error handling.
        if (!itemExists(text1_))
            throw ResolutionError::fileNotFound(text1_);
        return ResolvedURL(platform::Url::fromFilePath(text1_), false);
    }
    case Kind::securityScopedBookmark: {
        std::optional<platform::Bookmark::Resolved> resolution;
        try {
            // Held in an optional declared outside the try block so that the result is still
            // available after it. Only platform errors are translated; other exceptions pass
            // through unchanged.
            resolution = platform::Bookmark::resolve(bookmark_);
        } catch (const platform::Error& error) {
            throw ResolutionError::bookmarkResolutionFailed(error);
        }
        // A stale bookmark is reported, not refreshed: making a new one is the
        // caller's business. No access is started for it.
        if (resolution->isStale)
            throw ResolutionError::bookmarkStale(resolution->url.path(), std::nullopt);
        // On refusal no access is running, so the throw leaves nothing to end. On success the duty
        // to end it passes to the caller with the true flag below.
        if (!platform::SecurityScope::startAccessing(resolution->url))
            throw ResolutionError::securityScopeAccessDenied(resolution->url);
        return ResolvedURL(resolution->url, true);
    }
    case Kind::url: {
        if (url_.isFileURL() && !itemExists(url_.path()))
            throw ResolutionError::fileNotFound(url_.path());
        return ResolvedURL(url_, false);
    }
    case Kind::http:
        throw ResolutionError::networkNotImplemented(url_);
    case Kind::s3:
        throw ResolutionError::networkNotImplemented(platform::Url::fromString("s3://" + text1_ + "/" + text2_));
    }
    // Reached only if kind_ holds a value outside the enumerators; the five factories never
    // produce one.
    throw ResolutionError::unsupportedLocatorType();
}

bool operator==(const MediaLocator& a, const MediaLocator& b)
{
    // Kinds must match first: a file path "a" and an S3 bucket "a" both sit in text1_ but are
    // different locators.
    if (a.kind_ != b.kind_)
        return false;
    switch (a.kind_) {
    case MediaLocator::Kind::filePath:
        return a.text1_ == b.text1_;
    case MediaLocator::Kind::securityScopedBookmark:
        return a.bookmark_ == b.bookmark_;
    case MediaLocator::Kind::url:
        return a.url_ == b.url_;
    case MediaLocator::Kind::http:
        return a.url_ == b.url_ && a.flag_ == b.flag_;
    case MediaLocator::Kind::s3:
        return a.text1_ == b.text1_ && a.text2_ == b.text2_ && a.text3_ == b.text3_;
    }
    return false;
}

std::size_t MediaLocator::hashValue() const
{
    // Starting from the kind separates cases with the same payload, such as url and http with one
    // address. Each case then adds the members operator== compares; adding a member here that
    // equality ignores would let equal locators hash differently and get lost in hash containers.
    std::size_t seed = std::hash<int>()(static_cast<int>(kind_));
    const std::hash<std::string> h;
    switch (kind_) {
    case Kind::filePath:
        hashCombine(seed, h(text1_));
        break;
    case Kind::securityScopedBookmark:
        hashCombine(seed, h(bookmark_.toString()));
        break;
    case Kind::url:
        hashCombine(seed, h(url_.absoluteString()));
        break;
    case Kind::http:
        hashCombine(seed, h(url_.absoluteString()));
        hashCombine(seed, std::hash<bool>()(flag_));
        break;
    case Kind::s3:
        hashCombine(seed, h(text1_));
        hashCombine(seed, h(text2_));
        hashCombine(seed, h(text3_));
        break;
    }
    return seed;
}

} // namespace QVRMediaHolder

namespace platform::coding {

void Coding<QVRMediaHolder::MediaLocator>::encode(Encoder& e, const QVRMediaHolder::MediaLocator& v)
{
    using Kind = QVRMediaHolder::MediaLocator::Kind;
    auto outer = e.keyed();
    // The case name becomes the outer key, and decode() picks the case by that name. These key
    // strings are the stored format: renaming one makes existing data unreadable. Each branch uses
    // the accessor of its own case, as the others would return an empty value.
    switch (v.kind()) {
    case Kind::filePath: {
        auto c = outer.nestedKeyed("filePath");
        c.encode("_0", v.path());
        break;
    }
    case Kind::securityScopedBookmark: {
        auto c = outer.nestedKeyed("securityScopedBookmark");
        c.encode("_0", v.bookmarkData());
        break;
    }
    case Kind::url: {
        auto c = outer.nestedKeyed("url");
        c.encode("_0", v.urlValue());
        break;
    }
    case Kind::http: {
        auto c = outer.nestedKeyed("http");
        c.encode("url", v.urlValue());
        c.encode("supportsRangeRequests", v.supportsRangeRequests());
        break;
    }
    case Kind::s3: {
        auto c = outer.nestedKeyed("s3");
        c.encode("bucket", v.bucket());
        c.encode("key", v.key());
        c.encode("region", v.region());
        break;
    }
    }
}

QVRMediaHolder::MediaLocator Coding<QVRMediaHolder::MediaLocator>::decode(Decoder& d)
{
    using QVRMediaHolder::MediaLocator;
    // Must list every name encode() writes. A case left out here would be written but then
    // rejected when read back.
    static constexpr std::string_view caseNames[] = {"filePath", "securityScopedBookmark", "url", "http", "s3"};
    auto outer = d.keyed();
    std::optional<std::string_view> found;
    int count = 0;
    for (std::string_view name : caseNames) {
        if (outer.contains(name)) {
            found = name;
            ++count;
        }
    }
    // Zero known names and two or more are both errors: an object with "url" and "http" counts 2
    // and throws instead of one being picked. Keys outside the list are not counted.
    if (count != 1)
        throw DecodingError::typeMismatch("MediaLocator", outer.codingPath(),
                                          "Invalid number of keys found, expected one.");
    auto c = outer.nestedKeyed(*found);
    if (*found == "filePath")
        return MediaLocator::filePath(c.decode<std::string>("_0"));
    if (*found == "securityScopedBookmark")
        return MediaLocator::securityScopedBookmark(c.decode<platform::Data>("_0"));
    if (*found == "url")
        return MediaLocator::url(c.decode<platform::Url>("_0"));
    if (*found == "http") {
        auto url = c.decode<platform::Url>("url");
        return MediaLocator::http(std::move(url), c.decode<bool>("supportsRangeRequests"));
    }
    // The four other names have returned by now, so only "s3" is left. A new case needs its own
    // branch above this point.
    auto bucket = c.decode<std::string>("bucket");
    auto key = c.decode<std::string>("key");
    auto region = c.decode<std::string>("region");
    return MediaLocator::s3(std::move(bucket), std::move(key), std::move(region));
}

} // namespace platform::coding
