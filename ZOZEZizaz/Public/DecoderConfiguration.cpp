/*
 * Supplies the ready-made decoder setups and the keyed coding of a setup. Each preset pairs the
 * cache preset of the same name with a thread count and pixel format. The cache part is coded as a
 * nested value by its own Coding specialisation.
 */
#include "ZOZEZizaz/Public/DecoderConfiguration.h"

namespace ZOZEZizaz {

const DecoderConfiguration& DecoderConfiguration::defaultConfig()
{
    // Calling the cache accessor builds that preset first if needed, so the result does not depend
    // on static initialisation order between source files. The cache configuration is then copied
    // in.
    static const DecoderConfiguration value(true, CacheConfiguration::defaultConfig(), 0, PixelFormat::bgra);
    return value;
}

const DecoderConfiguration& DecoderConfiguration::performance()
{
    static const DecoderConfiguration value(true, CacheConfiguration::performance(), 0, PixelFormat::bgra);
    return value;
}

const DecoderConfiguration& DecoderConfiguration::lowMemory()
{
    // Differs from the other presets in fixing the thread count and in choosing NV12, which takes
    // 1.5 bytes per pixel against 4 for BGRA.
    static const DecoderConfiguration value(true, CacheConfiguration::lowMemory(), 2, PixelFormat::nv12);
    return value;
}

const DecoderConfiguration& DecoderConfiguration::scrubbing()
{
    static const DecoderConfiguration value(true, CacheConfiguration::scrubbing(), 0, PixelFormat::bgra);
    return value;
}

} // namespace ZOZEZizaz

namespace platform::coding {

using ZOZEZizaz::CacheConfiguration;
using ZOZEZizaz::DecoderConfiguration;
using ZOZEZizaz::PixelFormat;

void Coding<DecoderConfiguration>::encode(Encoder& e, const DecoderConfiguration& v)
{
    auto c = e.keyed();
    c.encode("preferHardwareDecoding", v.preferHardwareDecoding());
    c.encode("cacheConfiguration", v.cacheConfiguration());
    c.encode("threadCount", v.threadCount());
    c.encode("outputPixelFormat", v.outputPixelFormat());
}

DecoderConfiguration Coding<DecoderConfiguration>::decode(Decoder& d)
{
    auto c = d.keyed();
    auto hardware = c.decode<bool>("preferHardwareDecoding");
    auto cache = c.decode<CacheConfiguration>("cacheConfiguration");
    auto threads = c.decode<std::int64_t>("threadCount");
    auto format = c.decode<PixelFormat>("outputPixelFormat");
    // No range is checked here: a negative thread count or cache capacity from the decoded form is
    // carried into the result.
    return DecoderConfiguration(hardware, cache, threads, format);
}

} // namespace platform::coding
