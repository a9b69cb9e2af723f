// The session bus of the Linux backend (the accessibility bus launcher; KWin and GNOME Shell for
// the Wayland window sources): one private libdbus connection, made when first asked for, again
// after the bus went away, and only where the session has a bus (libdbus would otherwise try to
// start one of its own). What arrives unasked (KWin's reports) is read and dispatched from the
// main loop's poll as it comes. Main thread only.
#pragma once

#include <dbus/dbus.h>

#include <string>

namespace platform::dbus::session_bus {

// The connection; null while there is no session bus, or it does not answer within
// `patienceMs` (a busy machine can take longer than the default to connect; the connection made
// late is kept for the next call).
DBusConnection* get(int patienceMs = 250);

// Reads and dispatches what has arrived, waiting up to `timeoutMs` for something (0: not at all),
// and sends what is queued.
void pump(int timeoutMs);

// The unique name of the connection that owns `name`, or "".
std::string ownerOf(const char* name);

}  // namespace platform::dbus::session_bus
