/*
 * Writes and reads a user's annotations as a keyed container, with the markers flattened into one
 * list. Decoding fills the target field by field, so a failure part-way leaves it partly
 * overwritten.
 */
#include "QVRMediaHolder/Core/UserAnnotations.h"

#include <cmath>

namespace QVRMediaHolder {

void encode(platform::coding::Encoder& encoder, const UserAnnotations& value)
{
    auto c = encoder.keyed();
    c.encode("tags", value.tags);
    c.encodeIfPresent("notes", value.notes);
    auto markers = c.nestedUnkeyed("markers");
    // The map iterates by ascending time, so markers {3: "b", 1.5: "a"} are written as 1.5, "a",
    // 3, "b".
    for (const auto& [time, label] : value.markers) {
        markers.encode(time);
        markers.encode(label);
    }
    c.encodeIfPresent("inPoint", value.inPoint);
    c.encodeIfPresent("outPoint", value.outPoint);
    c.encodeIfPresent("rating", value.rating);
}

void decode(platform::coding::Decoder& decoder, UserAnnotations& value)
{
    auto c = decoder.keyed();
    c.decode("tags", value.tags);
    c.decodeIfPresent("notes", value.notes);
    {
        auto markers = c.nestedUnkeyed("markers");
        // Checked before the loop, which reads two elements per pass and would otherwise run out
        // after a last time without a label.
        if (markers.count() % 2 != 0)
            c.decoderFor("markers").throwDataCorrupted("Expected collection of key-value pairs; encountered odd-length array instead.");
        value.markers.clear();
        while (!markers.isAtEnd()) {
            // Taken before the time is read, so that the error below refers to the time's element
            // and not to the label after it.
            const auto timeDecoder = markers.nextDecoder();
            const double time = markers.decode<double>();
            // A time that is not a number names no marker and cannot be a map key.
            if (std::isnan(time))
                timeDecoder.throwDataCorrupted("Marker time is not a number.");
            std::string label = markers.decode<std::string>();
            // Stores -0 as plain 0. When a time repeats, the later label wins: 1, "a", 1, "b"
            // leaves just "b" at 1.
            value.markers.insert_or_assign(time == 0.0 ? 0.0 : time, std::move(label));
        }
    }
    c.decodeIfPresent("inPoint", value.inPoint);
    c.decodeIfPresent("outPoint", value.outPoint);
    c.decodeIfPresent("rating", value.rating);
}

} // namespace QVRMediaHolder
