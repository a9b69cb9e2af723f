// Frontmost application and window from the accessibility bus, for Wayland desktops whose
// compositor tells nobody (GNOME without our extension, KDE without our script): the application
// whose frame has the ACTIVE state, its process id as the accessibility bus tells it. Misses
// windows that expose no tree (xterm) and GTK 4 frames; the X server is asked next for X clients.
// libatspi is not thread-safe: main thread only, as every seam call is.
#include "platform/linux/atspi/atspi.h"

#include <atspi/atspi.h>

#include <chrono>
#include <map>
#include <string>

#include "platform/linux/timeouts.h"
#include "platform/linux/window_sources/window_sources.h"
#include "platform/utf8.h"

namespace platform {
namespace {

// A number per frame for the life of this helper: the bus name and object path of a frame stay
// the same as long as the window lives.
std::int64_t numberOf(AtspiAccessible* frame) {
  static std::map<std::string, std::int64_t> numbers;
  const std::string key = std::string(frame->parent.app ? frame->parent.app->bus_name : "") +
                          (frame->parent.path ? frame->parent.path : "");
  const auto [it, added] = numbers.emplace(key, static_cast<std::int64_t>(numbers.size()) + 1);
  return it->second;
}

bool isActive(AtspiAccessible* a) {
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  const bool active = set && atspi_state_set_contains(set, ATSPI_STATE_ACTIVE);
  if (set) g_object_unref(set);
  return active;
}

std::string nameOf(AtspiAccessible* a) {
  gchar* name = atspi_accessible_get_name(a, nullptr);
  std::string out = name ? utf8::wellFormed(name) : "";
  g_free(name);
  return out;
}

using Active = window_sources::ActiveFrame;

Active describeFrame(AtspiAccessible* app, AtspiAccessible* frame, std::int32_t pid) {
  Active a;
  a.pid = pid;
  a.app = nameOf(app);
  a.title = nameOf(frame);
  a.number = numberOf(frame);
  if (AtspiComponent* c = atspi_accessible_get_component_iface(frame)) {
    if (AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_WINDOW, nullptr)) {
      a.width = r->width;
      a.height = r->height;
      g_free(r);
    }
    g_object_unref(c);
  }
  return a;
}

}  // namespace

std::vector<window_sources::ActiveFrame> window_sources::activeFrames(bool firstOnly) {
  std::vector<Active> found;
  if (!atspi::ready()) return found;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return found;
  // Each call is bounded by libatspi's timeout; the walk as a whole by this, however many
  // applications there are and however slowly they answer.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeouts::kActiveFramesMs);
  const auto inTime = [&] { return std::chrono::steady_clock::now() < deadline; };
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && !(firstOnly && !found.empty()) && inTime(); ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    const int frames = atspi_accessible_get_child_count(app, nullptr);
    for (int j = 0; j < frames && j < 64 && !(firstOnly && !found.empty()) && inTime(); ++j) {
      AtspiAccessible* frame = atspi_accessible_get_child_at_index(app, j, nullptr);
      if (!frame) continue;
      if (isActive(frame)) {
        if (const std::int32_t pid = atspi::busProcessId(app); pid > 0)
          found.push_back(describeFrame(app, frame, pid));
      }
      g_object_unref(frame);
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

namespace {

// The frame found by the last front() of the snapshot, for the window list that follows it.
std::optional<Active> lastFront;

std::optional<FrontApp> front() {
  const auto frames = window_sources::activeFrames(true);
  lastFront = frames.empty() ? std::nullopt : std::optional(frames.front());
  if (!lastFront) return window_sources::x11().front();
  return window_sources::describeApp(lastFront->pid, "", lastFront->app, lastFront->app);
}

std::optional<std::vector<WindowEntry>> windows(std::int32_t ownerPid) {
  if (!lastFront || lastFront->pid != ownerPid) return window_sources::x11().windows(ownerPid);
  return std::vector<WindowEntry>{window_sources::shownWindow(
      lastFront->pid, lastFront->width, lastFront->height, lastFront->number)};
}

}  // namespace

window_sources::Verdict window_sources::atspi() {
  // Asked again now and then: a host may turn accessibility on ({"prompt":"ax"}).
  if (!atspi::ready())
    return {std::nullopt, "accessibility is off, so no active frame either",
            timeouts::kMissingRetryMs};
  return {
      Source{"the accessibility bus: the application whose frame is ACTIVE (not GTK 4 or "
             "X-only programs), else XWayland's _NET_ACTIVE_WINDOW",
             front, windows}};
}

}  // namespace platform
