// Shared X11 plumbing of the Linux backend: connections that survive the server going away,
// property reads, and the pure rules that turn X state into what the seam reports.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::x11 {

// A connection of our own. Xlib's I/O error would end the process; here it only marks the
// connection dead, and a dead connection is never used again.
struct Connection {
  Display* display = nullptr;
  std::atomic<bool> dead{false};
  bool usable() const { return display && !dead.load(std::memory_order_relaxed); }
};

// Opens a connection to $DISPLAY with quiet error handling; false when there is none.
bool open(Connection& c);

// The main thread's connection, opened on first use; null without a usable one (then
// whyNoDisplay says why, for a person). Waits at most timeouts::kX11ConnectMs. A connection that
// has gone or was dropped is closed here and opened again as after a failure.
Display* mainDisplay();
std::string whyNoDisplay();
// Counts the main connections opened, so that what was learnt on one (atoms) is learnt again on
// the next.
std::uint64_t mainSerial();

// Waits until the replies to every request sent so far on the main connection `d` have come, at
// most until `deadline`: then the connection is dropped (a stopped X server would hold the main
// thread for as long as it is stopped) and false returned, as it is on a connection that has
// gone. The replies awaited are then read without blocking.
bool awaitReplies(Display* d, std::chrono::steady_clock::time_point deadline);

// Why no connection can be made whatever the display: the X libraries that are missing; empty
// when they are there.
std::string missing();

// A text property as UTF-8, from its type (UTF8_STRING, whose atom is `utf8String`; STRING as
// Latin-1; compound text), format and items; nothing when it is not text. Asks nothing of the
// server.
std::optional<std::string> decodeText(Display* d, Atom encoding, Atom utf8String, int format,
                                      const unsigned char* value, unsigned long items);

// ---- Pure rules, unit-tested without a server ----

// Which X modifier bits the four keys set; looked up from the keymap (Super is not always Mod4).
struct ModifierBits {
  unsigned shift = ShiftMask, control = ControlMask, alt = Mod1Mask, super = Mod4Mask;
};

// X modifier state to the event-flag layout: Super is command, Alt is option.
inline std::uint64_t flagsFromState(unsigned state, const ModifierBits& bits) {
  std::uint64_t f = 0;
  if (state & bits.shift) f |= kShiftFlag;
  if (state & bits.control) f |= kControlFlag;
  if (state & bits.alt) f |= kOptionFlag;
  if (state & bits.super) f |= kCommandFlag;
  return f;
}

// What the window list needs to know of one client window.
struct ClientFacts {
  bool viewable = false;
  bool overrideRedirect = false;
  std::vector<Atom> types;                      // _NET_WM_WINDOW_TYPE
  std::vector<Atom> states;                     // _NET_WM_STATE
  std::optional<unsigned long> desktop;         // _NET_WM_DESKTOP
  std::optional<unsigned long> currentDesktop;  // the root's _NET_CURRENT_DESKTOP
};
struct WindowAtoms {
  Atom normal, dialog, dock, desktop, hidden, above, below;
};

// Nothing when the window is not on screen; otherwise its layer: 0 for an ordinary window
// (normal or dialog, or untyped, not kept above or below others), another number otherwise.
std::optional<std::int64_t> layerOf(const ClientFacts& f, const WindowAtoms& a);

}  // namespace platform::x11
