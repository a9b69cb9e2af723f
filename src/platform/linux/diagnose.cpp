// What the Linux backend reads, for a person (focustap --check).
#include <dbus/dbus.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/linux/dbus/reply.h"
#include "platform/linux/dbus/session_bus.h"
#include "platform/linux/dl/dl.h"
#include "platform/linux/input_sources/input_sources.h"
#include "platform/linux/timeouts.h"
#include "platform/linux/window_sources/window_sources.h"
#include "platform/platform.h"

namespace platform {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// What each library opened at run time is needed for.
struct Needed {
  dl::Lib lib;
  const char* forWhat;
};
constexpr Needed kLibraries[] = {
    {dl::Lib::x11, "X11: windows and keys"},
    {dl::Lib::x11xcb, "X11: windows and keys"},
    {dl::Lib::xcb, "X11: windows and keys"},
    {dl::Lib::xcbRes, "X11: process ids of windows without _NET_WM_PID"},
    {dl::Lib::xi, "X11: the time since the last key or button press"},
    {dl::Lib::dbus,
     "the session and accessibility buses: titles, selections, page URLs, KWin, "
     "GNOME Shell, logind"},
    {dl::Lib::glib, "the session bus, accessibility and Wayland window sources"},
    {dl::Lib::wayland, "Wayland: the wlr foreign-toplevel window source"},
    {dl::Lib::evdev, "Wayland: the keyboard and pointer devices"},
};

// The libraries that cannot be used, one line each; "all present" when there is none.
std::string libraries() {
  std::string out;
  for (const auto& [lib, forWhat] : kLibraries)
    if (const std::string why = dl::whyNot({lib}); !why.empty())
      out += (out.empty() ? "" : "\n                ") + why + "; needed for " + forWhat;
  return out.empty() ? "all present" : out;
}

// Whether accessibility is turned on (org.a11y.Status "IsEnabled"), as the launcher says.
std::optional<bool> accessibilityEnabled(DBusConnection* bus) {
  const char* interface = "org.a11y.Status";
  const char* property = "IsEnabled";
  const auto reply =
      dbus::call(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                 timeouts::kDesktopCallMs, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                 &property, DBUS_TYPE_INVALID);
  return dbus::variantBool(reply.get());
}

// Accessibility, and when it is off why, with the person's fix first.
std::string accessibility() {
  const std::string noAtspi = dl::whyNot({dl::Lib::dbus, dl::Lib::glib});
  if (!noAtspi.empty()) return "off: " + noAtspi;
  if (isProcessTrusted()) return "on: titles, selections and page URLs are read over AT-SPI";
  struct stat st;
  const bool sessionBus = !env("DBUS_SESSION_BUS_ADDRESS").empty() ||
                          (!env("XDG_RUNTIME_DIR").empty() &&
                           stat((env("XDG_RUNTIME_DIR") + "/bus").c_str(), &st) == 0);
  if (!sessionBus) return "off: no session bus, so no accessibility bus";
  DBusConnection* bus = dbus::session_bus::get(timeouts::kChoosingPatienceMs);
  if (!bus) return "off: the session bus does not answer, so no accessibility bus";
  if (dbus::session_bus::ownerOf("org.a11y.Bus").empty())
    return "off: the accessibility bus is missing (nothing on the session bus owns "
           "org.a11y.Bus); "
           "fix: install it (Debian and Ubuntu: sudo apt install at-spi2-core), then log in "
           "again";
  if (!accessibilityEnabled(bus).value_or(false))
    return "off: accessibility is not enabled; fix: turn on assistive technologies in the "
           "desktop's settings (GNOME: gsettings set org.gnome.desktop.interface "
           "toolkit-accessibility true), then restart the applications; a host can turn it on "
           "too: send {\"prompt\":\"ax\"}";
  return "off: accessibility is enabled, but the accessibility bus does not answer; fix: log in "
         "again";
}

}  // namespace

Diagnosis diagnose() {
  input_sources::startInput();
  const std::string wayland = env("WAYLAND_DISPLAY"), display = env("DISPLAY");
  Diagnosis d;
  std::string& out = d.text;
  out = "session:        ";
  if (!wayland.empty())
    out += "Wayland (WAYLAND_DISPLAY=" + wayland + ")";
  else if (!display.empty())
    out += "X11 (DISPLAY=" + display + ")";
  else
    out += "none: neither WAYLAND_DISPLAY nor DISPLAY is set";
  out += "\nwindow source:  " + window_sources::describe();
  window_sources::release();  // what choosing set up outside this process (KWin's script)
  out += "\ninput source:   " + input_sources::describe();
  out += "\nlibraries:      " + libraries();
  out += "\naccessibility:  " + accessibility() + "\n";
  d.windowSource = window_sources::found();
  d.inputSource = input_sources::found();
  return d;
}

}  // namespace platform
