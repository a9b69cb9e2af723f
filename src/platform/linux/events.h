// How the Linux input thread and the main loop hand over changes of the modifier flags. The main
// loop ticks once per change instead of on a clock (see startRepeatingTimer in platform.h).
#pragma once

#include <cstdint>

namespace platform::events {

// Any thread: the input thread has published a change; the main loop ticks as soon as it can.
void wakeForTick();

// Main thread, once: chooses the source of key and button presses and starts it (input.cpp);
// without a display or a Wayland session, none.
void startInput();

// Main thread: makes modifierFlags() report the oldest change not yet ticked. False when no change
// waits; `more` tells whether another waits behind the one taken.
bool takeChange(bool& more);

// Main thread: from now on SIGTERM, SIGINT and SIGHUP end the main loop, so that what a source set
// up elsewhere is taken down (workspace::release), and then the process, by that same signal.
void endLoopOnSignals();

}  // namespace platform::events
