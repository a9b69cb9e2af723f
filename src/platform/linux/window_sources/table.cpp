#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/linux/window_sources/desktop_entry.h"
#include "platform/linux/window_sources/window_sources.h"
#include "platform/linux/x11/connection.h"
#include "platform/utf8.h"

namespace platform {
namespace {

std::optional<std::string> procText(std::int32_t pid, const char* what) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + what);
  std::string s;
  if (!std::getline(in, s) || s.empty()) return std::nullopt;
  return utf8::wellFormed(s);
}

std::optional<std::string> exePath(std::int32_t pid) {
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  return utf8::wellFormed(std::string_view(buf, static_cast<std::size_t>(n)));
}

std::string whyChosen;

}  // namespace

FrontApp window_sources::describeApp(std::optional<std::int32_t> pid, const std::string& appId,
                                     const std::string& instance, const std::string& cls) {
  FrontApp app;
  app.pid = pid;
  const auto entry = desktop_entry::find(appId, instance, cls);
  if (!appId.empty())
    app.bundle = appId;
  else if (entry)
    app.bundle = entry->id;
  else if (!cls.empty())
    app.bundle = cls;
  else if (pid)
    app.bundle = exePath(*pid);
  if (entry)
    app.name = entry->name;
  else if (!cls.empty())
    app.name = cls;
  else if (pid)
    app.name = procText(*pid, "comm");
  return app;
}

namespace {

window_sources::Source xwayland() {
  return {
      "XWayland's _NET_ACTIVE_WINDOW: windows of X clients only; native Wayland windows are not "
      "seen",
      window_sources::x11().front, window_sources::x11().windows};
}

}  // namespace

const window_sources::Source& window_sources::chosen() {
  static const Source source = [] {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!wayland || !*wayland) return x11();
    // A person may name the source, where the first one that answers answers wrongly.
    const std::string wanted =
        std::getenv("FOCUSTAP_WINDOW_SOURCE") ? std::getenv("FOCUSTAP_WINDOW_SOURCE") : "";
    const std::pair<const char*, std::optional<Source> (*)()> named[] = {
        {"sway", sway}, {"kwin", kwin}, {"gnome", gnome}, {"wlr", wlr}, {"atspi", atspi}};
    for (const auto& [name, make] : named) {
      if (wanted != name) continue;
      if (auto s = make()) {
        whyChosen = "named by FOCUSTAP_WINDOW_SOURCE";
        return *s;
      }
    }
    if (wanted == "x11") {
      whyChosen = "named by FOCUSTAP_WINDOW_SOURCE";
      return xwayland();
    }
    if (auto s = sway()) return *s;
    whyChosen = std::getenv("SWAYSOCK") ? "sway's IPC at $SWAYSOCK does not answer"
                                        : "no compositor IPC this helper knows ($SWAYSOCK unset)";
    if (auto s = kwin()) return *s;
    whyChosen += "; KWin is not on the session bus";
    if (auto s = gnome()) return *s;
    whyChosen += "; " + (gnomeMissing.empty() ? std::string("GNOME Shell is not on the session bus")
                                              : gnomeMissing);
    if (auto s = wlr()) return *s;
    whyChosen += "; no wlr foreign-toplevel list";
    if (auto s = atspi()) return *s;
    whyChosen += "; accessibility is off, so no active frame either";
    return xwayland();
  }();
  return source;
}

std::string window_sources::describe() {
  const Source& s = chosen();
  std::string out = s.description;
  if (s.front == x11().front && !x11::mainDisplay()) {
    const char* display = std::getenv("DISPLAY");
    out = std::string("none: no X display") + (display && *display ? " at " : "") +
          (display ? display : "");
    if (!x11::missing().empty()) out = "none: " + x11::missing();
  }
  return whyChosen.empty() ? out : out + " (" + whyChosen + ")";
}

std::optional<FrontApp> frontmostApplication() { return window_sources::chosen().front(); }

std::optional<std::vector<WindowEntry>> windowList(std::int32_t ownerPid) {
  return window_sources::chosen().windows(ownerPid);
}

}  // namespace platform
