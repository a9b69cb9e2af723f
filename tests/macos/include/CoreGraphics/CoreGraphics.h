// Stand-in for syntax checks on Linux; see ../README.md. From Apple's CoreGraphics reference
// (Quartz Event Services, Quartz Window Services).
#pragma once
#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t CGEventFlags;
typedef uint32_t CGEventType;
typedef int32_t CGEventSourceStateID;
enum { kCGEventSourceStateCombinedSessionState = 0 };
CGEventFlags CGEventSourceFlagsState(CGEventSourceStateID stateID);
CFTimeInterval CGEventSourceSecondsSinceLastEventType(CGEventSourceStateID stateID,
                                                      CGEventType eventType);

typedef uint32_t CGWindowID;
typedef uint32_t CGWindowListOption;
enum {
  kCGWindowListOptionOnScreenOnly = 1 << 0,
  kCGWindowListExcludeDesktopElements = 1 << 4,
};
enum { kCGNullWindowID = 0 };
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relativeToWindow);
extern const CFStringRef kCGWindowOwnerPID;
extern const CFStringRef kCGWindowLayer;
extern const CFStringRef kCGWindowBounds;
extern const CFStringRef kCGWindowNumber;

// The caller's window server session: null outside a GUI (Aqua) session. The caller releases it.
CFDictionaryRef CGSessionCopyCurrentDictionary(void);

#ifdef __cplusplus
}
#endif
