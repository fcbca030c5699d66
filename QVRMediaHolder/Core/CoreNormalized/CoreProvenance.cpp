/*
 * Supplies the shared source constants and turns a source with its optional confidence into text,
 * a hash or coded form.
 */
#include "QVRMediaHolder/Core/CoreNormalized/CoreProvenance.h"

#include "Platform/Foundation/Format.h"

namespace QVRMediaHolder {

const CoreProvenance& CoreProvenance::avfoundation()
{
    // Built once on the first call, even with concurrent callers; later calls return a reference
    // to the same object.
    static const CoreProvenance value("avfoundation");
    return value;
}

const CoreProvenance& CoreProvenance::ffprobe()
{
    static const CoreProvenance value("ffprobe");
    return value;
}

const CoreProvenance& CoreProvenance::unknown()
{
    static const CoreProvenance value("unknown");
    return value;
}

std::string CoreProvenance::description() const
{
    if (!confidence_)
        return source_;
    // Two decimals are for display only: 0.951 and 0.949 both print as 0.95 yet compare unequal.
    return source_ + " (conf: " + platform::format("%.2f", *confidence_) + ")";
}

void CoreProvenance::hash(Hasher& hasher) const
{
    // Feeds the same two fields that equality compares. A field added to the class must not make
    // equal objects hash differently.
    hasher.combine(std::string_view(source_));
    hasher.combine(confidence_);
}

std::size_t CoreProvenance::hashValue() const
{
    Hasher hasher;
    hash(hasher);
    return hasher.finalize();
}

} // namespace QVRMediaHolder

namespace platform::coding {

using QVRMediaHolder::CoreProvenance;

void Coding<CoreProvenance>::encode(Encoder& e, const CoreProvenance& v)
{
    auto c = e.keyed();
    c.encode("source", v.source());
    c.encodeIfPresent("confidence", v.confidence());
}

CoreProvenance Coding<CoreProvenance>::decode(Decoder& d)
{
    auto c = d.keyed();
    auto source = c.decode<std::string>("source");
    auto confidence = c.decodeIfPresent<double>("confidence");
    return CoreProvenance(std::move(source), confidence);
}

} // namespace platform::coding
