/*
 * Reduces four event ages to the smallest, which poll compares with how long a modifier was held:
 * ages 5, 0.2, 9 and 9 give 0.2.
 */
#include "detector/probes.h"

namespace focustap {

double sinceOther() {
  constexpr std::uint32_t kTypes[] = {platform::kKeyDown, platform::kLeftMouseDown,
                                      platform::kRightMouseDown, platform::kOtherMouseDown};
  double age = platform::secondsSinceLastEventType(kTypes[0]);
  for (std::size_t i = 1; i < std::size(kTypes); ++i) {
    const double a = platform::secondsSinceLastEventType(kTypes[i]);
    if (a < age) age = a;
  }
  return age;
}

}  // namespace focustap
