#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The uniform type identifier of a file-name extension ("mp4" →
// "public.mpeg-4"), matched without regard to case; nothing for an extension
// the table does not know. This stands in for the type the platform's file
// system reports for a file.
std::optional<std::string> contentTypeForExtension(std::string_view extension);

} // namespace platform
