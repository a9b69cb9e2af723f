// The session bus of the Wayland window sources that ask the desktop over D-Bus (KWin, GNOME
// Shell): one private libdbus connection, opened on first use and only where the session names
// its bus (libdbus would otherwise try to start one of its own). What arrives unasked (KWin's
// reports) is read and dispatched from the main loop's poll as it comes. Main thread only.
#pragma once

#include <dbus/dbus.h>

#include <string>

namespace platform::session_bus {

// The connection; null without a session bus.
DBusConnection* get();

// Reads and dispatches what has arrived, waiting up to `timeoutMs` for something (0: not at all),
// and sends what is queued.
void pump(int timeoutMs);

// The unique name of the connection that owns `name`, or "".
std::string ownerOf(const char* name);

}  // namespace platform::session_bus
