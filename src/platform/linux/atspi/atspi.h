// What the rest of the Linux backend may ask of the AT-SPI code (atspi-private.h says which file
// holds what).
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <string>

namespace platform::atspi {

// Connected to the accessibility bus, once it answers and lets a client in, and accessibility is
// on. Main thread only.
bool ready();

// Calls `again` each time the helper has connected to a new bus (the old bus and what it was
// asked to send are gone), on the main thread, from within ready().
void whenStartedAgain(void (*again)());

// The connection to the accessibility bus, once ready() has said yes; null otherwise.
DBusConnection* busConnection();

// Asks ready() once a second until it says yes, while the bus is gone and something needs it
// back without a snapshot asking (the keystroke listener of a helper that only watches).
void keepLookingForBus();

}  // namespace platform::atspi
