// Input probes on Linux. (X11 follows in its own change; without it nothing is held and nothing
// was ever pressed.)
#include <time.h>

#include "platform/platform.h"

namespace platform {

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const double t = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  return t > 0 ? t : 1e-9;
}

std::uint64_t modifierFlags() { return 0; }

double secondsSinceLastEventType(std::uint32_t) { return now(); }

}  // namespace platform
