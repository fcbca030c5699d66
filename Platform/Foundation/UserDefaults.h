#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QVariantMap>

#include "Platform/Foundation/Data.h"

namespace platform {

// Persistent key-value preferences over QSettings in INI format.
//
// The standard defaults live in the user's config folder under the application
// name "Lumivex" (~/.config/Lumivex/Lumivex.ini, or $XDG_CONFIG_HOME/Lumivex
// when that is an absolute path; ~ is HOME when that is an absolute path,
// else the user's home in the password database). Tests point them
// elsewhere with setStandardStorageForTesting().
//
// Typed reads answer nothing when the key is absent or holds a value that is
// not of that type. The INI backend brings every scalar back as text, so a
// Boolean written as true reads back from the file as the text "true": the
// texts "true" and "false" read as Booleans, any other text does not; numbers
// are parsed from their text the same way. Byte data and lists of byte data
// keep their type. Safe to use from any thread.
//
// Reads and changes never wait on the file: the file is read once, when the
// object is made, and from then on the object answers from memory, with the
// changes of this run. Changes are written in the background, on a thread of
// the object's own, soon after they are made: the caller (the window) never
// waits on a lock or a write. Every write, in this process or another, takes
// its turn on a lock beside the file (FileLock) and then on the settings' own
// lock. A lock that a live process keeps past a bound (a stopped player, a
// slow network home) leaves the changes waiting in memory, to be tried again
// a little later, with one warning a run for each file; a lock no live
// process holds is taken over. synchronize() and the object's end write what
// is waiting and wait for it; from the quit on (an end watch armed), only
// until the quit's bound. Changes a lock still keeps out at the object's end
// (for the standard defaults, the application's) are lost: one more warning
// names them.
//
// The standard defaults write what is waiting as the application object
// goes, and from then on nothing: Qt's globals, the settings' among them, go
// with it and after it. Changes made later live in memory only. An exit()
// that a library calls while the application runs (watchForLibraryExit)
// has what is waiting tried once more, without waiting on a lock, and names
// the changes it could not keep in one warning.
//
// A symbolic link to a regular file is read and written through: the link
// stays as it is, and its target takes the changes. Anything else that is
// not a regular file (a FIFO, a device, a directory, a dangling link, a link
// to one of these) is set aside with a warning: it is neither read nor
// written through, and the defaults start empty and live in memory for this
// run. Each write looks at the path again as it begins: what replaced the
// file during the run (through a link too) is set aside the same way, with
// the same warning, and the run's settings live in memory from then on.
//
// A write the system refuses (a read-only file or folder, a full disk, a
// folder that cannot be made) leaves the file as it was and the changes in
// memory, to be tried again with the next change and at the end; it is
// reported once a run for each file, with the system's reason, as a warning
// and to the write-failure listener. A set-aside file is likewise warned
// about once a run.
class UserDefaults {
public:
    // Defaults stored in the INI file at `iniFilePath`.
    explicit UserDefaults(const std::string& iniFilePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    static UserDefaults& standard();
    // Where the standard defaults live, from the environment as it is now.
    static std::string standardFilePath();
    // Moves the standard defaults to another INI file (writing out what was
    // pending in the old one first).
    static void setStandardStorageForTesting(const std::string& iniFilePath);

    bool contains(std::string_view key) const;

    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<double> doubleValue(std::string_view key) const;
    std::optional<std::int64_t> integerValue(std::string_view key) const;
    std::optional<std::string> stringValue(std::string_view key) const;
    std::optional<Data> dataValue(std::string_view key) const;
    // The list, when the key holds a list whose every element is byte data.
    std::optional<std::vector<Data>> dataArrayValue(std::string_view key) const;
    // The byte-data elements of the list under `key`, in order, skipping any
    // element of another type; nothing when the key holds no list.
    std::optional<std::vector<Data>> dataElementsValue(std::string_view key) const;

    void setBool(std::string_view key, bool value);
    void setDouble(std::string_view key, double value);
    void setInteger(std::string_view key, std::int64_t value);
    void setString(std::string_view key, std::string_view value);
    void setData(std::string_view key, const Data& value);
    void setDataArray(std::string_view key, const std::vector<Data>& value);

    // Replaces the list under `key` with what `change` makes of the list the
    // file holds at this moment (its byte-data elements; nothing when the
    // key holds no list), and writes it at once, with whatever else is
    // waiting. Several objects, in this process or in others, that change the
    // same file's lists so take turns on the lock beside the file, each
    // reading the file as the one before left it: none writes over a change
    // it has not seen. When the turn cannot be had within the bound (a live
    // holder keeps it), nothing is read, changed or written, `change` does
    // not run, and the answer is `locked`: the caller tries again later.
    // `change` runs on the calling thread, during this object's turn on the
    // file; it may read this object but not write it. `written` when the
    // file took the change; `notWritten` when its write failed or it is set
    // aside (the change then lives in memory only).
    using DataArrayChange = std::function<std::vector<Data>(std::optional<std::vector<Data>> stored)>;
    enum class Update { written, notWritten, locked };
    Update updateDataArray(std::string_view key, const DataArrayChange& change);

    void removeObject(std::string_view key);
    // Writes the changes waiting to the file now, and returns once that
    // write is over (or, from the quit on, once the quit's bound for it has
    // passed).
    void synchronize();

    const std::string& filePath() const { return path_; }

    // Also told the one line that reports a failed write, and the one that
    // reports a write kept waiting by a lock (the debug log takes them);
    // called on the thread that wrote, with no lock held.
    static void setWriteFailureListener(std::function<void(const std::string& line)> listener);

private:
    struct State;

    // The line to report, if a report is due; reported with no lock held.
    using Report = std::optional<std::string>;
    static void report(const Report& line);

    void reopen(const std::string& iniFilePath);
    // Writes what is waiting and ends the writer thread; at the `last` end
    // (the object's, the application's), says which changes a lock kept
    // out to the end.
    void finishWrites(bool last);
    // As the application object goes: what is waiting is written, and from
    // then on nothing more (Qt's globals go with it and after it).
    static void applicationEnds();
    // As a library's exit() ends the process while the application runs: a
    // last, prompt try at what is waiting, then nothing more, and one line
    // names the changes not kept.
    static void libraryExits(int status);
    // What is stored under `key` (invalid when nothing is), and storing it.
    QVariant stored(std::string_view key) const;
    void store(std::string_view key, const QVariant& value);

    // Shared with the writer thread, which a write held by the kernel (a
    // network home that stopped answering) may keep past this object.
    std::shared_ptr<State> state_;
    std::string path_;
};

} // namespace platform
