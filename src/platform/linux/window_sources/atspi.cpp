// Frontmost application and window from the accessibility bus, for Wayland desktops whose
// compositor tells nobody (GNOME without our extension, KDE without our script): the application
// whose frame has the ACTIVE state, its process id as the accessibility bus tells it. Misses
// windows that expose no tree (xterm) and GTK 4 frames; the X server is asked next for X clients.
// Main thread only, as every seam call is.
#include "platform/linux/atspi/atspi.h"

#include <chrono>
#include <map>
#include <string>

#include "platform/linux/atspi/atspi-private.h"
#include "platform/linux/timeouts.h"
#include "platform/linux/window_sources/window_sources.h"
#include "platform/utf8.h"

namespace platform {
namespace {

// A number per frame for the life of this helper: the bus name and object path of a frame stay
// the same as long as the window lives.
std::int64_t numberOf(const atspi::Ref& frame) {
  static std::map<std::string, std::int64_t> numbers;
  const auto [it, added] =
      numbers.emplace(frame.bus + frame.path, static_cast<std::int64_t>(numbers.size()) + 1);
  return it->second;
}

using Active = window_sources::ActiveFrame;

Active describeFrame(const atspi::Ref& app, const atspi::Ref& frame, std::int32_t pid) {
  Active a;
  a.pid = pid;
  a.app = atspi::getName(app).value_or("");
  a.title = atspi::getName(frame).value_or("");
  a.number = numberOf(frame);
  if (const auto size = atspi::getSize(frame)) {
    a.width = size->first;
    a.height = size->second;
  }
  return a;
}

}  // namespace

std::vector<window_sources::ActiveFrame> window_sources::activeFrames(bool firstOnly) {
  using namespace atspi;
  std::vector<Active> found;
  if (!atspi::ready()) return found;
  // Each call is bounded by its timeout; the walk as a whole by this, however many applications
  // there are and however slowly they answer.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeouts::kActiveFramesMs);
  const auto inTime = [&] { return std::chrono::steady_clock::now() < deadline; };
  for (const Ref& app : getChildren(desktop()).value_or(std::vector<Ref>{})) {
    if ((firstOnly && !found.empty()) || !inTime()) break;
    if (!app) continue;
    std::vector<Ref> frames = getChildren(app).value_or(std::vector<Ref>{});
    if (frames.size() > 64) frames.resize(64);
    // Every frame's state at once.
    std::vector<Request> asks;
    for (const Ref& frame : frames)
      asks.push_back(statesRequest(frame));
    const std::vector<dbus::Message> states = callAll(asks);
    for (std::size_t j = 0; j < frames.size() && !(firstOnly && !found.empty()); ++j) {
      if (!has(statesOf(states[j].get()).value_or(0), kStateActive)) continue;
      if (const std::int32_t pid = busProcessId(app.bus); pid > 0)
        found.push_back(describeFrame(app, frames[j], pid));
    }
  }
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
