#pragma once

#include <functional>
#include <optional>
#include <string>

namespace Lumivex {

// Without a session bus named in the environment or found where libdbus looks
// for one ($XDG_RUNTIME_DIR/bus), libdbus (loaded by Qt and by SDL) forks the
// player to run dbus-launch, twice while it starts. Where no dbus-launch is
// installed that launch cannot succeed: the address of a bus that does not
// exist spares the forks and ends the same way, without a session bus.

// `variable` reads the environment (nullptr when unset), `exists` and
// `isExecutable` look at the file system. Gives the address to set, or
// nothing where libdbus may find or start a bus.
std::optional<std::string> sessionBusWithoutLaunch(const std::function<const char*(const char*)>& variable,
                                                   const std::function<bool(const std::string&)>& exists,
                                                   const std::function<bool(const std::string&)>& isExecutable);

// Sets that address in this process's environment. Call it first thing in
// main, while no other thread reads the environment.
void avoidFutileSessionBusLaunch();

} // namespace Lumivex
