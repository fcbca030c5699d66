#pragma once

namespace QVRMediaHolder {

// Whether an item's start timecode was read from the file, can only be
// inferred, or is not known at all.
enum class TimecodeAvailability { available, inferable, unavailable };

} // namespace QVRMediaHolder
