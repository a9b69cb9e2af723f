// What the detector sees of the user's input. Read-only, stateless, called on the main thread.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace focustap {

// Modifier keys held now, in the event-flag layout (unmasked).
inline std::uint64_t modifierFlags() { return platform::modifierFlags(); }

// Seconds on the monotonic clock, above 0.
inline double now() { return platform::now(); }

// Age in seconds of the latest key press or mouse-button press in any application: the smallest
// of the four ages, asked in the order key, left, right, other button. Modifier keys do not count.
double sinceOther();

}  // namespace focustap
