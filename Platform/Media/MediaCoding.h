#pragma once

// Coded forms of the platform's time and geometry values, shared by every
// record that stores them:
//   MediaTime       keyed: "value" (int64), "timescale" (int32), "flags"
//                   (uint32, raw bits), "epoch" (int64); all required
//   MediaTimeRange  keyed: "start", "duration" (times); both required
//   Size            unkeyed pair [width, height] of doubles
// A time is read back exactly as written, without validation: flags 0 (an
// invalid time) or any other bit pattern survive a round trip.

#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/MediaTime.h"

template <>
struct platform::coding::Coding<platform::MediaTime> {
    static void encode(Encoder& e, const platform::MediaTime& v);
    static platform::MediaTime decode(Decoder& d);
};

template <>
struct platform::coding::Coding<platform::MediaTimeRange> {
    static void encode(Encoder& e, const platform::MediaTimeRange& v);
    static platform::MediaTimeRange decode(Decoder& d);
};

template <>
struct platform::coding::Coding<platform::Size> {
    static void encode(Encoder& e, const platform::Size& v);
    static platform::Size decode(Decoder& d);
};
