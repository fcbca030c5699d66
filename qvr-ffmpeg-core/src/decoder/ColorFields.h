#pragma once

// FFmpeg's colour fields are enumerations, but demuxers copy whatever number a
// file states into them (a Matroska or QuickTime colour box may say 58), and
// loading a number the enumeration does not list through its type is
// undefined. These read the stored number as a plain integer and give the
// enumerator it names, or "unspecified" for a number FFmpeg does not know.

#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

namespace qvr_ffmpeg_core::decoder::color {

template <class Enumeration>
int storedNumber(const Enumeration& field)
{
    static_assert(sizeof(Enumeration) == sizeof(int));
    int number;
    std::memcpy(&number, &field, sizeof number);
    return number;
}

// Numbers below each enumeration's count lie within its range, so the casts
// are defined; FFmpeg's name table tells the listed ones from the gaps.
inline AVColorPrimaries primaries(const AVColorPrimaries& field)
{
    const int n = storedNumber(field);
    if (n < 0 || n >= AVCOL_PRI_NB || av_color_primaries_name(static_cast<AVColorPrimaries>(n)) == nullptr)
        return AVCOL_PRI_UNSPECIFIED;
    return static_cast<AVColorPrimaries>(n);
}

inline AVColorTransferCharacteristic transfer(const AVColorTransferCharacteristic& field)
{
    const int n = storedNumber(field);
    if (n < 0 || n >= AVCOL_TRC_NB
        || av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(n)) == nullptr)
        return AVCOL_TRC_UNSPECIFIED;
    return static_cast<AVColorTransferCharacteristic>(n);
}

inline AVColorSpace matrix(const AVColorSpace& field)
{
    const int n = storedNumber(field);
    if (n < 0 || n >= AVCOL_SPC_NB || av_color_space_name(static_cast<AVColorSpace>(n)) == nullptr)
        return AVCOL_SPC_UNSPECIFIED;
    return static_cast<AVColorSpace>(n);
}

inline AVColorRange range(const AVColorRange& field)
{
    const int n = storedNumber(field);
    return n > AVCOL_RANGE_UNSPECIFIED && n < AVCOL_RANGE_NB ? static_cast<AVColorRange>(n) : AVCOL_RANGE_UNSPECIFIED;
}

} // namespace qvr_ffmpeg_core::decoder::color
