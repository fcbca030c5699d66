#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include <QImage>

#include "QVRMediaHolder/Core/MediaHolder.h"

#include "Platform/Foundation/Logger.h"

namespace LumivexFeature {

// The logger of still-image loading: "Lumivex", category "Image".
const platform::Logger& imageLogger();

// The largest decoded picture the still-image view accepts, in bytes of
// 32-bit pixels: QVRMediaHolder::maxStillImageBytes, the limit the image probe
// applies when a file is opened. A file that claims more (a gigapixel header)
// is refused before anything is decoded.
std::int64_t stillImageByteLimit();

// Pictures larger than this on their longer side are reduced, on the worker
// thread, to this size for display, so the main thread never rescales a huge
// picture when the window is drawn or resized.
inline constexpr int stillImageDisplayMaxSide = 4096;

// Raises Qt's process-wide image allocation limit to ours when it is lower.
// Main thread, before still images are read (the still-image view does it).
void prepareStillImageReading();

// Decodes the image file at `path` as what its content is, whatever its
// extension says; nothing when it is no picture this platform reads, when it
// cannot be read, or when what its decode would take is beyond the limit.
// With `maxSide` above 0 a larger picture is decoded straight at that size
// on its longer side where the format allows it (JPEG decodes at a fraction
// of the cost). Once `stop` is requested the read ends as soon as the
// format's reader allows (between tiles or blocks of rows) and gives nothing;
// `progress`, when set, is called on the reading threads as each further
// piece of the file is read. Blocking file I/O: never on the main thread.
std::optional<QImage> readStillImage(const std::string& path, int maxSide = 0, std::stop_token stop = {},
                                     const std::function<void()>& progress = {});

// Loads the picture of a still-image item: resolves its locator, holds any
// security-scoped access only for the read, and logs each step under
// "Lumivex"/"Image". The result is reduced to the display size limit.
// A load whose `stop` is requested ends early with nothing.
// Blocking: never on the main thread.
std::optional<QImage> loadStillImage(const QVRMediaHolder::MediaHolder& holder, std::stop_token stop = {});

} // namespace LumivexFeature
