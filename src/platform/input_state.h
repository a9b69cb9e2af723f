// What an input thread tells the main loop, where the keys arrive as events (the Linux input
// sources, the Windows hooks): the changes of the modifier flags, queued so that the loop ticks
// once on each, and the time of the latest key and button press of each kind.
//
// Threading: publishFlags, settleFlags and stamp may be called from any thread (the input
// thread); takeChange, tickedFlags and secondsSince from the main thread only. The queue is
// guarded by its mutex; the press times are atomics read as they are.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace platform::input_state {

enum class Press : std::uint8_t { key, left, right, other };

struct State {
  // Changes of the flags not yet ticked, oldest first, in a ring: should the main thread fall
  // this far behind, the oldest are dropped.
  std::mutex lock;
  std::array<std::uint64_t, 256> changes{};  // guarded by lock
  std::size_t first = 0, count = 0;          // guarded by lock
  std::uint64_t lastPublished = 0;           // guarded by lock
  std::uint64_t ticked = 0;                  // the change being ticked; main thread only
  // Seconds on the caller's clock of the latest press of each kind; 0 for never.
  std::array<std::atomic<double>, 4> pressedAt{};
};

// The process's own.
State& process();

// The flags have changed: true when the change was queued (the caller then wakes the main loop),
// false when they are those published last (a key repeat, the other key of a pair).
bool publishFlags(State& s, std::uint64_t flags);
// The flags as found when a source starts looking (a key already held): the starting point,
// queued for no tick, so that a key held then is never seen pressed.
void settleFlags(State& s, std::uint64_t flags);
// Makes tickedFlags() the oldest change not yet ticked; false when none waits. `more` tells
// whether another waits behind it.
bool takeChange(State& s, bool& more);
std::uint64_t tickedFlags(const State& s);

// A press of that kind at `at` seconds.
void stamp(State& s, Press kind, double at);
// The age at `now` of the latest press of the event type (kKeyDown, kLeftMouseDown,
// kRightMouseDown, kOtherMouseDown in platform.h); a type never pressed, or unknown, reads as old
// as `now` itself.
double secondsSince(const State& s, std::uint32_t eventType, double now);

}  // namespace platform::input_state
