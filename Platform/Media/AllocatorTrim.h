#pragma once

namespace platform::media {

// Decoded pictures are large blocks that come and go in bursts: a decoder's
// frame threads each keep several, and a reader or a scrub session let go
// frees them all at once. malloc keeps what is freed in its heaps (one per
// decoding thread) for reuse, resident: after a paused 4K reader was let go,
// some 400 MB stayed with the process unused. This gives the unused pages of
// every heap back to the system (the heaps stay, so later pictures still
// reuse their room, the pages coming back as they are written). It walks
// every heap, a few milliseconds: call it off the main thread, after a
// reader, a decoder or a picture cache was let go. Does nothing once the
// application is ending.
void returnFreedMemoryToSystem();

} // namespace platform::media
