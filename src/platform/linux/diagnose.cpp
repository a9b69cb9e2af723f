// What the Linux backend reads, for a person (focustap --check).
#include <cstdlib>
#include <string>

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
  out += "\ninput source:   " + input_sources::describe();
  out += "\naccessibility:  ";
  if (isProcessTrusted())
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
