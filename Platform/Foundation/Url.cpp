/*
 * Holds a URL in one of two forms: a file as a decoded, tidied path with a separate directory
 * flag, or a remote address as percent-encoded text that QUrl parses again for each question about
 * its parts. The factories end in makeFile() or makeRemote(). The editing methods take path(),
 * change it as plain text and rebuild the value through withPath(), which keeps the form. The
 * original is left alone, and a rebuilt value does not carry the opened file set by
 * readingThrough().
 */
#include "Platform/Foundation/Url.h"

#include <QUrl>

#include <cctype>
#include <filesystem>
#include <system_error>

#include "Platform/Foundation/OpenedFile.h"

namespace platform {

namespace {

std::string currentDirectory()
{
    // The error_code form reports a failure, such as a deleted working directory, instead of
    // throwing; "/" then still gives callers an absolute path.
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec)
        return "/";
    return cwd.string();
}

// Collapses repeated "/" and removes a trailing "/" (except for the root).
std::string tidyPath(std::string path)
{
    // "//a///b/" becomes "/a/b"; "." and ".." segments stay as they are.
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out += c;
    }
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// Characters that may stand bare in a path. "%", "?" and "#" are left out, because they would
// start an escape or end the path.
bool isPathCharAllowed(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-': case '.': case '_': case '~': case '/': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
        return true;
    default:
        return false;
    }
}

std::string percentEncodePath(std::string_view path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        // A plain char may be negative and would index outside `hex`. Unsigned, the byte C3 splits
        // into 12 and 3 and gives "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (isPathCharAllowed(c)) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Looks for a letter followed by letters, digits, "+", "-" or "." up to a colon. "/a:b" fails on
// its first character and "a/b:c" on the slash.
bool hasScheme(std::string_view text)
{
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ':')
            return true;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

QUrl toQUrl(const std::string& encoded)
{
    return QUrl::fromEncoded(QByteArray::fromStdString(encoded), QUrl::StrictMode);
}

std::string lastComponentOf(const std::string& path)
{
    if (path.empty())
        return {};
    if (path == "/")
        return "/";
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    const auto slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string extensionOf(const std::string& component)
{
    if (component == "/")
        return {};
    // The last dot counts: "a.tar.gz" gives "gz" and ".hidden" gives "hidden". "name." gives an
    // empty result just as "name" does, so deletingPathExtension() has to tell those two apart
    // itself.
    const auto dot = component.rfind('.');
    if (dot == std::string::npos)
        return {};
    return component.substr(dot + 1);
}

std::string parentOf(const std::string& path)
{
    if (path.empty() || path == "/")
        return path;
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    // "/a/b" gives "/a", "/a" gives "/", and a relative "a" gives an empty string.
    const auto slash = p.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    if (slash == 0)
        return "/";
    return std::string(p.substr(0, slash));
}

std::string joinPath(const std::string& base, std::string_view component)
{
    // A leading slash in the component does not restart at the root: "/a" and "/b" join to "/a/b".
    while (!component.empty() && component.front() == '/')
        component.remove_prefix(1);
    std::string out = base;
    if (out.empty() || out.back() != '/')
        out += '/';
    out += component;
    return out;
}

} // namespace

Url Url::makeFile(std::string path, bool isDirectory)
{
    Url url;
    url.isFile_ = true;
    // Tidying drops the trailing slash, so "/a" and "/a/" hold the same text and only the flag
    // tells them apart. The root counts as a directory whatever the caller says.
    url.text_ = tidyPath(std::move(path));
    url.isDirectory_ = isDirectory || url.text_ == "/";
    return url;
}

Url Url::makeRemote(std::string encodedText)
{
    Url url;
    url.text_ = std::move(encodedText);
    url.isDirectory_ = !url.text_.empty() && url.text_.back() == '/';
    return url;
}

Url Url::fromFilePath(std::string_view path)
{
    const bool trailingSlash = !path.empty() && path.back() == '/';
    return fromFilePath(path, trailingSlash);
}

Url Url::fromFilePath(std::string_view path, bool isDirectory)
{
    std::string absolute(path);
    // An empty path means the working directory; a relative one is joined to it, so a file Url
    // made here starts with "/".
    if (absolute.empty()) {
        absolute = currentDirectory();
        isDirectory = true;
    } else if (absolute.front() != '/') {
        absolute = joinPath(currentDirectory(), absolute);
    }
    return makeFile(std::move(absolute), isDirectory);
}

std::optional<Url> Url::fromString(std::string_view text)
{
    // QUrl would accept a plain path as a relative URL, so text without a scheme is turned away
    // first.
    if (!hasScheme(text))
        return std::nullopt;
    const QUrl qurl = QUrl::fromEncoded(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                        QUrl::StrictMode);
    if (!qurl.isValid() || qurl.isRelative())
        return std::nullopt;
    if (qurl.isLocalFile()) {
        // The host "localhost" names this machine, as an empty host does. Another host is refused
        // because a file Url keeps only the path and would lose it.
        const QString host = qurl.host();
        if (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0)
            return std::nullopt;
        // Decode the escapes to bytes ourselves: a file name need not be UTF-8,
        // and a decoded QString would replace such bytes.
        const std::string path =
            QByteArray::fromPercentEncoding(qurl.path(QUrl::FullyEncoded).toLatin1()).toStdString();
        // A NUL byte would silently cut the path short in file-system calls.
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
            return std::nullopt;
        return makeFile(path, path.back() == '/');
    }
    return makeRemote(qurl.toEncoded().toStdString());
}

bool Url::hasDirectoryPath() const
{
    return isDirectory_;
}

std::string Url::scheme() const
{
    if (isFile_)
        return "file";
    if (text_.empty())
        return {};
    return toQUrl(text_).scheme().toLower().toStdString();
}

std::string Url::host() const
{
    if (isFile_ || text_.empty())
        return {};
    return toQUrl(text_).host().toStdString();
}

std::string Url::path() const
{
    if (isFile_)
        return text_;
    if (text_.empty())
        return {};
    // Remote paths are tidied too: "/a//b/" reads as "/a/b", and edits start from that form.
    return tidyPath(toQUrl(text_).path(QUrl::FullyDecoded).toStdString());
}

std::string Url::absoluteString() const
{
    if (!isFile_)
        return text_;
    std::string out = "file://" + percentEncodePath(text_);
    // Puts back the slash that tidyPath() removed: "/a b" flagged as a directory ends in
    // "/a%20b/". The root already has its slash.
    if (isDirectory_ && text_ != "/")
        out += '/';
    return out;
}

std::string Url::lastPathComponent() const
{
    return lastComponentOf(path());
}

std::string Url::pathExtension() const
{
    return extensionOf(lastPathComponent());
}

Url Url::withPath(const std::string& decodedPath, bool isDirectory) const
{
    if (isFile_)
        return makeFile(decodedPath, isDirectory);
    // Only the path is replaced below; the scheme, host and query stay.
    QUrl qurl = toQUrl(text_);
    std::string p = decodedPath;
    // makeRemote() takes no flag and judges by the last character, so the slash must be in the
    // path itself.
    if (isDirectory && (p.empty() || p.back() != '/'))
        p += '/';
    // DecodedMode takes "%" in the path as a plain character and escapes it, which matches the
    // decoded text that path() gives.
    qurl.setPath(QString::fromStdString(p), QUrl::DecodedMode);
    return makeRemote(qurl.toEncoded().toStdString());
}

Url Url::readingThrough(std::shared_ptr<const OpenedFile> file) const
{
    Url through = *this;
    // With no file, or on a remote Url, the result is a plain copy.
    if (isFile_ && file)
        through.opened_ = std::move(file);
    return through;
}

std::string Url::readingPath() const
{
    // Only the place to read from changes; path() and absoluteString() go on giving the Url's own
    // name.
    return opened_ ? opened_->readerPath() : path();
}

Url Url::deletingLastPathComponent() const
{
    if (isEmpty())
        return *this;
    const std::string p = path();
    if (p.empty() || p == "/")
        return *this;
    return withPath(parentOf(p), true);
}

Url Url::appendingPathComponent(std::string_view component) const
{
    const bool trailingSlash = !component.empty() && component.back() == '/';
    return appendingPathComponent(component, trailingSlash);
}

Url Url::appendingPathComponent(std::string_view component, bool isDirectory) const
{
    if (isEmpty())
        return *this;
    return withPath(joinPath(path(), component), isDirectory);
}

Url Url::deletingPathExtension() const
{
    const std::string ext = pathExtension();
    const std::string last = lastPathComponent();
    // "name." has an empty extension but still a dot to remove, unlike "name".
    if (ext.empty() && (last.empty() || last.back() != '.'))
        return *this;
    // ".hidden" and "." would lose their whole name (leaving the parent
    // directory), ".." would become "."; such names have nothing to remove.
    if (last.size() == ext.size() + 1 || last == "..")
        return *this;
    const std::string p = path();
    // path() ends in the name itself, without a slash, so cutting from the end is enough:
    // "/a/b.txt" has 8 characters, and 8 - 3 - 1 leaves the 4 of "/a/b".
    return withPath(p.substr(0, p.size() - ext.size() - 1), isDirectory_);
}

Url Url::appendingPathExtension(std::string_view extension) const
{
    const std::string p = path();
    // The root has no name to extend; "/" would otherwise turn into a file called ".txt" for the
    // extension "txt".
    if (extension.empty() || p.empty() || p == "/")
        return *this;
    return withPath(p + "." + std::string(extension), isDirectory_);
}

} // namespace platform
