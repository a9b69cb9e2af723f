// What the rest of the Linux backend may ask of the AT-SPI code (atspi-private.h says which file
// holds what).
#pragma once

namespace platform::atspi {

// libatspi started, once the accessibility bus answers and lets a client in. Main thread only.
bool ready();

// Calls `again` each time libatspi has been started again on a new bus (the old bus and what it
// was asked to send are gone), on the main thread, from within ready().
void whenStartedAgain(void (*again)());

}  // namespace platform::atspi
