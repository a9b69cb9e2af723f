// Input from the accessibility bus's keystroke listener: in a Wayland session without access to
// the keyboard devices, the key events that GTK 3 and Qt applications report to the registry
// while they have the focus (not GTK 4, not X-only programs, no mouse buttons). libatspi is not
// thread-safe: this runs on the main thread, its events dispatched by the main loop.
#include "platform/linux/atspi/atspi.h"

#include <X11/keysym.h>
#include <atspi/atspi.h>

#include <memory>

#include "platform/linux/dl/dl.h"
#include "platform/linux/input_sources/input_sources.h"
#include "platform/platform.h"

namespace platform {
namespace {

std::uint64_t flagOf(guint keysym) {
  switch (keysym) {
  case XK_Shift_L:
  case XK_Shift_R:
    return kShiftFlag;
  case XK_Control_L:
  case XK_Control_R:
    return kControlFlag;
  case XK_Alt_L:
  case XK_Alt_R:
  case XK_Meta_L:
  case XK_Meta_R:
    return kOptionFlag;
  case XK_Super_L:
  case XK_Super_R:
    return kCommandFlag;
  default:
    return 0;
  }
}

std::uint64_t held = 0;  // main thread only
AtspiDeviceListener* listener = nullptr;

// The event is ours to free.
gboolean onKey(AtspiDeviceEvent* e, void*) {
  const std::unique_ptr<AtspiDeviceEvent, void (*)(AtspiDeviceEvent*)> owned(
      e, [](AtspiDeviceEvent* ev) { g_boxed_free(ATSPI_TYPE_DEVICE_EVENT, ev); });
  if (input_sources::evdevTookOver()) return FALSE;  // the devices are read themselves now
  const bool press = e->type == ATSPI_KEY_PRESSED_EVENT;
  if (const std::uint64_t f = flagOf(e->id)) {
    held = press ? held | f : held & ~f;
    input_sources::publishFlags(held);
  } else if (press && e->id != XK_Caps_Lock && e->id != XK_Num_Lock &&
             e->id != XK_ISO_Level3_Shift) {
    input_sources::stamp(input_sources::Press::key);
  }
  return FALSE;  // observed, never consumed
}

// Registers the listener with the registry of the bus libatspi is on. The registry hands a listener
// only the events whose modifier state is exactly its mask, and a key's release carries its own
// modifier: every mask of the eight X modifiers. Its answer is false even when it took the listener
// (at-spi2-core 2.46): only a call that failed counts.
bool registerListener() {
  bool any = false;
  for (int mask = 0; mask < 256; ++mask) {
    GError* error = nullptr;
    atspi_register_keystroke_listener(
        listener, nullptr, static_cast<AtspiKeyMaskType>(mask),
        (1 << ATSPI_KEY_PRESSED_EVENT) | (1 << ATSPI_KEY_RELEASED_EVENT), ATSPI_KEYLISTENER_NOSYNC,
        &error);
    if (error)
      g_error_free(error);
    else
      any = true;
  }
  return any;
}

}  // namespace

bool input_sources::startKeystrokes(std::string& report) {
  if (!atspi::ready()) {
    report = "none: no accessibility bus to listen to";
    return false;
  }
  // A conversion for either form of the callback's type: before libatspi 2.40 the event is const
  // (and the listener's to free all the same).
  listener = atspi_device_listener_new(
      [](auto* e, void* data) { return onKey(const_cast<AtspiDeviceEvent*>(e), data); }, nullptr,
      nullptr);
  if (!registerListener()) {
    g_object_unref(listener);
    listener = nullptr;
    report = "none: the accessibility registry took no keystroke listener";
    return false;
  }
  // A new bus's registry has never heard of the listener, and the keys held are not known.
  atspi::whenStartedAgain([] {
    held = 0;
    input_sources::publishFlags(held);
    registerListener();
  });
  report =
      "the accessibility bus's keystroke listener: keys that GTK 3 and Qt applications "
      "report while they have the focus (not GTK 4 or X-only programs, no mouse buttons)";
  return true;  // the listener lives as long as the process
}

}  // namespace platform
