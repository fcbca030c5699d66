#pragma once

namespace platform {

// Qt looks its plugins up (an image reader's formats, ...) along the library
// paths that the application object sets up while it is made, and that
// making replaces them without the lock their readers take: a lookup on
// another thread meanwhile reads a list as it is being freed. Work begun
// before the application object exists (the load of a file named on the
// command line) therefore waits for its making before it touches Qt's
// plugins.

// The main thread, before it starts work that may look up Qt's plugins on
// other threads and then makes the application object.
void beginApplicationSetUp();
// The main thread, once the application object is made: waiters go on.
void endApplicationSetUp();
// Before a lookup of Qt's plugins: waits while the application object is
// being made; returns at once when it is not, and on the thread making it.
// Any thread.
void waitForApplicationSetUp();

} // namespace platform
