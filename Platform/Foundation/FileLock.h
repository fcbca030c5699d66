#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace platform {

// A lock between the processes (and the threads) of this user, on a file of
// its own, such as the settings' update lock beside the settings file.
//
// The holder holds an exclusive flock(2) on the file at the path. The kernel
// keeps that for a holder that is stopped or slow, and lets it go when the
// holder's process ends, however it ends and in whatever PID namespace or
// container it runs. So whether a lock is live is told by the kernel, never
// by what the file says: a file at the path that no process holds so (one
// left by a holder that died, an empty or damaged one, a link to elsewhere,
// something other than a file, a file of another user) is no live lock of
// this user, and is taken over. A file of this user that this user may not
// open for writing (made under a strict umask, or its mode taken away) is
// tested for a holder all the same, opened for reading (its owner giving
// itself the read permission back for that moment), and taken over only
// when nobody holds it. The holder makes the file the owner's to read and
// write whatever the umask, writes a record of itself into
// the file for people (in QLockFile's layout, which older players read: its
// PID, name, host, machine and boot, then its PID namespace and start time)
// and removes the file as it lets go.
class FileLock {
public:
    explicit FileLock(std::string path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    enum class Outcome {
        taken,
        held,    // a live holder kept it until the deadline
        failed,  // no lock file can be made there: error() says why
    };
    // Until when to try, asked again at each try (a quit that begins
    // meanwhile brings it nearer); once when it has passed.
    using Deadline = std::function<std::chrono::steady_clock::time_point()>;
    // Tries until the deadline.
    Outcome lock(const Deadline& deadline);
    void unlock();
    bool isLocked() const { return fd_ >= 0; }
    int error() const { return error_; }
    // Who held the lock when lock() last found it held, from the holder's
    // record: "process N" when it runs in this boot and PID namespace, where
    // N means something; otherwise "another process".
    const std::string& holder() const { return holder_; }

private:
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    std::string holder_;
};

// Waits, until `deadline`, for the lock file at `path` that Qt's QLockFile
// makes (made exclusively, then flocked, then written; removed as its holder
// lets go; the settings take one around each of their writes) to be free,
// and takes away one that no live process holds: a link or something other
// than a file, a file of another user, a file on which nobody holds a flock
// (with a whole record, or seen so twice a short while apart, so that one
// being made at that moment is not taken for one left behind). A file of
// this user that this user may not read (made under a strict umask) is
// opened for that test as FileLock does; one that cannot be tested is
// waited for. Whether it is free at the end; it may be taken by another
// right after.
bool waitUntilLockFileIsFree(const std::string& path, const FileLock::Deadline& deadline);

} // namespace platform
