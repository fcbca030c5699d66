#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace qvr_ffmpeg_core::error {

// Every failure of the native core. Operations throw it; the C interface
// turns it into a result code and the calling thread's last-error text.
class Error : public std::exception {
public:
    enum class Kind : uint8_t {
        FileNotFound,
        InvalidFormat,
        CodecNotSupported,
        DecodeFailed,
        SeekFailed,
        Memory,
        InvalidHandle,
        NotPrepared,
        FFmpeg,
        Io,
        LockPoisoned,
        Channel,
        Unknown,
    };

    static Error fileNotFound(std::string path) { return Error(Kind::FileNotFound, std::move(path)); }
    static Error invalidFormat(std::string text) { return Error(Kind::InvalidFormat, std::move(text)); }
    static Error codecNotSupported(std::string text) { return Error(Kind::CodecNotSupported, std::move(text)); }
    static Error decodeFailed(std::string text) { return Error(Kind::DecodeFailed, std::move(text)); }
    static Error seekFailed(int64_t us) { Error e(Kind::SeekFailed, {}); e.number_ = us; return e; }
    static Error memory() { return Error(Kind::Memory, {}); }
    static Error invalidHandle() { return Error(Kind::InvalidHandle, {}); }
    static Error notPrepared() { return Error(Kind::NotPrepared, {}); }
    static Error ffmpeg(int32_t code, std::string message) {
        Error e(Kind::FFmpeg, std::move(message)); e.number_ = code; return e;
    }
    static Error io(std::string ioText) { return Error(Kind::Io, std::move(ioText)); }
    static Error lockPoisoned() { return Error(Kind::LockPoisoned, {}); }
    static Error channel(std::string text) { return Error(Kind::Channel, std::move(text)); }
    static Error unknown(std::string text) { return Error(Kind::Unknown, std::move(text)); }

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    int64_t number() const noexcept { return number_; }

    // The text that becomes the last error.
    std::string display() const;
    // Variant name and payload, for log lines.
    std::string debug() const;
    // The C result code: position + 1 for the first eight variants, else 99.
    uint32_t code() const noexcept;

    const char* what() const noexcept override;

private:
    Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    int64_t number_ = 0;
    mutable std::string what_;
};

// FFmpeg's text for an error number (av_strerror).
std::string ffmpegErrorText(int errnum);

// The calling thread's last error.
void setLastError(const std::string& text);
const char* lastError() noexcept;

// Stores the error's display text as the last error and returns its code.
uint32_t report(const Error& e);

} // namespace qvr_ffmpeg_core::error
