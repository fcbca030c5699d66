#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Url.h"

namespace platform {

// Bookmark data: bytes that find a file again later.
//
// Layout (version 1; integers little-endian):
//   12 bytes  discriminator: the first 12 bytes of SHA-256 over the canonical
//             path, device and inode (so the first 16 base64 characters of a
//             bookmark tell files apart)
//    8 bytes  magic "LVXBMK01"
//    4 bytes  path length, then the canonical path (UTF-8, no terminator)
//    8 bytes  device, 8 bytes inode
//    8 bytes  modification time seconds, 8 bytes nanoseconds
//
// There is no sandbox here; the bookmark only remembers which file it was
// made for. Access discipline is kept by SecurityScope.
class Bookmark {
public:
    struct Resolved {
        Url url;
        // The path now names another file (another device or inode).
        bool isStale = false;
    };

    // Bookmark data for an existing file. Throws PlatformError: for a URL that
    // is not a file URL (NSCocoaErrorDomain 262, unsupported scheme), and for
    // a file that cannot be reached (the errno mapping: a missing file gives
    // NSCocoaErrorDomain 260).
    static Data create(const Url& fileUrl);

    // Finds the file again. Throws PlatformError: for bytes that are not a
    // bookmark (NSCocoaErrorDomain 259, corrupt data) and for a file that is
    // gone (NSCocoaErrorDomain 260). A path that now names another file
    // resolves with isStale set.
    static Resolved resolve(const Data& bookmark);

    // The file the bookmark was made for, read from its bytes alone: the file
    // is not looked at (it may sit on a mount that never answers). Throws
    // PlatformError for bytes that are not a bookmark (NSCocoaErrorDomain
    // 259, corrupt data).
    static Url storedUrl(const Data& bookmark);
};

} // namespace platform
