#include "detector/detector.h"

#include "context/snapshot.h"
#include "detector/probes.h"
#include "host/writer.h"

namespace focustap {
namespace {

DetectorState state;

std::uint64_t maskOf(std::string_view name) {
  for (const auto& m : MODS)
    if (m.name == name) return m.mask;
  return 0;
}

void writeTap() {
  JsonObject event = JsonObject::object();
  event["tap"] = state.watched;
  event["front"] = front();
  emit(event);
}

}  // namespace

void startDetector() {
  state = DetectorState{};
  platform::startRepeatingTimer(POLL, &poll);
  platform::setTicking(false);  // nothing is watched yet
}

void setWatched(std::string_view name) {
  state.watched.assign(maskOf(name) ? name : std::string_view{});
  state.lastFlags = 0;
  state.downAt = 0;
  state.lastTapAt = 0;
  // Ticks only while a key is watched: a polling platform then sleeps between commands.
  platform::setTicking(!state.watched.empty());
}

void poll() {
  const std::uint64_t mask = maskOf(state.watched);
  if (!mask) return;
  const std::uint64_t flags = modifierFlags() & ALL;
  const std::uint64_t prev = state.lastFlags;
  if (flags == prev) return;
  const double t = now();
  state.lastFlags = flags;

  if (prev == 0 && flags == mask) {  // pressed alone: armed
    state.downAt = t;
    return;
  }
  if (prev == mask && flags == 0 && state.downAt > 0) {  // an armed press released
    const double press = state.downAt;
    state.downAt = 0;
    const double held = t - press;
    if (held > HOLD || held > sinceOther()) {  // too long, or something else pressed meanwhile
      state.lastTapAt = 0;
      return;
    }
    // Strictly greater: a press at the very tick of the first press is still a press since it.
    if (state.lastTapAt > 0 && t - state.lastTapAt < DOUBLE &&
        sinceOther() > t - state.firstDownAt) {
      state.lastTapAt = 0;
      writeTap();
      return;
    }
    state.lastTapAt = t;
    state.firstDownAt = press;
    return;
  }
  state.downAt = 0;  // any other change: another modifier, or an unarmed release
  state.lastTapAt = 0;
}

const DetectorState& detectorState() { return state; }

}  // namespace focustap
