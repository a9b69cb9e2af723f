// Waking the accessibility tree of the applications that build it only for a client that asks.
#pragma once

namespace platform::macos {

// From now on, wakes the tree of each such application as it becomes active (while the process
// is trusted), so that a snapshot soon after finds it built. Once, on the main thread; the
// notices come on the main run loop's turns.
void wakeTreesOnActivation();

}  // namespace platform::macos
