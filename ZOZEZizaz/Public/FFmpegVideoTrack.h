#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Media/StreamFacts.h"
#include "ZOZEZizaz/Public/ColorRange.h"
#include "ZOZEZizaz/Public/FFmpegCodec.h"

namespace ZOZEZizaz {

// One video stream of a file on the FFmpeg route.
class FFmpegVideoTrack {
public:
    FFmpegVideoTrack(int index, FFmpegCodec codec, int width, int height, double frameRate,
                     std::optional<std::int64_t> bitRate, std::string pixelFormat, bool isHardwareDecodable,
                     std::optional<std::string> colorSpace, std::optional<std::string> colorPrimaries,
                     std::optional<std::string> colorTransfer, ColorRange colorRange,
                     std::optional<int> bitDepth = std::nullopt,
                     std::optional<platform::media::FieldOrder> fieldOrder = std::nullopt);

    int index() const { return index_; }
    const FFmpegCodec& codec() const { return codec_; }
    int width() const { return width_; }
    int height() const { return height_; }
    double frameRate() const { return frameRate_; }
    const std::optional<std::int64_t>& bitRate() const { return bitRate_; }
    // FFmpeg's pixel-format name ("yuv420p10le"); "unknown" when not known.
    const std::string& pixelFormat() const { return pixelFormat_; }
    bool isHardwareDecodable() const { return isHardwareDecodable_; }
    const std::optional<std::string>& colorSpace() const { return colorSpace_; }
    const std::optional<std::string>& colorPrimaries() const { return colorPrimaries_; }
    const std::optional<std::string>& colorTransfer() const { return colorTransfer_; }
    ColorRange colorRange() const { return colorRange_; }
    // Bits per component and scan as the stream states them; absent when it
    // does not.
    const std::optional<int>& bitDepth() const { return bitDepth_; }
    const std::optional<platform::media::FieldOrder>& fieldOrder() const { return fieldOrder_; }

    platform::Size size() const;
    // width / height; 0 for a zero height.
    double aspectRatio() const;
    // The shape of one stored pixel, width to height (1 when the file does
    // not say), and the aspect the picture is shown at: aspectRatio() widened
    // by it.
    double pixelAspectRatio() const { return pixelAspectRatio_; }
    void setPixelAspectRatio(double ratio) { pixelAspectRatio_ = ratio > 0 && ratio < 1e6 ? ratio : 1.0; }
    double displayAspectRatio() const { return aspectRatio() * pixelAspectRatio_; }
    // How the pictures are timed, beside their average rate frameRate():
    // the rate the stream says they are timed on (FFmpeg's r_frame_rate),
    // absent when it says none, and the shortest time between two pictures
    // found when the file was read through, invalid when not known.
    const std::optional<double>& realFrameRate() const { return realFrameRate_; }
    const platform::MediaTime& smallestPictureStep() const { return smallestPictureStep_; }
    void setPictureTiming(std::optional<double> realFrameRate, platform::MediaTime smallestPictureStep);
    // Units per second of the stream's time base (25 for 1/25, 30000 for
    // 1001/30000), as a descriptor's timescale counts them; absent when the
    // stream has none.
    const std::optional<std::int32_t>& timescale() const { return timescale_; }
    void setTimescale(std::optional<std::int32_t> timescale) { timescale_ = timescale > 0 ? timescale : std::nullopt; }
    // PQ ("smpte2084") or HLG ("arib-std-b67") transfer, matched exactly.
    bool isHDR() const;
    // A component of the pixel format is deeper than 8 bits, as FFmpeg's own
    // pixel-format description says; false for a name FFmpeg does not know.
    bool isHighBitDepth() const;
    // "4:2:0", "4:2:2" or "4:4:4" from the pixel format's chroma planes, by
    // the rule the platform route uses; absent for RGB, grey or an unknown
    // format.
    std::optional<std::string> chromaSubsampling() const;

    // "h264 1920x1080 @ 23.98fps".
    std::string description() const;

    friend bool operator==(const FFmpegVideoTrack&, const FFmpegVideoTrack&) = default;

private:
    int index_;
    FFmpegCodec codec_;
    int width_;
    int height_;
    double frameRate_;
    std::optional<std::int64_t> bitRate_;
    std::string pixelFormat_;
    bool isHardwareDecodable_;
    std::optional<std::string> colorSpace_;
    std::optional<std::string> colorPrimaries_;
    std::optional<std::string> colorTransfer_;
    ColorRange colorRange_;
    std::optional<int> bitDepth_;
    std::optional<platform::media::FieldOrder> fieldOrder_;
    double pixelAspectRatio_ = 1.0;
    std::optional<double> realFrameRate_;
    platform::MediaTime smallestPictureStep_ = platform::MediaTime::invalid;
    std::optional<std::int32_t> timescale_;
};

// Whether FFmpeg describes the named pixel format with a component deeper
// than 8 bits.
bool isHighBitDepthPixelFormat(std::string_view pixelFormatName);

} // namespace ZOZEZizaz

// Keyed, in field order; absent optionals are left out.
template <>
struct platform::coding::Coding<ZOZEZizaz::FFmpegVideoTrack> {
    static void encode(Encoder& e, const ZOZEZizaz::FFmpegVideoTrack& v);
    static ZOZEZizaz::FFmpegVideoTrack decode(Decoder& d);
};
