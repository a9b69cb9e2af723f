// Input probes on Linux. One thread with an X connection of its own follows the modifier state
// through XKB state events and stamps every raw key and button press as it arrives. Each change
// of the flags is queued for the main loop, which ticks once per change; the probes only read
// what the thread published, so a tick never waits for the X server.
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <time.h>

#include <array>
#include <bitset>
#include <mutex>
#include <thread>

#include "platform/linux/events.h"
#include "platform/linux/x11.h"
#include "platform/platform.h"

namespace platform {
namespace {

// Changes of the flags not yet ticked, oldest first. Should the main thread fall this far behind,
// the oldest are dropped.
std::mutex changesLock;
std::array<std::uint64_t, 256> changes;  // a ring; guarded by changesLock
std::size_t firstChange = 0, changeCount = 0;
std::uint64_t lastPublished = 0;
std::uint64_t tickFlags = 0;  // what modifierFlags() reports; main thread only

void publishFlags(std::uint64_t f) {
  {
    std::lock_guard lock(changesLock);
    if (f == lastPublished) return;  // a state event for a modifier the flags do not show
    lastPublished = f;
    if (changeCount == changes.size()) {
      firstChange = (firstChange + 1) % changes.size();
      --changeCount;
    }
    changes[(firstChange + changeCount++) % changes.size()] = f;
  }
  events::wakeForTick();
}

// Monotonic seconds of the latest press of each kind; 0 for never.
std::atomic<double> lastKey{0}, lastLeft{0}, lastRight{0}, lastOther{0};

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
    if (XQueryExtension(d, "XInputExtension", &xiOpcode, &event, &xiError) &&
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

  void publish(unsigned state) { publishFlags(x11::flagsFromState(state, bits)); }

  void handle(XEvent& ev) {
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
      const double t = platform::now();  // stamped on arrival: the server's time costs a trip
      const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
      if (ev.xcookie.evtype == XI_RawKeyPress) {
        if (raw->detail < 0 || raw->detail >= 256 || !modifierKeys.test(raw->detail))
          lastKey.store(t);
      } else if (ev.xcookie.evtype == XI_RawButtonPress) {
        const int b = raw->detail;
        if (b == 1)
          lastLeft.store(t);
        else if (b == 3)
          lastRight.store(t);
        else if (b == 2 || b >= 8)
          lastOther.store(t);  // 4 to 7 are the wheel
      }
      XFreeEventData(d, &ev.xcookie);
    }
  }

  void run() {
    if (!start()) return;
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
    publishFlags(0);  // the server is gone: nothing is held any more
  }
};

double since(const std::atomic<double>& at) {
  const double t = now();
  const double a = at.load(std::memory_order_relaxed);
  return a > 0 ? t - a : t;
}

}  // namespace

void events::startInput() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A desktop-less machine costs nothing: no thread without a display name.
    if (!XDisplayName(nullptr) || !*XDisplayName(nullptr)) return;
    std::thread([] {
      static Watcher w;
      w.run();
    }).detach();
  });
}

bool events::takeChange(bool& more) {
  std::lock_guard lock(changesLock);
  more = false;
  if (changeCount == 0) return false;
  tickFlags = changes[firstChange];
  firstChange = (firstChange + 1) % changes.size();
  more = --changeCount > 0;
  return true;
}

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const double t = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  return t > 0 ? t : 1e-9;
}

std::uint64_t modifierFlags() { return tickFlags; }

double secondsSinceLastEventType(std::uint32_t type) {
  switch (type) {
  case kKeyDown:
    return since(lastKey);
  case kLeftMouseDown:
    return since(lastLeft);
  case kRightMouseDown:
    return since(lastRight);
  case kOtherMouseDown:
    return since(lastOther);
  default:
    return now();
  }
}

}  // namespace platform
