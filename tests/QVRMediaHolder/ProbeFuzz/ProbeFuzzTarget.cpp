// One fuzz input through the media probes: the first byte picks the file
// name extension (and with it the probe), the rest is the file. Every input
// must end in a descriptor or a thrown error, never in a crash, a hang or a
// sanitizer report.
#include "ProbeFuzzTarget.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Foundation/Url.h"
#include "QVRMediaHolder/Core/MediaLocator.h"
#include "QVRMediaHolder/Services/AVFoundationMediaProbe.h"
#include "QVRMediaHolder/Services/ImageMediaProbe.h"

namespace probefuzz {

namespace {

constexpr std::array<const char*, 16> kExtensions {"mov", "mp4", "m4a", "mp3", "wav", "aiff", "caf", "ts",
                                                   "png", "jpg", "gif", "tiff", "heic", "webp", "bmp", "ico"};

std::string scratchPath(const char* extension)
{
    static const std::string folder = [] {
        auto dir = std::filesystem::temp_directory_path() / ("lumivex-probe-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        return dir.string();
    }();
    return folder + "/input." + extension;
}

} // namespace

std::size_t extensionCount()
{
    return kExtensions.size();
}

void probeBytes(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return;
    }
    const std::size_t which = data[0] % kExtensions.size();
    const std::string path = scratchPath(kExtensions[which]);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    const auto locator = QVRMediaHolder::MediaLocator::filePath(path);
    try {
        if (which >= 8) {
            QVRMediaHolder::ImageMediaProbe().probe(locator);
        } else {
            QVRMediaHolder::AVFoundationMediaProbe().probeExtended(locator);
        }
    } catch (const std::exception&) {
        // A clear error is a fine answer to a damaged file.
    }
    std::remove(path.c_str());
}

} // namespace probefuzz

#ifdef LUMIVEX_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    probefuzz::probeBytes(data, size);
    return 0;
}
#endif
