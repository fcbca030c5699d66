#pragma once

// Fixtures shared by the cache tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/PropertyListCoder.h"
#include "Platform/Foundation/UUID.h"
#include "QVRMediaHolder/Cache/MediaCache.h"
#include "QVRMediaHolder/Core/AnalysisData/PeakData.h"
#include "QVRMediaHolder/Core/AnalysisData/WaveformData.h"
#include "QVRMediaHolder/Core/MediaID.h"

namespace cachetest {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "qvrcache-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Names of the items directly in a folder (hidden ones included).
inline std::set<std::string> listFolder(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

inline void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An identity with a fixed UUID whose last byte is `n`.
inline QVRMediaHolder::MediaID fixedID(std::uint8_t n, std::optional<std::string> contentHash = std::nullopt,
                                       std::optional<std::string> bookmarkHash = std::nullopt)
{
    platform::UUID::Bytes bytes{};
    bytes[15] = n;
    return QVRMediaHolder::MediaID(platform::UUID(bytes), std::move(contentHash), std::move(bookmarkHash));
}

inline QVRMediaHolder::WaveformData waveform(std::size_t buckets, float level = 0.5f)
{
    return QVRMediaHolder::WaveformData(20, std::vector<float>(buckets, -level), std::vector<float>(buckets, level), 2,
                                        platform::Date(1000));
}

inline QVRMediaHolder::PeakData peak(std::size_t windows, float level = 0.25f)
{
    return QVRMediaHolder::PeakData(1024, std::vector<float>(windows, level), platform::Date(1000));
}

// A text whose binary property list is exactly `bytes` long (the format's
// own overhead makes anything under 42 bytes impossible).
inline std::string textOfEncodedSize(std::size_t bytes)
{
    for (std::size_t length = 0; length <= bytes; ++length) {
        std::string text(length, 'x');
        if (platform::coding::PropertyListEncoder().encode(text).size() == bytes)
            return text;
    }
    ADD_FAILURE() << "no text encodes to " << bytes << " bytes";
    return {};
}

} // namespace cachetest
