/*
 * Counts open accesses per URL text and in total, in one process-wide state behind a mutex. A
 * start asks the policy, or the file-URL rule when none is set, and counts only if granted; a stop
 * takes one count back. Access pairs the two, carrying the duty to stop in its granted flag.
 */
#include "Platform/Foundation/SecurityScope.h"

#include <map>
#include <mutex>
#include <string>

#include "Platform/Foundation/Logger.h"

namespace platform {

namespace {

struct ScopeState {
    std::mutex mutex;
    std::map<std::string, std::int64_t> open; // by absolute URL text
    std::int64_t total = 0;
    std::function<bool(const Url&)> policy;
};

ScopeState& state()
{
    static ScopeState* s = new ScopeState(); // used until the very end of the process
    return *s;
}

} // namespace

bool SecurityScope::startAccessing(const Url& url)
{
    std::function<bool(const Url&)> policy;
    {
        // The policy is copied out and called unlocked, since the mutex is not recursive and a
        // policy that called back into this class would deadlock.
        std::lock_guard lock(state().mutex);
        policy = state().policy;
    }
    const bool granted = policy ? policy(url) : url.isFileURL();
    if (!granted)
        return false;
    std::lock_guard lock(state().mutex);
    ++state().open[url.absoluteString()];
    ++state().total;
    return true;
}

void SecurityScope::stopAccessing(const Url& url)
{
    {
        std::lock_guard lock(state().mutex);
        auto it = state().open.find(url.absoluteString());
        if (it != state().open.end()) {
            // Two starts of one URL leave 2 here; the first stop makes it 1, the second erases the
            // entry, so a third counts as unmatched and leaves the total alone.
            if (--it->second == 0)
                state().open.erase(it);
            --state().total;
            return;
        }
    }
    static const Logger logger("Lumivex", "SecurityScope");
    logger.warning("Stop of security-scoped access without a matching start: %s", url.path());
}

std::int64_t SecurityScope::openAccessCount()
{
    std::lock_guard lock(state().mutex);
    return state().total;
}

void SecurityScope::setAccessPolicyForTesting(std::function<bool(const Url&)> policy)
{
    std::lock_guard lock(state().mutex);
    state().policy = std::move(policy);
}

// The start reads url_, not the moved-from parameter; this relies on url_ being declared before
// granted_.
SecurityScope::Access::Access(Url url)
    : url_(std::move(url))
    , granted_(SecurityScope::startAccessing(url_))
{
}

SecurityScope::Access::~Access() { release(); }

SecurityScope::Access::Access(Access&& other) noexcept
    : url_(std::move(other.url_))
    , granted_(other.granted_)
{
    other.granted_ = false;
}

SecurityScope::Access& SecurityScope::Access::operator=(Access&& other) noexcept
{
    if (this != &other) {
        // The access held so far must end while url_ still names it.
        release();
        url_ = std::move(other.url_);
        granted_ = other.granted_;
        other.granted_ = false;
    }
    return *this;
}

void SecurityScope::Access::release()
{
    if (granted_) {
        granted_ = false;
        SecurityScope::stopAccessing(url_);
    }
}

} // namespace platform
