// What the Linux backend reads, for a person (focustap --check).
#include <cstdlib>
#include <string>

#include "platform/linux/dl/dl.h"
#include "platform/linux/input_sources/input_sources.h"
#include "platform/linux/loop.h"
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
    {dl::Lib::dbus, "the session bus: accessibility, KWin, GNOME Shell, logind"},
    {dl::Lib::glib, "the session bus, accessibility and Wayland window sources"},
    {dl::Lib::gobject, "accessibility"},
    {dl::Lib::atspi, "accessibility: titles, selections, page URLs"},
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

}  // namespace

std::string diagnose() {
  input_sources::startInput();
  const std::string wayland = env("WAYLAND_DISPLAY"), display = env("DISPLAY");
  std::string out = "session:        ";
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
  out += "\naccessibility:  ";
  const std::string noAtspi =
      dl::whyNot({dl::Lib::dbus, dl::Lib::glib, dl::Lib::gobject, dl::Lib::atspi});
  if (!noAtspi.empty())
    out += "off: " + noAtspi;
  else if (isProcessTrusted())
    out += "on: titles, selections and page URLs are read over AT-SPI";
  else if (env("DBUS_SESSION_BUS_ADDRESS").empty() && env("XDG_RUNTIME_DIR").empty())
    out += "off: no session bus, so no accessibility bus";
  else
    out +=
        "off: the accessibility bus does not answer, or accessibility is not enabled; fix: "
        "send {\"prompt\":\"ax\"}, or turn on assistive technologies in the desktop's "
        "settings (GNOME: gsettings set org.gnome.desktop.interface toolkit-accessibility "
        "true), then restart the applications";
  return out + "\n";
}

}  // namespace platform
