#pragma once

// The tests run as root on CI, and root reads a file whatever its permission
// bits say. While an ActingAsPlainUser lives, a process run by root has the
// real and effective user of a plain user (nobody), on every thread (the C
// library hands the change to each of them), so that the kernel checks a
// file's permissions for it as it does for a user: an opening of a file whose
// read permission was taken fails. The saved user stays root, which lets the
// destructor come back. A process not run by root is a plain user already.

#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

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

// Programs and files that a test runs or reads as another user (`user`),
// placed where that user reaches them. The build tree may sit in a folder
// closed to others (a clone in root's home, mode 0700), where that user can
// neither run a program nor read a file, however open the file itself is:
// each is placed by its name in a fresh folder of the temporary directory,
// open to all, as a second link to the same file where its own permissions
// let others run or read it, else as a copy that does. A program that finds
// others by its own location (the player's launcher) finds them when they
// are placed too. The folder goes with this. Whether the user reaches each
// is asked of the system itself, as that user.
class PlacedForUser {
public:
    explicit PlacedForUser(uid_t user)
        : user_(user)
    {
        std::error_code error;
        const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
        if (error) {
            failure_ = "no temporary directory: " + error.message();
            return;
        }
        std::string pattern = (temporary / "lumivex-placed-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            failure_ = "no folder in " + temporary.string() + ": " + std::strerror(errno);
            return;
        }
        folder_ = pattern;
        ::chmod(folder_.c_str(), 0755);
    }
    ~PlacedForUser()
    {
        if (folder_.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    PlacedForUser(const PlacedForUser&) = delete;
    PlacedForUser& operator=(const PlacedForUser&) = delete;

    // Places the program or file at `path`; the place it has now, or empty
    // when it has none the user reaches (see failure()).
    std::string place(const std::string& path, bool program)
    {
        if (!failure_.empty())
            return {};
        const std::filesystem::path from(path);
        const std::string to = (std::filesystem::path(folder_) / from.filename()).string();
        const mode_t needed = program ? (S_IXOTH | S_IROTH) : S_IROTH;
        struct stat linked {};
        const bool asItIs = ::link(path.c_str(), to.c_str()) == 0;
        if (!asItIs || ::stat(to.c_str(), &linked) != 0 || (linked.st_mode & needed) != needed) {
            if (asItIs)
                ::unlink(to.c_str());
            std::error_code error;
            std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
            if (error) {
                failure_ = "cannot place " + path + " in " + folder_ + ": " + error.message();
                return {};
            }
            ::chmod(to.c_str(), program ? 0755 : 0644);
        }
        if (!reaches(to, program ? X_OK : R_OK)) {
            failure_ = "user " + std::to_string(user_) + " does not reach " + to;
            return {};
        }
        return to;
    }

    // Why something could not be placed; empty while everything was.
    const std::string& failure() const { return failure_; }

private:
    // Whether the user may run (X_OK) or read (R_OK) `path`, as the system
    // answers that user. Run by root; a plain user is the user already.
    bool reaches(const std::string& path, int how) const
    {
        if (::geteuid() != 0)
            return ::access(path.c_str(), how) == 0;
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(user_) != 0 || ::setuid(user_) != 0)
                ::_exit(2);
            ::_exit(::access(path.c_str(), how) == 0 ? 0 : 1);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    uid_t user_;
    std::string folder_;
    std::string failure_;
};

} // namespace testsupport
