#pragma once

#include <cstdint>
#include <functional>

#include "Platform/Foundation/Url.h"

namespace platform {

// Start/stop discipline for access to files reached through bookmarks. There
// is no sandbox on this platform: access to a file URL is granted, to any
// other URL refused. A process-wide counter of open accesses lets tests check
// that every start is matched by a stop.
class SecurityScope {
public:
    // True when access was granted; each granted start must be matched by one
    // stopAccessing() of the same URL.
    static bool startAccessing(const Url& url);
    // Ends one access to `url`; a stop without a matching start is ignored.
    static void stopAccessing(const Url& url);
    // Accesses started and not yet stopped, over the whole process.
    static std::int64_t openAccessCount();

    // Replaces the grant rule (file URLs only) so tests can make access fail;
    // an empty function restores the default.
    static void setAccessPolicyForTesting(std::function<bool(const Url&)> policy);

    // Holds one access for its lifetime.
    class Access {
    public:
        explicit Access(Url url);
        ~Access();
        Access(Access&& other) noexcept;
        Access& operator=(Access&& other) noexcept;
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

        bool granted() const { return granted_; }
        const Url& url() const { return url_; }
        // Ends the access now (once).
        void release();

    private:
        Url url_;
        bool granted_ = false;
    };
};

} // namespace platform
