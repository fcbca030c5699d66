#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qvr_ffmpeg_core::decoder {

// Output pixel-format codes of the core.
enum : uint8_t { kPixelBGRA = 0, kPixelNV12 = 1, kPixelYUV420P = 2 };

// A file its caller holds open, read through a duplicate of the caller's
// descriptor that lives as long as the last context or worker that may read
// it: a rename or a deletion of the file's path, or a change of its
// permissions, changes nothing for them, since none opens a path to reach it.
class HeldFile {
public:
    // Nothing when the descriptor cannot be duplicated.
    static std::shared_ptr<const HeldFile> duplicate(int descriptor);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    // Read by position only (pread): its offset is shared with the caller's.
    int descriptor() const { return descriptor_; }

private:
    explicit HeldFile(int descriptor);
    int descriptor_;
};

// A decoder's configuration, copied from the C record at creation.
struct DecoderConfig {
    uint32_t l1Capacity = 30;
    uint32_t l2Capacity = 100;
    uint32_t l3Capacity = 500;
    uint32_t threadCount = 0;
    uint8_t outputPixelFormat = kPixelBGRA;
    bool preferHardwareDecoding = true;
    bool enablePrefetch = true;
    // The file the path names, held open by the caller; none: the path is
    // opened.
    std::shared_ptr<const HeldFile> heldFile;
};

} // namespace qvr_ffmpeg_core::decoder
