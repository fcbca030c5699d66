#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QImage>

#include "QVRMediaHolder/Core/MediaHolder.h"

#include "Platform/Foundation/Logger.h"

namespace LumivexFeature {

// The logger of still-image loading: "Lumivex", category "Image".
const platform::Logger& imageLogger();

// The largest decoded picture the still-image view accepts, in bytes of
// 32-bit pixels: Qt's own allocation limit for image readers, or 256 MiB
// when that limit is switched off. A file that claims more (a gigapixel
// header) is refused before anything is decoded.
std::int64_t stillImageByteLimit();

// Decodes the image file at `path`; nothing when it cannot be read or its
// claimed size is beyond the limit. Blocking file I/O: never on the main thread.
std::optional<QImage> readStillImage(const std::string& path);

// Loads the picture of a still-image item: resolves its locator, holds any
// security-scoped access only for the read, and logs each step under
// "Lumivex"/"Image". Blocking: never on the main thread.
std::optional<QImage> loadStillImage(const QVRMediaHolder::MediaHolder& holder);

} // namespace LumivexFeature
