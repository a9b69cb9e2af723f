// What the Linux main loop offers the rest of the backend: a wake-up for a tick, from any thread,
// and the end of the loop on a signal.
#pragma once

#include <cstdint>

namespace platform::loop {

// Any thread: the input thread has published a change; the main loop ticks as soon as it can.
void wakeForTick();

// Main thread: from now on SIGTERM, SIGINT and SIGHUP end the main loop, so that what a source set
// up elsewhere is taken down (window_sources::release), and then the process, by that same signal.
void endLoopOnSignals();

}  // namespace platform::loop
