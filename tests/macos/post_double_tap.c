// Posts a double tap of the left Command key as the keyboard sends one: two flagsChanged events
// (Command down, held HOLD_MS, Command up), GAP_MS apart, at the HID event tap. Built and run by
// tests/macos/desktop_smoke.py on a Mac; the poster needs the Accessibility permission (posting
// into the HID stream).
//   cc -o post_double_tap post_double_tap.c -framework ApplicationServices
#include <ApplicationServices/ApplicationServices.h>
#include <unistd.h>

enum { kCommandKeyCode = 55, HOLD_MS = 60, GAP_MS = 150 };

static int post(bool down) {
  CGEventRef event = CGEventCreateKeyboardEvent(NULL, (CGKeyCode)kCommandKeyCode, down);
  if (!event) return 0;
  CGEventSetType(event, kCGEventFlagsChanged);
  CGEventSetFlags(event, down ? kCGEventFlagMaskCommand : 0);
  CGEventPost(kCGHIDEventTap, event);
  CFRelease(event);
  return 1;
}

int main(void) {
  for (int i = 0; i < 2; ++i) {
    if (!post(true)) return 1;
    usleep(HOLD_MS * 1000);
    if (!post(false)) return 1;
    usleep(GAP_MS * 1000);
  }
  return 0;
}
