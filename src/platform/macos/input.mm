// Input probes on macOS: Quartz Event Services' combined session state, which is the state of
// every input source of the user, read at the moment of the call (not an event queue).
#include <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>

#include "platform/platform.h"

namespace platform {

std::uint64_t modifierFlags() {
  return CGEventSourceFlagsState(kCGEventSourceStateCombinedSessionState);
}

// Seconds since the system started: the clock CGEventSourceSecondsSinceLastEventType counts on.
double now() { return [NSProcessInfo processInfo].systemUptime; }

// Modifier presses are flagsChanged events, so kKeyDown never counts them.
double secondsSinceLastEventType(std::uint32_t type) {
  return CGEventSourceSecondsSinceLastEventType(kCGEventSourceStateCombinedSessionState,
                                                static_cast<CGEventType>(type));
}

}  // namespace platform
