// The frontmost application (AppKit's workspace) and the on-screen window list (CoreGraphics).
#import <AppKit/AppKit.h>
#include <CoreGraphics/CoreGraphics.h>

#include "platform/macos/cf.h"
#include "platform/platform.h"

namespace platform {
namespace {

bool isStringKeyedDictionary(CFTypeRef v) {
  if (!v || CFGetTypeID(v) != CFDictionaryGetTypeID()) return false;
  const auto d = static_cast<CFDictionaryRef>(v);
  std::vector<const void*> keys(static_cast<std::size_t>(CFDictionaryGetCount(d)));
  CFDictionaryGetKeysAndValues(d, keys.data(), nullptr);
  for (const void* k : keys)
    if (!k || CFGetTypeID(k) != CFStringGetTypeID()) return false;
  return true;
}

Number number(CFDictionaryRef d, CFStringRef key) {
  Number n;
  const CFTypeRef v = CFDictionaryGetValue(d, key);
  if (!v) return n;
  n.kind = Number::Kind::other;  // a boolean, a string, or a number that does not fit
  if (CFGetTypeID(v) != CFNumberGetTypeID()) return n;
  const auto number = static_cast<CFNumberRef>(v);
  if (CFNumberIsFloatType(number)) {
    if (CFNumberGetValue(number, kCFNumberFloat64Type, &n.real)) n.kind = Number::Kind::real;
  } else if (CFNumberGetValue(number, kCFNumberSInt64Type, &n.integer)) {
    n.kind = Number::Kind::integer;
  }
  return n;
}

}  // namespace

std::optional<FrontApp> frontmostApplication() {
  @autoreleasepool {
    // Current as of the main run loop's last turn, which is why the loop must keep turning.
    NSRunningApplication* app = [NSWorkspace sharedWorkspace].frontmostApplication;
    if (!app) return std::nullopt;
    FrontApp front;
    if (NSString* name = app.localizedName) front.name = cf::text((__bridge CFStringRef)name);
    if (NSString* bundle = app.bundleIdentifier)
      front.bundle = cf::text((__bridge CFStringRef)bundle);
    // -1 for an application without a process of its own.
    if (const pid_t pid = app.processIdentifier; pid > 0) front.pid = pid;
    return front;
  }
}

std::optional<std::vector<WindowEntry>> windowList(std::int32_t) {
  const cf::Ref<CFArrayRef> list(CGWindowListCopyWindowInfo(
      kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, kCGNullWindowID));
  if (!list || CFGetTypeID(list.get()) != CFArrayGetTypeID()) return std::nullopt;
  const CFIndex count = CFArrayGetCount(list.get());
  for (CFIndex i = 0; i < count; ++i)
    if (!isStringKeyedDictionary(CFArrayGetValueAtIndex(list.get(), i))) return std::nullopt;
  std::vector<WindowEntry> entries(static_cast<std::size_t>(count));
  for (CFIndex i = 0; i < count; ++i) {
    const auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list.get(), i));
    WindowEntry& e = entries[static_cast<std::size_t>(i)];
    e.ownerPid = number(d, kCGWindowOwnerPID);
    e.layer = number(d, kCGWindowLayer);
    e.number = number(d, kCGWindowNumber);
    const CFTypeRef bounds = CFDictionaryGetValue(d, kCGWindowBounds);
    if (!bounds) continue;
    if (!isStringKeyedDictionary(bounds)) {
      e.bounds = WindowEntry::BoundsKind::other;
      continue;
    }
    e.bounds = WindowEntry::BoundsKind::dictionary;
    e.width = number(static_cast<CFDictionaryRef>(bounds), CFSTR("Width"));
    e.height = number(static_cast<CFDictionaryRef>(bounds), CFSTR("Height"));
  }
  return entries;
}

}  // namespace platform
