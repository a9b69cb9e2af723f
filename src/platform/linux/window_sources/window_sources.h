// The sources of the frontmost application and the window list on Linux, tried in the order of
// one table (table.cpp): in a Wayland session the compositor's own IPC where it has one (sway),
// KWin's scripting, GNOME Shell's extension, else the wlroots foreign-toplevel list, else the
// accessibility bus's active frame, else XWayland; in an X11 session the X server (x11.cpp).
// FOCUSTAP_WINDOW_SOURCE names one to try first (sway, kwin, gnome, wlr, atspi, x11). The choice is
// made at the first snapshot and again when the desktop changes (see table.cpp).
//
// Names, whatever the source: an application's identifier ("bundle") is, in order, its
// GApplication or Wayland app id, the id of its desktop entry, its WM_CLASS class, its
// executable's path; its name ("app") is the desktop entry's Name, the WM_CLASS class (or app id),
// the process's command name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::window_sources {

struct Source {
  const char* description;  // for a person (--check)
  std::optional<FrontApp> (*front)();
  std::optional<std::vector<WindowEntry>> (*windows)(std::int32_t ownerPid);
  // False once the source has stopped answering (its peer gone, or it says it has no such
  // service): the source is chosen again at the next snapshot. Null: it always answers.
  bool (*answering)() = nullptr;
};

// What connecting to a source gave: the source, or why it does not answer, and when it is worth
// asking again without a sign from the desktop (0: only on one; see table.cpp).
struct Verdict {
  std::optional<Source> source;
  std::string why = "";  // for a person (--check)
  int retryMs = 0;
};

// The X server's active window and window list, when a display answers.
Source x11();
// sway's IPC, when $SWAYSOCK names a socket that answers.
Verdict sway();
// The accessibility bus's ACTIVE frame, then the X server; when accessibility is on.
Verdict atspi();

// KDE's KWin, through a script of ours that reports each activated window to us; when KWin owns
// its name on the session bus.
Verdict kwin();

// Takes down what a source set up outside this process (KWin's script). Main thread, once, when
// the main loop has ended, or when --check has told which source it chose.
void release();

// GNOME Shell with our extension (gnome-shell/) enabled. A Shell that does not answer in time is
// busy, not without the extension: only its own word (no such object or method) says that.
Verdict gnome();

// The wlroots foreign-toplevel protocol, when the compositor offers it: the activated toplevel's
// app id and title; a process only where another source names exactly one for it.
Verdict wlr();

// Frames with the ACTIVE state on the accessibility bus, in the registry's order (only the first
// when `firstOnly`), each with its application's process and name, its title and size, and a
// number that stays the frame's while it lives.
struct ActiveFrame {
  std::int32_t pid = 0;
  std::string app, title;
  std::int64_t number = 0;
  std::int64_t width = 0, height = 0;
};
std::vector<ActiveFrame> activeFrames(bool firstOnly);

// The title the window source in use gave the frontmost window at this snapshot's start, when
// it named process `pid` frontmost (sway, KWin, GNOME Shell and the wlroots list know the title
// the compositor shows; the X server's source leaves it to activeXClient).
std::optional<std::string> frontTitle(std::int32_t pid);

// The X client the window manager names active, with its process (where one is known), WM_CLASS
// class and title: for telling whether a window another source reports is an X client's.
struct XClient {
  std::optional<std::int32_t> pid;
  std::string cls, title;
};
std::optional<XClient> activeXClient();

// Whether `pid` is the session's Wayland compositor (compositor.cpp): what a bus name's owner must
// be before its word on windows is taken.
bool isCompositor(std::int32_t pid);

// What the X server's window source reads, for a person: the window manager's hints, or without
// a window manager the input focus and the pointer; "" without a display.
std::string describeX11();

// The source in use and why not one ranked above it, for --check; and whether there is one.
std::string describe();
bool found();

// An application as the desktop names it; `appId` is a GApplication or Wayland app id, `instance`
// and `cls` the WM_CLASS (a Wayland app id serves as the class too); the process, where known,
// names what nothing else does.
FrontApp describeApp(std::optional<std::int32_t> pid, const std::string& appId,
                     const std::string& instance, const std::string& cls);

inline Number integer(std::int64_t v) { return {Number::Kind::integer, v, 0}; }

// An ordinary window on screen, as the Wayland sources know one: its owner, size and number.
inline WindowEntry shownWindow(std::int32_t pid, std::int64_t width, std::int64_t height,
                               std::int64_t number) {
  WindowEntry e;
  e.ownerPid = integer(pid);
  e.layer = integer(0);
  e.bounds = WindowEntry::BoundsKind::dictionary;
  e.width = integer(width);
  e.height = integer(height);
  e.number = integer(number);
  return e;
}

}  // namespace platform::window_sources
