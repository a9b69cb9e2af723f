// The session bus of the Linux backend (the accessibility bus launcher; KWin and GNOME Shell for
// the Wayland window sources): one private libdbus connection, made when first asked for, again
// after the bus went away, and only where the session has a bus (libdbus would otherwise try to
// start one of its own). What arrives unasked (KWin's reports) is read and dispatched from the
// main loop's poll as it comes. Main thread only.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <map>
#include <string>

namespace platform::dbus::session_bus {

// The connection; null while there is no session bus, or it does not answer within
// `patienceMs` (a busy machine can take longer than the default to connect; the connection made
// late is kept for the next call).
DBusConnection* get(int patienceMs = 250);

// Counts the connections made: a source that set something up on the bus (a name, an object,
// a script in the compositor) sets it up again when this has changed.
unsigned generation();

// Reads and dispatches what has arrived, waiting up to `timeoutMs` for something (0: not at all),
// and sends what is queued. At most kMaxDispatch messages a call: a flood of calls waits for later
// turns of the main loop rather than holding the commands read meanwhile.
inline constexpr int kMaxDispatch = 64;
void pump(int timeoutMs);

// Longest message taken from the bus; a longer one ends the connection (made again at the next
// get()). Our peers send a few hundred bytes.
inline constexpr long kMaxMessage = 64 * 1024;

// The unique name of the connection that owns `name`, or "" (one call to the bus).
std::string ownerOf(const char* name);

// The same, followed: asked once, then kept up to date from the bus's NameOwnerChanged signals,
// with no call per message. Names followed stay followed for the connection's life.
const std::string& followedOwner(const char* name);

// The process of a connection of the bus, by its unique name: the bus's word, which a client
// cannot forge; 0 when unknown.
std::int32_t processOf(const std::string& uniqueName);

}  // namespace platform::dbus::session_bus
