// Input from the X server: one thread with an X connection of its own follows the modifier state
// through XKB state events and stamps every raw key and button press as it arrives, so a tick
// never waits for the X server.
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>

#include <bitset>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "platform/linux/dl/dl.h"
#include "platform/linux/input_sources/input_sources.h"
#include "platform/linux/timeouts.h"
#include "platform/linux/x11/connection.h"
#include "platform/platform.h"

namespace platform {
namespace {

struct Watcher {
  x11::Connection c;
  int xkbEvent = 0, xiOpcode = 0;
  x11::ModifierBits bits;
  std::bitset<256> modifierKeys;

  void readKeymap() {
    Display* d = c.display;
    bits.alt = XkbKeysymToModifiers(d, XK_Alt_L) | XkbKeysymToModifiers(d, XK_Alt_R);
    bits.super = XkbKeysymToModifiers(d, XK_Super_L) | XkbKeysymToModifiers(d, XK_Super_R);
    if (!bits.alt) bits.alt = Mod1Mask;
    if (!bits.super) bits.super = Mod4Mask;
    modifierKeys.reset();
    if (XModifierKeymap* map = XGetModifierMapping(d)) {
      for (int i = 0; i < 8 * map->max_keypermod; ++i)
        if (map->modifiermap[i]) modifierKeys.set(map->modifiermap[i]);
      XFreeModifiermap(map);
    }
    int lo = 0, hi = 0;
    XDisplayKeycodes(d, &lo, &hi);
    for (int kc = lo; kc <= hi && kc < 256; ++kc)
      if (IsModifierKey(XkbKeycodeToKeysym(d, static_cast<KeyCode>(kc), 0, 0)))
        modifierKeys.set(kc);
  }

  bool start() {
    if (!x11::open(c)) return false;
    Display* d = c.display;
    int opcode, error, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(d, &opcode, &xkbEvent, &error, &major, &minor)) return false;
    XkbSelectEventDetails(d, XkbUseCoreKbd, XkbStateNotify, XkbModifierStateMask,
                          XkbModifierStateMask);
    XkbSelectEvents(d, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                    XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
    readKeymap();
    XkbStateRec st;
    if (XkbGetState(d, XkbUseCoreKbd, &st) == Success) publish(st.base_mods);

    // Raw events keep coming while another client holds a grab (XI 2.1 and later).
    int event, xiError, xiMajor = 2, xiMinor = 2;
    if (dl::use({dl::Lib::xi}) &&
        XQueryExtension(d, "XInputExtension", &xiOpcode, &event, &xiError) &&
        XIQueryVersion(d, &xiMajor, &xiMinor) == Success) {
      unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
      XISetMask(mask, XI_RawKeyPress);
      XISetMask(mask, XI_RawButtonPress);
      // Master devices only: every device would report each press twice.
      XIEventMask em{XIAllMasterDevices, sizeof mask, mask};
      XISelectEvents(d, DefaultRootWindow(d), &em, 1);
    }
    XFlush(d);
    return true;
  }

  void publish(unsigned state) { input_sources::publishFlags(x11::flagsFromState(state, bits)); }

  void handle(XEvent& ev) {
    if (input_sources::evdevTookOver()) return;  // the devices are read themselves now
    Display* d = c.display;
    if (ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&ev.xmapping);
      readKeymap();
    } else if (ev.type == xkbEvent) {
      const auto& xkb = reinterpret_cast<XkbEvent&>(ev);
      if (xkb.any.xkb_type == XkbStateNotify)
        publish(xkb.state.base_mods);
      else
        readKeymap();  // map or keyboard changed
    } else if (ev.type == GenericEvent && ev.xcookie.extension == xiOpcode &&
               XGetEventData(d, &ev.xcookie)) {
      // Stamped on arrival: the server's time costs a round trip.
      const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
      if (ev.xcookie.evtype == XI_RawKeyPress) {
        if (raw->detail < 0 || raw->detail >= 256 || !modifierKeys.test(raw->detail))
          input_sources::stamp(input_sources::Press::key);
      } else if (ev.xcookie.evtype == XI_RawButtonPress) {
        const int b = raw->detail;
        if (b == 1)
          input_sources::stamp(input_sources::Press::left);
        else if (b == 3)
          input_sources::stamp(input_sources::Press::right);
        else if (b == 2 || b >= 8)
          input_sources::stamp(input_sources::Press::other);  // 4 to 7 are the wheel
      }
      XFreeEventData(d, &ev.xcookie);
    }
  }

  // `started` learns whether the server answered and the watching began.
  void run(std::promise<bool> started) {
    const bool ok = start();
    started.set_value(ok);
    if (!ok) return;
    Display* d = c.display;
    while (c.usable()) {
      while (c.usable() && XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        handle(ev);
      }
      if (!c.usable()) break;
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      ::poll(&p, 1, -1);
    }
    input_sources::publishFlags(0);  // the server is gone: nothing is held any more
  }
};

}  // namespace

bool input_sources::startX11(std::string& report) {
  // Without Xlib nothing of it may be called, XDisplayName included.
  if (!x11::missing().empty()) return report = "none: " + x11::missing(), false;
  const char* name = XDisplayName(nullptr);
  // A desktop-less machine costs nothing: no thread without a display name.
  if (!name || !*name) return report = "none: no X display", false;
  const std::string display = name;
  std::promise<bool> promise;
  std::future<bool> started = promise.get_future();
  std::thread([promise = std::move(promise)]() mutable {
    static Watcher w;
    w.run(std::move(promise));
  }).detach();
  // With an X socket present but no server answering yet, the thread waits on: its events are
  // read from when it answers.
  if (started.wait_for(std::chrono::milliseconds(timeouts::kX11InputConnectMs)) !=
      std::future_status::ready)
    return report = "none: the X server at DISPLAY=" + display + " does not answer (yet)", false;
  if (!started.get()) return report = "none: no X server at DISPLAY=" + display, false;
  report = "the X server's key and button events (XInput2 raw events)";
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland)
    report += "; under Wayland only while an X client (XWayland) has the focus";
  return true;
}

}  // namespace platform
