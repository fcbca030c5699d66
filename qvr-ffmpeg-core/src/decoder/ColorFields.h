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

// The enumerator the field holds when FFmpeg lists its number (its name
// table has a name for it), else `unspecified`. Numbers below the
// enumeration's count lie within its range, so the cast is defined.
template <class Enumeration>
Enumeration listed(const Enumeration& field, int count, const char* (*name)(Enumeration), Enumeration unspecified)
{
    const int n = storedNumber(field);
    if (n < 0 || n >= count || name(static_cast<Enumeration>(n)) == nullptr)
        return unspecified;
    return static_cast<Enumeration>(n);
}

inline AVColorPrimaries primaries(const AVColorPrimaries& field)
{
    return listed(field, AVCOL_PRI_NB, av_color_primaries_name, AVCOL_PRI_UNSPECIFIED);
}

inline AVColorTransferCharacteristic transfer(const AVColorTransferCharacteristic& field)
{
    return listed(field, AVCOL_TRC_NB, av_color_transfer_name, AVCOL_TRC_UNSPECIFIED);
}

inline AVColorSpace matrix(const AVColorSpace& field)
{
    return listed(field, AVCOL_SPC_NB, av_color_space_name, AVCOL_SPC_UNSPECIFIED);
}

inline AVColorRange range(const AVColorRange& field)
{
    return listed(field, AVCOL_RANGE_NB, av_color_range_name, AVCOL_RANGE_UNSPECIFIED);
}

} // namespace qvr_ffmpeg_core::decoder::color
