// Compiled by sdk_check.sh against a real macOS SDK: the numbers the portable core writes down in
// the platform's layouts (event types, modifier flags, window-list options) must be the SDK's.
#include <ApplicationServices/ApplicationServices.h>

#include <string_view>

#include "detector/detector.h"
#include "platform/platform.h"

namespace {

constexpr std::uint64_t maskOf(std::string_view name) {
  for (const auto& m : focustap::MODS)
    if (m.name == name) return m.mask;
  return 0;
}

static_assert(platform::kKeyDown == kCGEventKeyDown);
static_assert(platform::kLeftMouseDown == kCGEventLeftMouseDown);
static_assert(platform::kRightMouseDown == kCGEventRightMouseDown);
static_assert(platform::kOtherMouseDown == kCGEventOtherMouseDown);

static_assert(platform::kShiftFlag == kCGEventFlagMaskShift);
static_assert(platform::kControlFlag == kCGEventFlagMaskControl);
static_assert(platform::kOptionFlag == kCGEventFlagMaskAlternate);
static_assert(platform::kCommandFlag == kCGEventFlagMaskCommand);
static_assert(maskOf("cmd") == kCGEventFlagMaskCommand);
static_assert(maskOf("ctrl") == kCGEventFlagMaskControl);
static_assert(maskOf("opt") == kCGEventFlagMaskAlternate);
static_assert(maskOf("shift") == kCGEventFlagMaskShift);
static_assert(focustap::ALL == (kCGEventFlagMaskShift | kCGEventFlagMaskControl |
                                kCGEventFlagMaskAlternate | kCGEventFlagMaskCommand));

// The window list the snapshot reads: on-screen windows, desktop elements left out.
static_assert((kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements) == 17);
static_assert(kCGEventSourceStateCombinedSessionState == 0);
static_assert(kCGNullWindowID == 0);

}  // namespace
