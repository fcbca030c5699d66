/*
 * Turns times, time ranges and sizes into their stored form and back. Each encode and decode pair
 * must agree on names, integer widths and order, since data already stored is read by the same
 * rules.
 */
#include "Platform/Media/MediaCoding.h"

namespace platform::coding {

void Coding<platform::MediaTime>::encode(Encoder& e, const platform::MediaTime& v)
{
    auto c = e.keyed();
    c.encode("value", v.value);
    c.encode("timescale", v.timescale);
    c.encode("flags", v.flags);
    c.encode("epoch", v.epoch);
}

platform::MediaTime Coding<platform::MediaTime>::decode(Decoder& d)
{
    auto c = d.keyed();
    platform::MediaTime t;
    t.value = c.decode<std::int64_t>("value");
    t.timescale = c.decode<std::int32_t>("timescale");
    t.flags = c.decode<std::uint32_t>("flags");
    t.epoch = c.decode<std::int64_t>("epoch");
    return t;
}

void Coding<platform::MediaTimeRange>::encode(Encoder& e, const platform::MediaTimeRange& v)
{
    auto c = e.keyed();
    // Each end is a whole nested time with its own timescale, so start and duration need not share
    // one.
    c.encode("start", v.start);
    c.encode("duration", v.duration);
}

platform::MediaTimeRange Coding<platform::MediaTimeRange>::decode(Decoder& d)
{
    auto c = d.keyed();
    platform::MediaTimeRange r;
    r.start = c.decode<platform::MediaTime>("start");
    r.duration = c.decode<platform::MediaTime>("duration");
    return r;
}

void Coding<platform::Size>::encode(Encoder& e, const platform::Size& v)
{
    auto c = e.unkeyed();
    // No names are stored here: position alone tells width from height, so decode must read them
    // in this order.
    c.encode(v.width);
    c.encode(v.height);
}

platform::Size Coding<platform::Size>::decode(Decoder& d)
{
    auto c = d.unkeyed();
    platform::Size s;
    s.width = c.decode<double>();
    s.height = c.decode<double>();
    return s;
}

} // namespace platform::coding
