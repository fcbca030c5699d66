// A mount that never answers, as a network share does once its server has
// gone (NFS, SMB, sshfs): a FUSE mount whose daemon never replies. Every look
// at a path under it (stat, open, a folder listing) waits in the kernel for
// good; only a fatal signal ends the wait.
//
// The mount lives in a mount namespace of the player's own, made as the
// player starts (QProcess's child modifier, between fork and exec), so nothing
// else on the machine ever sees it, and it is gone with the player. The
// player itself holds the FUSE device without reading it: the daemon that
// never replies. As root the namespace is a plain one; otherwise it comes
// with a user namespace of its own.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace deadmount {

// Between fork and exec: system calls only, no allocation.
inline bool writeFile(const char* path, const char* text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto length = static_cast<ssize_t>(std::strlen(text));
    const bool written = ::write(fd, text, static_cast<size_t>(length)) == length;
    ::close(fd);
    return written;
}

// A mount namespace of this process's own, whose mounts reach no other.
inline bool enterPrivateNamespace()
{
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return false;
    } else {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        char map[64];
        std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(uid));
        if (!writeFile("/proc/self/uid_map", map) || !writeFile("/proc/self/setgroups", "deny"))
            return false;
        std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(gid));
        if (!writeFile("/proc/self/gid_map", map))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Mounts a FUSE file system at `at` whose daemon is this process, which never
// reads the device: the kernel's first request (its greeting) is never
// answered, so every request after it waits. The device stays open across
// exec, or the connection would end and the waits with it.
inline bool mountNeverAnswering(const char* at)
{
    const int fd = ::open("/dev/fuse", O_RDWR);
    if (fd < 0)
        return false;
    char options[96];
    std::snprintf(options, sizeof options, "fd=%d,rootmode=40000,user_id=0,group_id=0", fd);
    return ::mount("lumivex-dead", at, "fuse.lumivex-dead", MS_NOSUID | MS_NODEV, options) == 0;
}

} // namespace deadmount

// The exit status of a child whose mount failed.
constexpr int kNoDeadMount = 77;

// Whether a mount that never answers can be made here (a FUSE device, and
// the right to make a mount namespace). Tries it in a child of its own, which
// touches nothing under the mount.
inline bool deadMountPossible(const std::string& at)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
        ::_exit(deadmount::enterPrivateNamespace() && deadmount::mountNeverAnswering(at.c_str()) ? 0 : 1);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// For a QProcess's child modifier: the process (the player about to be
// started) gets a mount namespace of its own and, when `at` is given, the
// mount there; it ends with kNoDeadMount should either fail. `at` must stay
// valid until the child is started.
inline void enterNamespaceWithDeadMount(const char* at)
{
    if (!deadmount::enterPrivateNamespace() || (at != nullptr && !deadmount::mountNeverAnswering(at)))
        ::_exit(kNoDeadMount);
}

// The mount made later in the running `pid`'s namespace (made by
// enterNamespaceWithDeadMount(nullptr)), as a share that goes away while the
// player runs: a child of this process enters that namespace, mounts, and
// stays, holding the device without reading it, until it is killed. Its
// process id, or -1 when the mount could not be made.
inline pid_t mountNeverAnsweringIn(pid_t pid, const std::string& at)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const std::string nsPath = "/proc/" + std::to_string(pid) + "/ns/mnt";
    const std::string userPath = "/proc/" + std::to_string(pid) + "/ns/user";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return -1;
    }
    if (child == 0) {
        ::close(ready[0]);
        if (::geteuid() != 0) {
            const int user = ::open(userPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (user < 0 || ::setns(user, CLONE_NEWUSER) != 0)
                ::_exit(1);
        }
        const int ns = ::open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNS) != 0 || !deadmount::mountNeverAnswering(at.c_str()))
            ::_exit(1);
        const char ok = 1;
        (void)::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    ssize_t got = 0;
    while ((got = ::read(ready[0], &ok, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (got != 1) {
        int status = 0;
        ::waitpid(child, &status, 0);
        return -1;
    }
    return child;
}

} // namespace testsupport
