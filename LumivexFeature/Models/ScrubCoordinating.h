#pragma once

#include <functional>
#include <optional>

namespace LumivexFeature {

// What a window needs of a scrub driver with its own serial executor over one
// engine. Nothing in the
// player makes one; a window given one scrubs video through it instead of
// talking to its engine. Completions come back on the main thread.
class ScrubCoordinating {
public:
    using Completion = std::function<void()>;

    virtual ~ScrubCoordinating() = default;
    // When ready and showing video: remembers whether it was playing, pauses
    // its engine for scrubbing and marks itself scrubbing.
    virtual void beginScrub(Completion completion) = 0;
    // While scrubbing: records the time (clamped to the media) and shows its frame.
    virtual void updateScrub(double seconds, Completion completion) = 0;
    // Ends the scrub; resumes when asked, or with no value when it was playing.
    virtual void endScrub(std::optional<bool> resumePlayback, Completion completion) = 0;
};

} // namespace LumivexFeature
