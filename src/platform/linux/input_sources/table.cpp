// The input probes on Linux, and the choice of the source that feeds them, made once at start:
// in a Wayland session no client sees another's keys, so the keyboard devices are read
// themselves (evdev.cpp), falling back to XWayland when none can be opened; elsewhere the X
// server tells (x11.cpp).
#include <time.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/linux/input_sources/input_sources.h"
#include "platform/linux/loop.h"
#include "platform/linux/x11/connection.h"
#include "platform/platform.h"

namespace platform {
namespace {

// Changes of the flags not yet ticked, oldest first. Should the main thread fall this far behind,
// the oldest are dropped.
std::mutex changesLock;
std::array<std::uint64_t, 256> changes;  // a ring; guarded by changesLock
std::size_t firstChange = 0, changeCount = 0;
std::uint64_t lastPublished = 0;  // guarded by changesLock
std::uint64_t tickFlags = 0;      // what modifierFlags() reports; main thread only

// Monotonic seconds of the latest press of each kind; 0 for never.
std::atomic<double> lastKey{0}, lastLeft{0}, lastRight{0}, lastOther{0};

// What startInput chose, for --check; written once on the main thread before any reader.
std::string inputReport = "none: no display and no Wayland session";

double since(const std::atomic<double>& at) {
  const double t = now();
  const double a = at.load(std::memory_order_relaxed);
  return a > 0 ? t - a : t;
}

}  // namespace

void input_sources::publishFlags(std::uint64_t f) {
  {
    std::lock_guard lock(changesLock);
    if (f == lastPublished) return;  // a change of a modifier the flags do not show
    lastPublished = f;
    if (changeCount == changes.size()) {
      firstChange = (firstChange + 1) % changes.size();
      --changeCount;
    }
    changes[(firstChange + changeCount++) % changes.size()] = f;
  }
  loop::wakeForTick();
}

void input_sources::settleFlags(std::uint64_t f) {
  std::lock_guard lock(changesLock);
  lastPublished = f;
}

void input_sources::stamp(Press kind) {
  const double t = now();
  switch (kind) {
  case Press::key:
    lastKey.store(t, std::memory_order_relaxed);
    break;
  case Press::left:
    lastLeft.store(t, std::memory_order_relaxed);
    break;
  case Press::right:
    lastRight.store(t, std::memory_order_relaxed);
    break;
  case Press::other:
    lastOther.store(t, std::memory_order_relaxed);
    break;
  }
}

void input_sources::startInput() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) {
      const char* dir = std::getenv("FOCUSTAP_INPUT_DIR");
      std::string report;
      if (input_sources::startEvdev(dir && *dir ? dir : "/dev/input", report)) {
        inputReport = report;
        return;
      }
      inputReport = report + "\n  instead: ";
      std::string keystrokes;
      if (input_sources::startKeystrokes(keystrokes)) {
        inputReport += keystrokes;
        return;
      }
    } else {
      inputReport.clear();
    }
    if (input_sources::startX11())
      inputReport += "the X server's key and button events (XInput2 raw events)" +
                     std::string(wayland && *wayland ? "; under Wayland only while an X client "
                                                       "(XWayland) has the focus"
                                                     : "");
    else
      inputReport += "none: " + (x11::missing().empty() ? "no X display" : x11::missing());
  });
}

std::string input_sources::describe() { return inputReport; }

bool input_sources::takeChange(bool& more) {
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
