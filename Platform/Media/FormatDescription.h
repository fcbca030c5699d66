#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::media {

// A four-character code with the first character in the most significant byte
// ('avc1' is 0x61766331).
using FourCharCode = std::uint32_t;

// The format of a track's samples: its media subtype, the extensions
// dictionary (colour tags, timecode parameters, ...) and, for audio, the basic
// stream description. A plain value.
struct FormatDescription {
    class ExtensionValue;
    using Extensions = std::map<std::string, ExtensionValue, std::less<>>;

    // One value of the extensions dictionary: a text, a number (integer or
    // real), a Boolean or a nested dictionary.
    class ExtensionValue {
    public:
        ExtensionValue(std::string text)
            : value_(std::move(text))
        {
        }
        ExtensionValue(const char* text)
            : value_(std::string(text))
        {
        }
        ExtensionValue(std::int64_t number)
            : value_(number)
        {
        }
        ExtensionValue(int number)
            : value_(static_cast<std::int64_t>(number))
        {
        }
        ExtensionValue(double number)
            : value_(number)
        {
        }
        ExtensionValue(bool flag)
            : value_(flag)
        {
        }
        ExtensionValue(Extensions dictionary)
            : value_(std::make_shared<const Extensions>(std::move(dictionary)))
        {
        }

        // Typed access; nullptr when the value is of another kind.
        const std::string* asString() const { return std::get_if<std::string>(&value_); }
        const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&value_); }
        const double* asReal() const { return std::get_if<double>(&value_); }
        const bool* asBool() const { return std::get_if<bool>(&value_); }
        const Extensions* asDictionary() const
        {
            const auto* p = std::get_if<std::shared_ptr<const Extensions>>(&value_);
            return p ? p->get() : nullptr;
        }
        // An integer or a real as a double.
        std::optional<double> asNumber() const;

        friend bool operator==(const ExtensionValue& a, const ExtensionValue& b);

    private:
        std::variant<std::string, std::int64_t, double, bool, std::shared_ptr<const Extensions>> value_;
    };

    // The basic description of an audio stream.
    struct AudioBasicDescription {
        double sampleRate = 0;
        std::uint32_t channelCount = 0;
        FourCharCode formatID = 0;         // 'lpcm', 'aac ', ...
        std::uint32_t bitsPerChannel = 0;  // 0 for compressed formats
        std::uint32_t framesPerPacket = 0; // 1 for linear PCM, 0 when variable or unknown

        friend bool operator==(const AudioBasicDescription&, const AudioBasicDescription&) = default;
    };

    // What a software decoder needs to decode the samples this description
    // belongs to: the decoder's own identifiers and the codec's private
    // setup bytes. Filled by the media framework from the file; compared by
    // value, so two readers of one track give equal descriptions.
    struct CodecConfiguration {
        int codecID = 0;              // the decoding library's codec identifier
        std::uint32_t codecTag = 0;   // as stored (first character in the least significant byte)
        std::vector<std::uint8_t> extraData;
        int format = -1;              // pixel or sample format of the decoding library, -1 when unknown
        int width = 0;
        int height = 0;
        int sampleAspectNumerator = 0;
        int sampleAspectDenominator = 1;
        int sampleRate = 0;
        int channelCount = 0;
        std::uint64_t channelMask = 0;  // speaker positions, 0 when unspecified
        int bitsPerCodedSample = 0;
        int bitsPerRawSample = 0;
        int blockAlign = 0;
        int frameSize = 0;
        int initialPadding = 0;
        int profile = -99;
        int level = -99;
        std::int64_t bitRate = 0;
        int colorRange = 0;
        int colorPrimaries = 2;
        int colorTransfer = 2;
        int colorSpace = 2;
        int chromaLocation = 0;
        int fieldOrder = 0;

        friend bool operator==(const CodecConfiguration&, const CodecConfiguration&) = default;
    };

    // Pixel dimensions of a video description.
    struct Dimensions {
        std::int32_t width = 0;
        std::int32_t height = 0;

        friend bool operator==(const Dimensions&, const Dimensions&) = default;
    };

    // Media types of a description, most significant character first.
    static constexpr FourCharCode mediaTypeVideo = 0x76696465;     // 'vide'
    static constexpr FourCharCode mediaTypeAudio = 0x736F756E;     // 'soun'
    static constexpr FourCharCode mediaTypeTimeCode = 0x746D6364;  // 'tmcd'
    static constexpr FourCharCode mediaTypeText = 0x74657874;      // 'text'
    static constexpr FourCharCode mediaTypeMetadata = 0x6D657461;  // 'meta'

    FourCharCode mediaSubType = 0;
    std::optional<Extensions> extensions;
    std::optional<AudioBasicDescription> audioBasicDescription;
    FourCharCode mediaType = 0;
    Dimensions dimensions;
    std::optional<CodecConfiguration> codecConfiguration;

    // The extension under `key`; nullptr when there are no extensions or no
    // such key.
    const ExtensionValue* extension(std::string_view key) const;
    // The media subtype as text (see fourCCString).
    std::string mediaSubTypeString() const { return fourCCString(mediaSubType); }

    // The code's four bytes, most significant first, decoded as UTF-8 with
    // every ill-formed sequence replaced by U+FFFD. Blanks and NULs are kept.
    static std::string fourCCString(FourCharCode code);
    // The code of a four-character ASCII text ('avc1' from "avc1"); the
    // missing bytes of a shorter text are blanks, extra characters are ignored.
    static constexpr FourCharCode fourCC(std::string_view text)
    {
        FourCharCode code = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
            code = (code << 8) | c;
        }
        return code;
    }

    friend bool operator==(const FormatDescription&, const FormatDescription&) = default;
};

} // namespace platform::media
