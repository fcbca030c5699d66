#include "Platform/Foundation/UUID.h"

#include <uuid/uuid.h>

#include <cctype>
#include <string>

namespace platform {

UUID::UUID()
{
    uuid_t id;
    uuid_generate_random(id);
    for (std::size_t i = 0; i < bytes_.size(); ++i)
        bytes_[i] = id[i];
}

std::optional<UUID> UUID::fromString(std::string_view text)
{
    // uuid_parse accepts exactly 36 characters in 8-4-4-4-12 form; check the
    // length first because it reads a C string.
    if (text.size() != 36)
        return std::nullopt;
    const std::string copy(text);
    uuid_t id;
    if (uuid_parse(copy.c_str(), id) != 0)
        return std::nullopt;
    Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = id[i];
    return UUID(bytes);
}

std::string UUID::uuidString() const
{
    uuid_t id;
    for (std::size_t i = 0; i < bytes_.size(); ++i)
        id[i] = bytes_[i];
    char text[37];
    uuid_unparse_upper(id, text);
    return std::string(text, 36);
}

} // namespace platform
