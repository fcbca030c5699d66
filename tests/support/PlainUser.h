#pragma once

// The tests run as root on CI, and root reads a file whatever its permission
// bits say. While an ActingAsPlainUser lives, a process run by root has the
// real and effective user of a plain user (nobody), on every thread (the C
// library hands the change to each of them), so that the kernel checks a
// file's permissions for it as it does for a user: an opening of a file whose
// read permission was taken fails. The saved user stays root, which lets the
// destructor come back. A process not run by root is a plain user already.

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

class ActingAsPlainUser {
public:
    static constexpr uid_t nobody = 65534;

    ActingAsPlainUser()
    {
        if (::geteuid() != 0)
            return;
        if (::setresuid(nobody, nobody, 0) != 0) {
            failure_ = std::string("setresuid: ") + std::strerror(errno);
            return;
        }
        switched_ = true;
    }
    ~ActingAsPlainUser()
    {
        if (!switched_)
            return;
        (void)::setresuid(0, 0, 0);
        // Leaving root made the process undumpable (its /proc entries root's):
        // as it was for the rest of the run.
        (void)::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    }
    ActingAsPlainUser(const ActingAsPlainUser&) = delete;
    ActingAsPlainUser& operator=(const ActingAsPlainUser&) = delete;

    // Empty when the process acts as a plain user now.
    const std::string& failure() const { return failure_; }

private:
    bool switched_ = false;
    std::string failure_;
};

} // namespace testsupport
