// What the Linux input sources share. Each source runs on a thread of its own and publishes here:
// changes of the modifier flags, queued for the main loop to tick on one by one (loop.h), and
// the times of the latest key and button presses, which the probes read as they are.
//
// One source is chosen at start from the table in table.cpp: in an X11 session the X server's
// events (x11.cpp); in a Wayland session the keyboard and pointer devices themselves (evdev.cpp),
// or when no device can be opened the keystrokes that applications report to the accessibility
// bus (atspi.cpp), or else XWayland's events. Devices that can be opened later take over.
#pragma once

#include <cstdint>
#include <string>

#include "platform/input_state.h"

namespace platform::input_sources {

// Main thread, once: chooses the source of key and button presses and starts it; without a
// display or a Wayland session, none.
void startInput();

// Main thread: makes modifierFlags() report the oldest change not yet ticked. False when no change
// waits; `more` tells whether another waits behind the one taken.
bool takeChange(bool& more);

using Press = input_state::Press;

// Any thread: the flags have changed; the main loop ticks once with them.
void publishFlags(std::uint64_t flags);
// Any thread: the flags as found when a source starts looking (a key already held), taken as the
// starting point without a tick, so that a key held then is never seen pressed.
void settleFlags(std::uint64_t flags);
// Any thread: a press of that kind, now.
void stamp(Press kind);

// The sources, one row each in table.cpp. Each starts what it needs and returns true, or returns
// false and starts nothing; `report` says what it reads, or why not, for a person (--check).
// The X server's events, once its server answers (waiting at most kX11InputConnectMs).
bool startX11(std::string& report);
// Reads every keyboard and pointer device in `dir` that it can open; false when none could be
// opened. Then, where the folder can be watched, it waits for one that can: it takes over from the
// fallback once one opens.
bool startEvdev(const std::string& dir, std::string& report);
// Main thread: the accessibility registry's keystroke events; false when there is no listening.
bool startKeystrokes(std::string& report);

// Any thread: "" until the device reader, started as a fallback's understudy, has opened a device;
// then what it reads, for a person. From then on the fallback publishes nothing.
std::string evdevTakeover();
bool evdevTookOver();

// Main thread, after startInput: which source is in use, and why not another, for a person; and
// whether there is one.
std::string describe();
bool found();

}  // namespace platform::input_sources
