#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class OpenedFile;

// A location: either a file path (a file URL) or an absolute URL text such as
// "https://host/a/b.mp4". A value type; equality compares the absolute text.
class Url {
public:
    // An empty URL (no location); isEmpty() is true.
    Url() = default;

    // A file URL for a file-system path. A relative path is resolved against the
    // current directory (the empty path names the current directory). A trailing
    // "/" marks a directory. "." and ".." components are kept as given.
    static Url fromFilePath(std::string_view path);
    static Url fromFilePath(std::string_view path, bool isDirectory);

    // Parses an absolute URL text ("scheme:..."). "file:" URLs become file URLs
    // with their percent-encoding decoded. Returns nullopt for relative or
    // malformed texts.
    static std::optional<Url> fromString(std::string_view text);

    bool isEmpty() const { return !isFile_ && text_.empty(); }
    bool isFileURL() const { return isFile_; }
    // True when the URL names a directory (its text ends in "/").
    bool hasDirectoryPath() const;

    // The scheme in lower case ("file", "https", ...); empty for an empty URL.
    std::string scheme() const;
    // Host of a non-file URL; empty when none.
    std::string host() const;

    // For a file URL the file-system path, without a trailing "/" (except "/");
    // for other URLs the percent-decoded path part.
    std::string path() const;
    // The URL as text: "file:///a/b%20c.mp4" for files (percent-encoded as
    // needed), the normalized text for other URLs.
    std::string absoluteString() const;

    // Last path component ("clip.mkv"); "/" for the root; empty when there is no path.
    std::string lastPathComponent() const;
    // The text after the last dot of the last path component; empty when it has
    // no dot.
    std::string pathExtension() const;

    Url deletingLastPathComponent() const;
    Url appendingPathComponent(std::string_view component) const;
    Url appendingPathComponent(std::string_view component, bool isDirectory) const;
    Url deletingPathExtension() const;
    Url appendingPathExtension(std::string_view extension) const;

    // The same file URL, read through `file` (the file it names, held open):
    // readers open readingPath(), which stays that file when it is renamed or
    // deleted; everything else (texts, components, equality) is the URL's. A
    // URL derived from it with another path names that path only. A URL that
    // is not a file URL, or no file, gives the URL unchanged.
    Url readingThrough(std::shared_ptr<const OpenedFile> file) const;
    const std::shared_ptr<const OpenedFile>& openedFile() const { return opened_; }
    // The path a reader opens: the held file's reader path, else path().
    std::string readingPath() const;

    friend bool operator==(const Url& a, const Url& b)
    {
        return a.isFile_ == b.isFile_ && a.isDirectory_ == b.isDirectory_ && a.text_ == b.text_;
    }

private:
    // Files: the absolute path without a trailing "/" (except "/").
    // Others: the encoded absolute URL text.
    std::string text_;
    bool isFile_ = false;
    bool isDirectory_ = false;
    std::shared_ptr<const OpenedFile> opened_;

    static Url makeFile(std::string path, bool isDirectory);
    static Url makeRemote(std::string encodedText);
    Url withPath(const std::string& decodedPath, bool isDirectory) const;
};

} // namespace platform
