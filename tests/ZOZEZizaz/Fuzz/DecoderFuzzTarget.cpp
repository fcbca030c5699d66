// One fuzz input through the decoder wrapper's whole road: open, prepare
// (media information and keyframe index), pictures, audio, a seek and a
// picture at a time. Every input must end in results or thrown errors, never
// in a crash, a hang or a sanitizer report.
#include "DecoderFuzzTarget.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "ZOZEZizaz/Public/FFmpegDecoder.h"

namespace decoderfuzz {

namespace {

constexpr std::array<const char*, 12> kExtensions {"mkv", "webm", "avi", "ts", "mpg", "mxf",
                                                   "flv", "wmv", "mp4", "mov", "m2ts", "asf"};

std::string scratchPath(const char* extension)
{
    static const std::string folder = [] {
        auto dir = std::filesystem::temp_directory_path() / ("lumivex-decoder-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        return dir.string();
    }();
    return folder + "/input." + extension;
}

// A refused step does not end the session: the later ones still run.
template <class Step>
void attempt(Step step)
{
    try {
        step();
    } catch (const std::exception&) {
    }
}

void decodeFile(const std::string& path)
{
    ZOZEZizaz::FFmpegDecoder decoder {platform::Url::fromFilePath(path)};
    decoder.prepare();
    decoder.startDecoding();
    attempt([&] {
        for (int i = 0; i < 6 && decoder.getNextFrame(); ++i) {
        }
    });
    attempt([&] {
        for (int i = 0; i < 6 && decoder.getNextAudioFrame(); ++i) {
        }
    });
    const double duration = decoder.mediaInfo() ? decoder.mediaInfo()->duration() : 0.0;
    attempt([&] { decoder.seek(duration / 2); });
    attempt([&] { decoder.getNextFrame(); });
    attempt([&] { decoder.getFrame(duration / 3, 0.1); });
    attempt([&] { decoder.primeAudioAfterSeek(); });
    attempt([&] { decoder.getNextAudioFrame(); });
    decoder.stopDecoding();
}

} // namespace

void decodeBytes(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    // The native core's per-picture log lines would drown the fuzzer's own.
    ::setenv("NATIVE_CORE_LOG", "error", 0);
    const std::string path = scratchPath(kExtensions[data[0] % kExtensions.size()]);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    try {
        decodeFile(path);
    } catch (const std::exception&) {
        // A clear error is a fine answer to a damaged file.
    }
    std::remove(path.c_str());
}

} // namespace decoderfuzz

#ifdef LUMIVEX_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    decoderfuzz::decodeBytes(data, size);
    return 0;
}
#endif
