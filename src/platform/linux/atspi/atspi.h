// What the rest of the Linux backend may ask of the AT-SPI code (atspi-private.h says which file
// holds what).
#pragma once

#include <atspi/atspi.h>

#include <cstdint>

namespace platform::atspi {

// libatspi started, once the accessibility bus answers and lets a client in. Main thread only.
bool ready();

// Calls `again` each time libatspi has been started again on a new bus (the old bus and what it
// was asked to send are gone), on the main thread, from within ready().
void whenStartedAgain(void (*again)());

// The process behind an application root, as the accessibility bus itself tells it from the
// root's bus name, within one call's timeout; 0 when it does not.
std::int32_t busProcessId(const AtspiAccessible* root);

}  // namespace platform::atspi
