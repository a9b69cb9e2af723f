// The input probes on Linux, and the choice of the source that feeds them, made once at start
// from one table: in a Wayland session no client sees another's keys, so the keyboard devices are
// read themselves (evdev.cpp), else the keystrokes applications report to the accessibility bus
// (atspi.cpp), else XWayland's events; elsewhere the X server tells (x11.cpp). A person may name
// one to try first (FOCUSTAP_INPUT_SOURCE: evdev, atspi, x11). Devices that can be opened later
// take over from a fallback (evdev.cpp).
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/input_state.h"
#include "platform/linux/input_sources/input_sources.h"
#include "platform/linux/loop.h"
#include "platform/linux/x11/connection.h"
#include "platform/platform.h"

namespace platform {
namespace {

// What startInput chose, for --check; written once on the main thread before any reader.
std::string inputReport = "none: no X display";

}  // namespace

void input_sources::publishFlags(std::uint64_t f) {
  if (input_state::publishFlags(input_state::process(), f)) loop::wakeForTick();
}

void input_sources::settleFlags(std::uint64_t f) {
  input_state::settleFlags(input_state::process(), f);
}

void input_sources::stamp(Press kind) { input_state::stamp(input_state::process(), kind, now()); }

namespace {

bool waylandSession() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland && *wayland;
}

bool startEvdevFromEnvironment(std::string& report) {
  const char* dir = std::getenv("FOCUSTAP_INPUT_DIR");
  return input_sources::startEvdev(dir && *dir ? dir : "/dev/input", report);
}

struct Row {
  const char* name;  // as FOCUSTAP_INPUT_SOURCE names it
  bool (*start)(std::string& report);
};

// Best first. In an X11 session the X server alone is asked, unless a person names another.
constexpr Row kRows[] = {
    {"evdev", startEvdevFromEnvironment},
    {"atspi", input_sources::startKeystrokes},
    {"x11", input_sources::startX11},
};

bool inputFound = false;  // written once on the main thread before any reader

void choose() {
  const char* wanted = std::getenv("FOCUSTAP_INPUT_SOURCE");
  const std::string name = wanted ? wanted : "";
  const Row* named = nullptr;
  for (const Row& r : kRows)
    if (name == r.name) named = &r;
  std::vector<const Row*> order;
  if (named) order.push_back(named);
  const bool wayland = waylandSession();
  for (const Row& r : kRows)
    if (&r != named && (wayland || std::strcmp(r.name, "x11") == 0)) order.push_back(&r);
  // The named one's report if it failed; of the table's, the first one's says what is missing and
  // the last one's what is read instead: the failures between are left out.
  std::vector<std::string> reports;
  std::size_t automatic = 0;  // where the table's reports begin
  for (std::size_t i = 0; i < order.size() && !inputFound; ++i) {
    std::string report;
    inputFound = order[i]->start(report);
    if (order[i] == named) {
      report = inputFound ? report + " (named by FOCUSTAP_INPUT_SOURCE)"
                          : "FOCUSTAP_INPUT_SOURCE=" + name + " does not answer: " + report;
      automatic = 1;
    }
    reports.push_back(std::move(report));
  }
  if (reports.size() > automatic + 2)
    reports.erase(reports.begin() + automatic + 1, reports.end() - 1);
  inputReport.clear();
  for (const std::string& r : reports)
    inputReport += (inputReport.empty() ? "" : "\n  instead: ") + r;
  if (!named && !name.empty()) {
    inputReport += "\n  FOCUSTAP_INPUT_SOURCE=" + name + " names no input source: one of";
    for (const Row& r : kRows)
      inputReport += std::string(&r == kRows                 ? " "
                                 : &r == std::end(kRows) - 1 ? " or "
                                                             : ", ") +
                     r.name;
  }
}

}  // namespace

void input_sources::startInput() {
  static std::once_flag once;
  std::call_once(once, choose);
}

std::string input_sources::describe() {
  const std::string over = evdevTakeover();
  return over.empty() ? inputReport : over;
}

bool input_sources::found() { return inputFound || !evdevTakeover().empty(); }

bool input_sources::takeChange(bool& more) {
  return input_state::takeChange(input_state::process(), more);
}

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const double t = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  return t > 0 ? t : 1e-9;
}

std::uint64_t modifierFlags() { return input_state::tickedFlags(input_state::process()); }

double secondsSinceLastEventType(std::uint32_t type) {
  return input_state::secondsSince(input_state::process(), type, now());
}

}  // namespace platform
