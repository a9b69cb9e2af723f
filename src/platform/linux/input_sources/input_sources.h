// What the Linux input sources share. Each source runs on a thread of its own and publishes here:
// changes of the modifier flags, queued for the main loop to tick on one by one (loop.h), and
// the times of the latest key and button presses, which the probes read as they are.
//
// One source is chosen at start (table.cpp): in an X11 session the X server's events
// (x11.cpp); in a Wayland session the keyboard and pointer devices themselves
// (evdev.cpp), or when no device can be opened the keystrokes that applications report to
// the accessibility bus (atspi.cpp), or else XWayland's events.
#pragma once

#include <cstdint>
#include <string>

namespace platform::input_sources {

// Main thread, once: chooses the source of key and button presses and starts it; without a
// display or a Wayland session, none.
void startInput();

// Main thread: makes modifierFlags() report the oldest change not yet ticked. False when no change
// waits; `more` tells whether another waits behind the one taken.
bool takeChange(bool& more);

// The modifier flags, in the seam's event-flag layout.
inline constexpr std::uint64_t kShift = 0x20000, kControl = 0x40000, kOption = 0x80000,
                               kCommand = 0x100000;

enum class Press { key, left, right, other };

// Any thread: the flags have changed; the main loop ticks once with them.
void publishFlags(std::uint64_t flags);
// Any thread: the flags as found when a source starts looking (a key already held), taken as the
// starting point without a tick, so that a key held then is never seen pressed.
void settleFlags(std::uint64_t flags);
// Any thread: a press of that kind, now.
void stamp(Press kind);

// The sources. Each starts its thread and returns true, or returns false and starts nothing.
bool startX11();
// Reads every keyboard and pointer device in `dir` that it can open; false when none could be
// opened. `report` says what it found, for a person (--check).
bool startEvdev(const std::string& dir, std::string& report);

// Main thread: the accessibility registry's keystroke events; false when there is no listening.
bool startKeystrokes(std::string& report);

// Main thread, after startInput: which source is in use, and why not another, for a person.
std::string describe();

}  // namespace platform::input_sources
