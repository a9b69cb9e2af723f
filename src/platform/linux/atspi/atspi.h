// What the rest of the Linux backend may ask of the AT-SPI code (atspi-private.h says which file
// holds what).
#pragma once

namespace platform::atspi {

// libatspi started, once the accessibility bus answers and lets a client in. Main thread only.
bool ready();

}  // namespace platform::atspi
