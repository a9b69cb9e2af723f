#include "platform/input_state.h"

#include "platform/platform.h"

namespace platform::input_state {

State& process() {
  static State s;
  return s;
}

bool publishFlags(State& s, std::uint64_t flags) {
  std::lock_guard lock(s.lock);
  if (flags == s.lastPublished) return false;
  s.lastPublished = flags;
  if (s.count == s.changes.size()) {
    s.first = (s.first + 1) % s.changes.size();
    --s.count;
  }
  s.changes[(s.first + s.count++) % s.changes.size()] = flags;
  return true;
}

void settleFlags(State& s, std::uint64_t flags) {
  std::lock_guard lock(s.lock);
  s.lastPublished = flags;
}

bool takeChange(State& s, bool& more) {
  std::lock_guard lock(s.lock);
  more = false;
  if (s.count == 0) return false;
  s.ticked = s.changes[s.first];
  s.first = (s.first + 1) % s.changes.size();
  more = --s.count > 0;
  return true;
}

std::uint64_t tickedFlags(const State& s) { return s.ticked; }

void stamp(State& s, Press kind, double at) {
  s.pressedAt[static_cast<std::size_t>(kind)].store(at, std::memory_order_relaxed);
}

double secondsSince(const State& s, std::uint32_t eventType, double now) {
  Press kind;
  switch (eventType) {
  case kKeyDown:
    kind = Press::key;
    break;
  case kLeftMouseDown:
    kind = Press::left;
    break;
  case kRightMouseDown:
    kind = Press::right;
    break;
  case kOtherMouseDown:
    kind = Press::other;
    break;
  default:
    return now;
  }
  const double at = s.pressedAt[static_cast<std::size_t>(kind)].load(std::memory_order_relaxed);
  return at > 0 ? now - at : now;
}

}  // namespace platform::input_state
